/*
 * Builds the widgets of four settings sections once and afterwards only rewrites what they show. A
 * click or keystroke goes to a ConnectionState method, and that object's changed signal brings
 * refresh, which copies the state back into the widgets. Refresh therefore has to be repeatable
 * and must not set off the handlers that led to it, hence the signal blockers and the comparisons
 * before writing. The admin rows are the exception: they are torn down and rebuilt, but only when
 * their lists differ from those last drawn.
 */
#include "ui/settings/connection_page.h"

#include "platform/paths.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/segmented_picker.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/settings/settings_state.h"

#include <QCheckBox>
#include <QTimer>
#include <QScrollArea>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ui::settings {

namespace {

QLabel* textLabel(const QString& text, QWidget* parent, double scale = 1.0, bool secondary = false) {
    auto* l = kit::textLabel(text, parent, secondary);
    if (scale != 1.0) kit::scaleFont(l, scale);
    return l;
}

// A label whose accessible name stays fixed while its text changes.
QLabel* namedLine(const QString& accessibleName, QWidget* parent, double scale = 1.0) {
    auto* l = textLabel(QString(), parent, scale);
    l->setAccessibleName(accessibleName);
    return l;
}

// refresh passes the full text on each redraw, so a label that already shows it is left alone.
void setText(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

QPushButton* button(const QString& text, QWidget* parent, const QString& accessibleName = {}, const QString& symbol = {}) {
    auto* b = new QPushButton(kit::literalControlText(text), parent);
    if (!symbol.isEmpty()) b->setIcon(kit::symbolIcon(symbol));
    // The raw text is used here, not the literalControlText result, so that what is done to the
    // caption for drawing can't reach the spoken name. Callers pass their own name where several
    // buttons share a caption.
    b->setAccessibleName(accessibleName.isEmpty() ? text : accessibleName);
    // In a QDialog a push button is auto-default unless told otherwise, and Enter in a text field
    // would then press one of them.
    b->setAutoDefault(false);
    return b;
}

QPushButton* destructiveButton(const QString& text, QWidget* parent, const QString& accessibleName = {}) {
    auto* b = button(text, parent, accessibleName);
    kit::markDestructive(b);
    return b;
}

// The one name serves as placeholder and accessible name; the placeholder vanishes once something
// is typed, the accessible name stays.
QLineEdit* field(const QString& name, QWidget* parent, bool secret = false) {
    auto* f = new QLineEdit(parent);
    f->setAccessibleName(name);
    f->setPlaceholderText(name);
    if (secret) f->setEchoMode(QLineEdit::Password);
    return f;
}

// Writes a state value into an input without disturbing the person typing. QLineEdit::setText
// moves the cursor to the end and drops the undo history, so equal text must return first: after a
// keystroke in the middle of the relay address the stored text already matches the field, and the
// cursor stays where it is.
void setField(QLineEdit* f, const QString& text) {
    if (f->text() == text) return;
    // setText emits textChanged; the blocker keeps a redraw from looking like an edit.
    const QSignalBlocker block(f);
    f->setText(text);
}

// A text with a symbol in front, as one row; the symbol's picture is named for screen readers.
QWidget* symbolRow(const QString& symbol, const QString& symbolName, QLabel* text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    auto* icon = new QLabel(row);
    icon->setPixmap(kit::symbolIcon(symbol).pixmap(16, 16));
    icon->setAccessibleName(symbolName);
    h->addWidget(icon, 0, Qt::AlignTop);
    // The row takes over the label, so hiding or deleting the row takes the text with it, whatever
    // parent the label was created with.
    text->setParent(row);
    h->addWidget(text, 1);
    return row;
}

QString relayAccountNote() {
    return QStringLiteral("Der Setup-Code ist nur einmal gültig. Neue Konten können nur mit einer Admin-Einladung erstellt werden.");
}

// Evaluated once, while the page is built; the folder path replaces %1.
QString dataLocationNote() {
    return QStringLiteral("Audio und Dokumente liegen im privaten Datenordner dieses Benutzers (%1). Aktiviere die "
                          "Festplattenverschlüsselung des Systems, um ruhende Daten auf dem Gerät zu verschlüsseln.")
        .arg(platform::paths::appDataFolder());
}

}  // namespace

// The order matters: the builders read m_connection's state class and the widgets' handlers use
// it, and refresh writes through widget pointers that are null until all four builders have run.
// Anything ConnectionState announced in its own constructor went unheard, because the connection
// to changed is made later; the closing refresh picks it up.
ConnectionPage::ConnectionPage(SettingsState& state, QWidget* parent)
    : SettingsPage(state, parent), m_connection(std::make_unique<ConnectionState>(state)) {
    buildConnection();
    buildRelayServer();
    buildRelayAccount();
    buildPairing();
    connect(m_connection.get(), &ConnectionState::changed, this, &ConnectionPage::refresh);
    refresh();
}

// Cuts the signal before the members go, since a changed signal from here on would run refresh on
// an object that is being taken apart.
ConnectionPage::~ConnectionPage() { m_connection->disconnect(this); }

void ConnectionPage::buildConnection() {
    auto* body = addSection(QStringLiteral("Verbindungsweg"));
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    m_relayMode = button(QStringLiteral("Relay"), row, {}, QStringLiteral("globe"));
    m_localMode = button(QStringLiteral("Lokales Netz"), row, {}, QStringLiteral("wifi"));
    // Checkable for the accent only: an unknown stored mode marks neither, so no exclusive group.
    for (QPushButton* b : {m_relayMode, m_localMode}) {
        // A checkable button flips its own mark on a click, whatever the state decides; refresh
        // puts the stored mode's mark back afterwards.
        b->setCheckable(true);
        kit::markExclusiveChoice(b);
        h->addWidget(b);
    }
    h->addStretch(1);
    // setChecked does not emit clicked, so the marks that refresh sets cannot select a mode.
    connect(m_relayMode, &QPushButton::clicked, this, [this] { m_connection->selectRelayMode(); });
    connect(m_localMode, &QPushButton::clicked, this, [this] { m_connection->selectLocalMode(); });
    body->addWidget(row);
    m_modeNote = namedLine(QStringLiteral("Hinweis Verbindungsweg"), this, 0.85);
    kit::setTextColour(m_modeNote, kit::secondaryTextColour(m_modeNote->palette()));
    body->addWidget(m_modeNote);
}

void ConnectionPage::buildRelayServer() {
    auto* body = addSection(QStringLiteral("Relay-Server"));
    m_relayURL = new QLineEdit(this);
    m_relayURL->setAccessibleName(QStringLiteral("HTTPS-Adresse des Relay-Servers"));
    m_relayURL->setPlaceholderText(QStringLiteral("https://relay.example.org"));
    // Each edit is stored at once, so there is no save step and the check button below passes no
    // text. textEdited stays silent when setField writes the field.
    connect(m_relayURL, &QLineEdit::textEdited, this, [this](const QString& text) { m_connection->setRelayURL(text); });
    body->addWidget(new kit::FormRow(QStringLiteral("HTTPS-Adresse des Relay-Servers"), m_relayURL, this));
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* check = button(QStringLiteral("Verbindung prüfen"), row);
    connect(check, &QPushButton::clicked, this, [this] { m_connection->checkRelayConnection(); });
    h->addWidget(check);
    h->addStretch(1);
    body->addWidget(row);
    m_addressNote = namedLine(QStringLiteral("Hinweis Relay-Adresse"), this, 0.85);
    kit::setTextColour(m_addressNote, kit::secondaryTextColour(m_addressNote->palette()));
    body->addWidget(m_addressNote);
}

void ConnectionPage::buildRelayAccount() {
    auto* body = addSection(QStringLiteral("Relay-Konto"));

    // Both account panels are built here and stay alive; refresh shows exactly one of them.
    // Switching by visibility keeps the widgets and their connections.
    m_signedOut = new QWidget(this);
    auto* out = new QVBoxLayout(m_signedOut);
    out->setContentsMargins(0, 0, 0, 0);
    std::vector<kit::SegmentedPicker::Choice> choices;
    for (RelayAccountAction a : allRelayAccountActions()) choices.push_back({rawValue(a), label(a), {}});
    m_action = new kit::SegmentedPicker(QStringLiteral("Aktion"), choices, m_signedOut);
    // The picker knows its choices only by raw string, so the answer has to be turned back into
    // the enum. A string that matches no action is ignored.
    connect(m_action, &kit::SegmentedPicker::activated, this, [this](const QString& raw) {
        if (const auto a = relayAccountActionFromRawValue(raw)) m_connection->setRelayAccountAction(*a);
    });
    out->addWidget(new kit::FormRow(QStringLiteral("Aktion"), m_action, m_signedOut));
    m_username = field(QStringLiteral("Benutzername"), m_signedOut);
    connect(m_username, &QLineEdit::textEdited, this, [this](const QString& t) { m_connection->setRelayAccountUsername(t); });
    out->addWidget(m_username);
    // The 12 in the placeholder repeats the limit in ConnectionState::canSubmitRelayAccount; the
    // two have to change together.
    m_password = field(QStringLiteral("Kennwort (mindestens 12 Zeichen)"), m_signedOut, true);
    connect(m_password, &QLineEdit::textEdited, this, [this](const QString& t) { m_connection->setRelayAccountPassword(t); });
    out->addWidget(m_password);
    m_setupCode = field(QStringLiteral("Einmaliger Setup-Code"), m_signedOut, true);
    connect(m_setupCode, &QLineEdit::textEdited, this, [this](const QString& t) { m_connection->setRelaySetupCode(t); });
    out->addWidget(m_setupCode);
    m_invitationCode = field(QStringLiteral("Einladungscode"), m_signedOut, true);
    connect(m_invitationCode, &QLineEdit::textEdited, this, [this](const QString& t) { m_connection->setRelayInvitationCode(t); });
    out->addWidget(m_invitationCode);
    auto* submitRow = new QWidget(m_signedOut);
    auto* sh = new QHBoxLayout(submitRow);
    sh->setContentsMargins(0, 0, 0, 0);
    // Title and accessible name are only starting values, since refresh replaces both to match the
    // chosen action.
    m_submit = button(ConnectionState::submitTitle(RelayAccountAction::login), submitRow, QStringLiteral("Relay-Konto absenden"));
    connect(m_submit, &QPushButton::clicked, this, [this] { m_connection->submitRelayAccountAction(); });
    sh->addWidget(m_submit);
    sh->addStretch(1);
    out->addWidget(submitRow);
    out->addWidget(textLabel(relayAccountNote(), m_signedOut, 0.85, true));
    body->addWidget(m_signedOut);

    m_signedIn = new QWidget(this);
    auto* in = new QVBoxLayout(m_signedIn);
    in->setContentsMargins(0, 0, 0, 0);
    m_signedInAs = namedLine(QStringLiteral("Angemeldet als"), m_signedIn);
    in->addWidget(new kit::FormRow(QStringLiteral("Angemeldet als"), m_signedInAs, m_signedIn));
    m_role = namedLine(QStringLiteral("Rolle"), m_signedIn);
    in->addWidget(new kit::FormRow(QStringLiteral("Rolle"), m_role, m_signedIn));
    auto* buttons = new QWidget(m_signedIn);
    auto* bh = new QHBoxLayout(buttons);
    bh->setContentsMargins(0, 0, 0, 0);
    m_refreshLists = button(QStringLiteral("Einladungen aktualisieren"), buttons);
    m_createInvitation = button(QStringLiteral("Einladung erstellen"), buttons);
    // A local variable is enough because refresh doesn't touch this button, unlike its two
    // neighbours, which depend on the admin role.
    auto* signOut = destructiveButton(QStringLiteral("Abmelden"), buttons);
    connect(m_refreshLists, &QPushButton::clicked, this, [this] { m_connection->refreshRelayAdminLists(); });
    connect(m_createInvitation, &QPushButton::clicked, this, [this] { m_connection->createRelayInvitation(); });
    connect(signOut, &QPushButton::clicked, this, [this] { m_connection->signOutRelayAccount(); });
    bh->addWidget(m_refreshLists);
    bh->addWidget(m_createInvitation);
    bh->addStretch(1);
    bh->addWidget(signOut);
    in->addWidget(buttons);
    // Holds no rows until drawAdminRows fills it; its own layout lets the rows be cleared without
    // touching the buttons above.
    m_adminLists = new QWidget(m_signedIn);
    m_adminRows = new QVBoxLayout(m_adminLists);
    m_adminRows->setContentsMargins(0, 0, 0, 0);
    in->addWidget(m_adminLists);
    body->addWidget(m_signedIn);

    // Belongs to neither panel, so a message survives the switch between them: the one set by a
    // successful sign-in appears just as the form disappears.
    m_accountStatus = namedLine(QStringLiteral("Status Relay-Konto"), this, 0.85);
    kit::setTextColour(m_accountStatus, kit::secondaryTextColour(m_accountStatus->palette()));
    m_accountStatus->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->addWidget(m_accountStatus);
}

void ConnectionPage::buildPairing() {
    auto* body = addSection(QStringLiteral("Pairing mit iPhone"));
    m_serverRunning = new QCheckBox(QStringLiteral("Server aktiv"), this);
    m_serverRunning->setAccessibleName(QStringLiteral("Server aktiv"));
    // toggled also fires for setChecked, which is why refresh blocks this box's signals while it
    // copies the server's state into it.
    connect(m_serverRunning, &QCheckBox::toggled, this, [this](bool on) { m_connection->setServerRunning(on); });
    body->addWidget(m_serverRunning);
    m_serverError = namedLine(QStringLiteral("Serverfehler"), this, 0.9);
    kit::setTextColour(m_serverError, kit::errorTextColour());
    m_serverError->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // refresh hides the returned row, not the label, so the warning symbol disappears along with
    // the text.
    m_serverErrorRow = symbolRow(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Warnung"), m_serverError, this);
    body->addWidget(m_serverErrorRow);
    auto* setupRow = new QWidget(this);
    auto* suh = new QHBoxLayout(setupRow);
    suh->setContentsMargins(0, 0, 0, 0);
    auto* setup = button(QStringLiteral("Einrichtung erneut anzeigen"), setupRow, {}, QStringLiteral("macbook.and.iphone"));
    connect(setup, &QPushButton::clicked, this, [this] { m_connection->showSetupAssistant(); });
    suh->addWidget(setup);
    suh->addStretch(1);
    body->addWidget(setupRow);

    // The QR block: the code on a white card beside the offer's details.
    m_qrBlock = new QWidget(this);
    auto* qh = new QHBoxLayout(m_qrBlock);
    qh->setContentsMargins(0, 0, 0, 0);
    qh->setSpacing(14);
    auto* card = new QFrame(m_qrBlock);
    card->setObjectName(QStringLiteral("qrCard"));
    // The selector names this one frame, so its border and background don't spread to the label
    // inside.
    card->setStyleSheet(QStringLiteral("#qrCard { background: white; border: 1px solid #d8d8d8; border-radius: 12px; }"));
    auto* ch = new QVBoxLayout(card);
    ch->setContentsMargins(20, 20, 20, 20);
    m_qrImage = new QLabel(card);
    m_qrImage->setAccessibleName(QStringLiteral("Pairing-QR-Code"));
    // Has to match the size refresh scales the code to: a larger picture would be cut off, a
    // smaller one would leave a gap inside the card.
    m_qrImage->setFixedSize(360, 360);
    ch->addWidget(m_qrImage);
    qh->addWidget(card, 0, Qt::AlignTop);
    auto* details = new QWidget(m_qrBlock);
    auto* dv = new QVBoxLayout(details);
    dv->setContentsMargins(0, 0, 0, 0);
    dv->setSpacing(8);
    m_offerState = namedLine(QStringLiteral("Pairing-Status"), details);
    QFont hf = m_offerState->font();
    hf.setBold(true);
    m_offerState->setFont(hf);
    dv->addWidget(symbolRow(QStringLiteral("qrcode"), QStringLiteral("QR-Code"), m_offerState, details));
    m_validUntil = namedLine(QStringLiteral("Gültig bis"), details, 0.85);
    kit::setTextColour(m_validUntil, kit::secondaryTextColour(m_validUntil->palette()));
    dv->addWidget(m_validUntil);
    dv->addWidget(textLabel(QStringLiteral("In der iPhone-App unter Einstellungen → Backend-Verbindung den QR-Code scannen."), details, 0.85, true));
    auto* renew = button(QStringLiteral("Neuen QR-Code erzeugen"), details);
    // Makes the same call as the first generate button; ConnectionState draws no line between a
    // first code and a replacement.
    connect(renew, &QPushButton::clicked, this, [this] { m_connection->startPairing(); });
    m_revoke = destructiveButton(QStringLiteral("Pairing widerrufen"), details);
    connect(m_revoke, &QPushButton::clicked, this, [this] { m_connection->unpair(); });
    for (QPushButton* b : {renew, m_revoke}) dv->addWidget(b, 0, Qt::AlignLeft);
    dv->addStretch(1);
    qh->addWidget(details, 1);
    body->addWidget(m_qrBlock);

    // The status rows while there is no QR code.
    m_statusRows = new QWidget(this);
    // These rows take the place of m_qrBlock and are not shown together with it. Everything
    // inside, the connection error included, is therefore out of sight while a code is displayed.
    auto* sv = new QVBoxLayout(m_statusRows);
    sv->setContentsMargins(0, 0, 0, 0);
    m_pairingState = namedLine(QStringLiteral("Pairing-Status"), m_statusRows);
    kit::setTextColour(m_pairingState, kit::secondaryTextColour(m_pairingState->palette()));
    sv->addWidget(symbolRow(QStringLiteral("qrcode"), QStringLiteral("QR-Code"), m_pairingState, m_statusRows));
    m_heartbeatError = namedLine(QStringLiteral("Verbindungsfehler"), m_statusRows, 0.9);
    m_heartbeatError->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_heartbeatRow = symbolRow(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Warnung"), m_heartbeatError, m_statusRows);
    sv->addWidget(m_heartbeatRow);
    // An old pairing gets its own revoke button here, because the one beside the QR code is hidden
    // along with the QR block.
    m_oldPairing = new QWidget(m_statusRows);
    auto* ov = new QVBoxLayout(m_oldPairing);
    ov->setContentsMargins(0, 0, 0, 0);
    auto* warning = textLabel(QStringLiteral("Diese Kopplung unterstützt den HTTPS-Relay noch nicht. Bitte widerrufen und neu koppeln."),
                              m_oldPairing, 0.85);
    kit::setTextColour(warning, kit::warningTextColour());
    ov->addWidget(warning);
    auto* revokeOld = destructiveButton(QStringLiteral("Altes Pairing widerrufen"), m_oldPairing);
    connect(revokeOld, &QPushButton::clicked, this, [this] { m_connection->unpair(); });
    ov->addWidget(revokeOld, 0, Qt::AlignLeft);
    sv->addWidget(m_oldPairing);
    m_generating = new QWidget(m_statusRows);
    auto* gh = new QHBoxLayout(m_generating);
    gh->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(m_generating);
    // A range of 0 to 0 makes QProgressBar show a busy animation instead of a percentage, as there
    // is no progress to measure.
    spinner->setRange(0, 0);
    spinner->setFixedWidth(120);
    spinner->setAccessibleName(QStringLiteral("QR-Code wird erzeugt …"));
    gh->addWidget(spinner);
    gh->addWidget(textLabel(QStringLiteral("QR-Code wird erzeugt …"), m_generating));
    gh->addStretch(1);
    sv->addWidget(m_generating);
    // refresh disables this button while a code is being generated, so a second click cannot ask
    // for another one.
    m_generate = button(QStringLiteral("QR-Code für iPhone erzeugen"), m_statusRows);
    connect(m_generate, &QPushButton::clicked, this, [this] { m_connection->startPairing(); });
    sv->addWidget(m_generate, 0, Qt::AlignLeft);
    body->addWidget(m_statusRows);

    body->addWidget(textLabel(dataLocationNote(), this, 0.85, true));
}

// Copies the whole state into the widgets in one pass, without regard to what changed. It should
// not alter the state itself, because a change made here would emit changed and enter refresh
// again.
void ConnectionPage::refresh() {
    const auto& s = m_connection->state();
    // One copy serves the whole pass, so the QR block, the rows and the texts can't describe
    // different moments.
    const PairingState p = m_connection->pairing();

    // "Verbindungsweg": the accent marks the stored mode; an unknown one marks neither.
    {
        const QSignalBlocker a(m_relayMode), b(m_localMode);
        // Needed even when the mode stays the same: clicking the mode already in use unchecks its
        // button, and clicking "Relay" when ConnectionState refuses the switch checks the wrong
        // one. ConnectionState emits changed in both cases, and these two lines restore the marks.
        m_relayMode->setChecked(ConnectionState::relayModeMarked());
        m_localMode->setChecked(ConnectionState::localModeMarked());
    }
    setText(m_modeNote, ConnectionState::connectionNote());

    setField(m_relayURL, ConnectionState::relayURL());
    setText(m_addressNote, m_connection->relayAddressNote());

    // "Relay-Konto": the form waits for the stored account before it offers a sign-in.
    const bool signedIn = s.relayAccount.has_value();
    m_signedOut->setVisible(!signedIn);
    m_signedIn->setVisible(signedIn);
    m_signedOut->setEnabled(s.relayAccountLoaded);
    m_action->setSelected(rawValue(s.relayAccountAction));
    // After a successful sign-in the state has emptied the password and both codes, and these
    // calls empty the inputs to match. The username is kept, so it is there again after signing
    // out.
    setField(m_username, s.relayAccountUsername);
    setField(m_password, s.relayAccountPassword);
    setField(m_setupCode, s.relaySetupCode);
    setField(m_invitationCode, s.relayInvitationCode);
    // Hiding leaves the text in place: a setup code typed before looking at another action is
    // still there on return.
    m_setupCode->setVisible(s.relayAccountAction == RelayAccountAction::setup);
    m_invitationCode->setVisible(s.relayAccountAction == RelayAccountAction::redeem);
    const QString submit = ConnectionState::submitTitle(s.relayAccountAction);
    // The caption follows the action, for example "Einladung annehmen" for redeem, and the
    // accessible name has to be renewed with it because button() set it once at creation.
    m_submit->setText(kit::literalControlText(submit));
    m_submit->setAccessibleName(submit);
    m_submit->setEnabled(m_connection->canSubmitRelayAccount());
    // relayAccount may be read only when it holds a value. Without one the labels keep their old
    // text, out of sight in the hidden panel.
    if (signedIn) {
        setText(m_signedInAs, s.relayAccount->account.username);
        setText(m_role, m_connection->roleText());
    }
    m_refreshLists->setEnabled(m_connection->isAdmin());
    m_createInvitation->setEnabled(m_connection->isAdmin());
    m_adminLists->setVisible(m_connection->isAdmin());
    // Called without asking for the admin role, because after a sign-out the lists are empty and
    // the old rows have to go.
    drawAdminRows();
    m_accountStatus->setVisible(s.relayAccountStatus.has_value());
    setText(m_accountStatus, s.relayAccountStatus.value_or(QString()));

    // "Pairing mit iPhone".
    {
        // Without the blocker, a server started elsewhere would tick the box, emit toggled and
        // send setServerRunning(true) back to the runtime.
        const QSignalBlocker block(m_serverRunning);
        m_serverRunning->setChecked(p.serverRunning);
    }
    m_serverErrorRow->setVisible(p.serverError.has_value());
    setText(m_serverError, p.serverError.value_or(QString()));
    const bool qr = p.qrImage.has_value();
    // Has to be read before setVisible below. isHidden asks for the block's own flag, not whether
    // it can be seen, so a page lying behind another doesn't count as a new code. A renewed code
    // in a block already shown doesn't scroll either.
    const bool qrAppears = qr && m_qrBlock->isHidden();
    m_qrBlock->setVisible(qr);
    m_statusRows->setVisible(!qr);
    // A code made further down the page is scrolled into view once its block has its size.
    if (qrAppears) {
        // A zero timer waits until the event loop runs again, when the layout has had a chance to
        // settle. With m_qrBlock as context the call is dropped if the block is deleted first.
        QTimer::singleShot(0, m_qrBlock, [block = m_qrBlock] {
            // The page doesn't know its container, so this climbs to the nearest scroll area and
            // does nothing if there is none.
            for (QWidget* w = block->parentWidget(); w; w = w->parentWidget()) {
                if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                    scroll->ensureWidgetVisible(block, 0, 0);
                    break;
                }
            }
        });
    }
    const QString stateText = p.state.statusText();
    if (qr) {
        // FastTransformation repeats pixels instead of blending them, which keeps the code's edges
        // hard for the camera. A 36-pixel image becomes blocks of 10 by 10; a 50-pixel one gets
        // blocks 7 or 8 pixels wide, because 360 / 50 is 7.2.
        m_qrImage->setPixmap(QPixmap::fromImage(p.qrImage->scaled(360, 360, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
        setText(m_offerState, stateText);
        const auto until = m_connection->validUntilText();
        m_validUntil->setVisible(until.has_value());
        setText(m_validUntil, until ? QStringLiteral("Gültig bis ") + *until : QString());
        // Only a pairing that exists can be revoked.
        m_revoke->setVisible(p.paired);
    } else {
        // Drops the picture so that a withdrawn code doesn't linger in the hidden label.
        m_qrImage->clear();
        setText(m_pairingState, stateText);
    }
    m_heartbeatRow->setVisible(p.lastHeartbeatError.has_value());
    setText(m_heartbeatError, p.lastHeartbeatError.value_or(QString()));
    // Set on each pass because one label serves both cases: an expired session is coloured as an
    // error, other heartbeat failures as a warning.
    kit::setTextColour(m_heartbeatError, p.pairingSessionExpired ? kit::errorTextColour() : kit::warningTextColour());
    m_oldPairing->setVisible(m_connection->showsOldPairingWarning());
    m_generating->setVisible(m_connection->isGenerating());
    m_generate->setEnabled(!m_connection->isGenerating());

    presentRelayAlert();
}

// Rebuilds the rows only when the filtered lists differ from those drawn last. refresh comes here
// on each edit of the relay address as well, and a needless rebuild would replace buttons that may
// hold the keyboard focus.
void ConnectionPage::drawAdminRows() {
    const auto invitations = m_connection->listedInvitations();
    const auto accounts = m_connection->listedAccounts();
    // m_adminDrawn lets the first call through even with two empty lists, which would otherwise
    // equal the empty lists in the members.
    if (m_adminDrawn && invitations == m_drawnInvitations && accounts == m_drawnAccounts) return;
    m_adminDrawn = true;
    m_drawnInvitations = invitations;
    m_drawnAccounts = accounts;
    clearLayout(m_adminRows);
    auto row = [this](const QString& symbol, const QString& symbolName, const QString& text, QPushButton* action) {
        auto* r = new QWidget(m_adminLists);
        auto* h = new QHBoxLayout(r);
        h->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(r);
        icon->setPixmap(kit::symbolIcon(symbol).pixmap(16, 16));
        icon->setAccessibleName(symbolName);
        h->addWidget(icon);
        h->addWidget(textLabel(text, r, 0.9));
        h->addStretch(1);
        // The row becomes the button's parent, so a row that is deleted takes its button and that
        // button's connection with it.
        action->setParent(r);
        h->addWidget(action);
        m_adminRows->addWidget(r);
    };
    for (const auto& invitation : invitations) {
        const QString text = QStringLiteral("Einladung bis ") + invitation.expiresAt;
        // Several rows carry the same caption, so the accessible name adds the row's own text to
        // tell the buttons apart.
        auto* revoke = destructiveButton(QStringLiteral("Widerrufen"), m_adminLists, QStringLiteral("Widerrufen ") + text);
        // The id is copied into the handler because the list it comes from is a local variable,
        // gone before anyone can click.
        connect(revoke, &QPushButton::clicked, this, [this, id = invitation.id] { m_connection->revokeRelayInvitation(id); });
        row(QStringLiteral("person.badge.key"), QStringLiteral("Einladung"), text, revoke);
    }
    for (const auto& account : accounts) {
        auto* revoke =
            destructiveButton(QStringLiteral("Zugang widerrufen"), m_adminLists, QStringLiteral("Zugang widerrufen ") + account.username);
        connect(revoke, &QPushButton::clicked, this, [this, id = account.id] { m_connection->revokeRelayAccount(id); });
        row(QStringLiteral("person"), QStringLiteral("Zugang"), account.username, revoke);
    }
}

// Turns the showingRelayHealthAlert flag into a message box. The flag stays true until the box is
// dismissed and refresh calls this each time, so an open box has to be recognised or a redraw
// would ask for another.
void ConnectionPage::presentRelayAlert() {
    const auto& s = m_connection->state();
    if (!s.showingRelayHealthAlert) return;
    const QString text = s.relayHealthStatus.value_or(QString());
    // A later check that ends while the alert is open replaces its text; no second box.
    if (m_relayAlert.isOpen()) {
        if (QMessageBox* box = m_relayAlert.box(); box && box->informativeText() != text) box->setInformativeText(text);
        return;
    }
    // The callback clears the flag; without that the next refresh would open the alert again. The
    // plain pointer is good for as long as the presenter lives, because m_relayAlert is destroyed
    // before m_connection.
    ConnectionState* connection = m_connection.get();
    m_relayAlert.present(kit::informationAlert(QStringLiteral("Relay-Verbindung"), text), [connection] { connection->dismissRelayHealthAlert(); });
}

}  // namespace ui::settings
