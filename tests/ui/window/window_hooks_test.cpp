// The window's ties to the rest of the program: the video-link imports it watches and shows, the
// recorder it hands to the server and mirrors into the runtime, and the desktop notices whose
// click selects a recording. Real parts throughout: the import queue with a stand-in yt-dlp, a
// sound server of the test's own, a private session bus with a notification service on it.

#include "window_fixture.h"

#include "api/router.h"
#include "capture/recording_controller.h"
#include "capture/sound_server_fixture.h"
#include "import/downloader_support.h"
#include "import/youtube_imports.h"
#include "platform/notifications/notification_service.h"
#include "processing/notification_router.h"
#include "processing/notifications.h"
#include "server/api_server.h"
#include "server/security.h"
#include "ui/window/activity_centre.h"
#include "ui/window/import_job_row.h"
#include "ui/window/recordings_column.h"
#include "ui/window/sidebar.h"
#include "ui/window/texts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>

using server::ApiServer;

using capture::RecordingController;

using records::RecordingListPayload;
using records::YouTubeImportJob;

using namespace window_testing;
using importing::YouTubeImports;
using State = YouTubeImportJob::State;
using testing_support::pumpUntil;

namespace {

// Asks isVisibleTo(w), not isVisible(): a label counts as long as nothing between it and w hides
// it, whether or not w itself is on the screen. Labels at any depth below w are found.
QStringList visibleLabelTexts(QWidget* w) {
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>()) {
        if (l->isVisibleTo(w)) out << l->text();
    }
    return out;
}

// ---- The video-link imports ---------------------------------------------------------------------

class ImportWatchTest : public WindowTest {
public:
    void SetUp() override {
        WindowTest::SetUp();
        import_testing::useDownloader();
        // Only the path of the gate is set here; the file itself appears when openGate() is
        // called. Both places must name the same file in the test's folder.
        qputenv("FAKE_YTDLP_GATE", QFile::encodeName(folder.file(QStringLiteral("gate"))));
        qputenv("FAKE_YTDLP_INFO_DIR", QFile::encodeName(folder.path()));
        qunsetenv("FAKE_YTDLP_RELEASE");
        qunsetenv("FAKE_YTDLP_ARGS");
    }
    // The order matters: the gate opens first so that a download held at it can end, then the
    // queue's runner comes to rest while the store still exists, and only then does the base class
    // take down the window and the library. queue() dereferences the store, hence the check before
    // it.
    void TearDown() override {
        openGate();
        if (store) pumpUntil([&] { return !queue().isRunnerActive(); });
        WindowTest::TearDown();
    }
    YouTubeImports& queue() { return YouTubeImports::of(*store); }
    // Opening for writing creates the empty file, and the QFile closes it on leaving. A second
    // call does no harm, so a test may open the gate itself and TearDown opens it again.
    void openGate() {
        QFile gate(folder.file(QStringLiteral("gate")));
        gate.open(QIODevice::WriteOnly);
    }
    // A refused link is noted as a failure, but the test goes on with a default job: gtest's
    // ASSERT macros cannot be used in a function that returns a value. Date and further details
    // are left to the queue, as both optional arguments are empty.
    records::YouTubeImportJob enqueue(const QString& link) {
        auto job = queue().enqueue(link, records::YouTubeImportDateMode::currentDate, std::nullopt, std::nullopt);
        EXPECT_TRUE(job.ok()) << job.errorMessage().toStdString();
        return job.ok() ? *job : records::YouTubeImportJob{};
    }
    // Looks the rows up afresh at each call. The tests ask again after each change instead of
    // keeping a pointer, since the window may have replaced its rows by then. In a hidden window
    // no row is visible, so the list is empty.
    QList<ui::ImportJobRow*> importRows() {
        QList<ui::ImportJobRow*> out;
        for (auto* r : window->findChildren<ui::ImportJobRow*>()) {
            if (r->isVisible()) out << r;
        }
        return out;
    }
    // The header is known by its ending, with the blank before the word: "1 Aufnahme" and "2
    // Aufnahmen" match, a label that says just "Aufnahme" does not. The first match wins; without
    // one the result is a null string, which equals no expected count.
    QString countText() {
        for (auto* l : window->recordingsColumn()->findChildren<QLabel*>()) {
            if (l->isVisible() && (l->text().endsWith(QStringLiteral(" Aufnahmen")) || l->text().endsWith(QStringLiteral(" Aufnahme")))) return l->text();
        }
        return {};
    }
};

