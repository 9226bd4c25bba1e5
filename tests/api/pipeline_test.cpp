// The processing pipeline end to end through the api-harness program: an uploaded recording of
// synthetic speech goes through every phase on the event stream, transcribed by the random-weight
// Whisper test model that the program downloads from a fake model hub, labelled by the test speaker
// recogniser and summarised by the fake language-model provider. The program is then killed in
// each phase and restarted on the same data folder.

#include "api/library/harness.h"
#include "library/versions.h"
#include "llm/fake_provider.h"
#include "platform/notifications/notification_service.h"
#include "records/model_choice.h"
#include "store/library_store.h"
#include "store/processing_state.h"
#include "transcription/transcription_test_support.h"

#include "platform/files.h"
#include "platform/settings.h"
#include "platform/uuid.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <iostream>

using store::LibraryStore;

using namespace testing_support;
using llm_testing::FakeProvider;

namespace {

// The text the fake language model gives as its answer: a JSON object in compact form. The tests
// look for its title and shortSummary again in the finished recording, so a change here has to be
// made in their expectations too.
QString summaryAnswer() {
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("title"), QStringLiteral("Wetter und Termine")},
                                                       {QStringLiteral("shortSummary"), QStringLiteral("Ein kurzer Test.")},
                                                       {QStringLiteral("detailedSummary"), QStringLiteral("## Inhalt\n\n- Wetter")}})
                                 .toJson(QJsonDocument::Compact));
}

// The event stream of the program, read while the event loop turns: the phases each recording
// showed, in order, each once in a row.
class EventStream {
public:
    // Must be called after the program has its port and token. Nothing is read until the event
    // loop turns, which in these tests happens inside pumpUntil().
    void open(quint16 port, const QString& token) {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { read(); });
        // The connection does not stand yet at this point; QTcpSocket keeps the bytes and sends
        // them once it does.
        m_socket.write("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n\r\n");
    }
    void close() { m_socket.abort(); }
    // An id that has not appeared on the stream gives an empty list. The key is the id as toText()
    // writes it, so the stream must spell it the same way.
    QStringList phases(const QUuid& id) const { return m_phases.value(platform::uuid::toText(id)); }
    // With no phases yet the index is -1, for which value() returns an empty string where last()
    // would not be allowed. Callers can therefore poll from the start.
    QString last(const QUuid& id) const { return phases(id).value(phases(id).size() - 1); }

private:
    // Data arrives in arbitrary pieces, so it is collected and only frames closed by an empty line
    // are taken out. A half frame stays in the buffer until a later call brings the rest.
    void read() {
        m_buffer += m_socket.readAll();
        qsizetype end;
        // The response header ends in CR LF CR LF, which holds no two line feeds in a row. It
        // therefore sticks to the first frame, where its lines are passed over for lack of "data:
        // ".
        while ((end = m_buffer.indexOf("\n\n")) >= 0) {
            const QByteArray frame = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            for (const QByteArray& line : frame.split('\n')) {
                const qsizetype data = line.indexOf("data: ");
                if (data < 0) continue;
                // The 6 is the length of "data: ". Text that is not a JSON object gives an empty
                // one, and its entry lands under the empty key, which no recording id ever asks
                // for.
                const QJsonObject o = QJsonDocument::fromJson(line.mid(data + 6)).object();
                QStringList& seen = m_phases[o.value(QStringLiteral("recordingID")).toString()];
                const QString phase = o.value(QStringLiteral("processingPhase")).toString();
                // Only a change of phase is added. The events queued, queued, transcribing, queued
                // become queued, transcribing, queued, so a phase that returns is still visible.
                if (seen.isEmpty() || seen.last() != phase) seen.append(phase);
            }
        }
    }
    QTcpSocket m_socket;
    QByteArray m_buffer;
    QMap<QString, QStringList> m_phases;
};

// Whether `want` occurs in `got` in this order (other entries may stand between).
bool inOrder(const QStringList& got, const QStringList& want) {
    // The number of wanted entries found so far. For got = queued, transcribing, diarizing and
    // want = queued, diarizing it goes 1, 1, 2 and the result is true. An empty want is always
    // matched.
    qsizetype at = 0;
    for (const QString& g : got) {
        // The size check comes first because got may go on after the last wanted entry has been
        // found.
        if (at < want.size() && g == want[at]) ++at;
    }
    return at == want.size();
}

}  // namespace

