/*
 * Derives what the speech and language model settings show and carries out the user's choices.
 * ModelsState keeps no copy of the data: its getters read the runtime, the store's queue and the
 * settings on each call, and the changed signal just tells a view to ask again. Actions on the
 * speech models test the lock themselves before handing over to the runtime or SettingsState, so
 * they hold even when a button's enabled state is out of date. Language model choices go directly
 * to the platform settings and are not locked.
 */
#include "ui/settings/models_state.h"

#include "platform/settings.h"
#include "processing/queue.h"
#include "records/model_choice.h"
#include "store/library_store.h"
#include "transcription/catalogue.h"
#include "ui/settings/settings_state.h"

#include <QLocale>

using transcription::LocalTranscriptionModelStatus;

namespace ui::settings {

// SI units count in thousands, so 1500000 bytes give 1.5 MB, with the decimal mark of the default
// locale.
QString modelByteCountText(qint64 bytes) { return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat); }

ModelRowView modelRowView(const LocalTranscriptionModelStatus& status, const TranscriptionModelsState& models, bool busy) {
    ModelRowView row;
    const QString& id = status.model.id;
    row.symbol = status.model.engine == QLatin1String("ripplevox") ? QStringLiteral("waveform") : QStringLiteral("cpu");
    row.germanOnlyNote = id == QLatin1String(records::models::kParakeetGerman);
    if (const auto error = models.errors.constFind(id); error != models.errors.constEnd()) row.error = *error;
    row.buttonsEnabled = !busy;
    // The order of the tests decides: a running download hides what is on disk, and installed
    // comes before mere files. Replacing unverified files thus shows “Lädt …” without buttons
    // until the download ends.
    if (models.downloads.contains(id)) {
        row.kind = ModelRowView::Kind::downloading;
        row.text = QStringLiteral("Lädt …");
        row.progress = models.progress.value(id, 0.0);
    } else if (status.isInstalled) {
        row.kind = ModelRowView::Kind::installed;
        row.text = QStringLiteral("Geladen · ") + modelByteCountText(status.installedBytes);
        row.buttons = {QStringLiteral("Löschen")};
    } else if (status.hasFiles) {
        row.kind = ModelRowView::Kind::unverified;
        row.text = QStringLiteral("Nicht verifiziert · ") + modelByteCountText(status.installedBytes);
        row.buttons = {QStringLiteral("Ersetzen"), QStringLiteral("Löschen")};
    } else {
        row.kind = ModelRowView::Kind::absent;
        row.text = QStringLiteral("Nicht geladen");
        row.buttons = {QStringLiteral("Laden")};
    }
    return row;
}

QString reasoningEffortAfterModelChange(const llm::CodexModelPayload& model, const QString& currentEffort) {
    // An effort the new model also offers is kept. With current “high” and levels “low” and
    // “medium”, the model's default is returned; the same happens when it lists no levels.
    for (const auto& level : model.reasoningLevels)
        if (level.id == currentEffort) return currentEffort;
    return model.defaultReasoningEffort;
}

ModelsState::ModelsState(SettingsState& settings, QObject* parent) : QObject(parent), m_settings(settings) {
    RuntimeLink& runtime = settings.runtime();
    connect(&runtime, &RuntimeLink::transcriptionModelsChanged, this, &ModelsState::changed);
    connect(&runtime, &RuntimeLink::languageModelsChanged, this, &ModelsState::changed);
    connect(&settings, &SettingsState::changed, this, &ModelsState::changed);
    // A job's start and end are saved by the store: the lock is read again after each save.
    connect(&settings.store(), &store::LibraryStore::saved, this, &ModelsState::changed);
    // The language model may be chosen elsewhere too (the phone's API, the detail view).
    connect(&platform::SettingsNotice::shared(), &platform::SettingsNotice::changed, this, [this](const QString& key) {
        if (key == QLatin1String(keys::codexModel) || key == QLatin1String(keys::codexReasoningEffort)) Q_EMIT changed();
    });
}

// ---- Local speech models ----------------------------------------------------------------------------

bool ModelsState::locked() const {
    // A supplied function takes precedence over the queue. Without one, a store that has no queue
    // counts as unlocked.
    if (const auto& ask = m_settings.services().processingActive) return ask(m_settings.store());
    const auto* queue = processing::Queue::of(m_settings.store());
    return queue && queue->isRunning();
}

bool ModelsState::busy() const { return locked() || !m_settings.runtime().transcriptionModels().downloads.isEmpty(); }

QList<LocalTranscriptionModelStatus> ModelsState::statuses() const { return m_settings.runtime().transcriptionModels().statuses; }

QList<ModelRowView> ModelsState::rows() const {
    const TranscriptionModelsState models = m_settings.runtime().transcriptionModels();
    // Built from the same snapshot as the rows, where busy() would read the runtime again; kinds
    // and enabled buttons thus agree.
    const bool isBusy = locked() || !models.downloads.isEmpty();
    QList<ModelRowView> rows;
    for (const auto& status : models.statuses) rows.append(modelRowView(status, models, isBusy));
    return rows;
}

QString ModelsState::storageLine() { return QStringLiteral("Gespeichert unter: ") + transcription::modelsFolder(); }

