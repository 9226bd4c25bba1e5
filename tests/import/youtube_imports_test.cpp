/*
 * Tests the import queue that turns YouTube links into recordings, again with the fake yt-dlp in
 * place of the real program. A link goes through enqueue(), a runner downloads one job at a time,
 * and the finished audio becomes a stored recording that is handed on for processing. Progress
 * depends on the event loop, so the tests pump it until a job reaches the state they need. Videos
 * with a "gate" id are held in the download until the fixture creates the gate file, which makes
 * the waiting and downloading states observable. Start dates and recording creation are also
 * tested without the queue.
 */
#include "common/wav_writer.h"
#include "downloader_support.h"
#include "import_fixture.h"

#include "import/youtube_imports.h"
#include "import/youtube_recording.h"
#include "records/model_choice.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThread>
#include <csignal>
#include <ctime>

using store::LibraryStore;

using records::TranscriptionModelSelectionPayload;
using records::YouTubeImportDateMode;

using namespace import_testing;
using importing::YouTubeImports;
using State = records::YouTubeImportJob::State;

namespace {

// A new recording is expected to carry these two list ids in this order, since the comparison is
// between ordered lists.
const QUuid kInbox(QStringLiteral("00000000-0000-0000-0000-000000000002"));
const QUuid kUnopened(QStringLiteral("00000000-0000-0000-0000-000000000003"));

class YouTubeImportTest : public ImportTest {
protected:
    // The base class goes first, because its store and folders are what the queue works on.
    void SetUp() override {
        ImportTest::SetUp();
        useDownloader();
        // Only the path is set here. The file does not exist yet, so the gate starts closed in
        // each test.
        qputenv("FAKE_YTDLP_GATE", QFile::encodeName(scratch.file(QStringLiteral("gate"))));
        qputenv("FAKE_YTDLP_INFO_DIR", QFile::encodeName(scratch.path()));
        qunsetenv("FAKE_YTDLP_RELEASE");
        qunsetenv("FAKE_YTDLP_ARGS");
    }
    void TearDown() override {
        // A test that failed early may have left a download waiting at the gate. Opening it lets
        // the runner finish, and the wait keeps the job from running on while the fixture is taken
        // down.
        openGate();
        if (imports) testing_support::pumpUntil([&] { return !imports->isRunnerActive(); });
    }
    // Fetches the queue of the current store on first use. The pointer turns null when that queue
    // is destroyed, so the next call after a reopen gets the new store's queue and not a dangling
    // one. The name hides the base class member, which is why a test writes ImportTest::queue for
    // the processing queue.
    YouTubeImports& queue() {
        if (!imports) imports = &YouTubeImports::of(*store);
        return *imports;
    }
    platform::Expected<records::YouTubeImportJob> enqueue(const QString& link, records::YouTubeImportDateMode mode = records::YouTubeImportDateMode::currentDate,
                                                 std::optional<QList<records::TranscriptionModelSelectionPayload>> models = std::nullopt,
                                                 std::optional<QString> primary = std::nullopt) {
        return queue().enqueue(link, mode, models, primary);
    }
    // Creating the file is enough and its content does not matter. It is not removed again, so the
    // gate stays open for the rest of the test.
    void openGate() {
        QFile gate(scratch.file(QStringLiteral("gate")));
        gate.open(QIODevice::WriteOnly);
    }
    // True for an imported and for a failed job alike, so callers check the state afterwards. An
    // unknown id is never finished and ends in false at the timeout.
    bool finished(const QUuid& id) {
        return testing_support::pumpUntil([&] {
            const auto j = queue().job(id);
            return j && !j->isRunning();
        });
    }
    // Polls for one exact state, so a state that passes quickly can be missed. It is used for
    // downloads held at the gate, where the state lasts.
    bool stateIs(const QUuid& id, State state) {
        return testing_support::pumpUntil([&] {
            const auto j = queue().job(id);
            return j && j->state == state;
        });
    }
    // The info file the fake writes for the video id.
    void info(const QString& id, const QJsonObject& object) {
        // Has to be written before the job's download reads it. The ASSERT leaves only this
        // helper, so the calling test goes on after a failure here.
        QFile f(scratch.file(id + QStringLiteral(".json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(object).toJson());
    }

    testing_support::TempFolder scratch;
    // Made on first use; a reopened store starts without one.
    QPointer<YouTubeImports> imports;
};

}  // namespace

TEST_F(YouTubeImportTest, AJobBecomesAQueuedRecordingOfTheVideo) {
    // Taken before the request, so it is a lower bound for the start time checked further down.
    const QDateTime requested = QDateTime::currentDateTimeUtc();
    // The blank and the newline around the link must be gone in the stored source address.
    const auto job = enqueue(QStringLiteral(" https://www.youtube.com/watch?v=ok-video\n"));
    ASSERT_TRUE(job.ok()) << job.errorMessage().toStdString();
    EXPECT_EQ(job->state, State::queued);
    EXPECT_EQ(job->message, QStringLiteral("Wartet auf den Computer."));
    ASSERT_TRUE(finished(job->id));
    const auto done = *queue().job(job->id);
    EXPECT_EQ(done.state, State::imported) << done.message.toStdString();
    EXPECT_EQ(done.message, QStringLiteral("Aufnahme angelegt (heutiges Datum) und zur Verarbeitung übergeben."));
    EXPECT_EQ(done.title, std::optional<QString>(QStringLiteral("Testvideo ok-video")));
    // A finished job has no percentage any more, not a final 100.
    EXPECT_FALSE(done.progressPercent.has_value());
    ASSERT_TRUE(done.recordingID.has_value());
    // Compares the whole list, so the recording must have been queued once and nothing else with
    // it.
    EXPECT_EQ(ImportTest::queue->queued, QList<QUuid>{*done.recordingID});
    EXPECT_TRUE(workingFolders().isEmpty());

    const store::RecordingEntity r = stored(*done.recordingID);
    EXPECT_EQ(r.title(), std::optional<QString>(QStringLiteral("Testvideo ok-video")));
    EXPECT_EQ(r.source(), QStringLiteral("imported"));
    EXPECT_EQ(r.sourceURL(), std::optional<QString>(QStringLiteral("https://www.youtube.com/watch?v=ok-video")));
    EXPECT_EQ(r.notes(), std::optional<QString>(QStringLiteral("## Videobeschreibung\n\nEine Beschreibung.")));
    EXPECT_EQ(r.tagsJSON(), QStringLiteral("[\"video\",\"youtube\"]"));
    EXPECT_EQ(store::LibraryStore::decodeUUIDArrayJSON(r.listIDsJSON().value_or(QString())), std::optional<QList<QUuid>>({kInbox, kUnopened}));
    EXPECT_EQ(r.deleteAudioAfterProcessing(), std::optional<bool>(false));
    EXPECT_EQ(r.recordingKindRawValue(), std::optional<QString>(QStringLiteral("general")));
    // Current date mode: the start is the moment after the download, not the request.
    EXPECT_GE(r.startedAt(), requested);
    ASSERT_TRUE(r.endedAt().has_value());
    // The end is the start plus the length of the audio, here two seconds, with 50 milliseconds of
    // tolerance.
    EXPECT_NEAR(r.startedAt().msecsTo(*r.endedAt()) / 1000.0, 2.0, 0.05);
    QList<records::TranscriptionModelSelectionPayload> defaults = records::models::defaultTranscriptionModels();
    // Without a selection in the request the default models apply, but with the language set to
    // automatic detection, so the expectation has to be changed the same way.
    for (auto& m : defaults) m.language = QStringLiteral("auto");
    EXPECT_EQ(store::LibraryStore::decodeTranscriptionModelsJSON(r.transcriptionModelsJSON().value_or(QString())), std::optional(defaults));
    EXPECT_TRUE(exists(r.audioFilename()));
}

TEST_F(YouTubeImportTest, UploadDateModeUsesTheVideosDates) {
    // Leaves out the upload day on purpose and gives only a timestamp. The other video gets no
    // info file from this test, so the fake's own dates apply to it.
    info(QStringLiteral("ok-nodate"), QJsonObject{{"title", "Ohne Tag"}, {"timestamp", 1714570212}});
    const auto withTimestamp = enqueue(QStringLiteral("https://youtu.be/ok-stamp"), records::YouTubeImportDateMode::uploadDate);
    const auto noDate = enqueue(QStringLiteral("https://youtu.be/ok-nodate"), records::YouTubeImportDateMode::uploadDate);
    ASSERT_TRUE(withTimestamp.ok() && noDate.ok());
    ASSERT_TRUE(finished(withTimestamp->id) && finished(noDate->id));
    const auto stamped = *queue().job(withTimestamp->id);
    const auto refused = *queue().job(noDate->id);
    EXPECT_EQ(stamped.message, QStringLiteral("Aufnahme angelegt (YouTube-Upload-Datum und -Uhrzeit) und zur Verarbeitung übergeben."));
    // Both day and time come from the video: the count is 13:30:12 UTC on 1 May 2024.
    EXPECT_EQ(stored(*stamped.recordingID).startedAt(), QDateTime::fromSecsSinceEpoch(1714570212, Qt::UTC));
    // A timestamp without an upload day does not do.
    EXPECT_EQ(refused.state, State::failed);
    EXPECT_EQ(refused.message, QStringLiteral("YouTube stellt für dieses Video kein ursprüngliches Upload-Datum bereit. Bitte "
                                              "importiere es mit dem aktuellen Datum."));
    EXPECT_FALSE(refused.recordingID.has_value());
    EXPECT_TRUE(workingFolders().isEmpty());
}

TEST(YouTubeStartDate, UploadDayAtTheCurrentLocalTime) {
    // The variable is kept so that it can be put back at the end, since the time zone applies to
    // the whole process. tzset makes the C library read the new value.
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    importing::YouTubeImportResult dayOnly;
    dayOnly.uploadDate = QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC);
    importing::YouTubeImportResult both = dayOnly;
    both.uploadTimestamp = QDateTime::fromSecsSinceEpoch(1714570212, Qt::UTC);
    const importing::YouTubeImportResult none;
    // Must be built after the zone has been switched, as its meaning in UTC depends on it.
    const QDateTime now(QDate(2024, 6, 10), QTime(15, 30, 12), Qt::LocalTime);  // UTC+2 in summer

    const auto day = importing::startDate(records::YouTubeImportDateMode::uploadDate, dayOnly, now);
    ASSERT_TRUE(day.has_value());
    // The upload day is joined with the local time of now. 15:30:12 in Berlin is 13:30:12 UTC,
    // because 1 May also falls in summer time.
    EXPECT_EQ(day->date.toUTC(), QDateTime(QDate(2024, 5, 1), QTime(13, 30, 12), Qt::UTC));
    EXPECT_EQ(day->label, QStringLiteral("YouTube-Upload-Datum mit aktueller Uhrzeit"));
    const auto exact = importing::startDate(records::YouTubeImportDateMode::uploadDate, both, now);
    ASSERT_TRUE(exact.has_value());
    // With an exact timestamp the current time plays no part.
    EXPECT_EQ(exact->date, *both.uploadTimestamp);
    // Upload date mode without any date gives no value instead of falling back to now. The current
    // date mode below needs nothing from the video.
    EXPECT_FALSE(importing::startDate(records::YouTubeImportDateMode::uploadDate, none, now).has_value());
    const auto current = importing::startDate(records::YouTubeImportDateMode::currentDate, none, now);
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->date, now);
    EXPECT_EQ(current->label, QStringLiteral("heutiges Datum"));

