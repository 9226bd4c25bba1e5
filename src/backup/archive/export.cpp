#include "backup/archive/export.h"

#include "backup/archive/export_pipeline.h"
#include "backup/archive/speaker_profiles.h"
#include "backup/protection/file_ops.h"
#include "backup/protection/inspection.h"
#include "backup/protection/locations.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "platform/zip/stored_zip_stream.h"

#include <QFile>
#include <cerrno>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup::archive {

namespace {

using Kind = ArchiveError::Kind;

void report(const Progress& progress, const QString& text) {
    if (progress) progress(text);
}

// The work folder goes with everything in it whatever the outcome.
struct WorkFolder {
    QString path;
    ~WorkFolder() {
        if (!path.isEmpty()) (void)fileops::removeItem(path);
    }
};

Status walk(const QString& root, const QString& folder, QList<RecordingFile>& out) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return ArchiveError(Kind::cannotReadMedia);
    std::vector<QByteArray> names;
    errno = 0;
    while (dirent* d = ::readdir(dir)) {
        const QByteArray name(d->d_name);
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) return ArchiveError(Kind::cannotReadMedia);
    for (const QByteArray& raw : names) {
        const QString name = QFile::decodeName(raw);
        const QString path = folder + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return ArchiveError(Kind::cannotReadMedia);
        if (S_ISLNK(st.st_mode)) return ArchiveError(Kind::symbolicLink);
        // A name that is not UTF-8 could not be written back under the same bytes.
        if (QFile::encodeName(name) != raw) return ArchiveError(Kind::invalidPath);
        if (S_ISDIR(st.st_mode)) {
            if (auto s = walk(root, path, out); !s) return s;
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        const QString entry = QString::fromLatin1(kRecordingsPrefix) + path.mid(root.size() + 1);
        if (!validateRelativePath(entry)) return ArchiveError(Kind::invalidPath);
        out.append({entry, path});
    }
    return {};
}

}  // namespace

Result<QList<RecordingFile>> collectRecordingFiles(const QString& recordingsFolder) {
    QList<RecordingFile> files;
    if (auto s = walk(recordingsFolder, recordingsFolder, files); !s) return s.error();
    return files;
}

