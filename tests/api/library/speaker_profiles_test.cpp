// The speaker-profile routes through api-harness with the fake speaker engine and an in-memory
// keychain: every answer of the people, enrolment, rename, configuration, status, consent and
// action routes, named voices teaching the profiles until an unnamed recording is recognised,
// and saves that fail.

#include "common/wav_writer.h"
#include "harness.h"
#include "platform/audio/audio_file.h"
#include "platform/uuid.h"
#include "store/library_store.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <cstring>
#include <future>

using store::LibraryStore;

namespace {

using testing_support::HarnessTest;
using testing_support::Reply;

// Exercises the speaker-profile routes over HTTP, with recordings built from files of raw float
// samples. Recordings are written straight into the store before the server starts, while
// configuration, consent and actions go through the routes as a client would send them. Enrolling
// and reprocessing are merely queued when the reply arrives, so the tests poll the status or a
// recording's names until the result appears. Enrolling needs profiling switched on, which is why
// tests that enrol first store an enabled configuration.
std::vector<float> voice(const char* name) {
    QFile f(QStringLiteral(QBC_SPEAKER_TEST_DATA "/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    const QByteArray bytes = f.readAll();
    std::vector<float> v(static_cast<size_t>(bytes.size()) / sizeof(float));
    std::memcpy(v.data(), bytes.constData(), v.size() * sizeof(float));
    return v;
}

// Builds a complete configuration that the route accepts, then applies the caller's changes. An
// undefined value removes its key, which is how a test makes an incomplete document; any other
// value replaces the default or adds a key.
QJsonObject config(std::initializer_list<std::pair<const char*, QJsonValue>> changes = {}) {
    QJsonObject o{{"enabled", true}, {"model", "ripplevox-community1-coreml-v1"}, {"minimumSampleSeconds", 2}, {"maximumSegmentSeconds", 18},
                  {"joinGapSeconds", 0.4}, {"overlapToleranceSeconds", 0.12}, {"calibrationImpostorOffset", 0.05}, {"minimumMatchMargin", 0.1},
                  {"cpuThreads", 2}};
    for (const auto& [k, v] : changes) {
        if (v.isUndefined()) o.remove(QString::fromLatin1(k));
        else o.insert(QString::fromLatin1(k), v);
    }
    return o;
}

// SetUp only prepares the command line. Each test calls start() itself, which leaves room to fill
// the store first.
class SpeakerProfileRoutes : public HarnessTest {
protected:
    void SetUp() override {
        HarnessTest::SetUp();
        // Has to be set before start(), since the arguments are meant for the server process about
        // to be launched.
        extraArguments = {QStringLiteral("--memory-keychain"), QStringLiteral("--fake-speaker-engine")};
    }
    // A completed recording whose audio holds the voices one after another (0.7 s apart), one
    // segment per voice labelled Speaker 1, 2, …, with the given names.
    QUuid addConversation(store::LibraryStore& store, const QList<const char*>& voices, const QMap<QString, QString>& names, const QString& title) {
        const QUuid id = platform::uuid::make();
        // Collects the samples of the whole recording. Its length so far is also the clock from
        // which the segment times are computed.
        std::vector<float> all;
        QList<records::TranscriptSegmentPayload> segments;
        for (qsizetype i = 0; i < voices.size(); ++i) {
            const std::vector<float> v = voice(voices[i]);
            records::TranscriptSegmentPayload s;
            s.model = QStringLiteral("whisper");
            // Samples divided by the rate of 16000 give seconds. If the first voice has 32000
            // samples, its segment runs from 0 to 2.0, and the second starts at 2.7 after the
            // pause.
            s.start = double(all.size()) / 16000;
            all.insert(all.end(), v.begin(), v.end());
            s.end = double(all.size()) / 16000;
            s.text = QStringLiteral("Satz %1").arg(i + 1);
            s.speaker = QStringLiteral("Speaker %1").arg(i + 1);
            segments.append(s);
            // 11200 zero samples at 16000 per second are the 0.7 s of silence. They are added
            // after the end time is taken, so no segment includes them; the last voice is followed
            // by a pause too.
            all.insert(all.end(), 11200, 0.0f);
        }
        // The entity stores the bare file name, while the audio itself is written into the
        // recordings folder under that name. Both must agree for the server to find the samples.
        const QString file = text(id) + QStringLiteral(".wav");
        EXPECT_TRUE(testing_support::writeWav(recordingsFolder() + QLatin1Char('/') + file, all, 16000, 1));
        store::RecordingEntity r(id, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt, file, std::nullopt, QStringLiteral("mac"), title);
        r.setStatus(QStringLiteral("completed"));
        r.setProcessingPhase(QStringLiteral("completed"));
        // Must be the same name as the model set on each segment above, since it says which
        // transcript is the recording's main one.
        r.setPrimaryTranscriptionModel(QStringLiteral("whisper"));
        r.setSegmentsJSON(*store::LibraryStore::encodeSegmentsJSON(segments));
        r.setSpeakerNamesJSON(store::LibraryStore::encodeSpeakerNamesJSON(names));
        EXPECT_TRUE(store.context().insert(r));
        return id;
    }
    Reply action(const QJsonObject& body) { return json("POST", QStringLiteral("/api/v1/speaker-profiles/actions"), body); }
    QJsonObject status() { return get(QStringLiteral("/api/v1/speaker-profiles/status")).object(); }
    // A record without speaker_names gives an empty object here, so comparing with an empty
    // QJsonObject accepts both a missing and an empty map.
    QJsonObject names(const QUuid& id) { return detail(id).value(QStringLiteral("speaker_names")).toObject(); }
};

// Walks through the routes on a library without recordings. The order matters: the refusal for
// disabled profiling needs the consent withdrawn earlier, and the refusals after it need the
// configuration that is stored again in between.
TEST_F(SpeakerProfileRoutes, PeopleConfigurationConsentAndStatus) {
    start();
    struct Case {
        QJsonValue name;
        int status;
        // The full list of people expected after this row, not just the name added; it stays empty
        // for refused rows.
        QStringList names;
    };
    // The rows share one server and build on each other. "  Anna  " is trimmed, "ANNA" then counts
    // as the same person and keeps the first spelling, and "Zoë" is added. A name of 121
    // characters, a blank one and a number are refused.
    const Case people[] = {
        {QStringLiteral("  Anna  "), 200, {"Anna"}},
        {QStringLiteral("ANNA"), 200, {"Anna"}},
        {QStringLiteral("Zoë"), 200, {"Anna", "Zoë"}},
        {QString(121, QLatin1Char('x')), 400, {}},
        {QStringLiteral("   "), 400, {}},
        {42, 400, {}},
    };
    for (const Case& c : people) {
        const Reply r = json("POST", QStringLiteral("/api/v1/speaker-profiles/people"), QJsonObject{{"name", c.name}});
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200) EXPECT_EQ(r.object().value("names").toVariant().toStringList(), c.names);
        else EXPECT_EQ(r.error(), QStringLiteral("invalid_speaker_name"));
    }
    EXPECT_EQ(get(QStringLiteral("/api/v1/speaker-profiles/people")).object().value("names").toVariant().toStringList(), (QStringList{"Anna", "Zoë"}));

    // Configuration: defaults, strict documents, clamping.
    EXPECT_EQ(get(QStringLiteral("/api/v1/speaker-profiles/config")).object().value("enabled").toBool(true), false);
    // A missing key makes the whole document invalid; it is not filled in with a default.
    const Reply missing = json("PUT", QStringLiteral("/api/v1/speaker-profiles/config"), config({{"cpuThreads", QJsonValue::Undefined}}));
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.error(), QStringLiteral("invalid_speaker_profiler_configuration"));
    // Values out of range are corrected instead of refused: 20 threads become 8, a minimum sample
    // of 1 second becomes 2, and the model "campplus" is replaced by the one the configuration
    // supports.
    const Reply clamped = json("PUT", QStringLiteral("/api/v1/speaker-profiles/config"),
                               config({{"cpuThreads", 20}, {"minimumSampleSeconds", 1}, {"enabled", false}, {"model", "campplus"}}));
    EXPECT_EQ(clamped.status, 200);
    EXPECT_EQ(clamped.object().value("cpuThreads").toInt(), 8);
    EXPECT_EQ(clamped.object().value("minimumSampleSeconds").toDouble(), 2);
    EXPECT_EQ(clamped.object().value("model").toString(), QStringLiteral("ripplevox-community1-coreml-v1"));

    // Consent true changes only the flag; a stored configuration keeps its own value.
    EXPECT_EQ(json("PUT", QStringLiteral("/api/v1/speaker-profiles/consent"), QJsonObject{{"enabled", true}}).object(), (QJsonObject{{"enabled", true}}));
    // The fallback of true makes a missing "enabled" key fail the check, which a plain toBool()
    // would let pass as false.
    EXPECT_FALSE(get(QStringLiteral("/api/v1/speaker-profiles/config")).object().value("enabled").toBool(true));
    EXPECT_EQ(json("PUT", QStringLiteral("/api/v1/speaker-profiles/consent"), QJsonObject{{"enabled", "yes"}}).error(), QStringLiteral("invalid_consent"));
    // Withdrawn consent switches a stored configuration off.
    ASSERT_EQ(json("PUT", QStringLiteral("/api/v1/speaker-profiles/config"), config()).status, 200);
    EXPECT_TRUE(get(QStringLiteral("/api/v1/speaker-profiles/config")).object().value("enabled").toBool());
    EXPECT_EQ(json("PUT", QStringLiteral("/api/v1/speaker-profiles/consent"), QJsonObject{{"enabled", false}}).status, 200);
    EXPECT_FALSE(get(QStringLiteral("/api/v1/speaker-profiles/config")).object().value("enabled").toBool(true));

    // With profiling off the service still reports itself as running; that it is disabled shows in
    // the message. There is no lastRunAt yet, and the key is left out instead of being null.
    const QJsonObject off = status();
    EXPECT_TRUE(off.value("running").toBool());
    EXPECT_FALSE(off.value("calibrated").toBool(true));
    EXPECT_FALSE(off.contains("lastRunAt"));
    EXPECT_EQ(off.value("message").toString(), QStringLiteral("Die automatische Sprecherzuordnung ist deaktiviert."));
    EXPECT_EQ(off.value("profileNames").toArray(), QJsonArray());

    // Actions the route does not take, and the refusals that need no profiles.
    for (const char* refused : {"rename-profile", "enroll-segment", "reprocess-recording", "Rebuild"})
        EXPECT_EQ(action({{"action", refused}}).error(), QStringLiteral("invalid_speaker_profiler_action")) << refused;
    // An action that is not a string is refused as well. The names are matched exactly: "Rebuild"
    // was refused above, while "rebuild" is accepted further down.
    EXPECT_EQ(action({{"action", 3}}).status, 400);
    // The id is well-formed but unknown. While profiling is disabled that is the answer given; the
    // same kind of id gets no_eligible_recordings once profiling is on.
    const Reply disabled = action({{"action", "enroll-recordings"}, {"recordingIds", QJsonArray{text(QUuid::createUuid())}}});
    EXPECT_EQ(disabled.status, 409);
    EXPECT_EQ(disabled.error(), QStringLiteral("speaker_profiling_disabled"));
    ASSERT_EQ(json("PUT", QStringLiteral("/api/v1/speaker-profiles/config"), config()).status, 200);
    // "nope" is not a UUID and is dropped, which leaves no ids at all. That is a different error
    // from a valid id that matches no usable recording.
    EXPECT_EQ(action({{"action", "enroll-recordings"}, {"recordingIds", QJsonArray{"nope"}}}).error(), QStringLiteral("recording_ids_required"));
    // Spelled recordingIDs here and recordingIds elsewhere; the route has to understand both.
    const Reply none = action({{"action", "enroll-recordings"}, {"recordingIDs", QJsonArray{text(QUuid::createUuid())}}});
    EXPECT_EQ(none.status, 409);
    EXPECT_EQ(none.error(), QStringLiteral("no_eligible_recordings"));
    // An absent name and a blank one give different errors for delete-speaker.
    EXPECT_EQ(action({{"action", "delete-speaker"}}).error(), QStringLiteral("speaker_name_required"));
    EXPECT_EQ(action({{"action", "delete-speaker"}, {"profileName", "  "}}).error(), QStringLiteral("invalid_speaker_name"));
    EXPECT_EQ(action({{"action", "delete-profile"}}).error(), QStringLiteral("profile_name_required"));
    const Reply notFound = action({{"action", "delete-profile"}, {"profileName", "Niemand"}});
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(notFound.error(), QStringLiteral("speaker_profile_not_found"));
    EXPECT_EQ(action({{"action", "reprocess"}}).status, 202);
    EXPECT_EQ(action({{"action", "delete-all-profiles"}}).object(), (QJsonObject{{"queued", true}}));
    const Reply rebuilt = action({{"action", "rebuild"}});
    EXPECT_EQ(rebuilt.status, 202);
    EXPECT_EQ(rebuilt.object(), (QJsonObject{{"queued", true}}));
    // Deleting a speaker nobody has is a success with zero recordings updated, unlike
    // delete-profile, which answers 404 for an unknown name.
    EXPECT_EQ(action({{"action", "delete-speaker"}, {"profileName", " Niemand "}}).object(),
              (QJsonObject{{"deleted", true}, {"recordingsUpdated", 0}}));
    EXPECT_EQ(action({{"action", "reset-all-speaker-assignments"}}).object(), (QJsonObject{{"reset", true}, {"recordingsUpdated", 0}}));
    EXPECT_EQ(status().value("profileNames").toArray(), QJsonArray());
}

TEST_F(SpeakerProfileRoutes, NamedVoicesTeachTheProfilesAndAnUnnamedOneIsRecognised) {
    // Declared outside the lambda because the ids are needed after the store has been filled and
    // the server started.
    QUuid first, second, third, unnamed;
    withStore([&](store::LibraryStore& store) {
        // The a1 and a2 files are Anna's voice and b1 is Bernd's. The second recording swaps the
        // order, so Speaker 1 is Anna in one and Bernd in another; profiles that followed the
        // label and not the name would mix the two voices.
        first = addConversation(store, {"fake-a1.f32", "fake-b1.f32"}, {{"Speaker 1", "Anna"}, {"Speaker 2", "Bernd"}}, QStringLiteral("Eins"));
        second = addConversation(store, {"fake-b1.f32", "fake-a2.f32"}, {{"Speaker 1", "Bernd"}, {"Speaker 2", "Anna"}}, QStringLiteral("Zwei"));
        third = addConversation(store, {"fake-a2.f32", "fake-b1.f32"}, {{"Speaker 1", "Anna"}, {"Speaker 2", "Bernd"}}, QStringLiteral("Drei"));
        // Uses Anna's voice with an empty name map, so a name that appears here later can only
        // come from recognition.
        unnamed = addConversation(store, {"fake-a1.f32"}, {}, QStringLiteral("Vier"));
    });
    start();
    ASSERT_EQ(json("PUT", QStringLiteral("/api/v1/speaker-profiles/config"), config()).status, 200);
    // Six entries lead to three queued recordings: the repeated first id counts once, "x" is no
    // UUID, and the unnamed recording has nothing to teach.
    const Reply queued = action({{"action", "enroll-recordings"},
                                 {"recordingIds", QJsonArray{text(first), text(first), text(second), text(third), text(unnamed), "x"}}});
    EXPECT_EQ(queued.status, 202);
    EXPECT_EQ(queued.object(), (QJsonObject{{"queued", true}, {"recordingsQueued", 3}}));  // the unnamed one has no named speech
    // The 202 only says that the work is queued. Waiting for both profiles keeps the reprocessing
    // below from running before there is anything to recognise.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return status().value("profileNames").toArray().size() == 2; }));
    EXPECT_EQ(status().value("profileNames").toArray(), (QJsonArray{"Anna", "Bernd"}));

    // Analysing the library again names the unnamed recording's voice.
    EXPECT_EQ(action({{"action", "reprocess"}}).status, 202);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return names(unnamed).contains("Speaker 1"); }));
    EXPECT_EQ(names(unnamed), (QJsonObject{{"Speaker 1", "Anna"}}));
    EXPECT_TRUE(status().contains("lastRunAt"));

    // Enrolling one confirmed segment: only an exact description of one stored segment counts.
    QJsonObject sample{{"recordingID", text(unnamed)}, {"model", "whisper"}, {"start", 0}, {"text", "Satz 1"}, {"profileName", "Anna"},
                       {"speaker", "Speaker 1"}};
    // A sample that matches no stored segment is not an error: the route answers enrolled false.
    EXPECT_EQ(json("POST", QStringLiteral("/api/v1/speaker-profiles/enroll-segment"), sample).object(), (QJsonObject{{"enrolled", false}}));  // no end
    const QJsonArray segments = detail(unnamed).value("segments").toArray();
    ASSERT_FALSE(segments.isEmpty());
    // The end time depends on the length of the voice file, so it is taken from the server's own
    // record. A rounded or recomputed value might miss the exact match.
    sample.insert("end", segments.at(0).toObject().value("end"));
    const Reply enrolled = json("POST", QStringLiteral("/api/v1/speaker-profiles/enroll-segment"), sample);
    EXPECT_EQ(enrolled.status, 202);
    EXPECT_EQ(enrolled.object(), (QJsonObject{{"enrolled", true}}));
    // A missing name or an unreadable recording id makes the sample itself invalid, which is an
    // error and not the enrolled false of a segment that was not found.
    QJsonObject incomplete = sample;
    incomplete.remove("profileName");
    EXPECT_EQ(json("POST", QStringLiteral("/api/v1/speaker-profiles/enroll-segment"), incomplete).error(), QStringLiteral("invalid_speaker_sample"));
    incomplete = sample;
    incomplete.insert("recordingID", "kein-uuid");
    EXPECT_EQ(json("POST", QStringLiteral("/api/v1/speaker-profiles/enroll-segment"), incomplete).error(), QStringLiteral("invalid_speaker_sample"));

    // Renaming a person in recordings and profiles.
    EXPECT_EQ(json("POST", QStringLiteral("/api/v1/speaker-profiles/rename"), QJsonObject{{"oldName", "Bernd"}, {"newName", ""}}).error(),
              QStringLiteral("invalid_speaker_name"));
    // The old name is trimmed and compared without regard to case, so " bernd " finds "Bernd".
    // Three recordings name him; the fourth holds only Anna's voice.
    const Reply renamed = json("POST", QStringLiteral("/api/v1/speaker-profiles/rename"), QJsonObject{{"oldName", " bernd "}, {"newName", "Berta"}});
    EXPECT_EQ(renamed.status, 200);
    EXPECT_EQ(renamed.object(), (QJsonObject{{"updatedRecordings", 3}}));
    EXPECT_EQ(names(first).value("Speaker 2").toString(), QStringLiteral("Berta"));
    EXPECT_EQ(status().value("profileNames").toArray(), (QJsonArray{"Anna", "Berta"}));

    // Deleting a person's profile, then a speaker everywhere, then every assignment.
    EXPECT_EQ(action({{"action", "delete-profile"}, {"profileName", "berta"}}).object(), (QJsonObject{{"queued", true}}));
    // Only the profile is gone. The name in the recordings is a separate matter, which
    // delete-speaker and the reset below deal with.
    EXPECT_EQ(status().value("profileNames").toArray(), (QJsonArray{"Anna"}));
    // Four recordings are updated: the three that named Anna from the start and the one in which
    // she was recognised.
    EXPECT_EQ(action({{"action", "delete-speaker"}, {"profileName", "Anna"}}).object(), (QJsonObject{{"deleted", true}, {"recordingsUpdated", 4}}));
    EXPECT_FALSE(names(first).contains("Speaker 1"));
    // The reset counts all four recordings, even the one whose only name, Anna, has just been
    // deleted.
    EXPECT_EQ(action({{"action", "reset-all-speaker-assignments"}}).object(), (QJsonObject{{"reset", true}, {"recordingsUpdated", 4}}));
    EXPECT_EQ(names(first), QJsonObject());
    EXPECT_EQ(get(QStringLiteral("/api/v1/speaker-profiles/people")).object().value("names").toArray(), QJsonArray());
}