void ModelsState::startDownload(const QString& modelID) {
    if (busy()) return;
    auto download = m_settings.runtime().downloadTranscriptionModel(modelID);
    Q_UNUSED(download);
}

void ModelsState::requestDeletion(const QString& modelID) {
    if (busy()) return;
    for (const auto& status : statuses())
        if (status.model.id == modelID) {
            m_settings.requestDeleteModel(status.model);
            return;
        }
}

void ModelsState::refreshStatuses() {
    if (busy()) return;
    auto refresh = m_settings.runtime().refreshTranscriptionModelStatuses();
    Q_UNUSED(refresh);
}

// ---- Default models ---------------------------------------------------------------------------------

bool ModelsState::isDefault(const QString& modelID) const { return m_settings.state().defaultTranscriptionModelIDs.contains(modelID); }

bool ModelsState::canToggle(const QString& modelID) const {
    if (locked()) return false;
    const auto& ids = m_settings.state().defaultTranscriptionModelIDs;
    // With {a} the box for a is fixed and b can be added; with {a, b} both can be changed.
    return !(ids.size() == 1 && ids.contains(modelID));
}

QString ModelsState::primaryModelID() const { return m_settings.state().defaultPrimaryTranscriptionModelID; }

bool ModelsState::showsPrimaryChoice() const { return !m_settings.state().defaultTranscriptionModelIDs.isEmpty(); }

QString ModelsState::primaryChoiceLabel(const LocalTranscriptionModelStatus& status) {
    return status.model.name + (status.isInstalled ? QStringLiteral(" · Geladen") : QStringLiteral(" · bei Bedarf laden"));
}

void ModelsState::persist(const QSet<QString>& ids, const QString& primary) {
    // Persisting takes no values of its own, so the new ones must be set first.
    m_settings.setDefaultTranscriptionModels(ids, primary);
    m_settings.persistDefaultTranscriptionModels();
}

void ModelsState::setDefault(const QString& modelID, bool on) {
    if (locked()) return;
    // The set and the main model are edited as copies and handed over together, so the state does
    // not hold a removed model as the main one in between.
    QSet<QString> ids = m_settings.state().defaultTranscriptionModelIDs;
    QString primary = m_settings.state().defaultPrimaryTranscriptionModelID;
    if (on) {
        ids.insert(modelID);
        if (primary.isEmpty()) primary = modelID;
        persist(ids, primary);
        return;
    }
    // The last model stays on, and nothing is written.
    if (ids.size() < 2) return;
    ids.remove(modelID);
    // A removed main model needs a successor. QSet has no fixed order, so the order of the model
    // list decides: of a, b and c with main model b, removing b makes a the main model. If none of
    // the rest is listed, it stays empty.
    if (primary == modelID) {
        primary.clear();
        for (const auto& status : statuses())
            if (ids.contains(status.model.id)) {
                primary = status.model.id;
                break;
            }
    }
    persist(ids, primary);
}

void ModelsState::choosePrimary(const QString& modelID) {
    if (locked() || modelID.isEmpty()) return;
    QSet<QString> ids = m_settings.state().defaultTranscriptionModelIDs;
    // The main model has to be among the defaults, so it is added; the former one stays active.
    // From {a}, choosing b gives {a, b}.
    ids.insert(modelID);
    persist(ids, modelID);
}

// ---- Default language model -------------------------------------------------------------------------

LanguageModelsState ModelsState::languageModels() const { return m_settings.runtime().languageModels(); }

std::optional<llm::CodexModelPayload> ModelsState::currentLanguageModel() const {
    const QString stored = SettingsState::codexModel();
    for (const auto& model : languageModels().models)
        if (model.id == stored) return model;
    return std::nullopt;
}

std::optional<QString> ModelsState::languageModelsError() const {
    const auto models = languageModels();
    // A list that is present hides the error of a later failed refresh.
    if (!models.models.isEmpty()) return std::nullopt;
    return models.error;
}

bool ModelsState::canRefreshLanguageModels() const {
    const auto models = languageModels();
    // False in one case: neither a list nor an error is there yet, which the page shows as
    // loading.
    return !(models.models.isEmpty() && !models.error);
}

void ModelsState::chooseLanguageModel(const QString& modelID) {
    platform::Settings::shared().setString(QString::fromLatin1(keys::codexModel), modelID);
    for (const auto& model : languageModels().models)
        if (model.id == modelID) {
            // The stored effort may not exist for the new model, so it is adjusted and written
            // just when it changes. An id missing from the list is still stored, with the effort
            // left alone.
            const QString effort = reasoningEffortAfterModelChange(model, SettingsState::codexReasoningEffort());
            if (effort != SettingsState::codexReasoningEffort())
                platform::Settings::shared().setString(QString::fromLatin1(keys::codexReasoningEffort), effort);
            break;
        }
    Q_EMIT changed();
}

void ModelsState::chooseReasoningEffort(const QString& effort) {
    platform::Settings::shared().setString(QString::fromLatin1(keys::codexReasoningEffort), effort);
    Q_EMIT changed();
}

void ModelsState::refreshLanguageModels() {
    auto refresh = m_settings.runtime().refreshLanguageModels();
    Q_UNUSED(refresh);
}

}  // namespace ui::settings
