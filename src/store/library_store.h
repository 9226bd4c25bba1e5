#pragma once
// LibraryStore: the store of the recording library. It owns the only persistence context of the
// five entities, saves, keeps the derived caches of the records it builds (list entries, display
// lists, detail records, searchable texts) and runs the start-up migrations. The operations of the
// areas above it (recording operations, language-model operations, processing, ...) are free
// functions and classes of their own folders that take the store; the store knows none of them.
//
// Bound to the main thread. Every operation that changes entities ends with save(), which writes
// all pending changes in one transaction and, when it succeeds, empties the five caches. A failed
// save rolls the context back to the stored state and reports the error; the caches stay.
//
// Operations read and write entities through context(), look rows up with recording() and
// sessionRecordings(), write JSON columns with the encoders below (an encoding failure must keep
// the old column text) and end with save(). State of an area that lives as long as the store is a
// child object of the store (the processing queue); start-up work of an area is a step of the
// store's start-up task.

#include "platform/persistence/context.h"
#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"
#include "store/lookup.h"
#include "store/recording_kind.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

struct sqlite3_stmt;

// The JSON coding of the columns is in store/json_columns.h, included only where it is used.
namespace records::columns {
template <class T>
std::optional<T> decode(const QString& text);
}
namespace store::json {
template <class T>
platform::Expected<QString> encode(const T& value);
}

namespace store {

// The recordings folder ("Recordings" in the application data folder), created 0700 when missing.
QString recordingsDirectory();

// The attributes a list entry is built from, read with the rows by the list fetches.
const std::vector<int>& listEntryAttributes();
// The stored values of a recording as the record builders take them. With `attributes` only those
// are read (the rest stay at their defaults); otherwise all.
records::RecordingFields recordingFields(const RecordingEntity& recording, const std::vector<int>* attributes = nullptr);

// The UUID in a result column (16 bytes, or text in one of the usual forms); nothing otherwise.
std::optional<QUuid> uuidColumn(sqlite3_stmt* statement, int column);

// A stored recording's row: its number, its version (counted up by every update), its id and
// session (nothing where the column does not hold one).
struct StoredRow {
    qint64 row = 0, version = 0;
    std::optional<QUuid> id, sessionID;
};
// The stamp of each recording's searchable text by id: its own row and every row of its session
// with their versions (the session's documents are part of the text).
QHash<QUuid, QByteArray> searchStamps(const std::vector<StoredRow>& rows);

// The text lower-cased by the locale-independent Unicode mapping, as UTF-8: the form searchable
// texts and search texts are compared in.
QByteArray lowerUtf8(const QString& text);

// A transcript text without the speech model's special tokens, words and lines tidied.
QString removeSpecialTokens(const QString& text);
// The text of the recording's markers file; nothing without a name or when it cannot be read as
// UTF-8.
std::optional<QString> readMarkersFile(const RecordingEntity& recording);

}  // namespace store

namespace store {
class ListOverview;
class SearchIndex;
struct SearchSource;
}

namespace store {

class LibraryStore final : public QObject {
    Q_OBJECT

public:
    // Key of one display list: the list, the trimmed search text and the sort key as passed.
    struct DisplayRecordingsKey {
        std::optional<QUuid> listID;
        QString search;
        std::optional<QString> sort;
        bool operator==(const DisplayRecordingsKey& o) const { return listID == o.listID && search == o.search && sort == o.sort; }
    };

    // How many entries each cache holds (the list caches count as one entry when built).
    struct CacheState {
        bool recordings = false;
        bool lists = false;
        qsizetype details = 0;
        qsizetype displayLists = 0;
        qsizetype searchableTexts = 0;
        qsizetype encodedResponses = 0;
        bool isEmpty() const { return !recordings && !lists && !details && !displayLists && !searchableTexts && !encodedResponses; }
    };

    // Runs the start-up migrations; the start-up task runs once the main thread is free.
    explicit LibraryStore(std::shared_ptr<persistence::Container> container, QObject* parent = nullptr);
    // The objects of the areas above that are children of the store go first, while it is whole.
    ~LibraryStore() override;

