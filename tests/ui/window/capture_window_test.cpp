// Recording through the window's controls against a private sound server: the microphone, the
// system's sound and one application's sound, marked, paused, resumed and finished into one
// recording per track; and a capture cut off with the window, restored and stored whole by the
// next window.

#include "seeded_library.h"

#include "capture/capture_draft.h"
#include "capture/recording_controller.h"
#include "capture/sound_server_fixture.h"
#include "platform/uuid.h"
#include "ui/window/capture_desk.h"

#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>

using store::RecordingEntity;

using capture::RecordingController;

using namespace window_testing;
using namespace ui;
using testing_support::pumpUntil;

namespace {

// The duration ffprobe reads from a stored track, in seconds (0 when it reads none).
double probedSeconds(const QString& path) {
    // Any way this can go wrong ends in 0: a missing ffprobe makes waitForFinished() return false,
    // as does a run longer than 30 s, and a nonzero exit is caught beside it. Callers compare
    // against a lower bound, so 0 fails their check.
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return 0;
    // The csv output ends with a newline, hence the trim; text that is no number converts to 0 as
    // well.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble();
}

// The bar with its sources menu open below it, as one picture.
QImage pictureWithSources(QWidget& bar) {
    QImage out;
    auto* sources = ui_testing::findByName<QToolButton>(&bar, QStringLiteral("Quellen"));
    if (!sources) return out;
    // The timer is armed before the click because an open tool button menu runs its own event loop
    // inside the click. The grab has to happen from in there, and closing the menu lets the click
    // return with `out` filled. If no popup is open when the timer fires, the picture stays null.
    QTimer::singleShot(80, [&bar, sources, &out] {
        QWidget* menu = QApplication::activePopupWidget();
        if (!menu) return;
        const QPixmap top = bar.grab();
        const QPixmap list = menu->grab();
        // The button's lower left corner in the bar's coordinates, so the list is drawn under its
        // button.
        const QPoint below = sources->mapTo(&bar, QPoint(0, sources->height()));
        // Wide enough for a list that sticks out to the right: a bar of 600 px with the button at
        // x = 500 and a list of 180 px gives 680. The 4 px are the gap of 2 above the list and 2
        // left below it.
        QPixmap picture(std::max(top.width(), below.x() + list.width()), below.y() + list.height() + 4);
        picture.fill(bar.palette().color(QPalette::Window));
        QPainter painter(&picture);
        painter.drawPixmap(0, 0, top);
        painter.drawPixmap(below.x(), below.y() + 2, list);
        painter.end();
        out = picture.toImage();
        menu->close();
    });
    QTest::mouseClick(sources, Qt::LeftButton);
    return out;
}

QString trackPath(const RecordingEntity& r) { return store::recordingsDirectory() + QLatin1Char('/') + r.audioFilename(); }

}  // namespace

class CaptureWindowTest : public WindowTest {
protected:
    // Runs before any window exists, so each test can still change a setting and have its first
    // open() start from it.
    void SetUp() override {
        WindowTest::SetUp();
        // The window here is one of a user who has set it up.
        platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
        // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
        // without its sound server.
        ASSERT_TRUE(sound.start()) << sound.error.toStdString();
        auto& s = platform::Settings::shared();
        s.setBoolean(QString::fromLatin1(keys::captureMicrophone), true);
        s.setBoolean(QString::fromLatin1(keys::captureSystemAudio), true);
    }

