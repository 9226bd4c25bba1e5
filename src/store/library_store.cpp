/*
 * Holds the recording library behind one persistence context and answers reads with fetches, with
 * caches built on top of them. A successful save empties those caches together and then announces
 * itself, so whatever is read in answer to the signal is built anew. Construction runs its checks
 * at once and leaves the queued start-up steps for later, when either an installed scheduler runs
 * them one per call or a zero timer runs them in one go. Failed fetches are counted and reported
 * in one place; the count also keeps answers built during a failure out of the response cache.
 */
#include "store/library_store.h"

#include "store/json_columns.h"
#include "store/list_overview.h"
#include "store/search_index.h"

#include "platform/dates.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/settings.h"

#include <QPointer>
#include <QTimer>
#include <bitset>
#include <sqlite3.h>

using store::LibraryStore;
using store::RecordingEntity;

using records::ContextDocumentPayload;

using Rec = RecordingEntity;
using persistence::FetchDescriptor;
using persistence::Predicate;

namespace store {

// The path is returned whether or not the folders could be made, and every call tries to make them
// again. The parent comes before the folder inside it.
QString recordingsDirectory() {
    const QString folder = platform::paths::appDataFolder() + QStringLiteral("/Recordings");
    // Failures surface when a file is written there.
    platform::paths::ensureAppDataFolder();
    platform::files::makeFolder(platform::paths::appDataFolder(), 0700, true);
    platform::files::makeFolder(folder, 0700, true);
    return folder;
}

// Built once and returned by reference, so its address can be handed to both allRecordings and
// recordingFields; with the same list in both, only attributes that were asked for are copied.
const std::vector<int>& listEntryAttributes() {
    static const std::vector<int> attributes{
        Rec::A::id, Rec::A::createdAt, Rec::A::startedAt, Rec::A::endedAt, Rec::A::status, Rec::A::errorMessage, Rec::A::title,
        Rec::A::summary, Rec::A::detailedSummary, Rec::A::notes, Rec::A::includeNotesInSummary, Rec::A::recordingKindRawValue,
        Rec::A::summaryOutputLanguage, Rec::A::processingPhase, Rec::A::processingCurrent, Rec::A::processingTotal,
        Rec::A::processingModel, Rec::A::chatCodexModel, Rec::A::chatCodexReasoningEffort, Rec::A::sessionID,
        Rec::A::speakerNamesJSON, Rec::A::source, Rec::A::audioTrackLabel, Rec::A::sourceURL, Rec::A::tagsJSON,
        Rec::A::listIDsJSON, Rec::A::latitude, Rec::A::longitude, Rec::A::locationName, Rec::A::locationCapturedAt,
        Rec::A::openedAt, Rec::A::lifecycleState, Rec::A::summaryOutdated, Rec::A::archivedAt, Rec::A::deletedAt,
        Rec::A::purgeAt, Rec::A::activeAudioVersionID, Rec::A::deleteAudioAfterProcessing, Rec::A::audioPermanentlyDeleted};
    return attributes;
}

// A null `attributes` means every attribute, while an empty list means none. Fields left out keep
// the defaults of RecordingFields, so the result does not tell "not asked for" from "has the
// default value". Each index must be below Rec::A::count, as bitset::set throws otherwise.
records::RecordingFields recordingFields(const RecordingEntity& r, const std::vector<int>* attributes) {
    std::bitset<Rec::A::count> wanted;
    if (attributes) {
        for (int a : *attributes) wanted.set(static_cast<size_t>(a));
    } else {
        wanted.set();
    }
    records::RecordingFields f;
    // Attributes the record builders do not read have no field there and are skipped.
#define QBC_FILL_FIELD(name, setter, type, kind, optional, unique)                            \
    [&]<class F>(F& x) {                                                                     \
        if constexpr (requires { x.name; }) {                                                \
            if (wanted.test(static_cast<size_t>(Rec::A::name))) x.name = r.name();           \
        }                                                                                    \
    }(f);
    // Expands to one generic lambda per attribute, called on the spot. The lambda has to be a
    // template: only there does `requires` turn a missing field into a discarded branch instead of
    // a compile error.
    QBC_RECORDING_ATTRIBUTES(QBC_FILL_FIELD)
#undef QBC_FILL_FIELD
    return f;
}

// Accepts a UUID stored as 16 raw bytes or as text; NULL, numbers and blobs of another length give
// nullopt. The type is asked before the text is, because SQLite's column functions may convert the
// value and leave the type undefined.
std::optional<QUuid> uuidColumn(sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_BLOB && sqlite3_column_bytes(s, column) == 16) {
        return QUuid::fromRfc4122(QByteArrayView(static_cast<const char*>(sqlite3_column_blob(s, column)), 16));
    }
    if (sqlite3_column_type(s, column) != SQLITE_TEXT) return std::nullopt;
    const QUuid id(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, column))));
    // QUuid parses unreadable text to the null UUID, so that is taken as no value.
    return id.isNull() ? std::nullopt : std::optional<QUuid>(id);
}

}  // namespace store