// The rule is a static function of list, search and jobs, so it is checked without opening a
// window. The same single job is passed each time; only the list and the search decide between one
// row and none.
TEST_F(ImportWatchTest, TheRowsShowOnlyInProcessingWithoutASearch) {
    const QUuid all = records::RecordingListPayload::allListID;
    const QUuid processing = records::RecordingListPayload::processingListID;
    records::YouTubeImportJob job;
    job.id = QUuid::createUuid();
    const QList<records::YouTubeImportJob> active{job};
    const struct {
        std::optional<QUuid> list;
        QString search;
        bool shown;
    } cases[] = {
        {processing, QString(), true},
        {processing, QStringLiteral(" \n\t"), true},  // blanks only count as no search
        {processing, QStringLiteral("Budget"), false},
        {processing, QStringLiteral(" x "), false},
        {all, QString(), false},
        {std::nullopt, QString(), false},
        {QUuid::createUuid(), QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search.toStdString() + " in " + (c.list ? c.list->toString().toStdString() : "no list"));
        EXPECT_EQ(ui::MainWindowState::visibleImportJobs(c.list, c.search, active).size(), c.shown ? 1 : 0);
    }
}

// No percentage and a percentage of 0 are different cases: 0 gives a real bar standing at 0 with
// the text "0%", while none gives the busy indicator and no percentage at all. The row is built
// straight from a job, without queue or window.
TEST_F(ImportWatchTest, AProgressRowShowsTitleMessageAndHowFarTheJobIs) {
    const struct {
        std::optional<QString> title;
        std::optional<qint64> percent;
        QString wantTitle;
        std::optional<int> wantBar;  // the bar's value; none: no bar, the busy indicator
        QString wantPercent;
    } cases[] = {
        {std::nullopt, std::nullopt, QStringLiteral("YouTube-Import"), std::nullopt, QString()},
        {QStringLiteral("Vortrag über Moore"), 0, QStringLiteral("Vortrag über Moore"), 0, QStringLiteral("0%")},
        {QStringLiteral("Vortrag"), 42, QStringLiteral("Vortrag"), 42, QStringLiteral("42%")},
        {QStringLiteral("Vortrag"), 100, QStringLiteral("Vortrag"), 100, QStringLiteral("100%")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wantTitle.toStdString());
        records::YouTubeImportJob job = records::YouTubeImportJob::queuedJob(QUuid::createUuid(), at(0));
        job.state = State::downloading;
        job.message = records::YouTubeImportJob::downloadingMessage;
        job.title = c.title;
        job.progressPercent = c.percent;
        ui::ImportJobRow row(job);
        row.resize(480, 80);
        row.show();
        settle();
        EXPECT_EQ(row.accessibleName(), c.wantTitle);
        const QStringList texts = visibleLabelTexts(&row);
        EXPECT_TRUE(texts.contains(c.wantTitle));
        EXPECT_TRUE(texts.contains(records::YouTubeImportJob::downloadingMessage));
        // Both indicators are of the same class, so they are told apart by their accessible names.
        // Exactly one of the two may be there.
        QProgressBar* bar = nullptr;
        QProgressBar* busy = nullptr;
        for (auto* b : row.findChildren<QProgressBar*>()) {
            if (b->accessibleName() == QStringLiteral("Fortschritt")) bar = b;
            if (b->accessibleName() == QStringLiteral("Import läuft")) busy = b;
        }
        if (c.wantBar) {
            ASSERT_TRUE(bar);
            EXPECT_EQ(bar->value(), *c.wantBar);
            EXPECT_EQ(bar->maximum(), 100);
            EXPECT_FALSE(busy);
            EXPECT_TRUE(texts.contains(c.wantPercent));
        } else {
            EXPECT_FALSE(bar);
            ASSERT_TRUE(busy);
            // A QProgressBar whose minimum and maximum are both 0 draws itself as busy, without a
            // value.
            EXPECT_EQ(busy->maximum(), 0) << "indeterminate";
            // The expected text is empty in this case and would say nothing when looked up, so
            // every label is checked for a percent sign at its end instead.
            EXPECT_FALSE(std::any_of(texts.cbegin(), texts.cend(), [](const QString& t) { return t.endsWith(QLatin1Char('%')); }));
        }
    }
}

