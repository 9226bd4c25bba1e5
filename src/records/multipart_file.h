#pragma once
// One file part of a multipart upload. Its content is either in memory (`data`) or, for large
// parts of a staged upload, in a file of its own next to the staged body (`filePath`); the store
// reads it through the operations below without caring which.

#include "platform/coding_fields.h"
#include "platform/files.h"
#include "platform/result.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace records {

struct MultipartFile {
    QString filename;                    // the part's "filename" parameter
    std::optional<QString> contentType;  // the part's Content-Type line, absent when it has none
    QByteArray data;                     // the content when held in memory; empty otherwise
    std::optional<QString> filePath;      // the file holding the content when it was written to disk

    // At most `maximumLength` bytes from the start of the content.
    platform::Expected<QByteArray> leadingBytes(qint64 maximumLength) const;
    // Writes the content to `destination`, which it replaces only once the content is complete
    // and on disk (temporary name in the same folder, fsync, rename).
    platform::Status copy(const QString& destination) const;
    // The first half of that: the content complete and on disk under a temporary name beside
    // `destination`, which the caller renames (platform::files::commitStaged) or discards. With
    // `mayMove` a content file of its own is renamed there when both lie on one file system, so
    // its bytes are not written again (the part file is gone then); otherwise it is copied. Blocks
    // on the disk: for the work pool.
    platform::Expected<platform::files::TemporaryFile> stageBeside(const QString& destination, bool mayMove) const;
    // The content's size in bytes.
    qint64 fileSize() const;
    // SHA-256 of the content as 64 lower-case hexadecimal digits.
    platform::Expected<QString> sha256() const;

    static constexpr auto codingFields() {
        return std::tuple{coding::field("filename", &MultipartFile::filename),
                          coding::field("contentType", &MultipartFile::contentType),
                          coding::field("data", &MultipartFile::data),
                          coding::field("fileURL", &MultipartFile::filePath)};
    }
    bool operator==(const MultipartFile& o) const { return coding::fieldsEqual(*this, o); }
};

}  // namespace records
