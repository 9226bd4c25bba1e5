/*
 * Draws the sidebar's clickable rows and builds the column around them: a scrolling stack of
 * collapsible sections above a fixed footer. The constructor makes only the frame and the footer's
 * labels; attach() then connects the sources of the footer's state and has the first rows drawn.
 * From there rebuild() redraws when a signature of the window's state differs from the last one
 * drawn, and refreshNow() redraws regardless, both by discarding the rows and making new ones. The
 * scroll position is put back one event loop turn later. List counts are filled in at once where
 * one pass can supply them, otherwise one list at a time from a queue driven by a zero-length
 * timer.
 */
#include "ui/window/sidebar.h"

#include "ui/window/column_widths.h"

#include "pairing/controller.h"
#include "server/api_server.h"
#include "store/library_store.h"
#include "ui/kit/eliding.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/window/style.h"
#include "ui/window/texts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui {

// ---- Row ---------------------------------------------------------------------------------------

SidebarRow::SidebarRow(Look look, QWidget* parent) : QAbstractButton(parent), m_look(std::move(look)) {
    setAccessibleName(m_look.title);
    // The title is drawn by paintEvent; as the button's text it must not become a shortcut.
    setText(kit::literalControlText(m_look.title));
    setCursor(Qt::PointingHandCursor);
    // Rows are reached with the Tab key, while a click leaves the focus where it was, so a mouse
    // click does not leave the row with the focus tint of paintEvent.
    setFocusPolicy(Qt::TabFocus);
    // The height stays at the size hint's; the width follows the column.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (!m_look.trailing.isEmpty()) setAccessibleDescription(m_look.trailing);
}

// Also serves counts that arrive after the row is on screen. A repaint is enough, without a new
// layout pass, because sizeHint() does not depend on the trailing text.
void SidebarRow::setTrailing(const QString& text) {
    if (m_look.trailing == text) return;
    m_look.trailing = text;
    setAccessibleDescription(text);
    update();
}

// The width is only a starting value, since the row expands sideways. A font 16 pixels high gives
// a row of 30.
QSize SidebarRow::sizeHint() const { return {200, fontMetrics().height() + 14}; }

void SidebarRow::enterEvent(QEnterEvent*) {
    m_hover = true;
    update();
}
void SidebarRow::leaveEvent(QEvent*) {
    m_hover = false;
    update();
}

// Draws from both ends towards the middle: symbol at the left, then the trailing text at the
// right, and last the title in whatever width is left between x and right. The title has to come
// last because the trailing text decides where it must end.
void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const QColor accent = style::accent(pal);
    // For a row 200 wide and 30 high this runs from 4 to 196 across and from 1 to 29 down, which
    // leaves a thin gap between the fills of neighbouring rows.
    const QRectF r = QRectF(rect()).adjusted(4, 1, -4, -1);
    if (m_look.highlighted || m_hover || hasFocus()) {
        QColor fill = accent;
        // The chosen row keeps its stronger tint under the pointer or with the focus; hover and
        // focus share the weaker one.
        fill.setAlphaF(m_look.highlighted ? 0.14f : 0.06f);
        QPainterPath path;
        path.addRoundedRect(r, 6, 6);
        p.fillPath(path, fill);
    }
    const QColor text = m_look.highlighted ? accent : style::primary(pal);
    // A colour set in the look wins even on a chosen row, so a smart list keeps its purple symbol
    // while its title turns to the accent colour.
    const QColor symbolColour = m_look.symbolColour.value_or(m_look.highlighted ? accent : kit::secondaryTextColour(pal));
    const int iconSize = 16;
    // With r starting at 4, x is 12, the symbol covers 13 to 29 and the title begins at 40.
    int x = int(r.left()) + 8;
    const int cy = height() / 2;
    p.drawPixmap(QRect(x + 1, cy - iconSize / 2, iconSize, iconSize), kit::tintedPixmap(m_look.symbol, symbolColour, iconSize));
    x += 18 + 10;

    int right = int(r.right()) - 8;
    if (!m_look.trailing.isEmpty()) {
        QFont f = style::scaledFont(font(), 0.85, m_look.badge ? QFont::DemiBold : QFont::Normal);
        f.setStyleHint(QFont::Monospace);
        p.setFont(f);
        // Measured with the same reduced font that draws the text; the row's own metrics would
        // give a wrong width for the capsule and for the title's limit.
        const QFontMetrics fm(f);
        const int w = fm.horizontalAdvance(m_look.trailing);
        if (m_look.badge) {
            // In a row 200 wide, right is 188 here. A text 20 wide gets a capsule from 154 to 188,
            // and the title must end at 148.
            const QRectF pill(right - w - 14, cy - fm.height() / 2.0 - 3, w + 14, fm.height() + 6);
            QPainterPath path;
            path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
            p.fillPath(path, style::quaternaryFill(pal));
            p.setPen(m_look.highlighted ? accent : kit::secondaryTextColour(pal));
            p.drawText(pill, Qt::AlignCenter, m_look.trailing);
            right = int(pill.left()) - 6;
        } else {
            p.setPen(m_look.highlighted ? accent : kit::secondaryTextColour(pal));
            p.drawText(QRect(right - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight, m_look.trailing);
            // Without a capsule the same text of 20 moves the title's limit from 188 to 162.
            right -= w + 6;
        }
    }
    // Back to the row's font, because the trailing text may have left the smaller one in the
    // painter while fontMetrics() below measures the row's.
    p.setFont(font());
    p.setPen(text);
    // In a very narrow row the trailing text can leave less than nothing, so the width given for
    // shortening stops at 0.
    const QString elided = fontMetrics().elidedText(m_look.title, Qt::ElideRight, std::max(0, right - x));
    p.drawText(QRect(x, 0, right - x, height()), Qt::AlignVCenter | Qt::AlignLeft, elided);
}

