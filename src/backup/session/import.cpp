/*
 * Imports a session archive into the library as new recordings. The archive is unpacked and its
 * manifest decoded through runBlocking; then each track gets new identifiers and the state of a
 * fresh recording, and all tracks are stored with one save. A journal file accompanies the import
 * from before its working folders exist, and removeInterruptedImports uses such a file to clear up
 * after a process that ended midway. The store is reached through a QPointer after a wait, since
 * it may be gone by then.
 */
#include "backup/session/import.h"

#include "backup/session/container.h"

#include "library/archived_recordings.h"
#include "store/library_store.h"

#include "platform/async.h"
#include "platform/coding.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/uuid.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <sys/stat.h>

using store::LibraryStore;

using records::ContextDocumentPayload;

namespace backup::session {

namespace {

constexpr qint64 kMaxMarkerBytes = 64LL * 1024 * 1024;
constexpr QLatin1StringView kAudioMissingMark{"Importiert ohne Audiodatei."};
constexpr QLatin1StringView kDocumentMissingMark{"Datei fehlt im ZIP-Archiv."};
QString storeGoneText() { return QStringLiteral("Die Bibliothek ist nicht mehr geöffnet."); }

struct StagedArchive {
    RecordingArchiveStaging staging;
    RecordingArchiveManifest manifest;
};

// Unpacks the archive and reads its manifest; blocking. The staging folder goes on failure.
platform::Expected<StagedArchive> stageAndRead(const QString& zipPath, const QString& stagingFolder) {
    auto staging = stageRecordingArchive(zipPath, stagingFolder);
    if (!staging) return staging.error();
    FolderRemoval removal(staging->stagingDirectory);
    const QString manifestPath = staging->extractedDirectory + QLatin1Char('/') + QLatin1String(kManifestName);
    if (const auto size = platform::files::fileSize(manifestPath); size && *size > kMaxManifestBytes) {
        return platform::invalidUpload(message::manifestTooLarge);
    }
    auto text = platform::files::readAll(manifestPath, kMaxManifestBytes);
    if (!text) return text.error();
    auto manifest = coding::decodeBytes<RecordingArchiveManifest>(*text, jsonOptions());
    if (!manifest) return manifest.error();
    // From here on the caller has to remove the folder; the error returns since removal was made
    // delete it on their way out.
    removal.release();
    return StagedArchive{*staging, std::move(*manifest)};
}

bool isAccepted(const RecordingArchiveManifest& m) {
    // originApp is optional, and an absent one compares unequal to the text, so a manifest without
    // it is refused like one from another application.
    if (m.format != QLatin1String(kFormat) || m.version != kVersion || m.originApp != QLatin1String(kOriginApp)) return false;
    if (m.tracks.size() < kMinTracks || m.tracks.size() > kMaxTracks) return false;
    return std::all_of(m.tracks.cbegin(), m.tracks.cend(), isImportableTrack);
}

// Gives nothing in three cases: the archive names no path, the path is not valid below the
// extracted folder, or no regular file is there. Callers treat them alike, as a missing file.
std::optional<QString> assetFile(const QString& extracted, const std::optional<QString>& assetPath) {
    if (!assetPath) return std::nullopt;
    const auto path = assetFilePath(extracted, *assetPath);
    return path ? existingFilePath(*path) : std::nullopt;
}

QString mappedText(const QHash<QUuid, QUuid>& map, const QUuid& id) { return platform::uuid::toText(map.value(id, id)); }

// The archived document whose renewed identifier is `newID`.
const ContextDocumentPayload* archivedDocument(const RecordingArchiveTrack& archived, const QHash<QUuid, QUuid>& map, const QString& newID) {
    for (const auto& doc : archived.detail.contextDocuments) {
        if (mappedText(map, doc.id) == newID) return &doc;
    }
    return nullptr;
}

QJsonValue nullValue() { return QJsonValue(QJsonValue::Null); }

// The renewed track with the marks of missing files and the state of a fresh recording written
// into its two records, decoded again.
platform::Expected<RecordingArchiveTrack> preparedTrack(const RecordingArchiveTrack& archived, const QJsonValue& tree,
                                                        const QHash<QUuid, QUuid>& map, const QString& extracted,
                                                        const QUuid& sessionID, const std::optional<QUuid>& inbox) {
    // remapUUIDStrings leaves object keys alone, so the keys of documentPaths still hold the old
    // identifiers; paths are therefore looked up in archived and not in the renewed tree.
    QJsonObject top = remapUUIDStrings(tree, map).toObject();
    QJsonObject list = top.value(QStringLiteral("listItem")).toObject();
    QJsonObject detail = top.value(QStringLiteral("detail")).toObject();

    // A track whose audio was permanently deleted keeps its status without a file. For the others
    // a missing file turns both records to failed, whether the archive named a path or not.
    if (!archived.detail.audioPermanentlyDeleted.value_or(false) && !assetFile(extracted, archived.audioPath)) {
        list.insert(QStringLiteral("status"), QStringLiteral("failed"));
        list.insert(QStringLiteral("errorMessage"), kAudioMissingMark);
        detail.insert(QStringLiteral("status"), QStringLiteral("failed"));
        detail.insert(QStringLiteral("error_message"), kAudioMissingMark);
        detail.insert(QStringLiteral("processing_phase"), QStringLiteral("failed"));
    }

    const QJsonValue documents = detail.value(QStringLiteral("contextDocuments"));
    if (documents.isArray()) {
        QJsonArray edited;
        for (const QJsonArray elements = documents.toArray(); const QJsonValue& value : elements) {
            if (!value.isObject()) {
                edited.append(value);
                continue;
            }
            QJsonObject doc = value.toObject();
            const QJsonValue id = doc.value(QStringLiteral("id"));
            // Goes from the new identifier back to the archived one, because documentPaths is
            // keyed by the latter. A document without an identifier, a path or a file ends up
            // incomplete and is marked failed with size 0.
            const ContextDocumentPayload* original = id.isString() ? archivedDocument(archived, map, id.toString()) : nullptr;
            const auto path = original ? archived.documentPaths.constFind(platform::uuid::toText(original->id)) : archived.documentPaths.constEnd();
            const bool complete = path != archived.documentPaths.constEnd() && assetFile(extracted, *path).has_value();
            if (!complete) {
                doc.insert(QStringLiteral("status"), QStringLiteral("failed"));
                doc.insert(QStringLiteral("errorMessage"), kDocumentMissingMark);
                doc.insert(QStringLiteral("byteSize"), 0);
            }
            edited.append(doc);
        }
        detail.insert(QStringLiteral("contextDocuments"), edited);
    }

    const QJsonArray listIDs = inbox ? QJsonArray{platform::uuid::toText(*inbox)} : QJsonArray{};
    const QString session = platform::uuid::toText(sessionID);
    list.insert(QStringLiteral("listIDs"), listIDs);
    list.insert(QStringLiteral("session_id"), session);
    list.insert(QStringLiteral("createdAt"), platform::dates::toIso8601(platform::dates::now()));
    for (const char* key : {"openedAt", "archivedAt", "deletedAt", "purgeAt", "processingModel"}) list.insert(QLatin1String(key), nullValue());
    list.insert(QStringLiteral("lifecycleState"), QStringLiteral("active"));
    detail.insert(QStringLiteral("listIDs"), listIDs);
    detail.insert(QStringLiteral("session_id"), session);
    for (const char* key : {"opened_at", "archivedAt", "deletedAt", "purgeAt"}) detail.insert(QLatin1String(key), nullValue());
    detail.insert(QStringLiteral("lifecycleState"), QStringLiteral("active"));
    detail.insert(QStringLiteral("previousListIDs"), QJsonArray{});
    top.insert(QStringLiteral("listItem"), list);
    top.insert(QStringLiteral("detail"), detail);
    // Decoding checks the edited tree against the record types again; an edit that does not fit
    // fails the import before anything is stored.
    return coding::decode<RecordingArchiveTrack>(top, jsonOptions());
}

// What the store takes over for one prepared track, with the warnings of the files it lacks.
library::RemoteRecordingImport storeImport(const RecordingArchiveTrack& archived, const RecordingArchiveTrack& track,
                                           const QHash<QUuid, QUuid>& map, const QString& extracted, QStringList& warnings) {
    library::RemoteRecordingImport in;
    in.listItem = track.listItem;
    in.detail = track.detail;
    const QString idText = platform::uuid::toText(track.listItem.id);
    // The warning needs a path in the archive: a track that never named an audio file is marked
    // failed by preparedTrack but adds no warning here.
    if (!archived.detail.audioPermanentlyDeleted.value_or(false) && archived.audioPath) {
        in.audioFilePath = assetFile(extracted, archived.audioPath);
        if (!in.audioFilePath) warnings << QStringLiteral("Audiodatei fehlt: ") + track.listItem.title.value_or(idText);
    }
    if (const auto markers = assetFile(extracted, archived.markerPath)) {
        if (auto bytes = platform::files::readAll(*markers, kMaxMarkerBytes)) in.markerData = std::move(*bytes);
    }
    for (const auto& doc : track.detail.contextDocuments) {
        library::ImportedDocument imported{doc, std::nullopt};
        if (const ContextDocumentPayload* original = archivedDocument(archived, map, platform::uuid::toText(doc.id))) {
            const auto path = archived.documentPaths.constFind(platform::uuid::toText(original->id));
            if (path != archived.documentPaths.constEnd()) imported.filePath = assetFile(extracted, *path);
        }
        if (!imported.filePath) warnings << QStringLiteral("Kontextdokument fehlt: ") + doc.originalName;
        in.documents.append(std::move(imported));
    }
    in.audioFilename = in.audioFilePath ? QFileInfo(*in.audioFilePath).fileName() : idText + QStringLiteral(".m4a");
    return in;
}

// An archive carries a document's extracted text in the first track that lists the document; the
// other tracks of its session leave it out (older archives repeat it in every track). Each track
// gets the text back.
QList<RecordingArchiveTrack> withSharedDocumentTexts(QList<RecordingArchiveTrack> tracks) {
    // The first text found for a document wins. The second pass only fills documents that have
    // none, so a track that brings its own text keeps it.
    QHash<QUuid, QString> texts;
    for (const auto& track : std::as_const(tracks)) {
        for (const auto& doc : track.detail.contextDocuments) {
            if (doc.extractedText && !texts.contains(doc.id)) texts.insert(doc.id, *doc.extractedText);
        }
    }
    for (auto& track : tracks) {
        for (auto& doc : track.detail.contextDocuments) {
            if (!doc.extractedText && texts.contains(doc.id)) doc.extractedText = texts.value(doc.id);
        }
    }
    return tracks;
}

constexpr QLatin1StringView kJournalPrefix{"session-import-"};
constexpr QLatin1StringView kJournalSuffix{".json"};

// The record of an import that is under way, in the private temporary folder beside (never
// inside) its working folders: the import's identifier, which names those folders, and the
// recordings it is about to store. It is written before anything it names exists and goes when
// the import ends; one that a killed process left tells the next start what to take away.
class ImportJournal {
public:
    ImportJournal() : m_id(platform::uuid::make()) {}
    ~ImportJournal() {
        // m_written is set only after a successful write, so a journal that was never put down is
        // not looked for. A failed second write leaves it set from the first, and that file is
        // still removed.
        if (m_written) (void)platform::files::removeFile(path());
    }
    ImportJournal(const ImportJournal&) = delete;
    ImportJournal& operator=(const ImportJournal&) = delete;