    // A null value means the variable was not set before, which is different from set but empty,
    // so it is removed instead of being set to an empty text.
    if (oldTz.isNull()) qunsetenv("TZ"); else qputenv("TZ", oldTz);
    ::tzset();
}

TEST_F(YouTubeImportTest, AtMostThreeJobsWaitAndTheLinkIsCheckedFirst) {
    const QString full = QStringLiteral("Die YouTube-Importwarteschlange ist voll. Bitte warte, bis ein Import abgeschlossen ist.");
    QList<QUuid> accepted;
    // No events are pumped between these calls, so all three jobs still count as waiting when the
    // fourth request comes.
    for (int i = 0; i < 3; ++i) {
        const auto j = enqueue(QStringLiteral("https://youtu.be/gate-%1").arg(i));
        ASSERT_TRUE(j.ok()) << i;
        accepted << j->id;
    }
    const auto fourth = enqueue(QStringLiteral("https://youtu.be/gate-3"));
    ASSERT_FALSE(fourth.ok());
    EXPECT_EQ(fourth.errorMessage(), full);
    // The queue is still full here, yet the answer is about the link, which shows that the link is
    // checked before the space.
    const auto badLink = enqueue(QStringLiteral("https://youtu.be/"));
    ASSERT_FALSE(badLink.ok());
    EXPECT_EQ(badLink.errorMessage(), QStringLiteral("Gib einen öffentlichen YouTube-Link zu genau einem Video ein."));
    // Neither refused request left a job behind.
    EXPECT_EQ(queue().jobs().size(), 3);

    // Once the runner has taken the first job, one more may wait.
    ASSERT_TRUE(stateIs(accepted[0], State::downloading));
    const auto fifth = enqueue(QStringLiteral("https://youtu.be/gate-4"));
    ASSERT_TRUE(fifth.ok());
    EXPECT_FALSE(enqueue(QStringLiteral("https://youtu.be/gate-5")).ok());
    // One job is downloading and three are waiting. The limit counts the waiting ones only, so
    // four can be active together.
    EXPECT_EQ(queue().activeJobs().size(), 4);
    EXPECT_EQ(queue().job(accepted[1])->state, State::queued);

    openGate();
    accepted << fifth->id;
    for (const QUuid& id : accepted) {
        ASSERT_TRUE(finished(id));
        EXPECT_EQ(queue().job(id)->state, State::imported) << queue().job(id)->message.toStdString();
    }
    // Downloads ran one after another, in the order of the requests.
    QList<QDateTime> created;
    for (const QUuid& id : accepted) created << store->recording(*queue().job(id)->recordingID)->createdAt();
    // Equal times also pass as sorted, so two recordings made within the same millisecond do not
    // break the test.
    EXPECT_TRUE(std::is_sorted(created.begin(), created.end()));
    EXPECT_TRUE(queue().activeJobs().isEmpty());
}

TEST_F(YouTubeImportTest, ProgressIsClampedAndOnlyTakenWhileDownloading) {
    const auto j = enqueue(QStringLiteral("https://youtu.be/gate-progress"));
    ASSERT_TRUE(j.ok());
    // The closed gate holds the job in this state while the steps below set values by hand.
    ASSERT_TRUE(stateIs(j->id, State::downloading));
    // Each step builds on the one before: 150 is stored as 100, so a following 100 changes
    // nothing, and -3 becomes 0. An empty value clears the percentage once, and a second one is no
    // change.
    const struct {
        std::optional<int> value;
        std::optional<qint64> stored;
        bool changes;
    } steps[] = {
        {150, 100, true}, {100, 100, false}, {-3, 0, true}, {std::nullopt, std::nullopt, true}, {std::nullopt, std::nullopt, false}, {42, 42, true},
    };
    for (const auto& s : steps) {
        const QDateTime before = *queue().job(j->id)->updatedAt;
        // Times are compared in milliseconds. Without the pause an update could fall into the same
        // millisecond as the previous one and look like no change.
        QThread::msleep(2);
        queue().updateProgress(j->id, s.value);
        const auto now = *queue().job(j->id);
        EXPECT_EQ(now.progressPercent, s.stored);
        EXPECT_EQ(*now.updatedAt != before, s.changes);
    }
    openGate();
    ASSERT_TRUE(finished(j->id));
    const auto done = *queue().job(j->id);
    queue().updateProgress(j->id, 70);
    // Compares the whole job, so a late value must not touch the update time either.
    EXPECT_EQ(*queue().job(j->id), done) << "a late value changes nothing";
}

TEST_F(YouTubeImportTest, FailedJobsKeepTheirMessageAndTheOldestFinishedJobsGo) {
    QList<QUuid> ids;
    // Seven rounds of three make 21 jobs, one more than the 20 that are kept. They come in threes
    // because no more may wait, and each round ends with an idle runner so that the next finds the
    // queue empty.
    for (int round = 0; round < 7; ++round) {
        for (int i = 0; i < 3; ++i) {
            const auto j = enqueue(QStringLiteral("https://youtu.be/fail-%1-%2").arg(round).arg(i));
            ASSERT_TRUE(j.ok());
            ids << j->id;
        }
        ASSERT_TRUE(testing_support::pumpUntil([&] { return !queue().isRunnerActive(); }));
    }
    const auto jobs = queue().jobs();
    ASSERT_EQ(jobs.size(), 20);
    EXPECT_FALSE(queue().job(ids[0]).has_value()) << "the job updated longest ago went";
    for (qsizetype i = 1; i < ids.size(); ++i) EXPECT_TRUE(queue().job(ids[i]).has_value()) << i;
    // The job list is ordered by the text of the id, not by time, so its position says nothing
    // about age.
    EXPECT_TRUE(std::is_sorted(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) {
        return platform::uuid::toText(a.id) < platform::uuid::toText(b.id);
    }));
    const auto last = *queue().job(ids.last());
    EXPECT_EQ(last.state, State::failed);
    EXPECT_EQ(last.message, QStringLiteral("YouTube-Import fehlgeschlagen: ERROR: [youtube] fail-6-2: Video unavailable"));
    EXPECT_TRUE(store->allRecordings().isEmpty());
}

