#include "server/multipart/streaming_parser.h"

#include "server/multipart/part_head.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/uuid.h"
#include "platform/failures.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

using multipart::MultipartForm;
using multipart::StagedMultipartForm;

namespace multipart {

namespace {

const QByteArray kCRLF = QByteArrayLiteral("\r\n");
const QByteArray kSeparator = QByteArrayLiteral("\r\n\r\n");

// First index >= from where `pattern` lies wholly within data[0, size); -1 when none.
qsizetype findIn(const char* data, qsizetype size, const QByteArray& pattern, qsizetype from = 0) {
    if (from < 0) from = 0;
    if (from + pattern.size() > size) return -1;
    const void* hit = ::memmem(data + from, static_cast<size_t>(size - from), pattern.constData(), static_cast<size_t>(pattern.size()));
    return hit ? static_cast<const char*>(hit) - data : -1;
}

}  // namespace

StreamingParser::StreamingParser(QByteArray delimiter) : m_first(std::move(delimiter)), m_later(kCRLF + m_first) {}

void StreamingParser::feed(const char* data, qsizetype size) { step(data, size); }

void StreamingParser::step(const char* data, qsizetype size) {
    // Bytes of the states before a part's content are gathered in the carry; content is scanned
    // where it lies. `holder` keeps bytes taken out of the carry alive while they are scanned.
    QByteArray holder;
    const char* p = data;
    qsizetype n = size;
    const qsizetype L = m_later.size();
    for (;;) {
        switch (m_state) {
        case State::content: {
            const qsizetype used = scanContentAt(p, n);
            p += used;
            n -= used;
            if (m_state == State::content || n == 0) return;
            continue;
        }
        case State::gaveUp:
            return;
        case State::failed:
        case State::epilogue:
            advance(m_carry.constData(), m_carry.size());
            m_carry.clear();
            advance(p, n);
            return;
        default:
            break;
        }
        if (n > 0) {
            m_carry.append(p, n);
            n = 0;
        }
        if (m_state == State::preamble) {
            const qsizetype at = findIn(m_carry.constData(), m_carry.size(), m_first);
            if (at < 0) {
                const qsizetype keep = std::min<qsizetype>(m_carry.size(), m_first.size() - 1);
                advance(m_carry.constData(), m_carry.size() - keep);
                m_carry.remove(0, m_carry.size() - keep);
                return;
            }
            advance(m_carry.constData(), at + m_first.size());
            m_carry.remove(0, at + m_first.size());
            m_state = State::afterDelimiter;
            continue;
        }
        if (m_state == State::afterDelimiter) {
            if (m_carry.size() < 2) return;
            if (m_carry.startsWith("--")) {
                m_state = State::epilogue;
                continue;
            }
            if (m_carry.startsWith(kCRLF)) {
                advance(m_carry.constData(), 2);
                m_carry.remove(0, 2);
            }
            m_state = State::head;
            m_separator = -1;
            m_separatorFrom = 0;
            m_laterFrom = 0;
            continue;
        }
        // The head: the carry holds the part from its start.
        const qsizetype size = m_carry.size();
        const qsizetype laterAt = findIn(m_carry.constData(), size, m_later, m_laterFrom);
        if (laterAt < 0) m_laterFrom = std::max<qsizetype>(0, size - (L - 1));
        if (m_separator < 0) {
            m_separator = findIn(m_carry.constData(), size, kSeparator, m_separatorFrom);
            if (m_separator < 0) m_separatorFrom = std::max<qsizetype>(0, size - (kSeparator.size() - 1));
        }
        if (laterAt >= 0) {
            // The whole part is here. Its head must end before the delimiter does.
            if (m_separator < 0 || m_separator + kSeparator.size() > laterAt) {
                fail(detail::invalidPartHeaders());
                continue;
            }
            const qsizetype contentAt = m_separator + kSeparator.size();
            advance(m_carry.constData(), contentAt);
            startPart(m_carry.left(m_separator));
            content(m_carry.constData() + contentAt, laterAt - contentAt);
            holder = m_carry.mid(laterAt + L);
            m_carry.clear();
            endPart();
            if (m_state == State::failed) {
                p = holder.constData();
                n = holder.size();
                continue;
            }
            advance(m_later.constData(), L);
            m_state = State::afterDelimiter;
            p = holder.constData();
            n = holder.size();
            continue;
        }
        // A delimiter that starts before the content could still end beyond what is here.
        if (m_separator < 0 || size < m_separator + kSeparator.size() - 1 + L) {
            if (size > kLargestHead + L) {
                m_state = State::gaveUp;
                m_carry = QByteArray();
            }
            return;
        }
        const qsizetype contentAt = m_separator + kSeparator.size();
        advance(m_carry.constData(), contentAt);
        startPart(m_carry.left(m_separator));
        holder = m_carry.mid(contentAt);
        m_carry.clear();
        m_state = State::content;
        p = holder.constData();
        n = holder.size();
    }
}

qsizetype StreamingParser::scanContentAt(const char* p, qsizetype n) {
    const qsizetype L = m_later.size();
    if (!m_carry.isEmpty()) {
        // A delimiter starting in the held-back bytes ends within the first L - 1 new ones.
        QByteArray joined = m_carry;
        joined.append(p, std::min(n, L - 1));
        const qsizetype at = findIn(joined.constData(), joined.size(), m_later);
        if (at >= 0) {
            const qsizetype fromNew = at + L - m_carry.size();
            content(m_carry.constData(), at);
            m_carry.clear();
            closePart();
            return fromNew;
        }
        if (n < L - 1) {
            const qsizetype keep = std::min<qsizetype>(joined.size(), L - 1);
            content(joined.constData(), joined.size() - keep);
            m_carry = joined.right(keep);
            return n;
        }
        content(m_carry.constData(), m_carry.size());
        m_carry.clear();
    }
    const qsizetype at = findIn(p, n, m_later);
    if (at >= 0) {
        content(p, at);
        closePart();
        return at + L;
    }
    const qsizetype keep = std::min<qsizetype>(n, L - 1);
    content(p, n - keep);
    m_carry = QByteArray(p + n - keep, keep);
    return n;
}

void StreamingParser::closePart() {
    endPart();
    if (m_state == State::failed) return;
    advance(m_later.constData(), m_later.size());
    m_state = State::afterDelimiter;
}

void StreamingParser::startPart(const QByteArray& headBytes) {
    m_mode = Mode::skip;
    m_name.clear();
    m_filename.reset();
    m_contentType.reset();
    m_content.clear();
    m_contentSize = 0;
    m_contentStart = m_position;
    m_inBody = false;
    m_pending.reset();
    const auto text = detail::strictUtf8(headBytes.constData(), headBytes.size());
    if (!text) {
        // Decided only once the part's end is seen: a body that ends first is incomplete.
        m_pending = detail::invalidPartHeaders();
        return;
    }
    const auto head = detail::readPartHead(*text);
    if (!head) return;
    m_name = head->name;
    m_filename = head->filename;
    m_contentType = head->contentType;
    m_mode = m_filename ? Mode::file : Mode::field;
}

void StreamingParser::content(const char* data, qsizetype size) {
    if (size <= 0) return;
    m_position += size;
    m_contentSize += size;
    switch (m_mode) {
    case Mode::skip:
        return;
    case Mode::field:
        if (m_contentSize <= kLargestTextField) {
            m_content.append(data, size);
        } else if (!m_pending) {
            m_content.clear();
            m_pending = detail::invalidUpload("Ein Upload-Metadatenfeld ist zu groß.");
        }
        return;
    case Mode::file:
        if (m_inBody) return;
        if (m_contentSize <= kLargestInMemoryPart) {
            m_content.append(data, size);
            return;
        }
        // Too large for memory: the part stays where it lies in the staged body.
        m_inBody = true;
        m_content = QByteArray();
        if (!m_firstLargeContent) m_firstLargeContent = m_contentStart;
        return;
    }
}

void StreamingParser::endPart() {
    if (m_pending) {
        fail(*m_pending);
        return;
    }
    switch (m_mode) {
    case Mode::skip:
        break;
    case Mode::field:
        m_result.form.fields.insert(m_name, QString::fromUtf8(m_content));
        break;
    case Mode::file:
        m_result.form.files.insert(m_name, records::MultipartFile{*m_filename, m_contentType, m_content, std::nullopt});
        if (m_inBody) m_result.ranges.insert(m_name, BodyRange{m_contentStart, m_contentSize});
        else m_result.ranges.remove(m_name);
        break;
    }
    m_content = QByteArray();
    m_mode = Mode::skip;
}

void StreamingParser::fail(const platform::Error& error) {
    if (!m_error) m_error = error;
    m_state = State::failed;
}

void StreamingParser::advance(const char*, qsizetype size) {
    if (size > 0) m_position += size;
}

platform::Expected<StreamedParts> StreamingParser::finish() {
    switch (m_state) {
    case State::preamble:
    case State::afterDelimiter:
    case State::epilogue:
        break;
    case State::head:
    case State::content:
        // The part's end never came.
        fail(detail::incomplete());
        break;
    case State::failed:
        break;
    case State::gaveUp: {
        StreamedParts none;
        none.gaveUp = true;
        return none;
    }
    }
    advance(m_carry.constData(), m_carry.size());
    m_carry.clear();
    if (m_error) return *m_error;
    return m_result;
}

}  // namespace multipart