// Whether an optional is set is hashed besides its value, so a missing list and a list with the
// null UUID feed different input to the hash. The first result seeds the second call, which makes
// all five parts count.
size_t store::qHash(const LibraryStore::DisplayRecordingsKey& key, size_t seed) {
    size_t h = qHashMulti(seed, key.listID.has_value(), key.listID.value_or(QUuid()), key.search);
    return qHashMulti(h, key.sort.has_value(), key.sort.value_or(QString()));
}

// ---- Construction --------------------------------------------------------------------------

namespace {
// Read once in each construction, so a change affects only stores opened afterwards.
std::atomic<bool> g_readListsAheadAtOpening{false};
}  // namespace

// m_context is built from the member, since the parameter is empty after the move; m_container
// must therefore stay declared before it.
LibraryStore::LibraryStore(std::shared_ptr<persistence::Container> container, QObject* parent)
    : QObject(parent), m_container(std::move(container)), m_context(std::make_unique<persistence::Context>(m_container)) {
    connect(m_context.get(), &persistence::Context::saved, this, &LibraryStore::removePendingSnapshotFiles);
    // After a rollback the removals queued for the undone changes must not be waiting at the next
    // save.
    connect(m_context.get(), &persistence::Context::rolledBack, this, [this] { pendingSnapshotRemovals.clear(); });
    // The rows are read on threads of their own while the checks below read the file too.
    const bool readingAhead = g_readListsAheadAtOpening && listOverview().readAhead();
    loadPairedPhoneActivities();
    migrateSummaryConfiguration();
    syncBuiltInRecordingKinds();
    externalizeVersionSnapshots();
    // The rows read ahead judge the tags in the same pass over the table; whoever asks for the
    // verdict first (the program's start, or else the start-up task) carries it out.
    if (readingAhead) {
        m_tagsPending = true;
        addStartupStep([](LibraryStore& store) { store.finishOpeningChecks(); });
    } else {
        normalizeStoredTags();
    }
    startStartupTask();
}

// Created at first use. The constructor gets here only when reading ahead is on, because && stops
// at the flag.
store::ListOverview& LibraryStore::listOverview() {
    if (!m_listOverview) m_listOverview = std::make_unique<store::ListOverview>(*this);
    return *m_listOverview;
}

// Left to QObject's destructor, the children would go only after this class's members. Only direct
// children are deleted here, as each deletes its own; a recursive search would delete some twice.
LibraryStore::~LibraryStore() {
    // Children that refer to the store (the processing queue) go while it is still whole.
    qDeleteAll(findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly));
    stopBuildingSearchIndexAhead();
}

// The flag is set before the first step runs, so a step added from within a running step is
// dropped just like one added later.
void LibraryStore::addStartupStep(std::function<void(LibraryStore&)> step) {
    if (!m_startupTaskRan) m_startupSteps.append(std::move(step));
}

void LibraryStore::loadPairedPhoneActivities() {
    const auto data = platform::Settings::shared().data(QString::fromLatin1(records::activity::kPairedPhoneActivitiesKey));
    if (!data) return;
    pairedPhoneActivityItems = records::activity::decodeStoredPhoneItems(*data, platform::dates::now());
}

namespace {

// Shared by all stores of the process. Until one is installed it is empty, which startStartupTask
// takes as the sign to use the timer.
LibraryStore::StartupScheduler& startupScheduler() {
    static LibraryStore::StartupScheduler scheduler;
    return scheduler;
}

}  // namespace

void LibraryStore::setStartupScheduler(StartupScheduler scheduler) { startupScheduler() = std::move(scheduler); }

void LibraryStore::setReadListsAheadAtOpening(bool on) { g_readListsAheadAtOpening = on; }

// Runs one step per scheduler call and signals the end in a call of its own. With two steps the
// scheduler is used three times: for the first, for the second, and for the empty list that emits
// startupTaskFinished.
void LibraryStore::runStartupStep() {
    m_startupTaskRan = true;
    if (m_startupSteps.isEmpty()) {
        Q_EMIT startupTaskFinished();
        return;
    }
    // Moved into a local first, so the function being run outlives the store should the step
    // delete it; after that no member may be touched.
    const auto step = m_startupSteps.takeFirst();
    QPointer<LibraryStore> weak(this);
    step(*this);
    if (!weak) return;
    startupScheduler()(this, [weak] {
        if (weak) weak->runStartupStep();
    });
}

