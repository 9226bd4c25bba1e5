/*
 * Lets the user pick a language model and reasoning effort, separately for chat and summaries, and
 * stores the pick for the recording or its selected track. A pick in a combo box calls
 * ModelChoices, which puts it into the drafts of DetailState and then writes those drafts to the
 * store; the save methods read the drafts back, so they must be set first. Both card widgets
 * redraw from the drafts and the catalogue whenever ModelChoices or DetailState reports a change.
 * Until the runtime lists a model, they show a waiting text and a refresh button instead of the
 * pickers.
 */
#include "ui/detail/model_pickers.h"

#include "library/field_edits.h"
#include "platform/settings.h"
#include "ui/detail/inspector_cards.h"
#include "ui/kit/eliding.h"
#include "ui/kit/guard.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/shared/runtime_link.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using llm::CodexModelPayload;

namespace ui::detail {

namespace {

std::optional<QString> setting(const char* key) { return platform::Settings::shared().string(QString::fromLatin1(key)); }

// Changes the text colour in the label's own palette and returns the same label, so the call can
// wrap its creation.
QLabel* red(QLabel* l) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(215, 0, 21));
    l->setPalette(p);
    return l;
}

// An empty symbol gives a button without an icon. The accessible name keeps the raw text, while
// the visible text goes through literalControlText().
QPushButton* button(const QString& symbol, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(symbol.isEmpty() ? QIcon() : kit::symbolIcon(symbol), kit::literalControlText(text), parent);
    b->setAccessibleName(text);
    // The ignored horizontal policy drops the text's width hint, so a long caption can't force the
    // panel wider.
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return b;
}

QComboBox* picker(const QString& name, QWidget* parent) {
    auto* c = new QComboBox(parent);
    c->setAccessibleName(name);
    c->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // A long model name is shortened to the panel's width, whole in its tooltip and its list.
    kit::elideWhenNarrow(c);
    return c;
}

// Fills a picker with the list (shown by name, standing for the id) when the list changed, and
// shows the choice; a choice not in the list shows no selection.
void showModels(QComboBox* combo, const QList<CodexModelPayload>& models, QList<CodexModelPayload>& shown, const QString& chosen) {
    // Refilling the box and setting its index would otherwise emit index changes. The cards listen
    // to activated, which Qt emits for user picks, so a redraw doesn't write a choice back.
    const QSignalBlocker block(combo);
    // The caller's shown list remembers what the box holds. An unchanged catalogue leaves the
    // items alone, so frequent redraws don't rebuild the list.
    if (models != shown) {
        shown = models;
        combo->clear();
        for (const auto& m : models) combo->addItem(m.name, m.id);
    }
    // findData() returns -1 for an id that isn't listed, and index -1 clears the selection.
    combo->setCurrentIndex(combo->findData(chosen));
}

// Works like showModels(), but compares a key built from the model's id and its level ids: model
// "a" with levels "low" and "high" gives "a", "low", "high" joined by line breaks. A switch of
// model or a change in its levels therefore refills the box. No model gives an empty key and an
// empty box.
void showLevels(QComboBox* combo, const CodexModelPayload* model, QString& shownOf, const QString& effort) {
    const QSignalBlocker block(combo);
    QString key;
    if (model) {
        key = model->id;
        for (const auto& level : model->reasoningLevels) key += QLatin1Char('\n') + level.id;
    }
    if (key != shownOf) {
        shownOf = key;
        combo->clear();
        if (model)
            for (const auto& level : model->reasoningLevels) combo->addItem(llm::LlmService::reasoningLevelLabel(level.id), level.id);
    }
    combo->setCurrentIndex(combo->findData(effort));
}

}  // namespace

// The result points into the list that was passed in, so the caller must keep that list alive and
// unchanged while using it. With duplicate ids the first entry wins; an unknown id gives null.
const CodexModelPayload* catalogueModel(const QList<CodexModelPayload>& models, const QString& id) {
    for (const auto& m : models)
        if (m.id == id) return &m;
    return nullptr;
}

