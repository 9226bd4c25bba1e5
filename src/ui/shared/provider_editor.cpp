/*
 * Edits provider keys and server addresses in a form, keeping what is typed in a state object
 * until the user saves. Typing flows from the fields into ProviderEditorState, and save writes it
 * to the key store and the settings. The way back is by signal: changed redraws the sign-in block
 * and any message, while keysCleared empties the key fields. Address fields are filled separately
 * by fillFields, which must follow loadEndpoints. Model and sign-in requests go to the runtime
 * link, whose languageModelsChanged comes back as changed.
 */
#include "ui/shared/provider_editor.h"

#include "platform/settings.h"
#include "platform/text.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

using llm::LlmProvider;

namespace ui::shared {

using namespace ui::kit;

// ---- State ------------------------------------------------------------------------------------------

ProviderEditorState::ProviderEditorState(RuntimeLink& runtime, QObject* parent) : QObject(parent), m_runtime(runtime) {
    // Passes the link's notice on as the state's own, so the form needs one connection for both
    // typed state and sign-in status.
    connect(&runtime, &RuntimeLink::languageModelsChanged, this, &ProviderEditorState::changed);
}

QList<LlmProvider> ProviderEditorState::rowProviders() {
    QList<LlmProvider> rows;
    // The subscription has no key or address to type; the form gives it a block of its own.
    for (const LlmProvider p : LlmProvider::allCases())
        if (p != LlmProvider::codex) rows.append(p);
    return rows;
}

void ProviderEditorState::loadEndpoints() {
    // Drops edits that were not saved: typed keys are forgotten, and addresses are replaced by the
    // stored ones or, where none is stored, by the provider's default.
    m_keys.clear();
    m_endpoints.clear();
    for (const LlmProvider p : rowProviders()) {
        if (!p.isLocal()) continue;
        m_endpoints.insert(p.rawValue(), platform::Settings::shared().string(LlmProvider::endpointSettingsKey(p), p.defaultEndpoint()));
    }
    Q_EMIT keysCleared();
    Q_EMIT changed();
}

// Emits nothing: the text comes from the field that already shows it.
void ProviderEditorState::setKey(LlmProvider provider, const QString& text) { m_keys.insert(provider.rawValue(), text); }

void ProviderEditorState::setEndpoint(LlmProvider provider, const QString& text) { m_endpoints.insert(provider.rawValue(), text); }

void ProviderEditorState::save() {
    for (const LlmProvider p : rowProviders()) {
        if (p.usesAPIKey()) {
            const QString typed = m_keys.value(p.rawValue());
            // An empty field means the stored key stays as it is. removeStoredKeys passes an empty
            // text to storeAPIKey, so without this skip a save would do the same for each field
            // left blank.
            if (typed.isEmpty()) continue;
            const auto stored = p.storeAPIKey(typed);
            if (!stored.ok()) {
                // The providers before this one keep their new keys; say where the save stopped,
                // so nobody takes the later keys and the addresses for saved.
                m_message = stored.error().message + QStringLiteral(" Nicht gespeichert: ") + p.displayName() +
                            QStringLiteral(" und alle folgenden Anbieter, auch die Serveradressen.");
                // Leaves before m_keys is cleared, so the typed keys remain in the state and in
                // their fields. The next save starts again from the first provider and stores the
                // earlier keys once more.
                Q_EMIT changed();
                return;
            }
        }
        if (p.isLocal()) {
            QString address = platform::text::trimmed(m_endpoints.value(p.rawValue()));
            // An address of nothing but spaces is empty after trimming and counts as the default
            // too.
            if (address.isEmpty()) address = p.defaultEndpoint();
            // An address left at the provider's default stays unset and follows that default.
            platform::Settings::shared().setString(LlmProvider::endpointSettingsKey(p), address, p.defaultEndpoint());
        }
    }
    // Only the keys are dropped after a full save; m_endpoints keeps its texts, which the address
    // fields still show.
    m_keys.clear();
    m_message = QStringLiteral("Gespeichert. API-Schlüssel werden ausschließlich im Schlüsselbund des Systems abgelegt.");
    Q_EMIT keysCleared();
    Q_EMIT changed();
    // Comes last, so the models are requested with the new keys and addresses already written.
    refreshModels();
}

void ProviderEditorState::removeStoredKeys() {
    for (const LlmProvider p : rowProviders())
        if (p.usesAPIKey()) (void)p.storeAPIKey(QString());
    m_message = QStringLiteral("Gespeicherte API-Schlüssel entfernt.");
    Q_EMIT changed();
    refreshModels();
}

void ProviderEditorState::refreshModels() {
    // Started without waiting for the task. The outcome arrives through the link's
    // languageModelsChanged, which redraws the form.
    auto refresh = m_runtime.refreshLanguageModels();
    Q_UNUSED(refresh);
}

void ProviderEditorState::dismissMessage() {
    m_message.reset();
    Q_EMIT changed();
}

QString ProviderEditorState::signInStatusText() const {
    const auto status = m_runtime.languageModels().signIn;
    // No status means it has not been read yet, which is shown as a check in progress and not as
    // signed out.
    return status ? status->message : QStringLiteral("Anmeldestatus wird geprüft …");
}

std::optional<QString> ProviderEditorState::signInEmail() const {
    const auto status = m_runtime.languageModels().signIn;
    // A missing status, a missing address and an empty one all count as none, so the form hides
    // the line in each case.
    if (!status || !status->email || status->email->isEmpty()) return std::nullopt;
    return status->email;
}

bool ProviderEditorState::signedIn() const {
    const auto status = m_runtime.languageModels().signIn;
    return status && status->authenticated;
}

bool ProviderEditorState::signInEnabled() const {
    const auto status = m_runtime.languageModels().signIn;
    // Only a running authorization blocks signing in; an unknown status leaves it enabled.
    return !(status && status->authorizationInProgress);
}

void ProviderEditorState::signIn() {
    // Repeats the button's condition, so a direct call cannot start a second sign-in while one is
    // known to be running.
    if (!signInEnabled()) return;
    auto signing = m_runtime.startSubscriptionSignIn();
    Q_UNUSED(signing);
}

void ProviderEditorState::signOut() {
    auto signing = m_runtime.signOutOfSubscription();
    Q_UNUSED(signing);
}

// ---- Form -------------------------------------------------------------------------------------------

namespace {

QLabel* headline(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setAccessibleName(text);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

QLabel* secondary(const QString& text, QWidget* parent, double scale) {
    auto* l = textLabel(text, parent, true);
    scaleFont(l, scale);
    return l;
}

QPushButton* button(const QString& text, QWidget* parent, const QString& symbol = {}) {
    auto* b = new QPushButton(literalControlText(text), parent);
    if (!symbol.isEmpty()) b->setIcon(symbolIcon(symbol));
    // Screen readers get the text as written, not the form prepared for display by
    // literalControlText.
    b->setAccessibleName(text);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

ProviderEditor::ProviderEditor(RuntimeLink& runtime, QWidget* parent) : QWidget(parent), m_state(runtime) {
    setAccessibleName(QStringLiteral("Anbietereinstellungen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    for (const LlmProvider p : ProviderEditorState::rowProviders()) {
        auto* row = new QVBoxLayout;
        row->setSpacing(6);
        row->addWidget(headline(p.displayName(), this));
        auto* field = new QLineEdit(this);
        if (p.usesAPIKey()) {
            field->setEchoMode(QLineEdit::Password);
            field->setPlaceholderText(QStringLiteral("API-Schlüssel (gespeichert im Schlüsselbund)"));
            field->setAccessibleName(QStringLiteral("API-Schlüssel ") + p.displayName());
            // textEdited reports typing only, not setText or clear. Emptying or refilling a field
            // from code therefore does not write back into the state. The provider is captured by
            // value, as p changes with each pass.
            connect(field, &QLineEdit::textEdited, this, [this, p](const QString& t) { m_state.setKey(p, t); });
            m_keyFields.insert(p.rawValue(), field);
        } else {
            field->setPlaceholderText(QStringLiteral("Serveradresse"));
            field->setAccessibleName(QStringLiteral("Serveradresse ") + p.displayName());
            connect(field, &QLineEdit::textEdited, this, [this, p](const QString& t) { m_state.setEndpoint(p, t); });
            m_endpointFields.insert(p.rawValue(), field);
        }
        row->addWidget(field);
        column->addLayout(row);
    }

    auto* subscription = new QVBoxLayout;
    subscription->setSpacing(8);
    subscription->addWidget(headline(QStringLiteral("ChatGPT-Abo (Codex)"), this));
    auto* line = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    texts->addWidget(m_status);
    m_email = secondary(QString(), this, 0.85);
    texts->addWidget(m_email);
    line->addLayout(texts, 1);
    m_signOut = button(QStringLiteral("Abmelden"), this);
    m_signIn = button(QStringLiteral("Mit ChatGPT anmelden"), this, QStringLiteral("person.crop.circle.badge.checkmark"));
    line->addWidget(m_signOut);
    line->addWidget(m_signIn);
    subscription->addLayout(line);
    subscription->addWidget(secondary(QStringLiteral("Optionale Anmeldung über ein ChatGPT-Abo. Sie wird nur für dieses Modellangebot benötigt "
                                                     "und bleibt auf diesem Computer."),
                                      this, 0.9));
    column->addLayout(subscription);

    auto* buttons = new QHBoxLayout;
    auto* save = button(QStringLiteral("Einstellungen speichern"), this);
    auto* remove = button(QStringLiteral("Schlüssel entfernen"), this);
    auto* refresh = button(QStringLiteral("Modelle aktualisieren"), this, QStringLiteral("arrow.clockwise"));
    buttons->addWidget(save);
    buttons->addWidget(remove);
    buttons->addWidget(refresh);
    buttons->addStretch(1);
    column->addLayout(buttons);

    connect(save, &QPushButton::clicked, this, [this] { m_state.save(); });
    connect(remove, &QPushButton::clicked, this, [this] { m_state.removeStoredKeys(); });
    connect(refresh, &QPushButton::clicked, this, [this] { m_state.refreshModels(); });
    connect(m_signIn, &QPushButton::clicked, this, [this] { m_state.signIn(); });
    connect(m_signOut, &QPushButton::clicked, this, [this] { m_state.signOut(); });
    // Both connections must exist before loadEndpoints below: its changed signal causes the first
    // redraw, which sets the status text and decides which sign-in button shows.
    connect(&m_state, &ProviderEditorState::changed, this, &ProviderEditor::redraw);
    connect(&m_state, &ProviderEditorState::keysCleared, this, [this] {
        for (QLineEdit* f : std::as_const(m_keyFields)) f->clear();
    });
    m_state.loadEndpoints();
    // redraw leaves the address fields alone, so they are filled here.
    fillFields();
}

void ProviderEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Reloading then would throw away what the user has typed.
    if (event->spontaneous()) return;
    m_state.loadEndpoints();
    fillFields();
}

void ProviderEditor::fillFields() {
    for (auto it = m_endpointFields.constBegin(); it != m_endpointFields.constEnd(); ++it) {
        const auto p = LlmProvider::fromRawValue(it.key());
        const QString text = p ? m_state.endpoint(*p) : QString();
        // Setting an unchanged text would still move the cursor to the end and clear the field's
        // undo history.
        if (it.value()->text() != text) it.value()->setText(text);
    }
}

// Runs on each changed signal and reads everything afresh from the state, so calls in any order
// end in the same display of the sign-in block.
void ProviderEditor::redraw() {
    const QString status = m_state.signInStatusText();
    m_status->setText(status);
    m_status->setAccessibleName(status);
    const auto email = m_state.signInEmail();
    m_email->setText(email.value_or(QString()));
    m_email->setAccessibleName(email.value_or(QString()));
    m_email->setVisible(email.has_value());
    const bool signedIn = m_state.signedIn();
    m_signOut->setVisible(signedIn);
    m_signIn->setVisible(!signedIn);
    m_signIn->setEnabled(m_state.signInEnabled());
    if (const auto& message = m_state.message()) {
        // The message stays set until the alert's callback runs dismissMessage; the redraw that
        // follows finds none.
        m_alert.present(informationAlert(QStringLiteral("Sprachmodell-Anbieter"), *message), [this] { m_state.dismissMessage(); });
    }
}

}  // namespace ui::shared