// ---- The staged form ------------------------------------------------------------------------

namespace {

QString errnoText(int error) { return platform::failures::systemText(error); }

platform::Error partWriteFailure(const QString& reason) {
    return platform::fail(QStringLiteral("Die temporäre Upload-Datei konnte nicht geschrieben werden: %1").arg(reason));
}

// Copies `length` bytes at `offset` of `in` to the start of `out`; the kernel shares or copies
// the blocks, with a plain read and write where it cannot. 0 or the errno.
int copyRange(int in, qint64 offset, qint64 length, int out) {
    loff_t from = offset;
    qint64 left = length;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(in, &from, out, nullptr, static_cast<size_t>(left), 0);
        if (n > 0) {
            left -= n;
            continue;
        }
        if (n == 0) return EIO;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
        // Without the call for these files: copied through a buffer.
        QByteArray buffer(1048576, Qt::Uninitialized);
        while (left > 0) {
            const ssize_t got = ::pread(in, buffer.data(), static_cast<size_t>(std::min<qint64>(left, buffer.size())), from);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return got < 0 ? errno : EIO;
            if (!platform::files::writeAll(out, buffer.constData(), got)) return errno;
            from += got;
            left -= got;
        }
    }
    return 0;
}

}  // namespace

StagedMultipartForm::StagedMultipartForm(platform::Expected<multipart::StreamedParts> parts, QString bodyFile, qint64 shift,
                                         qint64 blockSize, QString contentType)
    : m_parts(std::move(parts)), m_bodyFile(std::move(bodyFile)), m_shift(shift), m_blockSize(blockSize),
      m_contentType(std::move(contentType)) {}

