#pragma once
// What the database archives need of the speaker profiles: their whole state as one document
// for the encrypted payload, their settings alone (kept beside a restore so that a rollback can
// put them back), the check of a document that staging makes, and the installation of a restored
// state. By default these are the speaker-profiling service's own archive document, so that an
// export always carries the complete state and staging accepts exactly what the installation at
// the next start takes.

#include "platform/coding_fields.h"
#include "platform/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>

namespace backup::archive {

class SpeakerProfileArchive {
public:
    virtual ~SpeakerProfileArchive() = default;
    // The complete state with the opened profiles of every model (secret: voice vectors).
    virtual platform::Expected<QByteArray> exportArchive() = 0;
    // The settings only; no profiles.
    virtual platform::Expected<QByteArray> exportSettings() = 0;
    // Applies settings exported before; the profiles stay as they are.
    virtual platform::Status importSettings(const QByteArray& data) = 0;
    // Whether installArchive would take `data`, decided with the decoder it uses; changes nothing.
    virtual platform::Status verifyArchive(const QByteArray& data) = 0;
    // Installs a complete state as the live one (at launch, after the old folder moved away).
    virtual platform::Status installArchive(const QByteArray& data) = 0;
};

// The process-wide provider; the service's document (ServiceSpeakerProfiles) unless another one
// is set. Setting nothing brings the default back.
SpeakerProfileArchive& speakerProfiles();
void setSpeakerProfiles(std::shared_ptr<SpeakerProfileArchive> provider);

// The speaker-profiling service's archive document: every model's store, the full configuration
// (defaults included), people, thresholds and the last run.
class ServiceSpeakerProfiles final : public SpeakerProfileArchive {
public:
    platform::Expected<QByteArray> exportArchive() override;
    platform::Expected<QByteArray> exportSettings() override;
    platform::Status importSettings(const QByteArray& data) override;
    platform::Status verifyArchive(const QByteArray& data) override;
    platform::Status installArchive(const QByteArray& data) override;
};

// The beginning of the text with which a speaker state that cannot be installed is refused.
inline const QString kSpeakerStateRefused = QStringLiteral("Die Sprecherprofile im Archiv sind unvollständig oder ungültig: ");

}  // namespace backup::archive