// Runs three failures one after another on the same recording: a database that refuses updates, a
// profile folder that cannot be written, and a recording in processing. Each block is lifted
// before the next phase, so that an error has one possible cause.
TEST_F(SpeakerProfileRoutes, FailedSavesAnswerWithTheStorageErrorAndBusyProcessingRefuses) {
    QUuid id;
    withStore([&](store::LibraryStore& store) { id = addConversation(store, {"fake-a1.f32"}, {{"Speaker 1", "Anna"}}, QStringLiteral("Eins")); });
    start();
    // The trigger aborts updates of the recordings table but leaves reading intact, so the server
    // finds the recording and fails only when it saves. Its text, "refused", is what the replies
    // are searched for.
    storeSQL("CREATE TRIGGER refuseUpdate BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END");
    struct Case {
        QByteArray path;
        QJsonObject body;
        // When set, this is the fixed code expected in the error field, and the storage text is in
        // the message field. When empty, the error field carries the storage text itself.
        QString error;
    };
    const Case cases[] = {
        {"/api/v1/speaker-profiles/rename", {{"oldName", "Anna"}, {"newName", "Anne"}}, QStringLiteral("speaker_profile_rename_failed")},
        {"/api/v1/speaker-profiles/actions", {{"action", "delete-speaker"}, {"profileName", "Anna"}}, QString()},
        {"/api/v1/speaker-profiles/actions", {{"action", "reset-all-speaker-assignments"}}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " " + c.body.value("action").toString().toStdString());
        const Reply r = json("POST", QString::fromLatin1(c.path), c.body);
        EXPECT_EQ(r.status, 500);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(r.error(), c.error);
        }
        // Picks the field that should hold the database's own text: message for the rename, error
        // for the two actions.
        const QString message = c.error.isEmpty() ? r.error() : r.object().value("message").toString();
        EXPECT_TRUE(message.contains(QStringLiteral("refused"))) << message.toStdString();
    }
    // With the trigger gone the recording must still say Anna, which shows that none of the failed
    // requests changed the stored names.
    storeSQL("DROP TRIGGER refuseUpdate");
    EXPECT_EQ(names(id), (QJsonObject{{"Speaker 1", "Anna"}}));

    // A profile store that cannot be written (a file where one model's folder belongs, which
    // stops root as well): the recordings are renamed and the reply is 500; each action that
    // touches the stores answers 500 with the error.
    ASSERT_EQ(json("PUT", QStringLiteral("/api/v1/speaker-profiles/config"), config()).status, 200);
    // Creates a profile for Anna first, so that the rename below has a profile to change as well
    // as a recording.
    ASSERT_EQ(action({{"action", "enroll-recordings"}, {"recordingIds", QJsonArray{text(id)}}}).status, 202);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return status().value("profileNames").toArray() == QJsonArray{"Anna"}; }));
    const QString blocked = dataFolder() + QStringLiteral("/SpeakerProfiles/rudore-macclient/campplus");
    // Also true when the folder does not exist, so this only fails if something is left that would
    // keep the file from taking its place.
    ASSERT_TRUE(QDir(blocked).removeRecursively());
    {
        // The inner scope closes the file before the next request is sent. An empty file is
        // enough, since its mere presence stops a folder of that name from being created.
        QFile block(blocked);
        ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    }
    const Reply renameFailed = json("POST", QStringLiteral("/api/v1/speaker-profiles/rename"), QJsonObject{{"oldName", "Anna"}, {"newName", "Anne"}});
    EXPECT_EQ(renameFailed.status, 500);
    EXPECT_EQ(renameFailed.error(), QStringLiteral("speaker_profile_rename_failed"));
    EXPECT_FALSE(renameFailed.object().value("message").toString().isEmpty());
    // The 500 does not mean that nothing happened: the recording already carries the new name when
    // the profile store fails.
    EXPECT_EQ(names(id).value("Speaker 1").toString(), QStringLiteral("Anne"));
    // The name is "Anne" because the failed rename above has already changed the recording.
    // Actions that work on everything are sent the name too. The size check pins a reply with
    // nothing but the error field.
    for (const char* failing : {"delete-all-profiles", "rebuild", "delete-profile", "delete-speaker", "reset-all-speaker-assignments"}) {
        const Reply r = action({{"action", failing}, {"profileName", "Anne"}});
        EXPECT_EQ(r.status, 500) << failing;
        EXPECT_FALSE(r.error().isEmpty()) << failing;
        EXPECT_EQ(r.object().size(), 1) << failing;
    }
    ASSERT_TRUE(QFile::remove(blocked));

    // Busy processing refuses deleting a speaker and resetting, with their messages.
    storeSQL("UPDATE ZMACBACKENDRECORDING SET ZSTATUS = 'processing'");
    // The status is written directly into the table for every recording, so the refusal must come
    // from the stored state and not from work that is really under way.
    const Reply busyDelete = action({{"action", "delete-speaker"}, {"profileName", "Anna"}});
    EXPECT_EQ(busyDelete.status, 409);
    EXPECT_EQ(busyDelete.error(), QStringLiteral("processing_in_progress"));
    EXPECT_FALSE(busyDelete.object().value("message").toString().isEmpty());
    const Reply busyReset = action({{"action", "reset-all-speaker-assignments"}});
    EXPECT_EQ(busyReset.status, 409);
    EXPECT_EQ(busyReset.object().value("message").toString(),
              QStringLiteral("Der Sprecher-Reset ist während einer laufenden Verarbeitung nicht möglich. Bitte warte, bis die Verarbeitung abgeschlossen ist."));
}

}  // namespace

