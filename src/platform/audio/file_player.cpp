/*
 * Plays an audio file by decoding it on a background thread and writing the samples to an output
 * stream of the sound server. A run joins one stream, one thread and one start position; pausing
 * keeps the run, while a seek, a stop or a failure discards it and the next play builds another.
 * The feeder thread doesn't touch the player's state: it posts its outcome as a queued call, which
 * then ends the run. Position comes from the stream's played frames while a run exists, otherwise
 * from the stored value.
 */
#include "platform/audio/file_player.h"

#include "platform/audio/audio_file.h"
#include "platform/audio/sound_server.h"
#include "platform/logging.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace platform::audio {

QString noAudioOutputText() { return QStringLiteral("Keine Audioausgabe verfügbar"); }

namespace {

// One run of playback from a position: a stream and the thread that decodes into it. Seeking
// starts a new run, so the played count of the stream always starts at the run's position.
struct Run {
    std::unique_ptr<OutputStream> stream;
    std::thread feeder;
    std::atomic<bool> cancelled{false};
    double startSeconds = 0;
    std::optional<double> stopSeconds;

    // The flag is set before the interrupt, so a feeder returning from a stream call finds it set
    // and leaves its loop. The join must finish before the members go: the feeder uses this object
    // through a plain pointer, and destroying a joinable std::thread terminates the program.
    ~Run() {
        cancelled = true;
        if (stream) stream->interrupt();
        if (feeder.joinable()) feeder.join();
    }
};

class SoundServerPlayer final : public FilePlayer {
public:
    explicit SoundServerPlayer(QObject* parent) : FilePlayer(parent) {}
    ~SoundServerPlayer() override { m_run.reset(); }

    Status open(const QString& path) override {
        // The old file is dropped before the new one is examined, so after a failed open the path
        // is empty, play() returns false and duration() is 0.
        m_run.reset();
        m_path.clear();
        m_playing = false;
        m_position = 0;
        auto info = probe(path);
        if (!info) return info.error();
        if (info->sampleRate <= 0 || info->channels <= 0) return fail(QStringLiteral("Die Audiodatei ist nicht abspielbar."));
        if (auto plausible = checkPlausibleFormat(path, info->sampleRate, info->channels); !plausible) return plausible;
        m_info = *info;
        m_path = path;
        return {};
    }

    bool play() override {
        if (m_path.isEmpty()) return false;
        if (m_playing) return true;
        if (!m_run) {
            if (!startRun(m_position)) return false;
        }
        if (auto corked = m_run->stream->setCorked(false); !corked) {
            lose(corked.errorMessage());
            return false;
        }
        m_problem.clear();
        m_playing = true;
        return true;
    }

    void pause() override {
        if (!m_playing) return;
        // Stored as a fallback for when the stream cannot tell its played count; the run itself
        // stays, so play() only has to uncork it.
        m_position = position();
        m_playing = false;
        if (m_run) (void)m_run->stream->setCorked(true);
    }

    void stop() override {
        m_run.reset();
        m_playing = false;
        m_position = 0;
    }

    double position() const override {
        if (!m_run) return m_position;
        auto played = m_run->stream->playedFrames();
        if (!played) return m_position;
        // A run started at 30 s whose 48000 Hz stream has played 96000 frames is at 30 + 96000 /
        // 48000 = 32 s.
        const double at = m_run->startSeconds + static_cast<double>(*played) / m_run->stream->sampleRate();
        double end = m_info.durationSeconds;
        if (m_run->stopSeconds) end = std::min(end, *m_run->stopSeconds);
        // The upper bound is at least the run's start, so a start of 12 s with a stop at 10 s
        // reports 12, not 10, while the run lasts.
        return std::clamp(at, 0.0, std::max(end, m_run->startSeconds));
    }

    void setPosition(double seconds) override {
        // NaN would pass through std::clamp unchanged, so it and the infinities become 0 first.
        if (!std::isfinite(seconds)) seconds = 0;
        const bool wasPlaying = m_playing;
        m_run.reset();
        m_position = std::clamp(seconds, 0.0, std::max(0.0, m_info.durationSeconds));
        m_playing = false;
        // A paused player only remembers the new position; its next run starts with the next
        // play().
        if (wasPlaying) play();
    }

    void setStopPosition(std::optional<double> seconds) override {
        if (m_stop == seconds) return;
        m_stop = seconds;
        // The feeder reads up to the stop; a new stop needs a new run from where playback is.
        if (m_run) setPosition(position());
    }

