/*
 * Derives its paths from two roots, the generic data location and the folder platform::paths
 * names; only the failure note and standardized start from a path the caller gives.
 */
#include "backup/protection/locations.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace backup {

QString applicationSupportDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString appDataDirectory(const QString& component) {
    const QString folder = platform::paths::appDataFolder();
    return component.isEmpty() ? folder : folder + QLatin1Char('/') + component;
}

QString storePath() { return appDataDirectory(QStringLiteral("default.store")); }

QString legacyStorePath() { return applicationSupportDirectory() + QStringLiteral("/Tavlo/default.store"); }

QString resetMarkerPath() {
    return applicationSupportDirectory() + QStringLiteral("/.") + QLatin1String(platform::paths::kAppId) +
           QStringLiteral("-reset-authorized");
}

void removeResetMarker() { QFile::remove(resetMarkerPath()); }

// The path is made absolute first: /data/default.store gives
// /data/.default.store-final-backup-failed.
QString finalBackupFailureNotePath(const QString& store) {
    const QFileInfo file(store);
    return file.absolutePath() + QStringLiteral("/.") + file.fileName() + QStringLiteral("-final-backup-failed");
}

// Works on the text of the path, so the file need not exist: /a/../b becomes /b. Symbolic links
// are not followed, so a place reached through a link keeps its own spelling.
QString standardized(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

}  // namespace backup
