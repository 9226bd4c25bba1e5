#pragma once
// Recording of the sound that is played, for one segment of one track: the whole system (the
// monitor of the default output, which includes what this application plays itself: a monitor
// cannot leave one client out), or one application (every playback stream of it, followed as
// they come and go). The file (M4A, AAC, 44,100 Hz, 2 channels) comes into being with the first
// buffer; a microphone track is recorded by MicrophoneRecorder.
//
// Errors are platform errors whose code names the case: "writerUnavailable" (the stream failed;
// the message is the reason), "writeFailed" (the file could not be written; it holds what was
// written before), "noDisplay" (no audio output), "applicationUnavailable", "noAudioSamples" and
// "soundServerUnavailable".

#include "capture/capture_draft.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace capture::detail {
class StreamCapture;
}

namespace capture {

QString noDisplayText();
QString applicationUnavailableText();
QString noAudioSamplesText();
platform::Error writerUnavailable(const QString& message);

class SystemAudioCapture {
public:
    SystemAudioCapture();
    // Stops a capture that is still running and keeps its file.
    ~SystemAudioCapture();
    SystemAudioCapture(const SystemAudioCapture&) = delete;
    SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

    // Told the reason, once, when the stream stops with an error (the sound server failed), not
    // when an application falls silent or quits. Called on the capture's own thread.
    std::function<void(QString)> onCaptureFailure;
    // Told the reason, once, when the file cannot be written (a full disk). On the same thread.
    std::function<void(QString)> onWriteFailure;

    // Returns once the stream runs, on the capture's shared connection. With an application:
    // only when a client of the sound server with that process id and identifier is connected.
    // The file may come into being only once `gate` allows it (at once without one); what
    // played meanwhile goes into it. A gate that refuses ends the capture without a file.
    QCoro::Task<platform::Status> start(QString outputPath, std::optional<AudioCaptureApplication> application,
                                        std::shared_future<bool> gate = {});
    // When the file's first frame was recorded (once start has succeeded).
    std::chrono::steady_clock::time_point startedAt() const;
    // Returns once the segment file is complete and on the disk.
    QCoro::Task<platform::Status> stop();

    // The applications that play sound now: clients that own a playback stream, without this
    // process and without those lacking a name or identifier, one per process and identifier,
    // sorted by name as people sort ("Sprecher 2" before "Sprecher 10").
    static QCoro::Task<platform::Expected<QList<AudioCaptureApplication>>> availableApplications();

private:
    std::shared_ptr<capture::detail::StreamCapture> m_capture;
};

}  // namespace capture
