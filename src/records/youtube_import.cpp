#include "records/youtube_import.h"

using records::YouTubeImportDateMode;
using records::YouTubeImportJob;

const QList<std::pair<YouTubeImportJob::State, QString>>& coding::StringEnum<YouTubeImportJob::State>::values() {
    using S = YouTubeImportJob::State;
    static const QList<std::pair<S, QString>> v{{S::queued, QStringLiteral("queued")},
                                                {S::downloading, QStringLiteral("downloading")},
                                                {S::importing, QStringLiteral("importing")},
                                                {S::imported, QStringLiteral("imported")},
                                                {S::failed, QStringLiteral("failed")}};
    return v;
}

const QList<std::pair<YouTubeImportDateMode, QString>>& coding::StringEnum<YouTubeImportDateMode>::values() {
    static const QList<std::pair<YouTubeImportDateMode, QString>> v{
        {YouTubeImportDateMode::currentDate, QStringLiteral("currentDate")},
        {YouTubeImportDateMode::uploadDate, QStringLiteral("uploadDate")}};
    return v;
}

YouTubeImportJob YouTubeImportJob::queuedJob(const QUuid& id, const QDateTime& now) {
    YouTubeImportJob j;
    j.id = id;
    j.state = State::queued;
    j.message = queuedMessage;
    j.createdAt = now;
    j.updatedAt = now;
    return j;
}

QString YouTubeImportJob::importedMessage(const QString& dateLabel) {
    return QStringLiteral("Aufnahme angelegt (") + dateLabel + QStringLiteral(") und zur Verarbeitung übergeben.");
}
