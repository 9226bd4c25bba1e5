/*
 * Packs a recording session into a ZIP file and unpacks one again, both under fixed limits. On the
 * way out, names and sizes are checked first, then the manifest and the assets are packed in a
 * separate output folder. On the way in, the entry list passes the path, encryption and size
 * checks before extractEntries writes files, and measureExtracted then adds up what really lies on
 * disk. In both directions a FolderRemoval holds the new folder until the last step has succeeded,
 * so an early return removes it.
 */
#include "backup/session/container.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/zip/zip_reader.h"
#include "platform/zip/zip_writer.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <sys/stat.h>

namespace backup::session {

namespace {

using platform::zip::ZipReader;

// One part with a leading dot hides the whole path: "assets/.cache/a.wav" is hidden,
// "assets/a.b.wav" is not.
bool isHiddenPath(const QString& relativePath) {
    for (const QString& part : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part.startsWith(QLatin1Char('.'))) return true;
    }
    return false;
}

// Walks the unpacked content below `folder` (hidden items skipped, links never followed): a link
// is refused, the sizes of the rest are added up against the limit.
platform::Status measureExtracted(const QString& folder, qint64& total) {
    const QDir dir(folder);
    // QDir::System is needed to list dangling links and special files as well; without
    // QDir::Hidden, names with a leading dot stay out of the sum.
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        struct stat st;
        // lstat describes the link itself; stat would report its target and the link test below
        // would never match.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            return platform::fail(QStringLiteral("%1 kann nicht gelesen werden.").arg(path));
        }
        if (S_ISLNK(st.st_mode)) return platform::invalidUpload(message::symbolicLink);
        if (S_ISDIR(st.st_mode)) {
            if (auto s = measureExtracted(path, total); !s) return s;
            continue;
        }
        // `total` runs on through the recursion, so the outermost caller must start it at 0. A sum
        // exactly at the limit still passes.
        total += st.st_size;
        if (total > kMaxExtractedBytes) return platform::invalidUpload(message::extractedTooLarge);
    }
    return {};
}

// The refusals that need only the entry list, in their order: count, paths, then (after the
// encryption scan, done by the caller) the declared sizes.
platform::Status checkEntryPaths(const std::vector<ZipReader::Entry>& entries) {
    // An archive without entries is refused here too, with the same message as one with too many.
    if (entries.empty() || static_cast<qint64>(entries.size()) > kMaxEntries) return platform::invalidUpload(message::unsafePaths);
    QSet<QString> seen;
    for (const auto& e : entries) {
        const bool isDirectory = e.type == ZipReader::EntryType::Directory;
        if (e.type == ZipReader::EntryType::SymbolicLink || !isSafeArchiveEntryPath(e.path, isDirectory)) {
            return platform::invalidUpload(message::unsafePaths);
        }
        // Two entries for one name would leave it open which one the import reads.
        QString name = e.path;
        // Without the trailing slash, a folder "a/" and a file "a" count as the same name, and the
        // depth comes out right: "assets/a.wav" has one slash and so depth 2.
        if (name.endsWith(QLatin1Char('/'))) name.chop(1);
        if (name.count(QLatin1Char('/')) + 1 > kMaxPathDepth) return platform::invalidUpload(message::pathTooDeep);
        if (seen.contains(name)) return platform::invalidUpload(message::unsafePaths);
        seen.insert(name);
    }
    return {};
}

// Declared sizes are compared unsigned, so a huge value cannot pass as a negative one. Each is
// held to the entry limit before it is added and the sum is tested after each addition, which
// keeps the sum from wrapping around.
platform::Status checkDeclaredSizes(const std::vector<ZipReader::Entry>& entries) {
    quint64 total = 0;
    for (const auto& e : entries) {
        if (e.declaredSize > static_cast<quint64>(kMaxEntryBytes)) return platform::invalidUpload(message::declaredTooLarge);
        total += e.declaredSize;
        if (total > static_cast<quint64>(kMaxExtractedBytes)) return platform::invalidUpload(message::declaredTooLarge);
    }
    // The manifest is read into memory by the import: one that declares too much goes before
    // anything is unpacked.
    for (const auto& e : entries) {
        if (e.path == QLatin1String(kManifestName) && e.declaredSize > static_cast<quint64>(kMaxManifestBytes)) {
            return platform::invalidUpload(message::manifestTooLarge);
        }
    }
    return {};
}

// Expects entries that have passed checkEntryPaths and checkDeclaredSizes; the latter also keeps
// the cast of the declared size to qint64 below in range.
platform::Status extractEntries(const ZipReader& zip, const QString& extracted) {
    qint64 written = 0;
    for (const auto& e : zip.entries()) {
        QString relative = e.path;
        if (e.type == ZipReader::EntryType::Directory && relative.endsWith(QLatin1Char('/'))) relative.chop(1);
        // The target is tested again on the joined path, independently of the earlier check on the
        // entry's text.
        const auto target = platform::files::safeJoinRelative(extracted, relative);
        if (!target || !platform::files::isInside(extracted, *target)) {
            return platform::invalidUpload(message::unsafePath);
        }
        if (e.type == ZipReader::EntryType::Directory) {
            if (auto s = platform::files::makeFolder(*target); !s) return s;
            continue;
        }
        // An archive may list a file without an entry for its folder, so the parent folder is made
        // here.
        if (auto s = platform::files::makeFolder(QFileInfo(*target).absolutePath()); !s) return s;
        // A new file (exclusive, no link followed), stopped at the declared size; it lives only
        // for this import, so it is not flushed.
        if (auto s = zip.extractTo(e, *target, kCopyBufferBytes, 0600, false); !s) return s;
        // Counts the declared size, not the bytes written; since extraction stops there, the sum
        // is an upper bound.
        written += static_cast<qint64>(e.declaredSize);
        if (written > kMaxExtractedBytes) return platform::invalidUpload(message::extractedTooLarge);
    }
    return {};
}

}  // namespace