// Follows one import from the queue to the finished recording. The gate holds the download in its
// running state for as long as the test needs, so the progress can be set by hand and each step
// looked at in peace.
TEST_F(ImportWatchTest, TheWatcherRedrawsWhileAJobMovesAndTheRowGoesWhenItIsImported) {
    // A queued recording stands in the same list from the start. It keeps the header's count from
    // being empty and later shows that a search hides the import row but not a recording that
    // matches.
    add({.title = QStringLiteral("Wartet noch"), .start = 0, .status = QStringLiteral("queued")});
    save();
    open();
    click(QStringLiteral("In Bearbeitung"));
    ASSERT_EQ(state().selectedListID, records::RecordingListPayload::processingListID);
    EXPECT_EQ(countText(), QStringLiteral("1 Aufnahme"));
    EXPECT_TRUE(importRows().isEmpty());

    // Nothing moves: the watcher raises nothing.
    int revision = state().listRevision;
    // Longer than the second or so that the watcher takes between its looks, so at least one look
    // falls into the wait. A shorter one could pass without the watcher having looked at all.
    settle(1300);
    EXPECT_EQ(state().listRevision, revision);

    // A link queued from elsewhere (the phone): its row follows within about a second.
    const records::YouTubeImportJob job = enqueue(QStringLiteral("https://youtu.be/gate-vortrag"));
    // The first wait is for the queue, the second for the window. Keeping them apart gives the
    // slow start of the download its own long limit and leaves the row only the short one.
    ASSERT_TRUE(pumpUntil([&] { return queue().job(job.id)->state == State::downloading; }, 10000));
    ASSERT_TRUE(pumpUntil([&] { return importRows().size() == 1; }, 2500));
    EXPECT_GT(state().listRevision, revision);
    EXPECT_EQ(importRows()[0]->accessibleName(), QStringLiteral("YouTube-Import"));
    EXPECT_EQ(importRows()[0]->job().message, records::YouTubeImportJob::downloadingMessage);
    EXPECT_EQ(countText(), QStringLiteral("2 Aufnahmen")) << "the header counts the import row";

    // Each change of the progress is drawn at the next look, once.
    for (int percent : {10, 35}) {
        SCOPED_TRACE(percent);
        // Taken before the progress changes, so that no rise is missed. With a revision of 7 here,
        // the look that finds 10 percent must leave 8, and the round for 35 percent then starts
        // from 8 and must leave 9.
        revision = state().listRevision;
        queue().updateProgress(job.id, percent);
        // The activity loop may redraw the row first; the watcher's look is what raises the revision.
        ASSERT_TRUE(pumpUntil([&] {
            return state().listRevision > revision && !importRows().isEmpty() && importRows()[0]->job().progressPercent == percent;
        }, 2500));
        EXPECT_EQ(state().listRevision, revision + 1);
        EXPECT_TRUE(visibleLabelTexts(importRows()[0]).contains(QString::number(percent) + QLatin1Char('%')));
    }
    shot(*window, QStringLiteral("import-row"));
    revision = state().listRevision;
    settle(1300);
    EXPECT_EQ(state().listRevision, revision) << "a job that stands still raises nothing";

    // A search, or another list, hides the row and leaves it out of the count.
    QTest::keyClicks(need<QLineEdit>(QStringLiteral("Aufnahmen durchsuchen")), QStringLiteral("Wartet"));
    // The search takes effect some time after the last key, so the test waits for the debounced
    // text and not merely for the field to hold the word. Clearing the field below needs the same
    // wait.
    ASSERT_TRUE(pumpUntil([&] { return state().debouncedSearchText == QStringLiteral("Wartet"); }, 2000));
    settle();
    EXPECT_TRUE(importRows().isEmpty());
    EXPECT_EQ(countText(), QStringLiteral("1 Aufnahme"));
    need<QLineEdit>(QStringLiteral("Aufnahmen durchsuchen"))->clear();
    ASSERT_TRUE(pumpUntil([&] { return state().debouncedSearchText.isEmpty(); }, 2000));
    settle();
    EXPECT_EQ(importRows().size(), 1);
    click(QStringLiteral("Alle"));
    EXPECT_TRUE(importRows().isEmpty());
    click(QStringLiteral("In Bearbeitung"));
    EXPECT_EQ(importRows().size(), 1);

    // The activity centre lists the running import.
    click(QStringLiteral("Aktivitäten"));
    auto* centre = need<ui::ActivityCentre>(QStringLiteral("Aktivitäten"));
    ASSERT_TRUE(centre);
    ASSERT_TRUE(pumpUntil([&] {
        return std::any_of(centre->items().cbegin(), centre->items().cend(),
                           [](const records::ActivityItem& i) { return i.kind == QStringLiteral("youtubeImport") && i.state == QStringLiteral("running"); });
    }, 8000));
    // Back to the list that shows import rows before the gate opens. In another list importRows()
    // would be empty anyway and the wait for the row to go would prove nothing.
    click(QStringLiteral("In Bearbeitung"));

    // The download ends: the row goes and the new recording is listed; nothing is selected.
    openGate();
    ASSERT_TRUE(pumpUntil([&] { return queue().job(job.id)->state == State::imported; }, 20000));
    ASSERT_TRUE(pumpUntil([&] { return importRows().isEmpty(); }, 2500));
    // The job names its recording once it is imported, so this may be dereferenced only after the
    // wait for that state.
    const QUuid recording = *queue().job(job.id)->recordingID;
    ASSERT_TRUE(pumpUntil([&] { return rowTitles(window->recordingsColumn()->listView()).size() == 2; }, 2500));
    EXPECT_TRUE(store->recording(recording).has_value());
    EXPECT_FALSE(runtime.selectedRecordingID().has_value());
    // The same text as while the download ran, but counted differently: then one recording and one
    // import row, now two recordings.
    EXPECT_EQ(countText(), QStringLiteral("2 Aufnahmen"));
}

