// The recording controller against a real sound server: tracks, segments, pause and resume,
// finishing, removal, and the ways a capture breaks.

#include "capture/capture_fixture.h"
#include "capture/system_audio_capture.h"
#include "platform/audio/sound_server.h"
#include "platform/uuid.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <functional>

using capture::RecordingController;

using namespace testing_support;

namespace {

class Controller : public CaptureTest {};

}  // namespace

// Records two segments per track, one up to the pause and one after the resume, and follows them
// through joining and removal.
TEST_F(Controller, ThreeTracksRecordInSegmentsAndFinishIntoTrackFiles) {
    sound.playIntoMicrophone(speechWav(media.path(), "mic", 90));
    sound.playAsApplication(speechWav(media.path(), "app", 90), QStringLiteral("Sprecher 2"));
    const auto application = applicationNamed(QStringLiteral("Sprecher 2"));
    ASSERT_TRUE(application);

    // The shown time is measured against the wall clock around each step, not against the
    // planned waits, which a loaded machine stretches.
    const auto seconds = [](const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; };
    capture::RecordingController controller;
    QElapsedTimer outer;
    // `outer` starts before the call and `inner` after it has returned, so the true recording time
    // lies between the two. If starting took 0.3 s and the wait 2.0 s, the marker must lie between
    // 2.0 and about 2.3 s.
    outer.start();
    run(controller.startCapture(sources(true, true, application)));
    QElapsedTimer inner;
    inner.start();
    ASSERT_TRUE(controller.isRecording()) << controller.errorMessageText().toStdString();
    spin(2000);
    // The lower bound is read before the call it belongs to and the upper bound after it. Swapped,
    // they could exclude a correct time.
    const double markerEarliest = seconds(inner);
    controller.addMarker(QDateTime::currentDateTimeUtc());
    const double markerLatest = seconds(outer);
    spin(800);
    const double pauseEarliest = seconds(inner);
    run(controller.pause());
    const double pauseLatest = seconds(outer);
    ASSERT_TRUE(controller.isPaused());
    const double atPause = controller.elapsed();
    EXPECT_GE(atPause, pauseEarliest);
    EXPECT_LE(atPause, pauseLatest);
    spin(500);
    // Both clocks restart around the resume and after the paused half second, so that time spent
    // paused cannot hide inside the bounds of the second segment.
    outer.restart();
    run(controller.resume());
    inner.restart();
    ASSERT_TRUE(controller.isRecording()) << controller.errorMessageText().toStdString();
    spin(1500);
    const double finishEarliest = seconds(inner);
    const auto result = run(controller.finishDraft());
    const double finishLatest = seconds(outer);
    ASSERT_TRUE(result) << controller.errorMessageText().toStdString();
    // Finishing makes the track files but does not end the capture. It stays paused and
    // recoverable until its tracks are removed, so a result that could not be stored is not lost.
    EXPECT_TRUE(controller.isPaused());
    EXPECT_TRUE(controller.hasRecoverableCapture());
    // Finishing counts the running segment up to its end, as a pause does, and continues from
    // the pause, not from zero.
    EXPECT_GE(controller.draft()->elapsedBeforeCurrentSegment, atPause + finishEarliest);
    // With 2.9 s at the pause and a second segment of 1.5 to 1.7 s the value must lie between 4.4
    // and 4.6 s. A count begun again at zero would give about 1.5 s and fail the lower bound.
    EXPECT_LE(controller.draft()->elapsedBeforeCurrentSegment, atPause + finishLatest);

    ASSERT_EQ(result->tracks.size(), 3);
    // A copy, because the draft is gone after removeTracks while the last loop still needs the ids
    // and segment names.
    const QList<capture::CaptureTrackDraft> tracks = controller.draft()->tracks;
    EXPECT_EQ(result->tracks[0].label, "Mikrofon");
    EXPECT_EQ(result->tracks[1].label, "Systemaudio");
    EXPECT_EQ(result->tracks[2].label, "Sprecher 2");
    ASSERT_EQ(result->markers.size(), 1);
    EXPECT_GE(result->markers[0].relativeSeconds, markerEarliest);
    EXPECT_LE(result->markers[0].relativeSeconds, markerLatest);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(tracks[i].label.toStdString());
        EXPECT_EQ(result->tracks[i].id, tracks[i].id);
        const QStringList segments = segmentPaths(tracks[i]);
        // One segment for the start and one for the resume.
        ASSERT_EQ(segments.size(), 2);
        qint64 recorded = 0;
        for (const QString& segment : segments) {
            EXPECT_TRUE(QFileInfo::exists(segment));
            recorded += decodedFrames(segment, true);
        }
        const qint64 joined = decodedFrames(inRecordings(capture::trackFileName(tracks[i].id)), true);
        // Joining may change the length by up to one AAC frame of 1,024 samples, about 23 ms at
        // 44,100 Hz. A lost or doubled segment would be off by far more.
        EXPECT_NEAR(static_cast<double>(joined), static_cast<double>(recorded), 1024.0);
        // About 4.3 s are waited while recording; 3 s, or 132,300 frames, are required.
        EXPECT_GT(recorded, 44100 * 3);
        EXPECT_GT(rms(decodedMono(inRecordings(capture::trackFileName(tracks[i].id)))), 0.01);
    }
    EXPECT_TRUE(QFileInfo::exists(inRecordings(capture::kDraftFileName)));

    // Stands for the moment when the result has been taken over. With its last track removed the
    // draft ends, and its file and the segments are deleted.
    controller.removeTracks(capture::RecordingController::tracksToRemove(*result));
    EXPECT_FALSE(controller.draft());
    EXPECT_FALSE(controller.isPaused());
    EXPECT_FALSE(controller.hasRecoverableCapture());
    EXPECT_EQ(controller.elapsed(), 0);
    EXPECT_FALSE(QFileInfo::exists(inRecordings(capture::kDraftFileName)));
    for (const auto& track : tracks) {
        for (const QString& segment : segmentPaths(track)) EXPECT_FALSE(QFileInfo::exists(segment));
        // The joined files outlive the removal: they belong to the result, and deleting them here
        // would lose the recording.
        EXPECT_TRUE(QFileInfo::exists(inRecordings(capture::trackFileName(track.id))));
    }
}