// ---- Sidebar -----------------------------------------------------------------------------------

Sidebar::Sidebar(MainWindowState& windowState, QWidget* parent) : QWidget(parent), m_windowState(windowState) {
    setAccessibleName(QStringLiteral("Seitenleiste"));
    setMinimumWidth(columns::kSidebarMinimum);
    setMaximumWidth(columns::kSidebarMaximum);
    setAutoFillBackground(true);
    QPalette pal = palette();
    // A factor just over 100 makes the column slightly darker than the window's own background. It
    // shows because the widget fills its background itself.
    pal.setColor(QPalette::Window, pal.color(QPalette::Window).darker(103));
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setAccessibleName(QStringLiteral("Seitenleiste"));
    // The rows take the focus, not the area around them (which would report the focus twice,
    // once for itself and once for its viewport).
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, so rows stretch and shorten their titles with the
    // column, and no horizontal scroll bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(6, 10, 6, 10);
    m_contentLayout->setSpacing(0);
    scroll->setWidget(m_content);
    outer->addWidget(scroll, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: palette(mid);"));
    outer->addWidget(divider);

    auto* footer = new QWidget(this);
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(14, 14, 14, 14);
    footerLayout->setSpacing(7);
    // Makes one footer line and hands its two labels back through the references, which are the
    // members updateFooter() later fills. Plain text format keeps a status that contains markup
    // characters from being rendered as rich text.
    auto line = [&](QLabel*& icon, QLabel*& text) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        icon = new QLabel(footer);
        icon->setFixedSize(16, 16);
        text = new QLabel(footer);
        text->setTextFormat(Qt::PlainText);
        row->addWidget(icon);
        row->addWidget(text, 1);
        footerLayout->addLayout(row);
    };
    // Takes the top place in the footer but stays hidden, and so takes no room, until
    // updateFooter() finds a read failure.
    line(m_libraryIcon, m_libraryLine);
    m_libraryIcon->hide();
    m_libraryLine->hide();
    line(m_serverIcon, m_serverLine);
    line(m_phoneIcon, m_phoneLine);
    outer->addWidget(footer);

    // Fires once per start, as soon as the event loop gets to it. countNext() starts it again
    // while lists remain, which lets painting and input in between two counts.
    m_countTimer.setSingleShot(true);
    m_countTimer.setInterval(0);
    connect(&m_countTimer, &QTimer::timeout, this, &Sidebar::countNext);
}

// Needs a window state that already has its library, since the store is used at once. Either
// pointer may be null: without a server the footer reads offline, without a pairing controller the
// runtime link supplies the phone's state. Each call adds its connections, so it is meant to be
// called once.
void Sidebar::attach(server::ApiServer* server, pairing::DirectPairingController* pairing) {
    m_server = server;
    m_pairing = pairing;
    if (m_server) connect(m_server, &server::ApiServer::isRunningChanged, this, &Sidebar::updateFooter);
    connect(&m_windowState.store(), &store::LibraryStore::libraryUnreadable, this, &Sidebar::updateFooter);
    // The choice of source must match the one in updateFooter(), or the footer would show one
    // source and listen to the other.
    if (m_pairing) connect(m_pairing, &pairing::DirectPairingController::changed, this, &Sidebar::updateFooter);
    else connect(&m_windowState.runtime(), &RuntimeLink::pairingChanged, this, &Sidebar::updateFooter);
    updateFooter();
    rebuild();
}

