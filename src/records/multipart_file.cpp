#include "records/multipart_file.h"

#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/failures.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using records::MultipartFile;

namespace {
constexpr qint64 kReadBlock = 1048576;

QString errnoText(const QString& what, const QString& path) {
    return QStringLiteral("%1 %2: %3").arg(what, path, platform::failures::systemText(errno));
}

int openForReading(const QString& path) { return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC); }

ssize_t readSome(int fd, char* buffer, size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Copies what is left of `in` into `out`; a failed read or write gives its message.
std::optional<QString> copyRest(int in, int out, const QString& destination) {
    QByteArray buffer(kReadBlock, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = readSome(in, buffer.data(), static_cast<size_t>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < 0 || !platform::files::writeAll(out, buffer.constData(), n)) {
            return errnoText(QStringLiteral("Datei nicht kopiert"), destination);
        }
    }
}

}  // namespace

platform::Expected<QByteArray> MultipartFile::leadingBytes(qint64 maximumLength) const {
    if (maximumLength <= 0) return QByteArray();
    if (!filePath) return data.left(maximumLength);
    const int fd = openForReading(*filePath);
    if (fd < 0) return platform::fail(errnoText(QStringLiteral("Datei nicht lesbar"), *filePath));
    QByteArray out(std::min(maximumLength, kReadBlock * 64), Qt::Uninitialized);
    qint64 got = 0;
    while (got < out.size()) {
        const ssize_t n = readSome(fd, out.data() + got, static_cast<size_t>(out.size() - got));
        if (n < 0) {
            const QString message = errnoText(QStringLiteral("Datei nicht lesbar"), *filePath);
            ::close(fd);
            return platform::fail(message);
        }
        if (n == 0) break;
        got += n;
    }
    ::close(fd);
    out.resize(got);
    return out;
}

platform::Status MultipartFile::copy(const QString& destination) const {
    if (!filePath) return platform::files::writeAtomically(destination, data);
    const int in = openForReading(*filePath);
    if (in < 0) return platform::fail(errnoText(QStringLiteral("Datei nicht lesbar"), *filePath));
    // The content goes to a temporary name beside the destination and reaches the destination's
    // name only once it is complete and on disk: a crash in between leaves no partial file there.
    auto out = platform::files::createTemporaryBeside(destination, 0600);
    if (!out) {
        ::close(in);
        return out.error();
    }
    if (const auto failure = copyRest(in, out->fd, destination)) {
        ::close(in);
        platform::files::discardTemporary(*out);
        return platform::fail(*failure);
    }
    ::close(in);
    return platform::files::commitTemporary(*out, destination);
}

platform::Expected<platform::files::TemporaryFile> MultipartFile::stageBeside(const QString& destination, bool mayMove) const {
    if (filePath && mayMove) {
        auto moved = platform::files::moveBeside(*filePath, destination);
        if (moved) {
            // A moved part is as durable as a copied one before it is handed on: its bytes reach
            // the disk here, on the caller's thread, not later with whatever flush comes next
            // (the store's commit on the main thread would otherwise wait for them).
            if (auto synced = platform::files::syncTemporary(*moved); !synced) return synced.error();
            return moved;
        }
        if (moved.error().code != QLatin1String("crossDevice")) return moved.error();
    }
    auto out = platform::files::createTemporaryBeside(destination, 0600);
    if (!out) return out.error();
    const auto fail = [&](const QString& message) {
        platform::files::discardTemporary(*out);
        return platform::fail(message);
    };
    if (!filePath) {
        if (!platform::files::writeAll(out->fd, data.constData(), data.size())) return fail(errnoText(QStringLiteral("Datei nicht kopiert"), destination));
    } else {
        const int in = openForReading(*filePath);
        if (in < 0) return fail(errnoText(QStringLiteral("Datei nicht lesbar"), *filePath));
        if (const auto failure = copyRest(in, out->fd, destination)) {
            ::close(in);
            return fail(*failure);
        }
        ::close(in);
    }
    if (auto synced = platform::files::syncTemporary(*out); !synced) return synced.error();
    return *out;
}

qint64 MultipartFile::fileSize() const {
    if (filePath) {
        struct stat st;
        if (::stat(QFile::encodeName(*filePath).constData(), &st) == 0) return st.st_size;
    }
    return data.size();
}

platform::Expected<QString> MultipartFile::sha256() const {
    platform::crypto::Hasher hasher(platform::crypto::HashAlgorithm::sha256);
    if (!hasher.ok()) return platform::fail(QStringLiteral("SHA-256 ist nicht verfügbar."));
    QString failure;
    if (!filePath) {
        hasher.add(data);
    } else {
        const int fd = openForReading(*filePath);
        if (fd < 0) {
            failure = errnoText(QStringLiteral("Datei nicht lesbar"), *filePath);
        } else {
            QByteArray buffer(kReadBlock, Qt::Uninitialized);
            while (hasher.ok()) {
                const ssize_t n = readSome(fd, buffer.data(), static_cast<size_t>(buffer.size()));
                if (n == 0) break;
                if (n < 0) {
                    failure = errnoText(QStringLiteral("Datei nicht lesbar"), *filePath);
                    break;
                }
                hasher.add(QByteArrayView(buffer.constData(), static_cast<qsizetype>(n)));
            }
            ::close(fd);
        }
    }
    const QByteArray digest = failure.isEmpty() ? hasher.finish() : QByteArray();
    if (digest.isEmpty()) return platform::fail(failure.isEmpty() ? QStringLiteral("SHA-256 konnte nicht berechnet werden.") : failure);
    return QString::fromLatin1(digest.toHex());
}
