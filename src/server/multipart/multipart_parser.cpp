#include "server/multipart/multipart_parser.h"
#include "server/multipart/part_head.h"
#include "server/multipart/streaming_parser.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "platform/failures.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

using multipart::MultipartForm;

using records::MultipartFile;

namespace {

using multipart::detail::incomplete;
using multipart::detail::invalidPartHeaders;
using multipart::detail::invalidUpload;
using multipart::detail::readPartHead;
using multipart::detail::strictUtf8;

const QByteArray kCRLF = QByteArrayLiteral("\r\n");
const QByteArray kHeaderSeparator = QByteArrayLiteral("\r\n\r\n");

bool isTokenCharacter(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.') ||
           c == QLatin1Char('*');
}

// ---- Reading the staged body through a window --------------------------------------------

class StagedBody {
public:
    explicit StagedBody(int fd, qint64 size) : m_fd(fd), m_size(size) {}
    qint64 size() const { return m_size; }

    // First index >= from where `pattern` starts and ends at or before `limit`; -1 when none.
    // A read error is reported through `error`.
    qint64 find(const QByteArray& pattern, qint64 from, qint64 limit, QString* error) {
        const qint64 p = pattern.size();
        if (p == 0 || from < 0) return -1;
        limit = std::min(limit, m_size);
        qint64 position = from;
        while (position + p <= limit) {
            const qint64 length = std::min<qint64>(kWindow, limit - position);
            if (!load(position, length, error)) return -1;
            const void* hit = ::memmem(m_window.constData(), static_cast<size_t>(length), pattern.constData(), static_cast<size_t>(p));
            if (hit) return position + (static_cast<const char*>(hit) - m_window.constData());
            if (position + length >= limit) break;
            // The next window starts early enough to catch a pattern across the boundary.
            position += length - (p - 1);
        }
        return -1;
    }

    bool read(qint64 offset, qint64 length, QByteArray* out, QString* error) {
        out->resize(length);
        qint64 got = 0;
        while (got < length) {
            const ssize_t n = ::pread(m_fd, out->data() + got, static_cast<size_t>(length - got), offset + got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                *error = n < 0 ? platform::failures::systemText(errno) : QStringLiteral("Die Upload-Datei ist kürzer als erwartet.");
                return false;
            }
            got += n;
        }
        return true;
    }

private:
    static constexpr qint64 kWindow = 1048576;

    bool load(qint64 offset, qint64 length, QString* error) {
        if (offset == m_windowOffset && length <= m_windowLength) return true;
        QByteArray buffer;
        buffer.swap(m_window);
        if (!read(offset, length, &buffer, error)) return false;
        m_window.swap(buffer);
        m_windowOffset = offset;
        m_windowLength = length;
        return true;
    }

    int m_fd;
    qint64 m_size;
    QByteArray m_window;
    qint64 m_windowOffset = -1;
    qint64 m_windowLength = 0;
};

}  // namespace

namespace multipart::detail {

platform::Error invalidUpload(const char* message) { return platform::invalidUpload(QString::fromUtf8(message)); }
platform::Error incomplete() { return invalidUpload("Der Multipart-Upload ist unvollständig."); }
platform::Error invalidPartHeaders() { return invalidUpload("Der Multipart-Upload enthält ungültige Part-Header."); }

std::optional<QString> strictUtf8(const char* data, qsizetype size) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(data, size));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

std::optional<PartHead> readPartHead(const QString& head) {
    auto name = multipartDispositionParameter(head, QStringLiteral("name"));
    if (!name) return std::nullopt;
    PartHead part;
    part.name = *name;
    part.filename = multipartDispositionParameter(head, QStringLiteral("filename"));
    part.contentType = multipartHeaderValue(head, QStringLiteral("content-type"));
    return part;
}

}  // namespace multipart::detail

