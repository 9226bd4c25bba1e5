// Speaker names, the manual speaker of one segment and session-wide transcription settings, on a
// real store file; saves made to fail by a trigger; the voice matching observed through the
// scheduler it is asked of.

#include "common/testing.h"
#include "processing/speaker_edits.h"
#include "speakers/profiler_settings.h"
#include "store/library_store.h"

#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"

#include <gtest/gtest.h>

using store::LibraryStore;
using store::RecordingEntity;

using records::TranscriptSegmentPayload;

// Stays outside the unnamed namespace below: googletest finds PrintTo by argument-dependent
// lookup, which for QString searches the global namespace and does not follow into an unnamed one.
// Inside it, a failed comparison would not print the text this way.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Gives a test a store in its own temporary folder, empty speaker settings and a scheduler that
// just notes ids. The tests call the edits in processing directly and then look at three places:
// the stored recording, the list of known people in the settings, and the ids in scheduled.
class SpeakerEdits : public ::testing::Test {
protected:
    // The settings object is shared by the whole process, so keys left by an earlier test are
    // removed first. The folder override has to come before openContainer(), or the store would
    // not open inside the temporary folder.
    void SetUp() override {
        auto& s = platform::Settings::shared();
        for (const char* key : {speakers::kConfigurationKey, speakers::kConsentKey, speakers::kPeopleKey}) s.remove(QString::fromLatin1(key));
        platform::paths::overrideAppDataFolder(m_data.path());
        ASSERT_TRUE(platform::paths::ensureAppDataFolder().ok());
        auto c = store::openContainer();
        ASSERT_TRUE(c.ok());
        store = std::make_unique<LibraryStore>(*c);
        // The scheduler is process-wide and this lambda holds a pointer to the fixture, so it must
        // be taken out again before the fixture dies. It starts no analysis, which lets the tests
        // tell "asked for" from "not asked for".
        processing::setSpeakerProfileAnalysisScheduler([this](LibraryStore&, const QUuid& id) { scheduled << id; });
    }
    // Undoes SetUp: the scheduler that points here goes first, then the store is released while
    // its folder is still the current one, and the normal data folder returns last.
    void TearDown() override {
        processing::setSpeakerProfileAnalysisScheduler({});
        store.reset();
        platform::paths::overrideAppDataFolder(QString());
    }
    // Saves a recording at once, so that later edits are updates of an existing row. The optional
    // session is the id of another recording; passing an owner's id makes this one a further track
    // of that session. The entity handed back stays tied to the store: tests set fields on it and
    // then call save().
    RecordingEntity add(const std::optional<QUuid>& session = std::nullopt, const QList<TranscriptSegmentPayload>& segments = {}) {
        const QUuid id = platform::uuid::make();
        RecordingEntity r(id, session, QDateTime::currentDateTimeUtc(), std::nullopt, platform::uuid::toText(id) + QStringLiteral(".m4a"),
                          std::nullopt, QStringLiteral("mac"), std::nullopt);
        r.setSegmentsJSON(*LibraryStore::encodeSegmentsJSON(segments));
        EXPECT_TRUE(store->context().insert(r));
        EXPECT_TRUE(store->save().ok());
        return r;
    }
    // Looks the recording up again by id. It dereferences without a check, so the id must belong
    // to a stored recording; the names and segments helpers rely on the same.
    RecordingEntity now(const QUuid& id) { return *store->recording(id); }
    // A recording that never had names reads as an empty map, so tests that must tell "never set"
    // from "set to nothing" look at speakerNamesJSON() itself.
    QMap<QString, QString> names(const QUuid& id) { return *LibraryStore::decodeSpeakerNamesJSON(now(id).speakerNamesJSON().value_or(QStringLiteral("{}"))); }
    QList<TranscriptSegmentPayload> segments(const QUuid& id) { return *LibraryStore::decodeSegmentsJSON(*now(id).segmentsJSON()); }
    // Makes saves fail inside SQLite: while the trigger exists, an UPDATE on the recording table
    // aborts. Inserts still pass, since the trigger covers updates alone. Calls must come in
    // pairs, because creating a trigger that already exists is an error, and so is dropping a
    // missing one.
    static void refuseUpdates(bool refuse) {
        testing_support::execSql(store::defaultStorePath(),
                                 refuse ? "CREATE TRIGGER refuseUpdate BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END"
                                        : "DROP TRIGGER refuseUpdate");
    }
    static void consent(bool given) {
        platform::Settings::shared().setBoolean(QString::fromLatin1(speakers::kConsentKey), given);
    }
    // The model is fixed to "whisper" and no manual name is set, so a manual name found later must
    // come from the edit under test.
    static TranscriptSegmentPayload segment(double start, std::optional<double> end, const QString& text, std::optional<QString> speaker) {
        TranscriptSegmentPayload s;
        s.model = QStringLiteral("whisper");
        s.start = start;
        s.end = end;
        s.text = text;
        s.speaker = speaker;
        return s;
    }

