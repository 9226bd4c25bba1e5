/*
 * Runs cuts and restores of a recording's audio against a real store file and real AAC files, with
 * a fake in place of the audio player. The fixture opens a fresh store for each test and keeps the
 * pieces in the order the flow depends on them. A test adds a recording, starts an edit, and reads
 * the result from the flow's state, the store and the file's probed length. Work that ends later
 * is awaited by pumping events until the state changes. Two tests swap the export for a blocking
 * one to look at the flow mid-cut, and the last one goes through the card and its sheets.
 */
#include "common/testing.h"
#include "fake_player.h"
#include "library/audio_files.h"
#include "library/audio_versions.h"
#include "library/markers.h"
#include "platform/audio/aac_writer.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/waveform_service.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "store/library_store.h"
#include "ui/audio/audio_edit_flow.h"
#include "ui/audio/audio_player_controller.h"
#include "ui/common/ui_testing.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <gtest/gtest.h>

using store::LibraryStore;

using namespace ui::audio;
using audio_testing::FakePlayer;
using audio_testing::FakePlayerLog;
using platform::audio::AudioEditOperation;

namespace {

// A fixed base in UTC, so that dates can be compared exactly: a recording that starts at at(0)
// must start at at(2) once two seconds are cut from its front.
QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1'735'725'600 + seconds, Qt::UTC); }

// Members are built in the order they are declared and destroyed in reverse. The flow is built on
// the store, the player and the waveform service, so it stands last and goes first.
class AudioEditFlowTest : public ::testing::Test {
public:
    void SetUp() override {
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
        // The store sits at its default path, not in the temp folder. A file left by a run that
        // broke off would bring its records along, so it is removed before opening as well as in
        // TearDown.
        QFile::remove(store::defaultStorePath());
        auto c = store::openContainer();
        ASSERT_TRUE(c.ok()) << c.errorMessage().toStdString();
        store = std::make_unique<LibraryStore>(*c);
        flow = std::make_unique<AudioEditFlow>(*store, &player, &waveforms);
    }
    void TearDown() override {
        // The flow was built on a reference to the store, so it has to go first. The file is
        // deleted after the store object is gone. A test that has already reset the flow loses
        // nothing, since resetting an empty pointer does nothing.
        flow.reset();
        store.reset();
        QFile::remove(store::defaultStorePath());
    }

