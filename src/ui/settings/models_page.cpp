/*
 * Builds the page for speech and language models once and afterwards keeps it in step with
 * ModelsState. A click or choice is passed to m_models; the state's changed signal then comes back
 * and redraw() copies the new values into the existing widgets, provided the page is visible. Rows
 * that belong to a speech model are made anew when the list of model ids or its order differs from
 * the one last shown. Redrawing must not look like user input, so the handlers listen to signals
 * that Qt emits for a person's action and not for values set in code.
 */
#include "ui/settings/models_page.h"

#include "records/model_choice.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/settings/settings_state.h"
#include "ui/shared/provider_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ui::settings {

namespace {

QLabel* textLabel(const QString& text, QWidget* parent, double scale = 1.0, std::optional<QColor> colour = std::nullopt, double alpha = 1.0) {
    auto* l = kit::textLabel(text, parent);
    if (scale != 1.0) kit::scaleFont(l, scale);
    QColor c = colour.value_or(l->palette().color(QPalette::WindowText));
    c.setAlphaF(alpha);
    kit::setTextColour(l, c);
    return l;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent, double scale = 0.9) { return textLabel(text, parent, scale, std::nullopt, 0.62); }

// The text is set just when it differs, but the accessible name is overwritten on each call. A
// label that needs a fixed spoken name must therefore get it after this call, as redraw() does for
// the error lines and the model description.
void setText(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
    label->setAccessibleName(text);
}

QPushButton* button(const QString& text, const QString& accessibleName, QWidget* parent, const QString& symbol = {}) {
    auto* b = new QPushButton(kit::literalControlText(text), parent);
    if (!symbol.isEmpty()) b->setIcon(kit::symbolIcon(symbol));
    b->setAccessibleName(accessibleName);
    // Inside a dialog, push buttons are auto-default and Return could trigger one of them; this
    // keeps Return from starting a download or deletion.
    b->setAutoDefault(false);
    return b;
}

// A label with a symbol before it, in orange: the lock notes.
QLabel* lockLabel(const QString& text, QWidget* parent) {
    auto* l = textLabel(text, parent, 0.9, kit::warningTextColour());
    l->hide();
    return l;
}

// Wraps the label and an icon in a row that starts hidden. The row becomes the label's parent, so
// the page keeps just the label and switches the whole line through parentWidget().
QWidget* withSymbol(const QString& symbol, const QString& symbolName, QLabel* label, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setPixmap(kit::symbolIcon(symbol).pixmap(14, 14));
    icon->setAccessibleName(symbolName);
    h->addWidget(icon);
    label->setParent(row);
    // setParent() hides a widget, so the label has to be shown again. It then appears together
    // with the row, whose own visibility decides from here on.
    label->show();
    h->addWidget(label, 1);
    row->hide();
    return row;
}

// Fills `combo` with (label, id) pairs unless it holds them already; then shows `current`.
void fillCombo(QComboBox* combo, const QList<QPair<QString, QString>>& items, const QString& current) {
    const QSignalBlocker block(combo);
    // Equal means the same count and the same label and id at each position. A changed label
    // alone, say from “bei Bedarf laden” to “Geladen”, refills the list; an unchanged list is left
    // alone, so frequent redraws do not empty one the user has open.
    bool same = combo->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i)
        same = combo->itemText(i) == items[i].first && combo->itemData(i).toString() == items[i].second;
    if (!same) {
        combo->clear();
        for (const auto& [label, id] : items) combo->addItem(label, id);
    }
    // An id that is not in the list gives -1 from findData(), which leaves the box with no
    // selection instead of showing a wrong entry.
    combo->setCurrentIndex(combo->findData(current));
}

}  // namespace