    // A step of the start-up task, added by the areas above right after construction (the runtime
    // adds the trash purge and the resumption of document analyses). The task runs the steps in
    // the order added once the main thread is free, skips the rest when the store is gone by
    // then, and ends with startupTaskFinished; a step added later never runs.
    void addStartupStep(std::function<void(LibraryStore&)> step);
    // How the start-up task is given the main thread, for every store made afterwards: each step
    // is handed to the scheduler, which runs it on the store's thread when it sees fit (the
    // program: when the main thread has nothing else to do, so that what waits there goes first),
    // the next one after it. Without a scheduler the task runs as a whole in the first turn of
    // the event loop.
    using StartupScheduler = std::function<void(QObject* context, std::function<void()> step)>;
    static void setStartupScheduler(StartupScheduler scheduler);
    // Whether every store made afterwards starts reading its display lists' rows ahead
    // (listOverview().readAhead()) as the first thing it does, beside its own checks at opening
    // (the program's window asks for them first thing; a check that saves makes them be read
    // again when asked for). Off unless set.
    // With it, the stored tags are judged by the video-link rule in the same read of the table
    // instead of in the constructor: finishOpeningChecks() (called by the window as it shows the
    // library and by the API before a route reads it, or else by the start-up task's first step)
    // takes that verdict and brings them up to date where it asks for it.
    static void setReadListsAheadAtOpening(bool on);
    // Takes the verdict on the stored tags that the rows read ahead at opening gave, and carries
    // it out on the store's own context; later calls, and a store that judged them at opening,
    // do nothing.
    void finishOpeningChecks();
    // Whether the video-link rule changes these stored tags of a recording with this link.
    static bool videoTagsNeedRule(const QString& sourceURL, const QString& tagsJSON);

    const std::shared_ptr<persistence::Container>& container() const { return m_container; }
    persistence::Context& context() { return *m_context; }

    // Saves every pending change; on success empties the caches, even when nothing was pending.
    // On failure the context is back at the stored state and the caches are unchanged.
    platform::Status save();
    // A save returns once its commit is written, before the disk has it: a crash of the program
    // loses nothing, a power cut may lose the last moment's saves. Before somebody else is told
    // that a change is kept, wait: `done` runs once every save made so far is on the disk, or
    // with the error that it could not be (from then on the store keeps reporting it).
    bool hasSavesNotYetDurable() const;
    void whenSavesDurable(std::function<void(const platform::Status&)> done);
    CacheState cacheState() const;

    // Answers the API has already encoded from the cached records (the recording list of one
    // search, tag and sort, one detail record), kept beside the caches they were built from and
    // emptied with them. Bounded: past the limit the oldest answers go first. An answer built
    // while a fetch failed (the count moved past `fetchFailuresBefore`) is not kept.
    std::optional<QByteArray> encodedResponse(const QString& key) const;
    void keepEncodedResponse(const QString& key, const QByteArray& bytes, qint64 fetchFailuresBefore);
    static constexpr qsizetype kEncodedResponseBytesLimit = 128 * 1024 * 1024;

    // ---- JSON text columns ---------------------------------------------------------------
    // Encoders give the column text, or an error when a value cannot be written (the caller keeps
    // the old column text then). Decoders give no value when the text does not decode.
    // (Their callers include store/json_columns.h, where the coding is.)
    template <class T>
    static platform::Expected<QString> encodeJSONText(const T& value) { return store::json::encode(value); }
    template <class T>
    static std::optional<T> decodeJSONText(const QString& text) { return records::columns::decode<T>(text); }

    static QString encodeStringArrayJSON(const QStringList& values);
    static QString encodeUUIDArrayJSON(const QList<QUuid>& values);
    static QString encodeSpeakerNamesJSON(const QMap<QString, QString>& names);
    static platform::Expected<QString> encodeProcessingLogJSON(const QList<records::ProcessingLogEntry>& v);
    static platform::Expected<QString> encodeSummaryBlockSourcesJSON(const QList<records::SummaryBlockProvenance>& v);
    static platform::Expected<QString> encodeMarkerTopicsJSON(const QList<records::MarkerTopicPayload>& v);
    static platform::Expected<QString> encodeTranscriptsJSON(const QList<records::TranscriptPayload>& v);
    static platform::Expected<QString> encodeSegmentsJSON(const QList<records::TranscriptSegmentPayload>& v);
    static platform::Expected<QString> encodeTranscriptionModelsJSON(const QList<records::TranscriptionModelSelectionPayload>& v);
    static platform::Expected<QString> encodeActionItemsJSON(const QList<records::ActionItemPayload>& v);
    static platform::Expected<QString> encodeContextDocumentsJSON(const QList<records::ContextDocumentPayload>& v);
    static platform::Expected<QString> encodeChatMessagesJSON(const QList<records::ChatMessagePayload>& v);
    static platform::Expected<QString> encodeAudioVersionsJSON(const QList<records::StoredAudioVersion>& v);
    static platform::Expected<QString> encodeListRulesJSON(const records::ListRulesPayload& v);

