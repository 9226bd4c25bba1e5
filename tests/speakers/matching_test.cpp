// Recognising speakers against the voice profiles: the profile arithmetic, scoring and
// calibration as tables, then whole matching runs and background analyses on the fake engine
// with synthesised voices and a real store.

#include "common/memory_keychain.h"
#include "common/testing.h"
#include "library/recordings_folder.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "speaker_audio.h"
#include "speakers/embedding_runtime.h"
#include "speakers/fake_speaker_engine.h"
#include "speakers/matching.h"
#include "speakers/enrollment.h"
#include "speakers/profile_analysis.h"
#include "speakers/profile_management.h"
#include "speakers/held_profile_service.h"
#include "speakers/profile_service.h"
#include "speakers/profile_tasks.h"
#include "store/library_store.h"

#include <QSemaphore>
#include <atomic>
#include <gtest/gtest.h>

using store::LibraryStore;

using records::TranscriptSegmentPayload;

namespace {

using speakers::EvidenceSample;
using speakers::MatchCandidate;
using speakers::StoredVoiceProfile;
using speakers::VoiceVector;
using testing_support::run;

// Builds a unit vector whose dot product with kProbe is s. kProbe is (1, 0, 0, …), so only the
// first component counts there, and the second merely brings the length to 1: scoring(0.6f) is
// (0.6, 0.8, 0, …). Two such vectors compared with each other score the product of their first
// components plus the product of their second ones, which the calibration test has to reckon with.
VoiceVector scoring(float s) {
    VoiceVector v(speakers::kEmbeddingSize, 0.0f);
    v[0] = s;
    // The lower bound of 0 keeps the root from turning into NaN when s lies just outside -1 to 1.
    v[1] = std::sqrt(std::max(0.0f, 1 - s * s));
    return v;
}
const VoiceVector kProbe = scoring(1.0f);

// A name comes back only if the best person passes the threshold and also leads the next other
// person by the margin, which is 0.1 in each case here. 0.90 beside 0.85 leads by 0.05 and gives
// no name, although both pass 0.78; 0.90 beside 0.70 leads by 0.20 and gives Anna. The order of
// the candidates must not matter, so the winner stands second in one case and last in another.
TEST(SpeakerMatching, TheBestPersonNeedsTheThresholdAndTheMargin) {
    struct Case {
        const char* name;
        QList<MatchCandidate> candidates;
        float threshold;
        std::optional<QString> match;
    };
    auto c = [](const char* name, VoiceVector v) { return MatchCandidate{QString::fromUtf8(name), std::move(v)}; };
    // A vector of another length counts as a score of -1, hence the margin 0.85 - (-1) = 1.85.
    // Alone against a threshold of -2 that score would pass as a number, so the empty result shows
    // that such a vector is refused as a match in its own right. Anna's two vectors, 0.1 and 0.95,
    // count as one person with the score 0.95, which leads Bernd's 0.5 by 0.45.
    const Case cases[] = {
        {"one person at 0.80 against the default", {c("Anna", scoring(0.80f))}, 0.78f, QStringLiteral("Anna")},
        {"one person at 0.77", {c("Anna", scoring(0.77f))}, 0.78f, std::nullopt},
        {"0.90 beside 0.85 leads by too little", {c("Anna", scoring(0.90f)), c("Bernd", scoring(0.85f))}, 0.78f, std::nullopt},
        {"0.90 beside 0.70", {c("Bernd", scoring(0.70f)), c("Anna", scoring(0.90f))}, 0.78f, QStringLiteral("Anna")},
        {"a person's best vector counts", {c("Anna", scoring(0.1f)), c("Bernd", scoring(0.5f)), c("Anna", scoring(0.95f))}, 0.78f, QStringLiteral("Anna")},
        {"another length alone never matches", {c("Anna", VoiceVector(3, 1.0f))}, -2.0f, std::nullopt},
        {"another length beside 0.85 leaves a margin of 1.85", {c("Anna", VoiceVector(3, 1.0f)), c("Bernd", scoring(0.85f))}, 0.78f,
         QStringLiteral("Bernd")},
        {"no candidates", {}, 0.0f, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(speakers::matchSpeakerGroup(kProbe, k.candidates, k.threshold, 0.1f), k.match);
    }
}

// Calibration compares samples pairwise: pairs of one person are genuine, pairs of two people are
// impostors. The threshold is the highest impostor score plus the margin, provided the genuine
// scores lie above it. The test walks through the three outcomes: a threshold, too few genuine
// pairs, and pairs that cannot be separated.
TEST(SpeakerMatching, CalibrationSeparatesGenuineFromImpostorPairsAcrossRecordings) {
    // Samples whose pair scores are what the case says: each vector is a unit vector built so
    // that the dot products come out exactly.
    auto sample = [](const char* name, const char* recording, VoiceVector v) {
        return EvidenceSample{QString::fromUtf8(name), QString::fromLatin1(recording), std::move(v)};
    };
    // Anna's two samples score g against each other; Bernd's and Carla's are orthogonal-ish.
    auto samplesWith = [&](float genuineAnna, float genuineBernd) {
        // With both arguments 0.9 the scores are: a1 with a2 0.9, b1 with b2 0.8 · 0.9 = 0.72, a1
        // with b1 0.6, a2 with b1 0.9 · 0.6 = 0.54, and b2 with either of Anna's vectors 0. The
        // highest impostor score is therefore 0.6 and the lowest genuine one 0.72.
        VoiceVector a1(256, 0.0f), a2(256, 0.0f), b1(256, 0.0f), b2(256, 0.0f);
        a1[0] = 1;
        a2[0] = genuineAnna, a2[1] = std::sqrt(1 - genuineAnna * genuineAnna);
        b1[2] = 1;
        b2[2] = genuineBernd, b2[3] = std::sqrt(1 - genuineBernd * genuineBernd);
        // Impostor scores 0.30, 0.50 and 0.60 at most among the cross pairs.
        b1[0] = 0.6f, b1[2] = 0.8f;
        // The four samples come from four recordings, so no pair is excluded for sharing one.
        // "Bernd" and "bernd" differ in case only and have to count as the same person.
        return QList<EvidenceSample>{sample("Anna", "r1", a1), sample("Zoë ", "r2", a2), sample("Bernd", "r3", b1), sample("bernd", "r4", b2)};
    };
    // Gives the threshold if the outcome holds one and nothing for the other two outcomes, so that
    // a test can check for it and read it in the same way.
    auto threshold = [](const speakers::CalibrationOutcome& o) -> std::optional<float> {
        if (const float* t = std::get_if<float>(&o)) return *t;
        return std::nullopt;
    };
    // Names fold: "Zoë " is not Anna, so the genuine pairs are Bernd's only.
    auto folded = speakers::calibrateSpeakerThreshold(samplesWith(0.9f, 0.9f), 0.05f);
    // Bernd's single genuine pair is not enough for a calibration; the outcome names that reason
    // and carries no threshold.
    EXPECT_TRUE(std::holds_alternative<speakers::TooFewSamples>(folded));

    auto samples = samplesWith(0.9f, 0.9f);
    // Now the second sample folds to the same name key as "Anna", which makes two genuine pairs,
    // 0.9 and 0.72. Both lie above 0.6 + 0.05 = 0.65, so a threshold is found.
    samples[1].name = QStringLiteral("ANNA");
    auto separable = speakers::calibrateSpeakerThreshold(samples, 0.05f);
    ASSERT_TRUE(threshold(separable));
    // The expected value is worked out again over the pairs, with the same name key and similarity
    // functions, so it carries the same rounding as the result. The start of -1 is the lowest
    // score two unit vectors can have.
    float highestImpostor = -1;
    for (qsizetype i = 0; i < samples.size(); ++i)
        for (qsizetype j = i + 1; j < samples.size(); ++j)
            if (speakers::personNameKey(samples[i].name) != speakers::personNameKey(samples[j].name))
                highestImpostor = std::max(highestImpostor, speakers::voiceSimilarity(samples[i].embedding, samples[j].embedding));
    EXPECT_FLOAT_EQ(*threshold(separable), highestImpostor + 0.05f);

    // The new vector is (0.3, 0.95, 0, …) and scores 0.3 with a1, while a1 and b1 still score 0.6.
    // No threshold could accept Anna's pair and refuse that impostor pair.
    samples[1].embedding = scoring(0.3f);  // Anna's genuine pair now scores 0.3, below the impostors
    EXPECT_TRUE(std::holds_alternative<speakers::NotSeparable>(speakers::calibrateSpeakerThreshold(samples, 0.05f)));

    // Two samples of one recording never pair.
    auto sameRecording = samplesWith(0.9f, 0.9f);
    // The name would give Anna a genuine pair, but both of her samples now come from r1. That
    // leaves Bernd's pair alone, as in the first case, and the same outcome.
    sameRecording[1].name = QStringLiteral("Anna");
    sameRecording[1].recordingID = QStringLiteral("r1");
    EXPECT_TRUE(std::holds_alternative<speakers::TooFewSamples>(speakers::calibrateSpeakerThreshold(sameRecording, 0.05f)));
}

// Evidence is a map from a text key to a voice vector. The key starts with the recording and the
// transcription model, and this prefix decides which entries a new run replaces and which ones are
// left out when the same recording is matched. The test follows the key from its making, through
// pruning and averaging, to the vector a profile offers for a match.
TEST(SpeakerMatching, ProfileArithmeticEvidencePruningAndCandidates) {
    const QUuid recording = QUuid::createUuid(), other = QUuid::createUuid();
    const QString prefix = speakers::recordingTranscriptPrefix(recording, QStringLiteral("whisper"));
    EXPECT_EQ(prefix, platform::uuid::toText(recording) + QStringLiteral("|whisper|"));
    // The recording ID is read back in lower case whatever case the key used, so anything compared
    // with it must be lowered first.
    EXPECT_EQ(speakers::evidenceRecordingID(prefix + QStringLiteral("x")), platform::uuid::toText(recording).toLower());
    EXPECT_FALSE(speakers::evidenceRecordingID(QStringLiteral("nonsense|x")));

    // Four entries, of which the first two are what a matching run stores for speakers of this
    // recording and model. The third was confirmed by hand, and the last belongs to another
    // recording and has no model.
    const QMap<QString, VoiceVector> evidence{{prefix + QStringLiteral("speaker-A-1"), scoring(1)},
                                              {prefix + QStringLiteral("speaker-B-2"), scoring(1)},
                                              {prefix + QStringLiteral("confirmed|seg"), scoring(1)},
                                              {speakers::recordingTranscriptPrefix(other, std::nullopt) + QStringLiteral("speaker-A-3"), scoring(1)}};
    // Pruning with an empty keep set drops the two speaker entries under the prefix and spares the
    // confirmed one, although it has the same prefix. The comparison uses sets because the map
    // sorts by key and the random IDs make that order differ between runs.
    const QStringList kept = speakers::pruneRecordingEvidence(evidence, prefix, {}).keys();
    EXPECT_EQ(QSet<QString>(kept.begin(), kept.end()),
              (QSet<QString>{prefix + QStringLiteral("confirmed|seg"), speakers::recordingTranscriptPrefix(other, std::nullopt) + QStringLiteral("speaker-A-3")}));
    // An entry named in the keep set survives as well: 4 entries less speaker-A-1 leaves 3.
    EXPECT_EQ(speakers::pruneRecordingEvidence(evidence, prefix, {prefix + QStringLiteral("speaker-B-2")}).size(), 3);

    // A legacy vector of weight 3 plus one piece of evidence.
    StoredVoiceProfile p;
    p.name = QStringLiteral("Anna");
    p.embedding = scoring(1.0f);
    p.sampleCount = 3;
    // The conversion moves the old average aside as a legacy vector that keeps its weight, and it
    // creates the evidence map that is dereferenced below.
    speakers::convertToEvidence(p);
    EXPECT_EQ(p.legacySampleCount, 3);
    VoiceVector e(256, 0.0f);
    e[1] = 1;
    p.evidence->insert(prefix + QStringLiteral("x"), e);
    // The new average is the weighted sum brought back to length 1: 3 · (1, 0) + 1 · (0, 1) = (3,
    // 1), whose length is √10, which gives about (0.949, 0.316). The sample count is the legacy
    // weight plus the pieces of evidence, 3 + 1 = 4.
    speakers::refreshProfileEmbedding(p);
    EXPECT_EQ(p.sampleCount, 4);
    EXPECT_NEAR(p.embedding[0], 3 / std::sqrt(10.0), 1e-6);
    EXPECT_NEAR(p.embedding[1], 1 / std::sqrt(10.0), 1e-6);

    struct Case {
        const char* name;
        StoredVoiceProfile profile;
        std::optional<VoiceVector> candidate;
    };
    // Each profile is a copy of an earlier one with a single aspect changed, so the order of these
    // statements matters. All three optional fields have to be cleared for the profile to look
    // like one from before evidence existed.
    StoredVoiceProfile plain = p;
    plain.evidence.reset(), plain.legacyEmbedding.reset(), plain.legacySampleCount.reset();
    plain.embedding = scoring(0.5f);
    // The evidence carries the prefix of the recording that is being matched. It must not take
    // part, or the recording would be recognised by its own voice sample.
    StoredVoiceProfile onlyOwn = plain;
    onlyOwn.evidence = QMap<QString, VoiceVector>{{prefix + QStringLiteral("y"), scoring(0.9f)}};
    StoredVoiceProfile ownWithLegacy = onlyOwn;
    // The legacy vector cannot be traced to a recording, so it stays usable while its weight is
    // above 0; with weight 0 it counts as absent.
    ownWithLegacy.legacyEmbedding = scoring(0.2f), ownWithLegacy.legacySampleCount = 3;
    StoredVoiceProfile ownWithEmptyLegacy = ownWithLegacy;
    ownWithEmptyLegacy.legacySampleCount = 0;
    StoredVoiceProfile mixed = onlyOwn;
    // Of the two entries only the 0.6 of the other recording may be used. If the 0.9 were averaged
    // in, the first component would come out higher than 0.6.
    mixed.evidence->insert(speakers::recordingTranscriptPrefix(other, std::nullopt) + QStringLiteral("z"), scoring(0.6f));
    const Case cases[] = {
        {"a profile from before evidence", plain, scoring(0.5f)},
        {"only evidence of the recording matched", onlyOwn, std::nullopt},
        {"that with a legacy vector of weight 3", ownWithLegacy, scoring(0.2f)},
        {"a legacy vector without weight", ownWithEmptyLegacy, std::nullopt},
        {"other recordings' evidence only", mixed, scoring(0.6f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto candidate = speakers::profileCandidateEmbedding(c.profile, recording);
        ASSERT_EQ(candidate.has_value(), c.candidate.has_value());
        // Both are empty at this point, since the line above has compared them; there is no vector
        // to look at.
        if (!candidate) continue;
        // The vectors made by scoring are zero from the third component on, so the first two tell
        // them apart.
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(candidate->vector[i], (*c.candidate)[i], 1e-6);
    }
}

// Whole runs on the fake engine: recordings built from espeak voices A (two sentences) and B.
class MatchingRun : public ::testing::Test {
protected:
    // Gives each test an empty profile store: the keychain is replaced by one in memory and the
    // app data go into the fixture's temporary folder. If a step asserted here fails, the test
    // body does not run.
    void SetUp() override {
        testing_support::useInMemoryKeychain();
        platform::paths::overrideAppDataFolder(dir.path() + QStringLiteral("/app"));
        ASSERT_TRUE(platform::paths::ensureAppDataFolder());
        auto& s = platform::Settings::shared();
        // The settings are one shared object for the process, so what an earlier test left there
        // would still apply. A leftover last run date would break the check that a switched-off
        // run records none, and a leftover threshold would satisfy the check that one has been
        // calibrated.
        for (const char* key : {speakers::kConfigurationKey, speakers::kConsentKey, speakers::kLastRunKey}) s.remove(QString::fromLatin1(key));
        s.remove(speakers::thresholdKey(QString::fromLatin1(speakers::kCommunityModel)));
        s.remove(speakers::lastAnalysisMessageKey(QString::fromLatin1(speakers::kCommunityModel)));
        speakers::FakeSpeakerEngine::install();
        configuration.enabled = true;
        configuration.minimumSampleSeconds = 2;
        a1 = speaker_audio::samplesOf("fake-a1.f32");
        a2 = speaker_audio::samplesOf("fake-a2.f32");
        b1 = speaker_audio::samplesOf("fake-b1.f32");
    }
    // Undoes the process-wide replacements. The folder override has to go here, before the
    // fixture's members are destroyed and the temporary folder with them.
    void TearDown() override {
        speakers::installSpeakerEngineFactory({});
        platform::paths::overrideAppDataFolder(QString());
    }
    // Voices one after another with 0.7 s pauses; a segment per voice, labelled Speaker 1, 2, ….
    struct Conversation {
        QString audio;
        QList<TranscriptSegmentPayload> segments;
    };
    // Joins the voices into one 16 kHz file and notes where each one lies. Times come from the
    // sample count before and after a voice: 48000 samples at the start give a segment from 0 to
    // 3.0 s, and after the pause of 11200 samples the next one starts at 3.7 s. The labels are
    // indexed like the voices, so there must be at least as many of them.
    Conversation conversation(const QString& name, const QList<const QVector<float>*>& voices, const QStringList& labels) {
        std::vector<float> all;
        Conversation c;
        for (qsizetype i = 0; i < voices.size(); ++i) {
            TranscriptSegmentPayload s;
            s.model = QStringLiteral("whisper");
            s.start = double(all.size()) / 16000.0;
            all.insert(all.end(), voices[i]->begin(), voices[i]->end());
            s.end = double(all.size()) / 16000.0;
            s.text = QStringLiteral("Satz %1").arg(i);
            s.speaker = labels[i];
            c.segments.append(s);
            all.insert(all.end(), 11200, 0.0f);
        }
        c.audio = speaker_audio::writeWav(dir.file(name), all);
        return c;
    }
    // Builds a map from speaker label to person name, read as UTF-8; a label given twice keeps the
    // later name.
    static QMap<QString, QString> named(std::initializer_list<std::pair<const char*, const char*>> pairs) {
        QMap<QString, QString> m;
        for (auto [k, v] : pairs) m.insert(QString::fromUtf8(k), QString::fromUtf8(v));
        return m;
    }
    // Starts a run with the fixture's current configuration, so a test changes that member before
    // calling this. The model passed here is the one conversation() writes into its segments,
    // otherwise the run would find nothing to use.
    QCoro::Task<platform::Expected<QMap<QString, QString>>> match(const Conversation& c, const QUuid& id, const QMap<QString, QString>& names) {
        return speakers::runMatching(c.audio, id, c.segments, QStringLiteral("whisper"), names, configuration);
    }
    // Needs a run that has left a message before it, since the optional is dereferenced unchecked.
    static QString message() { return *speakers::lastAnalysisMessage(QString::fromLatin1(speakers::kCommunityModel)); }

    testing_support::TempFolder dir;
    speakers::SpeakerProfilerConfiguration configuration;
    QVector<float> a1, a2, b1;
};

// Three recordings with names build up the profiles of Anna and Bernd, then a fourth without names
// is recognised from them. The second recording swaps the order of the voices, so "Speaker 1" is
// Anna in one and Bernd in the other: what is learnt has to follow the name and the voice, not the
// label.
TEST_F(MatchingRun, NamedRecordingsTeachTheProfilesAndAnUnnamedVoiceIsRecognised) {
    const QStringList ab{QStringLiteral("Speaker 1"), QStringLiteral("Speaker 2")};
    const Conversation first = conversation(QStringLiteral("1.wav"), {&a1, &b1}, ab);
    const Conversation second = conversation(QStringLiteral("2.wav"), {&b1, &a2}, ab);
    const Conversation third = conversation(QStringLiteral("3.wav"), {&a2, &b1}, ab);
    const QUuid r1 = QUuid::createUuid(), r2 = QUuid::createUuid(), r3 = QUuid::createUuid(), r4 = QUuid::createUuid();

    auto out1 = run(match(first, r1, named({{"Speaker 1", "Anna"}, {"Speaker 2", "Bernd"}})));
    ASSERT_TRUE(out1) << out1.errorMessage().toStdString();
    EXPECT_EQ(*out1, named({{"Speaker 1", "Anna"}, {"Speaker 2", "Bernd"}}));
    auto profiles = speakers::loadProfiles(QString::fromLatin1(speakers::kCommunityModel));
    ASSERT_TRUE(profiles);
    // Profiles are stored under the folded name, hence the lower-case keys.
    EXPECT_EQ(profiles->keys(), (QStringList{QStringLiteral("anna"), QStringLiteral("bernd")}));
    EXPECT_EQ(profiles->value(QStringLiteral("anna")).sampleCount, 1);
    const QDateTime annaUpdated = profiles->value(QStringLiteral("anna")).updatedAt;

    // Matching the same recording again changes no evidence and no date.
    ASSERT_TRUE(run(match(first, r1, named({{"Speaker 1", "Anna"}, {"Speaker 2", "Bernd"}}))));
    // The evidence of a recording replaces its own earlier entry and does not add to it, so the
    // count stays 1 in the check below. The unchanged date shows that identical vectors do not
    // count as an update.
    EXPECT_EQ(speakers::loadProfiles(QString::fromLatin1(speakers::kCommunityModel))->value(QStringLiteral("anna")).updatedAt, annaUpdated);
    EXPECT_EQ(speakers::loadProfiles(QString::fromLatin1(speakers::kCommunityModel))->value(QStringLiteral("anna")).sampleCount, 1);

    ASSERT_TRUE(run(match(second, r2, named({{"Speaker 1", "Bernd"}, {"Speaker 2", "Anna"}}))));
    ASSERT_TRUE(run(match(third, r3, named({{"Speaker 1", "Anna"}, {"Speaker 2", "  "}}))));  // blanks: unnamed, recognised
    // SetUp removed this key, so the runs above must have calibrated and stored a threshold.
    EXPECT_TRUE(platform::Settings::shared().contains(speakers::thresholdKey(QString::fromLatin1(speakers::kCommunityModel))));

    // A recording of A alone, never named: A's voice is recognised as Anna.
    const Conversation alone = conversation(QStringLiteral("4.wav"), {&a1}, {QStringLiteral("Speaker 1")});
    auto out4 = run(match(alone, r4, {}));
    ASSERT_TRUE(out4) << out4.errorMessage().toStdString();
    EXPECT_EQ(*out4, named({{"Speaker 1", "Anna"}}));
    // The German message says that one speaker was assigned from the stored voice profiles.
    EXPECT_EQ(message(), QStringLiteral("1 Sprecher anhand der gespeicherten Stimmprofile zugeordnet."));
}

// A matching run of the processing, an enrolment and a rename from the person directory meet on
// the profile service while it is busy: each read-change-write runs on its own, so none of them
// writes a store over the changes of another.
TEST_F(MatchingRun, MatchingEnrolmentAndARenameQueuedAtOnceKeepEachOthersChanges) {
    const QStringList ab{QStringLiteral("Speaker 1"), QStringLiteral("Speaker 2")};
    const Conversation first = conversation(QStringLiteral("1.wav"), {&a1, &b1}, ab);
    const Conversation second = conversation(QStringLiteral("2.wav"), {&b1, &a2}, ab);
    const Conversation third = conversation(QStringLiteral("3.wav"), {&a2}, {QStringLiteral("Speaker 1")});
    const QUuid r1 = QUuid::createUuid(), r2 = QUuid::createUuid(), r3 = QUuid::createUuid();
    // This run finishes before anything is held, so Anna and Bernd exist and the rename below has
    // a profile to move.
    ASSERT_TRUE(run(match(first, r1, named({{"Speaker 1", "Anna"}, {"Speaker 2", "Bernd"}}))));

    // Something slow holds the service (an archive export, say).
    auto& service = speakers::ProfileService::shared();
    // Occupies the service until release(), which counts as the first pending operation. What is
    // queued meanwhile runs afterwards in the order it came in: matching, enrolment, rename.
    testing_support::HeldProfileService held;
    ASSERT_EQ(service.pendingOperations(), 1);
    auto matching = match(second, r2, named({{"Speaker 1", "Bernd"}, {"Speaker 2", "Anna"}}));
    // The task is already running without being awaited. Pumping until the count reaches 2 makes
    // sure that the run has computed its vectors and stands in the queue before the enrolment
    // starts; without the wait the order would be left to chance.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return service.pendingOperations() == 2; })) << "the run's vectors are computed meanwhile";
    TranscriptSegmentPayload confirmed = third.segments.first();
    // The segment holds Anna's voice but is confirmed as Carla. Enrolment goes by the confirmed
    // name, so recording r3 must appear under Carla and not under Anna.
    auto enrolment = speakers::runEnrollment(third.audio, r3, confirmed, QStringLiteral("Carla"), configuration);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return service.pendingOperations() == 3; }));
    auto renaming = service.addOrRenamePerson(QStringLiteral("Bernd"), QStringLiteral("Bernd Meier"));
    EXPECT_EQ(service.pendingOperations(), 4);
    held.release();

    auto matched = run(std::move(matching));
    ASSERT_TRUE(matched) << matched.errorMessage().toStdString();
    // The run still answers "Bernd", because the rename was queued behind it.
    EXPECT_EQ(*matched, named({{"Speaker 1", "Bernd"}, {"Speaker 2", "Anna"}}));
    auto enrolled = run(std::move(enrolment));
    ASSERT_TRUE(enrolled) << enrolled.errorMessage().toStdString();
    // The matching run that went first has changed the store, but that does not void the
    // enrolment.
    EXPECT_TRUE(*enrolled) << "nothing changed the profiles between the enrolment's start and its turn";
    EXPECT_TRUE(run(std::move(renaming)));

    auto profiles = speakers::loadProfiles(QString::fromLatin1(speakers::kCommunityModel));
    ASSERT_TRUE(profiles) << profiles.errorMessage().toStdString();
    EXPECT_EQ(profiles->keys(), (QStringList{QStringLiteral("anna"), QStringLiteral("bernd meier"), QStringLiteral("carla")}));
    // Lists the recordings a profile has evidence from, sorted for comparison. A key without a
    // readable recording ID becomes an empty string, so it shows up as a difference and is not
    // passed over. A missing profile gives an empty list.
    const auto evidenceOf = [&](const char* key) {
        QStringList recordings;
        for (const QString& k : profiles->value(QString::fromUtf8(key)).evidence.value_or(QMap<QString, VoiceVector>()).keys())
            recordings << speakers::evidenceRecordingID(k).value_or(QString());
        recordings.sort();
        return recordings;
    };
    QStringList both{platform::uuid::toText(r1).toLower(), platform::uuid::toText(r2).toLower()};
    // The IDs are random, so their order has to be fixed here in the same way as in evidenceOf.
    both.sort();
    EXPECT_EQ(evidenceOf("anna"), both);
    // The renamed profile holds r1 from before and r2 from the run that was waiting beside the
    // rename. If the rename had written back a store it had read earlier, r2 would be gone.
    EXPECT_EQ(evidenceOf("bernd meier"), both);
    EXPECT_EQ(evidenceOf("carla"), QStringList{platform::uuid::toText(r3).toLower()});
    EXPECT_EQ(profiles->value(QStringLiteral("bernd meier")).name, QStringLiteral("Bernd Meier"));
}

// A run that cannot or may not contribute still succeeds and returns the names it was given; only
// an engine error makes it fail. The steps share one fixture, and their order matters: the check
// for no last run holds only while no enabled run has taken place.
TEST_F(MatchingRun, NothingUsableOrProfilingOffLeavesTheNamesAndAChangeMeanwhileDropsTheResult) {
    const Conversation c = conversation(QStringLiteral("c.wav"), {&a1, &b1}, {QStringLiteral("Speaker 1"), QStringLiteral("Speaker 2")});
    const QMap<QString, QString> names = named({{"Speaker 1", "Anna"}});

    configuration.enabled = false;
    auto off = run(match(c, QUuid::createUuid(), names));
    ASSERT_TRUE(off);
    EXPECT_EQ(*off, names);
    EXPECT_FALSE(speakers::lastMatchingRun());

    configuration.enabled = true;
    Conversation manual = c;
    // A name set by hand on a segment takes it out of the samples. With both segments marked,
    // nothing is left to compare.
    for (auto& s : manual.segments) s.manualSpeakerName = QStringLiteral("Jemand");
    auto none = run(match(manual, QUuid::createUuid(), names));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, names);
    // The date is recorded even though there was nothing to match, unlike in the switched-off run
    // above. The message says that no speech samples of sufficient length and without overlap were
    // found.
    EXPECT_TRUE(speakers::lastMatchingRun());
    EXPECT_EQ(message(), QStringLiteral("Keine ausreichend langen, überschneidungsfreien Sprachproben für den Profilabgleich gefunden."));

