#pragma once
// The import of one video link's audio as a new recording.

#include "platform/coding_fields.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>

namespace records {

struct YouTubeImportJob {
    enum class State { queued, downloading, importing, imported, failed };

    QUuid id;
    State state = State::queued;
    QString message;
    std::optional<QUuid> recordingID;
    std::optional<QString> title;
    std::optional<qint64> progressPercent;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    static constexpr auto codingFields() {
        using S = YouTubeImportJob;
        return std::tuple{coding::field("id", &S::id),
                          coding::field("state", &S::state),
                          coding::field("message", &S::message),
                          coding::field("recordingID", &S::recordingID),
                          coding::field("title", &S::title),
                          coding::field("progressPercent", &S::progressPercent),
                          coding::field("createdAt", &S::createdAt),
                          coding::field("updatedAt", &S::updatedAt)};
    }
    bool operator==(const YouTubeImportJob& o) const { return coding::fieldsEqual(*this, o); }

    // queued, downloading and importing are running; imported and failed are final.
    bool isRunning() const { return state == State::queued || state == State::downloading || state == State::importing; }

    // A job as it is queued: state queued, "Wartet auf den Computer.", created and updated `now`.
    static YouTubeImportJob queuedJob(const QUuid& id, const QDateTime& now);

    static inline const QString queuedMessage = QStringLiteral("Wartet auf den Computer.");
    static inline const QString downloadingMessage = QStringLiteral("Lädt die Audiospur auf den Computer.");
    static inline const QString importingMessage = QStringLiteral("Audio geladen; Aufnahme wird angelegt.");
    // "Aufnahme angelegt (<date label>) und zur Verarbeitung übergeben."
    static QString importedMessage(const QString& dateLabel);

    static constexpr int kMaxMessageCharacters = 500;
    static constexpr int kMaxTitleCharacters = 240;
    // A progress report kept within 0 to 100.
    static qint64 clampProgress(qint64 percent) { return percent < 0 ? 0 : (percent > 100 ? 100 : percent); }
};

enum class YouTubeImportDateMode { currentDate, uploadDate };

}  // namespace records

template <>
struct coding::StringEnum<records::YouTubeImportJob::State> {
    static const QList<std::pair<records::YouTubeImportJob::State, QString>>& values();
};
template <>
struct coding::StringEnum<records::YouTubeImportDateMode> {
    static const QList<std::pair<records::YouTubeImportDateMode, QString>>& values();
};

namespace records {

inline size_t qHash(YouTubeImportJob::State s, size_t seed = 0) { return ::qHash(coding::rawValue(s), seed); }
inline size_t qHash(YouTubeImportDateMode m, size_t seed = 0) { return ::qHash(coding::rawValue(m), seed); }

}  // namespace records

namespace records::youtube {
inline const QString kCurrentDateLabel = QStringLiteral("heutiges Datum");
inline const QString kUploadDateAndTimeLabel = QStringLiteral("YouTube-Upload-Datum und -Uhrzeit");
inline const QString kUploadDateWithCurrentTimeLabel = QStringLiteral("YouTube-Upload-Datum mit aktueller Uhrzeit");
}  // namespace records::youtube