TEST_F(ImportWatchTest, TheWatcherStopsWithTheWindowAndStartsAgainWithTheCurrentJobs) {
    open();
    click(QStringLiteral("In Bearbeitung"));
    const records::YouTubeImportJob job = enqueue(QStringLiteral("https://youtu.be/gate-zwei"));
    // The row must have appeared first: it shows that the watcher was running before the window is
    // hidden.
    ASSERT_TRUE(pumpUntil([&] { return importRows().size() == 1; }, 2500));
    window->hide();
    settle();
    // Read after the window has settled into being hidden, so that a rise caused by the hiding
    // itself is not taken for a look of the watcher.
    const int hidden = state().listRevision;
    queue().updateProgress(job.id, 60);
    settle(1300);
    EXPECT_EQ(state().listRevision, hidden) << "no look while the window is away";
    // Shown again, the watcher begins from the jobs as they stand; the column shows them.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    click(QStringLiteral("In Bearbeitung"));
    ASSERT_EQ(importRows().size(), 1);
    // The 60 was set while nobody looked and raised no revision. It can be seen here only because
    // the jobs are read again when the window returns.
    EXPECT_EQ(importRows()[0]->job().progressPercent, 60);
}

// ---- The recorder -------------------------------------------------------------------------------

class RecorderHandOverTest : public WindowTest {
public:
    // Like open(), but with a server for the window to hand its recorder to, and always at the
    // fixed size, without the branch for a test desktop.
    ui::MainWindow& openWith(server::ApiServer* server) {
        window = std::make_unique<ui::MainWindow>(*store, runtime, server, nullptr);
        window->resize(1200, 760);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        return *window;
    }
};