// Fixed widgets are made here in page order. The rows per model are left to the redraw() at the
// end, which compares the ids with the still empty m_shownIDs; with no models known yet, the two
// row layouts stay empty until a later change.
ProcessingPage::ProcessingPage(SettingsState& state, QWidget* parent) : SettingsPage(state, parent), m_models(state) {
    // ---- "Lokale Transkriptionsmodelle"
    auto* local = addSection(QStringLiteral("Lokale Transkriptionsmodelle"));
    m_modelRows = new QVBoxLayout;
    m_modelRows->setSpacing(12);
    local->addLayout(m_modelRows);
    local->addWidget(secondaryLabel(
        QStringLiteral("Alle Modelle laufen lokal auf diesem Computer. Downloads stammen aus fest versionierten offiziellen Quellen und werden vor "
                       "der Installation per SHA-256 geprüft. Nicht verifizierte Dateien (auch ältere Modell-Caches) werden nicht verwendet. "
                       "Nicht geladene Modelle werden beim ersten Einsatz automatisch heruntergeladen; über „Laden“ kannst du sie vorab "
                       "offline verfügbar machen."),
        this));
    m_modelsLock = lockLabel(QStringLiteral("Modelle können während einer laufenden Verarbeitung nicht geändert werden."), this);
    local->addWidget(withSymbol(QStringLiteral("lock.fill"), QStringLiteral("Gesperrt"), m_modelsLock, this));
    auto* storage = textLabel(ModelsState::storageLine(), this, 0.85, std::nullopt, 0.45);
    storage->setAccessibleName(QStringLiteral("Speicherort"));
    // A new QFont knows nothing of the scaling by 0.85, so the label's scaled point size is read
    // back and passed on.
    storage->setFont(QFont(QStringLiteral("monospace"), storage->font().pointSize()));
    storage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    local->addWidget(storage);
    m_refreshStatuses = button(QStringLiteral("Modellstatus aktualisieren"), QStringLiteral("Modellstatus aktualisieren"), this,
                               QStringLiteral("arrow.clockwise"));
    connect(m_refreshStatuses, &QPushButton::clicked, this, [this] { m_models.refreshStatuses(); });
    local->addWidget(m_refreshStatuses, 0, Qt::AlignLeft);

    // ---- "Standard-Transkription"
    auto* defaults = addSection(QStringLiteral("Standard-Transkription"));
    defaults->addWidget(secondaryLabel(QStringLiteral("Diese Auswahl gilt für neue Aufnahmen auf diesem Computer ohne eigene Modellauswahl. Bereits gespeicherte "
                                                      "Aufnahmen und explizite Auswahlen vom iPhone bleiben unverändert."),
                                       this));
    m_defaultRows = new QVBoxLayout;
    m_defaultRows->setSpacing(8);
    defaults->addLayout(m_defaultRows);
    m_primaryRow = new QWidget(this);
    auto* primary = new QHBoxLayout(m_primaryRow);
    primary->setContentsMargins(0, 0, 0, 0);
    primary->addWidget(new QLabel(QStringLiteral("Hauptmodell"), m_primaryRow));
    m_primary = new QComboBox(m_primaryRow);
    m_primary->setAccessibleName(QStringLiteral("Hauptmodell"));
    primary->addWidget(m_primary, 1);
    // Only a person's choice runs the activation; drawing the value never does.
    connect(m_primary, &QComboBox::activated, this, [this](int index) {
        const QString id = m_primary->itemData(index).toString();
        // activated also fires when the entry already shown is picked again. The comparison keeps
        // that from writing the same defaults once more; the language model's handler does the
        // same.
        if (id != m_models.primaryModelID()) m_models.choosePrimary(id);
    });
    defaults->addWidget(m_primaryRow);
    defaults->addWidget(secondaryLabel(QStringLiteral("Die Wahl des Hauptmodells aktiviert es zugleich. Nicht geladene Modelle werden bei Bedarf "
                                                      "geladen. Das Hauptmodell bestimmt, welches Modelltranskript als primäres Transkript "
                                                      "gespeichert wird."),
                                       this));
    defaults->addWidget(secondaryLabel(QStringLiteral("Mindestens ein Modell bleibt aktiv. Wenn du nach dem Wechsel nur das Hauptmodell verwenden "
                                                      "möchtest, kannst du die anderen Modelle oben abwählen."),
                                       this));
    m_defaultsLock = lockLabel(QStringLiteral("Standards können während einer laufenden Verarbeitung nicht geändert werden."), this);
    defaults->addWidget(withSymbol(QStringLiteral("lock.fill"), QStringLiteral("Gesperrt"), m_defaultsLock, this));

    // ---- "Globaler Standard"
    auto* global = addSection(QStringLiteral("Globaler Standard"));
    m_modelChoiceRow = new QWidget(this);
    auto* modelLine = new QHBoxLayout(m_modelChoiceRow);
    modelLine->setContentsMargins(0, 0, 0, 0);
    modelLine->addWidget(new QLabel(QStringLiteral("Anbieter und Modell"), m_modelChoiceRow));
    m_languageModel = new QComboBox(m_modelChoiceRow);
    m_languageModel->setAccessibleName(QStringLiteral("Anbieter und Modell"));
    modelLine->addWidget(m_languageModel, 1);
    connect(m_languageModel, &QComboBox::activated, this, [this](int index) {
        const QString id = m_languageModel->itemData(index).toString();
        if (id != SettingsState::codexModel()) m_models.chooseLanguageModel(id);
    });
    global->addWidget(m_modelChoiceRow);
    m_reasoningRow = new QWidget(this);
    auto* reasoningLine = new QHBoxLayout(m_reasoningRow);
    reasoningLine->setContentsMargins(0, 0, 0, 0);
    reasoningLine->addWidget(new QLabel(QStringLiteral("Reasoning"), m_reasoningRow));
    m_reasoning = new QComboBox(m_reasoningRow);
    m_reasoning->setAccessibleName(QStringLiteral("Reasoning"));
    reasoningLine->addWidget(m_reasoning, 1);
    connect(m_reasoning, &QComboBox::activated, this,
            [this](int index) { m_models.chooseReasoningEffort(m_reasoning->itemData(index).toString()); });
    global->addWidget(m_reasoningRow);
    m_description = secondaryLabel(QString(), this);
    global->addWidget(m_description);
    m_loading = secondaryLabel(QStringLiteral("Sprachmodelle werden geladen …"), this);
    global->addWidget(m_loading);
    m_languageError = textLabel(QString(), this, 0.9, kit::errorTextColour());
    m_languageError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    global->addWidget(m_languageError);
    m_refreshLanguageModels =
        button(QStringLiteral("Modelle aktualisieren"), QStringLiteral("Modelle aktualisieren"), this, QStringLiteral("arrow.clockwise"));
    connect(m_refreshLanguageModels, &QPushButton::clicked, this, [this] { m_models.refreshLanguageModels(); });
    global->addWidget(m_refreshLanguageModels, 0, Qt::AlignLeft);

    // ---- "Anbieterzugänge"
    auto* access = addSection(QStringLiteral("Anbieterzugänge"));
    // Made once and not touched by redraw() or rebuildRows(), so page updates during a download
    // leave its input fields alone.
    m_providers = new shared::ProviderEditor(state.runtime(), this);
    access->addWidget(m_providers);
    access->addWidget(secondaryLabel(QStringLiteral("Zugangsdaten bleiben auf diesem Computer. Die iPhone-App erhält nur verfügbare Modellnamen und "
                                                    "IDs. Cloud-Anbieter erhalten den jeweiligen Transkript- und Notizkontext zur Verarbeitung."),
                                     this));

    connect(&m_models, &ModelsState::changed, this, [this] {
        // A hidden page skips the work and may hold old values; refresh() redraws without this
        // test and brings it up to date.
        if (isVisible()) redraw();
    });
    redraw();
}

