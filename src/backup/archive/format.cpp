#include "backup/archive/format.h"

#include "backup/protection/file_ops.h"
#include "backup/protection/locations.h"
#include "platform/coding.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/uuid.h"

#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup::archive {

QByteArray chunkAssociatedData(const QUuid& archiveID, qint64 index, qint64 chunkSize, qint64 plaintextBytes) {
    QByteArray aad = platform::uuid::toText(archiveID).toUtf8();
    for (const qint64 v : {index, chunkSize, plaintextBytes}) {
        char be[8];
        qToBigEndian(static_cast<quint64>(v), be);
        aad.append(be, 8);
    }
    return aad;
}

Result<platform::crypto::SecretBytes> deriveKey(const QString& passphrase, const QByteArray& salt, quint32 iterations) {
    const platform::crypto::SecretBytes bytes = platform::crypto::utf8Secret(passphrase);
    auto key = platform::crypto::pbkdf2Sha256(bytes.view(), salt, iterations, 32);
    if (!key) return ArchiveError(ArchiveError::Kind::keyDerivationFailed);
    return std::move(*key);
}

Result<QByteArray> randomBytes(qsizetype count) {
    auto bytes = platform::crypto::randomBytes(count);
    if (!bytes) return ArchiveError(ArchiveError::Kind::keyDerivationFailed);
    return *bytes;
}

QByteArray archiveJSONText(const QJsonValue& value) {
    // QJsonObject keeps its keys sorted and the compact form has no white space. A "/" can only
    // stand inside a string in JSON text, so escaping every one is exact.
    QByteArray text = value.isObject()  ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                      : value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                        : coding::serialize(value);
    text.replace("/", "\\/");
    return text;
}

bool validateRelativePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))) return false;
    for (const QString& piece : path.split(QLatin1Char('/'))) {
        if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String("..")) return false;
    }
    return true;
}

Status appendBounded(QByteArrayView block, QByteArray& buffer, qint64 limit) {
    if (limit - buffer.size() < block.size()) return ArchiveError(ArchiveError::Kind::manifestTooLarge);
    buffer.append(block.data(), block.size());
    return {};
}

Status requireUniquePaths(const QStringList& paths) {
    QSet<QString> seen;
    for (const QString& p : paths) {
        // Canonically equivalent spellings are one path.
        const QString key = p.normalized(QString::NormalizationForm_C);
        if (seen.contains(key)) return ArchiveError(ArchiveError::Kind::invalidArchive);
        seen.insert(key);
    }
    return {};
}

Status createPrivateDirectory(const QString& path) {
    if (auto s = fileops::makePrivateFolder(path, 0700, true); !s) return ArchiveError::passed(s.error().description());
    return {};
}

Result<QString> fileSHA256(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return ArchiveError::passed(fileops::errnoMessage(QStringLiteral("Lesen"), path));
    platform::crypto::Hasher hasher;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), static_cast<size_t>(buffer.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const QString text = fileops::errnoMessage(QStringLiteral("Lesen"), path);
            ::close(fd);
            return ArchiveError::passed(text);
        }
        if (n == 0) break;
        hasher.add(QByteArrayView(buffer.constData(), n));
    }
    if (::close(fd) != 0) return ArchiveError::passed(fileops::errnoMessage(QStringLiteral("Schließen"), path));
    const QByteArray digest = hasher.finish();
    if (digest.isEmpty()) return ArchiveError::passed(QStringLiteral("SHA-256 ist nicht verfügbar."));
    return QString::fromLatin1(digest.toHex());
}

Result<qint64> fileSize(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return ArchiveError::passed(fileops::errnoMessage(QStringLiteral("Größe lesen"), path));
    }
    if (st.st_size < 0) return ArchiveError(ArchiveError::Kind::cannotCreateTemporaryFile);
    return static_cast<qint64>(st.st_size);
}

QString archivesFolder() { return appDataDirectory(QStringLiteral("DatabaseArchives")); }

QString stagingFolderName(const QUuid& id) { return QStringLiteral("Staging-") + platform::uuid::toText(id); }

}  // namespace backup::archive