TEST_F(RecorderHandOverTest, EachAppearanceHandsTheWindowsRecorderToTheServer) {
    server::ApiTokens tokens;
    server::ApiServer server(&tokens, 0);
    EXPECT_EQ(server.remoteCaptureController(), nullptr);
    openWith(&server);
    EXPECT_EQ(server.remoteCaptureController(), &window->recorder());

    // A second window shown later takes over; the first one shown again takes it back.
    ui::MainWindow second(*store, runtime, &server, nullptr);
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    settle();
    EXPECT_EQ(server.remoteCaptureController(), &second.recorder());
    window->hide();
    settle();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    EXPECT_EQ(server.remoteCaptureController(), &window->recorder());
    // Minimising is no new appearance.
    second.showMinimized();
    settle();
    second.showNormal();
    settle();
    EXPECT_EQ(server.remoteCaptureController(), &window->recorder());

    // A window that goes leaves no dangling controller behind.
    window.reset();
    EXPECT_EQ(server.remoteCaptureController(), nullptr);
}

class RecorderMirrorTest : public WindowTest {
public:
    // A failed ASSERT in SetUp keeps the test body from running, so the tests may take the sound
    // server as given.
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(sound.start()) << sound.error.toStdString();
    }
    // As a member it outlives TearDown, which destroys the window and its recorder; the recorder
    // never loses its sound server while it exists.
    testing_support::SoundServerFixture sound;
};

TEST_F(RecorderMirrorTest, TheRuntimeSaysACaptureRunsFromItsStartUntilItsStoppingEnds) {
    // Whatever the runtime said before, the window's appearance sets it from its recorder.
    runtime.setLocalRecordingActive(true);
    window = std::make_unique<ui::MainWindow>(*store, runtime, nullptr, nullptr);
    EXPECT_TRUE(runtime.localRecordingActive()) << "not before the window is shown";
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    EXPECT_FALSE(runtime.localRecordingActive());

    // Every change of the recorder, with the runtime's flag at that moment.
    capture::RecordingController& recorder = window->recorder();
    struct Step {
        bool starting, recording, paused, stopping, active;
    };
    QList<Step> steps;
    // Connected after the window's own handler, so it sees the runtime as that handler left it.
    QObject::connect(&recorder, &capture::RecordingController::stateChanged, window.get(), [&] {
        steps.append(Step{recorder.isStarting(), recorder.isRecording(), recorder.isPaused(), recorder.isStopping(),
                          runtime.localRecordingActive()});
    });
    // At every change the runtime says exactly whether the recorder starts, records or stops.
    const auto mirroredAtEveryChange = [&] {
        for (const Step& s : steps) {
            if (s.active != (s.starting || s.recording || s.stopping)) return false;
        }
        return true;
    };
    const auto seen = [&](auto flag) { return std::any_of(steps.cbegin(), steps.cend(), flag); };

    // The microphone has sound before the capture starts, so the recorder finds a signal from its
    // first moment.
    sound.playIntoMicrophone(testing_support::speechWav(folder.path(), QStringLiteral("mic"), 20));
    capture::RecordingController::StartOptions options;
    options.microphone = true;
    testing_support::run(recorder.startCapture(options));
    ASSERT_TRUE(recorder.isRecording()) << recorder.errorMessageText().toStdString();
    settle();
    EXPECT_TRUE(runtime.localRecordingActive());
    EXPECT_TRUE(seen([](const Step& s) { return s.starting; }));
    EXPECT_TRUE(mirroredAtEveryChange());

    // Paused, the recorder neither starts, records nor stops.
    testing_support::run(recorder.pause());
    settle();
    ASSERT_TRUE(recorder.isPaused());
    EXPECT_FALSE(runtime.localRecordingActive());
    testing_support::run(recorder.resume());
    settle();
    EXPECT_TRUE(runtime.localRecordingActive());

    const auto result = testing_support::run(recorder.finishDraft());
    ASSERT_TRUE(result.has_value()) << recorder.errorMessageText().toStdString();
    settle();
    EXPECT_TRUE(seen([](const Step& s) { return s.stopping; }));
    EXPECT_TRUE(mirroredAtEveryChange()) << "true while the tracks are finished, false once paused";
    EXPECT_FALSE(recorder.isStopping());
    EXPECT_FALSE(runtime.localRecordingActive());
    // The finished draft is discarded, not stored. The list of steps keeps growing meanwhile, so
    // the check after it covers any change that the removal brings as well.
    recorder.removeTracks(capture::RecordingController::tracksToRemove(*result));
    settle();
    EXPECT_FALSE(runtime.localRecordingActive());
    EXPECT_TRUE(mirroredAtEveryChange());

    // The window goes: the runtime keeps what it was told last.
    runtime.setLocalRecordingActive(true);
    window.reset();
    EXPECT_TRUE(runtime.localRecordingActive());
}