Result<ArchiveSummary> exportArchive(const QString& destination, const QString& passphrase, const Progress& progress) {
    {
        const platform::crypto::SecretBytes bytes = platform::crypto::utf8Secret(passphrase);
        if (bytes.size() < kMinPassphraseBytes || bytes.size() > kMaxPassphraseBytes) return ArchiveError(Kind::weakPassphrase);
    }
    WorkFolder work;
    const QString workPath = platform::paths::privateTempFolder() + QStringLiteral("/tavlo-db-export-") + fileops::newUuidText();
    if (auto s = createPrivateDirectory(workPath); !s) return s.error();
    work.path = workPath;

    // 1. A consistent copy of the store.
    report(progress, QStringLiteral("Erstelle konsistenten Datenbank-Snapshot …"));
    const QString snapshot = workPath + QStringLiteral("/default.store");
    const auto count = verifiedSnapshot(storePath(), snapshot);
    if (!count) return ArchiveError::passed(count.error().description());

    // 2. The speaker profiles, which hold voice vectors in the clear: only in the private work
    // folder (0600) until they are sealed, and removed with it.
    report(progress, QStringLiteral("Sichere Sprecherprofile und Mediendateien …"));
    const auto speakers = speakerProfiles().exportArchive();
    if (!speakers) return ArchiveError::from(speakers.error());
    const QString speakerFile = workPath + QStringLiteral("/speaker-profiles.json");
    if (auto s = platform::files::writeAtomically(speakerFile, *speakers, 0600); !s) return ArchiveError::from(s.error());

    // 3. The payload's entries.
    QList<RecordingFile> entries{{QString::fromLatin1(kStorePath), snapshot}, {QString::fromLatin1(kSpeakerStatePath), speakerFile}};
    const QString recordings = appDataDirectory(QStringLiteral("Recordings"));
    if (auto s = createPrivateDirectory(recordings); !s) return s.error();
    auto media = collectRecordingFiles(recordings);
    if (!media) return media.error();
    entries += *media;
    if (media->isEmpty()) {
        const QString marker = workPath + QStringLiteral("/empty-recordings-marker");
        auto fd = platform::files::createExclusive(marker, 0600);
        if (!fd) return ArchiveError(Kind::cannotCreateTemporaryFile);
        ::close(*fd);
        entries.append({QString::fromLatin1(kEmptyRecordingsMarker), marker});
    }
    // Verification admits 100,000 entries with the manifest: never write what it would refuse.
    if (entries.size() > kMaxPayloadEntries - 1) return ArchiveError(Kind::tooManyFiles);

    PayloadManifest manifest;
    manifest.format = QString::fromLatin1(kFormat);
    manifest.version = kVersion;
    manifest.createdAt = QDateTime::currentDateTimeUtc();
    manifest.recordingCount = *count;
    qint64 total = 0;
    for (const RecordingFile& e : entries) {
        const auto size = fileSize(e.path);
        if (!size) return size.error();
        if (*size > kMaxPlaintextBytes - total) return ArchiveError(Kind::archiveTooLarge);
        total += *size;
        manifest.files.append({e.entryPath, *size, QString(64, QLatin1Char('0'))});
    }
    // The manifest's size does not depend on the hashes (always 64 digits): check it before
    // packing, since verification refuses one over the limit.
    qint64 manifestBytes = 0;
    {
        auto probe = encodeJSON(manifest);
        if (!probe) return probe.error();
        if (probe->size() > kMaxManifestBytes) return ArchiveError(Kind::manifestTooLarge);
        manifestBytes = probe->size();
    }

    // 4. The payload ZIP as a stream: each file hashed while it passes, the manifest last. Its
    // length is known now (stored entries, and a manifest whose size does not depend on the
    // hashes), so it is sealed as it is produced and never lies on disk.
    report(progress, QStringLiteral("Packe Datenbank und Dateien …"));
    // From here on texts come from the pipeline's threads as well: one at a time.
    std::mutex progressLock;
    Progress serialProgress;
    if (progress) {
        serialProgress = [&](const QString& text) {
            std::lock_guard guard(progressLock);
            progress(text);
        };
    }
    platform::zip::StoredZipStream payload;
    std::vector<platform::crypto::Hasher> hashers(static_cast<size_t>(entries.size()));
    ExportPipeline pipeline(hashers);
    std::vector<bool> reported(static_cast<size_t>(entries.size()), false);
    const qsizetype fileCount = entries.size();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        auto observe = [&, i](QByteArrayView piece) {
            pipeline.hashLater(static_cast<size_t>(i), piece);
            if (i % 20 == 0 && !reported[static_cast<size_t>(i)]) {
                reported[static_cast<size_t>(i)] = true;
                report(serialProgress, QStringLiteral("Prüfe Dateien … %1 von %2").arg(i + 1).arg(fileCount));
            }
        };
        if (auto s = payload.addFile(entries[i].entryPath, entries[i].path, observe); !s) return ArchiveError::from(s.error());
    }
    auto build = [&]() -> platform::Expected<QByteArray> {
        if (!pipeline.waitUntilHashed()) return platform::fail(QStringLiteral("Das Archiv wurde abgebrochen."));
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const QByteArray digest = hashers[static_cast<size_t>(i)].finish();
            if (digest.isEmpty()) return platform::fail(QStringLiteral("SHA-256 ist nicht verfügbar."));
            manifest.files[i].sha256 = QString::fromLatin1(digest.toHex());
        }
        auto text = encodeJSON(manifest);
        if (!text) return platform::fail(text.error().description());
        return *text;
    };
    if (auto s = payload.addDeferred(QStringLiteral("manifest.json"), manifestBytes, build); !s) return ArchiveError::from(s.error());
    const qint64 plaintextBytes = payload.size();
    if (plaintextBytes < 1 || plaintextBytes > kMaxPlaintextBytes) return ArchiveError(Kind::archiveTooLarge);

    // 5. Key and outer manifest.
    OuterManifest outer;
    outer.format = QString::fromLatin1(kFormat);
    outer.version = kVersion;
    outer.archiveID = platform::uuid::make();
    auto salt = randomBytes(kSaltBytes);
    if (!salt) return salt.error();
    outer.salt = *salt;
    outer.iterations = kIterations;
    outer.chunkSize = kChunkSize;
    outer.plaintextBytes = plaintextBytes;
    outer.chunkCount = chunkCountFor(plaintextBytes);
    outer.encryptedBytes = plaintextBytes + kRecordOverhead * outer.chunkCount;
    auto key = deriveKey(passphrase, outer.salt, kIterations);
    if (!key) return key.error();
    outer.createdAt = QDateTime::currentDateTimeUtc();
    auto outerText = encodeJSON(outer);
    if (!outerText) return outerText.error();

    // 6. The archive, written into a hidden sibling of the destination and renamed over it.
    report(progress, QStringLiteral("Verschlüssele Archiv …"));
    const QString sibling =
        fileops::parentFolder(destination) + QStringLiteral("/.") + fileops::fileName(destination) + QStringLiteral(".new-") + fileops::newUuidText();
    report(progress, QStringLiteral("Schreibe ZIP-Datei …"));
    Status written = pipeline.run(payload, *key, outer.archiveID, plaintextBytes, {sibling, *outerText, outer.encryptedBytes}, serialProgress);
    if (written) {
        if (auto s = fileops::setPermissions(sibling, 0600); !s) written = ArchiveError::passed(s.error().description());
        else if (auto t = fileops::syncFile(sibling); !t) written = ArchiveError::passed(t.error().description());
        else if (auto u = fileops::replaceItem(sibling, destination); !u) written = ArchiveError::passed(u.error().description());
    }
    if (!written) {
        (void)platform::files::removeFile(sibling);
        return written.error();
    }
    const auto archiveBytes = fileSize(destination);
    if (!archiveBytes) return archiveBytes.error();
    qCInfo(lcBackup, "Database archive written: %lld recordings, %lld bytes", static_cast<long long>(*count),
           static_cast<long long>(*archiveBytes));
    return ArchiveSummary{*count, *archiveBytes};
}

}  // namespace backup::archive