    QString path() const { return folderOf(kJournalPrefix) + platform::uuid::toText(m_id) + kJournalSuffix; }
    // removeInterruptedImports builds the names of both working folders itself, from the same
    // prefixes and the identifier in the journal's file name; a change here has to be made there
    // too.
    QString stagingFolder() const { return folderOf(QStringLiteral("rec-import-")) + platform::uuid::toText(m_id); }
    QString inputFolder() const { return folderOf(QStringLiteral("rec-import-input-")) + platform::uuid::toText(m_id); }

    // Called twice in an import: first with no recordings, before the folders exist, then with the
    // new identifiers. The second call replaces the whole file, and writing it atomically means a
    // reader finds either the old list or the new one.
    platform::Status write(const QList<QUuid>& recordings = {}) {
        QJsonArray ids;
        for (const QUuid& id : recordings) ids.append(platform::uuid::toText(id));
        const QJsonObject o{{QStringLiteral("importID"), platform::uuid::toText(m_id)}, {QStringLiteral("recordings"), ids}};
        if (auto s = platform::files::makeFolder(platform::paths::privateTempFolder(), 0700, true); !s) return s;
        if (auto s = platform::files::writeAtomically(path(), QJsonDocument(o).toJson(QJsonDocument::Compact), 0600); !s) return s;
        m_written = true;
        return {};
    }

private:
    static QString folderOf(const QString& prefix) { return platform::paths::privateTempFolder() + QLatin1Char('/') + prefix; }
    QUuid m_id;
    bool m_written = false;
};

// Everything up to the journal write works in memory and on the extracted folder, so a refusal
// there needs no undoing in the library; from the first addArchivedRecording on, an error has to
// take back rows and files.
platform::Expected<ArchiveImportResult> importStaged(LibraryStore& store, const StagedArchive& staged, ImportJournal& journal) {
    const RecordingArchiveManifest& manifest = staged.manifest;
    const QString& extracted = staged.staging.extractedDirectory;
    if (!isAccepted(manifest)) return platform::invalidUpload(message::unsupported);

    std::optional<QUuid> inbox;
    for (const auto& l : store.listsPayload().lists) {
        if (l.slug == QLatin1String("inbox")) {
            inbox = l.id;
            break;
        }
    }
    ArchiveImportResult result;
    result.sessionID = platform::uuid::make();
    // Seeded with the session first: collectUUIDMappings keeps existing entries, so mentions of
    // the old session identifier become result.sessionID and not some other new one.
    QHash<QUuid, QUuid> map{{manifest.originSessionID, result.sessionID}};
    const QList<RecordingArchiveTrack> tracks = withSharedDocumentTexts(manifest.tracks);
    QList<QJsonValue> trees;
    // One map serves all tracks, so a document that two tracks list gets the same new identifier
    // in both.
    for (const auto& track : tracks) {
        auto tree = coding::encode(track, jsonOptions());
        if (!tree) return tree.error();
        collectUUIDMappings(*tree, map);
        trees.append(*tree);
    }

    QStringList warnings = manifest.warnings;
    QList<library::RemoteRecordingImport> imports;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const RecordingArchiveTrack& archived = tracks[i];
        auto track = preparedTrack(archived, trees[i], map, extracted, result.sessionID, inbox);
        if (!track) return track.error();
        imports.append(storeImport(archived, *track, map, extracted, warnings));
        result.recordingIDs.append(imports.last().listItem.id);
    }

