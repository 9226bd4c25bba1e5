// Enrolment, profile management and the archive document on real store files and an in-memory
// keychain; the library-wide speaker operations on a real store.

#include "common/memory_keychain.h"
#include "common/testing.h"
#include "library/recordings_folder.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "speaker_audio.h"
#include "speakers/embedding_runtime.h"
#include "speakers/enrollment.h"
#include "speakers/fake_speaker_engine.h"
#include "speakers/matching.h"
#include "speakers/profile_management.h"
#include "speakers/profiler_settings.h"
#include "speakers/speaker_operations.h"
#include "store/library_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sys/stat.h>

using store::LibraryStore;

using records::TranscriptSegmentPayload;
using records::VersionPayload;
using records::VersionSnapshotPayload;
using records::VersionTranscriptSegmentPayload;

namespace {

using speakers::StoredVoiceProfile;
using speakers::VoiceVector;
using testing_support::run;

// The default model of these tests: profiles() reads its store, and thresholds and store paths are
// asked for under it. A second model is used just where a test has to tell two stores apart.
const QString kModel = QStringLiteral("ripplevox-community1-coreml-v1");

// A vector with a single component set. Vectors on different axes have nothing in common, so a
// test can read from one component which piece of evidence went into a result. The index has to
// lie within 0 and kEmbeddingSize - 1.
VoiceVector axis(int i, float value = 1.0f) {
    VoiceVector v(speakers::kEmbeddingSize, 0.0f);
    v[i] = value;
    return v;
}

// Builds a profile as it would lie in a store, with a random id and its embedding computed from
// the evidence. The time is fixed and falls on a whole second, so no fraction of it can get lost
// when a stored profile is compared with the one it was saved from.
StoredVoiceProfile withEvidence(const char* name, QMap<QString, VoiceVector> evidence) {
    StoredVoiceProfile p;
    p.id = QUuid::createUuid();
    p.name = QString::fromUtf8(name);
    p.updatedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    p.evidence = std::move(evidence);
    // Has to come after the evidence is set, since the embedding is derived from it. A caller that
    // changes evidence or legacy fields afterwards has to refresh again, as the rename test does
    // for its legacy vector.
    speakers::refreshProfileEmbedding(p);
    return p;
}

// Gives each test an empty data folder, a keychain in memory, settings without the speaker keys
// and a fake engine in place of the real one. The profile functions are free functions working on
// process-wide state, so this isolation has to be set up before a test calls them.
class ProfileManagement : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = testing_support::useInMemoryKeychain();
        useDataFolder(first);
        auto& s = platform::Settings::shared();
        // The settings object is shared by the whole process, so values written by an earlier test
        // would still be there. These keys exist once; the loop below takes those kept per model.
        for (const char* key : {speakers::kConfigurationKey, speakers::kConsentKey, speakers::kPeopleKey, speakers::kLegacyThresholdKey, speakers::kLastRunKey})
            s.remove(QString::fromLatin1(key));
        for (const QString& model : speakers::knownSpeakerEmbeddingModels()) {
            s.remove(speakers::thresholdKey(model));
            s.remove(speakers::lastAnalysisMessageKey(model));
        }
        // Without arguments the engine just answers. The enrolment test installs it again with a
        // callback that runs while a vector is being computed.
        speakers::FakeSpeakerEngine::install();
    }
    // Takes back the process-wide overrides while the temporary folders still stand: they are
    // members and go only when the fixture is destroyed, which is after this.
    void TearDown() override {
        speakers::installSpeakerEngineFactory({});
        platform::paths::overrideAppDataFolder(QString());
    }
    // Points the app data at a subfolder of the given folder and creates it. ASSERT_TRUE needs a
    // function returning void, and its failure ends this helper, not the test that called it.
    static void useDataFolder(const testing_support::TempFolder& folder) {
        platform::paths::overrideAppDataFolder(folder.path() + QStringLiteral("/app"));
        ASSERT_TRUE(platform::paths::ensureAppDataFolder());
    }
    // Loads the store anew on every call, so that a test looks at what was saved and not at a copy
    // it already holds. The load is expected to succeed.
    static speakers::ProfileStore profiles(const QString& model = kModel) { return *speakers::loadProfiles(model); }
    // Writes a whole configuration, so fields not set here take their defaults and not what was
    // stored before. Writing it also records the consent as given, which the consent test relies
    // on.
    static void enable(double minimumSample = 2) {
        speakers::SpeakerProfilerConfiguration c;
        c.enabled = true;
        c.minimumSampleSeconds = minimumSample;
        speakers::encodeSpeakerProfilerConfiguration(c);
    }

    // Kept so that a test can count the items left in it, and replaced when a test moves to
    // another system with nothing in its keychain.
    std::shared_ptr<testing_support::InMemoryKeychain> keychain;
    // The first folder is in use from SetUp on; the second stays empty until a test moves over to
    // it with useDataFolder.
    testing_support::TempFolder first, second;
};