    // A recording with a real six-second AAC file in the recordings folder, and markers.
    QUuid add(const QList<double>& markerSeconds = {}, const QString& status = QStringLiteral("completed")) {
        const QUuid id = QUuid::createUuid();
        const QString name = platform::uuid::toText(id) + QStringLiteral(".m4a");
        QDir().mkpath(store::recordingsDirectory());
        platform::audio::AacWriterOptions options;
        options.channels = 1;
        auto writer = platform::audio::AacWriter::create(store::recordingsDirectory() + QLatin1Char('/') + name, options);
        EXPECT_TRUE(writer.ok());
        // Mono, so one float is one frame: 44100 * 6 = 264,600 samples make the six seconds that
        // the tests calculate with.
        std::vector<float> samples(44100 * 6, 0.2f);
        EXPECT_TRUE((*writer)->write(samples.data(), 44100 * 6));
        // The file is finished before its record is stored, so whoever finds the recording can
        // already probe a complete file.
        EXPECT_TRUE((*writer)->finish());
        store::RecordingEntity r(id, std::nullopt, at(0), at(6), name, std::nullopt, QStringLiteral("mac"), QStringLiteral("Besprechung"));
        r.setStatus(status);
        r.setLifecycleState(QStringLiteral("active"));
        r.setTagsJSON(LibraryStore::encodeStringArrayJSON({}));
        r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships({}, r)));
        // The recording must be in the store before setMarkers below looks it up by its id.
        EXPECT_TRUE(store->context().insert(r));
        EXPECT_TRUE(store->save().ok());
        QList<records::MarkerPayload> markers;
        // Each marker carries its offset and the matching wall-clock time: 2.5 becomes at(0) plus
        // 2500 ms.
        for (double s : markerSeconds) markers << records::MarkerPayload{s, at(0).addMSecs(static_cast<qint64>(s * 1000))};
        if (!markers.isEmpty()) {
            EXPECT_TRUE(library::setMarkers(*store, id, markers));
        }
        return id;
    }
    // Describes the audio as it is at the moment of the call; after a cut the path and the length
    // differ, so a new request is needed. The recording must have a readable local file, because
    // both lookups are dereferenced unchecked.
    AudioEditRequest request(const QUuid& id) {
        AudioEditRequest r;
        r.recordingID = id;
        r.audioPath = *library::audioFilePath(*store, id);
        r.duration = platform::audio::probe(r.audioPath)->durationSeconds;
        return r;
    }
    // Finds the flow's work folders by their name pattern. An empty list proves a cleanup only as
    // long as the pattern fits the names the flow gives, which the two tests with a blocked export
    // confirm by counting one folder during the cut.
    QStringList workFolders() const {
        return QDir(platform::paths::privateTempFolder()).entryList({QStringLiteral("Quillbergcast-AudioEdit-*")}, QDir::Dirs);
    }

    // Stands first so that the manual clock is in place before the player controller and the flow
    // are built.
    ui_testing::ScopedManualClock clock;
    testing_support::TempFolder folder;
    std::shared_ptr<FakePlayerLog> log = std::make_shared<FakePlayerLog>();
    // The factory runs whenever the controller needs a player. All of its players share one log
    // and claim six seconds, the length of the files from add().
    AudioPlayerController player{[this] { return std::make_unique<FakePlayer>(log, 6); }};
    platform::audio::WaveformService waveforms;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<AudioEditFlow> flow;
};

}  // namespace

TEST_F(AudioEditFlowTest, ACutBecomesTheActiveAudioWithItsMarkersMoved) {
    const QUuid id = add({1, 2.5, 5});
    // Playback gives the controller a player, without which the null check after the cut would
    // prove nothing.
    player.togglePlayback(*library::audioFilePath(*store, id));
    ASSERT_TRUE(flow->canEditAudio(id));
    QList<QUuid> replaced;
    QObject::connect(flow.get(), &AudioEditFlow::audioReplaced, [&](const QUuid& t) { replaced << t; });
    // trimBefore drops what lies before the start of the selection, here 2 s; its end at 3 s plays
    // no part. The marker at 1 s goes, 2.5 becomes 0.5 and 5 becomes 3, the recording starts two
    // seconds later, and 6 - 2 = 4 seconds remain.
    testing_support::run(flow->applyAudioEdit(request(id), {2, 3, AudioEditOperation::trimBefore}));
    const auto& s = flow->state();
    EXPECT_FALSE(s.isApplyingAudioEdit);
    EXPECT_EQ(s.audioEditStatus, std::optional<QString>(QStringLiteral("Schnitt gespeichert. Die neue Audiofassung wird transkribiert.")));
    EXPECT_EQ(s.audioEditError, std::nullopt);
    EXPECT_EQ(s.detailRevision, 1);
    EXPECT_EQ(replaced, QList<QUuid>{id});
    EXPECT_EQ(player.player(), nullptr);  // playback stopped before the cut
    EXPECT_TRUE(workFolders().isEmpty());
    // The audio from before the cut stays on as a version next to the new one.
    ASSERT_EQ(s.audioVersions.size(), 2);
    const auto detail = store->recordingDetail(id, true);
    ASSERT_TRUE(detail);
    ASSERT_EQ(detail->markers.size(), 2);
    EXPECT_NEAR(detail->markers[0].relativeSeconds, 0.5, 1e-9);
    EXPECT_NEAR(detail->markers[1].relativeSeconds, 3, 1e-9);
    EXPECT_EQ(store->recording(id)->startedAt(), at(2));
    const auto newFile = library::audioFilePath(*store, id);
    ASSERT_TRUE(newFile);
    // An AAC packet holds 1024 frames, about 0.023 s at 44,100 Hz, so the tolerance leaves room
    // for one packet of rounding.
    EXPECT_NEAR(platform::audio::probe(*newFile)->durationSeconds, 4, 0.03);
}