    static std::optional<QStringList> decodeStringArrayJSON(const QString& t);
    static std::optional<QList<QUuid>> decodeUUIDArrayJSON(const QString& t);
    static std::optional<QMap<QString, QString>> decodeSpeakerNamesJSON(const QString& t);
    static std::optional<QList<records::ProcessingLogEntry>> decodeProcessingLogJSON(const QString& t);
    static std::optional<QList<records::SummaryBlockProvenance>> decodeSummaryBlockSourcesJSON(const QString& t);
    static std::optional<QList<records::MarkerTopicPayload>> decodeMarkerTopicsJSON(const QString& t);
    static std::optional<QList<records::TranscriptPayload>> decodeTranscriptsJSON(const QString& t);
    static std::optional<QList<records::TranscriptSegmentPayload>> decodeSegmentsJSON(const QString& t);
    static std::optional<QList<records::TranscriptionModelSelectionPayload>> decodeTranscriptionModelsJSON(const QString& t);
    static std::optional<QList<records::ActionItemPayload>> decodeActionItemsJSON(const QString& t);
    static std::optional<QList<records::ContextDocumentPayload>> decodeContextDocumentsJSON(const QString& t);
    static std::optional<QList<records::VersionPayload>> decodeVersionsJSON(const QString& t);
    static std::optional<QList<records::ChatMessagePayload>> decodeChatMessagesJSON(const QString& t);
    static std::optional<QList<records::StoredAudioVersion>> decodeAudioVersionsJSON(const QString& t);
    static std::optional<records::ListRulesPayload> decodeListRulesJSON(const QString& t);
    // The recordings whose summaries a recording's summary draws on, in their stored order; an
    // absent or unreadable column names none.
    static QList<QUuid> summaryContextIDs(const RecordingEntity& r) {
        return decodeUUIDArrayJSON(r.summaryContextRecordingIDsJSON().value_or(QStringLiteral("[]"))).value_or(QList<QUuid>());
    }

    // Writes an encoded column: on success sets it (an observed write) and returns true; when the
    // value cannot be encoded the column keeps its text and the error is logged and returned.
    template <class E, class T>
    static platform::Status writeJSONColumn(E& entity, void (E::*setter)(const T&), const platform::Expected<QString>& text) {
        if (!text) return logEncodingFailure(text.error());
        (entity.*setter)(T(*text));
        return {};
    }
    static platform::Status logEncodingFailure(const platform::Error& error);

    // ---- Lookups -------------------------------------------------------------------------
    // Every failed fetch is counted, so that a result built on one is not cached; the areas above
    // report theirs here too. It also makes the library's read state (below) unreadable.
    void noteFetchFailure(const platform::Error& error);
    qint64 fetchFailureCount() const { return m_fetchFailures; }
    // The error a lookup gives for a failed fetch: "Die Aufnahmebibliothek kann nicht gelesen
    // werden: <the reason>", with the code store::kLibraryUnreadable.
    static platform::Error unreadable(const platform::Error& fetchError);
    // Whether the library could not be read since the store was opened: the sentence of the last
    // failed read, or nothing. A disk that fails to read keeps failing the same pages, so it stays
    // for the life of the store; libraryUnreadable follows when it comes or its sentence changes.
    const std::optional<QString>& libraryReadFailure() const { return m_readFailure; }
    // The recording with this id; nothing for an unknown id, and nothing with the reason when the
    // fetch fails.
    store::Lookup<RecordingEntity> recording(const QUuid& id);
    // The recordings of that recording's session, itself included, in fetch order; nothing for
    // an unknown id, and nothing with the reason when a fetch fails.
    store::Lookup<QList<RecordingEntity>> session(const QUuid& recordingID);
    // The same, as a list: empty for an unknown id and for a failed fetch.
    QList<RecordingEntity> sessionRecordings(const QUuid& recordingID);
    // Every recording (fetch without condition); a failed fetch gives none.
    QList<RecordingEntity> allRecordings(const std::vector<int>* attributes = nullptr);
    // The context documents of the recording's session, each id once (the first recording in
    // session order that lists it wins), oldest first.
    QList<records::ContextDocumentPayload> contextDocuments(const QUuid& recordingID);

