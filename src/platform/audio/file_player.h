#pragma once
// Plays one audio file: the seam between the screens that play audio (the player of the detail
// view, the preview of the audio edit sheet) and the sound server. The program's player is a
// playback stream of the sound server fed by a PcmReader on a thread of its own; tests put a
// player of their own behind the same interface.
//
// Bound to the main thread.

#include "platform/result.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace platform::audio {

// "Keine Audioausgabe verfügbar"
QString noAudioOutputText();

class FilePlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FilePlayer() override = default;

    // Reads the file's header; fails for a file that cannot be played. The player then holds no
    // file.
    virtual Status open(const QString& path) = 0;
    // Starts or resumes playback from the position; false when it did not start (no output,
    // the sound server gone). outputProblem() then says why.
    virtual bool play() = 0;
    virtual void pause() = 0;
    // Ends playback and forgets the position.
    virtual void stop() = 0;
    // Seconds from the beginning of the file: what has been played, not what was handed on.
    virtual double position() const = 0;
    // Seeks; playback neither starts nor stops.
    virtual void setPosition(double seconds) = 0;
    // Playback pauses by itself exactly at this position (boundaryReached); absent: at the end
    // of the file (finished).
    virtual void setStopPosition(std::optional<double> seconds) = 0;
    virtual double duration() const = 0;
    virtual bool isPlaying() const = 0;
    virtual QString path() const = 0;
    // Why the last play() did not start or why playback ended early; empty while all is well.
    virtual QString outputProblem() const = 0;

Q_SIGNALS:
    // The end of the file was played; the player is paused and its position back at 0.
    void finished();
    // The stop position was reached and playback paused there.
    void boundaryReached();
    // Playback ended because the output went away; outputProblem() says why.
    void outputFailed(const QString& message);
};

// The program's player, on the sound server. Needs no server until play().
std::unique_ptr<FilePlayer> makeSoundServerPlayer(QObject* parent = nullptr);

}  // namespace platform::audio