void LibraryStore::startStartupTask() {
    // Runs once the main thread is free again, after construction; each step is skipped when the
    // store is gone by then.
    QPointer<LibraryStore> weak(this);
    if (startupScheduler()) {
        startupScheduler()(this, [weak] {
            if (weak) weak->runStartupStep();
        });
        return;
    }
    QTimer::singleShot(0, this, [weak] {
        if (!weak) return;
        weak->m_startupTaskRan = true;
        // The steps are taken out of the store, so the loop walks a list that stays valid even if
        // a step deletes the store.
        const auto steps = std::exchange(weak->m_startupSteps, {});
        for (const auto& step : steps) {
            if (!weak) return;
            step(*weak);
        }
        if (!weak) return;
        Q_EMIT weak->startupTaskFinished();
    });
}

// ---- Saving and caches ---------------------------------------------------------------------

platform::Status LibraryStore::save() {
    // Asked for before the save, while the changes are still pending. If the save fails, the
    // stored entries and the caches stay as they were.
    const QList<qint64> written = m_context->pendingRows(Rec::entitySpec());
    if (auto s = m_context->save(); !s) {
        Q_EMIT saveFailed(s.errorMessage());
        return s;
    }
    // A row written by this save may come back under another recording with the same version (a
    // deleted row's number is taken again), so its entry goes whatever the file says later.
    for (qint64 row : written) storedEntries.erase(row);
    // Must come before the signal, or a slot that reads the store would be given the old cached
    // values.
    clearCaches();
    Q_EMIT saved();
    return {};
}

bool LibraryStore::hasSavesNotYetDurable() const { return m_container->logFlusher().hasUnflushedCommits(); }

void LibraryStore::whenSavesDurable(std::function<void(const platform::Status&)> done) { m_container->logFlusher().whenFlushed(std::move(done)); }

void LibraryStore::clearCaches() {
    entryTable.reset();
    recordingCache.reset();
    tagsCache.reset();
    listsCache.reset();
    // Emptied in place, so the tables keep their storage for the next fill.
    const auto all = [](const auto&) { return true; };
    if (!detailCache.isEmpty()) detailCache.removeIf(all);
    if (!displayRecordingsCache.isEmpty()) displayRecordingsCache.removeIf(all);
    if (!searchableTextCache.isEmpty()) searchableTextCache.removeIf(all);
    // The index is only marked as out of date here; the byte count below has to return to zero
    // together with the table it measures.
    m_searchIndexCurrent = false;
    m_indexedSearchTexts.clear();
    if (!encodedResponseCache.isEmpty()) encodedResponseCache.removeIf(all);
    encodedResponseOrder.clear();
    encodedResponseBytes = 0;
}

// A lookup does not touch the order list, so responses are dropped by age of storing and not by
// last use.
std::optional<QByteArray> LibraryStore::encodedResponse(const QString& key) const {
    const auto it = encodedResponseCache.constFind(key);
    if (it == encodedResponseCache.cend()) return std::nullopt;
    return *it;
}

// The caller passes the failure count from before it built the response. If it has risen since, a
// list in the response may be empty only because a fetch failed, and keeping it would repeat that
// after the library is readable again.
void LibraryStore::keepEncodedResponse(const QString& key, const QByteArray& bytes, qint64 fetchFailuresBefore) {
    if (m_fetchFailures != fetchFailuresBefore || bytes.size() > kEncodedResponseBytesLimit) return;
    // The old bytes are taken off the total before the new ones are weighed, and the key moves to
    // the newest place.
    if (const auto it = encodedResponseCache.find(key); it != encodedResponseCache.end()) {
        encodedResponseBytes -= it->size();
        encodedResponseOrder.removeOne(key);
        encodedResponseCache.erase(it);
    }
    // Were the limit 10, with 4 and 5 bytes held, adding 3 would make 12: the 4 goes, and 5 + 3
    // fits. The loop always ends with room, since a response above the limit was turned away at
    // the top.
    while (!encodedResponseOrder.isEmpty() && encodedResponseBytes + bytes.size() > kEncodedResponseBytesLimit) {
        const QString oldest = encodedResponseOrder.takeFirst();
        encodedResponseBytes -= encodedResponseCache.take(oldest).size();
    }
    encodedResponseCache.insert(key, bytes);
    encodedResponseOrder.append(key);
    encodedResponseBytes += bytes.size();
}