namespace multipart {

platform::Expected<QByteArray> delimiterFromContentType(const std::optional<QString>& contentType) {
    const auto noBoundary = [] { return invalidUpload("Der Multipart-Upload hat keinen Boundary-Wert."); };
    if (!contentType) return noBoundary();
    const QStringList pieces = contentType->split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        const QString trimmedPiece = platform::text::trimmed(piece);
        if (!trimmedPiece.startsWith(QLatin1String("boundary="))) continue;
        QString boundary = trimmedPiece.mid(9);
        qsizetype b = 0, e = boundary.size();
        while (b < e && boundary.at(b) == QLatin1Char('"')) ++b;
        while (e > b && boundary.at(e - 1) == QLatin1Char('"')) --e;
        boundary = boundary.mid(b, e - b);
        if (boundary.isEmpty()) return invalidUpload("Der Multipart-Upload hat einen leeren Boundary-Wert.");
        return QByteArray(QByteArrayLiteral("--") + boundary.toUtf8());
    }
    return noBoundary();
}

}  // namespace multipart

std::optional<QString> multipartDispositionParameter(const QString& head, const QString& name) {
    const QStringList lines = head.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const QString* line = nullptr;
    for (const QString& candidate : lines) {
        if (candidate.contains(QLatin1String("content-disposition"), Qt::CaseInsensitive)) {
            line = &candidate;
            break;
        }
    }
    if (!line) return std::nullopt;
    const QString needle = name + QStringLiteral("=\"");
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = line->indexOf(needle, from, Qt::CaseInsensitive);
        if (at < 0) return std::nullopt;
        // Only a whole parameter name counts: "name" must not match the end of "filename".
        if (at > 0 && isTokenCharacter(line->at(at - 1))) {
            from = at + 1;
            continue;
        }
        const qsizetype valueStart = at + needle.size();
        const qsizetype close = line->indexOf(QLatin1Char('"'), valueStart);
        if (close < 0) return std::nullopt;
        return line->mid(valueStart, close - valueStart);
    }
}

std::optional<QString> multipartHeaderValue(const QString& head, const QString& name) {
    const QString prefix = name.toLower() + QLatin1Char(':');
    const QStringList lines = head.split(QStringLiteral("\r\n"));
    for (const QString& line : lines) {
        if (!line.startsWith(prefix, Qt::CaseInsensitive)) continue;
        return platform::text::trimmed(line.mid(line.indexOf(QLatin1Char(':')) + 1));
    }
    return std::nullopt;
}

platform::Expected<MultipartForm> parseMultipartBody(const server::HTTPRequest& request) {
    if (request.stagedForm) return request.stagedForm->form();
    if (request.bodyFilePath) return parseStagedMultipartBody(request, *request.bodyFilePath);

    auto delimiter = multipart::delimiterFromContentType(request.header(QStringLiteral("content-type")));
    if (!delimiter) return delimiter.error();
    const QByteArray& first = *delimiter;
    const QByteArray later = kCRLF + first;
    const QByteArray& body = request.body;
    const qsizetype length = body.size();

    MultipartForm form;
    qsizetype cursor = 0;
    bool atFirst = true;
    while (cursor < length) {
        const QByteArray& delim = atFirst ? first : later;
        const qsizetype at = body.indexOf(delim, cursor);
        if (at < 0) break;
        atFirst = false;
        const qsizetype start = at + delim.size();
        if (start + 2 <= length && body.at(start) == '-' && body.at(start + 1) == '-') break;
        const qsizetype next = body.indexOf(later, start);
        if (next < 0) return incomplete();

        qsizetype partBegin = start;
        const qsizetype partEnd = next;
        if (partEnd - partBegin >= 2 && body.at(partBegin) == '\r' && body.at(partBegin + 1) == '\n') partBegin += 2;
        cursor = next;

        const QByteArrayView part(body.constData() + partBegin, partEnd - partBegin);
        const qsizetype separator = part.indexOf(kHeaderSeparator);
        if (separator < 0) continue;
        auto headText = strictUtf8(part.data(), separator);
        if (!headText) continue;
        auto head = readPartHead(*headText);
        if (!head) continue;
        const QByteArrayView content = part.sliced(separator + kHeaderSeparator.size());
        if (head->filename) {
            form.files.insert(head->name, MultipartFile{*head->filename, head->contentType, content.toByteArray(), std::nullopt});
        } else {
            form.fields.insert(head->name, QString::fromUtf8(content));
        }
    }
    return form;
}