// The work folder must exist already and be given without a trailing slash, as the entry names are
// cut from paths below it.
platform::Expected<QString> writeRecordingArchive(const QByteArray& manifest, const QList<RecordingArchiveAssetCopy>& assets,
                                                  const QString& workFolder) {
    // What the import would refuse is not written: a manifest or a file over the import's
    // limits, or an archive larger than it reads.
    if (manifest.size() > kMaxManifestBytes) return platform::invalidUpload(message::manifestTooLargeToExport);
    const QString manifestPath = workFolder + QLatin1Char('/') + QLatin1String(kManifestName);
    if (auto s = platform::files::writeAtomically(manifestPath, manifest); !s) return s.error();

    // Every asset keeps the place its path names below the work folder; packed from its source.
    struct Entry {
        QString name;
        QString source;
    };
    QList<Entry> entries;
    QSet<QString> names;
    // The manifest counts towards the export limit as well, so the assets have what it leaves.
    qint64 total = manifest.size();
    for (const auto& asset : assets) {
        const auto destination = assetFilePath(workFolder, asset.relativePath);
        if (!destination || !platform::files::isInside(workFolder, *destination)) return platform::invalidUpload(message::invalidAssetPath);
        // For the folder "/tmp/w" (6 characters), "/tmp/w/assets/a.wav" is cut at 7 and gives
        // "assets/a.wav".
        const QString name = destination->mid(workFolder.size() + 1);
        // A hidden asset is left out without an error, and its size does not count.
        if (isHiddenPath(name)) continue;
        // Names are compared after normalising, so two differently written paths to the same place
        // are caught.
        if (names.contains(name)) return platform::invalidUpload(message::invalidAssetPath);
        names.insert(name);
        // A size that cannot be read counts as 0, so this loop does not refuse a missing source;
        // that is left to the packing.
        const qint64 size = platform::files::fileSize(asset.sourcePath).value_or(0);
        if (size > kMaxEntryBytes) return platform::invalidUpload(message::fileTooLargeToExport);
        total += size;
        if (total > kMaxExportBytes) return platform::invalidUpload(message::exportTooLarge);
        entries.append({name, asset.sourcePath});
    }

    const QString output = newTemporaryPath("macclient-session-export-");
    if (auto s = platform::files::makeFolder(output, 0700, true); !s) return s.error();
    // Set up after the folder was made, so a failure to make it removes nothing.
    FolderRemoval guard(output);
    const QString archive = output + QLatin1Char('/') + QLatin1String(kArchiveName);
    auto writer = platform::zip::ZipWriter::create(archive);
    if (!writer) return writer.error();
    if (auto s = (*writer)->addFile(QLatin1String(kManifestName), manifestPath, {}, kCopyBufferBytes); !s) return s.error();
    for (const auto& e : std::as_const(entries)) {
        if (auto s = (*writer)->addFile(e.name, e.source, {}, kCopyBufferBytes); !s) return s.error();
    }
    // Closing comes before measuring, because a ZIP file's central directory is written at its
    // end.
    if (auto s = (*writer)->close(); !s) return s.error();
    if (const auto size = platform::files::fileSize(archive); size && *size > kMaxInputBytes) {
        return platform::invalidUpload(message::exportTooLarge);
    }
    // From here on the folder stays; released earlier, it would be left behind by a failed step.
    guard.release();
    return archive;
}

platform::Expected<RecordingArchiveStaging> stageRecordingArchive(const QString& zipPath) {
    return stageRecordingArchive(zipPath, newTemporaryPath("rec-import-"));
}

platform::Expected<RecordingArchiveStaging> stageRecordingArchive(const QString& zipPath, const QString& staging) {
    // A file whose size cannot be read is not refused here but goes on to ZipReader::open.
    if (const auto size = platform::files::fileSize(zipPath); size && *size > kMaxInputBytes) {
        return platform::invalidUpload(message::inputTooLarge);
    }
    if (auto s = platform::files::makeFolder(staging, 0700, true); !s) return s.error();
    FolderRemoval guard(staging);

    auto zip = ZipReader::open(zipPath);
    if (!zip) return platform::invalidUpload(message::notAZip);
    // A reference into the reader, so `zip` has to stay alive until extraction is done.
    const auto& entries = (*zip)->entries();
    if (auto s = checkEntryPaths(entries); !s) return s.error();
    // This scan works from the file's path, not from the open reader. Its place between the two
    // checks decides which message an archive with several faults gets.
    auto encrypted = containsEncryptedZipEntries(zipPath);
    if (!encrypted) return encrypted.error();
    if (*encrypted) return platform::invalidUpload(message::encrypted);
    if (auto s = checkDeclaredSizes(entries); !s) return s.error();

    const QString extracted = staging + QStringLiteral("/extracted");
    if (auto s = platform::files::makeFolder(extracted); !s) return s.error();
    if (auto s = extractEntries(**zip, extracted); !s) return s.error();
    qint64 total = 0;
    if (auto s = measureExtracted(extracted, total); !s) return s.error();
    const QString manifestPath = extracted + QLatin1Char('/') + QLatin1String(kManifestName);
    // A missing manifest passes, since it has no size to compare; success here does not mean that
    // one exists.
    if (const auto size = platform::files::fileSize(manifestPath); size && *size > kMaxManifestBytes) {
        return platform::invalidUpload(message::manifestTooLarge);
    }
    guard.release();
    return RecordingArchiveStaging{staging, extracted};
}

}  // namespace backup::session
