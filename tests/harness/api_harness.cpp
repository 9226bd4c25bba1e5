// api-harness: the real store and the real server on 127.0.0.1, for black-box tests of the API.
//
//   api-harness --data DIR --port N [--token T] [--seed-recordings COUNT] [--llm-endpoint URL]
//               [--memory-keychain] [--direct-port M [--local-offer]] [--relay-ca FILE] [--relay-offer]
//               [--remote-capture] [--fake-speaker-engine | --speaker-engine]
//               [--process [--test-speakers] [--slow-stages MS] [--model-sources FILE]]
//
// DIR is the application data folder (it holds "default.store" and "Recordings" and is created
// when missing), N the port (0 picks a free one), T the active access token. Once the server
// listens, one line "ready <port>" goes to standard output. SIGTERM (or SIGINT) stops the server
// and the program exits 0. --seed-recordings adds that many plain recordings first and lists their ids
// in DIR/seeded-recordings.txt (benchmarks). --llm-endpoint sends every language-model provider
// API and the account sign-in to URL (a fake in the tests); --memory-keychain keeps secrets in
// memory instead of the desktop keychain. --remote-capture attaches one recording controller
// on DIR to the server, as the main window does (the sound server is the one PULSE_SERVER names).
// --fake-speaker-engine installs the speaker recognition of the application on the deterministic
// fake speaker engine (no models), so the speaker-profile routes match and enrol real voices.
// --speaker-engine installs it on the real engine, whose models come down from the model hub on
// first use (see --model-sources).
//
// --direct-port M: the phone's side as the application runs it, in the transport mode "local":
// the local-network listener on 127.0.0.1 port M (not advertised; no relay), the pairing
// controller attached in the runtime's order, the stored pairing restored before "ready". All
// state lives under DIR: the data folder, the settings file "settings.ini" and a keychain
// stand-in "keychain.json" (0600, test-only; --memory-keychain keeps it in memory instead), so a
// restart on DIR is an application restart. Without --token the tokens start absent, or as the
// restored pairing sets them. The lines written, each on its own:
//   pairing-constants {"bootstrapLabel": …, "relayLabel", "bootstrapSalt", "claimSalt", "rpcTag",
//                      "requestWord", "responseWord"}
//   pairing-link <link>      with --local-offer or --relay-offer, once the offer waits for its claim
//   ready <port>             last, once both listeners accept
// SIGTERM quits as the application does: pending pairing writes and deletions are finished first.
//
// --relay-ca FILE: HTTPS connections also trust the authority in FILE (the relay double's
// certificate; certificates are checked all the same). --relay-offer: a relay offer with the relay
// address and account stored under DIR (the transport mode stays as stored, "relay" unless set);
// with either, the program keeps its state under DIR as with --direct-port and attaches the pairing
// controller. A shown offer's QR code is also written to DIR/pairing-qr.png. After "ready", the
// pairing state follows on lines of their own whenever it changes:
//   pairing-state <the status text the screens show>
// and the keep-alive's outcome whenever its published error changes:
//   pairing-heartbeat-error <the text the settings show>
//   pairing-heartbeat-ok
// In these modes the relay inbox serves the phone's requests through the relay, as in the
// application (it does nothing in the transport mode "local"). --pairing-timing JSON shortens the
// pairing's waits: an object with any of "heartbeatMs", "relayFailureBackoffMs",
// "relayRateLimitBackoffMs", "relayIdleSleepMs", "relayServerMissingSleepMs", "relayPollIntervalMs"
// and "relayLongPollWait" (seconds).
//
//   api-harness --data DIR --export-database-archive FILE --passphrase-file P
//   api-harness --data DIR --schedule-restore FILE --passphrase-file P
//
// work the encrypted database archive without a window, as the settings page does: the first
// exports DIR's data set into FILE, the second verifies and stages FILE and schedules it for the
// next start on DIR. P holds the passphrase (one trailing line break is not part of it). Both
// exit 0, or print the error's German text and exit 1.
//
// --process installs the processing job, as the application does. --test-speakers installs a
// speaker recogniser for tests that labels the segments "Speaker 1" and "Speaker 2" in turn.
// --slow-stages MS makes each transcription call and each speaker recognition wait MS first (to
// catch a job in a phase). --model-sources FILE takes the speech models from another hub: a JSON
// object {"hubBaseURL", "whisperRepository", "whisperRevision", "whisperFiles": [{"path",
// "sha256", "byteCount"}], "speakerModels": {"segmentation": F, "embedding": F}} with each F
// {"repository", "revision", "path", "sha256", "byteCount"} (a fake hub on 127.0.0.1 in the
// tests); the whisper or the speaker entries may be left out, which keeps the built-in ones.
//
// --loop-stalls watches the main thread's event loop (benchmarks): a 1 ms timer notes how late
// each of its turns comes, and how much processor time the main thread used in between. SIGUSR1
// prints, on a line of its own, what was seen since the last one:
//   loop-stalls longest-ms <the longest gap beyond the timer's own interval> over-5-ms <count>
//               longest-cpu-ms <the most processor time used between two turns>
//               longest-own-ms <the longest gap less the time the thread waited for a processor>
//               turns <count>
// On a loaded machine a gap also holds the time the thread waited for a processor (from the
// scheduler's statistics of the thread); what is left of it is the thread's own work and its
// waits in the kernel, such as for the disk.
// With QBC_LOOP_TRACE=FILE every event of the main thread that takes 1 ms or more is written to
// FILE when the program ends, a line each (to find what a gap was):
//   <start ms, CLOCK_MONOTONIC> <ms> cpu <ms> wait <ms for a processor> faults <minor>/<major>
//   switches <voluntary>/<involuntary> <event type> <receiver class>/<its parent's class>

