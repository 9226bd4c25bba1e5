#include "server/kept_body.h"

#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace server {

std::shared_ptr<const KeptBody> KeptBody::make(const QByteArray& bytes) {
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

std::shared_ptr<const KeptBody> KeptBodies::fileOf(const QByteArray& bytes) {
    for (qsizetype i = m_entries.size() - 1; i >= 0; --i) {
        const Entry& e = m_entries[i];
        if (e.bytes.constData() == bytes.constData() && e.bytes.size() == bytes.size()) {
            Entry found = m_entries.takeAt(i);
            m_entries.append(found);
            return found.file;
        }
    }
    if (bytes.size() > m_capacity) return nullptr;
    auto file = KeptBody::make(bytes);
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
