#pragma once
// A player the tests drive by hand: it "plays" by moving its position when the test says so,
// records what was asked of it, and can refuse to open or to start.

#include "platform/audio/file_player.h"

#include <QSet>
#include <QStringList>
#include <memory>

namespace audio_testing {

struct FakePlayerLog {
    QStringList calls;
    QSet<QString> unopenable;   // paths open() refuses
    bool refuseStart = false;  // play() answers false
    int opened = 0;
};

class FakePlayer final : public platform::audio::FilePlayer {
public:
    FakePlayer(std::shared_ptr<FakePlayerLog> log, double duration) : m_log(std::move(log)), m_duration(duration) {}

    platform::Status open(const QString& path) override {
        if (m_log->unopenable.contains(path)) return platform::fail(QStringLiteral("kann nicht geöffnet werden"));
        ++m_log->opened;
        m_path = path;
        return {};
    }
    bool play() override {
        m_log->calls << QStringLiteral("play");
        if (m_log->refuseStart) {
            m_problem = platform::audio::noAudioOutputText();
            return false;
        }
        m_playing = true;
        return true;
    }
    void pause() override {
        m_log->calls << QStringLiteral("pause");
        m_playing = false;
    }
    void stop() override {
        m_log->calls << QStringLiteral("stop");
        m_playing = false;
        m_position = 0;
    }
    double position() const override { return m_position; }
    void setPosition(double seconds) override {
        m_log->calls << QStringLiteral("seek %1").arg(seconds);
        m_position = seconds;
    }
    void setStopPosition(std::optional<double> seconds) override { m_stop = seconds; }
    double duration() const override { return m_duration; }
    bool isPlaying() const override { return m_playing; }
    QString path() const override { return m_path; }
    QString outputProblem() const override { return m_problem; }

    // Plays on by `seconds` (stopping at the stop position or at the end as the real one does).
    void advance(double seconds) {
        if (!m_playing) return;
        m_position += seconds;
        if (m_stop && m_position >= *m_stop) {
            m_position = *m_stop;
            m_playing = false;
            Q_EMIT boundaryReached();
        } else if (m_position >= m_duration) {
            m_position = 0;
            m_playing = false;
            Q_EMIT finished();
        }
    }
    void loseOutput(const QString& message) {
        m_playing = false;
        m_problem = message;
        Q_EMIT outputFailed(message);
    }
    std::optional<double> stopPosition() const { return m_stop; }

private:
    std::shared_ptr<FakePlayerLog> m_log;
    double m_duration;
    QString m_path;
    bool m_playing = false;
    double m_position = 0;
    std::optional<double> m_stop;
    QString m_problem;
};

}  // namespace audio_testing
