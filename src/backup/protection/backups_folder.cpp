/*
 * Places the backups folder, locks it between processes, and lists and prunes its files by what
 * their names say. A timestamp of fixed width follows the prefix, so sorting names sorts by time,
 * and its first eight characters give the day. Pruning builds on the listing and the day: it picks
 * bases first, then reads delta headers to find the files that depend on them. Listing and pruning
 * take no lock themselves.
 */
#include "backup/protection/backups_folder.h"

#include "backup/protection/delta.h"
#include "backup/protection/file_ops.h"
#include "backup/protection/locations.h"
#include "platform/logging.h"

#include <QFile>
#include <QLocale>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace backup {

namespace {

QString joined(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

// ".<folder's name>.lock" beside the folder.
QString folderLockFile(const QString& folder) {
    // For "/a/DatabaseBackups" this gives "/a/.DatabaseBackups.lock". A path without a slash gives
    // -1 as `slash`, so the left part is empty and the whole name is used.
    const QString clean = standardized(folder);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    return clean.left(slash + 1) + QLatin1Char('.') + clean.mid(slash + 1) + QStringLiteral(".lock");
}

}  // namespace

QString backupsFolder() { return appDataDirectory(QStringLiteral("DatabaseBackups")); }

BackupFolderLock::BackupFolderLock(const QString& folder) {
    const QString file = folderLockFile(folder);
    // O_CLOEXEC matters for the lock: a flock belongs to the open file, so a program started from
    // here that inherited the descriptor could keep the lock held after this process ended.
    m_fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        // Without the folder's parent there is no backups folder either: nothing to keep apart.
        if (errno != ENOENT) qCWarning(lcBackup, "The backups folder cannot be locked (%s): %s", qUtf8Printable(file), std::strerror(errno));
        return;
    }
    // Tried without waiting first, so that a wait is logged before the blocking call below; that
    // call is repeated when a signal interrupts it.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EWOULDBLOCK) {
        qCInfo(lcBackup, "Waiting for the backup of a program that is ending");
        int rc;
        while ((rc = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc == 0) return;
    }
    qCWarning(lcBackup, "The backups folder cannot be locked (%s): %s", qUtf8Printable(file), std::strerror(errno));
    ::close(m_fd);
    // Makes held() answer false and keeps the destructor from closing the descriptor a second
    // time.
    m_fd = -1;
}

BackupFolderLock::~BackupFolderLock() {
    // Closing the file lets go of the lock.
    if (m_fd >= 0) ::close(m_fd);
}

// The C locale keeps the digits plain whatever the user's locale. 5 March 2024, 07:08:09.004 UTC
// becomes "20240305-070809-004", which is 19 characters.
QString backupTimestamp(const QDateTime& moment) {
    return QLocale::c().toString(moment.toUTC(), QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

QString backupTimestamp() { return backupTimestamp(QDateTime::currentDateTimeUtc()); }

std::optional<QString> backupDay(const QString& fileName, const QString& prefix) {
    if (!fileName.startsWith(prefix)) return std::nullopt;
    const QString rest = fileName.mid(prefix.size());
    // 19 is the length of the whole timestamp and index 8 is the dash after the day, so
    // "20240305-070809-004.sqlite" gives "20240305".
    if (rest.size() < 19 || rest.at(8) != QLatin1Char('-')) return std::nullopt;
    return rest.left(8);
}

QStringList listBackupFiles(const QString& folder, const QString& prefix, const QString& suffix) {
    auto entries = fileops::folderEntries(folder);
    if (!entries) return {};
    QStringList names;
    for (const QString& name : *entries) {
        if (name.startsWith(prefix) && name.endsWith(suffix) && fileops::isRegularFile(joined(folder, name))) {
            names.append(name);
        }
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a > b; });
    QStringList paths;
    for (const QString& name : names) paths.append(joined(folder, name));
    return paths;
}

std::vector<std::pair<QString, QDateTime>> listBackupsByDate(const QString& folder) {
    QStringList files = listBackupFiles(folder, QLatin1String(kBasePrefix), QStringLiteral(".sqlite"));
    files += listBackupFiles(folder, QLatin1String(kDeltaPrefix), QStringLiteral(".delta"));
    std::vector<std::pair<QString, QDateTime>> dated;
    for (const QString& file : files) {
        // A file whose date cannot be read, for instance one removed since the listing, is left
        // out.
        if (auto date = fileops::modificationDate(file)) dated.emplace_back(file, *date);
    }
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return dated;
}

std::vector<std::pair<QString, QDateTime>> listBackupsByDate() { return listBackupsByDate(backupsFolder()); }

void pruneBackups(const QString& folder) {
    const QString basePrefix = QLatin1String(kBasePrefix);
    const QStringList bases = listBackupFiles(folder, basePrefix, QStringLiteral(".sqlite"));
    QStringList days;
    for (const QString& base : bases) {
        if (auto day = backupDay(fileops::fileName(base), basePrefix)) days.append(*day);
    }
    std::sort(days.begin(), days.end(), [](const QString& a, const QString& b) { return a > b; });
    QSet<QString> kept;
    for (qsizetype i = 0; i < std::min<qsizetype>(8, days.size()); ++i) kept.insert(days.at(i));

    QStringList doomed;
    QSet<QString> doomedNames;
    for (const QString& base : bases) {
        const auto day = backupDay(fileops::fileName(base), basePrefix);
        // A base whose name yields no day is never removed.
        if (day && !kept.contains(*day)) {
            doomed.append(base);
            doomedNames.insert(fileops::fileName(base));
        }
    }
    if (doomed.isEmpty()) return;
    for (const QString& delta : listBackupFiles(folder, QLatin1String(kDeltaPrefix), QStringLiteral(".delta"))) {
        // Deltas go by the base named in their header, not by their own timestamp. One whose
        // header cannot be read stays.
        auto header = readDeltaHeader(delta);
        if (header && doomedNames.contains(header->baseName)) doomed.append(delta);
    }
    for (const QString& file : doomed) {
        if (auto s = fileops::removeItem(file); !s) {
            qCWarning(lcBackup, "Old incremental database backup could not be pruned: %s (%s)",
                      qUtf8Printable(fileops::fileName(file)), qUtf8Printable(s.error().description()));
        }
    }
}

}  // namespace backup
