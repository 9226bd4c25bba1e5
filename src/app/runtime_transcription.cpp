// The runtime's side of the on-device speech models: it reads the catalogue and the statuses and
// hands downloads and removals for the screens to the model downloads it shares with the phone
// API, which refresh the statuses whenever a model's files changed.

#include "app/runtime.h"

#include "transcription/catalogue.h"

#include <QCoroTask>
#include <QPointer>

namespace app {

namespace svc = transcription;

QCoro::Task<void> app::Runtime::refreshTranscriptionModels() {
    QCoro::Task<QList<records::TranscriptionModelOption>> reading = svc::modelOptions();
    const QList<records::TranscriptionModelOption> options = co_await reading;
    if (options == m_transcriptionModels) co_return;
    Q_EMIT aboutToChange();
    m_transcriptionModels = options;
    Q_EMIT stateChanged();
}

QCoro::Task<void> app::Runtime::refreshTranscriptionModelStatuses() {
    QPointer<app::Runtime> self(this);
    QCoro::Task<QList<transcription::LocalTranscriptionModelStatus>> reading = svc::modelStatuses(true);
    const QList<transcription::LocalTranscriptionModelStatus> statuses = co_await reading;
    if (!self || statuses == m_transcriptionModelStatuses) co_return;
    Q_EMIT aboutToChange();
    m_transcriptionModelStatuses = statuses;
    Q_EMIT stateChanged();
}

QCoro::Task<void> app::Runtime::downloadTranscriptionModel(QString modelID) { return m_modelDownloads->download(std::move(modelID)); }

QCoro::Task<void> app::Runtime::deleteTranscriptionModel(QString modelID) { return m_modelDownloads->remove(std::move(modelID)); }

}  // namespace app