    // All tracks or none, also across a crash: the recordings are named in the journal before
    // anything of theirs exists, every file reaches its final name only after all rows are ready,
    // right before the one save that stores them all.
    if (auto s = journal.write(result.recordingIDs); !s) return s.error();
    library::PendingFiles files;
    const auto failed = [&](const platform::Error& error) -> platform::Error {
        store.context().rollback();
        files.discard();
        return error;
    };
    for (const library::RemoteRecordingImport& in : std::as_const(imports)) {
        if (auto s = library::addArchivedRecording(store, in, files); !s) return failed(s.error());
    }
    if (auto s = files.place(); !s) return failed(s.error());
    if (auto s = store.save(); !s) {
        files.discard();
        return s.error();
    }
    // Only after the save do the placed files belong to stored rows; until then an error path
    // still has to be able to discard them.
    files.keep();
    store.ensureSystemLists();
    // A missing document listed by three tracks is warned about three times with the same text;
    // one is kept.
    result.warnings = withoutRepeats(warnings);
    return result;
}

}  // namespace

// Checks the status and the form of the paths, not whether the files exist; missing files are
// dealt with later as marks and warnings. Iterating the map yields its values, so the document
// paths are checked and the identifiers that key them are not.
bool isImportableTrack(const RecordingArchiveTrack& track) {
    if (track.detail.status != QLatin1String("completed") && track.detail.status != QLatin1String("failed")) return false;
    if (track.audioPath && !isValidArchiveAssetPath(*track.audioPath)) return false;
    if (track.markerPath && !isValidArchiveAssetPath(*track.markerPath)) return false;
    return std::all_of(track.documentPaths.cbegin(), track.documentPaths.cend(), isValidArchiveAssetPath);
}

