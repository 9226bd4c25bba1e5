// The import menu (audio files, videos, session archives and video links) and merging from the
// bulk menu, driven through the window's controls on a real store; the file panels answer with
// files the tests made with ffmpeg.

#include "seeded_library.h"

#include "backup/session/export.h"
#include "import/downloader_support.h"
#include "import/youtube_imports.h"
#include "ui/kit/notice.h"
#include "ui/window/capture_desk.h"
#include "ui/window/capture_presentations.h"
#include "ui/window/merge_desk.h"
#include "ui/window/recordings_column.h"
#include "ui/window/recordings_model.h"

#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QToolButton>

using namespace window_testing;
using namespace ui;
using testing_support::pumpUntil;

namespace {

// Answers every file panel with the files it holds, and notes which panels were asked for.
class ListedFiles : public FileChooser {
public:
    // Handed back unchanged whichever kind is asked for. An empty list stands for a panel closed
    // without a choice.
    QStringList files;
    // Grows by one entry per call, so a test can see that a menu entry led to the right kind of
    // panel.
    QList<ImportDesk::FileKind> asked;
    // No dialog opens and the parent is ignored: the answer is there as soon as the desk asks.
    QStringList chooseFiles(QWidget*, ImportDesk::FileKind kind) override {
        asked << kind;
        return files;
    }
};

// True only if ffmpeg ended within 60 seconds with exit code 0. A program that can't be started
// gives false, as waitForFinished then fails. "-y" overwrites an existing file instead of asking,
// which would leave the process waiting for input.
bool ffmpeg(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// Writes a 440 Hz tone as AAC. A function that returns a value can't use ASSERT, so a failed run
// is reported here, the path is returned all the same and the test goes on.
QString sineFile(const QString& path, double seconds = 2) {
    EXPECT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-c:a"), QStringLiteral("aac"), path}));
    return path;
}

// Joins two generated inputs, a test picture and a 330 Hz tone, into one file. The sound track
// matters: it is what the video import turns into a recording.
QString videoFile(const QString& path) {
    EXPECT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=duration=2:size=160x120:rate=10"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=330:duration=2"),
                        QStringLiteral("-shortest"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                        path}));
    return path;
}

// Null when no such box is showing, so the tests use it to wait for an alert and to check that
// there is none.
QMessageBox* alertTitled(const QString& title) { return ui_testing::findVisible<QMessageBox>(title); }

}  // namespace

// Tests seed the store first and save it, then open the window and install the panels. Recordings
// added after open() also need raiseListRevision() before their rows can be clicked.
class ImportMergeTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The window here is one of a user who has set it up.
        platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
    }
    // An import job may still be running on the store when a test ends, so its runner has to come
    // to rest before the base class takes things down. The store is null if set-up did not get
    // that far.
    void TearDown() override {
        if (store) pumpUntil([&] { return !importing::YouTubeImports::of(*store).isRunnerActive(); });
        WindowTest::TearDown();
    }
    // Call after open(), as it needs the window. The window becomes the owner of the chooser. The
    // pointer is taken before the move, which leaves `chooser` empty, and the reference holds
    // until the window drops or replaces the chooser.
    ListedFiles& panels() {
        auto chooser = std::make_unique<ListedFiles>();
        ListedFiles* raw = chooser.get();
        window->capturePresentations().setFileChooser(std::move(chooser));
        return *raw;
    }
    // Returns once the menu entry has been picked and the window has settled. The import itself
    // may still be running then, so tests follow this with waitFor.
    void importFrom(const QString& entry) {
        pickFromMenu([&] { QTest::mouseClick(need<QToolButton>(QStringLiteral("Importieren")), Qt::LeftButton); }, {entry});
        settle();
    }
    // Lets the window work for a moment before each look at the condition. A timeout is reported
    // with `what` but does not end the test, so callers assert again before using a pointer they
    // waited for.
    void waitFor(const std::function<bool()>& condition, const char* what) {
        EXPECT_TRUE(pumpUntil([&] {
            settle(10);
            return condition();
        })) << what;
    }
    qsizetype recordingCount() { return store->allRecordingPayloads().size(); }
    // A recording with a real audio file, as the library holds one.
    QUuid withAudio(const Seed& seed) {
        // The recording is added first because its id becomes the file name. The tone lasts two
        // seconds whatever duration the seed states.
        const QUuid id = add(seed);
        QDir().mkpath(store::recordingsDirectory());
        sineFile(store::recordingsDirectory() + QLatin1Char('/') + platform::uuid::toText(id) + QStringLiteral(".m4a"));
        return id;
    }
    // Enters selection mode only if it is off. Called again while it is on, it adds rows to those
    // already selected, which the test on cancelling relies on.
    void selectRows(const QStringList& titles) {
        if (!state().selectionMode) click(QStringLiteral("Auswählen"));
        for (const auto& t : titles) EXPECT_TRUE(clickRow(window->recordingsColumn()->listView(), t)) << t.toStdString();
        settle();
    }
    // The "Aktionen" button belongs to selection mode, so selectRows or a click on "Auswählen"
    // comes first.
    QList<QStringList> bulk(const QStringList& path) {
        return pickFromMenu([&] { QTest::mouseClick(need<QToolButton>(QStringLiteral("Aktionen")), Qt::LeftButton); }, path);
    }

    // For files that are still to be imported. Audio of recordings already in the library goes to
    // recordingsDirectory() through withAudio.
    testing_support::TempFolder media;
};