// The export blocks until the test lets it go, which works because it runs off the test's thread;
// the shared flags are atomic for that reason.
TEST_F(AudioEditFlowTest, ASecondApplyWhileExportingIsIgnoredAndTheFolderGoesWhateverHappens) {
    const QUuid id = add();
    std::atomic<bool> release{false};
    std::atomic<int> exports{0};
    flow->setExport([&](const QString&, double, double, AudioEditOperation, const QString& output) -> platform::Expected<double> {
        ++exports;
        // Something is written before the export fails, so the cleanup is checked for a cut that
        // broke off with output already on disk.
        QFile f(output);
        (void)f.open(QIODevice::WriteOnly);
        f.write("x");
        f.close();
        while (!release) QThread::msleep(1);
        return platform::fail(QStringLiteral("Der Audioexport ist fehlgeschlagen."), QStringLiteral("exportFailed"));
    });
    flow->startAudioEdit(request(id), {1, 2, AudioEditOperation::removeSelection});
    // The flag is set by the time startAudioEdit returns, with no events pumped in between. That
    // is what lets the flow turn away the second call below.
    EXPECT_TRUE(flow->state().isApplyingAudioEdit);
    EXPECT_EQ(flow->state().audioEditStatus, std::optional<QString>(QStringLiteral("Audiospur wird bearbeitet …")));
    flow->startAudioEdit(request(id), {1, 2, AudioEditOperation::removeSelection});
    ASSERT_TRUE(testing_support::pumpUntil([&] { return exports == 1; }));
    EXPECT_EQ(workFolders().size(), 1);
    release = true;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !flow->state().isApplyingAudioEdit; }));
    // Counted again after the end: the wait above could have seen the first export before a second
    // one got going.
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(flow->state().audioEditStatus, std::nullopt);
    // The message of the failed export reaches the user unchanged, and the progress text is
    // cleared, so the two don't stand side by side.
    EXPECT_EQ(flow->state().audioEditError, std::optional<QString>(QStringLiteral("Der Audioexport ist fehlgeschlagen.")));
    EXPECT_TRUE(workFolders().isEmpty());
    EXPECT_EQ(library::audioVersions(*store, id)->size(), 1);
}

// Destroys the flow while its export is still running. The folder must go all the same, and the
// result of 3.0 that the export then returns must not become a version.
TEST_F(AudioEditFlowTest, TheWorkFolderGoesAlsoWhenTheHostClosesDuringTheCut) {
    const QUuid id = add();
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    flow->setExport([&](const QString&, double, double, AudioEditOperation, const QString&) -> platform::Expected<double> {
        started = true;
        while (!release) QThread::msleep(1);
        return 3.0;
    });
    flow->startAudioEdit(request(id), {1, 2, AudioEditOperation::removeSelection});
    ASSERT_TRUE(testing_support::pumpUntil([&] { return started.load(); }));
    EXPECT_EQ(workFolders().size(), 1);
    // The order matters: the export is released after the flow is gone, so it comes back to a host
    // that no longer exists.
    flow.reset();
    release = true;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return workFolders().isEmpty(); }));
    EXPECT_EQ(library::audioVersions(*store, id)->size(), 1);
}

