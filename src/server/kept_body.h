#pragma once
// An answer body kept in a file without a name. A large body that goes out again and again
// unchanged (the encoded recording list) is copied into the file once; every answer then hands
// the file's pages to the socket with sendfile instead of copying the bytes through the process
// and into the socket buffer each time, so the cost of a request stays that of its head. The file
// is an unnamed temporary file in a given folder where the file system allows one (its page cache
// holds large folios, which sendfile hands on a folio at a time; the memory file system here
// works in 4 KiB pages), else an in-memory file; either is gone once closed, also after a crash.

#include <QByteArray>
#include <QList>
#include <memory>

namespace server {

class KeptBody {
public:
    // The bytes in a new file (in `folder` when it takes unnamed files); null when the system
    // refuses one (the caller then sends the bytes as they are).
    static std::shared_ptr<const KeptBody> make(const QByteArray& bytes, const QString& folder = {});
    ~KeptBody();
    KeptBody(const KeptBody&) = delete;
    KeptBody& operator=(const KeptBody&) = delete;

    int descriptor() const { return m_fd; }
    qint64 size() const { return m_size; }

private:
    KeptBody(int fd, qint64 size) : m_fd(fd), m_size(size) {}
    int m_fd;
    qint64 m_size;
};

// The kept files of the bodies seen last, found by the bytes' identity: a QByteArray that shares
// the very bytes (an implicitly shared copy of a cached answer) finds its file; other bytes, even
// equal ones, get a file of their own. Each entry holds a copy of its bytes, so the identity cannot
// pass to other bytes while the entry lives. The oldest entries go beyond `capacity` bytes.
class KeptBodies {
public:
    explicit KeptBodies(qint64 capacity = qint64(64) << 20) : m_capacity(capacity) {}
    // The file of these bytes, made on first use (in `folder`, see KeptBody::make); null when
    // none can be made.
    std::shared_ptr<const KeptBody> fileOf(const QByteArray& bytes, const QString& folder = {});
    qsizetype count() const { return m_entries.size(); }

private:
    struct Entry {
        QByteArray bytes;
        std::shared_ptr<const KeptBody> file;
    };
    qint64 m_capacity;
    qint64 m_bytes = 0;
    QList<Entry> m_entries;  // newest last
};

}  // namespace server
