#pragma once
// The queue of video-link imports: one job record per accepted link, worked off one at a time
// by a runner on the main thread (download, start date, recording, processing). At most three
// jobs wait; the one being downloaded or imported no longer counts. Jobs live in memory only:
// after a restart there are none, and the working folders an earlier run left are removed when
// the queue is made. Of the finished jobs the 20 most recently updated are kept.
//
// The queue is a child object of the store it imports into (one per store, made on first use).
// Readers fetch the lists when they need them; changes notify nobody.

#include "import/youtube_downloader.h"

#include "platform/result.h"
#include "records/records.h"
#include "records/youtube_import.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace store {
class LibraryStore;
}

namespace importing {

// The recording's start for a date mode and a download, and the label the job's message names;
// nothing when the upload date is asked for and the video gives none. `now` is the current time.
struct StartDate {
    QDateTime date;
    QString label;
};
std::optional<StartDate> startDate(records::YouTubeImportDateMode mode, const YouTubeImportResult& result, const QDateTime& now);

class YouTubeImports final : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaximumWaiting = 3;
    static constexpr int kKeptFinishedJobs = 20;

    // The store's queue, made on first use.
    static YouTubeImports& of(store::LibraryStore& store);

    platform::Expected<records::YouTubeImportJob> enqueue(const QString& url, records::YouTubeImportDateMode dateMode,
                                                 const std::optional<QList<records::TranscriptionModelSelectionPayload>>& transcriptionModels,
                                                 const std::optional<QString>& primaryTranscriptionModel);
    // Every job, ascending by the upper-case text of its id.
    QList<records::YouTubeImportJob> jobs() const;
    // The jobs that wait, download or import, in the same order.
    QList<records::YouTubeImportJob> activeJobs() const;
    std::optional<records::YouTubeImportJob> job(const QUuid& id) const;

    // Progress of a job that downloads: clamped to 0…100; a repeated value changes nothing.
    void updateProgress(const QUuid& id, std::optional<int> percent);

    bool isRunnerActive() const { return m_runnerActive; }
    // Time limits of the downloads (the tests shorten them).
    void setTimings(const DownloaderTimings& timings) { m_timings = timings; }

private:
    explicit YouTubeImports(store::LibraryStore& store);
    // A download still running ends with the queue (the program quits, the store goes).
    ~YouTubeImports() override;
    QCoro::Task<void> runImports();
    void updateJob(const QUuid& id, records::YouTubeImportJob::State state, const QString& message,
                   const std::optional<QUuid>& recordingID = std::nullopt, const std::optional<QString>& title = std::nullopt);
    void pruneFinishedJobs();
    void forget(const QUuid& id);

    store::LibraryStore& m_store;
    DownloaderTimings m_timings;
    QList<QUuid> m_queue;
    QHash<QUuid, QString> m_sources;
    QHash<QUuid, records::YouTubeImportDateMode> m_dateModes;
    QHash<QUuid, QList<records::TranscriptionModelSelectionPayload>> m_transcriptionModels;
    QHash<QUuid, QString> m_primaryModels;
    QHash<QUuid, records::YouTubeImportJob> m_jobs;
    bool m_runnerActive = false;
    std::shared_ptr<youtube::RunningDownload> m_running = std::make_shared<youtube::RunningDownload>();
};

}  // namespace importing