// Walks through restoring in four steps: ignored while the recording waits, carried out once it is
// completed, refused for an unknown version, with the state of the sheet checked along the way.
TEST_F(AudioEditFlowTest, RestoringTheOriginalAndTheGuards) {
    const QUuid id = add();
    testing_support::run(flow->applyAudioEdit(request(id), {0, 3, AudioEditOperation::trimAfter}));
    ASSERT_EQ(flow->state().audioVersions.size(), 2);
    // The edit queued the recording again: while it waits, its audio stays as it is.
    auto r = store->recording(id);
    // Set by hand so that the guard is tested on a known status, whatever the cut itself stored.
    r->setStatus(QStringLiteral("queued"));
    ASSERT_TRUE(store->save().ok());
    EXPECT_FALSE(flow->canEditAudio(id));
    flow->showAudioVersions(id);
    EXPECT_TRUE(flow->state().isShowingAudioVersions);
    // The original is found by its flag, not by its place in the list.
    QUuid original;
    for (const auto& v : flow->state().audioVersions)
        if (v.isOriginal) original = v.id;
    // Turned away without an error. The status text is still the one from the cut, which shows
    // that nothing was restored.
    flow->restoreAudioVersion(original, id);
    EXPECT_EQ(flow->state().audioEditStatus,
              std::optional<QString>(QStringLiteral("Schnitt gespeichert. Die neue Audiofassung wird transkribiert.")));

    r = store->recording(id);
    r->setStatus(QStringLiteral("completed"));
    ASSERT_TRUE(store->save().ok());
    // The same call as before, now let through because the recording is completed. It replaces the
    // status, closes the sheet and brings back the six seconds that trimAfter had shortened to
    // three.
    flow->restoreAudioVersion(original, id);
    EXPECT_EQ(flow->state().audioEditStatus, std::optional<QString>(QStringLiteral("Die Audiofassung wird wieder transkribiert.")));
    EXPECT_FALSE(flow->state().isShowingAudioVersions);
    EXPECT_FALSE(flow->state().isRestoringAudioVersion);
    EXPECT_NEAR(platform::audio::probe(*library::audioFilePath(*store, id))->durationSeconds, 6, 0.03);
    // An unknown version: the store's refusal in the alert, the sheet stays.
    flow->showAudioVersions(id);
    r = store->recording(id);
    // Completed once more, so that the call gets as far as the store. On a waiting recording it
    // would be ignored as above and leave no error to check.
    r->setStatus(QStringLiteral("completed"));
    ASSERT_TRUE(store->save().ok());
    flow->restoreAudioVersion(QUuid::createUuid(), id);
    EXPECT_TRUE(flow->state().audioEditError.has_value());
    EXPECT_EQ(flow->state().audioEditStatus, std::nullopt);
    EXPECT_TRUE(flow->state().isShowingAudioVersions);
}

TEST_F(AudioEditFlowTest, PreparingTheSheetLoadsDurationAndWaveform) {
    const QUuid id = add();
    flow->beginAudioEdit(id);
    // The request isn't there yet when beginAudioEdit returns; the length and the waveform are
    // loaded first, and the flag falls when they are done.
    EXPECT_TRUE(flow->state().isPreparingAudioEdit);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !flow->state().isPreparingAudioEdit; }));
    ASSERT_TRUE(flow->state().audioEditRequest);
    EXPECT_EQ(flow->state().audioEditRequest->recordingID, id);
    EXPECT_NEAR(flow->state().audioEditRequest->duration, 6, 0.03);
    EXPECT_EQ(flow->state().audioEditRequest->samples.size(), 220);
    // A marker at the player's position.
    flow->appendMarker(id, at(0), {});
    // The marker is read back from the store, and the revision stands at 1 after preparing and
    // marking together.
    EXPECT_EQ(store->recordingDetail(id, true)->markers.size(), 1);
    EXPECT_EQ(flow->state().detailRevision, 1);
}

// ---- The card: the same walk as a person takes it ----------------------------------------------

#include "ui/audio/audio_card.h"
#include "ui/audio/audio_edit_sheet.h"
#include "ui/audio/audio_player_view.h"
#include "ui/audio/audio_versions_sheet.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QComboBox>
#include <QToolButton>

