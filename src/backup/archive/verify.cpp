/*
 * Turns an encrypted archive into a verified staging folder and, in a separate step, marks that
 * folder for installation at the next launch; the live data is not touched here. importArchive
 * runs the data through a chain in which each stage relies on the one before: outer ZIP, manifest,
 * key, decryption, unpacking, file hashes, database, speaker state. The first failure returns an
 * ArchiveError, and the StagingFolder guard then removes what was written. A finished run leaves
 * the folder with its mark, which schedulePendingRestore requires before it writes the pending
 * file; discardStaging drops the folder instead.
 */
#include "backup/archive/verify.h"

#include "backup/archive/speaker_profiles.h"
#include "backup/protection/file_ops.h"
#include "backup/protection/inspection.h"
#include "platform/cipher.h"
#include "platform/files.h"
#include "platform/uuid.h"
#include "platform/zip/zip_reader.h"
#include "store/entities.h"

#include <QFile>
#include <QSet>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup::archive {

namespace {

using Kind = ArchiveError::Kind;
using platform::zip::ZipReader;

// An empty Progress is allowed and simply reports nothing.
void report(const Progress& progress, const QString& text) {
    if (progress) progress(text);
}

// The path inside `folder`, when it is a valid relative path that stays there.
std::optional<QString> resolveInside(const QString& folder, const QString& relative) {
    // The text of the path is checked before it is joined; a refusal by either step gives nullopt,
    // so callers have one case to handle.
    if (!validateRelativePath(relative)) return std::nullopt;
    return platform::files::safeJoinRelative(folder, relative);
}

// Everything the staging folder holds goes unless the run finished.
struct StagingFolder {
    // Stays empty until the folder exists, so that a failure to create it leaves the destructor
    // nothing to remove.
    QString path;
    bool keep = false;
    ~StagingFolder() {
        // Runs on every early return of importArchive. The guard is declared there before the
        // readers and file handles, so it is destroyed after them, when nothing holds a file in
        // the folder open. The result is dropped because a destructor has no one to report to.
        if (!keep && !path.isEmpty()) (void)fileops::removeItem(path);
    }
};

// What decryptPayload carries from one piece to the next. The manifest, key and progress are
// references and must outlive it; the descriptor is borrowed and is closed by its owner. `pending`
// holds bytes that do not yet make a whole record, since the pieces of the ZIP reader do not end
// where records end.
struct DecryptionState {
    const OuterManifest& manifest;
    const platform::crypto::SecretBytes& key;
    int fd;
    const Progress& progress;
    QByteArray pending;
    qint64 chunkIndex = 0;
    qint64 written = 0;
    QByteArray plain;
};

// Called for each piece of "payload.enc" in order. It appends the piece, opens as many whole
// records as are there and leaves the rest for the next call. A record is nonce, ciphertext and
// tag. Success only means that nothing was wrong so far; whether the payload is complete is
// decided by the caller after the last piece.
Status decryptPayload(QByteArrayView piece, DecryptionState& st) {
    st.pending.append(piece.data(), piece.size());
    // Bytes after the last record stay in `pending`, where the caller's final check finds them and
    // refuses the archive.
    if (st.written >= st.manifest.plaintextBytes) return {};
    qsizetype consumed = 0;
    while (st.written < st.manifest.plaintextBytes) {
        // Each chunk is full except perhaps the last: with plaintextBytes = 2 * kChunkSize + 5 the
        // lengths are kChunkSize, kChunkSize and 5.
        const qint64 length = std::min(kChunkSize, st.manifest.plaintextBytes - st.written);
        const qint64 sealed = length + kRecordOverhead;
        if (st.pending.size() - consumed < sealed) break;
        const char* record = st.pending.constData() + consumed;
        st.plain.resize(length);
        // The associated data is built from the archive's ID, the chunk's index and the sizes, so
        // a record that was moved, repeated or taken from another archive does not open. The index
        // must therefore advance exactly once per record.
        const QByteArray aad = chunkAssociatedData(st.manifest.archiveID, st.chunkIndex, kChunkSize, st.manifest.plaintextBytes);
        // Nothing is written before its tag has been checked. A wrong passphrase and altered data
        // look the same at this point, hence the shared error.
        if (!platform::crypto::aes256GcmOpen(st.key, QByteArrayView(record, platform::crypto::kGcmNonceBytes), aad,
                                             QByteArrayView(record + platform::crypto::kGcmNonceBytes, length + platform::crypto::kGcmTagBytes),
                                             st.plain.data())) {
            return ArchiveError(Kind::wrongPassphraseOrDamagedArchive);
        }
        if (!platform::files::writeAll(st.fd, st.plain.constData(), length)) {
            return ArchiveError::passed(fileops::errnoMessage(QStringLiteral("Schreiben"), QStringLiteral("payload.zip")));
        }
        consumed += sealed;
        st.written += length;
        ++st.chunkIndex;
        // Reports every 16 chunks and at the end. For 40 full chunks that is after chunk 16 (40
        // %), 32 (80 %) and 40 (100 %), the last one through the second condition.
        if (st.chunkIndex % 16 == 0 || st.written == st.manifest.plaintextBytes) {
            const auto percent = static_cast<qint64>(100.0 * static_cast<double>(st.written) / static_cast<double>(st.manifest.plaintextBytes));
            report(st.progress, QStringLiteral("Entschlüssele Archiv … %1 %").arg(percent));
        }
    }
    // Opened records are cut off once per call instead of once per record, which would move the
    // remaining bytes each time.
    if (consumed > 0) st.pending.remove(0, consumed);
    return {};
}

// The range of plaintextBytes comes first, so the chunk count and the product below are computed
// from a bounded value only. The sizes must agree exactly: plaintext plus one kRecordOverhead per
// chunk is encryptedBytes, and that is the size the ZIP declares for the payload. Iterations and
// chunk size must equal the constants; the archive cannot choose its own.
bool outerManifestIsValid(const OuterManifest& m, quint64 payloadSize) {
    return m.plaintextBytes >= 1 && m.plaintextBytes <= kMaxPlaintextBytes && m.format == QLatin1String(kFormat) && m.version == kVersion &&
           m.salt.size() == kSaltBytes && m.iterations == kIterations && m.chunkSize == kChunkSize &&
           m.chunkCount == chunkCountFor(m.plaintextBytes) && m.encryptedBytes == m.plaintextBytes + kRecordOverhead * m.chunkCount &&
           payloadSize == static_cast<quint64>(m.encryptedBytes);
}

// Gives tables and indexes as "type name", for example "table sqlite_sequence", so that an index
// cannot pass under the name of a table. Anything else, such as a view or trigger, goes to
// `forbidden` when the caller passes a list and is left out otherwise.
QStringList sqliteNames(sqlite3* db, QStringList* forbidden) {
    QStringList names;
    sqlite3_stmt* stmt = nullptr;
    // SQLite often notices only here that a file is no database. The answer is a name and not an
    // empty list, because an empty list would pass the comparison in hasOnlyOwnSchema.
    if (sqlite3_prepare_v2(db, "SELECT type, name FROM sqlite_schema", -1, &stmt, nullptr) != SQLITE_OK) return {QStringLiteral("?")};
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const QString type = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        if (type != QLatin1String("table") && type != QLatin1String("index")) {
            if (forbidden) forbidden->append(type + QLatin1Char(' ') + name);
            continue;
        }
        names << type + QLatin1Char(' ') + name;
    }
    sqlite3_finalize(stmt);
    return names;
}

