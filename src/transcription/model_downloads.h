#pragma once
// The bookkeeping of speech-model downloads started in this process: which models are
// downloading, the last progress of each (0 … 1) and the last error of a download or removal,
// by model id exactly as the caller passed it. The screens (through the runtime) and the phone
// API work on the same object, so both show the same downloads. Main thread only.

#include "platform/async.h"
#include "platform/result.h"
#include "records/transcription_models.h"
#include "transcription/transcription_service.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

namespace transcription {

class ModelDownloads : public QObject {
    Q_OBJECT
public:
    // One running download; cancelling its source stops it.
    struct Download {
        platform::CancellationSource cancel;
    };

    explicit ModelDownloads(QObject* parent = nullptr);
    // Cancels the downloads still running.
    ~ModelDownloads() override;

    bool isDownloading(const QString& modelID) const { return m_running.contains(modelID); }
    bool isIdle() const { return m_running.isEmpty(); }
    QSet<QString> downloading() const;
    const QHash<QString, double>& progress() const { return m_progress; }
    const QHash<QString, QString>& errors() const { return m_errors; }
    // A model's status completed with its download, progress and error.
    records::TranscriptionModelManagementStatus managementStatus(const LocalTranscriptionModelStatus& status) const;

    // Awaited whenever a model's files changed: after a download installed it (while it still
    // counts as downloading, so nobody sees it neither downloading nor installed) and after a
    // removal.
    void setStatusRefresh(std::function<QCoro::Task<void>()> refresh) { m_statusRefresh = std::move(refresh); }

    // Downloads and installs the model; returns when the download has ended, its failure in
    // errors(). A model that is downloading already is not started again: the call returns at once.
    QCoro::Task<void> download(QString modelID);
    // Removes the installed model, not while it downloads (the call returns at once); a failure
    // goes into errors().
    QCoro::Task<void> remove(QString modelID);
    // Cancels every running download and empties the table; each ends as a failed one.
    void cancelAll();

    // ---- The steps of one download, as download() takes them -----------------------------
    // The model counts as downloading with progress 0 and no error; the handle names this download.
    std::shared_ptr<Download> begin(const QString& modelID);
    // A progress report of `download`, clamped to 0 … 1 (not a number reads as 0); dropped when
    // `download` is no longer the model's running download.
    void recordProgress(const QString& modelID, const std::shared_ptr<Download>& download, double fraction);
    static double clampedFraction(double fraction);
    // The end of `download`: the model no longer counts as downloading, its progress goes and
    // its error is the outcome's. Nothing changes while a newer download of the model runs.
    void finish(const QString& modelID, const std::shared_ptr<Download>& download, const platform::Status& outcome);

Q_SIGNALS:
    // Before the downloads, their progress or their errors change, and after they changed.
    void aboutToChange();
    void changed();

private:
    QHash<QString, std::shared_ptr<Download>> m_running;
    QHash<QString, double> m_progress;
    QHash<QString, QString> m_errors;
    std::function<QCoro::Task<void>()> m_statusRefresh;
};

}  // namespace transcription