// Counts a single list per call. Entries whose row is already gone are dropped without costing a
// turn: with three entries and the first row deleted, this call drops the first and counts the
// second, and the third waits for the next turn.
void Sidebar::countNext() {
    while (!m_pendingCounts.isEmpty()) {
        const auto [row, id] = m_pendingCounts.takeFirst();
        if (!row) continue;
        row->setTrailing(texts::groupedNumber(m_windowState.store().displayRecordings(id, std::nullopt, std::nullopt).size()));
        break;
    }
    if (!m_pendingCounts.isEmpty()) m_countTimer.start();
}

void Sidebar::updateFooter() {
    // A disk that fails to read part of the library makes recordings missing from the lists and
    // changes fail: the person is told so where the window's state is, for as long as it lasts.
    const std::optional<QString> unreadable = m_windowState.attached() ? m_windowState.store().libraryReadFailure() : std::nullopt;
    // Set both ways on each call, so the line also disappears again once the store no longer
    // reports a failure.
    m_libraryIcon->setVisible(unreadable.has_value());
    m_libraryLine->setVisible(unreadable.has_value());
    if (unreadable) {
        kit::elideLabelText(m_libraryLine, *unreadable);
        m_libraryIcon->setPixmap(kit::tintedPixmap(QStringLiteral("exclamationmark.triangle.fill"), style::red(), 16));
        m_libraryIcon->setAccessibleName(*unreadable);
        QPalette lp = m_libraryLine->palette();
        lp.setColor(QPalette::WindowText, style::red());
        m_libraryLine->setPalette(lp);
    }

    // The pointer empties itself when the server is destroyed, which then reads as offline.
    const bool running = m_server && m_server->isRunning();
    // One line each: a long status ends in "…" at the column's edge rather than widening it, and
    // its tooltip holds it whole.
    kit::elideLabelText(m_serverLine, running ? QStringLiteral("Server: Online") : QStringLiteral("Server: Offline"));
    m_serverIcon->setPixmap(kit::tintedPixmap(running ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
                                                running ? style::green() : style::red(), 16));
    m_serverIcon->setAccessibleName(m_serverLine->accessibleName());
    QPalette sp = m_serverLine->palette();
    sp.setColor(QPalette::WindowText, running ? style::green() : style::red());
    m_serverLine->setPalette(sp);

    // The program's controller where the window has one, else what the runtime link says.
    const auto state = m_pairing ? m_pairing->state() : m_windowState.runtime().pairing().state;
    using K = pairing::DirectPairingController::StateKind;
    // The starting symbol and colour stand for the kinds not tested below. Only a connected phone
    // changes the colour; an error or an idle link changes the symbol and stays in the secondary
    // colour.
    QString symbol = QStringLiteral("iphone.radiowaves.left.and.right");
    QColor colour = kit::secondaryTextColour(palette());
    if (state.kind == K::connected) {
        symbol = QStringLiteral("iphone");
        colour = style::green();
    } else if (state.kind == K::error) {
        symbol = QStringLiteral("exclamationmark.iphone");
    } else if (state.kind == K::idle) {
        symbol = QStringLiteral("iphone.slash");
    }
    const QString text = state.statusText();
    kit::elideLabelText(m_phoneLine, text);
    // The line's help text stays beside the whole status, which a shortened line needs.
    const QString help = QStringLiteral("Verbindungsstatus zum iPhone");
    // Must follow elideLabelText(), which gives the label a tooltip with the status alone; in the
    // other order the help text would be lost.
    m_phoneLine->setToolTip(text + QLatin1Char('\n') + help);
    m_phoneLine->setAccessibleDescription(help);
    m_phoneIcon->setPixmap(kit::tintedPixmap(symbol, colour, 16));
    m_phoneIcon->setAccessibleName(text);
    QPalette pp = m_phoneLine->palette();
    pp.setColor(QPalette::WindowText, colour);
    m_phoneLine->setPalette(pp);
}

