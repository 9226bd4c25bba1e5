/*
 * Detects speech by frame energy, describes each stretch by the fine shape of its mean log-mel
 * spectrum, and groups stretches by similarity, all without a neural network. diarize and
 * chunkEmbeddings both go through analyse, which runs stretches and then speakersOf, so equal
 * samples give the same speakers and times in both. prepare must have succeeded on the engine
 * before either call yields pieces. The two call counters are shared by all engines in the
 * process.
 */
#include "speakers/engine/fake_speaker_engine.h"

#include "speakers/engine/filterbank.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace speakers {

namespace {

using engine::kMelBands;

// Energies are natural logs of power, so 8 is a power ratio of e^8, about 2981, or some 35 dB.
constexpr double kSpeechRange = 8.0;  // nepers below the loudest frame
constexpr int kLongestPause = 30;      // frames of 10 ms
constexpr int kShortestStretch = 25;
// Least mean cosine at which a stretch joins a known speaker.
constexpr double kSameSpeaker = 0.5;
constexpr int kSmoothing = 4;  // bands on each side of the moving average
constexpr double kFrameSeconds = 0.01;

// Nothing here resets the counters, so a single test's share is the difference between two
// readings.
std::atomic<int> g_diarizeCalls{0};
std::atomic<int> g_embeddingCalls{0};

struct Stretch {
    int first = 0, last = 0;  // filter-bank frames, inclusive
    QVector<float> vector;
};

// Log energy of each frame over all bands. The bands hold logs, so they are turned back into
// powers before adding.
std::vector<double> frameEnergies(const std::vector<float>& bands, int frames) {
    std::vector<double> e(static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        double sum = 0;
        for (int b = 0; b < kMelBands; ++b) sum += std::exp(static_cast<double>(bands[static_cast<size_t>(f) * kMelBands + b]));
        e[static_cast<size_t>(f)] = std::log(sum + 1e-10);
    }
    return e;
}

std::vector<bool> speechFrames(const std::vector<double>& energy) {
    std::vector<bool> speech(energy.size(), false);
    if (energy.empty()) return speech;
    const double loudest = *std::max_element(energy.begin(), energy.end());
    // The absolute floor matters when the recording is silent: each frame then lies within range
    // of the loudest, yet digital silence comes to about -11.6 and is rejected. With a loudest
    // frame of 20 the limit is 12; with 5 the floor of 0 decides.
    for (size_t f = 0; f < energy.size(); ++f) speech[f] = energy[f] > loudest - kSpeechRange && energy[f] > 0.0;
    return speech;
}

// The fine structure of the mean spectrum over the given frames.
QVector<float> vectorOf(const std::vector<float>& bands, const std::vector<bool>& speech, int first, int last) {
    std::vector<double> mean(kMelBands, 0.0);
    int n = 0;
    for (int f = first; f <= last; ++f) {
        // Pauses bridged inside a stretch stay out of the mean, so they don't dilute the voice.
        if (!speech[static_cast<size_t>(f)]) continue;
        for (int b = 0; b < kMelBands; ++b) mean[static_cast<size_t>(b)] += bands[static_cast<size_t>(f) * kMelBands + b];
        ++n;
    }
    if (n == 0) return {};
    for (double& m : mean) m /= n;
    // Needs kEmbeddingSize to be at least kMelBands; entries past the bands stay zero.
    QVector<float> v(kEmbeddingSize, 0.0f);
    double norm = 0;
    for (int b = 0; b < kMelBands; ++b) {
        double smooth = 0;
        // Past the edges the outermost band is repeated, so the divisor stays 9: for band 0 it
        // counts five times, followed by bands 1 to 4. Subtracting this average cancels a change
        // of gain, which adds the same amount to every log band not held at the floor.
        for (int j = -kSmoothing; j <= kSmoothing; ++j) smooth += mean[static_cast<size_t>(std::clamp(b + j, 0, kMelBands - 1))];
        const double fine = mean[static_cast<size_t>(b)] - smooth / (2 * kSmoothing + 1);
        v[b] = static_cast<float>(fine);
        norm += fine * fine;
    }
    if (norm <= 0) return {};
    // Unit length lets cosine be a plain dot product.
    for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
    return v;
}

// Splits the signal at long pauses. A failed filter bank gives an empty list, just as silence
// does.
std::vector<Stretch> stretches(const float* samples, long long count) {
    const int frames = engine::filterbankFrames(count);
    const auto features = engine::logMelFilterbank(samples, count);
    if (!features) return {};
    const std::vector<float>& bands = *features;
    const std::vector<bool> speech = speechFrames(frameEnergies(bands, frames));
    std::vector<Stretch> out;
    int f = 0;
    while (f < frames) {
        if (!speech[static_cast<size_t>(f)]) {
            ++f;
            continue;
        }
        Stretch s{f, f, {}};
        int quiet = 0;
        // Only speech moves s.last, so trailing quiet never belongs to the stretch. After speech
        // in frames 0 to 49, 30 quiet frames and speech at 80 continue it; a 31st quiet frame ends
        // it at 49 and the search resumes at 81.
        for (++f; f < frames && quiet <= kLongestPause; ++f) {
            if (speech[static_cast<size_t>(f)]) {
                s.last = f;
                quiet = 0;
            } else {
                ++quiet;
            }
        }
        // The span includes bridged pauses, so speech at frames 10 and 34 alone already makes 25.
        if (s.last - s.first + 1 >= kShortestStretch) {
            s.vector = vectorOf(bands, speech, s.first, s.last);
            if (!s.vector.isEmpty()) out.push_back(std::move(s));
        }
    }
    return out;
}

// Dot product over the common length; equals the cosine only because vectorOf normalises its
// results.
double cosine(const QVector<float>& a, const QVector<float>& b) {
    double s = 0;
    for (int i = 0; i < a.size() && i < b.size(); ++i) s += static_cast<double>(a[i]) * b[i];
    return s;
}

// Speaker of every stretch, numbered in order of first appearance.
std::vector<int> speakersOf(const std::vector<Stretch>& all) {
    std::vector<int> speaker(all.size(), -1);
    int speakers = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        int best = -1;
        double bestScore = kSameSpeaker;
        for (int p = 0; p < speakers; ++p) {
            double sum = 0;
            int n = 0;
            // Compares with the mean over all earlier stretches of speaker p, not just the nearest
            // one. Assignments are never revised, so the result depends on the order of the
            // stretches.
            for (size_t j = 0; j < i; ++j) {
                if (speaker[j] == p) {
                    sum += cosine(all[i].vector, all[j].vector);
                    ++n;
                }
            }
            // A mean of exactly 0.5 still joins, and on a tie the later speaker wins.
            if (n && sum / n >= bestScore) {
                bestScore = sum / n;
                best = p;
            }
        }
        // With no match a new speaker gets the next number, so the first stretch is always 0.
        speaker[i] = best >= 0 ? best : speakers++;
    }
    return speaker;
}

