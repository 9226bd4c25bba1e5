/*
 * Shows a list of processing items as rows and keeps it current by polling a source function. A
 * single-shot timer calls reloadItems(), which compares the new list with m_items and, where they
 * differ, has rebuildRows() discard the old rows and build new ones; the pause before the next
 * poll follows from the items just read. A second timer rewrites the labels that rebuildRows()
 * noted in m_elapsed, so running times advance without a rebuild. A click on a row that has a
 * recording leaves as recordingChosen.
 */
#include "ui/window/activity_centre.h"

#include "ui/kit/formats.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/window/style.h"
#include "ui/window/texts.h"

#include <QAbstractButton>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

using records::ActivityItem;

namespace ui {

namespace {

QColor tint(texts::Tint t, const QPalette& pal) {
    switch (t) {
    case texts::Tint::accent: return style::accent(pal);
    case texts::Tint::green: return style::green();
    case texts::Tint::red: return style::red();
    // Breaks out to the return below the switch, so a value that matches no case gets the
    // secondary colour too.
    case texts::Tint::secondary: break;
    }
    return kit::secondaryTextColour(pal);
}

QLabel* label(const QString& text, QWidget* parent, double factor, QFont::Weight weight, const QColor& colour) {
    return style::plainLabel(text, parent, factor, weight, colour);
}

// A text of the row that wraps to the column, inside a long word too, so no text pushes the
// state badge out of view.
kit::WrappedText* wrapped(const QString& text, QWidget* parent, double factor, QFont::Weight weight, const QColor& colour) {
    auto* t = new kit::WrappedText(text, parent);
    t->setFont(style::scaledFont(parent->font(), factor, weight));
    // The palette is copied, changed in one role and set back, so the other colours stay as they
    // were.
    QPalette pal = t->palette();
    pal.setColor(QPalette::WindowText, colour);
    t->setPalette(pal);
    return t;
}

// The state badge on its capsule.
class Badge : public QLabel {
public:
    Badge(const QString& text, const QColor& colour, QWidget* parent) : QLabel(text, parent) {
        setFont(style::scaledFont(parent->font(), 0.85, QFont::DemiBold));
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, colour);
        setPalette(pal);
        // These margins keep the text off the rounded ends that paintEvent() draws, and they count
        // in sizeHint(), which ItemRow::arrangeBadge() reads.
        setContentsMargins(8, 4, 8, 4);
        setAlignment(Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A radius of half the height makes the short ends semicircles: a badge 22 pixels high
        // gets a radius of 11.
        path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.fillPath(path, style::quaternaryFill(palette()));
        // The painter must end here, since QLabel::paintEvent() opens its own on the same widget.
        // The capsule comes first so that the text lies on top of it.
        p.end();
        QLabel::paintEvent(e);
    }
};

// A row: the whole rectangle is clickable.
// A row that opens its recording: a button to the keyboard (Tab, then Return or the space bar)
// and to screen readers (its press action), drawn by the texts it holds.
class ItemRow : public QAbstractButton {
public:
    // Empty for a row without a recording, so both the click and the key handler test it before
    // use.
    std::function<void()> onClick;
    explicit ItemRow(QWidget* parent) : QAbstractButton(parent) {
        // Tab skips the row until setOpens() gives it something to open.
        setFocusPolicy(Qt::NoFocus);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The texts wrap, so a narrower row needs more height; without this flag the layout above
        // would not ask for the height that goes with a width.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (onClick) onClick();
        });
    }
    void setOpens(std::function<void()> open) {
        onClick = std::move(open);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    // The state badge stands beside the titles while their longest word still fits beside it,
    // else on a line of its own under them: a title is never broken inside a word for the badge.
    void placeBadge(QHBoxLayout* header, QVBoxLayout* titles, QWidget* badge, const QList<kit::WrappedText*>& texts) {
        // The layouts, badge and texts are borrowed: the row's layout and its child widgets own
        // them. They must be in place, with margins and spacing set, before this call, because
        // arrangeBadge() measures with them at once. The width may still be provisional then;
        // resizeEvent() repeats the choice with the real one.
        m_header = header;
        m_titles = titles;
        m_badge = badge;
        m_texts = texts;
        arrangeBadge(width());
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QAbstractButton::minimumSizeHint(); }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QAbstractButton::resizeEvent(e);
        arrangeBadge(width());
    }
    void paintEvent(QPaintEvent*) override {
        // The base class leaves painting to its subclasses, and the child widgets draw the
        // content, so the focus frame is all that is left to draw here.
        if (!hasFocus()) return;
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
    void keyPressEvent(QKeyEvent* e) override {
        // QAbstractButton handles the space bar itself. Return and Enter are added here, through
        // click(), so that keys and mouse end in the same clicked signal.
        if (onClick && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(e);
    }

private:
    void arrangeBadge(int width) {
        // Resize events can arrive before placeBadge() has run; there is nothing to arrange until
        // then.
        if (!m_badge || !layout() || width <= 0) return;
        int widest = 0;
        // Finds the widest single word over all texts, each measured in its own font. The extra
        // pixel makes up for the advance being rounded to whole pixels.
        for (const kit::WrappedText* t : m_texts)
            for (const QString& word : t->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
                widest = std::max(widest, t->fontMetrics().horizontalAdvance(word) + 1);
        const QMargins m = layout()->contentsMargins();
        // The row less its margins, the symbol, the badge with the space before it, and the three
        // gaps between them.
        const int besideBadge = width - m.left() - m.right() - 26 - 3 * m_header->spacing() - 8 - m_badge->sizeHint().width();
        // With a row 300 wide, side margins of 4, a spacing of 10 and a badge 70 wide, 300 - 8 -
        // 26 - 30 - 8 - 70 leaves 158. A widest word of 158 keeps the badge beside the titles, one
        // of 159 sends it below.
        const bool below = widest > besideBadge;
        // Nothing is done when the badge already sits in the right layout. This also stops a loop:
        // moving the badge changes the geometry, which can resize the row and lead back here. The
        // indexOf test covers the first call, when m_badgeBelow is just its default.
        if (below == m_badgeBelow && m_badge->parentWidget() && (below ? m_titles->indexOf(m_badge) : m_header->indexOf(m_badge)) >= 0) return;
        m_badgeBelow = below;
        // The badge is in one of the two layouts at most, and removing it from the other has no
        // effect, so there is no need to know where it was.
        m_header->removeWidget(m_badge);
        m_titles->removeWidget(m_badge);
        if (below) m_titles->addWidget(m_badge, 0, Qt::AlignLeft);
        else m_header->addWidget(m_badge, 0, Qt::AlignTop);
        updateGeometry();
    }

    QHBoxLayout* m_header = nullptr;
    QVBoxLayout* m_titles = nullptr;
    QWidget* m_badge = nullptr;
    QList<kit::WrappedText*> m_texts;
    bool m_badgeBelow = false;
};

}  // namespace

// Builds both pages first and polls last, since reloadItems() may go straight on to rebuildRows(),
// which needs m_stack, m_rowsHost and m_rows.
ActivityCentre::ActivityCentre(Source source, QWidget* parent) : QWidget(parent), m_source(std::move(source)) {
    setAccessibleName(QStringLiteral("Aktivitäten"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 0);
    auto* title = new QLabel(QStringLiteral("Aktivitäten"), this);
    title->setFont(style::scaledFont(font(), 1.5, QFont::DemiBold));
    title->setContentsMargins(16, 0, 16, 8);
    layout->addWidget(title);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);

    auto* empty = new QWidget(m_stack);
    auto* el = new QVBoxLayout(empty);
    el->addStretch(1);
    auto* icon = new QLabel(empty);
    icon->setPixmap(kit::tintedPixmap(QStringLiteral("clock.arrow.circlepath"), kit::secondaryTextColour(palette()), 40));
    icon->setAlignment(Qt::AlignCenter);
    icon->setAccessibleName(QStringLiteral("Keine Aktivitäten"));
    el->addWidget(icon);
    auto* emptyTitle = label(QStringLiteral("Keine Aktivitäten"), empty, 1.3, QFont::DemiBold, style::primary(palette()));
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyTitle->setAccessibleName(emptyTitle->text());
    el->addWidget(emptyTitle);
    auto* emptyText = label(QStringLiteral("Wartende und laufende Verarbeitung sowie Ergebnisse der letzten 24 Stunden erscheinen hier."), empty,
                            0.95, QFont::Normal, kit::secondaryTextColour(palette()));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    emptyText->setContentsMargins(24, 0, 24, 0);
    el->addWidget(emptyText);
    el->addStretch(2);
    // The order of the two addWidget calls on the stack matters: rebuildRows() picks index 0 for
    // this page and 1 for the list. As the first page added it is also the current one, which is
    // right for a first poll that returns nothing and so rebuilds nothing.
    m_stack->addWidget(empty);

    auto* scroll = new QScrollArea(m_stack);
    scroll->setFrameShape(QFrame::NoFrame);
    // The rows take the focus, not the area around them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    m_rowsHost = new QWidget;
    m_rows = new QVBoxLayout(m_rowsHost);
    m_rows->setContentsMargins(8, 0, 8, 12);
    m_rows->setSpacing(0);
    // This stretch keeps a short list at the top. It stays the last item of m_rows for good:
    // rebuildRows() clears down to it and inserts in front of it.
    m_rows->addStretch(1);
    scroll->setWidget(m_rowsHost);
    m_stack->addWidget(scroll);

    // Restarted by hand after each poll, so the pause counts from the end of the read and a slow
    // source cannot make polls pile up.
    m_poll.setSingleShot(true);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        reloadItems();
        m_poll.start(pauseMs(m_items));
    });
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &ActivityCentre::tick);
    m_clock.start();
    // The first poll as soon as the centre is up, then at the chosen pace.
    reloadItems();
    m_poll.start(pauseMs(m_items));
}

