#include "import/youtube_imports.h"

#include "import/youtube_recording.h"

#include "store/library_store.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "records/youtube_link.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

using records::YouTubeImportDateMode;
using records::YouTubeImportJob;

namespace importing {

namespace {

bool idOrder(const YouTubeImportJob& a, const YouTubeImportJob& b) {
    return platform::uuid::toText(a.id) < platform::uuid::toText(b.id);
}

QString uploadDateUnavailableText() {
    return QStringLiteral(
        "YouTube stellt für dieses Video kein ursprüngliches Upload-Datum bereit. Bitte importiere es mit dem aktuellen Datum.");
}

}  // namespace

std::optional<StartDate> startDate(YouTubeImportDateMode mode, const YouTubeImportResult& result, const QDateTime& now) {
    if (mode == YouTubeImportDateMode::currentDate) return StartDate{now, records::youtube::kCurrentDateLabel};
    if (!result.uploadDate) return std::nullopt;
    if (result.uploadTimestamp) return StartDate{*result.uploadTimestamp, records::youtube::kUploadDateAndTimeLabel};
    // The upload day as the video service counts it (UTC), at the current time of day here.
    const QDate day = result.uploadDate->toUTC().date();
    const QDateTime local = now.toLocalTime();
    const QDateTime start(day, local.time(), Qt::LocalTime);
    if (!start.isValid()) return std::nullopt;
    return StartDate{start, records::youtube::kUploadDateWithCurrentTimeLabel};
}

YouTubeImports::YouTubeImports(store::LibraryStore& store) : QObject(&store), m_store(store) {
    setObjectName(QStringLiteral("youtubeImports"));
    youtube::removeLeftoverWorkingFolders();
}

YouTubeImports::~YouTubeImports() { m_running->kill(); }

YouTubeImports& YouTubeImports::of(store::LibraryStore& store) {
    if (auto* existing = store.findChild<YouTubeImports*>(QString(), Qt::FindDirectChildrenOnly)) return *existing;
    return *new YouTubeImports(store);
}

platform::Expected<YouTubeImportJob> YouTubeImports::enqueue(
    const QString& url, YouTubeImportDateMode dateMode, const std::optional<QList<records::TranscriptionModelSelectionPayload>>& transcriptionModels,
    const std::optional<QString>& primaryTranscriptionModel) {
    if (!validateYouTubeURL(url))
        return platform::invalidUpload(QStringLiteral("Gib einen öffentlichen YouTube-Link zu genau einem Video ein."));
    if (m_queue.size() >= kMaximumWaiting)
        return platform::invalidUpload(
            QStringLiteral("Die YouTube-Importwarteschlange ist voll. Bitte warte, bis ein Import abgeschlossen ist."));
    const YouTubeImportJob job = YouTubeImportJob::queuedJob(platform::uuid::make(), QDateTime::currentDateTimeUtc());
    m_sources.insert(job.id, url);
    m_dateModes.insert(job.id, dateMode);
    if (transcriptionModels) m_transcriptionModels.insert(job.id, *transcriptionModels);
    if (primaryTranscriptionModel) m_primaryModels.insert(job.id, *primaryTranscriptionModel);
    m_jobs.insert(job.id, job);
    m_queue.append(job.id);
    if (!m_runnerActive) {
        m_runnerActive = true;
        // The runner begins once the main thread is free again: requests that arrive before it
        // has taken its first job all count as waiting.
        QTimer::singleShot(0, this, [this] { runImports(); });
    }
    return job;
}

QList<YouTubeImportJob> YouTubeImports::jobs() const {
    QList<YouTubeImportJob> out = m_jobs.values();
    std::sort(out.begin(), out.end(), idOrder);
    return out;
}

QList<YouTubeImportJob> YouTubeImports::activeJobs() const {
    QList<YouTubeImportJob> out;
    for (const auto& j : jobs())
        if (j.isRunning()) out << j;
    return out;
}

std::optional<YouTubeImportJob> YouTubeImports::job(const QUuid& id) const {
    const auto it = m_jobs.constFind(id);
    if (it == m_jobs.constEnd()) return std::nullopt;
    return *it;
}

void YouTubeImports::updateProgress(const QUuid& id, std::optional<int> percent) {
    const auto it = m_jobs.find(id);
    if (it == m_jobs.end() || it->state != YouTubeImportJob::State::downloading) return;
    const std::optional<qint64> value = percent ? std::optional<qint64>(YouTubeImportJob::clampProgress(*percent)) : std::nullopt;
    if (it->progressPercent == value) return;
    it->progressPercent = value;
    it->updatedAt = QDateTime::currentDateTimeUtc();
}

void YouTubeImports::updateJob(const QUuid& id, YouTubeImportJob::State state, const QString& message,
                               const std::optional<QUuid>& recordingID, const std::optional<QString>& title) {
    const auto it = m_jobs.find(id);
    if (it == m_jobs.end()) return;
    it->state = state;
    it->updatedAt = QDateTime::currentDateTimeUtc();
    it->message = platform::text::graphemePrefix(message, YouTubeImportJob::kMaxMessageCharacters);
    it->progressPercent = std::nullopt;
    if (recordingID) it->recordingID = recordingID;
    if (title) it->title = title;
}

void YouTubeImports::forget(const QUuid& id) {
    m_sources.remove(id);
    m_dateModes.remove(id);
    m_transcriptionModels.remove(id);
    m_primaryModels.remove(id);
}

void YouTubeImports::pruneFinishedJobs() {
    QList<YouTubeImportJob> finished;
    for (const auto& j : std::as_const(m_jobs))
        if (!j.isRunning()) finished << j;
    if (finished.size() <= kKeptFinishedJobs) return;
    // The least recently updated go first; ids break ties so the choice is stable.
    std::sort(finished.begin(), finished.end(), [](const YouTubeImportJob& a, const YouTubeImportJob& b) {
        const QDateTime ua = a.updatedAt.value_or(QDateTime());
        const QDateTime ub = b.updatedAt.value_or(QDateTime());
        return ua != ub ? ua < ub : idOrder(a, b);
    });
    for (qsizetype i = 0; i < finished.size() - kKeptFinishedJobs; ++i) m_jobs.remove(finished[i].id);
}

QCoro::Task<void> YouTubeImports::runImports() {
    using State = YouTubeImportJob::State;
    QPointer<YouTubeImports> self(this);
    while (self && !m_queue.isEmpty()) {
        const QUuid id = m_queue.takeFirst();
        if (!m_sources.contains(id)) continue;
        const QString source = m_sources.value(id);
        const YouTubeImportDateMode mode = m_dateModes.value(id, YouTubeImportDateMode::currentDate);
        const auto models = m_transcriptionModels.contains(id) ? std::optional(m_transcriptionModels.value(id)) : std::nullopt;
        const auto primary = m_primaryModels.contains(id) ? std::optional(m_primaryModels.value(id)) : std::nullopt;
        updateJob(id, State::downloading, YouTubeImportJob::downloadingMessage);

        std::function<void(std::optional<int>)> progress = [self, id](std::optional<int> percent) {
            if (self) self->updateProgress(id, percent);
        };
        auto downloaded = co_await youtube::download(source, progress, m_timings, m_running);
        if (!self) {
            if (downloaded) (void)platform::files::removeTree(downloaded->workingFolder);
            co_return;
        }
        if (!downloaded) {
            updateJob(id, State::failed, downloaded.errorMessage());
        } else if (const auto start = startDate(mode, *downloaded, QDateTime::currentDateTime()); !start) {
            (void)platform::files::removeTree(downloaded->workingFolder);
            updateJob(id, State::failed, uploadDateUnavailableText());
        } else {
            const QString title = platform::text::graphemePrefix(downloaded->title, YouTubeImportJob::kMaxTitleCharacters);
            updateJob(id, State::importing, YouTubeImportJob::importingMessage, std::nullopt, title);
            YouTubeRecordingRequest request{downloaded->audioPath, title, downloaded->sourceURL, downloaded->description,
                                            start->date.toUTC(), models, primary};
            auto created = co_await createYouTubeRecording(m_store, std::move(request));
            (void)platform::files::removeTree(downloaded->workingFolder);
            if (!self) co_return;
            if (created)
                updateJob(id, State::imported, YouTubeImportJob::importedMessage(start->label), *created);
            else
                updateJob(id, State::failed, created.errorMessage());
        }
        forget(id);
        pruneFinishedJobs();
    }
    if (!self) co_return;
    m_runnerActive = false;
}

}  // namespace importing
