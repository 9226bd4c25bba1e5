/*
 * Builds a fixed-width dialog whose pickers and toggles write into one draft, m_draft, and which
 * reads that draft back to redraw the parts that depend on other choices. The constructor lays out
 * and connects the controls, then ends with refreshDependents, which fills the two combo boxes
 * left empty until then. Picking a summary model or switching a speech model changes the draft
 * first and calls refreshDependents again. The caller is reached only from finish, through m_apply
 * or m_save, so cancelling passes nothing on.
 */
#include "ui/shared/capture_settings_sheet.h"

#include "ui/kit/eliding.h"

#include "ui/kit/literal_text.h"
#include "ui/kit/views.h"
#include "ui/kit/wrapping_check_box.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

namespace ui::shared {

using namespace ui::kit;

namespace texts = capture_settings_texts;

namespace {
QString t(const char* text) { return QString::fromUtf8(text); }

// A caption in the secondary colour, smaller than the body text.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps Qt from reading a text with angle brackets as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    // Scales from the label's own font, so the caption follows the system size: 10 pt becomes 8.5
    // pt.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    return label;
}
}  // namespace

CaptureSettingsSheet::CaptureSettingsSheet(QWidget* parent, const CaptureSettingsValues& values, CaptureSettingsOptions options,
                                           QList<records::TranscriptionModelSelectionPayload> defaultModels,
                                           std::function<void(const CaptureSettingsValues&)> save)
    : Sheet(parent, t(texts::title)), m_draft(values, std::move(options), std::move(defaultModels)), m_save(std::move(save)) {
    // The side margins of 24 leave 372 of the 420 pixels for the content, which is why long names
    // have to wrap or shorten.
    setFixedWidth(420);
    layout()->setContentsMargins(24, 24, 24, 24);
    QVBoxLayout* content = contentLayout();
    content->setSpacing(18);

    QComboBox* kind = picker(t(texts::kind), m_draft.kindChoices(), m_draft.draft().recordingKindID);
    // The handlers listen to activated, which a combo box sends only for a choice by the user, so
    // filling a box from code never writes to the draft. The entry's data is stored, not its
    // visible title.
    connect(kind, &QComboBox::activated, this, [this, kind](int i) { m_draft.setRecordingKindID(kind->itemData(i).toString()); });
    content->addWidget(new FormRow(t(texts::kind), kind, this));
    QComboBox* audio = picker(t(texts::audioLanguage), CaptureSettingsDraft::audioLanguageChoices(), m_draft.draft().audioLanguage);
    connect(audio, &QComboBox::activated, this, [this, audio](int i) { m_draft.setAudioLanguage(audio->itemData(i).toString()); });
    content->addWidget(new FormRow(t(texts::audioLanguage), audio, this));
    QComboBox* summary = picker(t(texts::summaryLanguage), CaptureSettingsDraft::summaryLanguageChoices(), m_draft.draft().summaryLanguage);
    connect(summary, &QComboBox::activated, this, [this, summary](int i) { m_draft.setSummaryLanguage(summary->itemData(i).toString()); });
    content->addWidget(new FormRow(t(texts::summaryLanguage), summary, this));

    auto* models = new QGroupBox(t(texts::models), this);
    models->setAccessibleName(t(texts::models));
    auto* modelsLayout = new QVBoxLayout(models);
    modelsLayout->setSpacing(8);
    for (const CaptureSettingsModelRow& row : m_draft.modelRows()) {
        auto* line = new QWidget(models);
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        // A long name wraps beside the caption in the sheet's fixed width.
        auto* toggle = new WrappingCheckBox(literalControlText(row.name), line);
        toggle->setAccessibleName(row.name);
        // Has to stay ahead of the connect below: setChecked(true) emits toggled, and the handler
        // would run refreshDependents while m_primary and the rows it uses are still null.
        toggle->setChecked(row.enabled);
        // The id is captured by value because row ends with its loop pass, while the handler lives
        // as long as the toggle.
        connect(toggle, &QCheckBox::toggled, this, [this, id = row.modelID](bool on) {
            m_draft.setModelEnabled(id, on);
            refreshDependents();
        });
        m_modelToggles.append(toggle);
        lineLayout->addWidget(toggle, 1);
        if (!row.installed) {
            QLabel* note = caption(t(texts::notInstalled), line);
            // The note stays on one line at its own width; the toggle, with stretch 1, takes the
            // rest and wraps there.
            note->setWordWrap(false);
            lineLayout->addWidget(note);
        }
        modelsLayout->addWidget(line);
    }
    // Created empty, since its entries depend on which models are enabled; refreshDependents fills
    // it.
    m_primary = new QComboBox(models);
    m_primary->setAccessibleName(t(texts::primaryModel));
    connect(m_primary, &QComboBox::activated, this,
            [this](int i) { m_draft.setPrimaryTranscriptionModelID(m_primary->itemData(i).toString()); });
    m_primaryRow = new FormRow(t(texts::primaryModel), m_primary, models);
    modelsLayout->addWidget(m_primaryRow);
    content->addWidget(models);

    auto* summaryModels = new QGroupBox(t(texts::summaryModelGroup), this);
    summaryModels->setAccessibleName(t(texts::summaryModelGroup));
    auto* summaryLayout = new QVBoxLayout(summaryModels);
    summaryLayout->setSpacing(8);
    QComboBox* model = picker(t(texts::summaryModel), m_draft.summaryModelChoices(), m_draft.draft().summaryModelOverride);
    // The draft must hold the new model before refreshDependents runs, because the reasoning
    // choices are read from the draft and not from this box.
    connect(model, &QComboBox::activated, this, [this, model](int i) {
        m_draft.setSummaryModelOverride(model->itemData(i).toString());
        refreshDependents();
    });
    summaryLayout->addWidget(new FormRow(t(texts::summaryModel), model, summaryModels));
    m_reasoning = new QComboBox(summaryModels);
    m_reasoning->setAccessibleName(t(texts::reasoning));
    connect(m_reasoning, &QComboBox::activated, this,
            [this](int i) { m_draft.setSummaryReasoningEffortOverride(m_reasoning->itemData(i).toString()); });
    m_reasoningRow = new FormRow(t(texts::reasoning), m_reasoning, summaryModels);
    summaryLayout->addWidget(m_reasoningRow);
    m_noReasoning = caption(t(texts::noReasoning), summaryModels);
    summaryLayout->addWidget(m_noReasoning);
    content->addWidget(summaryModels);

    // Asked once, while the sheet is built: the note neither appears nor goes away later.
    if (m_draft.showsRunningCaptureNote()) content->addWidget(caption(t(texts::runningCapture), this));

    m_error = new QLabel(this);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setAccessibleName(QStringLiteral("Fehlermeldung"));
    {
        // Changes only the text colour in a copy of the label's palette, so the red stays the same
        // in light and dark themes.
        QPalette p = m_error->palette();
        p.setColor(QPalette::WindowText, QColor(0xd7, 0x37, 0x2f));
        m_error->setPalette(p);
    }
    m_error->hide();
    content->addWidget(m_error);

    // "Abbrechen" at the leading edge and "Fertig" at the trailing one, whatever order the
    // platform gives a button box.
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(t(texts::cancel), this);
    cancel->setAccessibleName(t(texts::cancel));
    // Inside a dialog a push button is auto-default unless told otherwise, and would take over the
    // Return key while it has the focus. With this off, Return stays with the default button set
    // below.
    cancel->setAutoDefault(false);
    auto* done = new QPushButton(t(texts::done), this);
    done->setAccessibleName(t(texts::done));
    done->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(done);
    content->addLayout(buttons);
    // The base sheet's own button box gives way to the row built above, so the default button has
    // to be named explicitly.
    buttonBox()->hide();
    setDefaultButton(done);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(done, &QPushButton::clicked, this, &CaptureSettingsSheet::finish);
    // The models' long names shorten within the sheet's width (each whole as its tooltip and in
    // the open list) instead of being cut mid-letter.
    for (QComboBox* box : findChildren<QComboBox*>()) elideWhenNarrow(box);
    refreshDependents();
}