void ProcessingPage::refresh() { redraw(); }

// Makes the widgets for each model and the parts that stay fixed for it, such as name, icon and
// handlers. Progress, texts, button visibility and check marks are filled in by redraw(), which
// calls this and continues with the new rows.
void ProcessingPage::rebuildRows() {
    clearLayout(m_modelRows);
    // The row structs hold plain pointers to the widgets being cleared away, so both lists have to
    // be emptied along with their layouts.
    m_rows.clear();
    clearLayout(m_defaultRows);
    m_defaults.clear();
    m_shownIDs.clear();
    for (const auto& status : m_models.statuses()) {
        // The handlers below outlive this loop, so they capture a copy of the id. Using the id and
        // not the row index also keeps a click tied to its model.
        const QString id = status.model.id;
        const QString name = status.model.name;
        m_shownIDs.append(id);

        ModelRow row;
        row.id = id;
        row.box = new QWidget(this);
        auto* column = new QVBoxLayout(row.box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(7);
        auto* line = new QHBoxLayout;
        auto* icon = new QLabel(row.box);
        // modelRowView() makes the same choice for its symbol field, so a new engine symbol
        // belongs in both places.
        icon->setPixmap(kit::symbolIcon(status.model.engine == QLatin1String("ripplevox") ? QStringLiteral("waveform") : QStringLiteral("cpu"))
                            .pixmap(16, 16));
        // The picture says which engine runs the model; it is heard with the model's name.
        icon->setAccessibleName(name);
        line->addWidget(icon);
        row.name = textLabel(name, row.box);
        row.name->setWordWrap(false);
        line->addWidget(row.name, 1);
        row.progress = new QProgressBar(row.box);
        row.progress->setRange(0, 1000);
        row.progress->setTextVisible(false);
        row.progress->setFixedWidth(120);
        row.progress->setAccessibleName(QStringLiteral("Fortschritt ") + name);
        line->addWidget(row.progress);
        row.text = secondaryLabel(QString(), row.box, 0.85);
        row.text->setWordWrap(false);
        row.text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(row.text);
        row.load = button(QStringLiteral("Laden"), QStringLiteral("Laden ") + name, row.box);
        row.replace = button(QStringLiteral("Ersetzen"), QStringLiteral("Ersetzen ") + name, row.box);
        row.remove = button(QStringLiteral("Löschen"), QStringLiteral("Löschen ") + name, row.box);
        line->addWidget(row.load);
        line->addWidget(row.replace);
        line->addWidget(row.remove);
        connect(row.load, &QPushButton::clicked, this, [this, id] { m_models.startDownload(id); });
        // Replacing takes the same path as loading: startDownload() gets just the id and ignores
        // the click while a job or another download is running.
        connect(row.replace, &QPushButton::clicked, this, [this, id] { m_models.startDownload(id); });
        connect(row.remove, &QPushButton::clicked, this, [this, id] { m_models.requestDeletion(id); });
        column->addLayout(line);
        if (id == QLatin1String(records::models::kParakeetGerman))
            column->addWidget(
                secondaryLabel(QStringLiteral("Deutsch-spezifisches Primeline-Fine-Tuning. Nicht für andere Sprachen vorgesehen."), row.box, 0.85));
        row.error = textLabel(QString(), row.box, 0.85, kit::errorTextColour());
        row.error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row.error->setAccessibleName(QStringLiteral("Fehler ") + name);
        column->addWidget(row.error);
        m_modelRows->addWidget(row.box);
        m_rows.append(row);

        DefaultRow def;
        def.id = id;
        auto* box = new QWidget(this);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        def.toggle = new QCheckBox(kit::literalControlText(name), box);
        def.toggle->setAccessibleName(name + QStringLiteral(" als Standard"));
        // Only a person's click changes the choice.
        connect(def.toggle, &QCheckBox::clicked, this, [this, id](bool on) { m_models.setDefault(id, on); });
        v->addWidget(def.toggle);
        def.detail = secondaryLabel(QString(), box, 0.85);
        def.detail->setContentsMargins(24, 0, 0, 0);
        v->addWidget(def.detail);
        m_defaultRows->addWidget(box);
        m_defaults.append(def);
    }
    // Tab reaches the rows where they are shown, not after the rest of the page made before them.
    QList<QWidget*> rowButtons, toggles;
    for (const ModelRow& row : m_rows) rowButtons << row.load << row.replace << row.remove;
    for (const DefaultRow& def : m_defaults) toggles << def.toggle;
    // Each anchor is the first fixed control below its group of rows. Both must exist before the
    // first call, which holds because the constructor makes them before its closing redraw().
    kit::placeInTabOrderBefore(this, rowButtons, m_refreshStatuses);
    kit::placeInTabOrderBefore(this, toggles, m_primary);
}

void ProcessingPage::redraw() {
    const auto statuses = m_models.statuses();
    QStringList ids;
    for (const auto& s : statuses) ids.append(s.model.id);
    // The order counts too: [a, b] becoming [b, a] rebuilds the rows, because the loops below
    // match rows and statuses by position. A download's progress leaves the ids unchanged and so
    // keeps the widgets.
    if (ids != m_shownIDs) rebuildRows();

    const bool locked = m_models.locked();
    const auto rows = m_models.rows();
    // rows() reads the runtime again and returns one entry per status in the same order, so index
    // i means the same model in m_rows, rows and statuses. The double bound keeps the index inside
    // both m_rows and rows.
    for (int i = 0; i < m_rows.size() && i < rows.size(); ++i) {
        const ModelRow& w = m_rows[i];
        const ModelRowView& r = rows[i];
        const bool downloading = r.kind == ModelRowView::Kind::downloading;
        w.progress->setVisible(downloading);
        // The bar runs from 0 to 1000, and the fraction is cut to whole steps: 0.4567 becomes 456.
        w.progress->setValue(int(r.progress * 1000));
        setText(w.text, r.text);
        w.text->setMinimumWidth(downloading ? 75 : 0);
        // The label is reused from state to state, so the normal colour has to be set back once a
        // model is no longer unverified.
        kit::setTextColour(w.text, r.kind == ModelRowView::Kind::unverified ? kit::warningTextColour() : kit::secondaryTextColour(palette()));
        // Buttons are matched by their German label, so these strings must equal the ones
        // modelRowView() puts in. An unverified model has “Ersetzen” and “Löschen” and therefore
        // hides “Laden”; during a download all three are hidden.
        w.load->setVisible(r.buttons.contains(QStringLiteral("Laden")));
        w.replace->setVisible(r.buttons.contains(QStringLiteral("Ersetzen")));
        w.remove->setVisible(r.buttons.contains(QStringLiteral("Löschen")));
        for (QPushButton* b : {w.load, w.replace, w.remove}) b->setEnabled(r.buttonsEnabled);
        setText(w.error, r.error.value_or(QString()));
        w.error->setAccessibleName(QStringLiteral("Fehler ") + statuses[i].model.name);
        w.error->setVisible(r.error.has_value());
    }
    // The parent is the row from withSymbol(); hiding the label alone would leave the lock icon on
    // the page.
    m_modelsLock->parentWidget()->setVisible(locked);
    // busy() also counts running downloads, while the lock note above appears for processing
    // alone. During a download the button is therefore disabled without the note.
    m_refreshStatuses->setEnabled(!m_models.busy());

    for (int i = 0; i < m_defaults.size() && i < statuses.size(); ++i) {
        const DefaultRow& d = m_defaults[i];
        const QSignalBlocker block(d.toggle);
        d.toggle->setChecked(m_models.isDefault(d.id));
        d.toggle->setEnabled(m_models.canToggle(d.id));
        setText(d.detail, statuses[i].isInstalled ? QStringLiteral("Geladen") : QStringLiteral("Wird bei Bedarf geladen"));
    }
    m_primaryRow->setVisible(m_models.showsPrimaryChoice());
    QList<QPair<QString, QString>> primaryItems;
    for (const auto& s : statuses) primaryItems.append({ModelsState::primaryChoiceLabel(s), s.model.id});
    fillCombo(m_primary, primaryItems, m_models.primaryModelID());
    m_primary->setEnabled(!locked);
    m_defaultsLock->parentWidget()->setVisible(locked);

    const auto languageModels = m_models.languageModels();
    const bool haveModels = !languageModels.models.isEmpty();
    m_modelChoiceRow->setVisible(haveModels);
    QList<QPair<QString, QString>> modelItems;
    for (const auto& m : languageModels.models) modelItems.append({m.name, m.id});
    fillCombo(m_languageModel, modelItems, SettingsState::codexModel());
    // Empty when the stored id is not in the list. The model box then shows no selection, and both
    // the reasoning row and the description stay hidden.
    const auto current = m_models.currentLanguageModel();
    const bool showsReasoning = haveModels && current && !current->reasoningLevels.isEmpty();
    m_reasoningRow->setVisible(showsReasoning);
    if (showsReasoning) {
        QList<QPair<QString, QString>> levels;
        for (const auto& level : current->reasoningLevels) levels.append({llm::LlmService::reasoningLevelLabel(level.id), level.id});
        fillCombo(m_reasoning, levels, SettingsState::codexReasoningEffort());
    }
    const QString description = haveModels && current ? current->description : QString();
    setText(m_description, description);
    m_description->setAccessibleName(QStringLiteral("Modellbeschreibung"));
    m_description->setVisible(!description.isEmpty());
    const auto error = m_models.languageModelsError();
    // Three cases exclude each other: with models the choice is shown, with an error and no models
    // the error line, and with neither the loading line.
    m_loading->setVisible(!haveModels && !error);
    setText(m_languageError, error.value_or(QString()));
    m_languageError->setAccessibleName(QStringLiteral("Fehler Sprachmodelle"));
    m_languageError->setVisible(!haveModels && error.has_value());
    m_refreshLanguageModels->setEnabled(m_models.canRefreshLanguageModels());
}

}  // namespace ui::settings