platform::Expected<MultipartForm> StagedMultipartForm::form() const {
    std::lock_guard lock(m_mutex);
    if (!m_form) m_form = extract();
    return *m_form;
}

platform::Expected<MultipartForm> StagedMultipartForm::extract() const {
    if (!m_parts) return m_parts.error();
    if (m_parts->gaveUp) {
        server::HTTPRequest request;
        request.headers.insert(QStringLiteral("content-type"), m_contentType);
        return parseStagedMultipartBody(request, m_bodyFile);
    }
    MultipartForm form = m_parts->form;
    if (m_parts->ranges.isEmpty()) return form;
    const QString folder = QFileInfo(m_bodyFile).absolutePath();
    const QByteArray bodyName = QFile::encodeName(m_bodyFile);
    const int body = ::open(bodyName.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (body < 0) return platform::fail(QStringLiteral("Die Upload-Datei ist nicht lesbar: %1").arg(errnoText(errno)));
    const platform::files::ClosingDescriptor closer{body};

    // The range laid out on a block boundary is cut out last, after the others are copied.
    std::optional<QString> aligned;
    for (auto it = m_parts->ranges.cbegin(); it != m_parts->ranges.cend(); ++it) {
        const qint64 at = it->offset + m_shift;
        if (m_blockSize > 0 && at % m_blockSize == 0 && (!aligned || it->offset < m_parts->ranges.value(*aligned).offset)) aligned = it.key();
    }
    const auto newPartPath = [&folder]() -> QString { return folder + QStringLiteral("/part-") + platform::uuid::toText(platform::uuid::make()); };
    const auto copyOut = [&](const QString& name, const multipart::BodyRange& range) -> platform::Status {
        const QString path = newPartPath();
        auto out = platform::files::createExclusive(path, 0600);
        if (!out) return platform::invalidUpload(QStringLiteral("Die temporäre Upload-Datei konnte nicht erstellt werden."));
        const int error = copyRange(body, range.offset + m_shift, range.length, *out);
        if (error != 0 || ::close(*out) != 0) {
            const int failure = error != 0 ? error : errno;
            if (error != 0) ::close(*out);
            ::unlink(QFile::encodeName(path).constData());
            return partWriteFailure(errnoText(failure));
        }
        form.files[name].filePath = path;
        return {};
    };
    for (auto it = m_parts->ranges.cbegin(); it != m_parts->ranges.cend(); ++it) {
        if (it.key() == aligned) continue;
        if (auto copied = copyOut(it.key(), *it); !copied) return copied.error();
    }
    if (!aligned) return form;
    const multipart::BodyRange range = m_parts->ranges.value(*aligned);
    const qint64 at = range.offset + m_shift;
    // Cutting waits for the body's blocks to reach the disk, which the part's fsync needs anyway.
    if (::fallocate(body, FALLOC_FL_COLLAPSE_RANGE, 0, at) == 0) {
        const QString path = newPartPath();
        if (::ftruncate(body, range.length) != 0 || ::fchmod(body, 0600) != 0 ||
            ::rename(bodyName.constData(), QFile::encodeName(path).constData()) != 0) {
            return partWriteFailure(errnoText(errno));
        }
        form.files[*aligned].filePath = path;
        return form;
    }
    if (auto copied = copyOut(*aligned, range); !copied) return copied.error();
    return form;
}