// The evidence key is made of the recording and the segment and does not contain the person.
// Enrolling the same segment for somebody else can therefore find the earlier entry and take it
// away, instead of letting one voice sample count for two people.
TEST_F(ProfileManagement, EnrolmentMovesAConfirmedSegmentBetweenPeople) {
    enable();
    const std::vector<float> a1 = [] { auto v = speaker_audio::samplesOf("fake-a1.f32"); return std::vector<float>(v.begin(), v.end()); }();
    const QString audio = speaker_audio::writeWav(first.file("a1.wav"), a1);
    const QUuid recording = QUuid::createUuid();
    TranscriptSegmentPayload s;
    // Both times are exact in binary, so the milliseconds in the key below come out as 250 and
    // 3250 without rounding. The length of 3 s lies above the minimum of 2 s set by enable().
    s.start = 0.25;
    s.end = 3.25;
    s.text = QStringLiteral("Guten Morgen");
    EXPECT_EQ(speakers::confirmedEvidenceKey(recording, s),
              platform::uuid::toText(recording) + QStringLiteral("|transcript|confirmed|250-3250--Guten Morgen"));

    struct Refusal {
        const char* name;
        double start, end;
        const char* person;
    };
    // Each case breaks one rule. The blank name comes with a good length of 3 s, while 2.249 -
    // 0.25 gives 1.999 s, just under the minimum of 2 s. A refusal is a result that holds false,
    // which the two checks in the loop keep apart from a run without any result.
    for (const Refusal& r : {Refusal{"blank name", 0.25, 3.25, "   "}, Refusal{"a millisecond short", 0.25, 2.249, "Anna"},
                             Refusal{"longer than the maximum", 0.0, 18.001, "Anna"}}) {
        TranscriptSegmentPayload t = s;
        t.start = r.start, t.end = r.end;
        auto result = run(speakers::runEnrollment(audio, recording, t, QString::fromUtf8(r.person), std::nullopt));
        ASSERT_TRUE(result) << r.name;
        EXPECT_FALSE(*result) << r.name;
    }
    EXPECT_TRUE(speakers::speakerProfilerPeople().isEmpty());

    // Taken after the refusals, so the one step counted below belongs to the single enrolment that
    // follows.
    const qint64 generation = speakers::profileGeneration();
    ASSERT_TRUE(*run(speakers::runEnrollment(audio, recording, s, QStringLiteral("Bernd"), std::nullopt)));
    EXPECT_EQ(speakers::profileGeneration(), generation + 1);
    // "Anna " and "anna" lead to the same key, so the second run meets its own evidence and
    // replaces it: the sample count stays 1, and the display name stays the trimmed "Anna" of the
    // first run.
    ASSERT_TRUE(*run(speakers::runEnrollment(audio, recording, s, QStringLiteral("Anna "), std::nullopt)));
    ASSERT_TRUE(*run(speakers::runEnrollment(audio, recording, s, QStringLiteral("anna"), std::nullopt)));
    const auto store = profiles();
    // Bernd loses his only sample but keeps his profile, with an evidence map that is present and
    // empty. That is why he is still in the list of people below.
    EXPECT_TRUE(store.value(QStringLiteral("bernd")).evidence->isEmpty());
    EXPECT_EQ(store.value(QStringLiteral("bernd")).sampleCount, 0);
    const StoredVoiceProfile anna = store.value(QStringLiteral("anna"));
    EXPECT_EQ(anna.name, QStringLiteral("Anna"));
    EXPECT_EQ(anna.sampleCount, 1);
    EXPECT_NEAR(speakers::voiceSimilarity(anna.embedding, anna.embedding), 1.0f, 1e-5);
    EXPECT_EQ(speakers::speakerProfilerPeople(), (QStringList{QStringLiteral("Anna"), QStringLiteral("Bernd")}));

    // A reset while the vector is computed: the run gives up and the reset's empty stores stay.
    speakers::FakeSpeakerEngine::install({std::nullopt, [] { ASSERT_TRUE(speakers::resetProfilesWithBackup()); }});
    auto dropped = run(speakers::runEnrollment(audio, recording, s, QStringLiteral("Carla"), std::nullopt));
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(*dropped);
    EXPECT_TRUE(profiles().isEmpty());
}