// ---- Files --------------------------------------------------------------------------------------

TEST_F(ImportMergeTest, AudioFilesAreImportedInTurnUntilTheFirstThatFails) {
    open();
    ListedFiles& files = panels();
    // Plain text under an audio file's name, so that importing it fails.
    QFile broken(media.file(QStringLiteral("kaputt.m4a")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("kein Ton");
    broken.close();
    // Good, broken, good: the order tells the outcomes apart. Stopping at the failure leaves one
    // recording, skipping over it would leave two, and undoing the whole batch would leave none.
    files.files = {sineFile(media.file(QStringLiteral("Erste Aufnahme.m4a"))), broken.fileName(),
                   sineFile(media.file(QStringLiteral("Dritte Aufnahme.m4a")))};
    const int revision = state().listRevision;
    const auto selected = runtime.selectedRecordingID();
    importFrom(QStringLiteral("Audiodatei …"));
    EXPECT_EQ(files.asked, QList<ImportDesk::FileKind>{ImportDesk::FileKind::audio});
    waitFor([&] { return alertTitled(QStringLiteral("Medienimport")) != nullptr; }, "the failure is shown");
    auto* box = alertTitled(QStringLiteral("Medienimport"));
    // Ends the test here if the wait timed out, as the next line would use a null pointer.
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->informativeText().isEmpty());
    ASSERT_EQ(recordingCount(), 1) << "the third file is never tried";
    EXPECT_EQ(store->allRecordingPayloads().first().title, QStringLiteral("Erste Aufnahme"));
    // One rise for the whole batch, although it ended in a failure.
    EXPECT_EQ(state().listRevision, revision + 1);
    EXPECT_EQ(runtime.selectedRecordingID(), selected) << "the imported recording is not selected";
    // Closing the alert must also clear the error in the desk's state, which is what the next line
    // checks.
    click(QStringLiteral("OK"));
    EXPECT_FALSE(window->captureDesk().state().mediaImportError);

    // A panel closed without a choice imports nothing.
    files.files.clear();
    importFrom(QStringLiteral("Audiodatei …"));
    // There is no event to wait for when nothing should happen, so an unwanted import is given
    // some time to show itself.
    settle(100);
    EXPECT_EQ(recordingCount(), 1);
    // The flag has to fall back even when the panel gave no files.
    EXPECT_FALSE(window->importDesk().state().choosingFiles);
}

TEST_F(ImportMergeTest, AVideosSoundBecomesARecording) {
    open();
    ListedFiles& files = panels();
    files.files = {videoFile(media.file(QStringLiteral("Vortrag.mp4")))};
    importFrom(QStringLiteral("Video …"));
    EXPECT_EQ(files.asked, QList<ImportDesk::FileKind>{ImportDesk::FileKind::video});
    // Ends on either outcome. A failed import then stops the wait at once, and its text is printed
    // by the assertion below instead of a bare timeout.
    waitFor([&] { return recordingCount() == 1 || window->captureDesk().state().mediaImportError; }, "the video is imported");
    ASSERT_EQ(recordingCount(), 1) << window->captureDesk().state().mediaImportError.value_or(QString()).toStdString();
    const auto imported = store->allRecordingPayloads().first();
    // The title is the file name without its extension: "Vortrag.mp4" becomes "Vortrag".
    EXPECT_EQ(imported.title, QStringLiteral("Vortrag"));
    EXPECT_TRUE(imported.tags.contains(QStringLiteral("video")));
}

TEST_F(ImportMergeTest, SessionArchivesAreCountedTogetherAndAFailureKeepsTheCountSoFar) {
    const QUuid source = withAudio({QStringLiteral("Archivierte Sitzung"), 0});
    save();
    // Exported once and used for all the imports below. The result holds the path of the archive,
    // or an error whose message is printed.
    const auto exported = testing_support::run(backup::session::exportSessionArchive(*store, source));
    ASSERT_TRUE(exported) << exported.error().message.toStdString();
    QFile broken(media.file(QStringLiteral("kaputt.zip")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("kein Archiv");
    broken.close();
    open();
    ListedFiles& files = panels();

    // `added` and the number in `message` count the archives imported before the first failure.
    // Good, broken, good gives 1: the third is not reached. The same archive twice gives 2, since
    // importing it again adds another recording.
    struct Case {
        QStringList archives;
        qsizetype added;
        QString message;
        bool failure;
    } cases[] = {
        {{*exported, *exported}, 2, QStringLiteral("2 Aufnahme(n) aus ZIP importiert."), false},
        {{*exported, broken.fileName(), *exported}, 1, QStringLiteral("1 Aufnahme(n) aus ZIP importiert."), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // Taken anew in each round because the store carries over: it holds 1 recording before the
        // first round, 3 after it and 4 after the second.
        const qsizetype before = recordingCount();
        const int revision = state().listRevision;
        files.files = c.archives;
        importFrom(QStringLiteral("ZIP-Archiv …"));
        // The alert is drawn on the window's next redraw, after the line is set: wait for both.
        waitFor([&] { return state().bulkMessage == c.message && (!c.failure || alertTitled(QStringLiteral("Medienimport"))); },
                "the archives are imported");
        EXPECT_EQ(recordingCount(), before + c.added);
        // One rise per import, whether it brought in two archives or stopped at a broken one.
        EXPECT_EQ(state().listRevision, revision + 1);
        EXPECT_EQ(alertTitled(QStringLiteral("Medienimport")) != nullptr, c.failure);
        if (c.failure) click(QStringLiteral("OK"));
    }
    EXPECT_EQ(files.asked.last(), ImportDesk::FileKind::sessionArchive);
}

// The outcome of an archive import shows where it was started, under "Importieren", at once and
// outside selection mode; the imported recording is the one chosen in the list.
TEST_F(ImportMergeTest, AnArchivesOutcomeShowsAtTheImportButtonAndItsRecordingIsChosen) {
    const QUuid source = withAudio({QStringLiteral("Archivierte Sitzung"), 0});
    // A second row, so that marking the imported recording is a real choice among several.
    add({.title = QStringLiteral("Schon da"), .start = 500});
    save();
    const auto exported = testing_support::run(backup::session::exportSessionArchive(*store, source));
    ASSERT_TRUE(exported) << exported.error().message.toStdString();
    open();
    ASSERT_FALSE(state().selectionMode);
    // The imported recording gets an id of its own, not that of its source. The ids from before
    // are kept so that it can be picked out afterwards.
    const QSet<QUuid> before = [&] {
        QSet<QUuid> ids;
        for (const auto& r : store->allRecordingPayloads()) ids << r.id;
        return ids;
    }();
    ListedFiles& files = panels();
    files.files = {*exported};
    importFrom(QStringLiteral("ZIP-Archiv …"));
    waitFor([&] { return find<ui::kit::Notice>(QStringLiteral("Importergebnis")) != nullptr; }, "the outcome shows");
    settle();
    auto* notice = need<ui::kit::Notice>(QStringLiteral("Importergebnis"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("1 Aufnahme(n) aus ZIP importiert."));
    auto* button = need<QToolButton>(QStringLiteral("Importieren"));
    // Both rectangles are in screen coordinates, as the two widgets need not share a parent.
    // QRect::bottom() is the last row inside the rectangle: a button at y 40 with height 30 ends
    // at 69, so a notice may start anywhere from 69 to 81.
    const QRect at(notice->mapToGlobal(QPoint(0, 0)), notice->size());
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_GE(at.top(), anchor.bottom()) << "below the button";
    EXPECT_LE(at.top() - anchor.bottom(), 12) << "right below it";
    // The two must overlap sideways, by however little. Equal left edges are not required.
    EXPECT_TRUE(at.left() < anchor.right() && anchor.left() < at.right()) << "beside it, not elsewhere in the window";

    std::optional<QUuid> imported;
    for (const auto& r : store->allRecordingPayloads())
        if (!before.contains(r.id)) imported = r.id;
    ASSERT_TRUE(imported);
    EXPECT_EQ(runtime.selectedRecordingID(), imported);
    QListView* rows = need<QListView>(QStringLiteral("Aufnahmen"));
    ASSERT_NE(rows, nullptr);
    settle();
    // Stays invalid if no row carries the mark, which the assertion after the loop catches.
    QModelIndex chosen;
    for (int row = 0; row < rows->model()->rowCount(); ++row)
        if (rows->model()->index(row, 0).data(ui::RecordingsModel::CurrentRole).toBool()) chosen = rows->model()->index(row, 0);
    ASSERT_TRUE(chosen.isValid()) << "a row is marked as the chosen one";
    EXPECT_EQ(chosen.data(ui::RecordingsModel::RecordingRole).value<records::RecordingPayload>().id, *imported);
    // visualRect is in the viewport's coordinates, so the two can be compared directly. A row that
    // is partly visible is enough.
    EXPECT_TRUE(rows->viewport()->rect().intersects(rows->visualRect(chosen))) << "and in view";

    // Its button takes it away.
    click(QStringLiteral("Hinweis schließen"));
    EXPECT_EQ(find<ui::kit::Notice>(QStringLiteral("Importergebnis")), nullptr);
}

// ---- Video links --------------------------------------------------------------------------------

TEST_F(ImportMergeTest, AVideoLinkGoesThroughBothQuestionsToAQueuedJob) {
    import_testing::useDownloader();
    open();
    // Goes as far as "Weiter" and leaves the question about the date to the caller. The field is
    // cleared first, since it may still hold a link that was refused earlier.
    const auto ask = [&](const QString& link) {
        importFrom(QStringLiteral("YouTube-Link …"));
        auto* field = need<QLineEdit>(QStringLiteral("YouTube-Link"));
        if (!field) return;
        field->clear();
        field->insert(link);  // pasted, as links are
        click(QStringLiteral("Weiter"));
    };

    // Nothing typed: the link is asked for first.
    ask(QStringLiteral("   "));
    // Spaces count as nothing typed, so the second question must not come up.
    EXPECT_FALSE(find(QStringLiteral("Welches Aufnahmedatum?")));
    auto* box = alertTitled(QStringLiteral("Medienimport"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->informativeText(), QStringLiteral("Bitte füge zuerst einen YouTube-Link ein."));
    click(QStringLiteral("OK"));

    // A link the queue refuses stays in the field for correcting.
    const QString wrong = QStringLiteral("https://example.com/watch?v=abc");
    ask(wrong);
    // The link is not judged until the date has been answered, so even a link that will be refused
    // gets this far.
    ASSERT_TRUE(find(QStringLiteral("Welches Aufnahmedatum?")));
    click(QStringLiteral("Heutiges Datum"));
    box = alertTitled(QStringLiteral("Medienimport"));
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->informativeText().isEmpty());
    click(QStringLiteral("OK"));
    EXPECT_TRUE(importing::YouTubeImports::of(*store).jobs().isEmpty());
    // Opened again from the menu to show that the draft outlived both the refusal and its alert.
    importFrom(QStringLiteral("YouTube-Link …"));
    auto* field = need<QLineEdit>(QStringLiteral("YouTube-Link"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), wrong);
    // "Abbrechen" forgets it.
    click(QStringLiteral("Abbrechen"));
    EXPECT_TRUE(window->importDesk().state().youtubeURLDraft.isEmpty());

    // A good link, with the upload date, is queued as a job.
    const int revision = state().listRevision;
    // The spaces and the line break around the link, as copying often brings along, must not get
    // it refused.
    ask(QStringLiteral("  https://www.youtube.com/watch?v=dQw4w9WgXcQ \n"));
    click(QStringLiteral("YouTube-Upload-Datum"));
    const auto jobs = importing::YouTubeImports::of(*store).jobs();
    ASSERT_EQ(jobs.size(), 1);
    // A lower bound only: further rises while the job is under way do no harm. TearDown waits for
    // that job's runner.
    EXPECT_GE(state().listRevision, revision + 1);
    EXPECT_TRUE(window->importDesk().state().youtubeURLDraft.isEmpty());
    EXPECT_FALSE(alertTitled(QStringLiteral("Medienimport")));
}

// ---- Merging ------------------------------------------------------------------------------------

TEST_F(ImportMergeTest, MergingTwoSessionsInEveryModeGivesItsMessageAndState) {
    open();
    // Two ways of joining, each with and without moving the originals to the trash. The message
    // depends on the trash alone, not on the way of joining.
    struct Case {
        QString button;
        bool trashed;
        QString message;
    } cases[] = {
        {QStringLiteral("Separate Spuren behalten"), false, QStringLiteral("Zusammenführung angelegt.")},
        {QStringLiteral("Separate Spuren + Originale in Papierkorb"), true,
         QStringLiteral("Zusammenführung angelegt; Ursprungsspuren in den Papierkorb verschoben.")},
        {QStringLiteral("Hauptspuren aneinanderhängen"), false, QStringLiteral("Zusammenführung angelegt.")},
        {QStringLiteral("Aneinanderhängen + Originale in Papierkorb"), true,
         QStringLiteral("Zusammenführung angelegt; Ursprungsspuren in den Papierkorb verschoben.")},
    };
    // Keeps the rounds apart, since recordings of earlier rounds stay in the store. The titles use
    // the value before the increment: the first round has "Teil A 0" and "Teil B 0" with starts
    // 1000 and 1010, the second "Teil A 1" and "Teil B 1" with 2000 and 2010.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button.toStdString());
        const QString a = QStringLiteral("Teil A %1").arg(n), b = QStringLiteral("Teil B %1").arg(n);
        const QUuid ida = withAudio({a, 1000 * ++n, 2});
        const QUuid idb = withAudio({b, 1000 * n + 10, 2});
        save();
        // The two recordings went straight into the store, behind the window's back. Without this
        // the list would not show them and selectRows would find no rows to click.
        window->state().raiseListRevision();
        settle();
        const auto shownBefore = runtime.selectedRecordingID();
        selectRows({a, b});
        bulk({QStringLiteral("Zusammenführen")});
        settle();
        auto* box = alertTitled(QStringLiteral("Aufnahmen zusammenführen"));
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("Die früheste Sitzung bestimmt den Startzeitpunkt.")));
        EXPECT_FALSE(box->informativeText().contains(QStringLiteral("Nicht analysierte Kontextdokumente")));
        const qsizetype before = recordingCount();
        // The line of the round before may still be set, so the wait looks for a change from it or
        // for the end of selection mode, not merely for some message.
        const auto earlier = state().bulkMessage;
        click(c.button);
        waitFor([&] { return !state().selectionMode || state().bulkMessage != earlier; }, "the merge ends");
        EXPECT_EQ(state().bulkMessage, c.message);
        EXPECT_FALSE(state().selectionMode);
        EXPECT_TRUE(state().selectedRecordingIDs.isEmpty());
        EXPECT_TRUE(window->mergeDesk().state().pendingMergeIDs.isEmpty());
        EXPECT_EQ(runtime.selectedRecordingID(), shownBefore) << "the merged recording is not selected";
        EXPECT_GT(recordingCount(), before) << "a merged recording is there";
        // The originals are looked up by id, as the merged recording is in the store beside them.
        for (const QUuid& id : {ida, idb})
            EXPECT_EQ(store->recording(id)->lifecycleState(), c.trashed ? QStringLiteral("trashed") : QStringLiteral("active"));
    }
}

TEST_F(ImportMergeTest, TracksOfOneSessionAreNotMergedAndCancellingKeepsTheSelection) {
    // One id shared by both recordings makes them two tracks of the same session.
    const QUuid session = QUuid::createUuid();
    withAudio({.title = QStringLiteral("Spur 1"), .start = 0, .duration = 2, .session = session});
    const QUuid second =
        withAudio({.title = QStringLiteral("Spur 2"), .start = 0, .duration = 2, .session = session});
    save();
    open();
    // The list shows the session as one row; its second track is selected as a row of it would be.
    click(QStringLiteral("Auswählen"));
    click(QStringLiteral("Alle auswählen"));
    // Adds the second track if "Alle auswählen" left it out. The check keeps a track that is
    // already selected from being activated again.
    for (const auto& p : store->allRecordingPayloads()) {
        if (p.id == second && !state().selectedRecordingIDs.contains(second)) windowState().activateRecordingRow(p);
    }
    ASSERT_EQ(state().selectedRecordingIDs.size(), 2);
    bulk({QStringLiteral("Zusammenführen")});
    settle();
    // Two recordings but one session: the merge is refused before the question is asked, and the
    // selection stays.
    EXPECT_FALSE(alertTitled(QStringLiteral("Aufnahmen zusammenführen")));
    EXPECT_EQ(state().bulkMessage, QStringLiteral("Bitte Aufnahmen aus mindestens zwei verschiedenen Sitzungen auswählen."));
    EXPECT_TRUE(state().selectionMode);

    const QUuid other = withAudio({QStringLiteral("Andere Sitzung"), 500, 2});
    save();
    window->state().raiseListRevision();
    settle();
    // Selection mode is still on, so this row joins the two tracks: three recordings from two
    // sessions, enough for the question to appear.
    selectRows({QStringLiteral("Andere Sitzung")});
    ASSERT_TRUE(state().selectedRecordingIDs.contains(other));
    bulk({QStringLiteral("Zusammenführen")});
    settle();
    ASSERT_TRUE(alertTitled(QStringLiteral("Aufnahmen zusammenführen"))) << "one track of one session and two of another are two sessions";
    click(QStringLiteral("Abbrechen"));
    EXPECT_TRUE(state().selectionMode);
    EXPECT_EQ(state().selectedRecordingIDs.size(), 3);
    // Cancelling drops the prepared merge but not the selection it was made from.
    EXPECT_TRUE(window->mergeDesk().state().pendingMergeIDs.isEmpty());
    EXPECT_FALSE(window->mergeDesk().state().pendingMergePreparation);
}

TEST_F(ImportMergeTest, SourcesThatStayOutOfTheTrashAreNamed) {
    const QStringList titles{QStringLiteral("Erste Quelle"), QStringLiteral("Zweite Quelle"), QStringLiteral("Dritte Quelle")};
    QList<QUuid> sources;
    for (int i = 0; i < 3; ++i) sources << withAudio({titles[i], 100 * i, 2});
    save();
    open();
    // The second move to the trash fails, as a library that refuses the change would.
    int moves = 0;
    // Counts the calls and returns false on the second without touching the recording. The counter
    // is held by reference, so it has to outlive the merge.
    window->mergeDesk().setTrashMove([&moves](store::LibraryStore& s, const QUuid& id) {
        return ++moves != 2 && library::setLifecycleState(s, id, QStringLiteral("trashed"));
    });
    selectRows(titles);
    bulk({QStringLiteral("Zusammenführen")});
    settle();
    click(QStringLiteral("Separate Spuren + Originale in Papierkorb"));
    // No message has been set in this window yet, so the first one to appear is the outcome of the
    // merge.
    waitFor([&] { return state().bulkMessage.has_value(); }, "the merge ends");
    ASSERT_TRUE(state().bulkMessage);
    const QString message = *state().bulkMessage;
    EXPECT_TRUE(message.startsWith(QStringLiteral("Die ursprünglichen Aufnahmen konnten nicht vollständig in den Papierkorb verschoben werden.")));
    QStringList stayed;
    int trashed = 0;
    for (const QUuid& id : sources) {
        const auto r = store->recording(id);
        ASSERT_TRUE(r);
        if (r->lifecycleState() == QLatin1String("trashed")) ++trashed;
        else stayed << r->title().value_or(QString());
    }
    // The first source went to the trash, the second was refused and the third was not tried, or
    // two would be there. Moving stops at the first failure, and what was already moved stays
    // moved.
    EXPECT_EQ(trashed, 1);
    ASSERT_EQ(stayed.size(), 2);
    // The message has to name the source that was refused as well as the one that was never
    // reached.
    for (const auto& t : stayed) EXPECT_TRUE(message.contains(t)) << t.toStdString();
    EXPECT_TRUE(state().selectionMode) << "a failed merge keeps the selection for another try";
    // All three stay pending, including the one that is already in the trash.
    EXPECT_EQ(window->mergeDesk().state().pendingMergeIDs.size(), 3);
}