    // ---- List entries and display lists ---------------------------------------------------
    QList<records::RecordingPayload> allRecordingPayloads();
    // The tags of every recording (the trash included), each distinct text once, in the order
    // first met: what the tags of allRecordingPayloads() hold, without building an entry.
    QStringList allRecordingTags();
    QList<records::RecordingPayload> recordingPayloads(const QUuid& sessionID);
    QList<records::RecordingPayload> sortedRecordingPayloads(const std::optional<QString>& search, const std::optional<QString>& tag,
                                                       const std::optional<QString>& sort);
    QList<records::RecordingPayload> displayRecordings(const std::optional<QUuid>& listID, const std::optional<QString>& search,
                                                 const std::optional<QString>& sort);
    QList<records::ClientSyncRecording> clientSyncRecordings();
    // Whether a recording outside the trash waits for or undergoes processing by its stored status
    // ("uploaded", "queued" or "processing"); the processing queue adds what it holds.
    bool hasPendingProcessing();

    // ---- Lists, start list and smart lists ------------------------------------------------
    records::ListsPayload listsPayload();
    // The new list's record, or nothing when it could not be saved (it is then not kept either).
    std::optional<records::RecordingListPayload> createList(const QString& name, const QString& kind, const records::ListRulesPayload& rules);
    std::optional<records::RecordingListPayload> updateList(const QUuid& id, const std::optional<QString>& name,
                                                      const std::optional<records::ListRulesPayload>& rules, const std::optional<qint64>& sortOrder);
    bool deleteList(const QUuid& id);
    // The same with the reason of a failure: the lists could not be read (the code
    // store::kLibraryUnreadable; nothing is made, since the new list's place is not known) or the
    // change not saved (nothing changed). A list that is not there, or is protected, is nothing
    // (false) for the change and the deletion.
    platform::Expected<records::RecordingListPayload> saveNewList(const QString& name, const QString& kind, const records::ListRulesPayload& rules);
    platform::Expected<std::optional<records::RecordingListPayload>> saveListChange(const QUuid& id, const std::optional<QString>& name,
                                                                             const std::optional<records::ListRulesPayload>& rules,
                                                                             const std::optional<qint64>& sortOrder);
    platform::Expected<bool> saveListDeletion(const QUuid& id);
    void setStartListID(const std::optional<QUuid>& id);
    // The same, written to the settings file at once; a write the file did not take keeps the
    // list chosen before and gives the reason.
    platform::Status saveStartListID(const std::optional<QUuid>& id);
    QList<records::RecordingPayload> filterRecordingsForList(const std::optional<QUuid>& listID, const std::optional<QString>& search,
                                                       const std::optional<QString>& sort);
    static bool smartListMatches(const records::RecordingPayload& entry, const records::RecordingListPayload& list, const QUuid& listID);
    static records::RecordingListPayload listPayload(const ListEntity& list);
    // The system lists exist with their names and order, and every readable list column is in
    // its normal form.
    void ensureSystemLists();
    // The normal form of a recording's list ids for its state: each once, sorted, "Eingang" and
    // "Ungeöffnet" where they apply, never "In Bearbeitung".
    static QList<QUuid> setMemberships(const QList<QUuid>& listIDs, const RecordingEntity& recording);
    static QList<QUuid> setMemberships(const QList<QUuid>& listIDs, const QString& lifecycleState, const QString& status, bool opened);
    qint64 nextListSortOrder();
    store::Lookup<ListEntity> list(const QUuid& id);
    // Those of the ids that name existing unprotected manual lists, each once, sorted.
    QList<QUuid> existingManualListIDs(const QList<QUuid>& ids);