sqlite3* openUntrusted(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed;
        // closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // Receives the resulting state from both calls; the value asked for is the argument before it.
    // With an untrusted schema, SQLite refuses to run functions and virtual tables from within the
    // schema unless they are marked as harmless.
    int on = 1;
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &on);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &on);
    sqlite3_exec(db, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr);
    return db;
}

}  // namespace

// Compares the names in the database with those of a store created on the spot, so the list
// follows the schema without being kept by hand. `scratchFolder` must be writable for the first
// call. Whatever prevents the comparison counts as a refusal.
bool hasOnlyOwnSchema(const QString& databasePath, const QString& scratchFolder) {
    // The names our schema creates, read from a fresh store made by the persistence layer.
    static QSet<QString> allowed;
    // Filled once and kept for the life of the process; a failed attempt leaves it empty, and the
    // next call tries again.
    if (allowed.isEmpty()) {
        const QString reference = scratchFolder + QStringLiteral("/.schema-reference-") + fileops::newUuidText() + QStringLiteral(".store");
        {
            // The block ends the container's life before the reference file is opened for reading.
            auto container = store::openContainer(reference);
            if (!container) return false;
        }
        if (sqlite3* db = openUntrusted(reference)) {
            for (const QString& n : sqliteNames(db, nullptr)) allowed.insert(n);
            sqlite3_close(db);
        }
        removeSidecarFiles(reference);
        (void)platform::files::removeFile(reference);
        if (allowed.isEmpty()) return false;
    }
    sqlite3* db = openUntrusted(databasePath);
    if (!db) return false;
    QStringList forbidden;
    const QStringList names = sqliteNames(db, &forbidden);
    sqlite3_close(db);
    // The reference list holds tables and indexes only, so a single view or trigger refuses the
    // database.
    if (!forbidden.isEmpty()) return false;
    for (const QString& n : names) {
        // SQLite's own tables and the indexes it makes for constraints are part of any schema.
        if (n.startsWith(QLatin1String("table sqlite_")) || n.startsWith(QLatin1String("index sqlite_autoindex_"))) continue;
        // The comparison goes one way: a surplus name is refused, while a missing one is not
        // noticed here.
        if (!allowed.contains(n)) return false;
    }
    return true;
}