// SetUp() prepares what the program will find: model sources, settings and the fake answer. Each
// test then launches it with startProcessing(), follows it on the stream, ends it with stop() or
// crash(), and reads the outcome with stored(). One test may repeat this several times on the same
// data folder.
class PipelineThroughTheApi : public HarnessTest {
protected:
    void SetUp() override {
        HarnessTest::SetUp();
        // The models are generated for the test, so their address, hashes and sizes are known only
        // now. They reach the program through the JSON file written below, whose path
        // startProcessing() passes on.
        sources = transcription_testing::serveGeneratedModels(hub);
        QJsonArray files;
        for (const auto& f : sources.whisperLargeV3Files) {
            files.append(QJsonObject{{QStringLiteral("path"), f.path}, {QStringLiteral("sha256"), f.sha256}, {QStringLiteral("byteCount"), f.byteCount}});
        }
        const QJsonObject o{{QStringLiteral("hubBaseURL"), sources.hubBaseURL.toString()},
                            {QStringLiteral("whisperRepository"), sources.whisperRepository},
                            {QStringLiteral("whisperRevision"), sources.whisperRevision},
                            {QStringLiteral("whisperFiles"), files}};
        sourcesFile = temp.file(QStringLiteral("sources.json"));
        ASSERT_TRUE(platform::files::writeAtomically(sourcesFile, QJsonDocument(o).toJson()).ok());

        // The program reads this process's settings file (the XDG folders are inherited).
        auto& settings = platform::Settings::shared();
        settings.setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("lmstudio::m"));
        // The setting carries the "/v1" itself, while --llm-endpoint in startProcessing() gets the
        // bare address. The fake answers at /v1/chat/completions.
        settings.setString(QStringLiteral("macBackend.llm.endpoint.lmstudio"), fake.baseUrl().toString() + QStringLiteral("/v1"));
        records::models::saveDefaultTranscriptionModels(
            {{QString::fromLatin1(transcription::kWhisperLargeV3), QStringLiteral("de"), true}}, std::nullopt);
        // Writes the settings to disk before any test launches the program, which is another
        // process and sees only what is in the file.
        settings.sync();
        // Gives every test an answer without delay unless it asks for another.
        answerAfter(0);
    }
    // The delay is captured by value because the handler runs long after this function has
    // returned. Holding back the answer stretches the summarizing phase from outside the program.
    void answerAfter(int delayMs) {
        fake.on("POST", "/v1/chat/completions", [delayMs](const FakeHttpServer::Request&) {
            auto reply = FakeProvider::chatCompletion(summaryAnswer());
            reply.delayMs = delayMs;
            return reply;
        });
    }
    // slowMs is a number of milliseconds; 0 leaves the option out, so the stages run at their own
    // speed.
    void startProcessing(int slowMs) {
        extraArguments = {QStringLiteral("--process"), QStringLiteral("--test-speakers"), QStringLiteral("--model-sources"), sourcesFile,
                          QStringLiteral("--llm-endpoint"), fake.baseUrl().toString(), QStringLiteral("--memory-keychain")};
        if (slowMs > 0) extraArguments << QStringLiteral("--slow-stages") << QString::number(slowMs);
        start();
        // A new stream for each launch starts with no phases. Otherwise a "completed" from the run
        // before would satisfy completed() at once after a restart.
        events = std::make_unique<EventStream>();
        events->open(port, token);
    }
    Reply uploadSpeech(const QUuid& id, const QString& startedAt) {
        const QByteArray speech = transcription_testing::readFile(QStringLiteral(QBC_TEST_SPEECH));
        return form("POST", QStringLiteral("/api/v1/recordings"),
                    {FormPart::field(QStringLiteral("id"), text(id)), FormPart::field(QStringLiteral("startedAt"), startedAt),
                     FormPart::file(QStringLiteral("audio"), QStringLiteral("gespräch.wav"), speech, QStringLiteral("audio/wav"))});
    }
    // Also true when the phase has already passed, since the stream keeps the whole sequence.
    // completed() in contrast looks at the last phase only.
    bool phaseSeen(const QUuid& id, const QString& phase, int timeoutMs = 60000) {
        return pumpUntil([&] { return events->phases(id).contains(phase); }, timeoutMs);
    }
    bool completed(const QUuid& id, int timeoutMs = 90000) {
        return pumpUntil([&] { return events->last(id) == QLatin1String("completed"); }, timeoutMs);
    }
    // What the data folder holds for the recording, read with the program stopped.
    struct Stored {
        QString status, phase;
        std::optional<QString> transcript, segments, speakerNames, summary;
        QList<records::VersionPayload> versions;
        QList<records::ProcessingLogEntry> log;
        bool audio = false;
    };
    // Call it only after stop() or crash(). A recording that is not there ends the lambda, not the
    // test, and the caller gets a Stored with its default values.
    Stored stored(const QUuid& id) {
        Stored s;
        withStore([&](LibraryStore& store) {
            auto r = store.recording(id);
            ASSERT_TRUE(r.has_value());
            // The values are assigned by position, so their order has to follow the members of
            // Stored. The audio flag is left out here and set in the next step.
            s = {r->status(), r->processingPhase(), r->transcript(), r->segmentsJSON(), r->speakerNamesJSON(), r->summary(),
                 library::versions(store, id), store::processingLog(*r)};
            // Looks for the file itself, not just for its name in the library.
            s.audio = QFileInfo::exists(store::recordingsDirectory() + QLatin1Char('/') + r->audioFilename());
        });
        return s;
    }

    transcription_testing::FakeModelHub hub;
    transcription::ModelSources sources;
    FakeProvider fake;
    TempFolder temp;
    QString sourcesFile;
    std::unique_ptr<EventStream> events;
};