    // ---- Recording kinds ------------------------------------------------------------------
    QList<RecordingKind> recordingKinds(bool includeInactive);
    platform::Expected<RecordingKind> createRecordingKind(const QString& title, const QString& instructions);
    platform::Expected<RecordingKind> updateRecordingKind(const QString& id, const QString& title, const QString& instructions);
    platform::Expected<RecordingKind> deleteRecordingKind(const QString& id);

    // ---- Detail record --------------------------------------------------------------------
    store::Lookup<records::RecordingDetailPayload> recordingDetail(const QUuid& id, bool includeFullContent = true);

    // ---- Versions and snapshot files ------------------------------------------------------
    QString versionSnapshotsDirectory();
    QString versionSnapshotPath(const QUuid& recordingID, const QUuid& versionID);
    // Writes the snapshot files and sets `versionsJSON` without the snapshots that reached their
    // file (one whose file could not be written stays inline). Files of versions no longer listed
    // are removed by the next successful save, never before: a failed save keeps them for the
    // column it rolls back to. Fails, changing nothing, when the list cannot be encoded.
    platform::Status storeVersions(RecordingEntity& recording, const QList<records::VersionPayload>& versions);
    QList<records::VersionPayload> versions(const QUuid& recordingID);
    QList<records::VersionPayload> versionsWithSnapshots(const QUuid& recordingID);
    std::optional<records::VersionPayload> version(const QUuid& recordingID, const QUuid& versionID);
    // Makes the version current and puts its snapshot's content back into the recording.
    bool restoreVersion(const QUuid& recordingID, const QUuid& versionID);
    bool deleteVersion(const QUuid& recordingID, const QUuid& versionID);
    // The same, telling an unknown recording or version, or the current one to delete (false),
    // from a recording that could not be read and a change that could not be stored (its error;
    // nothing changed).
    platform::Expected<bool> saveVersionRestore(const QUuid& recordingID, const QUuid& versionID);
    platform::Expected<bool> saveVersionDeletion(const QUuid& recordingID, const QUuid& versionID);

    // ---- Start-up migrations (run by the constructor) -------------------------------------
    void migrateSummaryConfiguration();
    void syncBuiltInRecordingKinds();
    void externalizeVersionSnapshots();
    void normalizeStoredTags();
    // The one-time migrations a store file has finished, kept in the file itself (SQLite's
    // user_version, a set of bits): a file from an older program has none and is migrated, a
    // migrated one is not read for them again. A path that leaves data in an older form (a
    // snapshot kept inline because its file could not be written) takes its bit away again.
    enum MigrationMark : int { summaryConfigurationMark = 1, versionSnapshotsMark = 2 };
    bool hasMigrationMark(MigrationMark mark);

    // ---- Standalone notes -----------------------------------------------------------------
    // Each fails with the reason: a text over the limit (nothing stored), a library that could not
    // be read (the code store::kLibraryUnreadable) or a save that failed. An older text than the
    // stored one, and deleting a note that is not there, succeed without a change.
    platform::Status upsertStandaloneNote(const QUuid& id, const QDateTime& createdAt, const QDateTime& updatedAt, const QString& text);
    platform::Status deleteStandaloneNote(const QUuid& id);
    QList<records::ClientSyncNote> standaloneNotes();