// The whole way of a phone's command: an HTTP request with the token, the router, the server's
// recorder, which is the window's own, and the stored track back in the window's list.
TEST_F(RecorderMirrorTest, ThePhonesCaptureCommandsDriveTheWindowsRecorderAndStoreItsTracks) {
    server::ApiTokens tokens;
    tokens.activeAccessToken = QStringLiteral("phone-token");
    server::ApiServer server(&tokens, 0);
    api::installRouter(server, store.get());
    server.start();
    ASSERT_TRUE(server.isRunning());
    // The server was built with port 0, so the requests take the port it reports once it runs.
    const quint16 port = server.listeningPort();
    QNetworkAccessManager network;
    // Sends one command and gives back the HTTP status with the JSON answer. It waits by pumping
    // events, because the network manager needs the event loop to get its answer and the window's
    // recorder works in the same thread. An answer that is no JSON object comes back as an empty
    // one.
    const auto command = [&](const char* name, const QUuid& session) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/capture/remote").arg(port)));
        request.setRawHeader("Authorization", "Bearer phone-token");
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const QJsonObject body{{"command", QString::fromLatin1(name)}, {"sessionID", platform::uuid::toText(session)}};
        QNetworkReply* reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        EXPECT_TRUE(pumpUntil([&] { return reply->isFinished(); }, 30000));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return std::pair{status, answer};
    };
    // One session for both commands; it is also how the stored recording is found again at the
    // end. The refused first start does not use it up.
    const QUuid session = platform::uuid::make();

    // Before a window appeared the server has no recorder for the phone.
    EXPECT_EQ(command("start", session).first, 400);
    window = std::make_unique<ui::MainWindow>(*store, runtime, &server, nullptr);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    EXPECT_FALSE(runtime.localRecordingActive());

    sound.playIntoMicrophone(testing_support::speechWav(folder.path(), QStringLiteral("mic"), 20));
    const auto started = command("start", session);
    ASSERT_EQ(started.first, 200) << QJsonDocument(started.second).toJson().toStdString();
    EXPECT_TRUE(window->recorder().isRecording());
    EXPECT_TRUE(runtime.localRecordingActive()) << "a capture from the phone is a capture of this computer";
    settle(1500);

    const auto stopped = command("stop", session);
    ASSERT_EQ(stopped.first, 200) << QJsonDocument(stopped.second).toJson().toStdString();
    // A missing number reads as 0, so an answer without this field fails here too.
    EXPECT_EQ(stopped.second.value("savedTracks").toInt(), 1);
    settle();
    EXPECT_FALSE(runtime.localRecordingActive());
    EXPECT_FALSE(window->recorder().hasRecoverableCapture());
    // The stored track is listed by the window.
    QList<records::RecordingPayload> ofSession;
    for (const auto& r : store->allRecordingPayloads()) {
        if (r.sessionID == session) ofSession << r;
    }
    ASSERT_EQ(ofSession.size(), 1);
    // The expected title comes from the same function the interface uses, since the recording was
    // given none by the test. The list follows the store with some delay, hence the wait.
    ASSERT_TRUE(pumpUntil([&] { return rowTitles(window->recordingsColumn()->listView()).contains(ui::texts::recordingTitle(ofSession[0])); }, 3000));
}

// ---- Desktop notices ----------------------------------------------------------------------------