    // Declared before the store, hence destroyed after it: the folder outlives the database file
    // opened in it.
    testing_support::TempFolder m_data;
    std::unique_ptr<LibraryStore> store;
    // Ids in the order matching was asked for. It keeps growing within a test, so a test clears it
    // before checking that a certain call adds nothing.
    QList<QUuid> scheduled;
};

}  // namespace

TEST(ProfilerSettings, PeopleAreTrimmedFoldedAndSorted) {
    // Seven inputs give three people. "anna" has the same key as " Anna ", "Zoe" the same as
    // "Zoë", and the first spelling is kept; the empty and the blank entry vanish. "bernd" sorting
    // between the other two shows that case is ignored in the order, as a plain code point order
    // would put it last.
    speakers::normalizePersonNames({QStringLiteral(" Anna "), QStringLiteral("anna"), QStringLiteral("Zoë"), QStringLiteral("Zoe"), QString(),
                                    QStringLiteral("  "), QStringLiteral("bernd")});
    EXPECT_EQ(speakers::speakerProfilerPeople(), (QStringList{"Anna", "bernd", "Zoë"}));
    EXPECT_EQ(speakers::personNameKey(QStringLiteral(" ZOË\n")), speakers::personNameKey(QStringLiteral("zoe")));
}

TEST(ProfilerSettings, AnIncompleteConfigurationLeavesTheConsentInCharge) {
    auto& s = platform::Settings::shared();
    const QString key = QString::fromLatin1(speakers::kConfigurationKey);
    const QByteArray complete = R"({"enabled":false,"model":"campplus","minimumSampleSeconds":4,"maximumSegmentSeconds":18,)"
                                R"("joinGapSeconds":0.4,"overlapToleranceSeconds":0.12,"calibrationImpostorOffset":0.05,"minimumMatchMargin":0.1,"cpuThreads":2})";
    s.remove(key);
    // Consent is on while the configuration below says enabled=false, so the answer itself reveals
    // which of the two was used.
    s.setBoolean(QString::fromLatin1(speakers::kConsentKey), true);
    EXPECT_TRUE(speakers::speakerProfilingEnabled());
    s.setData(key, complete);
    EXPECT_FALSE(speakers::speakerProfilingEnabled()) << "a valid configuration decides, not the consent";
    QByteArray withoutThreads = complete;
    withoutThreads.replace(R"(,"cpuThreads":2)", "");
    s.setData(key, withoutThreads);
    EXPECT_TRUE(speakers::speakerProfilingEnabled()) << "a document without cpuThreads is invalid as a whole";
    // 2.5 is a valid JSON number but not a whole one. The document is refused as if the field were
    // missing, and the consent, still true, decides again.
    QByteArray fractionalThreads = complete;
    fractionalThreads.replace(R"("cpuThreads":2)", R"("cpuThreads":2.5)");
    s.setData(key, fractionalThreads);
    EXPECT_TRUE(speakers::speakerProfilingEnabled());
    s.remove(key);
    s.remove(QString::fromLatin1(speakers::kConsentKey));
    // With neither key present, profiling is off.
    EXPECT_FALSE(speakers::speakerProfilingEnabled());
}