TEST_F(YouTubeImportTest, RecordingCreationChecksItsInputAndLeavesNothingOnFailure) {
    testing_support::TempFolder files;
    const QString audio = files.file(QStringLiteral("a.m4a"));
    ASSERT_TRUE(makeMedia(audio, tone(1.0, 44100, 1) + QStringList{"-c:a", "aac"}));
    const QString empty = files.file(QStringLiteral("leer.m4a"));
    // A WAV header without samples under an M4A name: a file that exists but has no length, which
    // gets past the link check and fails on the duration.
    ASSERT_TRUE(testing_support::writeWav(empty, {}, 44100, 1).ok());
    const QString link = QStringLiteral("https://youtu.be/abc");
    const QDateTime start = library_testing::at(0);
    const auto create = [&](importing::YouTubeRecordingRequest request) {
        return testing_support::run(importing::createYouTubeRecording(*store, std::move(request)));
    };
    const auto invalidLink = create({audio, QStringLiteral("T"), QStringLiteral("https://vimeo.com/1"), {}, start, {}, {}});
    EXPECT_EQ(invalidLink.errorMessage(), QStringLiteral("Es sind nur öffentliche YouTube-Einzelvideos zulässig."));
    const auto noDuration = create({empty, QStringLiteral("T"), link, {}, start, {}, {}});
    EXPECT_EQ(noDuration.errorMessage(), QStringLiteral("Die YouTube-Audiospur hat keine gültige Dauer."));
    EXPECT_TRUE(folderContents().isEmpty());

    // The refusal comes at the save, later than the checks above. The audio brought into the
    // folder by then has to be taken out again, which the empty folder proves.
    refuseRecordingWrites();
    const auto refused = create({audio, QStringLiteral("T"), link, QStringLiteral("x"), start, {}, {}});
    EXPECT_EQ(refused.errorMessage(), QStringLiteral("Die YouTube-Aufnahme konnte nicht angelegt werden."));
    EXPECT_TRUE(folderContents().isEmpty());
    allowRecordingWrites();
    // Saves another recording through the same store. If the refused one were still pending there,
    // this save would write it as well and the count would be 2.
    add();
    EXPECT_EQ(store->allRecordings().size(), 1) << "a later save does not bring the refused recording in";
    EXPECT_TRUE(QFileInfo::exists(audio)) << "the downloaded file stays";

    // A selection given with the request, each model with automatic language detection.
    const QList<records::TranscriptionModelSelectionPayload> chosen{
        {QString::fromLatin1(records::models::kParakeetMultilingual), QStringLiteral("de"), true}};
    const auto made = create({audio, QStringLiteral("Mit Auswahl"), link, QString(120'000, QLatin1Char('b')), start, chosen,
                              QString::fromLatin1(records::models::kParakeetMultilingual)});
    ASSERT_TRUE(made.ok()) << made.errorMessage().toStdString();
    const store::RecordingEntity r = stored(*made);
    const auto models = store::LibraryStore::decodeTranscriptionModelsJSON(r.transcriptionModelsJSON().value_or(QString()));
    ASSERT_TRUE(models && models->size() == 1);
    EXPECT_EQ((*models)[0].language, std::optional<QString>(QStringLiteral("auto")));
    EXPECT_EQ(r.primaryTranscriptionModel(), std::optional<QString>(QString::fromLatin1(records::models::kParakeetMultilingual)));
    // The 120,000 characters of the description are cut so that the notes, heading included, stay
    // at the limit.
    EXPECT_EQ(r.notes()->size(), 100'000);
    EXPECT_EQ(r.startedAt(), start);
    EXPECT_NEAR(start.msecsTo(*r.endedAt()) / 1000.0, 1.0, 0.05);
}

TEST_F(YouTubeImportTest, ARunningDownloadEndsWithTheQueue) {
    const QString pidFile = scratch.file(QStringLiteral("child.pid"));
    qputenv("FAKE_YTDLP_CHILD_PID", QFile::encodeName(pidFile));
    ASSERT_TRUE(enqueue(QStringLiteral("https://youtu.be/stubborn-quit")).ok());
    // A size above zero means the child has started and its id is written. Ending the queue sooner
    // could leave nothing to observe.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return QFileInfo(pidFile).size() > 0; }));
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t child = f.readAll().trimmed().toInt();
    reopen();  // the store, and its queue with it, goes as when the program quits
    qunsetenv("FAKE_YTDLP_CHILD_PID");
    // Gone means that signal 0 no longer finds the process or that it is a zombie. The zombie case
    // is needed because a dead child stays in the process table until its parent collects it.
    const auto gone = [child] {
        if (::kill(child, 0) != 0) return true;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
    };
    EXPECT_TRUE(testing_support::pumpUntil(gone, 5000));
    // Clean-up for the failing case only, so that the stubborn child does not outlive the test
    // run.
    if (!gone()) ::kill(child, SIGKILL);
}
