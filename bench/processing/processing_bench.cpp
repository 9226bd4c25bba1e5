// One recording through the processing job, or the same engines called one after the other on
// the same file: the speech model, the speaker recogniser and the language model (a local
// stand-in server that answers at once). Prints the wall time of the measured part; run_bench.sh
// runs both sides in turn and compares time and peak memory.
//
// qbc-processing-bench job|direct WHISPER_MODEL_FILE AUDIO_FILE
//
// Everything lives in a temporary folder (the XDG variables are pointed at it first).

#include "common/memory_keychain.h"
#include "common/testing.h"
#include "llm/llm_service.h"
#include "llm/store_summary_inputs.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "processing/job.h"
#include "processing/queue.h"
#include "processing/speaker_recognition.h"
#include "records/recording_status.h"
#include "store/library_store.h"
#include "transcription/catalogue.h"
#include "transcription/transcription_service.h"
#include "transcription/verification.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <optional>

using llm::LlmService;

namespace {

using testing_support::run;

// Labels the segments in turn, as a recogniser with two speakers would.
class TwoSpeakers final : public processing::SpeakerRecognition {
public:
    // The segments come in by value, are labelled in place and handed back. Nothing is awaited, so
    // this step adds next to no time to either mode.
    QCoro::Task<QList<records::TranscriptSegmentPayload>> diarize(QString, QList<records::TranscriptSegmentPayload> segments, std::function<void(int)> progress,
                                                         bool) override {
        // Segments 0, 1 and 2 become Speaker 1, Speaker 2 and Speaker 1.
        for (qsizetype i = 0; i < segments.size(); ++i) segments[i].speaker = QStringLiteral("Speaker %1").arg(i % 2 + 1);
        // The direct mode passes an empty function, and calling that would throw.
        if (progress) progress(100);
        co_return segments;
    }
    // Does nothing, so no profile work is added to the job's time.
    void scheduleProfileAnalysis(store::LibraryStore&, const QUuid&) override {}
};

// A chat-completions server that answers every request with the same structured summary.
class Provider final : public QTcpServer {
public:
    Provider() {
        // Port 0 lets the system choose a free one; main reads it back with serverPort() for the
        // endpoint setting. The server shares the main thread, so it answers only while an event
        // loop runs there.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* s = nextPendingConnection()) {
                // Each connection has its own buffer. Both handlers hold the pointer, and the
                // disconnect handler below is the one that frees it.
                auto* buffer = new QByteArray;
                connect(s, &QTcpSocket::readyRead, s, [s, buffer] {
                    *buffer += s->readAll();
                    // A request can arrive in several pieces. Until the blank line after the
                    // headers is there, the handler returns and waits for the next piece.
                    const qsizetype head = buffer->indexOf("\r\n\r\n");
                    if (head < 0) return;
                    const QByteArray lower = buffer->left(head).toLower();
                    const qsizetype at = lower.indexOf("content-length:");
                    // The name with its colon is 15 characters, so "content-length: 42" yields 42;
                    // without the header the length is 0. If it is the last header, no line end
                    // follows within the head, the computed length turns negative, and mid then
                    // takes everything to the end.
                    const qsizetype length = at < 0 ? 0 : lower.mid(at + 15, lower.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                    // The 4 is the blank line's "\r\n\r\n". With a head of 120 bytes and a body of
                    // 300, the answer waits until 424 bytes are in.
                    if (buffer->size() < head + 4 + length) return;
                    s->write(reply());
                    // Qt sends what is still waiting to be written before it closes the
                    // connection, so the reply is not cut off.
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, [s, buffer] {
                    delete buffer;
                    // The socket is still emitting its signal here, so it is deleted later from
                    // the event loop and not on the spot.
                    s->deleteLater();
                });
            }
        });
    }
    static QByteArray reply() {
        // The summary is serialised to JSON text first and then placed as a string in the message
        // content, so the client has to parse twice: the envelope, then the answer.
        const QString answer = QString::fromUtf8(QJsonDocument(QJsonObject{{"title", "Besprechung"}, {"shortSummary", "Kurz."},
                                                                          {"detailedSummary", "## Inhalt\n\n- Termine"}})
                                                     .toJson(QJsonDocument::Compact));
        const QByteArray body = QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"role", "assistant"},
                                                                                                               {"content", answer}}}}}}})
                                    .toJson(QJsonDocument::Compact);
        // The length is counted on the encoded bytes, as HTTP requires.
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\n\r\n" + body;
    }
};