// Keeps the effort if the new model offers it, otherwise takes that model's default. With "high"
// chosen, a model offering "low" and "medium" with default "medium" gives "medium". A model
// missing from the catalogue leaves the effort as it is, since there is nothing to check it
// against.
QString effortAfterModelChoice(const QList<CodexModelPayload>& models, const QString& modelID, const QString& effort) {
    const CodexModelPayload* model = catalogueModel(models, modelID);
    if (!model) return effort;
    for (const auto& level : model->reasoningLevels)
        if (level.id == effort) return effort;
    return model->defaultReasoningEffort;
}

// False for a model that isn't in the catalogue as well as for one without levels; the cards hide
// the reasoning picker in both cases.
bool offersReasoning(const QList<CodexModelPayload>& models, const QString& modelID) {
    const CodexModelPayload* model = catalogueModel(models, modelID);
    return model && !model->reasoningLevels.isEmpty();
}

// Picking the global model counts as following the global default as long as no override is
// stored. Once one is stored, the same pick gives false, so setSummaryModel() writes it as an
// explicit choice. An unset global model compares as an empty id.
bool summaryChoiceUsesGlobal(const QString& chosen, const std::optional<QString>& globalModel, bool hasStoredOverride) {
    return chosen == globalModel.value_or(QString()) && !hasStoredOverride;
}

// An error takes the place of the loading text, so both share one label.
QString catalogueWaitingText(const std::optional<QString>& error) { return error.value_or(QStringLiteral("Modelle werden geladen …")); }

// ---- ModelChoices ---------------------------------------------------------------------------

ModelChoices::ModelChoices(DetailState& state, QObject* parent) : QObject(parent), m_state(state) {}

// The old runtime is disconnected first, so its later catalogue changes no longer redraw the
// cards. The signal also goes out when the runtime becomes null, because the catalogue is then
// empty and the pickers must give way to the waiting text.
void ModelChoices::setRuntime(RuntimeLink* runtime) {
    if (m_runtime == runtime) return;
    if (m_runtime) disconnect(m_runtime, nullptr, this, nullptr);
    m_runtime = runtime;
    if (runtime) connect(runtime, &RuntimeLink::languageModelsChanged, this, &ModelChoices::changed);
    Q_EMIT changed();
}

// No runtime reads as an empty catalogue, which the cards treat the same as one not loaded yet.
QList<CodexModelPayload> ModelChoices::catalogue() const { return m_runtime ? m_runtime->languageModels().models : QList<CodexModelPayload>(); }

std::optional<QString> ModelChoices::catalogueError() const { return m_runtime ? m_runtime->languageModels().error : std::nullopt; }

// One refresh runs at a time: further calls return until the callback clears the flag. The signal
// goes out on both sides of the request so that the cards disable and re-enable their refresh
// button.
void ModelChoices::refreshCatalogue() {
    if (!m_runtime || m_refreshing) return;
    m_refreshing = true;
    Q_EMIT changed();
    kit::whenDone(this, m_runtime->refreshLanguageModels(), [this] {
        m_refreshing = false;
        Q_EMIT changed();
    });
}

// The id that all writes here go to: the selected track if there is one, otherwise the recording
// itself.
QUuid ModelChoices::target() const { return m_state.state().selectedTrackID.value_or(m_state.recording().id); }

void ModelChoices::selectChatModel(const QString& modelID) {
    const auto& s = m_state.state();
    // Picking the model already in the draft writes nothing, so a chat on the global default stays
    // on it.
    if (modelID == s.chatModelDraft) return;
    m_state.setChatModelDrafts(modelID, effortAfterModelChoice(catalogue(), modelID, s.chatReasoningDraft), false);
    saveChatSettings();
}

// The global flag is passed on unchanged here; saveChatSettings() clears it once the write has
// succeeded.
void ModelChoices::selectChatReasoning(const QString& effort) {
    const auto& s = m_state.state();
    m_state.setChatModelDrafts(s.chatModelDraft, effort, s.chatUsesGlobalDefault);
    saveChatSettings();
}

