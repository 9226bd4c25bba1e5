/*
 * Provides the frame shared by the settings pages: a column of titled sections, small note and
 * error labels, and the emptying of layouts that are rebuilt. A page calls addSection for each
 * section and fills the returned body layout; its refresh can then clear and refill row layouts
 * inside that body without touching the section itself.
 */
#include "ui/settings/settings_page.h"

#include "ui/kit/views.h"
#include "ui/settings/page_controls.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace ui::settings {

namespace {

using controls::plainLabel;

}  // namespace

SettingsPage::SettingsPage(SettingsState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(18, 18, 18, 18);
    m_column->setSpacing(18);
    // This stretch stays the last item of the column and takes up the spare height, which keeps
    // the sections at the top.
    m_column->addStretch(1);
}

QStringList SettingsPage::sectionHeaders() const { return m_headers; }

QVBoxLayout* SettingsPage::addSection(const QString& header) {
    auto* section = new QWidget(this);
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* title = new QLabel(header, section);
    title->setTextFormat(Qt::PlainText);
    title->setAccessibleName(header);
    title->setProperty("sectionHeader", true);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    v->addWidget(title);
    auto* body = new QFrame(section);
    body->setFrameShape(QFrame::StyledPanel);
    body->setAutoFillBackground(true);
    QPalette p = body->palette();
    // The frame fills itself with the Window colour, so that role is given the Base colour to set
    // the body off from the page.
    p.setColor(QPalette::Window, p.color(QPalette::Base));
    body->setPalette(p);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(12, 10, 12, 10);
    bodyLayout->setSpacing(8);
    v->addWidget(body);
    // Inserts before the closing stretch: the first section finds one item and goes to index 0,
    // the second finds two and goes to index 1.
    m_column->insertWidget(m_column->count() - 1, section);
    m_headers.append(header);
    return bodyLayout;
}

QLabel* SettingsPage::note(const QString& text, QWidget* parent) { return plainLabel(text, parent, 0.9, true); }

QLabel* SettingsPage::redLine(const QString& accessibleName, QWidget* parent) {
    auto* l = kit::textLabel(QString(), parent);
    l->setAccessibleName(accessibleName);
    kit::setTextColour(l, kit::errorTextColour());
    kit::scaleFont(l, 0.9);
    // Starts hidden; the page shows it once there is an error text.
    l->hide();
    return l;
}

void SettingsPage::clearLayout(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, because a rebuild can start in the click handler
            // of a button in one of these rows. Hiding at once keeps the old row from being drawn
            // next to its replacement.
            w->hide();
            w->deleteLater();
        }
        // A nested layout is emptied here first, one level deep, since deleting a layout item does
        // not delete the widget it refers to.
        if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                if (QWidget* w = inner->widget()) {
                    w->hide();
                    w->deleteLater();
                }
                delete inner;
            }
        }
        // For a nested layout, item and l are the same object, so this deletes it after it has
        // been emptied. For a widget it frees only the wrapper.
        delete item;
    }
}

}  // namespace ui::settings