    // "App-Audio" on, and the application chosen in the picker once the sound server lists it.
    void chooseApplication(const QString& name) {
        // Application sound is the one source that SetUp leaves alone; it is switched on here
        // through the menu, as a person would do it.
        pickFromMenu([&] { QTest::mouseClick(need<QToolButton>(QStringLiteral("Quellen")), Qt::LeftButton); }, {QStringLiteral("App-Audio")});
        // The application may reach the sound server's list late, so each round looks for it,
        // presses the refresh button if there is one and gives the window 50 ms. On a timeout the
        // assertion returns from this helper before the click.
        ASSERT_TRUE(pumpUntil([&] {
            if (find(name)) return true;
            if (auto* refresh = find<QPushButton>(QStringLiteral("Aktualisieren"))) refresh->click();
            settle(50);
            return false;
        })) << "the application is never offered";
        click(name);
    }
    // A timeout is reported but does not end the test. Code after a wait that dereferences the
    // draft therefore needs an ASSERT of its own.
    void waitFor(const std::function<bool()>& condition, const char* what) {
        EXPECT_TRUE(pumpUntil([&] {
            settle(10);
            return condition();
        })) << what;
    }
    // The recordings of one session, in the order of their tracks' labels as stored.
    QList<RecordingEntity> session(const QUuid& id) {
        // The order is the one in which the store lists its payloads; nothing is sorted here, so a
        // caller comparing labels sorts them first.
        QList<RecordingEntity> out;
        for (const auto& p : store->allRecordingPayloads()) {
            const auto r = store->recording(p.id);
            if (r && r->sessionID() == id) out << *r;
        }
        return out;
    }

    // googletest builds a new fixture object for each test, so a server killed in one test is not
    // the one the next test uses.
    testing_support::SoundServerFixture sound;
    testing_support::TempFolder media;
};

TEST_F(CaptureWindowTest, ThreeSourcesAreRecordedMarkedPausedAndStoredAsOneSession) {
    sound.playIntoMicrophone(testing_support::speechWav(media.path(), "mic", 60));
    sound.playAsApplication(testing_support::speechWav(media.path(), "app", 60), QStringLiteral("Sprecher 2"));
    open();
    chooseApplication(QStringLiteral("Sprecher 2"));
    RecordingController& recorder = window->recorder();

    click(QStringLiteral("Aufnahme starten"));
    waitFor([&] { return recorder.isRecording(); }, "the capture starts");
    ASSERT_TRUE(recorder.draft()) << recorder.errorMessageText().toStdString();
    // Copied while the draft exists: finishing lets the draft go, and the stored tracks are looked
    // up by this id afterwards.
    const QUuid sessionID = recorder.draft()->sessionID;
    EXPECT_TRUE(runtime.localRecordingActive());
    waitFor([&] { return recorder.elapsed() >= 1.5; }, "the time runs");
    click(QStringLiteral("Markierung"));
    click(QStringLiteral("Pause"));
    // Both conditions count: with isPaused() alone, the checks below could run while the recorder
    // still reports that it is stopping.
    waitFor([&] { return recorder.isPaused() && !recorder.isStopping(); }, "the capture pauses");
    EXPECT_FALSE(find(QStringLiteral("Wiederherstellen"))) << "a capture paused in this run is not a restored one";
    EXPECT_FALSE(need<QToolButton>(QStringLiteral("Quellen"))->isEnabled());
    click(QStringLiteral("Fortsetzen"));
    waitFor([&] { return recorder.isRecording(); }, "the capture resumes");
    // The elapsed time carries on across the pause. Waiting for 3.0 s here is what allows the
    // demand for at least 2.5 s in each stored track, with half a second to spare.
    waitFor([&] { return recorder.elapsed() >= 3.0; }, "the time runs on");
    EXPECT_TRUE(need<QToolButton>(QStringLiteral("Quellen"))->isEnabled());
    if (auto* bar = find(QStringLiteral("Aufnahmeleiste"))) {
        // The running time is the one part that may differ from the reference ("00:03" or
        // "00:04" on a busy machine), a few dozen pixels.
        const QImage picture = pictureWithSources(*bar);
        EXPECT_TRUE(ui_testing::matchesReference(picture, QStringLiteral("docs/capture-bar.png"), 0.01));
        if (const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR"); !dir.isEmpty()) picture.save(QDir(dir).filePath(QStringLiteral("capture-bar.png")));
    } else {
        ADD_FAILURE() << "no capture bar";
    }
    EXPECT_TRUE(find(QStringLiteral("Aufnahmedauer ") + formatCaptureElapsed(recorder.elapsed())));

    click(QStringLiteral("Beenden"));
    waitFor([&] { return !recorder.draft() && !recorder.isStopping(); }, "the capture is stored and let go");
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("Aufnahme starten")));
    EXPECT_FALSE(runtime.localRecordingActive());

    const auto tracks = session(sessionID);
    // Fatal, because the loop below compares every track with tracks.first().
    ASSERT_EQ(tracks.size(), 3);
    QStringList labels;
    int withMarkers = 0;
    for (const auto& r : tracks) {
        SCOPED_TRACE(r.audioTrackLabel().value_or(QString()).toStdString());
        labels << r.audioTrackLabel().value_or(QString());
        EXPECT_EQ(r.status(), QStringLiteral("uploaded"));
        EXPECT_EQ(r.processingPhase(), QStringLiteral("queued"));
        // All tracks share one start time, which keeps them aligned as parts of one session.
        EXPECT_EQ(r.startedAt(), tracks.first().startedAt());
        EXPECT_GE(probedSeconds(trackPath(r)), 2.5) << "the stored track holds the recorded time";
        if (r.markerFilename()) {
            ++withMarkers;
            EXPECT_EQ(r.audioTrackLabel(), QStringLiteral("Mikrofon"));
            QFile f(store::recordingsDirectory() + QLatin1Char('/') + *r.markerFilename());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // The last line has no newline after it, so one marker counts 0 and a second line
            // would make it 1.
            EXPECT_EQ(f.readAll().count('\n'), 0) << "one marker, one line";
        }
    }
    labels.sort();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Mikrofon"), QStringLiteral("Sprecher 2"), QStringLiteral("Systemaudio")}));
    EXPECT_EQ(withMarkers, 1);
}

