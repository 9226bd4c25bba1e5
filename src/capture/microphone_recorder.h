#pragma once
// The microphone track of one segment: the default source of the sound server, mono, written
// as AAC (44,100 Hz) into the segment file, which exists from the start of the recording.

#include "platform/result.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace capture::detail {
class StreamCapture;
}

namespace capture {
// "Die Mikrofonaufnahme konnte nicht gestartet werden."
QString microphoneNotStartedText();
class MicrophoneRecorder {
public:
    MicrophoneRecorder();
    // Stops a recording that is still running and keeps its file.
    ~MicrophoneRecorder();
    MicrophoneRecorder(const MicrophoneRecorder&) = delete;
    MicrophoneRecorder& operator=(const MicrophoneRecorder&) = delete;

    // Told once, on the recorder's own thread: the sound server failed while recording.
    std::function<void(QString)> onInterruption;
    // Told once, on the recorder's own thread: the file could not be written.
    std::function<void(QString)> onEncodingError;

    // Starts recording on the capture's shared connection and creates the file once `gate`
    // allows it (at once without one); what was said meanwhile goes into the file. Fails with
    // the file's or the sound server's reason, or with microphoneNotStartedText() when the
    // microphone does not record; a gate that refuses ends it without a file.
    QCoro::Task<platform::Status> record(QString outputPath, std::shared_future<bool> gate = {});
    // When the file's first frame was recorded (once record has succeeded).
    std::chrono::steady_clock::time_point startedAt() const;
    // Ends the recording and completes the file, on the disk when it returns. Fails (code
    // capture::detail::kWriteFailedCode) when the file could not be written; it then holds what was
    // written before.
    QCoro::Task<platform::Status> stop();

private:
    std::shared_ptr<capture::detail::StreamCapture> m_capture;
};

}  // namespace capture
