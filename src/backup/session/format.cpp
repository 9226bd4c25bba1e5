/*
 * Walks the end record and central directory of a ZIP file with plain seeks and reads, and holds
 * the archive's small path, naming and cleanup helpers. The scan goes from the end record to the
 * first directory record, then from record to record, and stops at the first one marked encrypted.
 * Paths are judged as text alone, and assetFilePath joins one to a folder only after the asset
 * check has passed.
 */
#include "backup/session/format.h"

#include "platform/errors.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/uuid.h"

#include <QFile>
#include <QSet>

namespace backup::session {

namespace {

constexpr qint64 kEndSearchBytes = 65'557;  // the end record with the longest comment
constexpr qint64 kEndRecordBytes = 22;
constexpr qint64 kDirectoryRecordBytes = 46;

// Little-endian. The cast to quint8 keeps a byte from 0x80 up from being sign-extended where char
// is signed: 0x80 0x01 gives 0x80 | 0x100 = 384.
quint16 u16(const char* p) { return static_cast<quint16>(static_cast<quint8>(p[0]) | static_cast<quint8>(p[1]) << 8); }
quint32 u32(const char* p) { return static_cast<quint32>(u16(p)) | static_cast<quint32>(u16(p + 2)) << 16; }

// A short read counts as a failure, so a caller may index the result up to length without another
// check.
platform::Expected<QByteArray> readAt(QFile& file, qint64 offset, qint64 length) {
    if (!file.seek(offset)) return platform::fail(QStringLiteral("%1 kann nicht gelesen werden: %2").arg(file.fileName(), platform::failures::fileText(file)));
    QByteArray bytes = file.read(length);
    if (bytes.size() != length) return platform::fail(QStringLiteral("%1 kann nicht gelesen werden: %2").arg(file.fileName(), platform::failures::fileText(file)));
    return bytes;
}

}  // namespace

bool isValidArchiveAssetPath(const QString& path) {
    if (!path.startsWith(QLatin1String("assets/")) || path.contains(QLatin1Char('\\'))) return false;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String("..")) return false;
    }
    return true;
}

bool isSafeArchiveEntryPath(const QString& path, bool isDirectory) {
    QString p = path;
    if (isDirectory && p.endsWith(QLatin1Char('/'))) p.chop(1);
    if (p.isEmpty() || p.startsWith(QLatin1Char('/')) || p.contains(QLatin1Char('\\'))) return false;
    // Unlike the asset check, this split keeps empty parts, so a//b is refused, and so is a/ when
    // the entry is not a folder.
    for (const QString& part : p.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
    }
    return true;
}

std::optional<QString> assetFilePath(const QString& folder, const QString& assetPath) {
    if (!isValidArchiveAssetPath(assetPath)) return std::nullopt;
    return platform::files::safeJoinRelative(folder, assetPath.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/')));
}

platform::Expected<bool> containsEncryptedZipEntries(const QString& zipPath) {
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly)) return platform::fail(QStringLiteral("%1 kann nicht gelesen werden: %2").arg(zipPath, platform::failures::fileText(file)));
    const qint64 size = file.size();
    const qint64 tailStart = std::max<qint64>(0, size - kEndSearchBytes);
    auto tail = readAt(file, tailStart, size - tailStart);
    if (!tail) return tail.error();
    const qsizetype end = tail->lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    if (end < 0 || tail->size() - end < kEndRecordBytes) return platform::invalidUpload(message::badEnd);
    const quint16 count = u16(tail->constData() + end + 10);
    qint64 offset = u32(tail->constData() + end + 16);
    for (quint16 i = 0; i < count; ++i) {
        // Checked before the read so that an offset beyond the file, which makes the difference
        // negative, is refused as a bad directory and not reported as a read error.
        if (size - offset < kDirectoryRecordBytes) return platform::invalidUpload(message::badDirectory);
        auto record = readAt(file, offset, kDirectoryRecordBytes);
        if (!record) return record.error();
        const char* r = record->constData();
        if (!record->startsWith(QByteArrayLiteral("PK\x01\x02"))) return platform::invalidUpload(message::badDirectory);
        if (static_cast<quint8>(r[8]) & 0x01) return true;
        // The fixed part is followed by name, extra field and comment, whose lengths stand at 28,
        // 30 and 32: a record for manifest.json without the other two is 46 + 13 = 59 bytes long.
        offset += kDirectoryRecordBytes + u16(r + 28) + u16(r + 30) + u16(r + 32);
    }
    return false;
}

coding::Options jsonOptions() { return coding::Options{coding::DateStrategy::Iso8601, false}; }

QString newTemporaryPath(const char* prefix) {
    return platform::paths::privateTempFolder() + QLatin1Char('/') + QLatin1String(prefix) + platform::uuid::toText(platform::uuid::make());
}

FolderRemoval::~FolderRemoval() {
    if (!m_path.isEmpty()) (void)platform::files::removeTree(m_path);
}

QStringList withoutRepeats(const QStringList& texts) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& t : texts) {
        if (seen.contains(t)) continue;
        seen.insert(t);
        out << t;
    }
    return out;
}

}  // namespace backup::session