TEST_F(SpeakerEdits, NamesAreStoredJoinTheKnownPeopleAndAskForMatchingWhenOn) {
    const auto r = add();
    // "Bernd" is already known, so the "bernd" of the next edit matches him by key. The recording
    // stores the name as typed, while the list of people keeps its older spelling and gains just
    // "anna".
    speakers::normalizePersonNames({QStringLiteral("Bernd")});
    EXPECT_TRUE(processing::updateSpeakerNames(*store, r.id(), {{"Speaker 1", "anna"}, {"Speaker 2", "bernd"}}));
    EXPECT_EQ(names(r.id()), (QMap<QString, QString>{{"Speaker 1", "anna"}, {"Speaker 2", "bernd"}}));
    EXPECT_EQ(speakers::speakerProfilerPeople(), (QStringList{"anna", "Bernd"}));
    EXPECT_TRUE(scheduled.isEmpty()) << "profiling is off";

    // Consent stays on from here to the end, so the checks further down for an empty list are not
    // met merely because profiling is off.
    consent(true);
    EXPECT_TRUE(processing::updateSpeakerNames(*store, r.id(), {{"Speaker 1", "Carla"}}));
    EXPECT_EQ(scheduled, QList<QUuid>{r.id()});
    EXPECT_EQ(names(r.id()), (QMap<QString, QString>{{"Speaker 1", "Carla"}})) << "the map replaces the stored one";

    // A recording whose audio goes away keeps its names but adds no known people.
    auto leaving = add();
    leaving.setDeleteAudioAfterProcessing(true);
    auto gone = add();
    gone.setAudioPermanentlyDeleted(true);
    ASSERT_TRUE(store->save().ok());
    EXPECT_TRUE(processing::updateSpeakerNames(*store, leaving.id(), {{"Speaker 1", "Dora"}}));
    EXPECT_TRUE(processing::updateSpeakerNames(*store, gone.id(), {{"Speaker 1", "Emil"}}));
    EXPECT_EQ(names(leaving.id()).value("Speaker 1"), QStringLiteral("Dora"));
    EXPECT_EQ(speakers::speakerProfilerPeople(), (QStringList{"anna", "Bernd", "Carla"}));

    EXPECT_FALSE(processing::updateSpeakerNames(*store, platform::uuid::make(), {{"Speaker 1", "Fritz"}}));
    // The edit to "Carla" left an id here, which would hide whether the refused edit asks for
    // matching.
    scheduled.clear();
    refuseUpdates(true);
    EXPECT_FALSE(processing::updateSpeakerNames(*store, r.id(), {{"Speaker 1", "Gerda"}}));
    refuseUpdates(false);
    // Read through the same store whose save was refused: the rejected name must not remain
    // visible there either.
    EXPECT_EQ(names(r.id()), (QMap<QString, QString>{{"Speaker 1", "Carla"}}));
    EXPECT_FALSE(speakers::speakerProfilerPeople().contains(QStringLiteral("Gerda"))) << "a refused edit names nobody";
    EXPECT_TRUE(scheduled.isEmpty());
}

TEST_F(SpeakerEdits, OneSegmentIsFoundByItsWholeIdentity) {
    // The last two segments are identical on purpose, to give a request that fits two places.
    const QList<TranscriptSegmentPayload> stored{
        segment(12.3456789, 14.0, QStringLiteral("Guten Tag."), QStringLiteral("Speaker 1")),
        segment(20.0, std::nullopt, QStringLiteral("Ohne Ende."), std::nullopt),
        segment(30.0, 31.0, QStringLiteral("Doppelt."), QStringLiteral("Speaker 2")),
        segment(30.0, 31.0, QStringLiteral("Doppelt."), QStringLiteral("Speaker 2")),
    };
    const auto r = add(std::nullopt, stored);
    struct Case {
        const char* name;
        QString model;
        double start;
        std::optional<double> end;
        QString text;
        std::optional<QString> speaker;
        bool found;
    };
    const QString w = QStringLiteral("whisper");
    // A hit needs model, start, end, text and label to agree, with times compared to about a
    // millisecond. 12.346 is 0.32 ms from the stored 12.3456789 and matches; 12.3446 is 1.08 ms
    // away and does not. An absent end or label matches only an absent one, and two equal segments
    // count as not found rather than naming the first.
    const Case cases[] = {
        {"start to the millisecond", w, 12.346, 14.0004, "Guten Tag.", QStringLiteral("Speaker 1"), true},
        {"start off by more", w, 12.3446, 14.0, "Guten Tag.", QStringLiteral("Speaker 1"), false},
        {"other model", QStringLiteral("parakeet"), 12.3456789, 14.0, "Guten Tag.", QStringLiteral("Speaker 1"), false},
        {"other text", w, 12.3456789, 14.0, "Guten Tag", QStringLiteral("Speaker 1"), false},
        {"label missing", w, 12.3456789, 14.0, "Guten Tag.", std::nullopt, false},
        {"other label", w, 12.3456789, 14.0, "Guten Tag.", QStringLiteral("Speaker 2"), false},
        {"end given for a segment without", w, 20.0, 21.0, "Ohne Ende.", std::nullopt, false},
        {"no end for no end", w, 20.0, std::nullopt, "Ohne Ende.", std::nullopt, true},
        {"end missing for a segment with one", w, 12.3456789, std::nullopt, "Guten Tag.", QStringLiteral("Speaker 1"), false},
        {"two alike", w, 30.0, 31.0, "Doppelt.", QStringLiteral("Speaker 2"), false},
    };
    // The cases share one recording, so the first hit already leaves "Hanna" on segment 0. That
    // does not disturb later cases, because the manual name is not part of the identity and the
    // comparison copy is taken anew in each round.
    for (const Case& c : cases) {
        const auto before = segments(r.id());
        scheduled.clear();
        const bool done = processing::updateSpeakerSegment(*store, r.id(), c.model, c.start, c.end, c.text, c.speaker, QStringLiteral("  Hanna "));
        EXPECT_EQ(done, c.found) << c.name;
        EXPECT_EQ(scheduled.size(), c.found ? 1 : 0) << c.name << ": asked whatever the setting";
        if (!c.found) { EXPECT_EQ(segments(r.id()), before) << c.name; }
    }
    auto after = segments(r.id());
    EXPECT_EQ(after[0].manualSpeakerName, QStringLiteral("Hanna"));
    EXPECT_EQ(after[1].manualSpeakerName, QStringLiteral("Hanna"));
    // The request said 12.346, yet the segment keeps its full precision: the given times serve to
    // find it and are not written back.
    EXPECT_EQ(after[0].start, 12.3456789) << "the stored times stay";
    EXPECT_FALSE(after[2].manualSpeakerName.has_value());

    // Blanks clear the name; so does no name.
    EXPECT_TRUE(processing::updateSpeakerSegment(*store, r.id(), w, 20.0, std::nullopt, QStringLiteral("Ohne Ende."), std::nullopt, QStringLiteral(" \n ")));
    EXPECT_TRUE(processing::updateSpeakerSegment(*store, r.id(), w, 12.3456789, 14.0, QStringLiteral("Guten Tag."), QStringLiteral("Speaker 1"), std::nullopt));
    after = segments(r.id());
    EXPECT_FALSE(after[0].manualSpeakerName.has_value());
    EXPECT_FALSE(after[1].manualSpeakerName.has_value());

    // The request below would find its segment, as the cases above show, so the false result comes
    // from the save.
    refuseUpdates(true);
    scheduled.clear();
    EXPECT_FALSE(processing::updateSpeakerSegment(*store, r.id(), w, 20.0, std::nullopt, QStringLiteral("Ohne Ende."), std::nullopt, QStringLiteral("Ina")));
    refuseUpdates(false);
    EXPECT_FALSE(segments(r.id())[1].manualSpeakerName.has_value());
    EXPECT_TRUE(scheduled.isEmpty());
    EXPECT_FALSE(processing::updateSpeakerSegment(*store, platform::uuid::make(), w, 20.0, std::nullopt, QStringLiteral("Ohne Ende."), std::nullopt,
                                                  QStringLiteral("Ina")));
}