// Success leaves the unpacked payload and "pending.json" in the staging folder and returns its ID,
// which schedulePendingRestore or discardStaging needs. Nothing is installed by this call alone.
Result<StagedArchive> importArchive(const QString& archivePath, const QString& passphrase, const Progress& progress) {
    // 1. The staging folder.
    const QUuid stagingID = platform::uuid::make();
    const QString archives = archivesFolder();
    StagingFolder staging;
    const QString stagingPath = archives + QLatin1Char('/') + stagingFolderName(stagingID);
    if (auto s = createPrivateDirectory(archives); !s) return s.error();
    if (auto s = createPrivateDirectory(stagingPath); !s) return s.error();
    staging.path = stagingPath;

    // 2-7. The outer ZIP and its manifest.
    report(progress, QStringLiteral("Prüfe ZIP-Archiv …"));
    OuterManifest outer;
    const ZipReader::Entry* payloadEntry = nullptr;
    auto opened = ZipReader::open(archivePath);
    if (!opened) return ArchiveError(Kind::invalidArchive);
    const ZipReader& zip = **opened;
    // Two entries here and both names found below mean that the archive holds nothing else.
    if (zip.entries().size() != 2 || zip.duplicatePath()) return ArchiveError(Kind::invalidArchive);
    for (const auto& e : zip.entries()) {
        if (e.type != ZipReader::EntryType::File || !validateRelativePath(e.path)) return ArchiveError(Kind::invalidArchive);
    }
    const auto* manifestEntry = zip.find(QStringLiteral("manifest.json"));
    payloadEntry = zip.find(QStringLiteral("payload.enc"));
    if (!manifestEntry || !payloadEntry) return ArchiveError(Kind::invalidArchive);
    if (manifestEntry->declaredSize > static_cast<quint64>(kMaxManifestBytes)) return ArchiveError(Kind::invalidArchive);
    QByteArray manifestBytes;
    // The reader's callback can only return a platform status, so the ArchiveError with its kind
    // is kept outside and tested before the reader's own result. The decryption below does the
    // same with `decrypted`.
    Status bounded;
    const auto readManifest = zip.read(*manifestEntry, 65536, [&](QByteArrayView piece) -> platform::Status {
        bounded = appendBounded(piece, manifestBytes, kMaxManifestBytes);
        if (!bounded) return platform::fail(bounded.error().description());
        return {};
    });
    if (!bounded) return bounded.error();
    if (!readManifest) {
        // A manifest that yields more than it declares is larger than the archive admits.
        if (readManifest.error().code == QLatin1String(platform::zip::kEntryLargerThanDeclared)) return ArchiveError(Kind::manifestTooLarge);
        return ArchiveError::from(readManifest.error());
    }
    auto decoded = decodeJSON<OuterManifest>(manifestBytes);
    if (!decoded) return decoded.error();
    outer = *decoded;
    // All checks that need no key come before the derivation, which is deliberately slow.
    if (!outerManifestIsValid(outer, payloadEntry->declaredSize)) return ArchiveError(Kind::invalidArchive);

    // 8-9. The key.
    if (passphrase.toUtf8().size() > kMaxPassphraseBytes) return ArchiveError(Kind::invalidPassphrase);
    auto key = deriveKey(passphrase, outer.salt, kIterations);
    if (!key) return key.error();

    // 10-12. Decryption into "payload.zip".
    report(progress, QStringLiteral("Entschlüssele Archiv …"));
    const QString payloadZip = stagingPath + QStringLiteral("/payload.zip");
    {
        auto fd = platform::files::createExclusive(payloadZip, 0600);
        if (!fd) return ArchiveError(Kind::cannotCreateTemporaryFile);
        fileops::Fd handle(*fd);
        DecryptionState state{outer, *key, handle.get(), progress, {}, 0, 0, {}};
        Status decrypted;
        const auto read = zip.read(*payloadEntry, 262144, [&](QByteArrayView piece) -> platform::Status {
            decrypted = decryptPayload(piece, state);
            if (!decrypted) return platform::fail(decrypted.error().description());
            return {};
        });
        if (!decrypted) return decrypted.error();
        if (!read) return ArchiveError::from(read.error());
        // All three must hold. If the data ends within the third of five records, chunkIndex is 2
        // and the partial record is still in `pending`.
        if (state.chunkIndex != outer.chunkCount || !state.pending.isEmpty() || state.written != outer.plaintextBytes) {
            return ArchiveError(Kind::payloadTruncated);
        }
        if (::fsync(handle.get()) != 0) return ArchiveError::passed(fileops::errnoMessage(QStringLiteral("Sichern"), payloadZip));
    }

    // 13-16. Unpacking.
    report(progress, QStringLiteral("Prüfe und entpacke Daten …"));
    const QString payload = stagingPath + QStringLiteral("/payload");
    if (auto s = createPrivateDirectory(payload); !s) return s.error();
    QSet<QString> entryPaths;
    {
        // The reader lives in this block only, so "payload.zip" is closed before it is removed.
        auto inner = ZipReader::open(payloadZip);
        if (!inner) return ArchiveError(Kind::invalidArchive);
        const auto& entries = (*inner)->entries();
        if (entries.empty() || static_cast<qint64>(entries.size()) > kMaxPayloadEntries || (*inner)->duplicatePath()) {
            return ArchiveError(Kind::invalidArchive);
        }
        // All entries are checked in a pass of their own, so one bad path refuses the archive
        // before any file is unpacked.
        for (const auto& e : entries) {
            if (e.type != ZipReader::EntryType::File || !validateRelativePath(e.path)) return ArchiveError(Kind::invalidArchive);
            entryPaths.insert(e.path);
        }
        quint64 total = 0;
        for (const auto& e : entries) {
            // Compared with what is left instead of adding first, so the sum cannot overflow. With
            // a limit of 100 and a total of 70, an entry of 40 is refused because it exceeds 30;
            // the total never passes the limit, so the subtraction cannot wrap.
            if (e.declaredSize > static_cast<quint64>(kMaxPlaintextBytes) || e.declaredSize > static_cast<quint64>(kMaxPlaintextBytes) - total) {
                return ArchiveError(Kind::archiveTooLarge);
            }
            total += e.declaredSize;
            const auto target = resolveInside(payload, e.path);
            if (!target) return ArchiveError(Kind::invalidPath);
            // Only file entries are accepted, so no entry creates the folders and they are made
            // here.
            if (auto s = platform::files::makeFolder(fileops::parentFolder(*target), 0700); !s) return ArchiveError::from(s.error());
            if (auto s = (*inner)->extractTo(e, *target, 1 << 20); !s) return ArchiveError::from(s.error());
        }
    }
    (void)platform::files::removeFile(payloadZip);

    // 17-18. The payload manifest.
    const QString manifestPath = payload + QStringLiteral("/manifest.json");
    const auto manifestSize = platform::files::fileSize(manifestPath);
    if (!manifestSize || *manifestSize == 0 || *manifestSize > kMaxManifestBytes) return ArchiveError(Kind::invalidArchive);
    auto manifestText = platform::files::readAll(manifestPath, kMaxManifestBytes);
    if (!manifestText) return ArchiveError::from(manifestText.error());
    auto payloadManifest = decodeJSON<PayloadManifest>(*manifestText);
    if (!payloadManifest) return payloadManifest.error();
    const PayloadManifest& m = *payloadManifest;
    // The manifest lists every file but itself: 12 entries need 11 listed files.
    if (m.format != QLatin1String(kFormat) || m.version != kVersion || m.recordingCount < 0 ||
        m.files.size() != static_cast<qsizetype>(entryPaths.size()) - 1 || m.files.size() > kMaxPayloadEntries) {
        return ArchiveError(Kind::invalidArchive);
    }
    QStringList listed;
    for (const PayloadFile& f : m.files) listed << f.path;
    // Must come before the sets, which would swallow a path listed twice.
    if (auto s = requireUniquePaths(listed); !s) return s.error();
    QSet<QString> expected(listed.cbegin(), listed.cend());
    expected.insert(QStringLiteral("manifest.json"));
    // Equality covers both directions: no unpacked file is unlisted, and no listed file is absent.
    if (expected != entryPaths) return ArchiveError(Kind::invalidArchive);

    // 19. Every listed file.
    const qsizetype fileCount = m.files.size();
    for (qsizetype i = 0; i < fileCount; ++i) {
        const PayloadFile& f = m.files[i];
        const bool allowedPath = f.path == QLatin1String(kStorePath) || f.path == QLatin1String(kSpeakerStatePath) ||
                                 f.path.startsWith(QLatin1String(kRecordingsPrefix));
        const auto path = resolveInside(payload, f.path);
        if (!allowedPath || f.byteCount < 0 || !path) return ArchiveError(Kind::invalidPath);
        struct stat st {};
        // lstat does not follow links, so a symbolic link is seen as one and fails the test for a
        // regular file.
        if (::lstat(QFile::encodeName(*path).constData(), &st) != 0) return ArchiveError::passed(fileops::errnoMessage(QStringLiteral("Prüfen"), *path));
        // The size is compared first, which spares hashing a file that cannot match.
        if (!S_ISREG(st.st_mode) || st.st_size != f.byteCount) return ArchiveError(Kind::fileVerificationFailed, f.path);
        auto hash = fileSHA256(*path);
        if (!hash) return hash.error();
        if (*hash != f.sha256) return ArchiveError(Kind::fileVerificationFailed, f.path);
        // Reports at indexes 0, 20, 40 and so on: with 45 files the texts name 1, 21 and 41.
        if (i % 20 == 0) report(progress, QStringLiteral("Prüfe Archivdateien … %1 von %2").arg(i + 1).arg(fileCount));
    }

    // 20-23. The staged database and the speaker state.
    const auto database = resolveInside(payload, QString::fromLatin1(kStorePath));
    // The schema is checked before inspect works with the database. The reference store is made
    // beside the payload folder, not in it, and would go with the staging folder if it were left
    // over.
    if (!database || !fileops::isRegularFile(*database) || !hasOnlyOwnSchema(*database, stagingPath)) {
        return ArchiveError(Kind::databaseVerificationFailed);
    }
    if (!inspect(*database).isHealthyWithExactly(m.recordingCount)) return ArchiveError(Kind::databaseVerificationFailed);
    const auto speakerState = resolveInside(payload, QString::fromLatin1(kSpeakerStatePath));
    if (!speakerState || !fileops::isRegularFile(*speakerState)) return ArchiveError(Kind::databaseVerificationFailed);
    // Only the path is checked. Folders come into being through their files, so an archive without
    // recordings has no such folder.
    if (!resolveInside(payload, QStringLiteral("recordings"))) return ArchiveError(Kind::invalidPath);
    {
        auto bytes = platform::files::readAll(*speakerState);
        if (!bytes) return ArchiveError::from(bytes.error());
        // Checked by the decoder that installs it at the next start: what staging accepts can
        // be installed.
        if (auto s = speakerProfiles().verifyArchive(*bytes); !s) return ArchiveError::passed(kSpeakerStateRefused + s.error().message);
    }

    // 24-25. The mark of a verified staging folder.
    auto pending = encodeJSON(PendingRestore{stagingID, m.recordingCount, stagingFolderName(stagingID)});
    if (!pending) return pending.error();
    // Written last and atomically: the file exists only when every check above has passed.
    if (auto s = platform::files::writeAtomically(stagingPath + QStringLiteral("/pending.json"), *pending, 0600); !s) {
        return ArchiveError::from(s.error());
    }
    // Set after the last step that can fail; from here the destructor leaves the folder in place.
    staging.keep = true;
    // The size of the encrypted archive as chosen by the user, not of its contents. It is
    // informative only, so an unreadable size becomes 0 and does not fail the import.
    const auto archiveBytes = platform::files::fileSize(archivePath);
    return StagedArchive{stagingID, ArchiveSummary{m.recordingCount, archiveBytes.value_or(0)}};
}