void ModelChoices::saveChatSettings() {
    const auto& s = m_state.state();
    // Counts attempts, so a write that fails is included.
    ++m_counters.chatWrites;
    // A blank draft leaves the stored value; a failed write keeps the drafts and says nothing.
    if (!library::setChatModel(m_state.store(), target(), s.chatModelDraft, s.chatReasoningDraft)) return;
    m_state.setChatModelDrafts(s.chatModelDraft, s.chatReasoningDraft, false);
    m_state.setSaveStatus(QStringLiteral("Chat-Einstellungen gespeichert"));
    m_state.raiseDetailRevision();
}

// Without a global model setting the current draft stays, and without a global effort
// kDefaultReasoningEffort is used. The flag set here switches the card to its global line.
void ModelChoices::useGlobalChatModel() {
    const auto& s = m_state.state();
    m_state.setChatModelDrafts(setting(keys::codexModel).value_or(s.chatModelDraft),
                               setting(keys::codexReasoningEffort).value_or(QString::fromLatin1(kDefaultReasoningEffort)), true);
    ++m_counters.chatWrites;
    // The status tells the truth: a session that could not be cleared still holds its model.
    const bool cleared = library::clearChatModel(m_state.store(), target());
    m_state.setSaveStatus(cleared ? QStringLiteral("Chat verwendet den globalen Standard") : kChatModelFailure);
    m_state.raiseDetailRevision();
}

void ModelChoices::setSummaryModel(const QString& modelID) {
    const auto& s = m_state.state();
    // A detail that hasn't been loaded counts as having no override.
    const bool hasOverride = s.loadedDetail && s.loadedDetail->summary_model_override.has_value();
    const bool usesGlobal = summaryChoiceUsesGlobal(modelID, setting(keys::codexModel), hasOverride);
    // The flag decides whether the following save writes at all: it returns early when the choice
    // uses the global default.
    m_state.setSummaryModelDrafts(modelID, effortAfterModelChoice(catalogue(), modelID, s.summaryReasoningDraft), usesGlobal);
    saveSummaryModelOverride();
}

void ModelChoices::setSummaryReasoning(const QString& effort) {
    const auto& s = m_state.state();
    m_state.setSummaryModelDrafts(s.summaryModelDraft, effort, s.summaryUsesGlobalDefault);
    saveSummaryModelOverride();
}

void ModelChoices::saveSummaryModelOverride() {
    const auto& s = m_state.state();
    // Drafts that follow the global default are not an override, so nothing is written or counted.
    if (s.summaryUsesGlobalDefault) return;
    ++m_counters.summaryWrites;
    const bool stored = library::setSummaryModelOverride(m_state.store(), target(), s.summaryModelDraft, s.summaryReasoningDraft, false);
    const std::optional<QString> failure = stored ? std::nullopt : std::optional<QString>(kSummaryModelFailure);
    // Signals when the message appears, disappears or changes; a repeated failure with the same
    // text doesn't redraw the cards through this signal.
    if (failure != m_summaryFailure) {
        m_summaryFailure = failure;
        Q_EMIT changed();
    }
    m_state.raiseDetailRevision();
}

// Clears the override directly, because saveSummaryModelOverride() returns early once the global
// flag is set. The drafts fall back as in useGlobalChatModel().
void ModelChoices::useGlobalSummaryModel() {
    const auto& s = m_state.state();
    m_state.setSummaryModelDrafts(setting(keys::codexModel).value_or(s.summaryModelDraft),
                                  setting(keys::codexReasoningEffort).value_or(QString::fromLatin1(kDefaultReasoningEffort)), true);
    ++m_counters.summaryWrites;
    const bool cleared = library::setSummaryModelOverride(m_state.store(), target(), std::nullopt, std::nullopt, true);
    const std::optional<QString> failure = cleared ? std::nullopt : std::optional<QString>(kSummaryModelFailure);
    if (failure != m_summaryFailure) {
        m_summaryFailure = failure;
        Q_EMIT changed();
    }
    m_state.raiseDetailRevision();
}

// ---- ChatModelCard --------------------------------------------------------------------------

