/*
 * Builds the page for desktop notices and the iPhone test, and keeps its two message lines and the
 * test button in step with NotificationsState. A click starts a task there, and the changed signal
 * brings redraw() back to read the outcome. The page keeps no result itself, so redraw() can run
 * as often as needed once the constructor has made the widgets.
 */
#include "ui/settings/notifications_page.h"

#include "ui/kit/literal_text.h"
#include "ui/kit/views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui::settings {

namespace {

QLabel* footnote(const QString& text, QWidget* parent) {
    auto* l = kit::textLabel(text, parent, true);
    kit::scaleFont(l, 0.9);
    return l;
}

QPushButton* button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(ui::kit::literalControlText(text), parent);
    b->setAccessibleName(text);
    // Inside a dialog a push button is auto-default, and Enter could then press it.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

NotificationsPage::NotificationsPage(SettingsState& state, QWidget* parent) : SettingsPage(state, parent), m_notifications(state) {
    auto* body = addSection(QStringLiteral("Desktop-Mitteilungen"));
    body->addWidget(footnote(QStringLiteral("Bei abgeschlossener oder fehlgeschlagener Verarbeitung zeigt der Mitteilungsdienst des Desktops eine "
                                            "Systemmitteilung. Ein Klick darauf öffnet die zugehörige Aufnahme."),
                             this));
    auto* check = button(QStringLiteral("Mitteilungsberechtigung prüfen"), this);
    connect(check, &QPushButton::clicked, this, [this] {
        // A QCoro task starts at once and runs on after its handle is dropped, so the click
        // returns without waiting for the answer.
        auto checking = m_notifications.checkNotificationService();
        Q_UNUSED(checking);
    });
    body->addWidget(check, 0, Qt::AlignLeft);
    m_serviceMessage = footnote(QString(), this);
    m_serviceMessage->setAccessibleName(QStringLiteral("Mitteilungsdienst"));
    m_serviceMessage->hide();
    body->addWidget(m_serviceMessage);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    body->addWidget(divider);
    body->addWidget(footnote(QStringLiteral("iPhone-Mitteilungen werden sicher über den Handshake-Dienst versendet. Apple-Developer-Zugangsdaten "
                                            "werden nicht auf diesem Computer gespeichert."),
                             this));
    auto* row = new QHBoxLayout;
    m_test = button(QStringLiteral("Test an registrierte iPhones senden"), this);
    connect(m_test, &QPushButton::clicked, this, [this] {
        auto sending = m_notifications.sendTestNotification();
        Q_UNUSED(sending);
    });
    row->addWidget(m_test);
    row->addStretch(1);
    body->addLayout(row);
    m_pushLine = footnote(QString(), this);
    m_pushLine->setAccessibleName(QStringLiteral("Push-Status"));
    m_pushLine->hide();
    body->addWidget(m_pushLine);

    // A hidden page skips the drawing; refresh() draws whether the page is visible or not and so
    // catches up on what was missed.
    connect(&m_notifications, &NotificationsState::changed, this, [this] {
        if (isVisible()) redraw();
    });
    redraw();
}

void NotificationsPage::refresh() { redraw(); }

void NotificationsPage::redraw() {
    // One optional drives both text and visibility: without a value the label is emptied and
    // hidden, so no old message stays behind for a screen reader.
    const auto& message = m_notifications.serviceMessage();
    m_serviceMessage->setText(message.value_or(QString()));
    m_serviceMessage->setVisible(message.has_value());
    // The stored pairing is read anew at each drawing.
    m_test->setEnabled(m_notifications.canSendTest());
    const auto line = m_notifications.pushLine();
    m_pushLine->setText(line.value_or(QString()));
    m_pushLine->setVisible(line.has_value());
}

}  // namespace ui::settings