// Writes the pending file under a fixed name in the archives folder, so there is one pending
// restore at most and a later call replaces an earlier one. It stores the folder's name and not
// its full path.
Status schedulePendingRestore(const QUuid& stagingID) {
    const QString staging = archivesFolder() + QLatin1Char('/') + stagingFolderName(stagingID);
    // Since importArchive writes this mark at its very end, a missing one means that the staging
    // was not finished or has been removed.
    if (!fileops::isRegularFile(staging + QStringLiteral("/pending.json"))) return ArchiveError(Kind::pendingRestoreMissing);
    // The recording count is read again from the unpacked manifest, so the caller needs to keep
    // nothing but the ID.
    auto text = platform::files::readAll(staging + QStringLiteral("/payload/manifest.json"), kMaxManifestBytes);
    if (!text) return ArchiveError::from(text.error());
    auto manifest = decodeJSON<PayloadManifest>(*text);
    if (!manifest) return manifest.error();
    auto pending = encodeJSON(PendingRestore{stagingID, manifest->recordingCount, stagingFolderName(stagingID)});
    if (!pending) return pending.error();
    if (auto s = platform::files::writeAtomically(archivesFolder() + QStringLiteral("/pending-database-archive.json"), *pending, 0600); !s) {
        return ArchiveError::from(s.error());
    }
    return {};
}

// For a staging that will not be installed. It leaves "pending-database-archive.json" alone, so it
// belongs before schedulePendingRestore and not after it.
void discardStaging(const QUuid& stagingID) {
    (void)fileops::removeItem(archivesFolder() + QLatin1Char('/') + stagingFolderName(stagingID));
}

}  // namespace backup::archive
