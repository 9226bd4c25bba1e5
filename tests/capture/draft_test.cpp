// The capture draft file: its JSON form, what counts as no draft, and how a controller loads it.

#include "capture/capture_draft.h"
#include "capture/recording_controller.h"
#include "common/testing.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "store/library_store.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using capture::CaptureDraft;
using capture::RecordingController;

using namespace testing_support;

namespace {

// These tests check a capture draft in two ways: as JSON through the encoder and decoder, and as a
// file on disk that a controller picks up. The fixture points the app data folder at a temporary
// one before each test body runs, so every path derived from it lands there. Tests of loading put
// the file in place first and construct a `RecordingController` afterwards, because its state is
// examined straight after construction. The raw byte helpers bypass the encoder, which lets a test
// plant content that the encoder would not produce and see whether it was touched.
class Draft : public ::testing::Test {
protected:
    void SetUp() override {
        platform::paths::overrideAppDataFolder(data.path());
        ASSERT_TRUE(platform::paths::ensureAppDataFolder());
    }
    // Spelled out here rather than taken from the capture code, so a renamed draft file shows up
    // as a failure: the permission test calls stat on this path after the controller has saved.
    QString draftPath() const { return store::recordingsDirectory() + QStringLiteral("/.active-mac-capture.json"); }
    // Truncation matters because one test writes many drafts in a row, and a shorter one must not
    // keep the tail of a longer one. The file closes when `f` goes out of scope, so the bytes are
    // written out before the caller builds a controller.
    void writeDraft(const QByteArray& bytes) const {
        QFile f(draftPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A file that is gone reads as an empty array, so comparing with the non-empty bytes written
    // earlier also catches a deleted draft.
    QByteArray draftBytes() const {
        QFile f(draftPath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    TempFolder data;
};

// Leaves the optional settings unset. The identifiers are new on each call, so two results never
// compare equal; keep one and compare against that.
CaptureDraft plainDraft() {
    CaptureDraft d;
    d.sessionID = platform::uuid::make();
    // The 250 ms give the date a fraction that a double holds exactly. The marker below lies 1.5 s
    // later, matching its own offset.
    d.startedAt = QDateTime::fromMSecsSinceEpoch(1'740'000'000'250, Qt::UTC);
    d.tracks << capture::CaptureTrackDraft{platform::uuid::make(), QStringLiteral("Mikrofon"), true, std::nullopt,
                                  {capture::segmentFileName(d.sessionID, 0)}};
    d.markers << records::MarkerPayload{1.5, QDateTime::fromMSecsSinceEpoch(1'740'000'001'750, Qt::UTC)};
    d.elapsedBeforeCurrentSegment = 12.5;
    d.paused = false;
    return d;
}

QJsonObject jsonOf(const CaptureDraft& d) {
    auto bytes = capture::encodeDraft(d);
    EXPECT_TRUE(bytes.ok());
    return QJsonDocument::fromJson(*bytes).object();
}

}  // namespace

TEST_F(Draft, RoundTripsWithAndWithoutItsOptionalSettings) {
    const CaptureDraft plain = plainDraft();
    const QJsonObject json = jsonOf(plain);
    QStringList keys = json.keys();
    keys.sort();
    // The exact list also shows that unset optional settings are left out, not written as null.
    EXPECT_EQ(keys, (QStringList{"elapsedBeforeCurrentSegment", "markers", "paused", "sessionID", "startedAt", "tracks"}));
    EXPECT_EQ(json.value("sessionID").toString(), platform::uuid::toText(plain.sessionID));
    EXPECT_EQ(json.value("sessionID").toString(), json.value("sessionID").toString().toUpper());
    // Seconds since 2001-01-01, with the fraction.
    EXPECT_DOUBLE_EQ(json.value("startedAt").toDouble(), 1'740'000'000.25 - 978'307'200.0);
    EXPECT_TRUE(json.value("markers").toArray().at(0).toObject().value("absoluteDate").isDouble());
    EXPECT_FALSE(json.value("tracks").toArray().at(0).toObject().contains("application"));
    auto back = capture::decodeDraft(*capture::encodeDraft(plain));
    ASSERT_TRUE(back.ok()) << back.errorMessage().toStdString();
    EXPECT_EQ(*back, plain);

    CaptureDraft full = plain;
    full.recordingKind = QStringLiteral("meeting");
    full.audioLanguage = QStringLiteral("de");
    full.summaryLanguage = QStringLiteral("en");
    full.transcriptionModels = QList<records::TranscriptionModelSelectionPayload>{{QStringLiteral("whisper:base"), QStringLiteral("de"), true}};
    full.primaryTranscriptionModel = QStringLiteral("whisper:base");
    full.summaryModelOverride = QStringLiteral("openai::gpt");
    full.summaryReasoningEffortOverride = QStringLiteral("high");
    // This track has an application but no segments yet, so the round trip covers an empty list of
    // names too.
    full.tracks << capture::CaptureTrackDraft{platform::uuid::make(), QStringLiteral("Sprecher 2"), false,
                                     capture::AudioCaptureApplication{4242, QStringLiteral("paplay"), QStringLiteral("Sprecher 2")}, {}};
    const QJsonObject application = jsonOf(full).value("tracks").toArray().at(1).toObject().value("application").toObject();
    // Equality with the whole object rules out extra keys: the `id()` checked next is built from
    // the bundle identifier and the process number and is not stored.
    EXPECT_EQ(application, QJsonObject({{"processIdentifier", 4242}, {"bundleIdentifier", "paplay"}, {"name", "Sprecher 2"}}));
    EXPECT_EQ(full.tracks[1].application->id(), "paplay:4242");
    back = capture::decodeDraft(*capture::encodeDraft(full));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, full);
}

TEST_F(Draft, AFileThatIsNoDraftLeavesTheControllerIdleAndStaysOnDisk) {
    // Each case alters a fresh copy of this one object in a single place, so a refusal can be
    // traced to that change.
    const QJsonObject valid = jsonOf(plainDraft());
    struct Case {
        const char* what;
        std::function<void(QJsonObject&)> change;
    };
    // Qt's JSON accessors return copies, so the changed track has to be put back into the array
    // and the array back into the object; otherwise the draft would stay valid.
    const auto inTrack = [](QJsonObject& o, const std::function<void(QJsonObject&)>& change) {
        QJsonArray tracks = o.value("tracks").toArray();
        QJsonObject track = tracks.at(0).toObject();
        change(track);
        tracks[0] = track;
        o["tracks"] = tracks;
    };
    // The wrong types check that nothing is converted: the text "false" is no flag, and neither is
    // the number 1.
    const QList<Case> cases{
        {"start date as ISO 8601 text", [](QJsonObject& o) { o["startedAt"] = "2025-02-19T21:20:00Z"; }},
        {"no paused flag", [](QJsonObject& o) { o.remove("paused"); }},
        {"no elapsed time", [](QJsonObject& o) { o.remove("elapsedBeforeCurrentSegment"); }},
        {"no markers", [](QJsonObject& o) { o.remove("markers"); }},
        {"no tracks", [](QJsonObject& o) { o.remove("tracks"); }},
        {"no session", [](QJsonObject& o) { o.remove("sessionID"); }},
        {"session not a UUID", [](QJsonObject& o) { o["sessionID"] = "abc"; }},
        {"paused as text", [](QJsonObject& o) { o["paused"] = "false"; }},
        {"paused as null", [](QJsonObject& o) { o["paused"] = QJsonValue::Null; }},
        {"microphone as a number", [&](QJsonObject& o) { inTrack(o, [](QJsonObject& t) { t["microphone"] = 1; }); }},
        {"track without segment names", [&](QJsonObject& o) { inTrack(o, [](QJsonObject& t) { t.remove("segmentFilenames"); }); }},
        {"application without a name", [&](QJsonObject& o) {
             // Both other keys are present, so only the absent name can cause the refusal.
             inTrack(o, [](QJsonObject& t) { t["application"] = QJsonObject{{"processIdentifier", 1}, {"bundleIdentifier", "x"}}; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject broken = valid;
        c.change(broken);
        const QByteArray bytes = QJsonDocument(broken).toJson(QJsonDocument::Compact);
        writeDraft(bytes);
        RecordingController controller;
        EXPECT_FALSE(controller.draft());
        EXPECT_FALSE(controller.isPaused());
        EXPECT_FALSE(controller.hasRecoverableCapture());
        EXPECT_EQ(controller.elapsed(), 0);
        // Refusing a draft must neither delete nor rewrite the file.
        EXPECT_EQ(draftBytes(), bytes);
    }
    writeDraft("not json");
    RecordingController controller;
    EXPECT_FALSE(controller.draft());
    EXPECT_EQ(draftBytes(), "not json");
}

TEST_F(Draft, ADraftWrittenDuringASegmentLoadsAsAPausedRestoredCapture) {
    CaptureDraft d = plainDraft();
    d.paused = false;  // the process ended while a segment was running
    ASSERT_TRUE(capture::writeDraftFile(store::recordingsDirectory(), d));
    RecordingController controller;
    ASSERT_TRUE(controller.draft());
    // The loaded draft still says `paused = false`; the paused state expected below comes from the
    // controller, not from this field.
    EXPECT_EQ(*controller.draft(), d);
    EXPECT_FALSE(controller.isRecording());
    EXPECT_TRUE(controller.isPaused());
    EXPECT_TRUE(controller.isRestoredDraft());
    EXPECT_TRUE(controller.hasRecoverableCapture());
    // Just the stored 12.5 s: the time that passed since `startedAt` is not added.
    EXPECT_DOUBLE_EQ(controller.elapsed(), 12.5);
}

TEST_F(Draft, WritingGivesAnOwnerOnlyFileAndWithoutADraftTouchesNothing) {
    {
        writeDraft("left by someone else");
        RecordingController idle;
        ASSERT_FALSE(idle.draft());
        // With no draft held, saving reports success and writes nothing, so the foreign file
        // survives.
        EXPECT_TRUE(idle.persistDraft());
        EXPECT_EQ(draftBytes(), "left by someone else");
    }
    ASSERT_TRUE(capture::writeDraftFile(store::recordingsDirectory(), plainDraft()));
    RecordingController controller;
    ASSERT_TRUE(controller.draft());
    CaptureDraft changed = *controller.draft();
    changed.recordingKind = QStringLiteral("interview");
    controller.setDraft(changed);
    ASSERT_TRUE(controller.persistDraft());
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(draftPath()).constData(), &st), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(capture::decodeDraft(draftBytes())->recordingKind, QStringLiteral("interview"));
}

TEST_F(Draft, SegmentNamesCarrySessionTrackIndexAndAFreshId) {
    const QUuid session = platform::uuid::make();
    const QString first = capture::segmentFileName(session, 0);
    const QString second = capture::segmentFileName(session, 1);
    // Group 1 is the track index, group 2 the upper-case identifier made for each name. The
    // anchors reject anything before or after.
    const QRegularExpression form(QStringLiteral("^\\.capture-%1-(\\d+)-([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})\\.m4a$")
                                      .arg(platform::uuid::toText(session)));
    const auto a = form.match(first);
    const auto b = form.match(second);
    ASSERT_TRUE(a.hasMatch()) << first.toStdString();
    ASSERT_TRUE(b.hasMatch()) << second.toStdString();
    EXPECT_EQ(a.captured(1), "0");
    EXPECT_EQ(b.captured(1), "1");
    EXPECT_NE(a.captured(2), b.captured(2));
    // Same session and same index, yet another name: a further segment of a track does not reuse
    // the file name of an earlier one.
    EXPECT_NE(capture::segmentFileName(session, 0), first);
}
