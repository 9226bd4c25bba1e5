#include "server/kept_body.h"

#include "platform/files.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace server {

std::shared_ptr<const KeptBody> KeptBody::make(const QByteArray& bytes, const QString& folder) {
    if (!folder.isEmpty()) {
        const QByteArray name = QFile::encodeName(folder);
        int fd = ::open(name.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 && errno == ENOENT && platform::files::makeFolder(folder, 0700, true)) fd = ::open(name.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // One write, so that the page cache can take the bytes in large folios.
            if (platform::files::writeAll(fd, bytes.constData(), bytes.size())) return std::shared_ptr<const KeptBody>(new KeptBody(fd, bytes.size()));
            ::close(fd);
        }
    }
    const int fd = ::memfd_create("kept-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return nullptr;
    // Sealed once written: no one (this process included) changes the bytes under a sendfile.
    if (!platform::files::writeAll(fd, bytes.constData(), bytes.size()) ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const KeptBody>(new KeptBody(fd, bytes.size()));
}

KeptBody::~KeptBody() { ::close(m_fd); }

std::shared_ptr<const KeptBody> KeptBodies::fileOf(const QByteArray& bytes, const QString& folder) {
    for (qsizetype i = m_entries.size() - 1; i >= 0; --i) {
        const Entry& e = m_entries[i];
        if (e.bytes.constData() == bytes.constData() && e.bytes.size() == bytes.size()) {
            Entry found = m_entries.takeAt(i);
            m_entries.append(found);
            return found.file;
        }
    }
    if (bytes.size() > m_capacity) return nullptr;
    auto file = KeptBody::make(bytes, folder);
    if (!file) return nullptr;
    m_entries.append({bytes, file});
    m_bytes += bytes.size();
    while (m_bytes > m_capacity && !m_entries.isEmpty()) {
        m_bytes -= m_entries.first().bytes.size();
        m_entries.removeFirst();
    }
    return file;
}

}  // namespace server
