#pragma once
// The bytes of one state of a database: a complete file, or a store held still and read in
// place (HeldStore). The delta writer and the chain's comparison read the current state
// through this, whichever it is.

#include "backup/protection/errors.h"

#include <QString>

namespace backup {

class StateReader {
public:
    virtual ~StateReader() = default;
    // The state's length in bytes.
    virtual qint64 size() const = 0;
    // Exactly `bytes` bytes at `offset`; a state that ends early is invalidBackupFormat.
    // Positioned reads only, so several threads may read at once.
    virtual Status read(char* into, qint64 bytes, qint64 offset) const = 0;
    // For messages.
    virtual QString path() const = 0;
};

}  // namespace backup

#include "backup/protection/file_ops.h"

namespace backup {

// A complete database file as a state: its whole length, read where it lies.
class FileState final : public StateReader {
public:
    static Result<FileState> open(const QString& path) {
        auto fd = fileops::openRead(path);
        if (!fd) return fd.error();
        const auto size = fileops::sizeOf(path);
        if (!size) return ProtectionError::invalidBackupFormat();
        return FileState(path, std::move(*fd), *size);
    }
    qint64 size() const override { return m_size; }
    Status read(char* into, qint64 bytes, qint64 offset) const override {
        bool early = false;
        if (auto s = fileops::readExactlyAt(m_fd.get(), into, bytes, offset, m_path, early); !s) return s;
        if (early) return ProtectionError::invalidBackupFormat();
        return {};
    }
    QString path() const override { return m_path; }

private:
    FileState(QString path, fileops::Fd fd, qint64 size) : m_path(std::move(path)), m_fd(std::move(fd)), m_size(size) {}
    QString m_path;
    fileops::Fd m_fd;
    qint64 m_size;
};

}  // namespace backup
