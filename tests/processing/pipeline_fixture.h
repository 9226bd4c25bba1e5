/*
 * Lets a test drive the processing job without a real speech engine, language model or speaker
 * recogniser. A test changes the shared script and speakers, adds a recording, calls install() and
 * then follows the job through the store. The engine and the recogniser note each call before they
 * can pause, so a test can hold one, look at the counters and let it go. Results are read back
 * from the store by id, not from the entity that addRecording returned.
 */
#pragma once
// The processing job on a real store file, with the fake language-model provider answering, a
// scripted speech engine (its text and segments per model, failures and pauses on demand) and a
// scripted speaker recogniser (labels in turn, failures and pauses on demand).

#include "llm/store_fixture.h"
#include "platform/errors.h"
#include "processing/job.h"
#include "processing/queue.h"
#include "processing/speaker_recognition.h"
#include "records/recording_status.h"
#include "store/library_store.h"
#include "store/processing_state.h"

#include "platform/async.h"
#include "platform/files.h"
#include "platform/uuid.h"

#include <QFileInfo>
#include <QJsonArray>
#include <stdexcept>

namespace pipeline_testing {

using llm_testing::at;
using llm_testing::FakeProvider;
using testing_support::FakeHttpServer;
using testing_support::pumpUntil;

struct EngineScript {
    // A call without a model is looked up under the empty string.
    QMap<QString, QString> failures;  // model id -> the engine's error message
    QStringList calls;                // model ids (empty for none) in call order
    QList<QUuid> recordings;          // the recording of each call (by its audio file name)
    // Polled every 5 ms; cancelling the call also ends the wait.
    bool hold = false;                // a call waits while this is set
    int running = 0;
    int mostAtOnce = 0;
    int segmentsPerModel = 2;
    bool failWhenCancelled = false;   // a cancelled call ends with an ordinary error instead
};

// The parameters are taken by value because this is a coroutine: after a pause the caller's own
// objects may be gone.
inline QCoro::Task<platform::Expected<transcription::LocalTranscriptionResult>> scriptedTranscription(
    std::shared_ptr<EngineScript> s, QString audio, std::optional<QString> model, std::optional<QString> language,
    std::function<void(int)> progress, platform::CancellationToken cancel) {
    Q_UNUSED(language);
    const QString id = model.value_or(QString());
    s->calls << id;
    // A file name that is no UUID adds a null one, so this list stays index for index in step with
    // calls.
    s->recordings << platform::uuid::parse(QFileInfo(audio).completeBaseName()).value_or(QUuid());
    ++s->running;
    // Without hold nothing suspends between raising and lowering running, so overlapping calls
    // show up here only while they are held.
    s->mostAtOnce = std::max(s->mostAtOnce, s->running);
    if (progress) progress(50);
    while (s->hold && !cancel.isCancelled()) co_await platform::sleepFor(std::chrono::milliseconds(5), cancel);
    --s->running;
    // Cancellation is checked before the scripted failures, so a cancelled call does not report
    // its model's failure. It also applies without hold, when the token was already cancelled on
    // entry.
    if (cancel.isCancelled()) {
        if (s->failWhenCancelled) co_return platform::networkFailure(QStringLiteral("Die Verbindung wurde getrennt."));
        co_return platform::cancelled();
    }
    if (s->failures.contains(id)) co_return platform::commandFailed(s->failures.value(id));
    transcription::LocalTranscriptionResult result;
    // Only the result gets this name; calls and failures keep the empty id.
    result.model = id.isEmpty() ? QStringLiteral("corvanel:openai_whisper-large-v3-v20240930") : id;
    QStringList sentences;
    for (int i = 0; i < s->segmentsPerModel; ++i) {
        records::TranscriptSegmentPayload seg;
        seg.model = result.model;
        // Segments last 1.5 s with a gap of 0.5 s: the first runs from 0.0 to 1.5, the second from
        // 2.0 to 3.5. With two of them the full text is "Satz 1. Satz 2."
        seg.start = i * 2.0;
        seg.end = i * 2.0 + 1.5;
        seg.text = QStringLiteral("Satz %1.").arg(i + 1);
        result.segments << seg;
        sentences << seg.text;
    }
    result.text = sentences.join(QLatin1Char(' '));
    if (progress) progress(100);
    co_return result;
}

class ScriptedSpeakers final : public processing::SpeakerRecognition {
public:
    QStringList labels{QStringLiteral("Speaker 1"), QStringLiteral("Speaker 2")};
    // No cancellation token reaches this wait: a held call goes on only when the test clears the
    // flag.
    bool hold = false;
    std::optional<QString> failure;
    int calls = 0;
    QList<bool> throwsAsked;
    int analyses = 0;