TEST_F(ProfileManagement, RenameMergesEvidenceDeleteFoldsNamesAndStatusTellsTheState) {
    // Two prefixes stand for two recordings, so that evidence keys can be equal or different on
    // purpose. The key ending in "shared" is given to both Anna and Bernd, on axis 3 for her and
    // axis 4 for him, which makes the winner of the clash readable.
    const QString r1 = platform::uuid::toText(QUuid::createUuid()) + QStringLiteral("|transcript|");
    const QString r2 = platform::uuid::toText(QUuid::createUuid()) + QStringLiteral("|transcript|");
    StoredVoiceProfile legacy = withEvidence("Anna", {{r1 + QStringLiteral("a"), axis(0)}, {r1 + QStringLiteral("shared"), axis(3)}});
    legacy.legacyEmbedding = axis(5);
    legacy.legacySampleCount = 2;
    // withEvidence computed the embedding before the legacy vector was added, so it has to be
    // computed again to include it.
    speakers::refreshProfileEmbedding(legacy);
    ASSERT_TRUE(speakers::saveModelProfiles(
        kModel, {{QStringLiteral("anna"), legacy},
                 {QStringLiteral("bernd"), withEvidence("Bernd", {{r2 + QStringLiteral("b"), axis(1)}, {r1 + QStringLiteral("shared"), axis(4)}})},
                 {QStringLiteral("zoe"), withEvidence("Zoë", {{r2 + QStringLiteral("z"), axis(2)}})}}));
    // The list of people is kept in the settings, apart from the profile stores. Both have to be
    // filled for a rename or a deletion to be seen in both.
    speakers::normalizePersonNames({QStringLiteral("Anna"), QStringLiteral("Bernd"), QStringLiteral("Zoë")});

    // Renaming Anna into Bernd: one profile with both evidence maps (Bernd's entry wins the
    // clash) and Anna's legacy vector, recomputed.
    ASSERT_TRUE(speakers::addOrRenamePerson(QStringLiteral("Anna"), QStringLiteral("Bernd")));
    auto store = profiles();
    ASSERT_FALSE(store.contains(QStringLiteral("anna")));
    const StoredVoiceProfile bernd = store.value(QStringLiteral("bernd"));
    EXPECT_EQ(bernd.name, QStringLiteral("Bernd"));
    // The recording ids are random, so the order of the prefixes differs from run to run; both
    // lists are sorted before they are compared.
    QStringList keys = bernd.evidence->keys(), expected{r1 + QStringLiteral("a"), r1 + QStringLiteral("shared"), r2 + QStringLiteral("b")};
    keys.sort(), expected.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(bernd.evidence->value(r1 + QStringLiteral("shared")), axis(4));
    EXPECT_EQ(bernd.legacySampleCount, 2);
    // Two entries each with one key in common leave three pieces of evidence, and the legacy
    // vector adds its count of 2, which makes 5. In the embedding axis 5 carries weight 2 against
    // 1 for axis 0, hence the comparison below.
    EXPECT_EQ(bernd.sampleCount, 5);
    EXPECT_GT(bernd.embedding[5], bernd.embedding[0]);  // the legacy vector weighs 2
    EXPECT_EQ(speakers::speakerProfilerPeople(), (QStringList{QStringLiteral("Bernd"), QStringLiteral("Zoë")}));
    // Case only: same key, same id, new display name; blanks change nothing.
    const QUuid id = bernd.id;
    ASSERT_TRUE(speakers::addOrRenamePerson(QStringLiteral("bernd"), QStringLiteral("BERND")));
    EXPECT_EQ(profiles().value(QStringLiteral("bernd")).id, id);
    EXPECT_EQ(profiles().value(QStringLiteral("bernd")).name, QStringLiteral("BERND"));
    ASSERT_TRUE(speakers::addOrRenamePerson(QStringLiteral("  "), QStringLiteral("Carla")));
    EXPECT_EQ(speakers::speakerProfilerPeople().size(), 2);

    // Status: the table of messages, names sorted plainly.
    platform::Settings::shared().remove(speakers::lastAnalysisMessageKey(kModel));
    // The messages are asked for in the order in which one gives way to the next: switched off,
    // switched on without a threshold, threshold present, and last the stored message of an
    // analysis, which takes the place of the ready message. That is why such a message is removed
    // beforehand.
    auto status = speakers::profilerStatus();
    EXPECT_EQ(status.message, QStringLiteral("Die automatische Sprecherzuordnung ist deaktiviert."));
    EXPECT_EQ(status.profileNames, (QStringList{QStringLiteral("BERND"), QStringLiteral("Zoë")}));
    enable();
    EXPECT_EQ(speakers::profilerStatus().message,
              QStringLiteral("Profile sind vorhanden, aber es fehlen genügend eindeutig passende Sprachproben für eine sichere automatische Zuordnung."));
    speakers::storeSpeakerThreshold(kModel, 0.6f);
    EXPECT_EQ(speakers::profilerStatus().message, QStringLiteral("Profile und Sicherheitsschwelle sind bereit."));
    EXPECT_TRUE(speakers::profilerStatus().calibrated);
    speakers::storeLastAnalysisMessage(QStringLiteral("Zuletzt geprüft."));
    EXPECT_EQ(speakers::profilerStatus().message, QStringLiteral("Zuletzt geprüft."));

    // Deleting: ZOE removes Zoë; Zoë with a trailing blank removes nothing.
    EXPECT_FALSE(*speakers::deletePerson(QStringLiteral("Zoë ")));
    // The value of the result tells whether anybody was removed. Folding drops case and the two
    // dots, so "ZOE" and "Zoë" both give the key zoe, while the trailing blank above is not
    // trimmed away.
    EXPECT_TRUE(*speakers::deletePerson(QStringLiteral("ZOE")));
    EXPECT_FALSE(profiles().contains(QStringLiteral("zoe")));
}

// Gives the permission bits of a file or folder, without the file type that st_mode also holds:
// 0100600 becomes 0600. If the path cannot be examined the result is -1, which equals no mode, so
// a missing file fails the comparison.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