platform::Expected<MultipartForm> parseStagedMultipartBody(const server::HTTPRequest& request, const QString& stagingFile) {
    auto delimiter = multipart::delimiterFromContentType(request.header(QStringLiteral("content-type")));
    if (!delimiter) return delimiter.error();
    const QByteArray& first = *delimiter;
    const QByteArray later = kCRLF + first;

    const int fd = ::open(QFile::encodeName(stagingFile).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return platform::fail(QStringLiteral("Die Upload-Datei ist nicht lesbar: %1").arg(platform::failures::systemText(errno)));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return platform::fail(QStringLiteral("Die Upload-Datei ist nicht lesbar: %1").arg(platform::failures::systemText(error)));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    StagedBody file(fd, st.st_size);
    const qint64 length = file.size();
    const QString folder = QFileInfo(stagingFile).absolutePath();
    QString readError;
    const auto readFailure = [&readError] {
        return platform::fail(QStringLiteral("Die Upload-Datei ist nicht lesbar: %1").arg(readError));
    };

    MultipartForm form;
    qint64 cursor = 0;
    bool atFirst = true;
    while (cursor < length) {
        const QByteArray& delim = atFirst ? first : later;
        const qint64 at = file.find(delim, cursor, length, &readError);
        if (!readError.isEmpty()) return readFailure();
        if (at < 0) break;
        atFirst = false;
        qint64 start = at + delim.size();
        if (start + 2 > length) break;
        QByteArray twoBytes;
        if (!file.read(start, 2, &twoBytes, &readError)) return readFailure();
        if (twoBytes == "--") break;
        if (twoBytes == kCRLF) start += 2;

        const qint64 next = file.find(later, start, length, &readError);
        if (!readError.isEmpty()) return readFailure();
        if (next < 0) return incomplete();
        const qint64 end = next;
        cursor = next;

        const qint64 separator = file.find(kHeaderSeparator, start, end, &readError);
        if (!readError.isEmpty()) return readFailure();
        if (separator < 0) return invalidPartHeaders();
        QByteArray headBytes;
        if (!file.read(start, separator - start, &headBytes, &readError)) return readFailure();
        auto headText = strictUtf8(headBytes.constData(), headBytes.size());
        if (!headText) return invalidPartHeaders();
        auto head = readPartHead(*headText);
        if (!head) continue;

        const qint64 contentStart = separator + kHeaderSeparator.size();
        const qint64 contentLength = end - contentStart;
        if (!head->filename) {
            if (contentLength > multipart::kLargestTextField) return invalidUpload("Ein Upload-Metadatenfeld ist zu groß.");
            QByteArray content;
            if (!file.read(contentStart, contentLength, &content, &readError)) return readFailure();
            form.fields.insert(head->name, QString::fromUtf8(content));
            continue;
        }
        if (contentLength <= multipart::kLargestInMemoryPart) {
            QByteArray content;
            if (!file.read(contentStart, contentLength, &content, &readError)) return readFailure();
            form.files.insert(head->name, MultipartFile{*head->filename, head->contentType, content, std::nullopt});
            continue;
        }

        const QString partPath = folder + QStringLiteral("/part-") + platform::uuid::toText(platform::uuid::make());
        auto out = platform::files::createExclusive(partPath, 0600);
        if (!out) return invalidUpload("Die temporäre Upload-Datei konnte nicht erstellt werden.");
        QByteArray slice;
        for (qint64 offset = 0; offset < contentLength; offset += multipart::kPartFileSlice) {
            const qint64 n = std::min(multipart::kPartFileSlice, contentLength - offset);
            QString failure;
            if (!file.read(contentStart + offset, n, &slice, &readError)) failure = readError;
            else if (!platform::files::writeAll(*out, slice.constData(), n)) failure = platform::failures::systemText(errno);
            if (!failure.isEmpty()) {
                ::close(*out);
                ::unlink(QFile::encodeName(partPath).constData());
                return platform::fail(QStringLiteral("Die temporäre Upload-Datei konnte nicht geschrieben werden: %1").arg(failure));
            }
        }
        if (::close(*out) != 0) {
            ::unlink(QFile::encodeName(partPath).constData());
            return platform::fail(QStringLiteral("Die temporäre Upload-Datei konnte nicht geschrieben werden."));
        }
        form.files.insert(head->name, MultipartFile{*head->filename, head->contentType, QByteArray(), partPath});
    }
    return form;
}