QComboBox* CaptureSettingsSheet::picker(const QString& name, const QList<CaptureSettingsChoice>& choices, const QString& value) {
    auto* box = new QComboBox(this);
    box->setAccessibleName(name);
    fill(box, choices, value);
    return box;
}

void CaptureSettingsSheet::fill(QComboBox* box, const QList<CaptureSettingsChoice>& choices, const QString& value) {
    // Refilling passes through selections nobody made: clear() drops the current entry, and the
    // first addItem makes index 0 current by itself. Listeners to the box's signals see none of
    // this.
    const QSignalBlocker quiet(box);
    box->clear();
    for (const CaptureSettingsChoice& c : choices) box->addItem(c.title, c.value);
    // A value that no entry stands for shows with no entry selected.
    int selected = -1;
    // The first match wins if two entries share a value. With the values "a" and "b", looking for
    // "b" gives 1; looking for "c" leaves -1, which also undoes the automatic selection of entry 0
    // and empties the tooltip.
    for (int i = 0; i < choices.size(); ++i) {
        if (choices[i].value == value) {
            selected = i;
            break;
        }
    }
    box->setCurrentIndex(selected);
    // The signals are held back here: the tooltip names the new entry whole.
    box->setToolTip(box->currentText());
}

void CaptureSettingsSheet::refreshDependents() {
    const CaptureSettingsValues& d = m_draft.draft();
    // A hidden row is refilled as well, so its entries are already right when a later change shows
    // it.
    m_primaryRow->setVisible(m_draft.showsPrimaryModelPicker());
    fill(m_primary, m_draft.primaryModelChoices(), d.primaryTranscriptionModelID);
    const bool reasoning = m_draft.showsReasoningPicker();
    m_reasoningRow->setVisible(reasoning);
    // Exactly one of the reasoning picker and this note is visible.
    m_noReasoning->setVisible(!reasoning);
    fill(m_reasoning, m_draft.reasoningChoices(), d.summaryReasoningEffortOverride);
}

void CaptureSettingsSheet::setError(const std::optional<QString>& text) {
    m_error->setText(text.value_or(QString()));
    m_error->setAccessibleDescription(text.value_or(QString()));
    // Visibility follows the optional and not the text: an empty string still shows the label,
    // without words.
    m_error->setVisible(text.has_value());
}

void CaptureSettingsSheet::finish() {
    // An apply step shuts out the save action even if both are set. With neither, the sheet just
    // closes as accepted.
    if (m_apply) {
        // A refused apply keeps the person's choices on screen; the caller says why.
        if (!m_apply(m_draft.confirmed())) return;
    } else if (m_save) {
        m_save(m_draft.confirmed());
    }
    accept();
}

}  // namespace ui::shared