// Makes the header that opens and closes a section's body, starting from the state kept in the
// settings. The toggle handler holds plain pointers to header and body, which works because
// refreshRows() discards the two together.
QToolButton* Sidebar::sectionHeader(const QString& title, const char* settingsKey, QWidget* body) {
    auto* header = new QToolButton(m_content);
    header->setText(title);
    header->setAccessibleName(title);
    header->setCheckable(true);
    header->setAutoRaise(true);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 2px 4px; }"));
    QFont f = style::scaledFont(font(), 0.88, QFont::DemiBold);
    header->setFont(f);
    QPalette hp = header->palette();
    hp.setColor(QPalette::ButtonText, kit::secondaryTextColour(palette()));
    header->setPalette(hp);
    const bool expanded = WindowSettings::sectionExpanded(settingsKey);
    header->setChecked(expanded);
    header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    header->setIconSize(QSize(9, 9));
    body->setVisible(expanded);
    // The handler keeps its own copy of the key, so it does not depend on how long the caller's
    // characters live.
    const QString key = QString::fromLatin1(settingsKey);
    // Connected only after setChecked() above, so restoring the stored state does not write it
    // back to the settings.
    connect(header, &QToolButton::toggled, this, [header, body, key](bool on) {
        WindowSettings::setSectionExpanded(key.toLatin1().constData(), on);
        header->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        body->setVisible(on);
    });
    return header;
}

// Adds a list's row without its count and queues the row in m_pendingCounts; refreshRows() settles
// the queue once all rows exist. Besides the click, a list that is not protected gets a context
// menu for editing and deleting.
void Sidebar::addListRow(QVBoxLayout* layout, const records::RecordingListPayload& list) {
    const auto& st = m_windowState.state();
    SidebarRow::Look look;
    look.symbol = texts::listSymbol(list);
    look.title = list.name;
    // False for each list while none is chosen, as an empty optional equals no id.
    look.highlighted = st.selectedListID == list.id;
    if (list.kind == QLatin1String("smart")) look.symbolColour = style::purple();
    auto* row = new SidebarRow(look, m_content);
    // The handlers below capture copies of the id and the list, because the reference passed in
    // need not outlive this call.
    const QUuid id = list.id;
    m_pendingCounts.append({row, id});
    connect(row, &QAbstractButton::clicked, this, [this, id] { m_windowState.chooseList(id); });
    if (!list.isProtected) {
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(row, &QWidget::customContextMenuRequested, this, [this, row, list](const QPoint& at) {
            QMenu menu(row);
            menu.setAccessibleName(QStringLiteral("Listenmenü"));
            QAction* edit = menu.addAction(QStringLiteral("Bearbeiten"));
            QAction* remove = menu.addAction(kit::textIcon(QStringLiteral("trash"), menu.palette()), QStringLiteral("Löschen"));
            connect(edit, &QAction::triggered, this, [this, list] { m_windowState.requestEditList(list); });
            connect(remove, &QAction::triggered, this, [this, list] { m_windowState.requestDeleteList(list); });
            menu.exec(row->mapToGlobal(at));
        });
    }
    // Adding the row to the layout also moves it from m_content into the section's body, so it is
    // hidden along with a collapsed section.
    layout->addWidget(row);
}

QString Sidebar::signature() const {
    // Only what the sidebar shows decides whether it draws anew; typing into the search field
    // leaves it alone.
    const auto& st = m_windowState.state();
    // In one step: a tag that holds "%4" is not filled in by a later argument.
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(QString::number(st.listRevision), st.selectedListID ? st.selectedListID->toString() : QString(),
             st.selectedTag ? QStringLiteral("#") + *st.selectedTag : QString(), QString::number(int(m_windowState.activeView())),
             QString::number(st.activityCount));
}

// The signature always contains its separators, so an empty m_signature can only mean that no rows
// have been drawn yet. With revision 7, no list, the tag "work", view 0 and two activities it
// reads "7||#work|0|2"; the "#" keeps a chosen empty tag apart from no tag.
void Sidebar::rebuild() {
    if (!m_signature.isEmpty() && signature() == m_signature) return;
    refreshNow();
}

void Sidebar::refreshNow() {
    // Counts still queued belong to the rows about to go.
    m_pendingCounts.clear();
    // The rows are made anew: the place the person scrolled to stays, and the chosen row is
    // scrolled into view once the new rows have their places.
    const bool first = !m_keptScroll;
    // Only the first of several redraws in one turn reads the scroll bar and queues the restoring.
    // A second one could find a position already changed by the missing rows; if the person was at
    // 240, that value is kept and restored once.
    if (first) m_keptScroll = m_scroll->verticalScrollBar()->value();
    refreshRows();
    // After the new rows' own queued showing.
    if (first) QTimer::singleShot(0, this, &Sidebar::restoreScroll);
}

