#pragma once
// A small file system for a test: a tmpfs of a few megabytes mounted over a folder in a mount
// namespace of the test's main thread's own, so that what the test, the threads it starts
// afterwards and the programs it runs write into the folder fill it, while nothing else on the
// machine sees it. The tests run as root; elsewhere `error` says why there is none.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace testing_support {

// Gives the calling thread (and the threads and programs it starts afterwards) a mount namespace
// of its own, once; false with the reason in `error` when it cannot have one.
inline bool ownMountNamespace(QString& error) {
    static thread_local bool own = false;
    if (own) return true;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = QStringLiteral("no mount namespace of its own: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    own = true;
    return true;
}

class SmallDisk {
public:
    // Mounts `bytes` of tmpfs over `folder` (which must exist), read-only with `readOnly`.
    SmallDisk(const QString& folder, qint64 bytes, bool readOnly = false) : m_folder(folder) {
        if (::geteuid() != 0) {
            error = QStringLiteral("needs root to mount a tmpfs");
            return;
        }
        if (!ownMountNamespace(error)) return;
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        const unsigned long flags = readOnly ? MS_RDONLY : 0;
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", flags, options.constData()) != 0) {
            error = QStringLiteral("tmpfs not mounted: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    QString error;

    // Bytes that can still be written.
    qint64 available() const {
        struct statvfs s {};
        if (::statvfs(QFile::encodeName(m_folder).constData(), &s) != 0) return -1;
        return static_cast<qint64>(s.f_bavail) * static_cast<qint64>(s.f_frsize);
    }
    // Fills what is left with a file of its own (the disk is full when it returns true), and
    // frees it again.
    bool fill() {
        const int fd = ::open(QFile::encodeName(fillerPath()).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        static const QByteArray block(64 * 1024, 'f');
        bool full = false;
        for (;;) {
            const ssize_t n = ::write(fd, block.constData(), static_cast<size_t>(block.size()));
            if (n >= 0 && n == block.size()) continue;
            if (n >= 0) continue;  // a short write: the next one says why
            full = errno == ENOSPC;
            break;
        }
        // The last page the file system hands out in smaller pieces.
        while (full && ::write(fd, block.constData(), 1) == 1) {
        }
        ::close(fd);
        return full;
    }
    void free() { ::unlink(QFile::encodeName(fillerPath()).constData()); }

private:
    QString fillerPath() const { return m_folder + QStringLiteral("/.filler"); }

    QString m_folder;
    bool m_mounted = false;
};

}  // namespace testing_support