TEST_F(ProfileManagement, ArchiveRoundTripBetweenTwoDataFoldersAndResets) {
    // A fresh system exports four empty stores, no thresholds and no last run.
    const QJsonObject fresh = QJsonDocument::fromJson(*speakers::exportProfileArchive()).object();
    const QJsonObject byModel = fresh.value(QStringLiteral("profilesByModel")).toObject();
    EXPECT_EQ(byModel.size(), 4);
    for (const QString& model : speakers::knownSpeakerEmbeddingModels()) EXPECT_EQ(byModel.value(model).toString(), QStringLiteral("e30="));
    EXPECT_EQ(fresh.value(QStringLiteral("thresholds")).toObject(), QJsonObject());
    EXPECT_FALSE(fresh.contains(QStringLiteral("lastRunAt")));

    const QString key = platform::uuid::toText(QUuid::createUuid()) + QStringLiteral("|transcript|x");
    // Kept for the rest of the test: the later checks compare whole profiles with it, ids, times
    // and vectors included, and not just names.
    const speakers::ProfileStore store{{QStringLiteral("anna"), withEvidence("Anna", {{key, axis(7)}})}};
    ASSERT_TRUE(speakers::saveModelProfiles(kModel, store));
    speakers::normalizePersonNames({QStringLiteral("Anna")});
    // 0.625 is five eighths and exact as a float, so passing through text cannot change it.
    speakers::storeSpeakerThreshold(kModel, 0.625f);
    const QDateTime lastRun = QDateTime::fromSecsSinceEpoch(1750000000, Qt::UTC);
    speakers::storeLastMatchingRun(lastRun);
    enable(5);
    const QByteArray archive = *speakers::exportProfileArchive();

    // Another data folder with a keychain of its own: everything comes back.
    useDataFolder(second);
    keychain = testing_support::useInMemoryKeychain();
    // With the list gone, the name found after the restore can only have come from the archive.
    platform::Settings::shared().remove(QString::fromLatin1(speakers::kPeopleKey));
    // Puts something into a store that the archive carries as empty, to show that a restore
    // replaces what is there and does not merge into it.
    ASSERT_TRUE(speakers::saveModelProfiles(QStringLiteral("campplus"), {{QStringLiteral("old"), withEvidence("Old", {{key, axis(1)}})}}));
    const qint64 generation = speakers::profileGeneration();
    ASSERT_TRUE(speakers::restoreProfileArchive(archive));
    // Replacing the stores of several models counts as one change, not as one for each model.
    EXPECT_EQ(speakers::profileGeneration(), generation + 1);
    EXPECT_EQ(profiles(), store);
    EXPECT_TRUE(profiles(QStringLiteral("campplus")).isEmpty());  // carried as empty in the archive
    EXPECT_EQ(speakers::speakerProfilerPeople(), QStringList{QStringLiteral("Anna")});
    EXPECT_FLOAT_EQ(*speakers::storedSpeakerThreshold(kModel), 0.625f);
    EXPECT_EQ(speakers::lastMatchingRun(), lastRun);
    EXPECT_EQ(speakers::speakerProfilerConfiguration().minimumSampleSeconds, 5);
    // Voice profiles are personal, so only the owner may enter the folder and read or write the
    // file. The modes have to hold for a store written by a restore as well.
    EXPECT_EQ(modeOf(speakers::profileStoreFolder(kModel)), 0700);
    EXPECT_EQ(modeOf(*speakers::profileStorePath(kModel)), 0600);

    // A document with a broken store fails before that store is replaced.
    QJsonObject broken = QJsonDocument::fromJson(archive).object();
    // QJsonObject gives its values as copies, so the changed inner object has to be inserted
    // again. The store put in here is valid Base64 and valid JSON, but an array where an object is
    // expected, so it is the check of the contents that has to refuse it.
    QJsonObject models = broken.value(QStringLiteral("profilesByModel")).toObject();
    models.insert(kModel, QString::fromLatin1(QByteArray("[1]").toBase64()));
    broken.insert(QStringLiteral("profilesByModel"), models);
    EXPECT_FALSE(speakers::restoreProfileArchive(QJsonDocument(broken).toJson(QJsonDocument::Compact)));
    EXPECT_EQ(profiles(), store);

    // The settings snapshot carries no profiles; restoring it leaves the stores.
    const QByteArray snapshot = *speakers::profileSettingsSnapshot();
    // A key that is absent also reads as an empty object, so this holds whether the snapshot
    // leaves the stores out or carries none in them.
    EXPECT_TRUE(QJsonDocument::fromJson(snapshot).object().value(QStringLiteral("profilesByModel")).toObject().isEmpty());
    ASSERT_TRUE(speakers::restoreProfileSettings(snapshot));
    EXPECT_EQ(profiles(), store);

    // A reset backs the store up and empties every model; deleting everything leaves nothing.
    ASSERT_TRUE(speakers::resetProfilesWithBackup());
    EXPECT_TRUE(profiles().isEmpty());
    // A reset takes the threshold along with the profiles.
    EXPECT_FALSE(speakers::storedSpeakerThreshold(kModel));
    const QDir folder(speakers::profileStoreFolder(kModel));
    EXPECT_EQ(folder.entryList({QStringLiteral("profiles-backup-*.enc")}, QDir::Files).size(), 1);
    // A second reset right after (most often in the same second) keeps the first backup and
    // makes one of its own.
    ASSERT_TRUE(speakers::resetProfilesWithBackup());
    // The store was already empty at the second reset, and yet it was backed up again, so the
    // count goes from 1 to 2.
    EXPECT_EQ(folder.entryList({QStringLiteral("profiles-backup-*.enc")}, QDir::Files).size(), 2);
    ASSERT_TRUE(speakers::deleteAllProfiles());
    // The pattern covers the stores and their backups alike: unlike a reset, deleting everything
    // must leave no backup behind, for any model.
    for (const QString& model : speakers::knownSpeakerEmbeddingModels()) {
        const QDir f(speakers::profileStoreFolder(model));
        EXPECT_TRUE(f.entryList({QStringLiteral("profiles*")}, QDir::Files).isEmpty()) << model.toStdString();
    }
    // This is the keychain of the second data folder, the one put in place before the restore.
    // Nothing that was stored there for the profiles may remain.
    EXPECT_EQ(keychain->itemCount(), 0);
    EXPECT_TRUE(speakers::speakerProfilerPeople().isEmpty());
}