    double duration() const override { return m_path.isEmpty() ? 0 : m_info.durationSeconds; }
    bool isPlaying() const override { return m_playing; }
    QString path() const override { return m_path; }
    QString outputProblem() const override { return m_problem; }

private:
    bool startRun(double from) {
        auto server = SoundServer::connect();
        if (!server) {
            lose(noAudioOutputText() + QStringLiteral(": ") + server.errorMessage(), false);
            return false;
        }
        const int channels = std::min(m_info.channels, 2) == 2 ? 2 : 1;
        QPointer<SoundServerPlayer> self(this);
        auto run = std::make_unique<Run>();
        Run* runPointer = run.get();
        auto stream = OutputStream::open(*server, channels, m_info.sampleRate, QStringLiteral("Wiedergabe"),
                                         [self, runPointer](const QString& message) {
                                             QMetaObject::invokeMethod(
                                                 self.data(), [self, runPointer, message] {
                                                     // Only the addresses are compared and runPointer is
                                                     // not dereferenced, because the run may be gone by
                                                     // the time this queued call is delivered.
                                                     if (self && self->m_run.get() == runPointer) self->lose(message);
                                                 },
                                                 Qt::QueuedConnection);
                                         });
        if (!stream) {
            lose(noAudioOutputText() + QStringLiteral(": ") + stream.errorMessage(), false);
            return false;
        }
        run->stream = std::move(*stream);
        run->startSeconds = from;
        run->stopSeconds = m_stop;
        std::optional<double> length;
        // A stop at 10 s from 4 s gives 6 s to read; from 12 s it gives 0, not a negative length.
        // No value at all means reading to the end of the file.
        if (m_stop) length = std::max(0.0, *m_stop - from);
        const QString path = m_path;
        const int rate = m_info.sampleRate;
        const bool mono = channels == 1;
        const bool bounded = m_stop.has_value();
        // The thread starts after the run's stream and times are set, and works on copies of the
        // path and format, so a later open() cannot change them underneath it.
        run->feeder = std::thread([self, runPointer, path, from, length, rate, mono, bounded] {
            Run& r = *runPointer;
            auto reader = PcmReader::open(path, from, length, rate, mono);
            QString problem;
            if (!reader) {
                problem = reader.errorMessage();
            } else {
                std::vector<float> block;
                while (!r.cancelled) {
                    block.clear();
                    // A block is at most 4096 frames, about 85 ms at 48000 Hz, and cancellation is
                    // checked between blocks.
                    auto n = (*reader)->read(block, 4096);
                    if (!n) {
                        problem = n.errorMessage();
                        break;
                    }
                    if (*n == 0) break;
                    if (auto written = r.stream->write(block.data(), *n); !written) {
                        problem = written.errorMessage();
                        break;
                    }
                }
                if (problem.isEmpty() && !r.cancelled) {
                    if (auto drained = r.stream->drain(); !drained) problem = drained.errorMessage();
                }
            }
            // A cancelled run is being torn down by its owner, so any error it met on the way is
            // not reported.
            if (r.cancelled) return;
            QMetaObject::invokeMethod(
                self.data(), [self, runPointer, problem, bounded] {
                    if (!self || self->m_run.get() != runPointer) return;
                    if (!problem.isEmpty()) self->lose(problem);
                    else self->ended(bounded);
                },
                Qt::QueuedConnection);
        });
        // A feeder that finishes at once still finds its run here, since its queued call is
        // delivered only when control is back in the event loop.
        m_run = std::move(run);
        return true;
    }

    // The run played to its end: the stop position or the end of the file.
    void ended(bool bounded) {
        // Read before the reset below, which destroys the run holding it.
        const double stopAt = m_run && m_run->stopSeconds ? *m_run->stopSeconds : 0;
        m_run.reset();
        m_playing = false;
        if (bounded) {
            m_position = stopAt;
            // Emitted after the state is settled, so a connected slot can call play() or
            // setPosition() directly.
            Q_EMIT boundaryReached();
        } else {
            m_position = 0;
            Q_EMIT finished();
        }
    }

    // Keeps the position reached, so a later play() resumes there. With tell false no signal is
    // sent: startRun uses this because the caller of play() already gets false and can read
    // outputProblem().
    void lose(const QString& message, bool tell = true) {
        if (m_run) m_position = position();
        m_run.reset();
        m_playing = false;
        m_problem = message;
        qCInfo(lcAudio) << "playback ended:" << message;
        if (tell) Q_EMIT outputFailed(message);
    }

    QString m_path;
    AudioInfo m_info;
    std::unique_ptr<Run> m_run;
    bool m_playing = false;
    double m_position = 0;
    std::optional<double> m_stop;
    QString m_problem;
};

}  // namespace

std::unique_ptr<FilePlayer> makeSoundServerPlayer(QObject* parent) { return std::make_unique<SoundServerPlayer>(parent); }

}  // namespace platform::audio