TEST_F(CaptureWindowTest, ACaptureCutOffWithTheWindowIsRestoredAndStoredWholeByTheNext) {
    sound.playIntoMicrophone(testing_support::speechWav(media.path(), "mic", 60));
    // With the system's sound off and no application chosen, the microphone is the single source,
    // hence the one track expected at the end.
    platform::Settings::shared().setBoolean(QString::fromLatin1(keys::captureSystemAudio), false);
    open();
    click(QStringLiteral("Aufnahme starten"));
    // A pointer and not a reference, since it is set anew to the recorder of the second window;
    // the first recorder goes with its window.
    RecordingController* recorder = &window->recorder();
    waitFor([&] { return recorder->isRecording(); }, "the capture starts");
    ASSERT_TRUE(recorder->draft());
    const QUuid sessionID = recorder->draft()->sessionID;
    waitFor([&] { return recorder->elapsed() >= 2.0; }, "the time runs");
    // The window goes while it records, as at a crash: nothing is stored, the draft stays.
    window.reset();
    EXPECT_TRUE(session(sessionID).isEmpty());

    open();
    recorder = &window->recorder();
    ASSERT_TRUE(recorder->draft());
    EXPECT_TRUE(recorder->isRestoredDraft());
    // The restored draft offers both ways on, storing it as it is or continuing it. The first test
    // checks that a capture merely paused does not offer the restore.
    ASSERT_TRUE(find(QStringLiteral("Wiederherstellen")));
    EXPECT_TRUE(find(QStringLiteral("Fortsetzen")));
    click(QStringLiteral("Wiederherstellen"));
    waitFor([&] { return !recorder->draft() && !recorder->isStopping(); }, "the restored capture is stored");
    const auto tracks = session(sessionID);
    ASSERT_EQ(tracks.size(), 1);
    EXPECT_EQ(tracks[0].audioTrackLabel(), QStringLiteral("Mikrofon"));
    // Half a second less than the 2.0 s waited for before the window went.
    EXPECT_GE(probedSeconds(trackPath(tracks[0])), 1.5);
}