// Describes the given file as if it were the catalogue's model, then sends it through the regular
// install and verification. That way both modes find an installed model without a download. It
// runs before either clock starts.
bool installModel(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = f.readAll();
    const QString name = QFileInfo(file).fileName();
    transcription::ModelSources s = transcription::ModelSources::builtIn();
    // The .invalid domain is reserved and never resolves, so an attempted download fails instead
    // of reaching a real host.
    s.hubBaseURL = QUrl(QStringLiteral("https://hub.invalid/"));
    // Both model lists hold this one file, with the name, SHA-256 and size taken from the file
    // itself, so the checks compare it with its own values.
    s.whisperLargeV3Files = s.whisperTurboFiles = {
        transcription::ModelArtifact{name, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()), bytes.size()}};
    transcription::installModelSources(s);
    if (!transcription::prepareModelsFolder()) return false;
    const QString prepared = transcription::modelsFolder() + QStringLiteral("/.staging-bench/prepared");
    QDir().mkpath(prepared);
    // The install is given a copy, so the caller's model file stays where it is whatever happens
    // to the staged one.
    if (!QFile::copy(file, prepared + QLatin1Char('/') + name)) return false;
    const QString id = QString::fromLatin1(transcription::kWhisperLargeV3);
    // The result is kept while the staging folder is removed, so the folder goes after a failed
    // install as well.
    const bool ok = transcription::installWhisperModel(prepared, id, s.whisperLargeV3Files).ok();
    transcription::removeItemQuietly(transcription::modelsFolder() + QStringLiteral("/.staging-bench"));
    return ok && transcription::isModelVerified(id);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // The variables are set before the application object and any path lookup, so that nothing is
    // resolved against the user's real folders.
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = home.filePath(QString::fromLatin1(var));
        QDir().mkpath(path);
        qputenv(var, QFile::encodeName(path));
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name counts as an argument, hence 4. Wrong usage ends with 2, a failed run with
    // 1.
    if (args.size() < 4 || (args[1] != QLatin1String("job") && args[1] != QLatin1String("direct"))) {
        std::fprintf(stderr, "usage: %s job|direct WHISPER_MODEL_FILE AUDIO_FILE\n", argv[0]);
        return 2;
    }
    const bool job = args[1] == QLatin1String("job");
    if (!installModel(args[2])) {
        std::fprintf(stderr, "the model could not be installed\n");
        return 1;
    }
    // The local provider needs no key; no desktop keychain is asked.
    testing_support::useInMemoryKeychain();
    Provider provider;
    auto& settings = platform::Settings::shared();
    settings.setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("lmstudio::m"));
    // The provider must already be listening at this point, because its port goes into the
    // address.
    settings.setString(QStringLiteral("macBackend.llm.endpoint.lmstudio"), QStringLiteral("http://127.0.0.1:%1/v1").arg(provider.serverPort()));
    // Both modes reach the recogniser through this one registration, so they do the same work for
    // it.
    processing::installSpeakerRecognition(std::make_shared<TwoSpeakers>());
    LlmService service{LlmService::Configuration{}};
    const QString model = QString::fromLatin1(transcription::kWhisperLargeV3);

    QElapsedTimer clock;
    // Model installation and settings are done by now; each branch starts the clock just before
    // its own work.
    if (!job) {
        const QString audio = args[3];
        clock.start();
        auto result = run(transcription::transcribe(audio, model, QStringLiteral("de")));
        if (!result) {
            std::fprintf(stderr, "transcription failed: %s\n", qPrintable(result.errorMessage()));
            return 1;
        }
        // The clock runs on after this reading, so the transcription time is a part of the total
        // printed below and not separate from it.
        const double transcribed = clock.nsecsElapsed() / 1e9;
        std::function<void(int)> none;
        auto labelled = run(processing::speakerRecognition().diarize(audio, result->segments, none, false));
        // The summary is made from the transcription's text; the labelled segments are only
        // counted for the output.
        const QString text = llm::transcriptTextForModels({records::TranscriptPayload{result->model, result->text, std::nullopt}});
        // With neither model nor effort given, the choice is left to the settings made above.
        const auto selection = LlmService::resolveSelection(std::nullopt, std::nullopt);
        auto summary = run(service.generateSummary(text, QStringLiteral("Aufnahme"), QString(), {}, {}, {}, selection.model,
                                                    selection.reasoningEffort, std::nullopt));
        if (!summary) {
            std::fprintf(stderr, "summary failed: %s\n", qPrintable(summary.errorMessage()));
            return 1;
        }
        std::printf("seconds=%.3f segments=%lld transcription=%.3f\n", clock.nsecsElapsed() / 1e9, static_cast<long long>(labelled.size()),
                    transcribed);
        return 0;
    }

    auto container = store::openContainer();
    if (!container) return 1;
    store::LibraryStore store(*container);
    auto* queue = new processing::Queue(store);
    const QUuid id = platform::uuid::make();
    const QString audioName = platform::uuid::toText(id) + QStringLiteral(".wav");
    // The job finds its audio by file name in the recordings folder, so the copy's name and the
    // one stored in the entity must be the same. The copying is not timed.
    if (!QFile::copy(args[3], store::recordingsDirectory() + QLatin1Char('/') + audioName)) return 1;
    store::RecordingEntity r(id, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt, audioName, std::nullopt, QStringLiteral("mac"),
                      QStringLiteral("Aufnahme"));
    r.setStatus(records::RecordingStatus::uploaded);
    // One enabled entry with the same model and language as the direct mode; a difference here
    // would make the two times incomparable.
    r.setTranscriptionModelsJSON(QStringLiteral(R"([{"modelID":"%1","language":"de","enabled":true}])").arg(model));
    // The queue is given only the id, so the recording has to be in the store before it is
    // enqueued.
    if (!store.context().insert(r) || !store.save()) return 1;
    processing::JobEngines engines;
    engines.llm = &service;
    // The job has to be attached to the queue before the first recording is enqueued.
    processing::installProcessingJob(store, *queue, engines);
    clock.start();
    queue->enqueue(id);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    // Looks every 5 ms whether the recording has left the queue, so the measured time can run over
    // by about that much. The loop also drives the job and the provider's answers.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!queue->isScheduled(id)) loop.quit();
    });
    poll.start();
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    auto done = store.recording(id);
    // Leaving the queue does not mean success, so the recording is read again and must be
    // completed; otherwise its error message is printed, or its status if it has none.
    if (!done || done->status() != records::RecordingStatus::completed) {
        std::fprintf(stderr, "the job did not complete: %s\n", done ? qPrintable(done->errorMessage().value_or(done->status())) : "gone");
        return 1;
    }
    std::printf("seconds=%.3f\n", seconds);
    return 0;
}