// Adds a real library store to the profile fixture, with helpers that write recordings and read
// their names and segments back through the store.
class LibrarySpeakers : public ProfileManagement {
protected:
    void SetUp() override {
        ProfileManagement::SetUp();
        // The container may be opened only after the base has set up, as the data folder is the
        // temporary one from then on.
        auto c = store::openContainer();
        ASSERT_TRUE(c);
        store = std::make_unique<LibraryStore>(*c);
    }
    void TearDown() override {
        // The store has to be closed before the base gives up the data folder and before the
        // folder itself is removed.
        store.reset();
        ProfileManagement::TearDown();
    }
    // Inserts a recording, saves it and returns its id. By default it is completed and has no
    // lifecycle state, so it counts in the totals; another status or "trashed" takes it out of
    // them.
    QUuid add(const QList<TranscriptSegmentPayload>& segments, const QMap<QString, QString>& names, const char* status = "completed",
              const char* lifecycle = nullptr, std::optional<QString> title = std::nullopt) {
        const QUuid id = platform::uuid::make();
        // The file name is derived from the id, but no audio is written here. A test that needs
        // the file writes it under the same name.
        store::RecordingEntity r(id, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt, platform::uuid::toText(id) + QStringLiteral(".wav"),
                          std::nullopt, QStringLiteral("mac"), title);
        r.setStatus(QString::fromLatin1(status));
        if (lifecycle) r.setLifecycleState(QString::fromLatin1(lifecycle));
        // Matches the default model of seg(). Segments of another model are stored too, but are
        // not part of the transcript the totals are taken from.
        r.setPrimaryTranscriptionModel(QStringLiteral("whisper"));
        r.setSegmentsJSON(*LibraryStore::encodeSegmentsJSON(segments));
        r.setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON(names));
        EXPECT_TRUE(store->context().insert(r));
        EXPECT_TRUE(store->save());
        return id;
    }
    // Null for label, manual name or model leaves that field unset, which is not the same as an
    // empty text. The end may be missing as well.
    static TranscriptSegmentPayload seg(double start, std::optional<double> end, const char* label, const char* manual = nullptr,
                                        const char* model = "whisper") {
        TranscriptSegmentPayload s;
        s.start = start;
        s.end = end;
        s.text = QStringLiteral("t");
        if (model) s.model = QString::fromLatin1(model);
        if (label) s.speaker = QString::fromLatin1(label);
        if (manual) s.manualSpeakerName = QString::fromUtf8(manual);
        return s;
    }
    // A recording without any stored names reads as an empty map.
    QMap<QString, QString> names(const QUuid& id) {
        return *LibraryStore::decodeSpeakerNamesJSON(store->recording(id)->speakerNamesJSON().value_or(QStringLiteral("{}")));
    }
    QList<TranscriptSegmentPayload> segments(const QUuid& id) { return *LibraryStore::decodeSegmentsJSON(*store->recording(id)->segmentsJSON()); }
    std::unique_ptr<LibraryStore> store;
};

