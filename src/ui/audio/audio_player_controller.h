#pragma once
// The audio player of the recording a detail view shows: plain play and pause of the whole
// file, play from a position, play one range that pauses at its end (a transcript segment, a
// cited source), and play a sequence of transcript segments one after another (one speaker's
// voice). A tick ten times a second publishes the position and the playing state (changed()).
//
// Every seek from outside follows one pattern: resetSequence(), clear the segment end, set the
// position (seek() does all three).
//
// The player behind it is a platform::audio::FilePlayer made by the factory, so the controller
// works, and its tests run, without any sound output. Bound to the main thread.

#include "platform/audio/file_player.h"
#include "records/transcript.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace ui::kit {
class Timer;
}

namespace ui::audio {

class AudioPlayerController : public QObject {
    Q_OBJECT
public:
    using PlayerFactory = std::function<std::unique_ptr<platform::audio::FilePlayer>()>;
    // Without a factory: the program's player on the sound server.
    explicit AudioPlayerController(PlayerFactory factory = {}, QObject* parent = nullptr);
    ~AudioPlayerController() override;

    // ---- Published state ------------------------------------------------------------------------
    platform::audio::FilePlayer* player() const { return m_player.get(); }
    double currentTime() const { return m_currentTime; }
    bool isPlaying() const { return m_isPlaying; }
    std::optional<QUuid> sequenceID() const { return m_sequenceID; }
    std::optional<int> sequenceIndex() const { return m_sequenceIndex; }
    // Why nothing plays: the output's problem of the last play or of a lost output; empty while
    // all is well.
    QString outputProblem() const { return m_outputProblem; }

    std::optional<double> playbackSegmentEnd() const { return m_segmentEnd; }
    const QList<records::TranscriptSegmentPayload>& queuedSegments() const { return m_queued; }
    const QList<records::TranscriptSegmentPayload>& sequenceSegments() const { return m_sequence; }
    bool tickRunning() const;

    // ---- Operations -------------------------------------------------------------------------------
    void togglePlayback(const QString& path);
    void play(const QString& path, double start, std::optional<double> end = std::nullopt);
    void playSequence(const QString& path, const QList<records::TranscriptSegmentPayload>& segments);
    void stepSequence(int offset);
    void stopSequence();
    void stop();
    void resetSequence();
    // A seek from outside the controller (slider, waveform, transcript): ends a sequence and a
    // segment end; playback neither starts nor stops.
    void seek(double seconds);

    // The 0.1 s tick (the clock's timer calls it; tests may too).
    void tick();

Q_SIGNALS:
    // After any published value was assigned, changed or not.
    void changed();

private:
    void startTimer();
    void advanceSegment();
    void playSequenceSegment(int index, const QString& path);
    void playerFinished();
    void setSegmentEnd(std::optional<double> end);
    void publish();

    PlayerFactory m_factory;
    std::unique_ptr<platform::audio::FilePlayer> m_player;
    double m_currentTime = 0;
    bool m_isPlaying = false;
    std::optional<QUuid> m_sequenceID;
    std::optional<int> m_sequenceIndex;
    std::unique_ptr<kit::Timer> m_timer;
    std::optional<double> m_segmentEnd;
    QList<records::TranscriptSegmentPayload> m_queued;
    QList<records::TranscriptSegmentPayload> m_sequence;
    QString m_outputProblem;
};

}  // namespace ui::audio
