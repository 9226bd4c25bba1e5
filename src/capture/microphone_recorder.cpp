#include "capture/microphone_recorder.h"

#include "capture/stream_capture.h"
#include "platform/async.h"
#include "platform/logging.h"

namespace capture {
QString microphoneNotStartedText() { return QStringLiteral("Die Mikrofonaufnahme konnte nicht gestartet werden."); }
}  // namespace capture

MicrophoneRecorder::MicrophoneRecorder() = default;

MicrophoneRecorder::~MicrophoneRecorder() {
    if (m_capture) m_capture->stop();
}

QCoro::Task<platform::Status> MicrophoneRecorder::record(QString outputPath) {
    auto onInterruption = this->onInterruption;
    auto onEncodingError = this->onEncodingError;
    auto work = [outputPath, onInterruption, onEncodingError]() -> platform::Expected<std::shared_ptr<capture::detail::StreamCapture>> {
        capture::detail::StreamCaptureOptions options;
        options.channels = 1;
        options.createFileAtStart = true;
        options.streamName = QStringLiteral("Mikrofon");
        options.single = platform::audio::RecordStream::Source{};  // the default source
        auto capture = std::make_shared<capture::detail::StreamCapture>(std::move(options));
        capture->onStreamFailure = onInterruption;
        capture->onWriterFailure = onEncodingError;
        if (auto started = capture->start(outputPath); !started) {
            // Without its file or its sound server the recorder cannot exist; anything else
            // means the microphone does not record.
            if (!started.error().code.isEmpty()) return started.error();
            qCInfo(lcCapture).noquote() << "microphone did not start:" << started.errorMessage();
            return platform::fail(capture::microphoneNotStartedText());
        }
        return capture;
    };
    auto started = co_await platform::runBlocking(work);
    if (!started) co_return started.error();
    m_capture = std::move(*started);
    co_return platform::Status();
}

QCoro::Task<void> MicrophoneRecorder::stop() {
    auto capture = std::move(m_capture);
    if (!capture) co_return;
    auto work = [capture] { (void)capture->stop(); };
    co_await platform::runBlocking(work);
}
