#include "platform/zip/zip_reader.h"

#include "platform/files.h"
#include "platform/failures.h"

#include <QFile>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace platform::zip {

struct ZipReader::Archive {
    zip_t* handle = nullptr;
    ~Archive() {
        if (handle) zip_discard(handle);
    }
};

ZipReader::~ZipReader() = default;

Expected<std::unique_ptr<ZipReader>> ZipReader::open(const QString& path) {
    int code = 0;
    zip_t* handle = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!handle) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return fail(QStringLiteral("%1 ist kein lesbares ZIP-Archiv: %2").arg(path, text));
    }
    std::unique_ptr<ZipReader> reader(new ZipReader);
    reader->m_archive = std::make_unique<Archive>();
    reader->m_archive->handle = handle;
    const zip_int64_t count = zip_get_num_entries(handle, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(handle, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            return fail(QStringLiteral("%1: Eintrag %2 des ZIP-Archivs ist unlesbar.").arg(path).arg(i));
        }
        Entry entry;
        entry.index = i;
        entry.path = QString::fromUtf8(st.name);
        entry.declaredSize = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        // The kind comes from the Unix mode in the external attributes when the archive has one:
        // a link entry is a link, a file entry a file, whatever its name says.
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        bool typed = false;
        if (zip_file_get_external_attributes(handle, static_cast<zip_uint64_t>(i), 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            const mode_t mode = static_cast<mode_t>(attributes >> 16);
            if (S_ISLNK(mode)) {
                entry.type = EntryType::SymbolicLink;
                typed = true;
            } else if (S_ISDIR(mode)) {
                entry.type = EntryType::Directory;
                typed = true;
            } else if (S_ISREG(mode)) {
                typed = true;  // a file, even under a name that ends in "/"
            }
        }
        if (!typed && entry.path.endsWith(QLatin1Char('/'))) entry.type = EntryType::Directory;
        reader->m_entries.push_back(std::move(entry));
    }
    return reader;
}

const ZipReader::Entry* ZipReader::find(const QString& path) const {
    for (const Entry& e : m_entries) {
        if (e.path == path) return &e;
    }
    return nullptr;
}

std::optional<QString> ZipReader::duplicatePath() const {
    QSet<QString> seen;
    for (const Entry& e : m_entries) {
        if (seen.contains(e.path)) return e.path;
        seen.insert(e.path);
    }
    return std::nullopt;
}

Status ZipReader::read(const Entry& entry, qsizetype chunkSize, const std::function<Status(QByteArrayView)>& consume) const {
    if (entry.type == EntryType::SymbolicLink) return fail(QStringLiteral("Der Eintrag %1 ist ein symbolischer Link.").arg(entry.path));
    zip_file_t* file = zip_fopen_index(m_archive->handle, static_cast<zip_uint64_t>(entry.index), 0);
    if (!file) {
        return fail(QStringLiteral("Der Eintrag %1 des ZIP-Archivs kann nicht gelesen werden: %2")
                        .arg(entry.path, QString::fromUtf8(zip_strerror(m_archive->handle))));
    }
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    Status result;
    quint64 total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file, chunk.data(), static_cast<zip_uint64_t>(chunkSize));
        if (n < 0) {
            result = fail(QStringLiteral("Der Eintrag %1 des ZIP-Archivs ist beschädigt: %2")
                              .arg(entry.path, QString::fromUtf8(zip_file_strerror(file))));
            break;
        }
        if (n == 0) break;
        total += static_cast<quint64>(n);
        if (total > entry.declaredSize) {
            result = fail(QStringLiteral("Der Eintrag %1 des ZIP-Archivs ist größer als angegeben.").arg(entry.path),
                          QString::fromLatin1(kEntryLargerThanDeclared));
            break;
        }
        result = consume(QByteArrayView(chunk.constData(), static_cast<qsizetype>(n)));
        if (!result) break;
    }
    zip_fclose(file);
    if (result && total != entry.declaredSize) {
        result = fail(QStringLiteral("Der Eintrag %1 des ZIP-Archivs ist kürzer als angegeben.").arg(entry.path));
    }
    return result;
}

Status ZipReader::extractTo(const Entry& entry, const QString& target, qsizetype bufferSize, int mode, bool flush) const {
    if (entry.type != EntryType::File) return fail(QStringLiteral("Der Eintrag %1 ist keine Datei.").arg(entry.path));
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0) return fail(QStringLiteral("%1 kann nicht angelegt werden: %2").arg(target, platform::failures::systemText(errno)));
    Status result = read(entry, bufferSize, [&](QByteArrayView piece) -> Status {
        if (!files::writeAll(fd, piece.data(), piece.size())) {
            return fail(QStringLiteral("%1 kann nicht geschrieben werden: %2").arg(target, platform::failures::systemText(errno)));
        }
        return {};
    });
    if (result && flush && ::fsync(fd) != 0) {
        result = fail(QStringLiteral("%1 kann nicht gesichert werden: %2").arg(target, platform::failures::systemText(errno)));
    }
    if (::close(fd) != 0 && result) {
        result = fail(QStringLiteral("%1 kann nicht geschlossen werden: %2").arg(target, platform::failures::systemText(errno)));
    }
    if (!result) (void)files::removeFile(target);
    return result;
}

}  // namespace platform::zip