float seconds(int frame) { return static_cast<float>(frame * kFrameSeconds); }
// The last frame counts with its full window: at 16 kHz, frame 99 ends at (99 · 160 + 400) / 16000
// = 1.015 s.
float endSeconds(int lastFrame, long long count) {
    return static_cast<float>(std::min((lastFrame * engine::kFrameShift + engine::kFrameSamples) / double(kSampleRate), count / double(kSampleRate)));
}

}  // namespace

FakeSpeakerEngine::FakeSpeakerEngine(FakeSpeakerEngineOptions options) : m_options(std::move(options)) {}

// A cancelled or failing call leaves m_prepared untouched.
QCoro::Task<platform::Status> FakeSpeakerEngine::prepare(platform::CancellationToken cancel) {
    if (cancel.isCancelled()) co_return platform::cancelled();
    if (m_options.prepareError) co_return *m_options.prepareError;
    m_prepared = true;
    co_return platform::Status{};
}

// The stretches of speech with their speakers and times; fails as the engine's calls fail.
platform::Expected<std::vector<FakeSpeakerEngine::Piece>> FakeSpeakerEngine::analyse(const QVector<float>& samples,
                                                                                    const platform::CancellationToken& cancel) const {
    // Cancellation is tested once, ahead of the prepared check; the analysis then runs to its end.
    if (cancel.isCancelled()) return platform::cancelled();
    if (!m_prepared) return modelUnavailable();
    const std::vector<Stretch> all = stretches(samples.constData(), samples.size());
    const std::vector<int> speaker = speakersOf(all);
    std::vector<Piece> pieces;
    for (size_t i = 0; i < all.size(); ++i) {
        pieces.push_back(Piece{speaker[i], seconds(all[i].first), endSeconds(all[i].last, samples.size()), all[i].vector});
    }
    return pieces;
}

QCoro::Task<platform::Expected<QList<SpeakerTurn>>> FakeSpeakerEngine::diarize(QVector<float> samples, FractionProgress onProgress,
                                                                                platform::CancellationToken cancel) {
    // Counted before anything can fail, so cancelled and unprepared calls count too.
    ++g_diarizeCalls;
    auto pieces = analyse(samples, cancel);
    if (!pieces) co_return pieces.error();
    QList<SpeakerTurn> turns;
    for (const Piece& p : *pieces) turns.append(SpeakerTurn{p.speaker, p.start, p.end});
    // Progress is reported once, and only on success.
    if (onProgress) onProgress(1.0);
    co_return turns;
}

QCoro::Task<platform::Expected<QList<ChunkEmbedding>>> FakeSpeakerEngine::chunkEmbeddings(QVector<float> samples,
                                                                                         platform::CancellationToken cancel) {
    ++g_embeddingCalls;
    // The hook runs before analyse looks at the token and the prepared state.
    if (m_options.onChunkEmbeddings) m_options.onChunkEmbeddings();
    auto pieces = analyse(samples, cancel);
    if (!pieces) co_return pieces.error();
    QList<ChunkEmbedding> out;
    for (const Piece& p : *pieces) out.append(ChunkEmbedding{QString::number(p.speaker), 0, p.speaker, p.start, p.end, p.vector});
    co_return out;
}

void FakeSpeakerEngine::install(FakeSpeakerEngineOptions options) {
    // The factory keeps its own copy of the options and ignores those passed to it; each engine it
    // makes gets a further copy.
    installSpeakerEngineFactory([options](const SpeakerEngineOptions&) { return std::make_unique<FakeSpeakerEngine>(options); });
}

int FakeSpeakerEngine::diarizeCalls() { return g_diarizeCalls.load(); }
int FakeSpeakerEngine::embeddingCalls() { return g_embeddingCalls.load(); }

// Treats the whole signal as one stretch, without the pause and length rules. It uses vectorOf
// too, so its result can be compared with the vectors of chunkEmbeddings. Empty when no frame is
// speech; needs no prepared engine.
QVector<float> FakeSpeakerEngine::voiceVector(const float* samples, long long count) {
    const int frames = engine::filterbankFrames(count);
    const auto features = engine::logMelFilterbank(samples, count);
    if (!features) return {};
    const std::vector<float>& bands = *features;
    const std::vector<bool> speech = speechFrames(frameEnergies(bands, frames));
    return frames > 0 ? vectorOf(bands, speech, 0, frames - 1) : QVector<float>{};
}

}  // namespace speakers