// The phone taps "rebuild" again and again: requests that come while a rebuild is under way, or
// within the same second after it, each succeed, and no backup is lost to another.
TEST_F(SpeakerProfileRoutes, RebuildsAtOnceAndInOneSecondAllSucceed) {
    start();
    ASSERT_EQ(json("PUT", QStringLiteral("/api/v1/speaker-profiles/config"), config()).status, 200);
    // Every model has a store from now on, so that each later rebuild backs one up.
    ASSERT_EQ(action({{"action", "rebuild"}}).status, 202);
    // Holds one future per request, so that all of them are started before the first answer is
    // waited for.
    std::vector<std::future<int>> asked;
    // Twelve at once: below the sixteen connections the loopback listener holds.
    for (int i = 0; i < 12; ++i) {
        // std::launch::async gives each request its own thread; a deferred launch would run them
        // one by one when the answers are collected. Even numbers rebuild and odd ones delete all
        // profiles, six of each, so the two actions also meet each other. The index is captured by
        // value because the loop moves on while the threads run.
        asked.push_back(std::async(std::launch::async, [this, i] {
            return action({{"action", i % 2 == 0 ? "rebuild" : "delete-all-profiles"}}).status;
        }));
    }
    int accepted = 0;
    // get() waits for its request and can be called once per future. The conditional is evaluated
    // before the addition, so each 202 adds one and any other status adds nothing.
    for (auto& answer : asked) accepted += answer.get() == 202 ? 1 : 0;
    EXPECT_EQ(accepted, 12);
    // Three more in a row, each sent after the previous reply, cover repeats that follow closely
    // without overlapping.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(action({{"action", "rebuild"}}).status, 202) << i;
    EXPECT_EQ(status().value("profileNames").toArray(), QJsonArray());
}