TEST_F(LibrarySpeakers, TotalsRenameDeleteAndReset) {
    // The manual name on S2 has blanks and a different spelling, yet belongs to Ännie. Three
    // segments must not count: one without an end, one that ends before it starts (30 to 25) and
    // one of a model that is not the primary one.
    const QUuid one = add({seg(0, 10, "S1"), seg(10, 15, "S2", "  annie"), seg(20, std::nullopt, "S1"), seg(30, 25, "S1"), seg(40, 50, "S1", nullptr, "parakeet")},
                          {{"S1", "Ännie"}}, "completed", nullptr, QStringLiteral("Eins"));
    const QUuid two = add({seg(0, 4, "S1"), seg(5, 7, "S3")}, {{"S1", "Müller"}});
    // The unfinished and the trashed recording hold 100 s each, so either of them slipping into
    // the totals would show at once.
    add({seg(0, 100, "S1")}, {{"S1", "Ännie"}}, "processing-done");
    add({seg(0, 100, "S1")}, {{"S1", "Ännie"}}, "completed", "trashed");

    const auto totals = speakers::speakerTotals(*store);
    ASSERT_EQ(totals.size(), 3);  // Ännie/annie, Müller, the unmapped label S3
    EXPECT_EQ(totals[0].name, QStringLiteral("Ännie"));
    // Made up of 10 s under the label S1 and 5 s under the manual name, which also gives the two
    // turns. Both lie in the same recording, which is listed once.
    EXPECT_DOUBLE_EQ(totals[0].speakingSeconds, 15);
    EXPECT_EQ(totals[0].turns, 2);
    EXPECT_EQ(totals[0].recordingIDs, QList<QUuid>{one});
    EXPECT_EQ(totals[0].recordingTitles, QStringList{QStringLiteral("Eins")});
    EXPECT_EQ(totals[1].name, QStringLiteral("Müller"));
    // The recording has no title, so a general one stands in for it.
    EXPECT_EQ(totals[1].recordingTitles, QStringList{QStringLiteral("Aufnahme")});
    EXPECT_EQ(totals[2].name, QStringLiteral("S3"));

    EXPECT_EQ(speakers::renameSpeaker(*store, QStringLiteral("  "), QStringLiteral("X")).count, 0);
    // A rename reaches further than the totals: it changes the completed, the unfinished and the
    // trashed recording. The first counts once, although both its name map and a manual name
    // change.
    EXPECT_EQ(speakers::renameSpeaker(*store, QStringLiteral(" annie "), QStringLiteral("Anja")).count, 3);  // the trashed one too
    EXPECT_EQ(names(one).value(QStringLiteral("S1")), QStringLiteral("Anja"));
    EXPECT_EQ(segments(one)[1].manualSpeakerName, QStringLiteral("Anja"));
    EXPECT_EQ(names(two).value(QStringLiteral("S1")), QStringLiteral("Müller"));  // Mueller would be another person

    speakers::normalizePersonNames({QStringLiteral("Anja"), QStringLiteral("Müller")});
    EXPECT_EQ(speakers::deleteSpeaker(*store, QStringLiteral("  ")).count, 0);
    const auto deleted = speakers::deleteSpeaker(*store, QStringLiteral("anja"));
    EXPECT_FALSE(deleted.refused);
    EXPECT_EQ(deleted.count, 3);
    // Deleting a person removes the entry in the map and the manual name. The label S2 stays,
    // because it marks whose turn it is in the transcript and is not the name of the person.
    EXPECT_FALSE(names(one).contains(QStringLiteral("S1")));
    EXPECT_FALSE(segments(one)[1].manualSpeakerName);
    EXPECT_EQ(segments(one)[1].speaker, QStringLiteral("S2"));
    EXPECT_EQ(speakers::speakerProfilerPeople(), QStringList{QStringLiteral("Müller")});

    // A failing save: refused with the storage error; nothing changed.
    testing_support::execSql(store::defaultStorePath(), "CREATE TRIGGER refuseUpdate BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The trigger lets reads and inserts pass and aborts updates, so the operation gets as far as
    // its save. The text raised by the trigger has to arrive in the error.
    const auto failed = speakers::resetAllSpeakerAssignments(*store);
    EXPECT_TRUE(failed.refused);
    ASSERT_TRUE(failed.saveError);
    EXPECT_TRUE(failed.saveError->contains(QStringLiteral("refused")));
    const auto renameFailed = speakers::renameSpeaker(*store, QStringLiteral("Müller"), QStringLiteral("Meier"));
    // A count of 0 is also what a rename returns that found nobody; the error is what tells the
    // two apart.
    EXPECT_EQ(renameFailed.count, 0);
    EXPECT_TRUE(renameFailed.saveError);
    testing_support::execSql(store::defaultStorePath(), "DROP TRIGGER refuseUpdate");

    const auto reset = speakers::resetAllSpeakerAssignments(*store);
    EXPECT_FALSE(reset.refused);
    // All four recordings count, whatever their status, including the three whose names the
    // deletion above had already removed.
    EXPECT_EQ(reset.count, 4);
    EXPECT_TRUE(names(two).isEmpty());
    EXPECT_TRUE(speakers::speakerProfilerPeople().isEmpty());
}

TEST_F(LibrarySpeakers, EnrolmentBySelectionAndOfOneSegment) {
    enable();
    QList<QUuid> scheduled;
    // Stands in for the analysis and merely notes which recordings would be analysed, in order.
    const speakers::AnalysisScheduler record = [&scheduled](LibraryStore&, const QUuid& id) { scheduled.append(id); };
    const auto a1 = speaker_audio::samplesOf("fake-a1.f32");
    // The samples are taken at 16000 a second, so 48000 of them would make 3 s. The cast keeps the
    // division from dropping the fraction.
    const double length = double(a1.size()) / 16000;
    // Writes the audio where the library looks for it, under the name add() gave the recording,
    // and hands the id through so that the call can be wrapped around add().
    auto withAudio = [&](const QUuid& id) {
        speaker_audio::writeWav(*library::safeAppendingPath(platform::uuid::toText(id) + QStringLiteral(".wav")), a1);
        return id;
    };
    const QUuid named = withAudio(add({seg(0, length, "S1")}, {{"S1", "Anna"}}));
    const QUuid unnamed = withAudio(add({seg(0, length, "S1")}, {}));
    const QUuid noAudio = add({seg(0, length, "S1")}, {{"S1", "Anna"}});
    const QUuid twins = withAudio(add({seg(0, length, "S1"), seg(0, length, "S1")}, {{"S1", "Anna"}}));
    // Only the first recording has a label, a name for it and its audio. Listing it twice enrols
    // it once; the one without a name, the one without a file and the unknown id are passed over
    // without failing the rest.
    EXPECT_EQ(speakers::enrollSpeakerRecordings(*store, {named, named, unnamed, noAudio, QUuid::createUuid()}, record), 1);
    EXPECT_EQ(scheduled, QList<QUuid>{named});
    QList<QUuid> many;
    for (int i = 0; i < 60; ++i) many.append(QUuid::createUuid());
    many.append(named);  // the 61st distinct id is not considered
    EXPECT_EQ(speakers::enrollSpeakerRecordings(*store, many, record), 0);

    // Has to agree with a stored segment in model, times, text and label; "t" is the text seg()
    // gives to each segment. Changing the model alone, as done further down, is enough for it to
    // match none.
    speakers::ClientSegment given{QStringLiteral("whisper"), 0, length, QStringLiteral("t"), QStringLiteral("S1")};
    EXPECT_TRUE(run(speakers::enrollConfirmedSpeakerSample(*store, named, given, QStringLiteral("Anna"))));
    EXPECT_EQ(profiles().value(QStringLiteral("anna")).sampleCount, 1);
    EXPECT_FALSE(run(speakers::enrollConfirmedSpeakerSample(*store, twins, given, QStringLiteral("Anna"))));  // two alike
    EXPECT_FALSE(run(speakers::enrollConfirmedSpeakerSample(*store, noAudio, given, QStringLiteral("Anna"))));
    given.model = QStringLiteral("parakeet");
    EXPECT_FALSE(run(speakers::enrollConfirmedSpeakerSample(*store, named, given, QStringLiteral("Anna"))));

    // Analysing everything again: only completed recordings that keep their audio; nothing while off.
    scheduled.clear();
    speakers::startSpeakerProfileTask(*store, false, record);
    // All four recordings are scheduled, among them the one for which no file was written.
    EXPECT_EQ(scheduled.size(), 4);
    scheduled.clear();
    // Configuration and consent are both removed, so profiling is off. The task is then started
    // with true to show that this does not touch the existing profile either.
    platform::Settings::shared().remove(QString::fromLatin1(speakers::kConfigurationKey));
    platform::Settings::shared().remove(QString::fromLatin1(speakers::kConsentKey));
    speakers::startSpeakerProfileTask(*store, true, record);
    EXPECT_TRUE(scheduled.isEmpty());
    EXPECT_EQ(profiles().size(), 1);  // no rebuild either
}

// Names are kept twice, in the recording and in the snapshot of each of its versions. A person has
// to disappear from both, and after a failed save both have to be as they were.
TEST_F(LibrarySpeakers, VersionSnapshotsLoseThePersonAndGetTheirFilesBackWhenTheSaveFails) {
    const QUuid id = add({seg(0, 5, "S1", "Anna"), seg(5, 9, "S2")}, {{"S1", "Anna"}, {"S2", "Bernd"}});
    VersionPayload v;
    v.id = QUuid::createUuid();
    v.versionNumber = 1;
    v.versionType = QStringLiteral("transcription");
    v.createdAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    v.isCurrent = true;
    VersionSnapshotPayload snapshot;
    records::VersionTranscriptPayload transcript;
    // The manual name is written with blanks and in lower case, so it is found only if versions
    // are searched by the folded and trimmed name.
    transcript.segments = QList<VersionTranscriptSegmentPayload>{{0, 5, QStringLiteral("a"), QStringLiteral("S1"), QStringLiteral(" anna ")},
                                                                 {5, 9, QStringLiteral("b"), QStringLiteral("S2"), QStringLiteral("Bernd")}};
    snapshot.transcripts.insert(QStringLiteral("whisper"), transcript);
    snapshot.speakerNames = QMap<QString, QString>{{"S1", "Anna"}, {"S2", "Bernd"}};
    v.snapshot = snapshot;
    auto r = store->recording(id);
    ASSERT_TRUE(store->storeVersions(*r, {v}));
    ASSERT_TRUE(store->save());
    // The snapshot lies in a file of its own, outside the database. Undoing the database change
    // does not bring it back, so the operation has to restore the file itself.
    const QString file = store->versionSnapshotPath(id, v.id);
    ASSERT_TRUE(QFileInfo::exists(file));
    QFile before(file);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray original = before.readAll();
    before.close();

    // A failing save: the snapshot file has its old contents again.
    testing_support::execSql(store::defaultStorePath(), "CREATE TRIGGER refuseUpdate BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Both operations rewrite the snapshots. The second round starts from the file the first one
    // put back and is held against the same bytes.
    for (bool reset : {false, true}) {
        const auto outcome = reset ? speakers::resetAllSpeakerAssignments(*store) : speakers::deleteSpeaker(*store, QStringLiteral("Anna"));
        EXPECT_TRUE(outcome.refused);
        QFile after(file);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), original) << (reset ? "reset" : "delete");
    }
    testing_support::execSql(store::defaultStorePath(), "DROP TRIGGER refuseUpdate");

    ASSERT_FALSE(speakers::deleteSpeaker(*store, QStringLiteral("ANNA")).refused);
    const VersionSnapshotPayload without = *store->versionsWithSnapshots(id).value(0).snapshot;
    const QMap<QString, QString> onlyBernd{{"S2", "Bernd"}};
    EXPECT_EQ(without.speakerNames, onlyBernd);
    const auto segments = *without.transcripts.value(QStringLiteral("whisper")).segments;
    EXPECT_FALSE(segments[0].manualSpeakerName);
    EXPECT_EQ(segments[0].speaker, QStringLiteral("S1"));
    EXPECT_EQ(segments[1].manualSpeakerName, QStringLiteral("Bernd"));

    // "S1" is now a label nobody has named, listed under itself: deleting it takes the label off
    // its segments, in the recording and in the stored version.
    ASSERT_EQ(speakers::deleteSpeaker(*store, QStringLiteral("s1")).count, 1);
    // The local variable of the same name hides the helper of the fixture, hence this->. It is a
    // fresh read of the live recording, while the checks below look at the stored version.
    EXPECT_EQ(this->segments(id)[0].speaker, std::nullopt);
    EXPECT_EQ(this->segments(id)[1].speaker, QStringLiteral("S2")) << "Bernd's label stays";
    const VersionSnapshotPayload unlabelled = *store->versionsWithSnapshots(id).value(0).snapshot;
    EXPECT_EQ(unlabelled.transcripts.value(QStringLiteral("whisper")).segments->at(0).speaker, std::nullopt);
    EXPECT_EQ(unlabelled.transcripts.value(QStringLiteral("whisper")).segments->at(1).speaker, QStringLiteral("S2"));
    EXPECT_EQ(speakers::deleteSpeaker(*store, QStringLiteral("S1")).count, 0) << "nothing is left to remove";

    ASSERT_FALSE(speakers::resetAllSpeakerAssignments(*store).refused);
    const VersionSnapshotPayload cleared = *store->versionsWithSnapshots(id).value(0).snapshot;
    // The map has to be present and empty, not missing.
    EXPECT_TRUE(cleared.speakerNames && cleared.speakerNames->isEmpty());
    EXPECT_FALSE(cleared.transcripts.value(QStringLiteral("whisper")).segments->at(1).manualSpeakerName);
}

}  // namespace