TEST_F(PipelineThroughTheApi, AnUploadedRecordingIsTranscribedLabelledAndSummarised) {
    // A desktop of the test's own: its notification service records the notices the job posts.
    notifications_testing::PrivateBus bus;
    QString reason;
    // Without a private bus the test still runs; only the checks of the notices are skipped, and
    // the reason is printed.
    const bool desktop = bus.start(&reason);
    notifications_testing::NotificationService service;
    if (desktop) { ASSERT_TRUE(service.registerOn(bus)); }
    // Each phase lasts longer than the stream's one-second poll, also on a busy machine.
    startProcessing(2500);
    // The fake's answer gets the same length as the slowed stages, so that summarizing lasts
    // longer than a poll as well. Nothing has been uploaded yet, so no request can have met the
    // earlier answer.
    answerAfter(2500);
    const QUuid first = QUuid::createUuid(), second = QUuid::createUuid();
    ASSERT_EQ(uploadSpeech(first, QStringLiteral("2025-03-01T09:30:00Z")).status, 202);
    ASSERT_EQ(uploadSpeech(second, QStringLiteral("2025-03-01T10:30:00Z")).status, 202);
    ASSERT_TRUE(completed(second)) << events->phases(second).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(inOrder(events->phases(second), {"queued", "transcribing", "diarizing", "summarizing", "completed"}))
        << events->phases(second).join(QLatin1Char(' ')).toStdString();
    // Checked without a wait of its own: once the second recording is done, the first, uploaded
    // before it, must be done too.
    EXPECT_EQ(events->last(first), QStringLiteral("completed"));

    // The base class is named because the variable being declared already hides the function
    // detail() in its own initialiser.
    const QJsonObject detail = HarnessTest::detail(second);
    EXPECT_EQ(detail.value("status"), "completed");
    EXPECT_EQ(detail.value("summary"), "Ein kurzer Test.");
    EXPECT_EQ(detail.value("title"), "Wetter und Termine");
    if (desktop) {
        // One notice per finished recording, named by its title at the end of its job.
        ASSERT_TRUE(pumpUntil([&] { return service.calls().size() >= 2; }, 10000));
        QStringList bodies;
        for (const auto& call : service.calls()) {
            EXPECT_EQ(call.title, QStringLiteral("Aufnahme fertig"));
            bodies << call.body;
        }
        // Both recordings get the same title from the fake, so their two notices read alike and
        // one search stands for both.
        EXPECT_TRUE(bodies.contains(QStringLiteral("Wetter und Termine wurde vollständig verarbeitet.")))
            << bodies.join(QLatin1Char('\n')).toStdString();
    } else {
        std::cout << "no private session bus (" << reason.toStdString() << "): the notices are not checked" << std::endl;
    }
    // The program has to be down before stored() opens its data folder. The exit code 0 shows that
    // it ended in an orderly way.
    EXPECT_EQ(stop(), 0);

    const Stored s = stored(second);
    // An ASSERT and not an EXPECT, because the optional is dereferenced right after it.
    ASSERT_TRUE(s.segments.has_value());
    const auto segments = *LibraryStore::decodeSegmentsJSON(*s.segments);
    ASSERT_FALSE(segments.isEmpty());
    EXPECT_EQ(segments.first().speaker, QStringLiteral("Speaker 1"));
    EXPECT_EQ(segments.first().model, QString::fromLatin1(transcription::kWhisperLargeV3));
    ASSERT_EQ(s.versions.size(), 1);
    EXPECT_EQ(s.versions[0].versionType, QStringLiteral("transcription"));
    // A version is more than its entry in the library: it also has a snapshot file, in a folder
    // named by the recording and under the version's own id.
    const QString snapshotFile = dataFolder() + QStringLiteral("/Recordings/VersionSnapshots/") + text(second) + QLatin1Char('/') +
                                 text(s.versions[0].id) + QStringLiteral(".json");
    EXPECT_TRUE(QFileInfo::exists(snapshotFile));
    QStringList messages;
    for (const auto& e : s.log) messages << e.message;
    EXPECT_TRUE(messages.contains(QStringLiteral("Verarbeitung vollständig abgeschlossen."))) << messages.join('\n').toStdString();
    EXPECT_TRUE(messages.contains(QStringLiteral("Zusammenfassung, Marker-Themen und Aufgaben erstellt.")));
}