// One pending item is enough for the short pause; an empty list gets the long one.
int ActivityCentre::pauseMs(const QList<ActivityItem>& items) {
    for (const auto& i : items) {
        if (texts::isPendingActivityState(i.state)) return 2000;
    }
    return 5000;
}

void ActivityCentre::reloadItems() {
    // Without a source the list is simply empty, which shows the notice page.
    QList<ActivityItem> fresh = m_source ? m_source() : QList<ActivityItem>{};
    // An unchanged list keeps its row widgets, and with them the keyboard focus and scroll
    // position.
    if (fresh == m_items) return;
    m_items = std::move(fresh);
    ++m_replacements;
    rebuildRows();
}

void ActivityCentre::tick() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The labels are plain pointers into the current rows. They stay valid because rebuildRows()
    // empties m_elapsed before it gives up the rows that hold them.
    for (auto& [l, started] : m_elapsed) l->setText(texts::elapsedText(started, now));
}

void ActivityCentre::rebuildRows() {
    m_elapsed.clear();
    while (m_rows->count() > 1) {
        // takeAt() hands over the layout item but not its widget, so the two are released
        // separately. The widget is hidden at once, so as not to show among the new rows, and
        // deleted later, since a rebuild may be running inside one of its own events.
        QLayoutItem* item = m_rows->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    m_stack->setCurrentIndex(m_items.isEmpty() ? 0 : 1);
    const QPalette pal = palette();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    int at = 0;
    for (const auto& item : m_items) {
        auto* row = new ItemRow(m_rowsHost);
        row->setAccessibleName(item.title);
        row->setAccessibleDescription(texts::activityKindLabel(item) + QStringLiteral(", ") + texts::activityStateLabel(item.state));
        if (item.recordingID) {
            // Copied into the handler by value, because m_items may be replaced while the row
            // still exists.
            const QUuid id = *item.recordingID;
            row->setOpens([this, id] { Q_EMIT recordingChosen(id); });
        }
        auto* v = new QVBoxLayout(row);
        v->setContentsMargins(4, 6, 4, 6);
        v->setSpacing(8);
        auto* header = new QHBoxLayout;
        header->setSpacing(10);
        const QColor colour = tint(texts::activityStateTint(item.state), pal);
        auto* icon = new QLabel(row);
        // This width, the spacer of 8 after the titles and the header spacing are what
        // arrangeBadge() subtracts; its fixed numbers must change along with these.
        icon->setFixedWidth(26);
        icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        icon->setPixmap(kit::tintedPixmap(texts::activityKindSymbol(item.kind), colour, 20));
        icon->setAccessibleName(texts::activityKindLabel(item));
        header->addWidget(icon, 0, Qt::AlignTop);
        auto* titles = new QVBoxLayout;
        titles->setSpacing(3);
        auto* title = wrapped(item.title, row, 1.02, QFont::DemiBold, style::primary(pal));
        auto* kind = wrapped(texts::activityKindLabel(item), row, 0.95, QFont::Normal, kit::secondaryTextColour(pal));
        titles->addWidget(title);
        titles->addWidget(kind);
        header->addLayout(titles, 1);
        header->addSpacing(8);
        auto* badge = new Badge(texts::activityStateLabel(item.state), colour, row);
        badge->setAccessibleName(badge->text());
        header->addWidget(badge, 0, Qt::AlignTop);
        v->addLayout(header);
        row->placeBadge(header, titles, badge, {title, kind});

        auto* detail = new QVBoxLayout;
        // The symbol's 26 plus the header spacing of 10 gives 36, which lines the details up with
        // the titles.
        detail->setContentsMargins(36, 0, 0, 0);
        detail->setSpacing(5);
        if (item.state == QLatin1String("running")) {
            auto* status = new QHBoxLayout;
            status->addWidget(wrapped(item.message.value_or(texts::activityPhaseLabel(item.phase)), row, 0.95, QFont::Normal, kit::secondaryTextColour(pal)), 1);
            const auto fraction = texts::activityFraction(item);
            if (fraction) {
                auto* percent = label(texts::percentText(*fraction), row, 0.95, QFont::Normal, kit::secondaryTextColour(pal));
                percent->setAccessibleName(percent->text());
                status->addWidget(percent);
            }
            auto* elapsed = label(texts::elapsedText(item.startedAt, now), row, 0.95, QFont::Normal, kit::secondaryTextColour(pal));
            status->addWidget(elapsed);
            m_elapsed.append({elapsed, item.startedAt});
            detail->addLayout(status);
            auto* bar = new QProgressBar(row);
            bar->setTextVisible(false);
            bar->setMaximumHeight(6);
            if (fraction) {
                bar->setRange(0, 1000);
                // The range of 1000 gives finer steps than whole percents: 0.375 becomes 375. The
                // cast cuts off the rest, so 0.9996 shows as 999 and the bar is not full before
                // the work is.
                bar->setValue(int(*fraction * 1000));
            } else {
                bar->setRange(0, 0);  // a spinner: the progress is not known
                bar->setMaximumWidth(60);
            }
            detail->addWidget(bar);
        } else if (item.state == QLatin1String("queued") || item.state == QLatin1String("waiting")) {
            detail->addWidget(wrapped(item.message.value_or(QStringLiteral("Wartet auf den vorherigen Verarbeitungsschritt.")), row, 0.95,
                                      QFont::Normal, kit::secondaryTextColour(pal)));
        } else if (item.errorMessage) {
            detail->addWidget(wrapped(*item.errorMessage, row, 0.95, QFont::Normal, style::red()));
        } else {
            detail->addWidget(label(QStringLiteral("Aktualisiert ") + kit::timeText(item.updatedAt.toLocalTime().time()),
                                    row, 0.85, QFont::Normal, kit::secondaryTextColour(pal)));
        }
        v->addLayout(detail);
        // Rows go in at 0, 1, 2 and so on, which keeps the order of the items and leaves the
        // stretch behind them.
        m_rows->insertWidget(at++, row);
    }
}

}  // namespace ui