#include "api/router.h"
#include "common/memory_keychain.h"
#include "import/youtube_downloader.h"
#include "app/library_areas.h"
#include "app/speaker_models.h"
#include "app/speaker_recognition.h"
#include "speakers/fake_speaker_engine.h"
#include "speakers/engine/model_files.h"
#include "speakers/profile_tasks.h"
#include "backup/archive/export.h"
#include "backup/archive/verify.h"
#include "capture/recording_controller.h"
#include "file_keychain.h"
#include "pairing_constants.h"
#include "llm/codex_oauth.h"
#include "pairing/controller.h"
#include "processing/job.h"
#include "processing/queue.h"
#include "processing/speaker_recognition.h"
#include "transcription/catalogue.h"
#include "platform/http.h"
#include "llm/llm_service.h"
#include "platform/keychain/keychain.h"
#include "server/api_server.h"
#include "server/relay/timing.h"
#include "pairing/relay_inbox.h"
#include "library/uploads.h"
#include "store/library_store.h"
#include "store/entities.h"

#include "platform/async.h"
#include "platform/broken_pipes.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using store::LibraryStore;

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    const char byte = signal == SIGUSR1 ? 2 : 1;
    (void)!::write(signalPipe[1], &byte, 1);
}

// How long the main thread's event loop went without turning: a 1 ms timer and the gaps between
// its turns. Every step the loop runs in between (a socket read, a coroutine's resumption, a
// save) shows as a gap longer than the interval.
qint64 threadCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The time the calling thread has spent waiting for a processor, from /proc/thread-self/schedstat
// ("<run ns> <wait ns> <slices>"); 0 where the kernel does not keep it.
qint64 threadRunQueueWaitNs(int fd) {
    if (fd < 0) return 0;
    char text[128];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = 0;
    unsigned long long run = 0, wait = 0;
    return std::sscanf(text, "%llu %llu", &run, &wait) == 2 ? static_cast<qint64>(wait) : 0;
}