TEST_F(PipelineThroughTheApi, AHeaderClaimingAnImplausibleRateIsStoredAndItsProcessingFailsWithTheReason) {
    startProcessing(0);
    // Both rates lie far above the 768000 Hz that the expected message names as the upper limit.
    for (const quint32 rate : {1'526'742'656u, 536'886'912u}) {
        SCOPED_TRACE(rate);
        const QUuid id = QUuid::createUuid();
        // The upload is a bare header without samples, 44 bytes long, which is the size the end of
        // this test looks for.
        const QByteArray header = waveHeader(rate, 1);
        const Reply uploaded = form("POST", QStringLiteral("/api/v1/recordings"),
                                    {FormPart::field(QStringLiteral("id"), text(id)), FormPart::field(QStringLiteral("startedAt"), QStringLiteral("2025-03-01T09:30:00Z")),
                                     FormPart::file(QStringLiteral("audio"), QStringLiteral("kaputt.wav"), header, QStringLiteral("audio/wav"))});
        // The upload itself is accepted. The bad rate comes to light only when the recording is
        // processed, so the error shows as a phase and not as a reply.
        ASSERT_EQ(uploaded.status, 202);
        ASSERT_TRUE(phaseSeen(id, QStringLiteral("failed"))) << events->phases(id).join(' ').toStdString();
        const QString message = HarnessTest::detail(id).value("error_message").toString();
        // The file is named by the recording (its id), never by where this computer keeps it.
        EXPECT_EQ(message, QStringLiteral("Die Audiodatei %1.wav hat eine ungültige Abtastrate (%2 Hz); unterstützt werden 1 bis 768000 Hz.")
                               .arg(text(id))
                               .arg(rate));
        // Nothing the phone reads of the recording holds a local path: the list, the status, the
        // detail and the processing log.
        for (const QString& target : {QStringLiteral("/api/v1/recordings"), QStringLiteral("/api/v1/recordings/status"),
                                      QStringLiteral("/api/v1/recordings/%1").arg(text(id)),
                                      QStringLiteral("/api/v1/recordings/%1/processing-log").arg(text(id))}) {
            SCOPED_TRACE(target.toStdString());
            const Reply reply = get(target);
            ASSERT_EQ(reply.status, 200);
            // Shows that the reply really carries the error; without it the two path checks below
            // could pass on an answer that says nothing about the failure.
            EXPECT_TRUE(reply.body.contains("ungültige Abtastrate")) << reply.body.left(2000).constData();
            EXPECT_FALSE(reply.body.contains(QFile::encodeName(dataFolder()))) << reply.body.left(2000).constData();
            // Catches a path that is given only in part, without the data folder. The comparison
            // is case-sensitive, so a route such as /api/v1/recordings/ does not trip it.
            EXPECT_FALSE(reply.body.contains("/Recordings/")) << reply.body.left(2000).constData();
        }
    }
    EXPECT_EQ(stop(), 0);
    // What is stored is what went out.
    withStore([&](LibraryStore& store) {
        for (const auto& r : store.allRecordings()) {
            ASSERT_TRUE(r.errorMessage().has_value());
            // Stricter than the checks on the replies: the stored message may not hold a single
            // slash.
            EXPECT_FALSE(r.errorMessage()->contains(QLatin1Char('/'))) << r.errorMessage()->toStdString();
            EXPECT_FALSE(r.processingLogJSON().value_or(QString()).contains(dataFolder()));
        }
    });
    // The files stay as they were uploaded.
    withStore([&](LibraryStore& store) {
        // Counts the recordings looked at, because a loop over an empty library would pass without
        // checking anything.
        int damaged = 0;
        for (const auto& r : store.allRecordings()) {
            const QFileInfo file(store::recordingsDirectory() + QLatin1Char('/') + r.audioFilename());
            EXPECT_EQ(file.size(), 44);
            EXPECT_EQ(r.status(), QStringLiteral("failed"));
            ++damaged;
        }
        EXPECT_EQ(damaged, 2);
    });
}

TEST_F(PipelineThroughTheApi, AJobKilledInAnyPhaseRunsAgainAfterARestart) {
    // A first run gives the recording its transcripts; a user then names a speaker.
    startProcessing(0);
    const QUuid id = QUuid::createUuid();
    ASSERT_EQ(uploadSpeech(id, QStringLiteral("2025-03-01T09:30:00Z")).status, 202);
    ASSERT_TRUE(completed(id));
    EXPECT_EQ(stop(), 0);
    // The name is tied to the label "Speaker 1", not to a segment. It can only survive the runs
    // below if they hand out the same labels again.
    withStore([&](LibraryStore& store) { store.recording(id)->setSpeakerNamesJSON(QStringLiteral(R"({"Speaker 1":"Anna"})")); });
    const Stored before = stored(id);

    // The three rounds work on the same recording, each starting from what the one before left.
    // The baseline in before stays the first run's.
    for (const QString& phase : {QStringLiteral("transcribing"), QStringLiteral("diarizing"), QStringLiteral("summarizing")}) {
        // Queued again, as a reprocessing leaves it; the restart picks it up.
        withStore([&](LibraryStore& store) {
            auto r = store.recording(id);
            r->setStatus(QStringLiteral("queued"));
            r->setProcessingPhase(QStringLiteral("queued"));
        });
        // In the summarizing round the answer is held back for 8 seconds, so the kill falls while
        // the program waits for the model. The earlier phases are stretched by the 4 seconds of
        // startProcessing().
        answerAfter(phase == QLatin1String("summarizing") ? 8000 : 0);
        startProcessing(4000);
        ASSERT_TRUE(phaseSeen(id, phase)) << phase.toStdString() << ": " << events->phases(id).join(' ').toStdString();
        crash();
        // Drops the connection to the dead program; the next startProcessing() opens a new one.
        events.reset();
        const Stored killed = stored(id);
        // The kill leaves the recording marked as being processed, and this mark is all the
        // restart has to go by. The old transcript and names must still be in place.
        EXPECT_EQ(killed.status, QStringLiteral("processing")) << phase.toStdString();
        EXPECT_EQ(killed.transcript, before.transcript) << phase.toStdString();
        EXPECT_EQ(killed.speakerNames, before.speakerNames) << phase.toStdString();
        // A job killed while summarizing has already been through diarizing, so its segments are
        // not held to the old ones.
        if (phase != QLatin1String("summarizing")) { EXPECT_EQ(killed.segments, before.segments) << phase.toStdString(); }
        EXPECT_TRUE(killed.audio);
        // Counted anew in each round, since every completed run adds a version. If the kills add
        // none, the rounds go from 1 to 2, 2 to 3 and 3 to 4.
        const qsizetype versionsBefore = killed.versions.size();

        // Takes back the 8 seconds before the restart, so the repeated job does not have to wait
        // for them.
        answerAfter(0);
        startProcessing(0);
        ASSERT_TRUE(completed(id)) << phase.toStdString() << ": " << events->phases(id).join(' ').toStdString();
        EXPECT_EQ(stop(), 0);
        const Stored after = stored(id);
        EXPECT_EQ(after.status, QStringLiteral("completed")) << phase.toStdString();
        EXPECT_EQ(after.versions.size(), versionsBefore + 1) << phase.toStdString() << ": one new version";
        // The same audio and the same model must give the same text again.
        EXPECT_EQ(after.transcript, before.transcript) << phase.toStdString();
        EXPECT_EQ(after.speakerNames, before.speakerNames) << phase.toStdString() << ": the names follow the same labels";
        EXPECT_TRUE(after.audio);
        EXPECT_EQ(after.summary, QStringLiteral("Ein kurzer Test."));
    }
}

TEST_F(PipelineThroughTheApi, AKilledSpeakerRerecognitionEndsCompletedWithItsLabels) {
    startProcessing(0);
    const QUuid id = QUuid::createUuid();
    ASSERT_EQ(uploadSpeech(id, QStringLiteral("2025-03-01T09:30:00Z")).status, 202);
    ASSERT_TRUE(completed(id));
    EXPECT_EQ(stop(), 0);
    // What a re-recognition leaves when the program dies during it: its marker, nothing else.
    withStore([&](LibraryStore& store) {
        auto r = store.recording(id);
        // A name that the fake run did not set, so its loss would show in the comparison at the
        // end.
        r->setSpeakerNamesJSON(QStringLiteral(R"({"Speaker 2":"Ben"})"));
        // Status and phase alone look just like a full job killed while diarizing, which the test
        // above expects to run again. Here the model name and the total are set as well, and the
        // recording must be completed without a new run.
        r->setStatus(QStringLiteral("processing"));
        r->setProcessingPhase(QStringLiteral("diarizing"));
        r->setProcessingModel(QStringLiteral("Sprechererkennung"));
        r->setProcessingTotal(1);
    });
    // Read after the marker is written, so before holds the labels and names the restart has to
    // keep.
    const Stored before = stored(id);
    startProcessing(0);
    ASSERT_TRUE(pumpUntil([&] { return events->last(id) == QLatin1String("completed"); }, 20000));
    EXPECT_EQ(stop(), 0);
    const Stored after = stored(id);
    EXPECT_EQ(after.status, QStringLiteral("completed"));
    EXPECT_EQ(after.segments, before.segments);
    EXPECT_EQ(after.speakerNames, before.speakerNames);
    EXPECT_EQ(after.versions.size(), before.versions.size()) << "not processed again";
    // The restart writes down what happened, and it must be the last entry, with nothing logged
    // after it.
    EXPECT_EQ(after.log.last().message,
              QStringLiteral("Sprecher-Neuerkennung beim Beenden der App unterbrochen; bisherige Zuordnungen bleiben erhalten."));
}

// The same outcome as in the test before, but the interrupted state is left by a real kill and not
// written by hand.
TEST_F(PipelineThroughTheApi, ASpeakerRerecognitionKilledWhileItRunsEndsCompletedAfterARestart) {
    startProcessing(0);
    const QUuid id = QUuid::createUuid();
    ASSERT_EQ(uploadSpeech(id, QStringLiteral("2025-03-01T09:30:00Z")).status, 202);
    ASSERT_TRUE(completed(id));
    EXPECT_EQ(stop(), 0);
    withStore([&](LibraryStore& store) { store.recording(id)->setSpeakerNamesJSON(QStringLiteral(R"({"Speaker 2":"Ben"})")); });
    // Taken after the speaker has been named and before the re-recognition begins; everything
    // after the restart is measured against it.
    const Stored before = stored(id);

    // The recogniser takes its time, so the kill lands while it runs.
    startProcessing(8000);
    const Reply started = send("POST", QStringLiteral("/api/v1/recordings/") + text(id) + QStringLiteral("/reanalyze-speakers"));
    ASSERT_EQ(started.status, 202) << started.body.toStdString();
    // The stream was opened by the second launch, so the phase seen here belongs to the
    // re-recognition and not to the first processing.
    ASSERT_TRUE(phaseSeen(id, QStringLiteral("diarizing"), 20000)) << events->phases(id).join(' ').toStdString();
    crash();
    events.reset();

    startProcessing(0);
    // Waits 20 seconds, not the 90 of completed(), as the recording only has to be closed and not
    // processed again.
    ASSERT_TRUE(pumpUntil([&] { return events->last(id) == QLatin1String("completed"); }, 20000));
    EXPECT_EQ(stop(), 0);
    const Stored after = stored(id);
    EXPECT_EQ(after.status, QStringLiteral("completed"));
    EXPECT_EQ(after.segments, before.segments) << "the labels from before the re-recognition";
    EXPECT_EQ(after.speakerNames, before.speakerNames);
    EXPECT_EQ(after.versions.size(), before.versions.size()) << "not processed again";
    EXPECT_TRUE(after.audio);
    // last() must not be called on an empty list, so this check has to stop the test first.
    ASSERT_FALSE(after.log.isEmpty());
    EXPECT_EQ(after.log.last().message,
              QStringLiteral("Sprecher-Neuerkennung beim Beenden der App unterbrochen; bisherige Zuordnungen bleiben erhalten."));
}