    // ---- Search ---------------------------------------------------------------------------
    // The lower-cased searchable text (UTF-8) built from the decoded texts of the recording.
    QByteArray searchableText(const RecordingEntity& recording);
    struct SearchHit {
        QString label;
        QString snippet;
    };
    std::optional<SearchHit> searchHits(const QUuid& recordingID, const QString& search);
    // Whether the list search uses the index file under the cache folder (the default, see
    // store/search_index.h) or builds every searchable text and keeps it in memory until the next
    // save, as it does when no index can be had. Both give the same recordings; switching drops
    // the texts built so far.
    void setSearchIndexEnabled(bool enabled);
    // The index file of this store.
    QString searchIndexPath() const;
    // Brings the index file up to the stored recordings on a thread of its own at a low priority,
    // over connections of its own, so that the first search finds it current instead of building
    // it. The first search waits for it to end; setSearchIndexEnabled or the store's end stops it
    // after the recording it is at (what it has built is kept); searchIndexBuiltAhead follows on
    // this thread when it ends.
    // Nothing when the index is disabled, already open here or being built.
    void buildSearchIndexAhead();
    // Asks the index being built ahead to stop, without waiting for it: at the program's end,
    // so that the build has wound down by the time the store ends, and takes no share of the
    // processor from the rest of the end meanwhile. searchIndexBuiltAhead still follows; the next
    // search brings the index up to date itself.
    void stopSearchIndexAheadSoon();
    // Whether a list search for `search` would now wait for the index being built ahead. A
    // caller that must not be held up (the main thread, for a window or a request) waits for
    // searchIndexBuiltAhead instead and asks again; the search after it finds the index there.
    bool searchWaitsForIndex(const std::optional<QString>& search) const;

    // ---- System summary rules -------------------------------------------------------------
    records::SystemSummaryRulesPayload systemSummaryRules() const;
    records::SystemSummaryRulesPayload setSystemSummaryRules(const QString& instructions);

Q_SIGNALS:
    // The start-up task has run its steps.
    void startupTaskFinished();
    // After every successful save (the caches are empty then), and after every failed one with
    // its message; screens follow the library through these.
    void saved();
    void saveFailed(const QString& message);
    // The library could not be read (libraryReadFailure() holds the sentence).
    void libraryUnreadable(const QString& message);
    // The index built ahead has ended (brought up to date, stopped, or not to be had).
    void searchIndexBuiltAhead();

private:
    void startStartupTask();
    // The next step of the start-up task, then the one after it by the scheduler.
    void runStartupStep();
    QList<std::function<void(LibraryStore&)>> m_startupSteps;
    bool m_startupTaskRan = false;
    void loadPairedPhoneActivities();
    void setMigrationMark(MigrationMark mark, bool done);
    // Whether a stored recording's tags need the video-link rule (true when that cannot be told
    // from the columns alone).
    bool storedTagsNeedNormalizing();
    // The rule on the recordings that need it, saved.
    void fixStoredTags();
    // The tag rule waits for the rows read ahead at opening (finishOpeningChecks()).
    bool m_tagsPending = false;
    std::optional<int> m_migrationMarks;
    void clearCaches();
    QList<records::RecordingPayload> buildPayloads(const QList<RecordingEntity>& recordings);

    // The list entries of the stored recordings as of the last save, for the list calls to filter
    // and order without fetching or building anything; nothing while changes are pending or when
    // the store file cannot be read (the calls then fetch as they always did).
    struct EntryTable {
        // The rows, and their entries in the same order: row order, that of a fetch without a sort.
        std::vector<store::StoredRow> rows;
        std::vector<const records::RecordingPayload*> byRow;
        QList<QUuid> ids;
        // In the order of the list of all entries: the stored start, newest first, then the row.
        std::vector<const records::RecordingPayload*> newest;
        // byRow in each named order (stable), made when first asked for.
        std::array<std::optional<std::vector<const records::RecordingPayload*>>, 4> sorted;
        // The display lists' merged session entries, by the ids of the entries merged, in order.
        QHash<QList<QUuid>, records::RecordingPayload> merged;
    };
    EntryTable* currentEntries();
    const std::vector<const records::RecordingPayload*>& sortedEntries(EntryTable& table, int sort);
    // The recordings a search looks at: their ids in fetch order, those with unsaved changes, the
    // stored rows when already read, and the entities of some of them (all for null) in fetch
    // order for what the index cannot answer alone (a failed fetch gives none and is counted).
    struct SearchedRecordings {
        const QList<QUuid>& ids;
        QSet<QUuid> changed;
        const std::vector<store::StoredRow>* rows = nullptr;
        std::function<QList<RecordingEntity>(const QSet<QUuid>*)> entities;
    };
    // Builds the missing searchable texts of these recordings in one pass over the library.
    void ensureSearchableTexts(const QList<RecordingEntity>& recordings);
    // Builds something from the texts of each recording on the work pool, in batches, and hands
    // each result to `take` on this thread; false (and nothing handed over) when a fetch failed.
    template <class Built, class Take>
    bool buildSearchSources(const QList<RecordingEntity>& recordings, Built (*make)(const store::SearchSource&), Take take);
    // The ids of these recordings whose searchable text contains `needle` (lower-cased UTF-8).
    QSet<QUuid> searchMatches(const SearchedRecordings& recordings, const QByteArray& needle);
    // Brings the index up to the stored recordings once after each save; false when the search
    // has to go without it.
    bool prepareSearchIndex(const SearchedRecordings& recordings);
    // Every stored recording's row in row order; nothing (counted as a failed fetch) when the file
    // cannot be read.
    std::optional<std::vector<store::StoredRow>> storedRows();
    std::unique_ptr<store::SearchIndex> m_searchIndex;
    struct SearchIndexAhead {
        std::atomic<bool> stop{false};
        quint64 run = 0;
        std::thread thread;
    };
    std::unique_ptr<SearchIndexAhead> m_searchIndexAhead;
    quint64 m_searchIndexAheadRuns = 0;
    // Waits for the index built ahead to stop (at once when it has ended).
    void stopBuildingSearchIndexAhead();
    bool m_searchIndexEnabled = true;
    bool m_searchIndexOpenTried = false;
    // Whether the index was brought up to date since the last save, and the recordings whose
    // texts it held then.
    bool m_searchIndexCurrent = false;
    QSet<QUuid> m_indexedSearchTexts;
    qint64 m_fetchFailures = 0;
    std::optional<QString> m_readFailure;

