/*
 * Turns a request for the whole system or one application into a running StreamCapture, and that
 * capture's outcome into a platform status. start() does its blocking work on a capture thread and
 * puts the capture into m_capture only after it has opened and begun; stop() and the destructor
 * take it down from there. startedAt() reads the same member, so it gives the recorded time only
 * between a successful start() and stop(). availableApplications() touches no member and can be
 * called without a capture.
 */
#include "capture/system_audio_capture.h"

#include "capture/stream_capture.h"
#include "platform/async.h"
#include "platform/text.h"

#include <QSet>
#include <algorithm>
#include <unistd.h>

using capture::AudioCaptureApplication;
using capture::SystemAudioCapture;

using platform::audio::SoundServer;

namespace capture {

QString noDisplayText() { return QStringLiteral("Für die Systemaudio-Aufnahme wurde kein Audioausgang gefunden."); }

QString applicationUnavailableText() {
    return QStringLiteral("Die ausgewählte App läuft nicht mehr. Wähle sie erneut aus und starte die Aufnahme noch einmal.");
}

QString noAudioSamplesText() {
    return QStringLiteral(
        "Es wurde kein Systemaudio empfangen. Prüfe, ob die App Ton ausgibt und ob PulseAudio oder PipeWire läuft.");
}

// Used by stop() for a failed stream, whose reason passes through as the message; a file that
// could not be written gets kWriteFailedCode instead.
platform::Error writerUnavailable(const QString& message) { return platform::fail(message, QStringLiteral("writerUnavailable")); }

namespace {

platform::Error noDisplay() { return platform::fail(noDisplayText(), QStringLiteral("noDisplay")); }
platform::Error applicationUnavailable() {
    return platform::fail(applicationUnavailableText(), QStringLiteral("applicationUnavailable"));
}
platform::Error noAudioSamples() { return platform::fail(noAudioSamplesText(), QStringLiteral("noAudioSamples")); }

// Both must match: a process id can be reused after the application quits, and an identifier alone
// would also match a second running instance.
bool belongsTo(const platform::audio::SoundClient& client, const AudioCaptureApplication& application) {
    return client.processID == application.processIdentifier && client.identifier == application.bundleIdentifier;
}

// The playback streams of the application's clients, each recorded through its sink's monitor.
platform::Expected<QList<detail::FollowedStream>> streamsOf(SoundServer& server, const AudioCaptureApplication& application) {
    // Asked anew on the writer thread whenever the playback streams change, so nothing is
    // remembered between calls. If client 12 matches and owns streams 40 and 41, the result has
    // the keys 40 and 41.
    auto clients = server.clients();
    if (!clients) return clients.error();
    QSet<quint32> ids;
    for (const auto& client : *clients) {
        if (belongsTo(client, application)) ids.insert(client.index);
    }
    QList<detail::FollowedStream> result;
    // No matching client is an empty list and not an error: an application that quits during the
    // recording leaves silence in its track.
    if (ids.isEmpty()) return result;
    auto streams = server.playbackStreams();
    if (!streams) return streams.error();
    for (const auto& stream : *streams) {
        if (!stream.client || !ids.contains(*stream.client)) continue;
        auto monitor = server.sinkMonitor(stream.sink);
        if (!monitor) continue;  // its output went away meanwhile
        // The index serves twice: as the key that identifies the stream between calls, and in the
        // source to take this one stream from the monitor instead of the whole mix.
        result << detail::FollowedStream{stream.index, {*monitor, stream.index}};
    }
    return result;
}

}  // namespace

}  // namespace capture

SystemAudioCapture::SystemAudioCapture() = default;

SystemAudioCapture::~SystemAudioCapture() {
    if (m_capture) m_capture->stop();
}