TEST_F(SpeakerEdits, TranscriptionSettingsGoToTheWholeSession) {
    auto owner = add();
    auto track = add(owner.id());
    auto other = add();
    // The two tracks get different primary models, so a value copied from one to the other would
    // be noticed.
    owner.setPrimaryTranscriptionModel(QStringLiteral("whisper"));
    track.setPrimaryTranscriptionModel(QStringLiteral("parakeet"));
    ASSERT_TRUE(store->save().ok());

    const QList<records::TranscriptionModelSelectionPayload> models{{QStringLiteral("parakeet"), QStringLiteral("de"), true}};
    // Addressed to the second track, yet the owner must change as well, while the unrelated
    // recording stays untouched. QString() is a present but empty value here, unlike std::nullopt,
    // and still must not erase the primary model.
    EXPECT_TRUE(processing::applyTranscriptionSettings(*store, track.id(), QMap<QString, QString>{{"Speaker 1", "Anna"}}, models, QString()));
    for (const auto& r : {owner, track}) {
        EXPECT_EQ(names(r.id()), (QMap<QString, QString>{{"Speaker 1", "Anna"}}));
        EXPECT_EQ(LibraryStore::decodeTranscriptionModelsJSON(*now(r.id()).transcriptionModelsJSON()), models);
    }
    EXPECT_EQ(now(owner.id()).primaryTranscriptionModel(), QStringLiteral("whisper")) << "an empty primary model leaves each as it was";
    EXPECT_EQ(now(track.id()).primaryTranscriptionModel(), QStringLiteral("parakeet"));
    EXPECT_FALSE(now(other.id()).speakerNamesJSON().has_value());

    EXPECT_TRUE(processing::applyTranscriptionSettings(*store, owner.id(), std::nullopt, std::nullopt, QStringLiteral("parakeet")));
    EXPECT_EQ(now(owner.id()).primaryTranscriptionModel(), QStringLiteral("parakeet"));
    EXPECT_EQ(names(owner.id()), (QMap<QString, QString>{{"Speaker 1", "Anna"}})) << "absent values leave their field alone";

    EXPECT_FALSE(processing::applyTranscriptionSettings(*store, platform::uuid::make(), std::nullopt, std::nullopt, std::nullopt));
    refuseUpdates(true);
    // An empty map is a present value and would replace the stored names, so there is something to
    // write and the trigger has an update to refuse. With std::nullopt the field would be left
    // alone.
    EXPECT_FALSE(processing::applyTranscriptionSettings(*store, owner.id(), QMap<QString, QString>{}, std::nullopt, std::nullopt));
    refuseUpdates(false);
    EXPECT_EQ(names(owner.id()), (QMap<QString, QString>{{"Speaker 1", "Anna"}}));
    EXPECT_TRUE(scheduled.isEmpty()) << "settings ask for no matching";
}
