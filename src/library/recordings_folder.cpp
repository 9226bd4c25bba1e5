#include "library/recordings_folder.h"

#include "store/library_store.h"

#include "platform/files.h"
#include "platform/uuid.h"
#include "platform/failures.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace library {

bool isUsableFileName(const QString& name) { return platform::files::isSafeFileName(name); }

std::optional<QString> safeAppendingPath(const QString& name) {
    if (!isUsableFileName(name)) return std::nullopt;
    return platform::files::safeJoin(store::recordingsDirectory(), name);
}

QStringList recordingAudioFileNames(const QString& audioFilename, const std::optional<QStringList>& versionFileNames,
                                    bool permanentlyDeleted) {
    if (permanentlyDeleted) return {};
    QStringList names;
    auto add = [&names](const QString& n) {
        if (isUsableFileName(n) && !names.contains(n)) names << n;
    };
    add(audioFilename);
    if (versionFileNames) {
        for (const QString& n : *versionFileNames) add(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

QStringList existingRecordingAudioFiles(const QStringList& audioFileNames) {
    QStringList paths;
    const QString folder = store::recordingsDirectory();
    for (const QString& name : audioFileNames) {
        const auto path = platform::files::safeJoin(folder, name);
        if (path && platform::files::isRegularFileNoFollow(*path)) paths << *path;
    }
    return paths;
}

qint64 fileSize(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return static_cast<qint64>(st.st_size);
}

bool isPartialComposition(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\..+\\.[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\.partial\\.m4a$"));
    return pattern.match(name).hasMatch();
}

QStringList removeLeftoverTemporaryFiles() {
    const QString folder = store::recordingsDirectory();
    QStringList removed = platform::files::removeLeftoverTemporaries(folder);
    bool removedPartial = false;
    for (const QString& name : listFolder(folder).value_or(QStringList{})) {
        // A merge killed while it encoded: the hidden file it was composing never got its name.
        if (!isPartialComposition(name)) continue;
        const QString path = folder + QLatin1Char('/') + name;
        if (platform::files::isRegularFileNoFollow(path) && ::unlink(QFile::encodeName(path).constData()) == 0) {
            removed << name;
            removedPartial = true;
        }
    }
    if (removedPartial) (void)platform::files::syncFolder(folder);
    for (const QString& name : listFolder(folder).value_or(QStringList{})) {
        if (!name.endsWith(QLatin1String("-context"))) continue;
        const QString sub = folder + QLatin1Char('/') + name;
        struct stat st;
        if (::lstat(QFile::encodeName(sub).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        for (const QString& left : platform::files::removeLeftoverTemporaries(sub)) removed << name + QLatin1Char('/') + left;
    }
    // The version snapshots: a folder of them per recording.
    const QString snapshots = folder + QStringLiteral("/VersionSnapshots");
    for (const QString& name : listFolder(snapshots).value_or(QStringList{})) {
        const QString sub = snapshots + QLatin1Char('/') + name;
        struct stat st;
        if (::lstat(QFile::encodeName(sub).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        for (const QString& left : platform::files::removeLeftoverTemporaries(sub))
            removed << QStringLiteral("VersionSnapshots/") + name + QLatin1Char('/') + left;
    }
    return removed;
}

QString contextFolderName(const QUuid& recordingID) { return platform::uuid::toText(recordingID) + QStringLiteral("-context"); }

QString defaultMarkersFileName(const QUuid& recordingID) {
    return platform::uuid::toText(recordingID) + QStringLiteral(".markers.txt");
}

std::optional<QStringList> listFolder(const QString& folder) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return std::nullopt;
    QStringList names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names << QFile::decodeName(e->d_name);
    }
    ::closedir(dir);
    return names;
}

std::optional<QString> documentPrefixMatch(const QString& folder, const QUuid& documentID) {
    const auto names = listFolder(folder);
    if (!names) return std::nullopt;
    const QString prefix = platform::uuid::toText(documentID) + QLatin1Char('-');
    for (const QString& n : *names) {
        if (n.startsWith(prefix)) return folder + QLatin1Char('/') + n;
    }
    return std::nullopt;
}

platform::Status copyFile(const QString& from, const QString& to) {
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return platform::fail(QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2").arg(from, platform::failures::systemText(errno)));
    auto out = platform::files::createExclusive(to, 0600);
    if (!out) {
        ::close(in);
        return out.error();
    }
    const auto failure = [&](const QString& what) {
        const QString message = QStringLiteral("%1 %2: %3").arg(what, to, platform::failures::systemText(errno));
        ::close(in);
        ::close(*out);
        ::unlink(QFile::encodeName(to).constData());
        return platform::fail(message);
    };
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), static_cast<size_t>(buffer.size()));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(QStringLiteral("Datei nicht kopiert"));
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(*out, buffer.constData() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return failure(QStringLiteral("Datei nicht kopiert"));
            }
            done += w;
        }
    }
    if (::fsync(*out) != 0) return failure(QStringLiteral("Datei nicht kopiert"));
    ::close(in);
    if (::close(*out) != 0) {
        ::unlink(QFile::encodeName(to).constData());
        return platform::fail(QStringLiteral("Datei nicht kopiert: %1").arg(to));
    }
    return {};
}

QString documentFileName(const QUuid& documentID, const QString& originalName) {
    QString name = platform::uuid::toText(documentID) + QLatin1Char('-') + originalName;
    name.replace(QChar(0), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return platform::files::fitFileName(name, 255);
}

}  // namespace library
