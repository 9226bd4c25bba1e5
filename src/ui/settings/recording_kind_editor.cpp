/*
 * Edits one recording kind, its title and its summary instructions, and can have the instructions
 * written by the generator passed in. For a new kind a pause in typing the title starts a run by
 * itself; the button starts one at any time. Both go through runGeneration(), where a newer run
 * replaces an older one and a late answer is dropped. save() hands the trimmed texts to the
 * callback and closes the sheet only when that succeeds. Closing or destroying the editor cancels
 * a run still waiting.
 */
#include "ui/settings/recording_kind_editor.h"

#include "platform/text.h"
#include "ui/kit/clock.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

namespace ui::settings {

namespace {
QString trimmed(const QString& s) { return platform::text::trimmed(s); }
constexpr QLatin1StringView kGenerateText{"Instruktionen neu erstellen"};
QString generatingText() { return QStringLiteral("KI erstellt Instruktionen …"); }

void setSecondary(QLabel* label) {
    kit::setTextColour(label, kit::secondaryTextColour(label->palette()));
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    label->setFont(f);
}
}  // namespace

RecordingKindEditor::RecordingKindEditor(std::optional<store::RecordingKind> existing, QString model, QString effort, Generator generate,
                                         SaveCallback onSave, QWidget* parent)
    : kit::Sheet(parent, QStringLiteral("Aufnahmetyp"), QSize(520, 500)),
      m_existing(std::move(existing)),
      m_model(std::move(model)),
      m_effort(std::move(effort)),
      m_generate(std::move(generate)),
      m_onSave(std::move(onSave)),
      m_pause(kit::Clock::shared().makeTimer()) {
    setHeading(QString());
    resize(520, 500);
    auto* layout = contentLayout();
    layout->setContentsMargins(20, 20, 20, 0);

    auto* titleLabel = new QLabel(QStringLiteral("Titel"), this);
    m_title = new QLineEdit(this);
    m_title->setAccessibleName(QStringLiteral("Titel"));
    m_title->setPlaceholderText(QStringLiteral("Titel"));
    titleLabel->setBuddy(m_title);
    layout->addWidget(titleLabel);
    layout->addWidget(m_title);

    auto* heading = new QLabel(QStringLiteral("Instruktionen für Zusammenfassungen"), this);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    layout->addWidget(heading);
    m_instructions = new QPlainTextEdit(this);
    m_instructions->setAccessibleName(QStringLiteral("Instruktionen für Zusammenfassungen"));
    m_instructions->setMinimumHeight(180);
    layout->addWidget(m_instructions, 1);

    m_generateButton = new QPushButton(kit::symbolIcon(QStringLiteral("sparkles")), kGenerateText, this);
    m_generateButton->setAccessibleName(kGenerateText);
    layout->addWidget(m_generateButton, 0, Qt::AlignLeft);
    auto* hint = new QLabel(QStringLiteral("Verwendet das aktuell ausgewählte Modell und Reasoning-Level. Bestehende Zusammenfassungen werden "
                                           "nicht automatisch verändert."),
                            this);
    hint->setWordWrap(true);
    setSecondary(hint);
    layout->addWidget(hint);
    m_errorLabel = new QLabel(this);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAccessibleName(QStringLiteral("Fehler"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    kit::setTextColour(m_errorLabel, kit::errorTextColour());
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);

    m_cancelButton = addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    // The action role does not close the dialog by itself; save() calls accept() once the callback
    // has succeeded, so a failed save keeps the texts on screen.
    m_saveButton = addButton(QStringLiteral("Sichern"), QDialogButtonBox::ActionRole);
    setDefaultButton(m_saveButton);

    // Filled in before textChanged is connected, so loading an existing kind does not count as an
    // edit of the title.
    if (m_existing) {
        m_title->setText(m_existing->title);
        m_instructions->setPlainText(m_existing->instructions);
    }

    m_pause->setSingleShot(true);
    // The timer's run is the automatic one and spares text a person wrote; the button's run
    // replaces it.
    m_pause->setCallback([this] {
        auto run = runGeneration(true);
        Q_UNUSED(run);
    });
    connect(m_title, &QLineEdit::textChanged, this, &RecordingKindEditor::titleEdited);
    connect(m_generateButton, &QPushButton::clicked, this, &RecordingKindEditor::generateInstructions);
    connect(m_saveButton, &QPushButton::clicked, this, &RecordingKindEditor::save);
    // finished comes after accepting as well as rejecting. From here on m_closed keeps new runs
    // from starting and late answers from being shown.
    connect(this, &QDialog::finished, this, [this] {
        m_closed = true;
        m_pause->stop();
        cancelGeneration();
    });
    updateControls();
}

RecordingKindEditor::~RecordingKindEditor() {
    // An editor can be destroyed without having been closed, and then finished was never sent.
    m_closed = true;
    cancelGeneration();
}

QString RecordingKindEditor::instructions() const { return m_instructions->toPlainText(); }

// Cancels the current run, if there is one, and can be called again without harm. It does not
// touch the controls, so callers that stay open call updateControls() afterwards.
void RecordingKindEditor::cancelGeneration() {
    if (m_cancel) m_cancel->cancel();
    m_cancel.reset();
    m_busy = false;
}

void RecordingKindEditor::titleEdited() {
    // The wait follows the raw title: every edit, blanks included, starts it over.
    m_pause->stop();
    // Only a new kind is filled in automatically. An existing one keeps its instructions until the
    // button is pressed.
    if (!m_existing && !trimmed(m_title->text()).isEmpty()) m_pause->start(std::chrono::milliseconds(kAutomaticDelayMs));
    updateControls();
}

void RecordingKindEditor::generateInstructions() {
    auto run = runGeneration(false);
    Q_UNUSED(run);
}

QCoro::Task<void> RecordingKindEditor::runGeneration(bool automatic) {
    QPointer<RecordingKindEditor> self(this);
    const QString title = trimmed(m_title->text());
    // These checks come before cancelGeneration(), so a run that is refused leaves one already
    // under way alone.
    if (title.isEmpty() || m_closed || !m_generate) co_return;
    if (automatic) {
        const QString current = m_instructions->toPlainText();
        // An automatic run may fill an empty field or replace its own last result. If "A" was
        // generated and the field now holds "A and B", a person changed it and it stays.
        if (!current.isEmpty() && (!m_lastGenerated || current != *m_lastGenerated)) co_return;
    }
    // A new run replaces the one before it: that one is cancelled and its answer dropped.
    cancelGeneration();
    m_cancel = std::make_unique<platform::CancellationSource>();
    const platform::CancellationToken token = m_cancel->token();
    // The number tells this run from later ones. If run 2 starts while run 1 waits, m_generation
    // is 2 and the answer to run 1 is dropped below, even if its generator ignored the
    // cancellation.
    const int generation = ++m_generation;
    // Set after cancelGeneration(), which clears the flag.
    m_busy = true;
    m_error.reset();
    updateControls();
    // A local copy keeps the function alive during the wait even if the editor is destroyed.
    Generator generate = m_generate;
    auto result = co_await generate(title, m_model, m_effort, token);
    // The pointer is tested first, because the other two conditions read members of an editor that
    // may be gone.
    if (!self || m_closed || generation != m_generation) co_return;
    m_busy = false;
    if (result) {
        m_instructions->setPlainText(*result);
        // Remembered so that the next automatic run can tell this text from a person's. A failed
        // run leaves both the field and this value as they were.
        m_lastGenerated = *result;
    } else {
        m_error = QStringLiteral("Instruktionen konnten nicht generiert werden. Du kannst sie manuell bearbeiten und sichern. ") +
                  result.errorMessage();
    }
    updateControls();
}

void RecordingKindEditor::save() {
    const QString title = trimmed(m_title->text());
    // Enter can reach this through the default button, so the conditions are checked here too.
    // Only the title is required; the instructions may be empty.
    if (title.isEmpty() || isGenerating() || !m_onSave) return;
    const auto saved = m_onSave(title, trimmed(m_instructions->toPlainText()));
    if (!saved) {
        m_error = saved.errorMessage();
        updateControls();
        return;
    }
    accept();
}

// Derives texts, enabled buttons and the error line from the current state, and has to follow
// every change of the title, the run or the error.
void RecordingKindEditor::updateControls() {
    const bool blank = trimmed(m_title->text()).isEmpty();
    const bool generating = isGenerating();
    const QString text = generating ? generatingText() : kGenerateText;
    m_generateButton->setText(kit::literalControlText(text));
    m_generateButton->setAccessibleName(text);
    m_generateButton->setEnabled(!generating && !blank);
    m_saveButton->setEnabled(!generating && !blank);
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
}

}  // namespace ui::settings