// Strings are handed to the parser whole, and object keys are not visited. An identifier already
// in the map keeps its new value, so calls over several trees add to one consistent map.
void collectUUIDMappings(const QJsonValue& tree, QHash<QUuid, QUuid>& map) {
    if (tree.isString()) {
        if (const auto id = platform::uuid::parse(tree.toString()); id && !map.contains(*id)) map.insert(*id, platform::uuid::make());
    } else if (tree.isArray()) {
        for (const QJsonArray elements = tree.toArray(); const QJsonValue& v : elements) collectUUIDMappings(v, map);
    } else if (tree.isObject()) {
        const QJsonObject o = tree.toObject();
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) collectUUIDMappings(it.value(), map);
    }
}

// Rebuilds the tree in the same shape; a string is replaced only if it parses and has an entry,
// and numbers, booleans and nulls come back as they are. collectUUIDMappings has to have seen the
// tree before, or its identifiers stay the old ones.
QJsonValue remapUUIDStrings(const QJsonValue& tree, const QHash<QUuid, QUuid>& map) {
    if (tree.isString()) {
        const auto id = platform::uuid::parse(tree.toString());
        if (id && map.contains(*id)) return platform::uuid::toText(map.value(*id));
        return tree;
    }
    if (tree.isArray()) {
        QJsonArray out;
        for (const QJsonArray elements = tree.toArray(); const QJsonValue& v : elements) out.append(remapUUIDStrings(v, map));
        return out;
    }
    if (tree.isObject()) {
        QJsonObject out;
        const QJsonObject o = tree.toObject();
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) out.insert(it.key(), remapUUIDStrings(it.value(), map));
        return out;
    }
    return tree;
}

