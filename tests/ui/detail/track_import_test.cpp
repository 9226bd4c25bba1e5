// Importing an audio file as another track of the shown recording's session, from the view's
// actions menu, over a real store and a real WAV file.

#include "common/wav_writer.h"
#include "detail_fixture.h"
#include "platform/audio/audio_file.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/detail/track_import.h"

#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QToolButton>

using namespace detail_testing;
using ui::detail::RecordingDetailView;

class TrackImportTest : public DetailTest {
public:
    // The view is built on the base fixture's store, so it is destroyed before the base TearDown
    // runs. Resetting an already empty pointer does nothing, which lets a test drop the view
    // itself earlier.
    void TearDown() override {
        view.reset();
        DetailTest::TearDown();
    }
    // Replaces any view opened before, so a returned reference is good only until the next open()
    // or view.reset().
    RecordingDetailView& open(const QUuid& id) {
        view = std::make_unique<RecordingDetailView>(*store, inputs(id));
        view->resize(1200, 900);
        view->show();
        settle();
        return *view;
    }
    // Writes mono sound at 8000 samples a second: wav(2) gives 16000 samples of 0.1 in spur-2.wav.
    // The length is the only varying part of the name, so two calls with the same length write the
    // same path.
    QString wav(double seconds) {
        const QString file = folder.file(QStringLiteral("spur-%1.wav").arg(seconds));
        std::vector<float> samples(static_cast<size_t>(seconds * 8000), 0.1f);
        EXPECT_TRUE(testing_support::writeWav(file, samples, 8000, 1).ok());
        return file;
    }
    // Chooses "Tonspur importieren …" in the actions menu, as a person would.
    void chooseImport() {
        auto* actions = find<QToolButton>(QStringLiteral("Aktionen"));
        // ASSERT_NE leaves only this helper, not the calling test, which goes on to its own
        // checks.
        ASSERT_NE(actions, nullptr);
        for (QAction* a : actions->menu()->actions())
            if (a->text() == QStringLiteral("Tonspur importieren …")) return a->trigger();
        ADD_FAILURE() << "no menu entry";
    }
    // Searches all top-level windows of the application and skips hidden boxes, so null means that
    // no message is on screen.
    QMessageBox* openBox() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
        return nullptr;
    }
    std::unique_ptr<RecordingDetailView> view;
};

TEST(TrackImportRules, MessagesNameTheNewTrackByItsFirstEightDigits) {
    const QUuid id(QStringLiteral("{abcdef12-3456-4789-8abc-def012345678}"));
    EXPECT_EQ(ui::detail::trackImportedMessage(id), QStringLiteral("Tonspur importiert; Transkription gestartet (ABCDEF12)."));
    EXPECT_EQ(ui::detail::trackImportFailedMessage(QStringLiteral("Die Zielaufnahme wurde nicht gefunden.")),
              QStringLiteral("Tonspur konnte nicht importiert werden: Die Zielaufnahme wurde nicht gefunden."));
}

TEST_F(TrackImportTest, TheFirstChosenFileBecomesATrackOfTheSessionAndTheMessageSaysWhich) {
    const QUuid id = add({.title = QStringLiteral("Interview"), .tags = {QStringLiteral("Kunde")}});
    open(id);
    const QString file = wav(2);
    // The hook stands in for the file panel and must be set before the menu entry is triggered. It
    // returns two paths, yet the session ends with two tracks, the old one and one new: only the
    // first path is taken.
    view->trackImport().chooseFiles = [&](QWidget*) { return QStringList{file, QStringLiteral("/nicht/genommen.wav")}; };
    QSignalSpy finished(&view->trackImport(), &ui::detail::TrackImport::finished);
    chooseImport();
    // wait() counts only signals that arrive while it runs the event loop, so the import has to
    // finish after the menu action has returned.
    ASSERT_TRUE(finished.wait(15000));
    settle();
    const auto tracks = store->sessionRecordings(id);
    ASSERT_EQ(tracks.size(), 2);
    QUuid added;
    // With exactly two tracks, the one that is not the starting recording must be the import.
    for (const auto& t : tracks)
        if (t.id() != id) added = t.id();
    ASSERT_FALSE(added.isNull());
    EXPECT_EQ(store->recording(added)->source(), QStringLiteral("mac-import"));
    const QString message = ui::detail::trackImportedMessage(added);
    EXPECT_EQ(view->state().state().audioImportMessage, message);
    // The detail was read again: the view knows the new track.
    bool known = false;
    for (const auto& t : view->state().state().sessionTracks) known = known || t.id == added;
    EXPECT_TRUE(known);
    QMessageBox* box = openBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText(), message);
    // Closing the box is what clears the message: the state still held it before the click.
    box->buttons().first()->click();
    settle();
    EXPECT_EQ(view->state().state().audioImportMessage, std::nullopt);
}

TEST_F(TrackImportTest, ACancelledPanelDoesNothingAndAFileWithoutSoundSaysWhy) {
    const QUuid id = add({.title = QStringLiteral("Interview")});
    open(id);
    // An empty list is what a cancelled panel returns.
    view->trackImport().chooseFiles = [](QWidget*) { return QStringList{}; };
    chooseImport();
    settle();
    EXPECT_EQ(view->trackImport().running(), 0);
    EXPECT_EQ(view->state().state().audioImportMessage, std::nullopt);
    EXPECT_EQ(openBox(), nullptr);

    const QString text = folder.file(QStringLiteral("kein-audio.wav"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file exists and is named like a WAV file, so the failure comes from its content.
    f.write("nur Text");
    // Closing flushes the buffered text to disk before the import reads it.
    f.close();
    view->trackImport().chooseFiles = [&](QWidget*) { return QStringList{text}; };
    QSignalSpy finished(&view->trackImport(), &ui::detail::TrackImport::finished);
    chooseImport();
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_EQ(view->state().state().audioImportMessage,
              QStringLiteral("Tonspur konnte nicht importiert werden: Die Audiodatei hat keine lesbare Dauer."));
    EXPECT_EQ(store->sessionRecordings(id).size(), 1);
}

TEST_F(TrackImportTest, AnImportOutlivingTheViewStillStoresTheTrack) {
    const QUuid id = add({.title = QStringLiteral("Interview")});
    open(id);
    const QString file = wav(1);
    view->trackImport().chooseFiles = [&](QWidget*) { return QStringList{file}; };
    // The spy watches the store because the view's own import object is dropped with the view. It
    // is created after add(), so a save made there cannot be mistaken for the import's.
    QSignalSpy saved(store.get(), &store::LibraryStore::saved);
    chooseImport();
    view.reset();  // gone before the import ends: its message has nowhere to go
    ASSERT_TRUE(saved.wait(15000));
    settle();
    EXPECT_EQ(store->sessionRecordings(id).size(), 2);
}