namespace {
// Returns the settings as they are on disk. The sync comes first, since changes may still be held
// in memory; a file that cannot be opened reads as empty.
QByteArray settingsFileText() {
    platform::Settings::shared().sync();
    QFile file(platform::Settings::shared().fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

// Deleting the last person leaves no list of people behind, and nothing the file cannot read back.
TEST_F(LibrarySpeakers, DeletingTheLastSpeakerLeavesNoPeopleInTheSettings) {
    add({seg(0, 10, "S1")}, {{"S1", "Anja"}});
    speakers::normalizePersonNames({QStringLiteral("Anja")});
    ASSERT_TRUE(platform::Settings::shared().contains(QString::fromLatin1(speakers::kPeopleKey)));
    EXPECT_EQ(speakers::deleteSpeaker(*store, QStringLiteral("Anja")).count, 1);
    EXPECT_TRUE(speakers::speakerProfilerPeople().isEmpty());
    EXPECT_FALSE(platform::Settings::shared().contains(QString::fromLatin1(speakers::kPeopleKey)));
    // In its ini format QSettings writes an empty string list as this marker, so the key has to be
    // removed when the last person goes, not set to an empty list.
    EXPECT_FALSE(settingsFileText().contains("@Invalid()"));
}

// The consent key is written only when consent is given or withdrawn: an export, a restore of the
// settings and a new start leave it unset while nobody chose.
TEST_F(ProfileManagement, ExportAndRestoreLeaveAnUnchosenConsentUnset) {
    const QString consent = QString::fromLatin1(speakers::kConsentKey);
    // Both documents are made before anybody has chosen, so neither carries a consent. The archive
    // is used again at the end, when a consent has been given in between.
    const QByteArray archive = *speakers::exportProfileArchive();
    const QByteArray snapshot = *speakers::profileSettingsSnapshot();
    ASSERT_TRUE(speakers::restoreProfileSettings(snapshot));
    ASSERT_TRUE(speakers::restoreProfileArchive(archive));
    EXPECT_FALSE(speakers::speakerProfilingEnabled());
    EXPECT_FALSE(platform::Settings::shared().contains(consent));
    EXPECT_FALSE(settingsFileText().contains("speakerProfilingConsent"));

    // Consent given and then withdrawn by a restore of an archive without it: both are written.
    enable();
    EXPECT_EQ(platform::Settings::shared().boolean(consent), true);
    ASSERT_TRUE(speakers::restoreProfileArchive(archive));
    EXPECT_EQ(platform::Settings::shared().boolean(consent), false);
    EXPECT_FALSE(speakers::speakerProfilingEnabled());
}

// Works on the payloads alone, without a store or the fixture: the function takes a version and
// returns a changed one.
TEST(SpeakerOperations, AVersionLosesAPersonByTheFoldedAndTrimmedName) {
    const auto segment = [](double start, const char* text, std::optional<QString> manual = std::nullopt) {
        TranscriptSegmentPayload s;
        s.model = QStringLiteral("m");
        s.start = start;
        s.end = start + 1.5;
        s.text = QString::fromUtf8(text);
        s.speaker = QStringLiteral("Speaker 1");
        s.manualSpeakerName = std::move(manual);
        return VersionTranscriptSegmentPayload::fromLive(s);
    };
    VersionPayload v;
    v.id = QUuid::createUuid();
    v.versionNumber = 2;
    v.snapshot = VersionSnapshotPayload{};
    records::VersionTranscriptPayload t;
    // The first name gives the key zoe once blanks, line break, case and dots are gone. "Zoey"
    // merely begins the same way and has to stay, as names are compared whole.
    t.segments = QList<VersionTranscriptSegmentPayload>{segment(0, "a", QStringLiteral("  ZOË\n")), segment(1, "b", QStringLiteral("Zoey")),
                                                         segment(2, "c")};
    v.snapshot->transcripts.insert(QStringLiteral("m"), t);
    v.snapshot->speakerNames = QMap<QString, QString>{
        {QStringLiteral("Speaker 1"), QStringLiteral("zoe")}, {QStringLiteral("Speaker 2"), QStringLiteral("Zoë ")},
        {QStringLiteral("Speaker 3"), QStringLiteral("Jörg")}};
    v.snapshot->summary.shortSummary = QStringLiteral("bleibt");

    // The second argument is the folded key and not the name as displayed; for "Zoë" it is "zoe",
    // the text passed directly in the last check.
    const VersionPayload out = speakers::versionWithoutSpeaker(v, speakers::personNameKey(QStringLiteral("Zoë")));
    // A copy: the map of a const snapshot gives its values by value.
    const auto segs = *out.snapshot->transcripts.value(QStringLiteral("m")).segments;
    EXPECT_FALSE(segs[0].manualSpeakerName.has_value());
    EXPECT_EQ(segs[1].manualSpeakerName, QStringLiteral("Zoey"));
    EXPECT_EQ(segs[0].text, QStringLiteral("a"));
    // A label the speaker map names is no unnamed speaker of that name.
    EXPECT_EQ(segs[2].speaker, QStringLiteral("Speaker 1"));
    // Two labels were named with spellings of the same person, and both entries go; the one for
    // somebody else stays.
    EXPECT_EQ(out.snapshot->speakerNames, (QMap<QString, QString>{{QStringLiteral("Speaker 3"), QStringLiteral("Jörg")}}));
    EXPECT_EQ(out.snapshot->summary.shortSummary, QStringLiteral("bleibt"));
    EXPECT_EQ(out.versionNumber, 2);

    // A version without a snapshot has nothing to remove and has to come back equal in every
    // field.
    VersionPayload bare = v;
    bare.snapshot.reset();
    EXPECT_EQ(speakers::versionWithoutSpeaker(bare, QStringLiteral("zoe")), bare);
}
