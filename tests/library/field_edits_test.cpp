/*
 * Each test changes one recording or session through the library's edit functions and reads the
 * result back from a real store file. Rows are prepared by calling setters on entities and then
 * save(); the edit under test follows, and the check reads either the same store or, after
 * reopen(), a new store over the same file. Only the second kind of check proves that a value
 * reached the disk. Refused edits are checked as well, mostly by showing that the earlier value is
 * still there.
 */
#include "library_fixture.h"

#include "platform/settings.h"
#include "platform/text.h"
#include "library/field_edits.h"

#include <functional>
#include <string>
#include <vector>

using store::LibraryStore;
using store::RecordingEntity;

using records::TranscriptionModelSelectionPayload;

using namespace library_testing;

namespace {

// Leaves the language empty unless one is given, so a comparison of whole lists also shows whether
// an edit wrote a language into an entry.
TranscriptionModelSelectionPayload model(const QString& id, bool enabled, std::optional<QString> language = std::nullopt) {
    TranscriptionModelSelectionPayload m;
    m.modelID = id;
    m.enabled = enabled;
    m.language = std::move(language);
    return m;
}

const QString kWhisper = QStringLiteral("corvanel:openai_whisper-large-v3-v20240930");
const QString kParakeet = QStringLiteral("ripplevox:parakeet-v3-multilingual");

// An absent list, an undecodable one and an empty one all come back as an empty list here. A test
// that must tell them apart has to compare the raw JSON instead.
QList<TranscriptionModelSelectionPayload> models(const RecordingEntity& r) {
    return LibraryStore::decodeTranscriptionModelsJSON(r.transcriptionModelsJSON().value_or(QStringLiteral("[]"))).value_or(QList<TranscriptionModelSelectionPayload>{});
}

// The title goes both into the version and into its snapshot's summary, because a title edit has
// to change the two copies together. The current version gets number 2 and the other one number 1,
// so a list should hold at most one of each.
records::VersionPayload version(bool current, const QString& title) {
    records::VersionPayload v;
    v.id = QUuid::createUuid();
    v.versionNumber = current ? 2 : 1;
    v.versionType = QStringLiteral("summary");
    v.createdAt = at(0);
    v.isCurrent = current;
    v.title = title;
    records::VersionSnapshotPayload s;
    s.summary.title = title;
    v.snapshot = s;
    return v;
}

}  // namespace

class FieldEdits : public library_testing::LibraryTest {
protected:
    // Dereferences without a check, so the id must exist in the store. Tests also call setters on
    // the result and then save(), which works only because the entity stands for the store's own
    // row and is not a detached copy.
    RecordingEntity now(const QUuid& id) { return *store->recording(id); }
};

TEST_F(FieldEdits, ATitleNamesTheWholeSessionAndItsCurrentVersions) {
    const QUuid session = QUuid::createUuid();
    RecordingEntity first = add(QStringLiteral("completed"), session);
    RecordingEntity second = add(QStringLiteral("completed"), session);
    // Both tracks get an old and a current version, so the loop further down can show that the old
    // title survives on each of them.
    for (RecordingEntity* r : {&first, &second}) ASSERT_TRUE(store->storeVersions(*r, {version(false, QStringLiteral("Alt")), version(true, QStringLiteral("Jetzt"))}));
    RecordingEntity dependent = add();
    dependent.setSummary(QStringLiteral("S"));
    dependent.setSummaryOutdated(false);
    // The context names the second track while the title is set through the first. The summary
    // becomes outdated only if the edit follows every track of the session and not just the id it
    // was given.
    dependent.setSummaryContextRecordingIDsJSON(LibraryStore::encodeUUIDArrayJSON({second.id()}));
    // Same reference but no summary text: there is nothing that could be outdated, so the flag has
    // to stay false.
    RecordingEntity withoutSummary = add();
    withoutSummary.setSummaryOutdated(false);
    withoutSummary.setSummaryContextRecordingIDsJSON(LibraryStore::encodeUUIDArrayJSON({second.id()}));
    save();

    // The surrounding spaces are deliberate: a title is stored as typed, unlike tags, which are
    // trimmed.
    ASSERT_TRUE(library::setTitle(*store, first.id(), QStringLiteral("  Neu  ")));
    reopen();
    for (const QUuid& id : {first.id(), second.id()}) {
        EXPECT_EQ(now(id).title(), QStringLiteral("  Neu  "));
        const auto versions = store->versionsWithSnapshots(id);
        ASSERT_EQ(versions.size(), 2);
        EXPECT_EQ(versions.at(0).title, QStringLiteral("Alt"));
        EXPECT_EQ(versions.at(0).snapshot->summary.title, QStringLiteral("Alt"));
        EXPECT_EQ(versions.at(1).title, QStringLiteral("  Neu  "));
        EXPECT_EQ(versions.at(1).snapshot->summary.title, QStringLiteral("  Neu  "));
    }
    EXPECT_EQ(now(dependent.id()).summaryOutdated(), true);
    EXPECT_EQ(now(withoutSummary.id()).summaryOutdated(), false);
}

