#include "folder_speaker_profiles.h"

#include "backup/protection/locations.h"
#include "platform/coding.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace archive_test {

using backup::appDataDirectory;

namespace {

QJsonValue jsonSetting(const QString& key, const QJsonValue& fallback) {
    const auto text = platform::Settings::shared().string(key);
    if (!text) return fallback;
    auto parsed = coding::parse(text->toUtf8());
    return parsed ? *parsed : fallback;
}

void setJsonSetting(const QString& key, const QJsonValue& value) {
    if (value.isNull() || value.isUndefined()) platform::Settings::shared().remove(key);
    else platform::Settings::shared().setString(key, QString::fromUtf8(coding::serialize(value)));
}

// The threshold keys that exist now, by model id.
QStringList thresholdModels() {
    QStringList models;
    QSettings settings(platform::Settings::shared().fileName(), QSettings::IniFormat);
    const QString prefix = QString::fromLatin1(FolderSpeakerProfiles::kThresholdPrefix);
    for (const QString& key : settings.allKeys()) {
        if (key.startsWith(prefix)) models << key.mid(prefix.size());
    }
    return models;
}

}  // namespace

void useFolderSpeakerProfiles() { backup::archive::setSpeakerProfiles(std::make_shared<FolderSpeakerProfiles>()); }

QString FolderSpeakerProfiles::profilesFolder() { return appDataDirectory(QStringLiteral("SpeakerProfiles/rudore-macclient")); }

SpeakerProfileArchivePayload FolderSpeakerProfiles::settingsPayload() {
    platform::Settings& settings = platform::Settings::shared();
    settings.sync();
    SpeakerProfileArchivePayload payload;
    payload.configuration = jsonSetting(QString::fromLatin1(kConfigurationKey), QJsonObject());
    payload.people = jsonSetting(QString::fromLatin1(kPeopleKey), QJsonArray());
    for (const QString& model : thresholdModels()) {
        if (auto v = settings.number(QString::fromLatin1(kThresholdPrefix) + model)) payload.thresholds.insert(model, *v);
    }
    if (auto run = settings.string(QString::fromLatin1(kLastRunKey))) payload.lastRunAt = platform::dates::parseIso8601(*run);
    return payload;
}

platform::Expected<QByteArray> FolderSpeakerProfiles::exportSettings() { return coding::encodeBytes(settingsPayload(), kSpeakerPayloadCoding); }

platform::Expected<QByteArray> FolderSpeakerProfiles::exportArchive() {
    SpeakerProfileArchivePayload payload = settingsPayload();
    const QDir folder(profilesFolder());
    if (folder.exists()) {
        for (const QFileInfo& info : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
            if (info.isSymLink() || !platform::files::isRegularFileNoFollow(info.filePath())) continue;
            auto bytes = platform::files::readAll(info.filePath());
            if (!bytes) return bytes.error();
            payload.profilesByModel.insert(info.fileName(), *bytes);
        }
    }
    return coding::encodeBytes(payload, kSpeakerPayloadCoding);
}

platform::Status FolderSpeakerProfiles::importSettings(const QByteArray& data) {
    auto payload = coding::decodeBytes<SpeakerProfileArchivePayload>(data, kSpeakerPayloadCoding);
    if (!payload) return payload.error();
    platform::Settings& settings = platform::Settings::shared();
    setJsonSetting(QString::fromLatin1(kConfigurationKey), payload->configuration);
    setJsonSetting(QString::fromLatin1(kPeopleKey), payload->people);
    QStringList models = thresholdModels();
    for (auto it = payload->thresholds.cbegin(); it != payload->thresholds.cend(); ++it) {
        if (!models.contains(it.key())) models << it.key();
    }
    for (const QString& model : models) {
        const QString key = QString::fromLatin1(kThresholdPrefix) + model;
        if (payload->thresholds.contains(model)) settings.setNumber(key, payload->thresholds.value(model));
        else settings.remove(key);
    }
    if (payload->lastRunAt) settings.setString(QString::fromLatin1(kLastRunKey), platform::dates::toIso8601(*payload->lastRunAt));
    else settings.remove(QString::fromLatin1(kLastRunKey));
    settings.sync();
    return {};
}

platform::Status FolderSpeakerProfiles::verifyArchive(const QByteArray& data) {
    auto payload = coding::decodeBytes<SpeakerProfileArchivePayload>(data, kSpeakerPayloadCoding);
    if (!payload) return payload.error();
    return {};
}

platform::Status FolderSpeakerProfiles::installArchive(const QByteArray& data) {
    auto payload = coding::decodeBytes<SpeakerProfileArchivePayload>(data, kSpeakerPayloadCoding);
    if (!payload) return payload.error();
    const QString folder = profilesFolder();
    if (auto s = platform::files::makeFolder(folder, 0700, true); !s) return s;
    for (auto it = payload->profilesByModel.cbegin(); it != payload->profilesByModel.cend(); ++it) {
        // The model ids come from the archive: each must be a plain file name in the folder.
        const auto path = platform::files::safeJoin(folder, it.key());
        if (!path) return platform::fail(QStringLiteral("Ungültiger Name eines Sprecherprofils: %1").arg(it.key()));
        if (auto s = platform::files::writeAtomically(*path, it.value(), 0600); !s) return s;
    }
    return importSettings(data);
}

}  // namespace archive_test