    QCoro::Task<QList<records::TranscriptSegmentPayload>> diarize(QString, QList<records::TranscriptSegmentPayload> segments, std::function<void(int)> progress,
                                                         bool throwsOnFailure) override {
        ++calls;
        throwsAsked << throwsOnFailure;
        if (progress) progress(40);
        while (hold) co_await platform::sleepFor(std::chrono::milliseconds(5));
        // Read after the pause, so a test can still set it while the call is held. Without
        // throwsOnFailure the segments come back unchanged, their speakers as they were.
        if (failure) {
            if (throwsOnFailure) throw std::runtime_error(failure->toStdString());
            co_return segments;
        }
        // Labels go round in turn: with two labels, segments 0, 1 and 2 get Speaker 1, Speaker 2
        // and Speaker 1. An empty list clears the speaker of each segment.
        for (qsizetype i = 0; i < segments.size(); ++i) {
            if (labels.isEmpty()) segments[i].speaker.reset();
            else segments[i].speaker = labels[i % labels.size()];
        }
        co_return segments;
    }
    void scheduleProfileAnalysis(store::LibraryStore&, const QUuid&) override { ++analyses; }
};

inline QString summaryAnswer(const QString& title = QStringLiteral("Titel vom Modell")) {
    QJsonObject o{{QStringLiteral("shortSummary"), QStringLiteral("Kurz gefasst.")},
                  {QStringLiteral("detailedSummary"), QStringLiteral("## Punkte\n\n- Budget steht")}};
    // A null title leaves the key out of the answer; an empty one that is not null is still
    // written.
    if (!title.isNull()) o.insert(QStringLiteral("title"), title);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

class PipelineTest : public llm_testing::StoreLlmTest {
protected:
    void SetUp() override {
        StoreLlmTest::SetUp();
        answer(summaryAnswer());
        speakers = std::make_shared<ScriptedSpeakers>();
        processing::installSpeakerRecognition(speakers);
        queue = new processing::Queue(*store);
    }
    void TearDown() override {
        // The recogniser is installed outside the fixture, so it is taken out here or the next
        // test would inherit it.
        processing::installSpeakerRecognition(nullptr);
        StoreLlmTest::TearDown();
    }
    processing::JobEngines engines() {
        processing::JobEngines e;
        // The closure shares ownership of the script and does not capture the fixture. Changes to
        // the script's fields after install() still reach the job; pointing the member at a new
        // script does not.
        auto s = script;
        e.transcribe = [s](QString audio, std::optional<QString> model, std::optional<QString> language, std::function<void(int)> progress,
                           platform::CancellationToken cancel) {
            return scriptedTranscription(s, std::move(audio), std::move(model), std::move(language), std::move(progress), std::move(cancel));
        };
        e.defaultModels = [] { return QList<records::TranscriptionModelSelectionPayload>{{QStringLiteral("default-model"), QStringLiteral("auto"), true}}; };
        e.llm = service.get();
        return e;
    }
    void install() { processing::installProcessingJob(*store, *queue, engines()); }

    // A recording with an audio file and these model selections (JSON text), saved.
    store::RecordingEntity addRecording(const QString& title = QStringLiteral("Besprechung"), qint64 startedAt = 0, const QString& models = QString(),
                                 bool withAudio = true) {
        store::RecordingEntity r = add(title, startedAt);
        r.setStatus(records::RecordingStatus::uploaded);
        r.setProcessingPhase(records::ProcessingPhase::queued);
        // Null keeps the entity's own value, while an empty string that is not null overwrites it.
        if (!models.isNull()) r.setTranscriptionModelsJSON(models);
        save();
        if (withAudio) {
            // The content is no real audio; the scripted engine uses only the file's name. Without
            // the file a test gets a recording whose audio is missing.
            EXPECT_TRUE(platform::files::writeAtomically(store::recordingsDirectory() + QLatin1Char('/') + r.audioFilename(), "audio").ok());
        }
        return r;
    }
    // The recording must exist, as the lookup is dereferenced unchecked.
    store::RecordingEntity now(const QUuid& id) { return *store->recording(id); }
    // Also true for a recording that was never scheduled, so call it after scheduling or it
    // returns at once.
    bool settled(const QUuid& id, int timeoutMs = 20000) {
        return pumpUntil([&] { return !queue->isScheduled(id) && now(id).status() != records::RecordingStatus::processing; }, timeoutMs);
    }
    // A short phase can pass between two looks; hold the engine or the speakers to make it last.
    bool inPhase(const QUuid& id, const QString& phase) {
        return pumpUntil([&] { return now(id).status() == records::RecordingStatus::processing && now(id).processingPhase() == phase; }, 20000);
    }
    // "phase|message" of every entry but progress.
    QStringList logLines(const QUuid& id) {
        QStringList out;
        for (const auto& e : store::processingLog(now(id))) {
            if (e.severity != QLatin1String("progress")) out << e.phase + QLatin1Char('|') + e.message;
        }
        return out;
    }
    records::ProcessingLogEntry lastEntry(const QUuid& id, const QString& messageStart) {
        const auto log = store::processingLog(now(id));
        // Searched from the end, so after a second run the newer of two matching entries is
        // returned.
        for (auto it = log.crbegin(); it != log.crend(); ++it) {
            if (it->message.startsWith(messageStart)) return *it;
        }
        // Marks the test as failed but does not stop it; the caller goes on with an empty entry.
        ADD_FAILURE() << "no entry " << messageStart.toStdString();
        return {};
    }

    std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
    std::shared_ptr<ScriptedSpeakers> speakers;
    processing::Queue* queue = nullptr;  // a child of the store
};

}  // namespace pipeline_testing