// Walks one controller through a table of steps. Each row starts from the state the row before it
// left, so a row cannot be moved or dropped without changing the expectations after it.
TEST_F(Controller, TransitionsAndNoOps) {
    capture::RecordingController c;
    const QUuid session = platform::uuid::make();
    // What can be observed from outside after a step. In the expected rows `recoverable` equals
    // `paused`: a running capture is not offered for recovery, a waiting one is.
    struct State {
        bool recording, paused, restored, recoverable;
        int tracks;    // in the draft; -1: no draft
        int segments;  // names per track
        int markers;
    };
    // Without a draft the track count is -1 and the other two counts are 0, which sets a missing
    // draft apart from one that has no tracks.
    const auto now = [&]() {
        return State{c.isRecording(), c.isPaused(), c.isRestoredDraft(), c.hasRecoverableCapture(),
                     c.draft() ? static_cast<int>(c.draft()->tracks.size()) : -1,
                     c.draft() && !c.draft()->tracks.isEmpty() ? static_cast<int>(c.draft()->tracks[0].segmentFilenames.size()) : 0,
                     c.draft() ? static_cast<int>(c.draft()->markers.size()) : 0};
    };
    // Declared before the table because the finishing rows fill it and the removing rows read it.
    // The lambdas hold a reference, so the track ids are looked up when a row runs, not when the
    // table is built.
    std::optional<capture::LocalRecordingResult> finished;
    struct Step {
        const char* what;
        std::function<void()> act;
        State expected;
        QString message;  // errorMessage afterwards
    };
    const QString noSource = QStringLiteral("Wähle mindestens eine Audioquelle aus.");
    // Sets a known session id, so that the loop can check that pausing, finishing and removing a
    // track leave it unchanged.
    auto withSession = [&](bool microphone, bool system) {
        auto o = sources(microphone, system);
        o.sessionID = session;
        return o;
    };
    // A step that does not fit the state is ignored without a message and changes nothing, as the
    // repeated rows show. Only a start or resume that takes effect adds a segment name, hence 1
    // and later 2. Removing one of the two tracks leaves a capture that counts as restored and
    // still blocks a new start until its last track is gone.
    const QList<Step> steps{
        {"start without a source", [&] { run(c.startCapture(withSession(false, false))); }, {false, false, false, false, -1, 0, 0}, noSource},
        {"start", [&] { run(c.startCapture(withSession(true, true))); }, {true, false, false, false, 2, 1, 0}, {}},
        {"start while recording", [&] { run(c.startCapture(withSession(true, false))); }, {true, false, false, false, 2, 1, 0}, {}},
        {"resume while recording", [&] { run(c.resume()); }, {true, false, false, false, 2, 1, 0}, {}},
        {"restore while recording", [&] { EXPECT_FALSE(run(c.stopRecording())); }, {true, false, false, false, 2, 1, 0}, {}},
        {"marker", [&] { spin(600); c.addMarker(QDateTime::currentDateTimeUtc()); }, {true, false, false, false, 2, 1, 1}, {}},
        {"pause", [&] { run(c.pause()); }, {false, true, false, true, 2, 1, 1}, {}},
        {"pause while paused", [&] { run(c.pause()); }, {false, true, false, true, 2, 1, 1}, {}},
        {"marker while paused", [&] { c.addMarker(QDateTime::currentDateTimeUtc()); }, {false, true, false, true, 2, 1, 1}, {}},
        {"start while paused", [&] { run(c.startCapture(withSession(true, true))); }, {false, true, false, true, 2, 1, 1}, {}},
        {"resume", [&] { run(c.resume()); }, {true, false, false, false, 2, 2, 1}, {}},
        {"finish while recording", [&] { spin(600); finished = run(c.finishDraft()); }, {false, true, false, true, 2, 2, 1}, {}},
        {"finish again", [&] { finished = run(c.finishDraft()); }, {false, true, false, true, 2, 2, 1}, {}},
        {"remove one of two tracks", [&] { c.removeTracks({finished->tracks[0].id}); }, {false, true, true, true, 1, 2, 1}, {}},
        {"start while a restored capture waits", [&] { run(c.startCapture(withSession(true, false))); }, {false, true, true, true, 1, 2, 1}, {}},
        {"remove the last track", [&] { c.removeTracks({finished->tracks[1].id}); }, {false, false, false, false, -1, 0, 0}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        const State s = now();
        EXPECT_EQ(s.recording, step.expected.recording);
        EXPECT_EQ(s.paused, step.expected.paused);
        EXPECT_EQ(s.restored, step.expected.restored);
        EXPECT_EQ(s.recoverable, step.expected.recoverable);
        EXPECT_EQ(s.tracks, step.expected.tracks);
        EXPECT_EQ(s.segments, step.expected.segments);
        EXPECT_EQ(s.markers, step.expected.markers);
        EXPECT_FALSE(c.isStarting());
        EXPECT_FALSE(c.isStopping());
        // The first row's message must be gone after the successful start in the second: messages
        // do not outlast the next step that works.
        EXPECT_EQ(c.errorMessageText(), step.message);
        if (c.draft()) {
            EXPECT_EQ(c.draft()->sessionID, session);
            EXPECT_EQ(c.draft()->paused, !c.isRecording());
            // Reads the file back after each step. It is what survives the end of the program, so
            // it may not lag behind the draft in memory, not even by the paused flag.
            EXPECT_EQ(capture::readDraftFile(recordings()), c.draft());
        }
    }
    // Holds the result of the second finish, which lists both tracks again. It is independent of
    // the draft: its labels can still be read after both tracks have been removed.
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->tracks[0].label, "Mikrofon");
    EXPECT_EQ(finished->tracks[1].label, "Systemaudio");
    // The start options name no language, so this is the default.
    EXPECT_EQ(finished->audioLanguage, "auto");
    EXPECT_EQ(c.elapsed(), 0);
    EXPECT_FALSE(QFileInfo::exists(inRecordings(capture::kDraftFileName)));
}

