/*
 * Runs one microphone track by driving a StreamCapture through open, begin and stop. record opens
 * the stream first and then waits for the gate, so sound is already being taken while the caller
 * writes its draft, and the file is begun only after that. The running capture is held in
 * m_capture, which record fills on success and stop empties. Starting and stopping go through
 * runOnCaptureThread, so the awaiting thread is not blocked.
 */
#include "capture/microphone_recorder.h"

#include "capture/stream_capture.h"
#include "platform/async.h"
#include "platform/logging.h"

using capture::MicrophoneRecorder;

namespace capture {
QString microphoneNotStartedText() { return QStringLiteral("Die Mikrofonaufnahme konnte nicht gestartet werden."); }
}  // namespace capture

MicrophoneRecorder::MicrophoneRecorder() = default;

MicrophoneRecorder::~MicrophoneRecorder() {
    // This stop runs directly on the destroying thread and its outcome is dropped; after a call to
    // stop() the pointer is empty and nothing is left to do here.
    if (m_capture) m_capture->stop();
}

QCoro::Task<platform::Status> MicrophoneRecorder::record(QString outputPath, std::shared_future<bool> gate) {
    // The callbacks are copied so that the work does not touch this object from another thread.
    // They must be set before record is called; assigning the members later does not change what
    // this capture calls.
    auto onInterruption = this->onInterruption;
    auto onEncodingError = this->onEncodingError;
    auto work = [outputPath, gate, onInterruption, onEncodingError]() -> platform::Expected<std::shared_ptr<capture::detail::StreamCapture>> {
        auto connection = capture::detail::sharedRecordingConnection();
        if (!connection) return connection.error();
        capture::detail::StreamCaptureOptions options;
        options.server = *connection;
        options.channels = 1;
        options.createFileAtStart = true;
        options.streamName = QStringLiteral("Mikrofon");
        options.trackLabel = QStringLiteral("Mikrofon");
        options.single = platform::audio::RecordStream::Source{};  // the default source
        auto capture = std::make_shared<capture::detail::StreamCapture>(std::move(options));
        capture->onStreamFailure = onInterruption;
        capture->onWriterFailure = onEncodingError;
        if (auto opened = capture->open(); !opened) {
            // Without its sound server the recorder cannot exist; anything else means the
            // microphone does not record.
            if (!opened.error().code.isEmpty()) return opened.error();
            qCInfo(lcCapture).noquote() << "microphone did not start:" << opened.errorMessage();
            return platform::fail(capture::microphoneNotStartedText());
        }
        // get() blocks until startSegment has tried to save the draft. False means that failed,
        // and the stream is stopped before begin, so no segment file appears that no draft names.
        // A default-constructed gate is not valid and skips the wait.
        if (gate.valid() && !gate.get()) {
            capture->stop();
            return platform::fail(capture::microphoneNotStartedText());
        }
        if (auto begun = capture->begin(outputPath); !begun) {
            capture->stop();
            return begun.error();
        }
        return capture;
    };
    auto started = co_await capture::detail::runOnCaptureThread(work);
    if (!started) co_return started.error();
    // Set only after a complete start, so after a failed one stop() succeeds at once and
    // startedAt() gives the current time.
    m_capture = std::move(*started);
    co_return platform::Status();
}

std::chrono::steady_clock::time_point MicrophoneRecorder::startedAt() const {
    return m_capture ? m_capture->openedAt() : std::chrono::steady_clock::now();
}

QCoro::Task<platform::Status> MicrophoneRecorder::stop() {
    // Emptying the member before the wait makes a second stop, or the destructor, find nothing to
    // end; the copy in the lambda keeps the capture alive until its own stop returns.
    auto capture = std::move(m_capture);
    if (!capture) co_return platform::Status();
    auto work = [capture] { return capture->stop(); };
    const capture::detail::StreamCaptureOutcome outcome = co_await capture::detail::runOnCaptureThread(work);
    // The code lets endSegment tell a file that could not be written from other failures.
    if (outcome.writerError) co_return platform::fail(*outcome.writerError, QString::fromLatin1(capture::detail::kWriteFailedCode));
    co_return platform::Status();
}