class NoticeClickTest : public WindowTest {
public:
    void SetUp() override {
        // The bus first: the process's notices stay on the session bus they found.
        QString reason;
        // A skip leaves SetUp at once, before the base class has set anything up. gtest still
        // calls TearDown then, so whatever is added there must cope with a store and a service
        // that were never made ready.
        if (!bus.start(&reason)) GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(service.registerOn(bus));
        // A minute between notices: each one stays a notice of its own recording.
        processing::ProcessingNotificationRouter::shared().setClock([minutes = qint64(0)]() mutable { return ++minutes * 60'000; });
        WindowTest::SetUp();
    }
    // The router is shared by the whole process and outlasts the test. Its callbacks are taken
    // away before the window goes, so that none is left that leads to a destroyed window, and the
    // test's clock does not reach the next test.
    void TearDown() override {
        processing::ProcessingNotificationRouter::shared().setOnOpenRecording(nullptr);
        processing::ProcessingNotificationRouter::shared().setOnShowActivity(nullptr);
        processing::ProcessingNotificationRouter::shared().setClock(nullptr);
        service.unregister();
        WindowTest::TearDown();
    }
    // The recording must still be in the store, as it is dereferenced. The calls are counted after
    // the notice is raised, which relies on the service hearing of it only when events are pumped.
    // The result is the id of the latest call, or 0 if there was none.
    uint noticeFor(const QUuid& id) {
        processing::notifyProcessingFinished(*store, *store->recording(id));
        const qsizetype before = service.calls().size();
        EXPECT_TRUE(pumpUntil([&] { return service.calls().size() > before; }, 5000));
        return service.calls().isEmpty() ? 0 : service.calls().last().id;
    }
    // Labels in the recordings column and the sidebar are left out: a title is also listed there,
    // and finding it would not show that the detail view has opened the recording.
    QStringList detailTexts() {
        QStringList out;
        for (auto* l : window->findChildren<QLabel*>()) {
            if (l->isVisible() && !window->recordingsColumn()->isAncestorOf(l) && !window->sidebar()->isAncestorOf(l)) out << l->text();
        }
        return out;
    }
    notifications_testing::PrivateBus bus;
    notifications_testing::NotificationService service;
};

TEST_F(NoticeClickTest, AClickOnANoticeSelectsItsRecordingOnceTheWindowHasAppeared) {
    const QUuid budget = add({.title = QStringLiteral("Budgetrunde"), .start = 0, .summary = QStringLiteral("Zahlen für 2025.")});
    const QUuid other = add({.title = QStringLiteral("Interview"), .start = 100});
    save();

    // Before any window appeared a click opens nothing.
    const uint early = noticeFor(budget);
    service.click(early);
    // That nothing happens cannot be waited for by a condition, so a fixed time is given in which
    // a selection would have come.
    settle(300);
    EXPECT_FALSE(runtime.selectedRecordingID().has_value());

    open();
    EXPECT_TRUE(detailTexts().contains(QStringLiteral("Aufnahme auswählen")));
    service.click(noticeFor(budget));
    ASSERT_TRUE(pumpUntil([&] { return runtime.selectedRecordingID() == budget; }, 5000));
    settle();
    EXPECT_TRUE(detailTexts().contains(QStringLiteral("Budgetrunde")));
    EXPECT_TRUE(detailTexts().contains(QStringLiteral("Zahlen für 2025.")));

    // Another notice selects its recording in place of the first.
    service.click(noticeFor(other));
    ASSERT_TRUE(pumpUntil([&] { return runtime.selectedRecordingID() == other; }, 5000));
    settle();
    EXPECT_TRUE(detailTexts().contains(QStringLiteral("Interview")));

    // A notice of a recording deleted meanwhile selects it all the same; the column shows the
    // placeholder.
    const uint gone = noticeFor(budget);
    ASSERT_TRUE(library::deletePermanently(*store, budget));
    settle();
    service.click(gone);
    ASSERT_TRUE(pumpUntil([&] { return runtime.selectedRecordingID() == budget; }, 5000));
    settle();
    EXPECT_TRUE(detailTexts().contains(QStringLiteral("Aufnahme auswählen")));

    // The notice that stands for a burst shows the activity centre in a window brought back.
    window->showMinimized();
    // The response is handed straight to the router instead of going over the bus. The window was
    // minimised first so that its return can be seen as well as the activity centre.
    processing::ProcessingNotificationRouter::shared().handleResponse({{QStringLiteral("showActivity"), true}});
    settle();
    EXPECT_TRUE(state().showingActivities);
    EXPECT_FALSE(window->isMinimized());
}

}  // namespace