QCoro::Task<platform::Status> SystemAudioCapture::start(QString outputPath, std::optional<AudioCaptureApplication> application,
                                                        std::shared_future<bool> gate) {
    // The callbacks are copied here, so they must be set before start(); one assigned later does
    // not reach this capture.
    auto onFailure = onCaptureFailure;
    auto onWriteFailure = this->onWriteFailure;
    auto work = [outputPath, application, gate, onFailure,
                 onWriteFailure]() -> platform::Expected<std::shared_ptr<capture::detail::StreamCapture>> {
        auto server = capture::detail::sharedRecordingConnection();
        if (!server) return server.error();
        capture::detail::StreamCaptureOptions options;
        options.server = *server;
        options.channels = 2;
        options.streamName = application ? QStringLiteral("Aufnahme: %1").arg(application->name) : QStringLiteral("Systemaudio");
        options.trackLabel = application ? application->name : QStringLiteral("Systemaudio");
        if (application) {
            // Checked here because streamsOf() would only return an empty list and the capture
            // would record silence. A connected client is enough; it need not be playing yet.
            auto clients = (*server)->clients();
            if (!clients) return clients.error();
            const bool connected = std::any_of(clients->cbegin(), clients->cend(),
                                               [&](const auto& c) { return capture::belongsTo(c, *application); });
            if (!connected) return capture::applicationUnavailable();
            // The application is copied because the capture keeps calling this function after the
            // enclosing lambda has returned.
            options.follow = [app = *application](SoundServer& s) { return capture::streamsOf(s, app); };
        } else {
            auto monitor = (*server)->defaultSinkMonitor();
            if (!monitor) return monitor.error();
            if (!*monitor) return capture::noDisplay();
            options.single = platform::audio::RecordStream::Source{**monitor, std::nullopt};
        }
        auto capture = std::make_shared<capture::detail::StreamCapture>(std::move(options));
        // Set before open(), which starts the writer thread that calls them.
        capture->onStreamFailure = onFailure;
        capture->onWriterFailure = onWriteFailure;
        if (auto opened = capture->open(); !opened) return opened.error();
        // Waited for only after open(), so sound queues meanwhile: a gate that takes 2 seconds
        // costs nothing, one beyond kQueueSeconds (60) loses audio. valid() comes first because a
        // default future has no state to get().
        if (gate.valid() && !gate.get()) {
            capture->stop();
            return capture::noAudioSamples();
        }
        // Unlike a failed open(), a failed begin() leaves the capture running, so it has to be
        // stopped here.
        if (auto begun = capture->begin(outputPath); !begun) {
            capture->stop();
            return begun.error();
        }
        return capture;
    };
    auto started = co_await capture::detail::runOnCaptureThread(work);
    if (!started) co_return started.error();
    m_capture = std::move(*started);
    co_return platform::Status();
}

std::chrono::steady_clock::time_point SystemAudioCapture::startedAt() const {
    return m_capture ? m_capture->openedAt() : std::chrono::steady_clock::now();
}

QCoro::Task<platform::Status> SystemAudioCapture::stop() {
    // Moved out before the first suspension, so a second stop() or the destructor finds no capture
    // to stop again.
    auto capture = std::move(m_capture);
    if (!capture) co_return capture::noAudioSamples();
    auto work = [capture] { return capture->stop(); };
    const capture::detail::StreamCaptureOutcome outcome = co_await capture::detail::runOnCaptureThread(work);
    // The order decides which cause is reported: with a full disk and a lost connection it is the
    // disk, and a stream that failed before its first buffer gives its own reason rather than
    // "noAudioSamples".
    if (outcome.writerError) co_return platform::fail(*outcome.writerError, QString::fromLatin1(capture::detail::kWriteFailedCode));
    if (outcome.streamError) co_return capture::writerUnavailable(*outcome.streamError);
    if (!outcome.receivedSample) co_return capture::noAudioSamples();
    co_return platform::Status();
}

QCoro::Task<platform::Expected<QList<AudioCaptureApplication>>> SystemAudioCapture::availableApplications() {
    auto work = []() -> platform::Expected<QList<AudioCaptureApplication>> {
        auto server = SoundServer::connect();
        if (!server) return server.error();
        auto clients = (*server)->clients();
        if (!clients) return clients.error();
        auto streams = (*server)->playbackStreams();
        if (!streams) return streams.error();
        QSet<quint32> playing;
        for (const auto& stream : *streams) {
            if (stream.client) playing.insert(*stream.client);
        }
        const qint64 self = ::getpid();
        QList<AudioCaptureApplication> result;
        QSet<QString> seen;
        for (const auto& client : *clients) {
            if (!playing.contains(client.index) || client.processID == self || client.name.isEmpty() ||
                client.identifier.isEmpty())
                continue;
            AudioCaptureApplication application{static_cast<qint32>(client.processID), client.identifier, client.name};
            // Several clients of one application share an id; the first in the server's order
            // supplies the name shown.
            if (seen.contains(application.id())) continue;
            seen.insert(application.id());
            result << application;
        }
        std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
            return platform::text::localizedStandardCompare(a.name, b.name) < 0;
        });
        return result;
    };
    co_return co_await platform::runBlocking(work);
}