void Sidebar::restoreScroll() {
    const int scrolledTo = m_keptScroll.value_or(0);
    // Emptied so that the next refreshNow() reads the scroll bar afresh and queues a new
    // restoring.
    m_keptScroll.reset();
    {
        // The order matters: lay out the new rows, let the scroll range follow, then set the
        // value. A scroll bar limits its value to its current range, so setting it earlier could
        // cut the position short. If the new rows are fewer, it ends at the new maximum.
        m_contentLayout->activate();
        // The scroll range follows the new rows now rather than at the scroll area's next layout
        // pass (setting the flag again makes it fit its content at once).
        m_scroll->setWidgetResizable(true);
        m_scroll->verticalScrollBar()->setValue(scrolledTo);
        // With a tag chosen, "Alle" is highlighted too: the tag is the row the person clicked.
        const auto& tag = m_windowState.state().selectedTag;
        SidebarRow* chosen = nullptr;
        // The search goes through all depths, since the rows sit inside the section bodies. The
        // visibility test skips rows in collapsed sections and discarded rows that are still
        // waiting for deletion.
        for (auto* row : m_content->findChildren<SidebarRow*>()) {
            if (!row->isVisible() || !row->look().highlighted) continue;
            // The first highlighted row is taken, and a later one replaces it only when its title
            // is the chosen tag. With the tag "work", "Alle" is found first and then gives way to
            // the row "work".
            if (!chosen || (tag && row->look().title == *tag)) chosen = row;
        }
        // Scrolls only as far as needed to show the row with 8 pixels above or below it, and not
        // at all if it is already in view.
        if (chosen) m_scroll->ensureWidgetVisible(chosen, 0, 8);
    }
}