    std::shared_ptr<persistence::Container> m_container;
    std::unique_ptr<persistence::Context> m_context;

    // The list entry of every stored recording by row, with the version of the row it was built
    // from. Kept across saves: a save drops the entries of the rows it wrote, and the entry table
    // of the next list call rebuilds only the entries whose row is new or of another version.
    struct StoredEntry {
        qint64 version = 0;
        records::RecordingPayload entry;
    };
    std::unordered_map<qint64, StoredEntry> storedEntries;
    // The file's data version (SQLite's count of other connections' commits) they were checked at.
    qint64 storedEntriesDataVersion = -1;

    // ---- Caches (emptied by every successful save) -----------------------------------------
    std::unique_ptr<EntryTable> entryTable;
    std::optional<QList<records::RecordingPayload>> recordingCache;
    std::optional<QStringList> tagsCache;
    std::optional<records::ListsPayload> listsCache;
    QHash<QUuid, records::RecordingDetailPayload> detailCache;
    QHash<DisplayRecordingsKey, QList<records::RecordingPayload>> displayRecordingsCache;
    QHash<QUuid, QByteArray> searchableTextCache;
    QHash<QString, QByteArray> encodedResponseCache;
    QList<QString> encodedResponseOrder;  // oldest first
    qsizetype encodedResponseBytes = 0;

    // Snapshot files of versions dropped by storeVersions, by recording and version; removed
    // once a save has stored the versions without them.
    QHash<QUuid, QList<std::pair<QUuid, QString>>> pendingSnapshotRemovals;
    void removePendingSnapshotFiles();

    // Activity items the paired phone reported (loaded from the settings at construction).
    QList<records::ActivityItem> pairedPhoneActivityItems;

    // Last of the members: it goes first, while the store it reads is whole.
    std::unique_ptr<store::ListOverview> m_listOverview;

public:
    // The overview of the display lists (store/list_overview.h) that every part of the window
    // shares, made at the first call.
    store::ListOverview& listOverview();

    const QList<records::ActivityItem>& pairedPhoneItems() const { return pairedPhoneActivityItems; }
    // Replaces the phone's items in memory; the activity feed merges reports and persists them.
    void setPairedPhoneItems(QList<records::ActivityItem> items) { pairedPhoneActivityItems = std::move(items); }
};

size_t qHash(const LibraryStore::DisplayRecordingsKey& key, size_t seed = 0);

}  // namespace store

// One transcript per entry of a version's transcripts: the model, its plain text (empty when it
// has none) and its raw payload, in the dictionary's order.
QList<records::TranscriptPayload> versionTranscriptPayloads(const QMap<QString, records::VersionTranscriptPayload>& transcripts);