ChatModelCard::ChatModelCard(DetailState& state, ModelChoices& choices, QWidget* parent)
    : QWidget(parent), m_state(state), m_choices(choices) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(14);

    auto* card = new InspectorCard(QStringLiteral("Chat-Modell"), QStringLiteral("bubble.left.and.bubble.right"), this);
    m_model = picker(QStringLiteral("Modell"), card);
    connect(m_model, &QComboBox::activated, this, [this](int index) { m_choices.selectChatModel(m_model->itemData(index).toString()); });
    m_description = kit::textLabel(QString(), card, true);
    m_description->setAccessibleName(QStringLiteral("Modellbeschreibung"));
    m_waiting = kit::textLabel(QString(), card, true);
    m_waiting->setAccessibleName(QStringLiteral("Modellliste"));
    m_refresh = button(QString(), QStringLiteral("Modelle aktualisieren"), card);
    connect(m_refresh, &QPushButton::clicked, this, [this] { m_choices.refreshCatalogue(); });
    m_global = kit::textLabel(QStringLiteral("Verwendet den globalen Standard."), card, true);
    m_useGlobal = button(QStringLiteral("arrow.uturn.backward"), QStringLiteral("Globalen Standard verwenden"), card);
    connect(m_useGlobal, &QPushButton::clicked, this, [this] { m_choices.useGlobalChatModel(); });
    for (QWidget* w : {static_cast<QWidget*>(m_model), static_cast<QWidget*>(m_description), static_cast<QWidget*>(m_waiting),
                       static_cast<QWidget*>(m_refresh), static_cast<QWidget*>(m_global), static_cast<QWidget*>(m_useGlobal)})
        card->content()->addWidget(w);
    v->addWidget(card);

    // Reasoning has a card of its own, so refresh() can hide the title together with the picker.
    m_reasoningCard = new InspectorCard(QStringLiteral("Reasoning"), QStringLiteral("dial.low"), this);
    m_reasoning = picker(QStringLiteral("Reasoning"), m_reasoningCard);
    connect(m_reasoning, &QComboBox::activated, this,
            [this](int index) { m_choices.selectChatReasoning(m_reasoning->itemData(index).toString()); });
    m_reasoningCard->content()->addWidget(m_reasoning);
    v->addWidget(m_reasoningCard);

    v->addWidget(kit::textLabel(QStringLiteral("Diese Auswahl gilt nur für den Chat dieser Aufnahme und wird mit dem iPhone synchronisiert."),
                                this, true));
    // Two sources feed the card: catalogue and refresh progress come from the choices, drafts and
    // the global flag from the state. The direct call below fills it the first time.
    connect(&m_choices, &ModelChoices::changed, this, &ChatModelCard::refresh);
    connect(&m_state, &DetailState::changed, this, &ChatModelCard::refresh);
    refresh();
}

void ChatModelCard::refresh() {
    const auto& s = m_state.state();
    // This local copy must outlive the chosen pointer below, which points into it.
    const QList<CodexModelPayload> models = m_choices.catalogue();
    const bool listed = !models.isEmpty();
    m_model->setVisible(listed);
    m_waiting->setVisible(!listed);
    m_refresh->setVisible(!listed);
    m_refresh->setEnabled(!m_choices.isRefreshing());
    showModels(m_model, models, m_shownModels, s.chatModelDraft);
    const CodexModelPayload* chosen = catalogueModel(models, s.chatModelDraft);
    m_description->setText(chosen ? chosen->description : QString());
    // An empty description is hidden rather than left as a blank row.
    m_description->setVisible(listed && chosen && !chosen->description.isEmpty());
    m_waiting->setText(catalogueWaitingText(m_choices.catalogueError()));
    m_global->setVisible(s.chatUsesGlobalDefault);
    m_useGlobal->setVisible(!s.chatUsesGlobalDefault);
    m_reasoningCard->setVisible(offersReasoning(models, s.chatModelDraft));
    // A null model empties the box, matching the hidden card.
    showLevels(m_reasoning, chosen, m_shownLevelsOf, s.chatReasoningDraft);
}

// ---- SummaryModelPicker ---------------------------------------------------------------------