LibraryStore::CacheState LibraryStore::cacheState() const {
    return CacheState{recordingCache.has_value(), listsCache.has_value(), detailCache.size(), displayRecordingsCache.size(),
                      searchableTextCache.size() + m_indexedSearchTexts.size(), encodedResponseCache.size()};
}

// Only logs and builds the error; leaving the column alone is up to the caller.
platform::Status LibraryStore::logEncodingFailure(const platform::Error& error) {
    qCWarning(lcStore) << "a column value could not be encoded and was left unchanged:" << error.message;
    return platform::fail(QStringLiteral("Der Wert konnte nicht gespeichert werden: %1").arg(error.message), QStringLiteral("encoding_failed"));
}

// ---- Lookups -------------------------------------------------------------------------------

void LibraryStore::noteFetchFailure(const platform::Error& error) {
    // Every failure counts, even one whose message is not announced again, because
    // keepEncodedResponse compares this number.
    ++m_fetchFailures;
    qCWarning(lcStore) << "fetch failed:" << error.message;
    const QString sentence = unreadable(error).message;
    if (m_readFailure == sentence) return;
    // Stored before the signal, so a slot that reads again and fails in the same way does not set
    // off the signal anew.
    m_readFailure = sentence;
    Q_EMIT libraryUnreadable(sentence);
}

platform::Error LibraryStore::unreadable(const platform::Error& fetchError) {
    return platform::fail(QStringLiteral("Die Aufnahmebibliothek kann nicht gelesen werden: %1").arg(fetchError.message),
                          QString::fromLatin1(store::kLibraryUnreadable));
}

// Has three outcomes: found, not there, and unreadable. Callers that flatten the result lose the
// difference between the last two.
store::Lookup<RecordingEntity> LibraryStore::recording(const QUuid& id) {
    auto rows = m_context->fetch<Rec>({Predicate::equals(Rec::A::id, id), {}, 1, {}});
    if (!rows) {
        noteFetchFailure(rows.error());
        return store::Lookup<Rec>::unreadable(unreadable(rows.error()));
    }
    if (rows->isEmpty()) return std::nullopt;
    return rows->first();
}

// A failed fetch also gives an empty list; it shows only in the failure count and the signal.
QList<RecordingEntity> LibraryStore::allRecordings(const std::vector<int>* attributes) {
    FetchDescriptor d;
    if (attributes) d.attributes = *attributes;
    auto rows = m_context->fetch<Rec>(d);
    if (!rows) {
        noteFetchFailure(rows.error());
        return {};
    }
    return *rows;
}

store::Lookup<QList<RecordingEntity>> LibraryStore::session(const QUuid& recordingID) {
    const auto r = recording(recordingID);
    // Both a missing recording and an unreadable library end here, as the key below needs the row.
    if (!r) return r.with<QList<Rec>>(std::nullopt);
    const QUuid key = r->sessionKey();
    // Every member has the key as its session id, or (standing alone) as its own id.
    auto rows = m_context->fetch<Rec>({Predicate::eitherEquals(Rec::A::id, key, Rec::A::sessionID, key), {}, {}, {}});
    if (!rows) {
        noteFetchFailure(rows.error());
        return store::Lookup<QList<Rec>>::unreadable(unreadable(rows.error()));
    }
    QList<Rec> out;
    // The fetch can match too much: for key X it also returns a recording whose own id is X but
    // which belongs to session Y. Comparing the session key drops it.
    for (const Rec& m : std::as_const(*rows)) {
        if (m.sessionKey() == key) out.append(m);
    }
    return out;
}

QList<RecordingEntity> LibraryStore::sessionRecordings(const QUuid& recordingID) { return session(recordingID).value_or(QList<Rec>()); }

// Merges the documents of all members of the session. A member whose column does not decode is
// passed over, and the rest still count.
QList<ContextDocumentPayload> LibraryStore::contextDocuments(const QUuid& recordingID) {
    QList<ContextDocumentPayload> out;
    QSet<QUuid> seen;
    for (const Rec& m : sessionRecordings(recordingID)) {
        const auto docs = store::json::decodeColumn<QList<ContextDocumentPayload>>(m.contextDocumentsJSON());
        if (!docs) continue;
        for (const auto& d : *docs) {
            // Members may hold the same document; the first one met wins.
            if (seen.contains(d.id)) continue;
            seen.insert(d.id);
            out.append(d);
        }
    }
    // The session is fetched without a sort order. Being stable, this sort leaves documents with
    // equal dates in the order they were met.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
    return out;
}