// The snapshot is a file beside the database, so a failed save does not undo a change to it by
// itself. setTitle has to put the old bytes back when the store refuses the row.
TEST_F(FieldEdits, AFailedSaveOfATitleGivesTheSnapshotFilesTheirOldContent) {
    RecordingEntity r = add();
    ASSERT_TRUE(store->storeVersions(r, {version(true, QStringLiteral("Vorher"))}));
    save();
    const QString snapshot = store->versionSnapshotPath(r.id(), store->versions(r.id()).first().id);
    QFile f(snapshot);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    // From here on the triggers abort each insert, update and delete of a recording row, so the
    // save inside setTitle fails.
    refuseRecordingWrites();
    EXPECT_FALSE(library::setTitle(*store, r.id(), QStringLiteral("Nachher")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();
    // The triggers are part of the database file and would outlast reopen(), so they are dropped
    // before the store is opened again.
    allowRecordingWrites();
    reopen();
    EXPECT_EQ(store->versionsWithSnapshots(r.id()).first().snapshot->summary.title, QStringLiteral("Vorher"));
}

TEST_F(FieldEdits, TranscriptionSettings) {
    // The default is the model that both lists below disable. That way the resolved primary can't
    // come out right merely by copying the setting.
    platform::Settings::shared().setString(QStringLiteral("macBackend.defaultPrimaryTranscriptionModel"), kWhisper);
    RecordingEntity r = add();
    // A model list with a primary that it does not enable keeps the given primary.
    library::TranscriptionSettingsChange given;
    given.transcriptionModels = QList{model(kWhisper, false), model(kParakeet, true)};
    given.primaryTranscriptionModel = kWhisper;
    ASSERT_TRUE(library::setTranscriptionSettings(*store, r.id(), given));
    EXPECT_EQ(now(r.id()).primaryTranscriptionModel(), kWhisper);
    // Without a primary the resolved one is stored; the language of the request is ignored.
    library::TranscriptionSettingsChange resolved;
    // kWhisper is the default but disabled, kParakeet is enabled, so kParakeet is stored as
    // primary. The list itself must come back unchanged: its entries have no language, and "de"
    // must not appear in them.
    resolved.transcriptionModels = QList{model(kWhisper, false), model(kParakeet, true)};
    resolved.audioLanguage = QStringLiteral("de");
    ASSERT_TRUE(library::setTranscriptionSettings(*store, r.id(), resolved));
    EXPECT_EQ(now(r.id()).primaryTranscriptionModel(), kParakeet);
    EXPECT_EQ(models(now(r.id())), *resolved.transcriptionModels);

    // Only a language: an undecodable list becomes the default selection in that language, an
    // absent one the empty list.
    library::TranscriptionSettingsChange language;
    language.audioLanguage = QStringLiteral("en");
    // This is not valid JSON, so no entries can be kept. The expected replacement is one enabled
    // kParakeet entry with language "en", although the setting still names kWhisper.
    now(r.id()).setTranscriptionModelsJSON(QStringLiteral("{kaputt"));
    save();
    ASSERT_TRUE(library::setTranscriptionSettings(*store, r.id(), language));
    EXPECT_EQ(models(now(r.id())), QList{model(kParakeet, true, QStringLiteral("en"))});
    now(r.id()).setTranscriptionModelsJSON(std::nullopt);
    save();
    ASSERT_TRUE(library::setTranscriptionSettings(*store, r.id(), language));
    // Compares the raw text because models() would also return an empty list if the column were
    // still absent.
    EXPECT_EQ(now(r.id()).transcriptionModelsJSON(), QStringLiteral("[]"));

    // Summary language and model overrides.
    library::TranscriptionSettingsChange summary;
    summary.summaryLanguage = QStringLiteral("de");
    // A blank override is stored as it is on this path. setSummaryModelOverride treats a blank
    // model differently and keeps the old value, as a later test shows.
    summary.summaryModelOverride = QStringLiteral("  ");
    ASSERT_TRUE(library::setTranscriptionSettings(*store, r.id(), summary));
    EXPECT_EQ(now(r.id()).summaryOutputLanguage(), QStringLiteral("de"));
    EXPECT_EQ(now(r.id()).summaryModelOverride(), QStringLiteral("  "));
    library::TranscriptionSettingsChange clear;
    // An empty language clears the stored one. The override is cleared too, although a new model
    // is named in the same request, because useGlobalSummaryModel takes precedence over it.
    clear.summaryLanguage = QString();
    clear.summaryModelOverride = QStringLiteral("openai::gpt");
    clear.useGlobalSummaryModel = true;
    ASSERT_TRUE(library::setTranscriptionSettings(*store, r.id(), clear));
    EXPECT_EQ(now(r.id()).summaryOutputLanguage(), std::nullopt);
    EXPECT_EQ(now(r.id()).summaryModelOverride(), std::nullopt);
    // A change with nothing set is accepted as a success and doesn't bring back the values cleared
    // just before.
    EXPECT_TRUE(library::setTranscriptionSettings(*store, r.id(), {}));
    EXPECT_EQ(now(r.id()).summaryOutputLanguage(), std::nullopt);
}

TEST_F(FieldEdits, KindsActiveAndInactive) {
    RecordingEntity r = add();
    auto kind = store->createRecordingKind(QStringLiteral("Werkstattgespräch XY"), QStringLiteral("Fragen"));
    ASSERT_TRUE(kind.ok());
    ASSERT_TRUE(store->deleteRecordingKind(kind->id).ok());  // deactivates the user kind
    // An inactive kind is refused when chosen directly but accepted as part of the transcription
    // settings below. A kind that doesn't exist is refused there as well.
    EXPECT_FALSE(library::setRecordingKind(*store, r.id(), kind->id));
    library::TranscriptionSettingsChange change;
    change.recordingKind = kind->id;
    EXPECT_TRUE(library::setTranscriptionSettings(*store, r.id(), change));
    EXPECT_EQ(now(r.id()).recordingKindRawValue(), kind->id);
    // Moves the recording to a known active kind first, so that the last check can tell a refused
    // change from one that was partly applied.
    EXPECT_TRUE(library::setRecordingKind(*store, r.id(), QStringLiteral("general")));
    change.recordingKind = QStringLiteral("gibt-es-nicht");
    EXPECT_FALSE(library::setTranscriptionSettings(*store, r.id(), change));
    EXPECT_EQ(now(r.id()).recordingKindRawValue(), QStringLiteral("general"));
}

TEST_F(FieldEdits, ManualListsAndTags) {
    RecordingEntity r = add();
    const QUuid a = store->createList(QStringLiteral("A"), QStringLiteral("manual"), {})->id;
    const QUuid b = store->createList(QStringLiteral("B"), QStringLiteral("manual"), {})->id;
    const QUuid smart = store->createList(QStringLiteral("S"), QStringLiteral("smart"), {})->id;
    // The duplicate id is accepted. The next call replaces the whole selection rather than adding
    // to it, so only b remains.
    ASSERT_TRUE(library::setManualLists(*store, r.id(), {a, b, a}));
    ASSERT_TRUE(library::setManualLists(*store, r.id(), {b}));
    // Reads the row anew at each call, so the same lambda serves before and after every edit. It
    // requires that the list column is present and decodable.
    const auto listed = [&] { return *LibraryStore::decodeUUIDArrayJSON(*now(r.id()).listIDsJSON()); };
    EXPECT_TRUE(listed().contains(b));
    EXPECT_FALSE(listed().contains(a));
    // The inbox, a smart list and an unknown id are each paired with the valid list a. One bad id
    // refuses the whole request, so a must not be added either.
    for (const QUuid& refused : {records::RecordingListPayload::inboxListID, smart, QUuid::createUuid()}) {
        EXPECT_FALSE(library::setManualLists(*store, r.id(), {a, refused}));
        EXPECT_FALSE(listed().contains(a));
    }
    // Adding keeps what the session has.
    ASSERT_TRUE(library::addToManualLists(*store, r.id(), {a}));
    EXPECT_TRUE(listed().contains(a));
    EXPECT_TRUE(listed().contains(b));

    // "  Team " is trimmed to "Team" and the empty tag is dropped. "team" stays as a second tag,
    // since the comparison of tags respects case.
    ASSERT_TRUE(library::setTags(*store, r.id(), {QStringLiteral("  Team "), QString(), QStringLiteral("team")}));
    EXPECT_EQ(*LibraryStore::decodeStringArrayJSON(now(r.id()).tagsJSON()), (QStringList{QStringLiteral("Team"), QStringLiteral("team")}));
    EXPECT_FALSE(library::setTags(*store, QUuid::createUuid(), {}));
}

TEST_F(FieldEdits, NotesCountUserPerceivedCharacters) {
    RecordingEntity r = add();
    // Starts at false so that the check below shows setNotes switching the flag on.
    r.setIncludeNotesInSummary(false);
    save();
    // "é" written as e and a combining accent: two code units, one character.
    const QString unit = QStringLiteral("e\u0301");
    QString exact;
    // 100,000 repetitions make 200,000 code units but exactly 100,000 characters, which is the
    // longest note kept whole. A limit counted in code units would already cut this text in half.
    for (int i = 0; i < 100'000; ++i) exact += unit;
    ASSERT_TRUE(library::setNotes(*store, r.id(), exact));
    EXPECT_EQ(stored(r.id()).notes(), exact);
    EXPECT_EQ(store->recording(r.id())->includeNotesInSummary(), true);
    // With 100,001 characters the note is shortened, not refused: the call succeeds and only the
    // final "x" is lost. The cut must fall between characters and never between an e and its
    // accent.
    ASSERT_TRUE(library::setNotes(*store, r.id(), exact + QStringLiteral("x")));
    const QString cut = *stored(r.id()).notes();
    EXPECT_EQ(platform::text::graphemeCount(cut), 100'000);
    EXPECT_EQ(cut, exact);
    EXPECT_FALSE(library::setNotes(*store, QUuid::createUuid(), QStringLiteral("n")));
}

TEST_F(FieldEdits, DatesInstructionsAndModels) {
    RecordingEntity ended = add();
    // The recording already has an end, so the given end at(5) is ignored and its length is kept.
    // It ran from 0 to 90 seconds; with the start at -600 the end becomes -510.
    ASSERT_TRUE(library::setDates(*store, ended.id(), at(-600), at(5)));
    EXPECT_EQ(now(ended.id()).startedAt(), at(-600));
    EXPECT_EQ(now(ended.id()).endedAt(), at(90 - 600));
    RecordingEntity open = add();
    // Without a stored end there is no length to keep, so the end passed to setDates is taken as
    // given.
    open.setEndedAt(std::nullopt);
    save();
    ASSERT_TRUE(library::setDates(*store, open.id(), at(10), at(70)));
    EXPECT_EQ(now(open.id()).endedAt(), at(70));

    // Blank instructions are stored as an empty string, while nullopt removes the value. These are
    // two different states and the checks keep them apart.
    ASSERT_TRUE(library::setSummaryInstructions(*store, open.id(), QStringLiteral("  \n ")));
    EXPECT_EQ(now(open.id()).summaryInstructions(), QString());
    ASSERT_TRUE(library::setSummaryInstructions(*store, open.id(), std::nullopt));
    EXPECT_EQ(now(open.id()).summaryInstructions(), std::nullopt);

    // Set to false so that the edit has to turn it on; any override edit marks the configuration
    // as migrated.
    now(open.id()).setSummaryConfigurationMigrated(false);
    now(open.id()).setSummaryModelOverride(QStringLiteral("alt"));
    save();
    // The blank model leaves "alt" in place while the effort is still written. With the last
    // argument true, the call below clears the model even though it names a new one.
    ASSERT_TRUE(library::setSummaryModelOverride(*store, open.id(), QStringLiteral(" "), QStringLiteral("high"), false));
    EXPECT_EQ(now(open.id()).summaryModelOverride(), QStringLiteral("alt"));
    EXPECT_EQ(now(open.id()).summaryReasoningEffortOverride(), QStringLiteral("high"));
    EXPECT_EQ(now(open.id()).summaryConfigurationMigrated(), true);
    ASSERT_TRUE(library::setSummaryModelOverride(*store, open.id(), QStringLiteral("neu"), std::nullopt, true));
    EXPECT_EQ(now(open.id()).summaryModelOverride(), std::nullopt);

    // An empty effort is stored as no value, not as an empty string.
    ASSERT_TRUE(library::setChatModel(*store, open.id(), QStringLiteral("m"), QStringLiteral("")));
    EXPECT_EQ(now(open.id()).chatCodexModel(), QStringLiteral("m"));
    EXPECT_EQ(now(open.id()).chatCodexReasoningEffort(), std::nullopt);
    ASSERT_TRUE(library::clearChatModel(*store, open.id()));
    EXPECT_EQ(now(open.id()).chatCodexModel(), std::nullopt);
}

// A typed title or note reads only its own columns of the row; what the save writes must still be
// that one field, with the transcript, segments, documents and the rest of every track as stored,
// also after a restart.
TEST_F(FieldEdits, ATypedFieldChangesOnlyItselfInTheStoredRows) {
    // One row per kind of edit. `edit` performs the save and reports success; `shows` checks a
    // track, with `edited` telling whether it is the one the edit named.
    struct Case {
        const char* name;
        std::function<bool(LibraryStore&, const QUuid&)> edit;
        std::function<bool(const RecordingEntity&, bool edited)> shows;
    };
    const QString title = QStringLiteral("Protokoll der Klausur");
    const QString note = QStringLiteral("- Budget bis Freitag");
    const std::vector<Case> cases{
        {"title", [&](LibraryStore& s, const QUuid& id) { const auto saved = library::saveTitle(s, id, title);
             return saved && *saved; },
         [&](const RecordingEntity& r, bool) { return r.title() == title; }},
        {"note", [&](LibraryStore& s, const QUuid& id) { const auto saved = library::saveNotes(s, id, note);
             return saved && *saved; },
         [&](const RecordingEntity& r, bool edited) {
             // The edited track must also have its include flag switched on, while the other track
             // still has its old note.
             return edited ? r.notes() == note && r.includeNotesInSummary() == true : r.notes() == QStringLiteral("Alt");
         }},
    };
    using Columns = QStringList;
    // The columns that neither edit may touch. An absent value and an empty one look the same
    // here, so a change from one to the other would not be noticed.
    const auto columns = [](const RecordingEntity& r) {
        return Columns{r.transcript().value_or(QString()),  r.transcriptsJSON().value_or(QString()),
                       r.segmentsJSON().value_or(QString()), r.contextDocumentsJSON().value_or(QString()),
                       r.speakerNamesJSON().value_or(QString()), r.summary().value_or(QString()),
                       r.detailedSummary().value_or(QString()), r.status(), r.audioFilename()};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid session = QUuid::createUuid();
        RecordingEntity first = add(QStringLiteral("completed"), session);
        RecordingEntity second = add(QStringLiteral("completed"), session);
        for (RecordingEntity* r : {&first, &second}) {
            // The track's own id goes into each long text, so a value written to the wrong track
            // of the session would show up in the comparison.
            const QString tag = platform::uuid::toText(r->id());
            r->setTranscript(QStringLiteral("Wir besprechen das Budget. ").repeated(2000) + tag);
            r->setTranscriptsJSON(QStringLiteral("[{\"model\":\"m\",\"text\":\"%1\"}]").arg(tag));
            r->setSegmentsJSON(QStringLiteral("[{\"start\":0,\"end\":1,\"text\":\"%1\"}]").arg(QStringLiteral("x").repeated(50000) + tag));
            r->setContextDocumentsJSON(QStringLiteral("[]"));
            r->setSpeakerNamesJSON(QStringLiteral("{\"S1\":\"Anna %1\"}").arg(tag));
            r->setSummary(QStringLiteral("Kurz ") + tag);
            r->setDetailedSummary(QStringLiteral("## Lang\n") + tag);
            r->setNotes(QStringLiteral("Alt"));
            r->setIncludeNotesInSummary(false);
        }
        save();
        reopen();  // nothing of the rows is read yet, as after a start
        // The baseline is read from the file and not from the entities filled above, so both sides
        // of the later comparison have made the same round trip.
        const Columns firstBefore = columns(now(first.id()));
        const Columns secondBefore = columns(now(second.id()));
        // Taking the baseline has read the long columns. A new store makes the edit start again
        // from rows whose columns have not been read.
        reopen();

        ASSERT_TRUE(c.edit(*store, first.id()));
        reopen();
        EXPECT_TRUE(c.shows(now(first.id()), true));
        EXPECT_EQ(columns(now(first.id())), firstBefore);
        EXPECT_EQ(columns(now(second.id())), secondBefore);
        // The name is a char pointer, so it is turned into a string first; comparing it directly
        // would compare addresses and not text.
        if (std::string(c.name) == "title") EXPECT_TRUE(c.shows(now(second.id()), true)) << "the session's tracks share the title";
        else EXPECT_TRUE(c.shows(now(second.id()), false)) << "a note is the track's own";
    }
}