std::optional<QString> existingFilePath(const QString& path) {
    if (!platform::files::isRegularFileNoFollow(path)) return std::nullopt;
    return path;
}

// The folder is removed if writing the file fails. On success it passes to the caller, who gets it
// as the first of the pair in order to remove it, and the ZIP file as the second.
platform::Expected<std::pair<QString, QString>> writeUploadedArchive(const QByteArray& bytes, const QString& folder) {
    if (auto s = platform::files::makeFolder(folder, 0700, true); !s) return s.error();
    FolderRemoval removal(folder);
    const QString file = folder + QStringLiteral("/input.zip");
    if (auto s = platform::files::writeAtomically(file, bytes, 0600); !s) return s.error();
    removal.release();
    return std::pair{folder, file};
}

namespace {

// journal is held by reference across the wait, so the caller's frame has to keep it alive until
// the task ends; both callers do so by awaiting the task.
QCoro::Task<platform::Expected<ArchiveImportResult>> importWithJournal(LibraryStore& store, QString zipPath, ImportJournal& journal) {
    QPointer<LibraryStore> self(&store);
    const QString stagingFolder = journal.stagingFolder();
    auto stage = [zipPath, stagingFolder] { return stageAndRead(zipPath, stagingFolder); };
    auto staged = co_await platform::runBlocking(stage);
    if (!staged) co_return staged.error();
    FolderRemoval removal(staged->staging.stagingDirectory);
    // The store may have been destroyed during the wait. removal is already in place, so this
    // return also deletes the unpacked folder.
    if (!self) co_return platform::fail(storeGoneText());
    co_return importStaged(*self, *staged, journal);
}

}  // namespace