TEST_F(CaptureWindowTest, WithTheSoundServerGoneACaptureEndsCleanlyAndLeavesNothing) {
    const int before = store->allRecordingPayloads().size();
    // QDir::Hidden is needed because names with a leading dot are otherwise left out of the
    // listing, and the check for leftovers would pass without seeing them.
    const auto leftovers = [] {
        return QDir(store::recordingsDirectory()).entryList({QStringLiteral(".capture-*"), QString::fromLatin1(capture::kDraftFileName)},
                                                           QDir::Files | QDir::Hidden);
    };
    const auto alerts = [] {
        int shown = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Counts visible boxes, so one that is closed but not yet deleted does not add to the
            // number.
            if (qobject_cast<QMessageBox*>(w) && w->isVisible()) ++shown;
        }
        return shown;
    };
    open();
    RecordingController& recorder = window->recorder();
    // Killed after open(), so the window came up with a running server and loses it before the
    // start.
    sound.kill();

    // Started while the sound server is away: nothing runs, the bar stays idle, and one alert
    // says why and what to do.
    click(QStringLiteral("Aufnahme starten"));
    // The error message marks the attempt as over; isStarting() being false does not by itself
    // show that a start was tried.
    waitFor([&] { return !recorder.isStarting() && recorder.errorMessage(); }, "the start gives up");
    settle();
    EXPECT_FALSE(recorder.draft());
    EXPECT_FALSE(recorder.isPaused());
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("Aufnahme starten")));
    EXPECT_FALSE(find(QStringLiteral("Beenden")));
    EXPECT_FALSE(find(QStringLiteral("Aufnahmedauer 00:00")));
    // Exactly one, so the same failure reported twice would be noticed too.
    EXPECT_EQ(alerts(), 1);
    auto* box = ui_testing::findVisible<QMessageBox>(QStringLiteral("Aufnahme"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("Die Aufnahme konnte nicht gestartet werden: Der Audiodienst (PulseAudio oder PipeWire) ist nicht "
                             "erreichbar. Starte PulseAudio oder PipeWire (etwa durch eine neue Anmeldung) und starte die Aufnahme "
                             "dann noch einmal."));
    click(QStringLiteral("OK"));
    settle();
    EXPECT_EQ(alerts(), 0);
    EXPECT_EQ(leftovers(), QStringList());
    EXPECT_EQ(store->allRecordingPayloads().size(), before);

    // What a capture cut off before its first sound leaves (a draft whose segments hold
    // nothing): "Beenden" lets it go with one sentence, and nothing stays.
    window.reset();
    // Written while no window is open, for the next open() to find. The sound server is not
    // started again, so this half runs without one.
    capture::CaptureDraft draft;
    draft.sessionID = platform::uuid::make();
    draft.startedAt = QDateTime::currentDateTimeUtc();
    // The time the draft claims, which the bar has to show as 00:12 although there is no sound
    // behind it.
    draft.elapsedBeforeCurrentSegment = 12.5;
    draft.paused = true;
    capture::CaptureTrackDraft microphone{platform::uuid::make(), QStringLiteral("Mikrofon"), true, std::nullopt, {}};
    // The draft names a segment, but the test creates no file for it.
    microphone.segmentFilenames << capture::segmentFileName(draft.sessionID, 0);
    draft.tracks << microphone;
    ASSERT_TRUE(capture::writeDraftFile(store::recordingsDirectory(), draft));
    open();
    RecordingController& restored = window->recorder();
    ASSERT_TRUE(restored.isRestoredDraft());
    EXPECT_TRUE(find(QStringLiteral("Aufnahmedauer 00:12")));
    click(QStringLiteral("Beenden"));
    // This recorder belongs to the new window, so the message cannot be the one left from the
    // failed start above.
    waitFor([&] { return !restored.isStopping() && restored.errorMessage(); }, "the finish gives up");
    settle();
    EXPECT_FALSE(restored.draft());
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("Aufnahme starten")));
    EXPECT_FALSE(find(QStringLiteral("Aufnahmedauer 00:12")));
    EXPECT_EQ(alerts(), 1);
    box = ui_testing::findVisible<QMessageBox>(QStringLiteral("Aufnahme"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->informativeText(), QStringLiteral("In dieser Aufnahme wurde kein Ton aufgenommen, darum wurde nichts gespeichert."));
    click(QStringLiteral("OK"));
    // The draft file has to be gone as well, or the next window would offer the same empty capture
    // again.
    EXPECT_EQ(leftovers(), QStringList());
    EXPECT_EQ(store->allRecordingPayloads().size(), before);
}