// Empties the content and builds each section again from the window's state. Only headers and
// section bodies lie directly in this layout; the rows inside go with their parent.
void Sidebar::refreshRows() {
    const auto& st = m_windowState.state();
    while (QLayoutItem* item = m_contentLayout->takeAt(0)) {
        // Later: the row whose click led here is still in its handler.
        if (QWidget* w = item->widget()) {
            // Until the deferred deletion runs, the old widgets must neither show beside the new
            // ones nor be taken for current rows by restoreScroll().
            w->hide();
            w->setAccessibleName(QString());
            w->deleteLater();
        }
        // takeAt() hands the item over to the caller. Deleting it does not delete its widget, and
        // the stretch at the end has no widget at all.
        delete item;
    }

    // Adds a header and a collapsible body to the content and returns the body's layout for the
    // caller to fill. The body is made first because its header needs it to apply the stored
    // state.
    auto section = [&](const QString& title, const char* key, QWidget* trailing = nullptr) {
        auto* body = new QWidget(m_content);
        auto* bodyLayout = new QVBoxLayout(body);
        bodyLayout->setContentsMargins(0, 0, 0, 6);
        bodyLayout->setSpacing(1);
        auto* headerRow = new QWidget(m_content);
        auto* hl = new QHBoxLayout(headerRow);
        hl->setContentsMargins(2, 6, 4, 2);
        hl->addWidget(sectionHeader(title, key, body));
        hl->addStretch(1);
        if (trailing) {
            // The button comes without a parent; from here on the header row owns it and takes it
            // along when the section is discarded.
            trailing->setParent(headerRow);
            hl->addWidget(trailing);
        }
        m_contentLayout->addWidget(headerRow);
        m_contentLayout->addWidget(body);
        return bodyLayout;
    };

    // Views: the map, the notes overview and the activity centre.
    {
        auto* layout = section(QStringLiteral("Ansichten"), keys::sidebarViewsExpanded);
        auto view = [&](const QString& title, const QString& symbol, MainWindowState::View v, const QString& badge) {
            SidebarRow::Look look;
            look.title = title;
            look.symbol = symbol;
            look.highlighted = m_windowState.activeView() == v;
            // Set explicitly because a view that is not chosen uses the primary colour, where
            // paintEvent() would otherwise fall back to the secondary one.
            look.symbolColour = look.highlighted ? style::accent(palette()) : style::primary(palette());
            look.trailing = badge;
            // Harmless for views without a badge: paintEvent() draws a capsule only when there is
            // trailing text.
            look.badge = true;
            auto* row = new SidebarRow(look, m_content);
            connect(row, &QAbstractButton::clicked, this, [this, v] { m_windowState.chooseView(v); });
            layout->addWidget(row);
        };
        view(QStringLiteral("Karte"), QStringLiteral("map"), MainWindowState::View::map, {});
        view(QStringLiteral("Sprecher"), QStringLiteral("person.2"), MainWindowState::View::speakers, {});
        view(QStringLiteral("Notizen"), QStringLiteral("note.text"), MainWindowState::View::notes, {});
        // The badge counts without digit grouping.
        view(QStringLiteral("Aktivitäten"), QStringLiteral("clock.arrow.circlepath"), MainWindowState::View::activities,
             st.activityCount >= 1 ? QString::number(st.activityCount) : QString());
    }

    // Kept for the whole redraw, so the lists counted at the end are the same ones that got rows.
    const auto lists = m_windowState.lists();
    QList<records::RecordingListPayload> systemLists, userLists;
    // Splits the lists in two while keeping their order within each part.
    for (const auto& l : lists) (l.isSystemList() ? systemLists : userLists) << l;

    {
        auto* plus = new QToolButton;
        plus->setAutoRaise(true);
        plus->setIcon(kit::textIcon(QStringLiteral("plus"), palette()));
        plus->setAccessibleName(QStringLiteral("Neue Liste"));
        plus->setToolTip(QStringLiteral("Neue Liste"));
        connect(plus, &QToolButton::clicked, this, [this] { m_windowState.requestNewList(); });
        auto* layout = section(QStringLiteral("Listen"), keys::sidebarSystemListsExpanded, plus);
        for (const auto& l : systemLists) addListRow(layout, l);
    }
    // Without lists of the person's own the whole section is left out, header included, unlike the
    // built-in lists and the tags.
    if (!userLists.isEmpty()) {
        auto* layout = section(QStringLiteral("Meine Listen"), keys::sidebarUserListsExpanded);
        for (const auto& l : userLists) addListRow(layout, l);
    }
    {
        auto* layout = section(QStringLiteral("Tags"), keys::sidebarTagsExpanded);
        if (st.selectedTag) {
            auto* clear = new QToolButton(m_content);
            const QString clearText = *st.selectedTag + QStringLiteral(" entfernen");
            clear->setText(kit::literalControlText(clearText));
            clear->setAccessibleName(clearText);
            clear->setIcon(kit::textIcon(QStringLiteral("xmark.circle"), palette()));
            clear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            // A long tag is shortened to the sidebar's width; the tooltip names it whole.
            kit::elideButtonText(clear, clearText);
            clear->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            connect(clear, &QToolButton::clicked, this, [this] { m_windowState.clearTag(); });
            layout->addWidget(clear);
        }
        for (const auto& tag : m_windowState.allTags()) {
            SidebarRow::Look look;
            look.title = tag;
            // Compared only when a tag is chosen, so the empty optional is never read.
            const bool chosen = st.selectedTag && *st.selectedTag == tag;
            look.symbol = chosen ? QStringLiteral("checkmark.tag") : QStringLiteral("tag");
            look.highlighted = chosen;
            auto* row = new SidebarRow(look, m_content);
            // The tag is captured by value, since the loop variable is gone by the time of a
            // click.
            connect(row, &QAbstractButton::clicked, this, [this, tag] { m_windowState.chooseTag(tag); });
            layout->addWidget(row);
        }
    }
    // Takes up the spare height, which keeps the sections together at the top when they do not
    // fill the column.
    m_contentLayout->addStretch(1);
    // The counts of every list in one pass over the recordings' rows; where that cannot be had,
    // the store's display lists count them, one list per turn.
    if (const auto counts = m_windowState.listCounts(lists)) {
        // The rows were made in this same call and are all still there, so no check for a vanished
        // row is needed as in countNext().
        for (const auto& [row, id] : std::as_const(m_pendingCounts)) row->setTrailing(texts::groupedNumber(counts->value(id)));
        m_pendingCounts.clear();
    }
    // Reached with entries only when the single pass gave no counts.
    if (!m_pendingCounts.isEmpty()) m_countTimer.start();

    // Stored last, so that rebuild() compares later states with the one these rows were drawn
    // from.
    m_signature = signature();
}

}  // namespace ui