namespace {
// Finds an entry of the card's edit menu by its exact text, including the space and the ellipsis.
// Returns null if the button, its menu or the entry is missing, so a caller should check before
// using it.
QAction* menuEntry(QWidget* card, const QString& text) {
    auto* button = ui_testing::findByName<QToolButton>(card, QStringLiteral("Audiospur bearbeiten oder Audiofassung wählen"));
    if (!button || !button->menu()) return nullptr;
    for (QAction* a : button->menu()->actions())
        if (a->text() == text) return a;
    return nullptr;
}
}  // namespace

// Uses the card's own flow, reached through card->flow(); the fixture's flow stays idle. Both work
// on the same store, so the fixture's helpers still apply.
TEST_F(AudioEditFlowTest, TheCardCutsAndRestoresThroughItsSheets) {
    const QUuid id = add({1, 4});
    QMainWindow window;
    window.resize(900, 700);
    // The window owns the card and lives on the stack, so the card is gone before TearDown closes
    // the store it refers to.
    auto* card = new AudioCard(*store, &window, [this] { return std::make_unique<FakePlayer>(log, 6); },
                               [this] { return std::make_unique<FakePlayer>(log, 6); });
    window.setCentralWidget(card);
    window.show();
    int reloads = 0;
    QObject::connect(card, &AudioCard::recordsChanged, [&] { ++reloads; });

    AudioCardTrack track;
    track.id = id;
    track.displayName = QStringLiteral("Mikrofon");
    // Without a path the card says that the audio isn't here; with the deleted flag set as well,
    // that message gives way to the one about deletion.
    card->setTrack(track);
    EXPECT_NE(ui_testing::findByName<QWidget>(card, QStringLiteral("Audio lokal nicht vorhanden")), nullptr);
    track.permanentlyDeleted = true;
    card->setTrack(track);
    EXPECT_NE(ui_testing::findByName<QWidget>(card, QStringLiteral("Audio wurde dauerhaft gelöscht")), nullptr);
    track.permanentlyDeleted = false;
    track.audioPath = library::audioFilePath(*store, id);
    card->setTrack(track);
    ASSERT_NE(card->playerView(), nullptr);
    EXPECT_TRUE(card->playerView()->isVisibleTo(card));
    // A picture to look at (written only with QBC_SHOTS_DIR set).
    if (!qEnvironmentVariableIsEmpty("QBC_SHOTS_DIR")) {
        testing_support::pumpUntil([&] { return !card->playerView()->isLoadingWaveform(); });
        card->grab().save(QDir(qEnvironmentVariable("QBC_SHOTS_DIR")).filePath(QStringLiteral("audio-card.png")));
    }

    // "Audio bearbeiten …": the sheet opens on the prepared request.
    QAction* edit = menuEntry(card, QStringLiteral("Audio bearbeiten …"));
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(edit->isEnabled());
    edit->trigger();
    AudioEditSheet* sheet = nullptr;
    // The sheet appears after its request is prepared, so it is searched for again on each pump,
    // and the lambda keeps what it found.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return (sheet = ui_testing::findVisible<AudioEditSheet>(QStringLiteral("Audio bearbeiten"))); }));
    // The sliders count milliseconds: 2000 and 3000 select the second from 2 s to 3 s. Removing it
    // leaves 6 - 1 = 5 seconds.
    ui_testing::findByName<QSlider>(sheet, QStringLiteral("Von"))->setValue(2000);
    ui_testing::findByName<QSlider>(sheet, QStringLiteral("Bis"))->setValue(3000);
    ui_testing::findByName<QComboBox>(sheet, QStringLiteral("Aktion"))->setCurrentIndex(2);  // "Bereich entfernen"
    ui_testing::findByName<QPushButton>(sheet, QStringLiteral("Schnitt anwenden"))->click();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return card->flow().state().audioEditStatus ==
                                                         std::optional<QString>(QStringLiteral("Schnitt gespeichert. Die neue Audiofassung wird transkribiert.")); }));
    EXPECT_EQ(ui_testing::findByName<QLabel>(card, QStringLiteral("Bearbeitungsstatus"))->text(),
              QStringLiteral("Schnitt gespeichert. Die neue Audiofassung wird transkribiert."));
    // At least once, since the number of reloads per cut isn't fixed here.
    EXPECT_GE(reloads, 1);
    // The note follows the track's stored status, whatever the host last passed: there while the
    // run waits, saying so once it failed, gone once it is done.
    track.audioPath = library::audioFilePath(*store, id);
    // The host passes an outdated "completed" on purpose, while the store holds another status.
    // The note must go by the store.
    track.status = QStringLiteral("completed");
    card->setTrack(track);
    EXPECT_NE(store->recording(id)->status(), QStringLiteral("completed")) << "stored with the new audio, its run to come";
    EXPECT_EQ(ui_testing::findByName<QLabel>(card, QStringLiteral("Bearbeitungsstatus"))->text(),
              QStringLiteral("Schnitt gespeichert. Die neue Audiofassung wird transkribiert."));
    // "queued" comes after "completed" so that the loop also shows the note returning once it has
    // been hidden.
    for (const auto& [stored, shown] : {std::pair{"failed", "Schnitt gespeichert. Die Transkription der neuen Audiofassung ist fehlgeschlagen."},
                                        std::pair{"completed", ""}, std::pair{"queued", "Schnitt gespeichert. Die neue Audiofassung wird transkribiert."}}) {
        auto r = store->recording(id);
        r->setStatus(QString::fromLatin1(stored));
        ASSERT_TRUE(store->save().ok());
        card->setTrack(track);
        // Looked up anew each round, because the label may be absent when there is nothing to say.
        // A missing label counts as empty text.
        auto* label = ui_testing::findByName<QLabel>(card, QStringLiteral("Bearbeitungsstatus"));
        EXPECT_EQ(label ? label->text() : QString(), QString::fromUtf8(shown)) << stored;
    }
    track.status = QString();
    card->setTrack(track);
    const auto markers = store->recordingDetail(id, true)->markers;
    ASSERT_EQ(markers.size(), 2);
    EXPECT_NEAR(markers[0].relativeSeconds, 1, 1e-9);
    EXPECT_NEAR(markers[1].relativeSeconds, 3, 1e-9);  // 4 s, after the removed second
    EXPECT_NEAR(platform::audio::probe(*library::audioFilePath(*store, id))->durationSeconds, 5, 0.03);

    // Processing has run again (the edit queued the recording); then "Audiofassungen anzeigen …":
    // restore the original, and the sheet closes.
    auto entity = store->recording(id);
    // The loop above left the recording queued, and a restore would be ignored in that status.
    entity->setStatus(QStringLiteral("completed"));
    ASSERT_TRUE(store->save().ok());
    menuEntry(card, QStringLiteral("Audiofassungen anzeigen …"))->trigger();
    AudioVersionsSheet* versions = nullptr;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return (versions = ui_testing::findVisible<AudioVersionsSheet>(QStringLiteral("Audiofassungen"))); }));
    QPushButton* restore = nullptr;
    // The buttons may show up later than the sheet itself. Hidden ones are passed over, and if
    // several were visible the last would be taken.
    ASSERT_TRUE(testing_support::pumpUntil([&] {
        for (auto* b : versions->findChildren<QPushButton*>())
            if (b->accessibleName() == QStringLiteral("Wiederherstellen") && b->isVisible()) restore = b;
        return restore != nullptr;
    }));
    restore->click();
    // Read straight after the click without pumping: unlike a cut, a restore is done when the call
    // returns.
    EXPECT_EQ(card->flow().state().audioEditStatus, std::optional<QString>(QStringLiteral("Die Audiofassung wird wieder transkribiert.")));
    // Searches for the sheet by name instead of asking the old pointer, which may be dangling once
    // the sheet has closed.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !ui_testing::findVisible<AudioVersionsSheet>(QStringLiteral("Audiofassungen")); }));
    EXPECT_NEAR(platform::audio::probe(*library::audioFilePath(*store, id))->durationSeconds, 6, 0.03);
}