// A folder in the draft's place makes the write fail for any user, while withdrawn write
// permission would not stop root.
TEST_F(Controller, ADraftThatCannotBeWrittenStartsNothing) {
    ASSERT_TRUE(QDir().mkpath(inRecordings(capture::kDraftFileName)));  // a folder where the file must go
    capture::RecordingController c;
    run(c.startCapture(sources(true, true)));
    // Nothing could be recorded: no capture stays to resume or finish.
    EXPECT_FALSE(c.isRecording());
    EXPECT_FALSE(c.isPaused());
    EXPECT_FALSE(c.hasRecoverableCapture());
    EXPECT_FALSE(c.draft());
    EXPECT_TRUE(c.errorMessageText().startsWith("Die Aufnahme konnte nicht gestartet werden: ")) << c.errorMessageText().toStdString();
    // Segment files may not be left behind either, since without a draft nothing would refer to
    // them.
    EXPECT_TRUE(QDir(recordings()).entryList({".capture-*"}, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QFileInfo(inRecordings(capture::kDraftFileName)).isDir()) << "what stood in the draft's place stays";

    // When the draft stops being writable between two segments, the capture waits paused.
    ASSERT_TRUE(QDir().rmdir(inRecordings(capture::kDraftFileName)));
    capture::RecordingController d;
    run(d.startCapture(sources(true, false)));
    ASSERT_TRUE(d.isRecording());
    run(d.pause());
    // The file has to go first, because mkpath cannot make a folder where a file stands.
    ASSERT_TRUE(QFile::remove(inRecordings(capture::kDraftFileName)));
    ASSERT_TRUE(QDir().mkpath(inRecordings(capture::kDraftFileName)));
    // Taken between the pause and the resume, so it holds the first segment. An equal list
    // afterwards shows both that the failed resume left no new file and that it kept what was
    // already recorded.
    const QStringList before = QDir(recordings()).entryList({".capture-*"}, QDir::Files | QDir::Hidden);
    run(d.resume());
    EXPECT_TRUE(d.isPaused());
    EXPECT_FALSE(d.isRecording());
    EXPECT_TRUE(d.errorMessageText().startsWith("Die Aufnahme konnte nicht fortgesetzt werden: ")) << d.errorMessageText().toStdString();
    EXPECT_EQ(QDir(recordings()).entryList({".capture-*"}, QDir::Files | QDir::Hidden), before);
}

// One source that fails must not cost the person the others: the capture runs, and the message
// names the missing source.
TEST_F(Controller, ASourceThatCannotStartLeavesTheOthersRecording) {
    sound.playIntoMicrophone(speechWav(media.path(), "mic", 30));
    capture::RecordingController c;
    // A process that is no client of the sound server, between two sources that start.
    run(c.startCapture(sources(true, true, capture::AudioCaptureApplication{999999, QStringLiteral("pacat"), QStringLiteral("Weg")})));
    ASSERT_TRUE(c.isRecording()) << c.errorMessageText().toStdString();
    EXPECT_FALSE(c.isPaused());
    EXPECT_EQ(c.errorMessageText(), "Die Aufnahme konnte nicht vollständig gestartet werden: " + capture::applicationUnavailableText() +
                                        " Sie läuft ohne „Weg“.");
    ASSERT_TRUE(c.draft());
    // The track that did not start stays in the draft, which lets a resume try it again. Only the
    // finish sorts it out, into tracksWithoutAudio.
    ASSERT_EQ(c.draft()->tracks.size(), 3);
    spin(1500);
    run(c.pause());
    // A resume tries the source again, and says so again.
    run(c.resume());
    ASSERT_TRUE(c.isRecording());
    EXPECT_EQ(c.errorMessageText(), "Die Aufnahme konnte nicht vollständig fortgesetzt werden: " +
                                        capture::applicationUnavailableText() + " Sie läuft ohne „Weg“.");
    spin(1000);

    const auto result = run(c.finishDraft());
    ASSERT_TRUE(result) << c.errorMessageText().toStdString();
    ASSERT_EQ(result->tracks.size(), 2);
    EXPECT_EQ(result->tracks[0].label, "Mikrofon");
    EXPECT_EQ(result->tracks[1].label, "Systemaudio");
    EXPECT_EQ(result->tracksWithoutAudio, QList<QUuid>{c.draft()->tracks[2].id});
    // 1.5 s before the pause and 1 s after the resume are recorded; more than 2 s must be in the
    // joined file, which the first segment alone could not supply.
    EXPECT_GT(decodedFrames(inRecordings(capture::trackFileName(result->tracks[0].id)), true), 44100 * 2);
    // The ids to remove must include the track without audio. A draft lives as long as it has a
    // track, so leaving that one out would keep the capture waiting.
    c.removeTracks(capture::RecordingController::tracksToRemove(*result));
    EXPECT_FALSE(c.draft());
    EXPECT_TRUE(QDir(recordings()).entryList({".capture-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// The sound server's own reasons reach the person in German, not in libpulse's words ("Entity
// killed"): a server that ends the capture's streams, and a server that goes away.
TEST_F(Controller, AStreamTheSoundServerEndsPausesTheCaptureWithAGermanReason) {
    const QString interrupted = QStringLiteral("Die Audioaufnahme wurde unterbrochen und pausiert. Du kannst sie fortsetzen. ");
    sound.playIntoMicrophone(speechWav(media.path(), "mic", 60));
    capture::RecordingController c;
    run(c.startCapture(sources(true, true)));
    ASSERT_TRUE(c.isRecording()) << c.errorMessageText().toStdString();
    spin(1000);
    // One record stream for the microphone and one for the system audio; another number would mean
    // that the helper hit something else or missed a track.
    ASSERT_EQ(sound.killClientRecordStreams(), 2);
    ASSERT_TRUE(pumpUntil([&] { return c.isPaused() && !c.isStopping(); }));
    EXPECT_EQ(c.errorMessageText().toStdString(), QString(interrupted + "Der Audiodienst hat den Audiostrom beendet.").toStdString());
    // For a capture that broke off by itself the interruption and the shown message are the same.
    EXPECT_EQ(c.interruption(), c.errorMessage());

    // The server is still there: the capture goes on, and then the server goes.
    run(c.resume());
    ASSERT_TRUE(c.isRecording()) << c.errorMessageText().toStdString();
    // The resume clears the old reason; otherwise the next failure could not be told from the
    // first.
    EXPECT_EQ(c.errorMessageText().toStdString(), "");
    spin(1000);
    sound.kill();
    ASSERT_TRUE(pumpUntil([&] { return c.isPaused() && !c.isStopping(); }));
    EXPECT_EQ(c.errorMessageText().toStdString(), QString(interrupted + platform::audio::soundServerUnreachableText()).toStdString());
    const auto result = run(c.finishDraft());
    ASSERT_TRUE(result) << c.errorMessageText().toStdString();
    EXPECT_EQ(result->tracks.size(), 2);
}

// A pause asked while another step is under way (the window's and the phone's pause at once, the
// controller's own pause after a failure and a person's, a pause during a resume or a finish)
// returns only once the capture is paused, never while it still records.
TEST_F(Controller, APauseWhileAnotherStepIsUnderWayReturnsPaused) {
    sound.playIntoMicrophone(speechWav(media.path(), "mic", 60));
    capture::RecordingController c;
    run(c.startCapture(sources(true, true)));
    ASSERT_TRUE(c.isRecording()) << c.errorMessageText().toStdString();
    // Checks the settled state. The segment count tells which steps ran: a start or resume adds
    // one name per track, a pause or finish none. The ASSERT_TRUE leaves only this lambda, and the
    // test goes on after it.
    const auto expectPaused = [&](int segments) {
        EXPECT_TRUE(c.isPaused());
        EXPECT_FALSE(c.isRecording());
        EXPECT_FALSE(c.isStopping());
        EXPECT_FALSE(c.isStarting());
        ASSERT_TRUE(c.draft());
        EXPECT_TRUE(c.draft()->paused);
        for (const auto& track : c.draft()->tracks) EXPECT_EQ(track.segmentFilenames.size(), segments);
        EXPECT_EQ(capture::readDraftFile(recordings()), c.draft());
    };
    spin(800);
    {
        SCOPED_TRACE("a pause under way");
        // The pause begins at the call, before anyone waits for it, as the check of isStopping
        // shows. Keeping the task in `first` lets a second pause arrive in the middle of it.
        auto first = c.pause();
        ASSERT_TRUE(c.isStopping());
        run(c.pause());
        expectPaused(1);
        // The first pause is collected only now. The state was already checked after the second,
        // which has to wait for the real end and not return early because a pause is under way.
        run(std::move(first));
        expectPaused(1);
    }
    {
        SCOPED_TRACE("a resume under way");
        auto resuming = c.resume();
        ASSERT_TRUE(c.isStarting());
        run(c.pause());
        // The resume is not called off: it has added its second segment, and the pause then ends
        // that one. Returning before the resume was through would leave the capture recording
        // after the pause.
        expectPaused(2);
        run(std::move(resuming));
        expectPaused(2);
    }
    run(c.resume());
    ASSERT_TRUE(c.isRecording());
    spin(800);
    {
        SCOPED_TRACE("a finish under way");
        auto finishing = c.finishDraft();
        ASSERT_TRUE(c.isStopping());
        run(c.pause());
        // Three names per track: the start, the interrupted resume and the full one. The finish
        // stops the running segment itself, so the pause only has to wait for it.
        expectPaused(3);
        // The pause in between may not spoil the finish, which still delivers its result with both
        // tracks.
        const auto result = run(std::move(finishing));
        ASSERT_TRUE(result) << c.errorMessageText().toStdString();
        EXPECT_EQ(result->tracks.size(), 2);
    }
}
