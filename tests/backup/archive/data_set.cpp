#include "data_set.h"

#include "folder_speaker_profiles.h"

#include "backup/archive/format.h"
#include "backup/protection/inspection.h"
#include "backup/protection/locations.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "store/entities.h"
#include "store/library_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

namespace archive_test {

namespace {

void put(const QString& relative, const QByteArray& data) {
    const QString path = backup::appDataDirectory(relative);
    ASSERT_TRUE(platform::files::makeFolder(QFileInfo(path).absolutePath(), 0700).ok());
    ASSERT_TRUE(platform::files::writeAtomically(path, data, 0600).ok());
}

}  // namespace

void useDataFolder(const QString& folder) {
    // The speaker state travels as opaque files here, so that it compares byte for byte.
    useFolderSpeakerProfiles();
    QDir().mkpath(folder);
    platform::paths::overrideAppDataFolder(folder);
    platform::Settings::useFile(folder + QStringLiteral("/settings.ini"));
}

void populate(const Content& content) {
    ASSERT_TRUE(platform::paths::ensureAppDataFolder().ok());
    {
        auto container = store::openContainer(backup::storePath());
        ASSERT_TRUE(container.ok()) << qPrintable(container.errorMessage());
        store::LibraryStore library(*container);
        const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        for (int i = 0; i < content.recordings; ++i) {
            const QUuid id = platform::uuid::make();
            store::RecordingEntity r(id, std::nullopt, base.addSecs(i * 600), base.addSecs(i * 600 + 300), platform::uuid::toText(id) + ".m4a",
                              std::nullopt, QStringLiteral("mac"), QStringLiteral("Aufnahme %1 %2").arg(QString::fromLatin1(content.seed)).arg(i));
            ASSERT_TRUE(library.context().insert(r));
            put(QStringLiteral("Recordings/") + platform::uuid::toText(id) + ".m4a", content.seed + QByteArray(1000 + i, char('a' + i)));
        }
        ASSERT_TRUE(library.save().ok());
    }
    const QByteArray s = content.seed;
    put(QStringLiteral("Recordings/marker.markers.txt"), "00:00:01.000\t2024-01-01T00:00:00Z\n" + s);
    put(QStringLiteral("Recordings/DOC-context/DOC-Bericht.pdf"), "%PDF " + s);
    put(QString::fromUtf8("Recordings/Unterordner/tief/Ärger über Öl ß.txt"), "UTF-8 " + s);
    put(QStringLiteral("Recordings/Versions/v1.json"), "{\"version\":\"" + s + "\"}");
    put(QStringLiteral("Recordings/leer"), QByteArray());
    put(QStringLiteral("Recordings/.versteckt"), "hidden " + s);
    if (content.largeFileBytes > 0) {
        QByteArray big(content.largeFileBytes, '\0');
        for (qint64 i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + s[0]) & 0xff);
        put(QStringLiteral("Recordings/gross.wav"), big);
    }
    put(QStringLiteral("SpeakerProfiles/rudore-macclient/model-a.profiles"), "voice vectors " + s);
    platform::Settings& settings = platform::Settings::shared();
    settings.setString(QString::fromLatin1(FolderSpeakerProfiles::kPeopleKey), QString("[\"Person " + s + "\"]"));
    settings.setString(QString::fromLatin1(FolderSpeakerProfiles::kConfigurationKey), "{\"enabled\":true}");
    settings.setNumber(QString::fromLatin1(FolderSpeakerProfiles::kThresholdPrefix) + QStringLiteral("model-") + s, 0.75);
    settings.setString(QString::fromLatin1(FolderSpeakerProfiles::kLastRunKey), QStringLiteral("2024-05-06T07:08:09Z"));
    settings.sync();
}

Picture picture() {
    Picture p;
    for (const QString& folder : {QStringLiteral("Recordings"), QStringLiteral("SpeakerProfiles")}) {
        const QString root = backup::appDataDirectory(folder);
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString key = folder + path.mid(root.size());
            p.files.insert(key, QFileInfo(path).isDir() ? QByteArray("<folder>") : fileBytes(path));
        }
    }
    const auto state = backup::inspect(backup::storePath());
    p.recordings = state.isHealthy() ? state.recordingCount() : -1;
    platform::Settings::shared().sync();
    QSettings settings(platform::Settings::shared().fileName(), QSettings::IniFormat);
    for (const QString& key : settings.allKeys()) {
        if (key.startsWith(QLatin1String("speakerProfiling."))) p.speakerSettings.insert(key, settings.value(key).toString());
    }
    return p;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
    return f.readAll();
}

bool hasStagingFolder() {
    return !QDir(backup::archive::archivesFolder()).entryList({QStringLiteral("Staging-*")}, QDir::Dirs | QDir::Hidden).isEmpty();
}

}  // namespace archive_test