SummaryModelPicker::SummaryModelPicker(DetailState& state, ModelChoices& choices, QWidget* parent)
    : QWidget(parent), m_state(state), m_choices(choices) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(9);
    // The model and reasoning rows share one container, so a missing catalogue hides them,
    // captions included, with a single call.
    m_pickers = new QWidget(this);
    auto* pv = new QVBoxLayout(m_pickers);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->setSpacing(5);
    pv->addWidget(kit::textLabel(QStringLiteral("Anbieter und Modell"), m_pickers, true));
    m_model = picker(QStringLiteral("Anbieter und Modell"), m_pickers);
    connect(m_model, &QComboBox::activated, this, [this](int index) { m_choices.setSummaryModel(m_model->itemData(index).toString()); });
    pv->addWidget(m_model);
    m_reasoningLabel = kit::textLabel(QStringLiteral("Reasoning"), m_pickers, true);
    pv->addWidget(m_reasoningLabel);
    m_reasoning = picker(QStringLiteral("Reasoning"), m_pickers);
    connect(m_reasoning, &QComboBox::activated, this,
            [this](int index) { m_choices.setSummaryReasoning(m_reasoning->itemData(index).toString()); });
    pv->addWidget(m_reasoning);
    v->addWidget(m_pickers);
    m_waiting = kit::textLabel(QString(), this, true);
    m_waiting->setAccessibleName(QStringLiteral("Modellliste"));
    v->addWidget(m_waiting);
    m_refresh = button(QString(), QStringLiteral("Modelle aktualisieren"), this);
    connect(m_refresh, &QPushButton::clicked, this, [this] { m_choices.refreshCatalogue(); });
    v->addWidget(m_refresh);
    m_global = kit::textLabel(QStringLiteral("Verwendet den globalen Standard."), this, true);
    m_global->setAccessibleName(QStringLiteral("Zusammenfassungsmodell dieser Aufnahme"));
    v->addWidget(m_global);
    m_useGlobal = button(QStringLiteral("arrow.uturn.backward"), QStringLiteral("Globalen Standard verwenden"), this);
    connect(m_useGlobal, &QPushButton::clicked, this, [this] { m_choices.useGlobalSummaryModel(); });
    v->addWidget(m_useGlobal);
    m_failure = red(kit::textLabel(QString(), this));
    m_failure->setAccessibleName(QStringLiteral("Modellmeldung"));
    v->addWidget(m_failure);
    v->addWidget(kit::textLabel(QStringLiteral("Ein hier gewähltes Modell gilt nur für diese Aufnahme und ändert nicht den globalen Standard. "
                                               "Es wird für künftige Zusammenfassungen und neue Versionen dieser Aufnahme verwendet. "
                                               "Die Auswahl startet keine Verarbeitung."),
                                this, true));
    connect(&m_choices, &ModelChoices::changed, this, &SummaryModelPicker::refresh);
    connect(&m_state, &DetailState::changed, this, &SummaryModelPicker::refresh);
    refresh();
}

// Safe to call repeatedly: it reads the state and the choices and changes just the widgets.
void SummaryModelPicker::refresh() {
    const auto& s = m_state.state();
    const QList<CodexModelPayload> models = m_choices.catalogue();
    const bool listed = !models.isEmpty();
    m_pickers->setVisible(listed);
    m_waiting->setVisible(!listed);
    m_refresh->setVisible(!listed);
    m_refresh->setEnabled(!m_choices.isRefreshing());
    m_waiting->setText(catalogueWaitingText(m_choices.catalogueError()));
    showModels(m_model, models, m_shownModels, s.summaryModelDraft);
    const bool reasoning = offersReasoning(models, s.summaryModelDraft);
    // The caption is a separate label, so it has to be hidden along with its picker.
    m_reasoningLabel->setVisible(reasoning);
    m_reasoning->setVisible(reasoning);
    showLevels(m_reasoning, catalogueModel(models, s.summaryModelDraft), m_shownLevelsOf, s.summaryReasoningDraft);
    m_global->setVisible(s.summaryUsesGlobalDefault);
    m_useGlobal->setVisible(!s.summaryUsesGlobalDefault);
    // The message belongs to the choices, so it stays visible across redraws until a later write
    // succeeds.
    m_failure->setText(m_choices.summaryFailure().value_or(QString()));
    m_failure->setVisible(m_choices.summaryFailure().has_value());
}

}  // namespace ui::detail