QCoro::Task<platform::Expected<ArchiveImportResult>> importSessionArchive(LibraryStore& store, QString zipPath) {
    // Declared before the import so that it is destroyed after it: the unpacked folder goes first,
    // then the file that names it.
    ImportJournal journal;
    if (auto s = journal.write(); !s) co_return s.error();
    QCoro::Task<platform::Expected<ArchiveImportResult>> import = importWithJournal(store, zipPath, journal);
    co_return co_await import;
}

QCoro::Task<platform::Expected<ArchiveImportResult>> importUploadedSessionArchive(LibraryStore& store, QByteArray bytes) {
    // Refused before a journal or folder exists, so nothing has to be cleaned up.
    if (bytes.size() > kMaxInputBytes) co_return platform::invalidUpload(message::inputTooLarge);
    QPointer<LibraryStore> self(&store);
    ImportJournal journal;
    if (auto s = journal.write(); !s) co_return s.error();
    const QString inputFolder = journal.inputFolder();
    auto write = [bytes, inputFolder] { return writeUploadedArchive(bytes, inputFolder); };
    auto written = co_await platform::runBlocking(write);
    if (!written) co_return written.error();
    // The ZIP file has to stay until the import below has unpacked it; this guard lives until the
    // coroutine ends and, declared after journal, goes before it.
    FolderRemoval removal(written->first);
    if (!self) co_return platform::fail(storeGoneText());
    QCoro::Task<platform::Expected<ArchiveImportResult>> import = importWithJournal(*self, written->second, journal);
    co_return co_await import;
}

// Must not run while an import is under way: a live journal looks the same as a left-over one, and
// its folders would be deleted. Returns the number of journals handled, including those with
// nothing left to remove. Each journal file goes last, so if this run is cut short the next one
// finds it again.
int removeInterruptedImports(LibraryStore& store) {
    const QString temporary = platform::paths::privateTempFolder();
    const QString recordings = store::recordingsDirectory();
    int undone = 0;
    for (const QString& name : QDir(temporary).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!name.startsWith(kJournalPrefix) || !name.endsWith(kJournalSuffix)) continue;
        const QString path = temporary + QLatin1Char('/') + name;
        // Cuts the identifier out between prefix and suffix: with a 36-character identifier the
        // name has 15 + 36 + 5 = 56 characters, and mid(15, 36) is taken. A name without a valid
        // identifier is left alone.
        const auto importID = platform::uuid::parse(name.mid(kJournalPrefix.size(), name.size() - kJournalPrefix.size() - kJournalSuffix.size()));
        if (!importID || !platform::files::isRegularFileNoFollow(path)) continue;
        const QString idText = platform::uuid::toText(*importID);
        (void)platform::files::removeTree(temporary + QStringLiteral("/rec-import-") + idText);
        (void)platform::files::removeTree(temporary + QStringLiteral("/rec-import-input-") + idText);
        // A journal that cannot be read or parsed counts as one without recordings: the removal of
        // its working folders has been done by now, and it is removed too.
        const auto text = platform::files::readAll(path, 1 << 20);
        const QJsonArray ids = text ? QJsonDocument::fromJson(*text).object().value(QStringLiteral("recordings")).toArray() : QJsonArray();
        for (const QJsonValue& value : ids) {
            const auto id = platform::uuid::parse(value.toString());
            // A stored row means the import's save went through: its files are the recording's.
            if (!id || store.recording(*id)) continue;
            // The identifiers were new to this library: whatever carries one is the import's.
            const QString prefix = platform::uuid::toText(*id);
            // Files can already have their final names here, since they are placed before the
            // save. The dot after the identifier and the exact -context name keep the match to
            // this recording's own items.
            for (const QString& item : QDir(recordings).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
                if (item.startsWith(prefix + QLatin1Char('.')) || item == prefix + QStringLiteral("-context")) {
                    (void)platform::files::removeTree(recordings + QLatin1Char('/') + item);
                }
            }
            (void)platform::files::removeTree(recordings + QStringLiteral("/VersionSnapshots/") + prefix);
        }
        (void)platform::files::syncFolder(recordings);
        (void)platform::files::removeFile(path);
        ++undone;
    }
    return undone;
}

}  // namespace backup::session
