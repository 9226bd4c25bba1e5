#include "speakers/speech_groups.h"

#include "platform/audio/audio_file.h"

#include <algorithm>
#include <cmath>

using records::TranscriptSegmentPayload;

namespace speakers {

qint64 roundedMilliseconds(double seconds) { return static_cast<qint64>(std::llround(seconds * 1000.0)); }

namespace {

struct Usable {
    const TranscriptSegmentPayload* segment;
    double start, end;
    bool overlapped = false;
};

QString groupIdentity(double start, double end, const QString& speaker, const QString& text) {
    return QString::number(roundedMilliseconds(start)) + QLatin1Char('-') + QString::number(roundedMilliseconds(end)) + QLatin1Char('-') +
           speaker + QLatin1Char('-') + text;
}

}  // namespace

QList<SpeechGroup> buildSpeechGroups(const QList<TranscriptSegmentPayload>& segments, const SpeechGroupLimits& limits) {
    std::vector<Usable> usable;
    for (const TranscriptSegmentPayload& s : segments) {
        if (!s.speaker || !s.end) continue;
        if (!std::isfinite(s.start) || !std::isfinite(*s.end) || !(s.start < *s.end)) continue;
        usable.push_back({&s, s.start, *s.end});
    }
    std::stable_sort(usable.begin(), usable.end(), [](const Usable& a, const Usable& b) { return a.start < b.start; });

    // Labels are compared in their composed form, so canonically equivalent spellings agree.
    std::vector<QString> labels;
    labels.reserve(usable.size());
    for (const Usable& u : usable) labels.push_back(u.segment->speaker->normalized(QString::NormalizationForm_C));

    std::vector<size_t> active;
    for (size_t i = 0; i < usable.size(); ++i) {
        Usable& s = usable[i];
        active.erase(std::remove_if(active.begin(), active.end(), [&](size_t a) { return usable[a].end <= s.start; }), active.end());
        for (size_t a : active) {
            if (labels[a] == labels[i]) continue;
            const double overlap = std::min(usable[a].end, s.end) - std::max(s.start, usable[a].start);
            if (overlap > limits.overlapToleranceSeconds) {
                usable[a].overlapped = true;
                s.overlapped = true;
            }
        }
        active.push_back(i);
    }

    QList<SpeechGroup> groups;
    bool open = false;
    QString speaker, label, text;
    double start = 0, end = 0;
    auto close = [&] {
        if (!open) return;
        const double duration = end - start;
        if (duration >= limits.minimumSampleSeconds && duration <= limits.maximumSegmentSeconds)
            groups.append({speaker, start, end, groupIdentity(start, end, speaker, text)});
        open = false;
    };
    for (size_t i = 0; i < usable.size(); ++i) {
        const Usable& n = usable[i];
        if (n.overlapped) continue;
        if (open && labels[i] == label && n.start - end <= limits.joinGapSeconds &&
            std::max(end, n.end) - start <= limits.maximumSegmentSeconds) {
            end = std::max(end, n.end);
            text += QLatin1Char(' ') + n.segment->text;
            continue;
        }
        close();
        open = true;
        speaker = *n.segment->speaker;
        label = labels[i];
        start = n.start;
        end = n.end;
        text = n.segment->text;
    }
    close();
    return groups;
}

platform::Expected<std::optional<QVector<float>>> speechGroupSamples(const QString& audioPath, const QList<SpeechGroup>& groups,
                                                                     double maximumSeconds) {
    auto info = platform::audio::probe(audioPath);
    if (!info) return info.error();
    if (info->sampleRate <= 0 || !(maximumSeconds > 0)) return std::optional<QVector<float>>();
    const double duration = info->durationSeconds;
    const qsizetype capacity = static_cast<qsizetype>(std::floor(16000.0 * maximumSeconds));
    QVector<float> samples;
    samples.reserve(capacity);

    QList<SpeechGroup> sorted = groups;
    std::stable_sort(sorted.begin(), sorted.end(), [](const SpeechGroup& a, const SpeechGroup& b) { return a.start < b.start; });
    double remaining = maximumSeconds;
    for (const SpeechGroup& g : sorted) {
        if (remaining <= 0.05) continue;
        double length = std::min(g.end - g.start, remaining);
        if (length >= 3.5) length = 3.5;
        if (!(length > 0)) continue;
        if (!std::isfinite(g.start) || !std::isfinite(g.end)) continue;
        const double first = std::max(g.start, 0.0);
        if (duration > 0 && first >= duration) continue;
        auto pcm = platform::audio::decodePcm(audioPath, first, length, 16000, true);
        if (!pcm) return pcm.error();
        if (pcm->empty()) continue;
        const qsizetype take = std::min<qsizetype>(capacity - samples.size(), static_cast<qsizetype>(pcm->size()));
        if (take <= 0) break;
        samples.append(QVector<float>(pcm->begin(), pcm->begin() + take));
        remaining = double(capacity - samples.size()) / 16000.0;
    }
    if (samples.isEmpty()) return std::optional<QVector<float>>();
    float sum = 0;
    for (float v : samples) sum += v * v;
    const float meanSquare = sum / float(samples.size());
    if (!std::isfinite(meanSquare) || !(meanSquare > 1e-8f)) return std::optional<QVector<float>>();
    return std::optional<QVector<float>>(std::move(samples));
}

QCoro::Task<platform::Expected<std::optional<QVector<float>>>> speechGroupSamplesAsync(QString audioPath, QList<SpeechGroup> groups,
                                                                                       double maximumSeconds) {
    auto work = [audioPath, groups, maximumSeconds] { return speechGroupSamples(audioPath, groups, maximumSeconds); };
    co_return co_await platform::runBlocking(work);
}

}  // namespace speakers
