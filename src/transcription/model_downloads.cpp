/*
 * Keeps tables of running downloads, progress and errors, keyed by model id, and puts
 * aboutToChange and changed around each change to them. download() enters a model through begin(),
 * awaits downloadModel, awaits the status refresh on success and closes with finish(). The shared
 * Download handle tells one run of a model from the next by pointer comparison, so what an older
 * run still reports can be recognised. remove() touches only the error table and is refused while
 * the model is in the running table.
 */
#include "transcription/model_downloads.h"

#include "transcription/catalogue.h"
#include "transcription/model_install.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

namespace transcription {

ModelDownloads::ModelDownloads(QObject* parent) : QObject(parent) {}

ModelDownloads::~ModelDownloads() {
    for (const auto& download : std::as_const(m_running)) download->cancel.cancel();
}

QSet<QString> ModelDownloads::downloading() const {
    QSet<QString> ids;
    for (auto it = m_running.cbegin(); it != m_running.cend(); ++it) ids.insert(it.key());
    return ids;
}

records::TranscriptionModelManagementStatus ModelDownloads::managementStatus(const LocalTranscriptionModelStatus& status) const {
    const QString& id = status.model.id;
    // A model without a build for this engine says so in place of a download error.
    std::optional<QString> error = m_errors.contains(id) ? std::optional<QString>(m_errors.value(id)) : unavailableModelMessage(id);
    return records::TranscriptionModelManagementStatus::make(
        status.model, status.isInstalled, status.hasFiles, status.installedBytes, m_running.contains(id),
        m_progress.contains(id) ? std::optional<double>(m_progress.value(id)) : std::nullopt, error);
}

double ModelDownloads::clampedFraction(double fraction) {
    // Written as a negated comparison because every comparison with NaN is false. A test for
    // fraction < 0 would let NaN through, and std::min(NaN, 1.0) returns NaN. So -0.2 and NaN give
    // 0.0, and 1.3 gives 1.0.
    if (!(fraction >= 0)) return 0.0;  // negative or not a number
    return std::min(fraction, 1.0);
}

std::shared_ptr<ModelDownloads::Download> ModelDownloads::begin(const QString& modelID) {
    auto download = std::make_shared<Download>();
    Q_EMIT aboutToChange();
    m_running.insert(modelID, download);
    m_progress.insert(modelID, 0.0);
    m_errors.remove(modelID);
    Q_EMIT changed();
    return download;
}

void ModelDownloads::recordProgress(const QString& modelID, const std::shared_ptr<Download>& download, double fraction) {
    // Progress that arrives after its download has ended (or after a newer one started) is
    // dropped, so a finished model never shows a stale fraction.
    if (m_running.value(modelID) != download) return;
    Q_EMIT aboutToChange();
    m_progress.insert(modelID, clampedFraction(fraction));
    Q_EMIT changed();
}

void ModelDownloads::finish(const QString& modelID, const std::shared_ptr<Download>& download, const platform::Status& outcome) {
    // A missing entry does not stop the call. After cancelAll() the table is empty, and this is
    // where the cancelled model loses its progress and gets its error.
    if (m_running.contains(modelID) && m_running.value(modelID) != download) return;
    Q_EMIT aboutToChange();
    m_running.remove(modelID);
    m_progress.remove(modelID);
    if (outcome) m_errors.remove(modelID);
    else m_errors.insert(modelID, outcome.errorMessage());
    Q_EMIT changed();
}

void ModelDownloads::cancelAll() {
    if (m_running.isEmpty()) return;
    Q_EMIT aboutToChange();
    // The copy keeps the handles alive past clear(). Cancelling comes last and walks the copy, so
    // a download that reacts at once finds its entry gone and cannot disturb the loop.
    const auto running = m_running;
    m_running.clear();
    Q_EMIT changed();
    for (const auto& download : running) download->cancel.cancel();
}

QCoro::Task<void> ModelDownloads::download(QString modelID) {
    if (isDownloading(modelID)) co_return;  // the running one goes on
    const std::shared_ptr<Download> download = begin(modelID);
    // The object may be destroyed while the coroutine is suspended, so self is tested after each
    // co_await before a member is used.
    QPointer<ModelDownloads> self(this);
    // Progress may come from any thread; it is applied on the main thread, in order.
    DownloadProgress onProgress = [self, modelID, download](double fraction) {
        QMetaObject::invokeMethod(
            qApp, [self, modelID, download, fraction] {
                if (self) self->recordProgress(modelID, download, fraction);
            },
            Qt::QueuedConnection);
    };
    QCoro::Task<platform::Status> running = downloadModel(modelID, onProgress, download->cancel.token());
    const platform::Status outcome = co_await running;
    if (!self) co_return;
    // The refresh must come before finish(), which takes the model out of the running table.
    if (outcome && m_statusRefresh) {
        QCoro::Task<void> refreshing = m_statusRefresh();
        co_await refreshing;
        if (!self) co_return;
    }
    finish(modelID, download, outcome);
}

QCoro::Task<void> ModelDownloads::remove(QString modelID) {
    if (isDownloading(modelID)) co_return;  // not while it downloads
    if (m_errors.contains(modelID)) {
        Q_EMIT aboutToChange();
        m_errors.remove(modelID);
        Q_EMIT changed();
    }
    QPointer<ModelDownloads> self(this);
    QCoro::Task<platform::Status> removal = deleteModel(modelID);
    const platform::Status removed = co_await removal;
    if (!self) co_return;
    // The old error was cleared before the removal began, so success has nothing left to record
    // and only the refresh remains.
    if (removed) {
        if (m_statusRefresh) {
            QCoro::Task<void> refreshing = m_statusRefresh();
            co_await refreshing;
        }
        co_return;
    }
    Q_EMIT aboutToChange();
    m_errors.insert(modelID, removed.errorMessage());
    Q_EMIT changed();
}

}  // namespace transcription