    // Segments of another transcription model are not used either.
    Conversation otherModel = c;
    for (auto& s : otherModel.segments) s.model = QStringLiteral("parakeet");
    ASSERT_TRUE(run(match(otherModel, QUuid::createUuid(), names)));
    EXPECT_EQ(message(), QStringLiteral("Keine ausreichend langen, überschneidungsfreien Sprachproben für den Profilabgleich gefunden."));

    // A reset while the vectors are computed: the run gives the names back and writes nothing.
    speakers::FakeSpeakerEngine::install({std::nullopt, [] { speakers::bumpProfileGeneration(); }});
    auto dropped = run(match(c, QUuid::createUuid(), names));
    ASSERT_TRUE(dropped);
    EXPECT_EQ(*dropped, names);
    // Speaker 1 was named Anna, so without the reset this run would have left a profile for her.
    EXPECT_TRUE(speakers::loadProfiles(QString::fromLatin1(speakers::kCommunityModel))->isEmpty());

    // An engine that cannot load fails the run; cancellation too.
    speakers::FakeSpeakerEngine::install({speakers::modelUnavailable(), {}});
    auto failed = run(match(c, QUuid::createUuid(), names));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, QLatin1String(speakers::kModelUnavailable));
}

// Goes through the library store instead of calling the matching directly: the analysis reads the
// segments and names of a saved recording and writes names back to it. Three named recordings
// teach the profiles, the fourth checks what is filled in.
TEST_F(MatchingRun, TheBackgroundAnalysisFillsOnlyNamesThatAreStillMissing) {
    auto container = store::openContainer();
    ASSERT_TRUE(container);
    LibraryStore store(*container);
    // Declared after the store, so it is destroyed before the store that the analyses are given.
    speakers::ProfileTasks tasks;
    const QStringList ab{QStringLiteral("Speaker 1"), QStringLiteral("Speaker 2")};
    // Puts the audio into the recordings folder under a name made from the ID and saves a matching
    // entry. The save has to come before scheduling, which gets only the ID to find the recording
    // by. The primary model has to equal the model of the segments for them to be used.
    auto addRecording = [&](const Conversation& c, const QMap<QString, QString>& names) {
        const QUuid id = platform::uuid::make();
        const QString file = platform::uuid::toText(id) + QStringLiteral(".wav");
        EXPECT_TRUE(QFile::copy(c.audio, *library::safeAppendingPath(file)));
        store::RecordingEntity r(id, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt, file, std::nullopt, QStringLiteral("mac"), std::nullopt);
        r.setSegmentsJSON(*LibraryStore::encodeSegmentsJSON(c.segments));
        r.setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON(names));
        r.setPrimaryTranscriptionModel(QStringLiteral("whisper"));
        EXPECT_TRUE(store.context().insert(r));
        EXPECT_TRUE(store.save());
        return id;
    };
    // Reads the entry from the store anew on each call, so it sees what an analysis has written; a
    // recording without names gives an empty map.
    auto namesOf = [&](const QUuid& id) {
        return *LibraryStore::decodeSpeakerNamesJSON(store.recording(id)->speakerNamesJSON().value_or(QStringLiteral("{}")));
    };
    // Runs one analysis to its end. The task list holds the ID while the analysis is at work, and
    // pumping the event loop lets it proceed. Waiting each time means that a recording is matched
    // against what the ones before it have taught.
    auto analyse = [&](const QUuid& id) {
        speakers::scheduleSpeakerProfileAnalysis(store, id, tasks);
        EXPECT_TRUE(testing_support::pumpUntil([&] { return !tasks.contains(id); }));
    };
    // The scheduling call takes no configuration, so the enabled one has to be in the settings
    // beforehand.
    speakers::encodeSpeakerProfilerConfiguration(configuration);
    analyse(addRecording(conversation(QStringLiteral("1.wav"), {&a1, &b1}, ab), named({{"Speaker 1", "Anna"}, {"Speaker 2", "Bernd"}})));
    analyse(addRecording(conversation(QStringLiteral("2.wav"), {&b1, &a2}, ab), named({{"Speaker 1", "Bernd"}, {"Speaker 2", "Anna"}})));
    analyse(addRecording(conversation(QStringLiteral("3.wav"), {&a2, &b1}, ab), named({{"Speaker 1", "Anna"}, {"Speaker 2", "Bernd"}})));

    // Speaker 2 has Bernd's voice but is called Bruno here, which tests that a name already given
    // wins over a recognised one.
    const QUuid unnamed = addRecording(conversation(QStringLiteral("4.wav"), {&a1, &b1}, ab), named({{"Speaker 2", "Bruno"}}));
    analyse(unnamed);
    // Speaker 1 is recognised; Speaker 2 keeps the name it had.
    EXPECT_EQ(namesOf(unnamed), named({{"Speaker 1", "Anna"}, {"Speaker 2", "Bruno"}}));

    // A recording without segments, or while quitting, starts nothing.
    const QUuid empty = addRecording(Conversation{conversation(QStringLiteral("5.wav"), {&a1}, {QStringLiteral("Speaker 1")}).audio, {}}, {});
    speakers::scheduleSpeakerProfileAnalysis(store, empty, tasks);
    // Can be checked without pumping, because the refusal happens within the scheduling call.
    EXPECT_FALSE(tasks.contains(empty));
    // Comes last, as the task list takes no further work from here on. The next recording does
    // have a segment, so only this mark can keep its analysis from starting.
    tasks.markTerminating();
    const QUuid late = addRecording(conversation(QStringLiteral("6.wav"), {&a1}, {QStringLiteral("Speaker 1")}), {});
    speakers::scheduleSpeakerProfileAnalysis(store, late, tasks);
    EXPECT_FALSE(tasks.contains(late));
}

}  // namespace