// Times the main thread's events; see QBC_LOOP_TRACE above.
class TracedApplication : public QCoreApplication {
public:
    TracedApplication(int& argc, char** argv) : QCoreApplication(argc, argv), m_traceFile(qgetenv("QBC_LOOP_TRACE")) {
        if (!m_traceFile.isEmpty()) m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    }
    ~TracedApplication() override {
        if (m_traceFile.isEmpty()) return;
        if (m_schedstat >= 0) ::close(m_schedstat);
        QFile out(QString::fromLocal8Bit(m_traceFile));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.write(m_trace);
    }
    bool notify(QObject* receiver, QEvent* event) override {
        if (m_traceFile.isEmpty() || m_depth > 0) return QCoreApplication::notify(receiver, event);
        const int type = event->type();
        // Named before the event: the receiver may be gone after it.
        const char* receiverClass = receiver->metaObject()->className();
        const char* parentClass = receiver->parent() ? receiver->parent()->metaObject()->className() : "-";
        timespec start{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        const qint64 cpu = threadCpuNs();
        const qint64 wait = threadRunQueueWaitNs(m_schedstat);
        rusage before{};
        ::getrusage(RUSAGE_THREAD, &before);
        ++m_depth;
        const bool result = QCoreApplication::notify(receiver, event);
        --m_depth;
        timespec end{};
        ::clock_gettime(CLOCK_MONOTONIC, &end);
        const qint64 wallNs = (end.tv_sec - start.tv_sec) * 1'000'000'000LL + (end.tv_nsec - start.tv_nsec);
        if (wallNs < 1'000'000) return result;
        rusage after{};
        ::getrusage(RUSAGE_THREAD, &after);
        m_trace += QByteArray::number((start.tv_sec * 1'000'000'000LL + start.tv_nsec) / 1e6, 'f', 3) + ' ' +
                   QByteArray::number(wallNs / 1e6, 'f', 2) + " cpu " + QByteArray::number((threadCpuNs() - cpu) / 1e6, 'f', 2) + " wait " +
                   QByteArray::number((threadRunQueueWaitNs(m_schedstat) - wait) / 1e6, 'f', 2) + " faults " +
                   QByteArray::number(after.ru_minflt - before.ru_minflt) + '/' + QByteArray::number(after.ru_majflt - before.ru_majflt) +
                   " switches " + QByteArray::number(after.ru_nvcsw - before.ru_nvcsw) + '/' +
                   QByteArray::number(after.ru_nivcsw - before.ru_nivcsw) + ' ' + QByteArray::number(type) + ' ' + receiverClass + '/' + parentClass + '\n';
        return result;
    }

private:
    QByteArray m_traceFile;
    QByteArray m_trace;
    int m_schedstat = -1;
    int m_depth = 0;
};

class LoopStallMeter {
public:
    LoopStallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { turn(); });
        m_clock.start();
        m_timer.start();
    }
    ~LoopStallMeter() {
        if (m_schedstat >= 0) ::close(m_schedstat);
    }
    LoopStallMeter(const LoopStallMeter&) = delete;
    LoopStallMeter& operator=(const LoopStallMeter&) = delete;
    // The line of what was seen since the last report; the counts start again.
    QByteArray report() {
        const QByteArray line = "loop-stalls longest-ms " + QByteArray::number(m_longestNs / 1e6, 'f', 2) + " over-5-ms " +
                                QByteArray::number(m_over5) + " longest-cpu-ms " + QByteArray::number(m_longestCpuNs / 1e6, 'f', 2) +
                                " longest-own-ms " + QByteArray::number(m_longestOwnNs / 1e6, 'f', 2) + " turns " +
                                QByteArray::number(m_turns);
        m_longestNs = 0;
        m_longestCpuNs = 0;
        m_longestOwnNs = 0;
        m_over5 = 0;
        m_turns = 0;
        return line;
    }

private:
    void turn() {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 late = now - m_last - 1'000'000;
        m_last = now;
        const qint64 cpu = threadCpuNs();
        m_longestCpuNs = std::max(m_longestCpuNs, cpu - m_lastCpu);
        m_lastCpu = cpu;
        const qint64 wait = threadRunQueueWaitNs(m_schedstat);
        m_longestOwnNs = std::max(m_longestOwnNs, late - (wait - m_lastWait));
        m_lastWait = wait;
        ++m_turns;
        m_longestNs = std::max(m_longestNs, late);
        if (late > 5'000'000) ++m_over5;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longestNs = 0;
    qint64 m_lastCpu = threadCpuNs();
    qint64 m_longestCpuNs = 0;
    int m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    qint64 m_lastWait = threadRunQueueWaitNs(m_schedstat);
    qint64 m_longestOwnNs = 0;
    qint64 m_over5 = 0;
    qint64 m_turns = 0;
};

// Adds `count` recordings and writes their ids, one a line, to "seeded-recordings.txt" in the
// data folder (benchmarks ask for single records by these ids).
bool seedRecordings(store::LibraryStore& store, int count) {
    QByteArray ids;
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    for (int i = 0; i < count; ++i) {
        const QUuid id = platform::uuid::make();
        store::RecordingEntity recording(id, std::nullopt, base.addSecs(i * 600), base.addSecs(i * 600 + 300),
                                      platform::uuid::toText(id) + QStringLiteral(".m4a"), std::nullopt, QStringLiteral("iphone"),
                                      QStringLiteral("Aufnahme %1").arg(i + 1));
        if (!store.context().insert(recording)) return false;
        ids += platform::uuid::toText(id).toLatin1() + '\n';
    }
    return store.save().ok() &&
           platform::files::writeAtomically(platform::paths::appDataFolder() + QStringLiteral("/seeded-recordings.txt"), ids).ok();
}

void printLine(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray pairingConstants() { return "pairing-constants " + harness::pairingConstantsJSON(); }

// Keeps the event loop turning until `condition` holds; false when `seconds` pass first.
template <class C>
bool waitFor(C condition, int seconds) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Labels segments "Speaker 1" and "Speaker 2" in turn, after an optional wait.
class TestSpeakers final : public processing::SpeakerRecognition {
public:
    explicit TestSpeakers(int delayMs) : m_delayMs(delayMs) {}
    QCoro::Task<QList<records::TranscriptSegmentPayload>> diarize(QString, QList<records::TranscriptSegmentPayload> segments, std::function<void(int)> progress,
                                                         bool) override {
        if (m_delayMs > 0) co_await platform::sleepFor(std::chrono::milliseconds(m_delayMs));
        for (qsizetype i = 0; i < segments.size(); ++i) segments[i].speaker = QStringLiteral("Speaker %1").arg(i % 2 + 1);
        if (progress) progress(100);
        co_return segments;
    }
    void scheduleProfileAnalysis(store::LibraryStore&, const QUuid&) override {}

private:
    int m_delayMs;
};

QCoro::Task<platform::Expected<transcription::LocalTranscriptionResult>> slowTranscription(int delayMs, QString audio, std::optional<QString> model,
                                                                           std::optional<QString> language, std::function<void(int)> progress,
                                                                           platform::CancellationToken cancel) {
    co_await platform::sleepFor(std::chrono::milliseconds(delayMs), cancel);
    co_return co_await transcription::transcribe(audio, model, language, progress, cancel);
}

bool usePairingTiming(const QString& text) {
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8(), &error).object();
    if (error.error != QJsonParseError::NoError) return false;
    server::relay::PairingTiming timing = server::relay::pairingTiming();
    const auto ms = [&](const char* key, std::chrono::milliseconds& into) {
        if (o.contains(QLatin1String(key))) into = std::chrono::milliseconds(o.value(QLatin1String(key)).toInteger());
    };
    ms("heartbeatMs", timing.heartbeatInterval);
    ms("relayFailureBackoffMs", timing.relayFailureBackoff);
    ms("relayRateLimitBackoffMs", timing.relayRateLimitBackoff);
    ms("relayIdleSleepMs", timing.relayIdleSleep);
    ms("relayServerMissingSleepMs", timing.relayServerMissingSleep);
    ms("relayPollIntervalMs", timing.relayPollInterval);
    if (o.contains(QStringLiteral("relayLongPollWait"))) timing.relayLongPollWait = o.value(QStringLiteral("relayLongPollWait")).toInt();
    server::relay::setPairingTiming(timing);
    return true;
}

bool useModelSources(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    transcription::ModelSources s = transcription::ModelSources::builtIn();
    s.hubBaseURL = QUrl(o.value(QStringLiteral("hubBaseURL")).toString());
    if (!s.hubBaseURL.isValid()) return false;
    if (o.contains(QStringLiteral("whisperFiles"))) {
        s.whisperRepository = o.value(QStringLiteral("whisperRepository")).toString();
        s.whisperRevision = o.value(QStringLiteral("whisperRevision")).toString();
        QList<transcription::ModelArtifact> files;
        for (const QJsonValue& v : o.value(QStringLiteral("whisperFiles")).toArray()) {
            const QJsonObject a = v.toObject();
            files.append({a.value(QStringLiteral("path")).toString(), a.value(QStringLiteral("sha256")).toString(),
                          a.value(QStringLiteral("byteCount")).toInteger()});
        }
        if (files.isEmpty()) return false;
        s.whisperLargeV3Files = s.whisperTurboFiles = files;
    }
    transcription::installModelSources(s);
    if (o.contains(QStringLiteral("speakerModels"))) {
        const QJsonObject m = o.value(QStringLiteral("speakerModels")).toObject();
        speakers::engine::SpeakerModelSources speaker = speakers::engine::SpeakerModelSources::builtIn();
        auto read = [&m](const QString& key, speakers::engine::SpeakerModelFile& into) {
            const QJsonObject e = m.value(key).toObject();
            into.repository = e.value(QStringLiteral("repository")).toString();
            into.revision = e.value(QStringLiteral("revision")).toString();
            into.path = e.value(QStringLiteral("path")).toString();
            into.sha256 = e.value(QStringLiteral("sha256")).toString();
            into.byteCount = e.value(QStringLiteral("byteCount")).toInteger();
            return !into.repository.isEmpty() && !into.path.isEmpty() && into.byteCount > 0 && into.sha256.size() == 64;
        };
        if (!read(QStringLiteral("segmentation"), speaker.segmentation) || !read(QStringLiteral("embedding"), speaker.embedding)) return false;
        speakers::engine::installSpeakerModelSources(speaker);
    }
    return true;
}

// The archive actions; nothing when none was asked for.
std::optional<int> runArchiveAction(const QCommandLineParser& parser, const QCommandLineOption& exportOption,
                                    const QCommandLineOption& scheduleOption, const QCommandLineOption& passphraseOption) {
    if (!parser.isSet(exportOption) && !parser.isSet(scheduleOption)) return std::nullopt;
    auto passphrase = platform::files::readAll(parser.value(passphraseOption), 65536);
    if (!parser.isSet(passphraseOption) || !passphrase) {
        std::fprintf(stderr, "api-harness: --passphrase-file is missing or unreadable\n");
        return 2;
    }
    if (passphrase->endsWith('\n')) passphrase->chop(1);
    const QString text = QString::fromUtf8(*passphrase);
    if (parser.isSet(exportOption)) {
        auto r = backup::archive::exportArchive(QFileInfo(parser.value(exportOption)).absoluteFilePath(), text);
        if (!r) {
            std::printf("%s\n", qUtf8Printable(r.error().description()));
            return 1;
        }
        std::printf("exported %lld %lld\n", static_cast<long long>(r->recordingCount), static_cast<long long>(r->archiveBytes));
        return 0;
    }
    auto staged = backup::archive::importArchive(QFileInfo(parser.value(scheduleOption)).absoluteFilePath(), text);
    if (!staged) {
        std::printf("%s\n", qUtf8Printable(staged.error().description()));
        return 1;
    }
    if (auto s = backup::archive::schedulePendingRestore(staged->stagingID); !s) {
        backup::archive::discardStaging(staged->stagingID);
        std::printf("%s\n", qUtf8Printable(s.error().description()));
        return 1;
    }
    std::printf("scheduled %lld\n", static_cast<long long>(staged->summary.recordingCount));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::ignoreBrokenPipes();  // as the program does: it serves the API
    TracedApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("api-harness"));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Application data folder."), QStringLiteral("DIR"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free one)."), QStringLiteral("N"));
    const QCommandLineOption tokenOption(QStringLiteral("token"), QStringLiteral("The active access token."), QStringLiteral("T"));
    const QCommandLineOption seedOption(QStringLiteral("seed-recordings"), QStringLiteral("Add COUNT recordings first."), QStringLiteral("COUNT"));
    const QCommandLineOption llmOption(QStringLiteral("llm-endpoint"), QStringLiteral("Language-model APIs and sign-in at URL."),
                                       QStringLiteral("URL"));
    const QCommandLineOption keychainOption(QStringLiteral("memory-keychain"), QStringLiteral("Keep secrets in memory."));
    const QCommandLineOption directPortOption(QStringLiteral("direct-port"), QStringLiteral("The local-network listener on 127.0.0.1 port M."),
                                              QStringLiteral("M"));
    const QCommandLineOption localOfferOption(QStringLiteral("local-offer"), QStringLiteral("Show a local pairing offer."));
    const QCommandLineOption exportOption(QStringLiteral("export-database-archive"), QStringLiteral("Export the data set to FILE."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption scheduleOption(QStringLiteral("schedule-restore"), QStringLiteral("Verify FILE and restore it at the next start."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption passphraseOption(QStringLiteral("passphrase-file"), QStringLiteral("The archive passphrase."), QStringLiteral("P"));
    const QCommandLineOption relayCAOption(QStringLiteral("relay-ca"), QStringLiteral("Also trust the authority in FILE."), QStringLiteral("FILE"));
    const QCommandLineOption relayOfferOption(QStringLiteral("relay-offer"), QStringLiteral("Show a relay pairing offer."));
    const QCommandLineOption captureOption(QStringLiteral("remote-capture"), QStringLiteral("Serve the capture commands."));
    const QCommandLineOption videoToolsOption(QStringLiteral("video-import-tools"),
                                              QStringLiteral("The video-link import's yt-dlp, ffmpeg and (optional) deno, joined by ':'."),
                                              QStringLiteral("YTDLP:FFMPEG[:DENO]"));
    const QCommandLineOption fakeSpeakerOption(QStringLiteral("fake-speaker-engine"),
                                               QStringLiteral("Diarize and match voices with the deterministic fake speaker engine."));
    const QCommandLineOption timingOption(QStringLiteral("pairing-timing"), QStringLiteral("Shorter pairing waits (a JSON object)."),
                                          QStringLiteral("JSON"));
    const QCommandLineOption realSpeakerOption(QStringLiteral("speaker-engine"),
                                               QStringLiteral("Diarize and match voices with the real speaker engine."));
    const QCommandLineOption processOption(QStringLiteral("process"), QStringLiteral("Process queued recordings."));
    const QCommandLineOption speakersOption(QStringLiteral("test-speakers"), QStringLiteral("Label speakers in turn."));
    const QCommandLineOption slowOption(QStringLiteral("slow-stages"), QStringLiteral("Wait MS before each engine call."), QStringLiteral("MS"));
    const QCommandLineOption sourcesOption(QStringLiteral("model-sources"), QStringLiteral("Speech models from the hub in FILE."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption stallsOption(QStringLiteral("loop-stalls"), QStringLiteral("Report the event loop's stalls on SIGUSR1."));
    const QCommandLineOption flushGateOption(QStringLiteral("log-flush-gate"),
                                             QStringLiteral("Hold each flush of the store's log until FILE exists; it fails when FILE says \"fail\"."),
                                             QStringLiteral("FILE"));
    parser.addOptions({dataOption, portOption, tokenOption, seedOption, llmOption, keychainOption, directPortOption, localOfferOption,
                       exportOption, scheduleOption, passphraseOption, relayCAOption, relayOfferOption, captureOption, videoToolsOption,
                       fakeSpeakerOption, realSpeakerOption, processOption, speakersOption, slowOption, sourcesOption, timingOption,
                       stallsOption, flushGateOption});
    parser.process(app);
    if (parser.isSet(dataOption) && (parser.isSet(exportOption) || parser.isSet(scheduleOption))) {
        platform::paths::overrideAppDataFolder(QFileInfo(parser.value(dataOption)).absoluteFilePath());
        if (auto status = platform::paths::ensureAppDataFolder(); !status) {
            std::fprintf(stderr, "api-harness: %s\n", qPrintable(status.errorMessage()));
            return 1;
        }
        return *runArchiveAction(parser, exportOption, scheduleOption, passphraseOption);
    }
    const bool direct = parser.isSet(directPortOption);
    // The phone's side: state kept under DIR and the pairing controller attached.
    const bool phone = direct || parser.isSet(relayCAOption) || parser.isSet(relayOfferOption);
    if (!parser.isSet(dataOption) || !parser.isSet(portOption) || (!phone && !parser.isSet(tokenOption))) {
        std::fprintf(stderr, "usage: api-harness --data DIR --port N [--token T] [--direct-port M [--local-offer]] [--relay-ca FILE] [--relay-offer] "
                             "[--seed-recordings COUNT]\n");
        return 2;
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    bool directPortOk = !direct;
    const uint directPort = direct ? parser.value(directPortOption).toUInt(&directPortOk) : 0;
    if (!portOk || port > 65535 || !directPortOk || directPort > 65535) {
        std::fprintf(stderr, "api-harness: invalid port\n");
        return 2;
    }
    const QString dataFolder = QFileInfo(parser.value(dataOption)).absoluteFilePath();

    if (parser.isSet(keychainOption)) {
        testing_support::useInMemoryKeychain();
    } else if (phone) {
        platform::Keychain::setShared(std::make_shared<FileKeychain>(dataFolder + QStringLiteral("/keychain.json")));
    }
    if (phone) platform::Settings::useFile(dataFolder + QStringLiteral("/settings.ini"));
    if (parser.isSet(relayCAOption)) {
        if (auto trusted = platform::http::trustCertificateAuthorities(parser.value(relayCAOption)); !trusted) {
            std::fprintf(stderr, "api-harness: %s\n", qPrintable(trusted.errorMessage()));
            return 1;
        }
    }
    if (parser.isSet(timingOption) && !usePairingTiming(parser.value(timingOption))) {
        std::fprintf(stderr, "api-harness: --pairing-timing is not a JSON object\n");
        return 2;
    }
    if (parser.isSet(llmOption)) {
        const QUrl url(parser.value(llmOption));
        llm::LlmService::Configuration llm;
        llm.openAI = llm.anthropic = llm.gemini = llm.mistral = llm.deepseek = llm.subscription = url;
        llm::LlmService::setSharedConfiguration(llm);
        llm::CodexOAuth::Configuration signIn;
        signIn.issuer = url;
        llm::CodexOAuth::setSharedConfiguration(signIn);
    }

    if (parser.isSet(videoToolsOption)) {
        const QStringList tools = parser.value(videoToolsOption).split(QLatin1Char(':'));
        auto& settings = platform::Settings::shared();
        settings.setString(QString::fromLatin1(importing::kYtDlpPathKey), tools.value(0));
        settings.setString(QString::fromLatin1(importing::kFfmpegPathKey), tools.value(1));
        settings.setString(QString::fromLatin1(importing::kDenoPathKey), tools.value(2));
    }

    platform::paths::overrideAppDataFolder(dataFolder);
    if (auto status = platform::paths::ensureAppDataFolder(); !status) {
        std::fprintf(stderr, "api-harness: %s\n", qPrintable(status.errorMessage()));
        return 1;
    }
    (void)store::recordingsDirectory();

    auto container = store::openContainer();
    if (!container) {
        std::fprintf(stderr, "api-harness: %s\n", qPrintable(container.errorMessage()));
        return 1;
    }
    if (parser.isSet(sourcesOption) && !useModelSources(parser.value(sourcesOption))) {
        std::fprintf(stderr, "api-harness: the model sources are unreadable\n");
        return 1;
    }
    const int slowMs = parser.value(slowOption).toInt();
    if (parser.isSet(speakersOption)) processing::installSpeakerRecognition(std::make_shared<TestSpeakers>(slowMs));
    if (parser.isSet(flushGateOption)) {
        const QString gate = parser.value(flushGateOption);
        (*container)->logFlusher().setFlush([gate](const QByteArray&) -> platform::Status {
            while (!QFileInfo::exists(gate)) QThread::msleep(5);
            QFile file(gate);
            if (file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == "fail") return platform::fail(QStringLiteral("Eingabe-/Ausgabefehler"));
            return {};
        });
    }
    store::LibraryStore store(*container);
    processing::Queue& queue = app::attachLibraryAreas(store);
    if (parser.isSet(processOption)) {
        processing::JobEngines engines;
        if (slowMs > 0) {
            engines.transcribe = [slowMs](QString audio, std::optional<QString> model, std::optional<QString> language,
                                          std::function<void(int)> progress, platform::CancellationToken cancel) {
                return slowTranscription(slowMs, std::move(audio), std::move(model), std::move(language), std::move(progress), std::move(cancel));
            };
        }
        processing::installProcessingJob(store, queue, std::move(engines));
    }
    app::installSpeakerModelDownloads();
    speakers::ProfileTasks speakerTasks;
    if (parser.isSet(fakeSpeakerOption)) speakers::FakeSpeakerEngine::install();
    if (parser.isSet(fakeSpeakerOption) || parser.isSet(realSpeakerOption)) app::installSpeakerRecognition(speakerTasks);
    if (parser.isSet(seedOption) && !seedRecordings(store, parser.value(seedOption).toInt())) {
        std::fprintf(stderr, "api-harness: the recordings could not be added\n");
        return 1;
    }

    server::ApiTokens security;
    if (parser.isSet(tokenOption)) security.activeAccessToken = parser.value(tokenOption);
    server::ApiServer server(&security, static_cast<quint16>(port));
    api::installRouter(server, &store);
    // What the first upload reads through is ready before the first request, as the program makes
    // it ready in its first idle turn.
    library::prepareForUploads(store);
    std::unique_ptr<capture::RecordingController> recorder;
    if (parser.isSet(captureOption)) {
        recorder = std::make_unique<capture::RecordingController>();
        server.setRemoteCaptureController(recorder.get());
    }
    pairing::DirectPairingController controller;
    if (phone) {
        // The local-network listener stays on the loopback interface, unadvertised; in the relay's
        // modes on any free port, for a switch to the local mode.
        server::direct::ListenerSettings settings;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.port = static_cast<quint16>(directPort);
        settings.advertise = false;
        server.setDirectListenerSettings(settings);
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    std::unique_ptr<LoopStallMeter> stalls;
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        (void)!::read(signalPipe[0], &byte, 1);
        if (byte == 2) {
            if (stalls) printLine(stalls->report());
            return;
        }
        server.stop();
        controller.finishPendingWrites();
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    if (parser.isSet(stallsOption)) {
        stalls = std::make_unique<LoopStallMeter>();
        ::sigaction(SIGUSR1, &action, nullptr);
    }

    server.start();
    if (!server.isRunning()) {
        std::fprintf(stderr, "api-harness: %s\n", qPrintable(server.lastErrorText()));
        return 1;
    }
    if (phone) {
        printLine(pairingConstants());
        if (direct) {
            // The phone's transport mode; refused (and recorded as the server's last error) while
            // replay protection is unavailable.
            server.applyTransportMode(QStringLiteral("local"));
            if (server.directReplayStoreAvailable() && !server.isDirectListening()) {
                std::fprintf(stderr, "api-harness: %s\n", qPrintable(server.lastErrorText()));
                return 1;
            }
        }
        controller.attach(server);
        controller.relayInbox().start(server);
        if (!waitFor([&] { return controller.pairingRestoreCompleted(); }, 30)) {
            std::fprintf(stderr, "api-harness: the stored pairing was not restored in time\n");
            return 1;
        }
        if (parser.isSet(localOfferOption) || parser.isSet(relayOfferOption)) {
            controller.startPairing(server);
            using Kind = pairing::DirectPairingController::StateKind;
            if (!waitFor([&] { return controller.state().kind != Kind::generating && controller.state().kind != Kind::idle; }, 30) ||
                controller.state().kind != Kind::waiting || !controller.qrPayload() || !controller.qrImage()) {
                std::fprintf(stderr, "api-harness: no offer: %s\n", qPrintable(controller.state().statusText()));
                return 1;
            }
            // The code carries the offer's secret: only its owner may read the file.
            QByteArray png;
            QBuffer pngBuffer(&png);
            pngBuffer.open(QIODevice::WriteOnly);
            if (!controller.qrImage()->save(&pngBuffer, "PNG") ||
                !platform::files::writeAtomically(dataFolder + QStringLiteral("/pairing-qr.png"), png, 0600)) {
                std::fprintf(stderr, "api-harness: the pairing code could not be written\n");
                return 1;
            }
            printLine("pairing-link " + controller.qrPayload()->pairingURL().value().toUtf8());
        }
    }
    printLine("ready " + QByteArray::number(server.listeningPort()));
    if (phone) {
        auto shown = std::make_shared<QString>();
        const auto showState = [&controller, shown] {
            const QString text = controller.state().statusText();
            if (text == *shown) return;
            *shown = text;
            printLine("pairing-state " + text.toUtf8());
        };
        showState();
        QObject::connect(&controller, &pairing::DirectPairingController::changed, &app, showState);
        auto heartbeat = std::make_shared<std::optional<QString>>();
        QObject::connect(&controller, &pairing::DirectPairingController::changed, &app, [&controller, heartbeat] {
            const std::optional<QString>& error = controller.lastHeartbeatError();
            if (error == *heartbeat) return;
            *heartbeat = error;
            printLine(error ? "pairing-heartbeat-error " + error->toUtf8() : QByteArray("pairing-heartbeat-ok"));
        });
    }
    const int status = app.exec();
    // Blocking work still on the pool (a document being read after its upload was answered)
    // finishes while the objects it reports to and the process's statics are still there, as at
    // the program's own end: a quit meanwhile ended in QtPdf's lock destroyed while held.
    platform::workPool()->waitForDone();
    return status;
}
