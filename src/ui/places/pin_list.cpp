#include "ui/places/pin_list.h"

#include "ui/kit/banded_scroll_bar_style.h"
#include "ui/kit/clock.h"
#include "ui/kit/eliding.h"
#include "ui/kit/views.h"

#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ui::places {

std::vector<qsizetype> visiblePinRows(const QList<MapPin>& pins, const std::optional<QSet<QUuid>>& visibleIDs) {
    std::vector<qsizetype> out;
    out.reserve(size_t(pins.size()));
    for (qsizetype i = 0; i < pins.size(); ++i)
        if (!visibleIDs || visibleIDs->contains(pins.at(i).id())) out.push_back(i);
    return out;
}

void PinListModel::setRows(const QList<MapPin>& pins, std::vector<qsizetype> rows, const std::optional<QUuid>& selected) {
    beginResetModel();
    m_pins = pins;
    m_rows = std::move(rows);
    m_selected = selected;
    m_startTexts.clear();  // sized on the first read: the first frame lays out no row yet
    endResetModel();
}

int PinListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant PinListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= m_rows.size()) return {};
    const records::RecordingPayload& r = m_pins.at(m_rows[size_t(index.row())]).recording;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole: return pinTitle(r);
    case placeRole: return r.locationName && !r.locationName->isEmpty() ? QVariant(*r.locationName) : QVariant();
    case startRole: {
        if (!r.startedAt) return {};
        // The date in the user's form costs a time-zone look-up; the list asks for it at every
        // layout and every paint of the row.
        if (m_startTexts.size() != m_rows.size()) m_startTexts.resize(m_rows.size());
        std::optional<QString>& text = m_startTexts[size_t(index.row())];
        if (!text) text = pinStartText(*r.startedAt);
        return *text;
    }
    case selectedRole: return m_selected == r.id;
    case idRole: return r.id;
    default: return {};
    }
}

namespace {
struct RowFonts {
    QFont title, place, start;
    explicit RowFonts(const QFont& base, bool selected) : title(base), place(base), start(base) {
        title.setWeight(selected ? QFont::DemiBold : QFont::Normal);
        place.setPointSizeF(base.pointSizeF() * 0.85);
        start.setPointSizeF(base.pointSizeF() * 0.78);
    }
};
constexpr int kPad = 8;
constexpr int kLeastLayoutBatch = 16;  // rows measured at a time, at least
constexpr int kGap = 4;
}  // namespace

QStringList PinRowDelegate::titleLines(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const RowFonts f(option.font, index.data(PinListModel::selectedRole).toBool());
    return kit::elidedLines(index.data().toString(), f.title, option.rect.width() - 2 * kPad, 2);
}

QSize PinRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const RowFonts f(option.font, index.data(PinListModel::selectedRole).toBool());
    const int width = std::max(80, option.rect.width() - 2 * kPad);
    const QFontMetrics tm(f.title);
    int h = kPad + int(std::max<qsizetype>(1, titleLines(option, index).size())) * tm.lineSpacing();
    if (index.data(PinListModel::placeRole).isValid()) h += kGap + QFontMetrics(f.place).height();
    if (index.data(PinListModel::startRole).isValid()) h += kGap + QFontMetrics(f.start).height();
    return QSize(width + 2 * kPad, h + kPad);
}

void PinRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool selected = index.data(PinListModel::selectedRole).toBool();
    const RowFonts f(option.font, selected);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (selected) {
        QColor tint = option.palette.color(QPalette::Highlight);
        tint.setAlphaF(0.13f);
        p->setPen(Qt::NoPen);
        p->setBrush(tint);
        p->drawRoundedRect(QRectF(option.rect).adjusted(2, 1, -2, -1), 6, 6);
    }
    const QColor text = option.palette.color(QPalette::WindowText);
    const QColor secondary = kit::secondaryTextColour(option.palette);
    QColor tertiary = text;
    tertiary.setAlphaF(0.42f);
    const int x = option.rect.left() + kPad;
    const int width = option.rect.width() - 2 * kPad;
    int y = option.rect.top() + kPad;
    const QFontMetrics tm(f.title);
    p->setFont(f.title);
    p->setPen(text);
    // At most two lines; a longer title ends in "…" on the second (the row's tooltip and
    // accessible name hold it whole).
    const QStringList lines = titleLines(option, index);
    for (const QString& line : lines) {
        p->drawText(QRect(x, y, width, tm.lineSpacing()), Qt::AlignLeft | Qt::AlignTop, line);
        y += tm.lineSpacing();
    }
    if (lines.isEmpty()) y += tm.lineSpacing();
    if (const QVariant place = index.data(PinListModel::placeRole); place.isValid()) {
        y += kGap;
        const QFontMetrics pm(f.place);
        p->setFont(f.place);
        p->setPen(secondary);
        p->drawText(QRect(x, y, width, pm.height()), Qt::AlignLeft | Qt::AlignVCenter, pm.elidedText(place.toString(), Qt::ElideRight, width));
        y += pm.height();
    }
    if (const QVariant start = index.data(PinListModel::startRole); start.isValid()) {
        y += kGap;
        const QFontMetrics sm(f.start);
        p->setFont(f.start);
        p->setPen(tertiary);
        p->drawText(QRect(x, y, width, sm.height()), Qt::AlignLeft | Qt::AlignVCenter, start.toString());
    }
    p->restore();
}

PinListView::PinListView(QWidget* parent) : QWidget(parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Pins im Ausschnitt"), this);
    QFont tf = title->font();
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    title->setContentsMargins(12, 8, 12, 8);
    title->setAccessibleName(title->text());
    v->addWidget(title);
    m_stack = new QStackedWidget(this);
    m_empty = new kit::EmptyStateView(QStringLiteral("mappin.and.ellipse"), QStringLiteral("Keine Standorte"),
                                      QStringLiteral("Für die aktuell gefilterten Aufnahmen sind keine Koordinaten gespeichert."), m_stack);
    m_list = new QListView(m_stack);
    m_list->setAccessibleName(QStringLiteral("Pins im Ausschnitt"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setUniformItemSizes(false);
    m_list->setWordWrap(true);
    // The rows' heights differ (one or two title lines, a place line or none), so each is
    // measured; with thousands of pins the view lays out a screenful first and the rest in
    // slices between events, so the first rows show without waiting for the last.
    m_list->setLayoutMode(QListView::Batched);
    // The list stands as high as the window: its scroll bar is drawn in bands, without waiting for
    // Qt's fill threads at every frame (same pixels).
    if (auto* style = kit::BandedScrollBarStyle::copyOf(*m_list->verticalScrollBar(), this)) m_list->verticalScrollBar()->setStyle(style);
    m_model = new PinListModel(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new PinRowDelegate(m_list));
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) Q_EMIT pinSelected(index.data(PinListModel::idRole).toUuid());
    });
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_list);
    v->addWidget(m_stack, 1);
    kit::Clock::shared().singleShot(std::chrono::milliseconds(kFirstFramePreparationDelayMs), this, [this] { prepareFirstFrame(); });
}

// What the list's first frame would otherwise make itself: once per process, the fonts and glyphs
// of its rows, and a scroll bar drawn at a screen's height by the style itself (its first drawing
// of such a bar starts Qt's fill threads, which the list's wide bar still uses; they stay for a
// while).
void PinListView::prepareFirstFrame() {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    const int tall = m_list->screen() ? m_list->screen()->availableGeometry().height() : 1000;
    QStyleOptionSlider bar;
    bar.initFrom(m_list->verticalScrollBar());
    bar.orientation = Qt::Vertical;
    bar.state |= QStyle::State_Enabled;
    bar.rect = QRect(0, 0, m_list->verticalScrollBar()->sizeHint().width(), std::max(100, tall - 100));
    bar.minimum = 0;
    bar.maximum = 10000;
    bar.pageStep = 700;
    bar.subControls = QStyle::SC_All;
    QImage scratch(bar.rect.size(), QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    QPainter p(&scratch);
    m_list->style()->drawComplexControl(QStyle::CC_ScrollBar, &bar, &p, m_list->verticalScrollBar());
    for (const bool selected : {false, true}) {
        const RowFonts f(m_list->font(), selected);
        for (const QFont* font : {&f.title, &f.place, &f.start}) {
            p.setFont(*font);
            p.drawText(QPointF(0, 20), QStringLiteral("Aufnahme 0123456789, Ort Straße · Jan. Feb. Mär. ÄÖÜäöüß"));
        }
    }
}

bool PinListView::showsRows() const { return m_stack->currentWidget() == m_list; }

void PinListView::setContent(const QList<MapPin>& pins, const std::optional<QSet<QUuid>>& visibleIDs, const std::optional<QUuid>& selected) {
    if (pins.isEmpty()) {
        m_empty->setContent(QStringLiteral("mappin.and.ellipse"), QStringLiteral("Keine Standorte"),
                            QStringLiteral("Für die aktuell gefilterten Aufnahmen sind keine Koordinaten gespeichert."));
        m_model->setRows({}, {}, selected);
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    std::vector<qsizetype> rows = visiblePinRows(pins, visibleIDs);
    const bool none = rows.empty();
    // A slice of the layout fills the screen's height even with rows of a title line alone (the
    // list itself may not have its size yet).
    const int shortestRow = 2 * kPad + QFontMetrics(m_list->font()).height();
    const int tallest = m_list->screen() ? m_list->screen()->availableGeometry().height() : 1200;
    m_list->setBatchSize(std::max(kLeastLayoutBatch, tallest / shortestRow + 2));
    m_model->setRows(pins, std::move(rows), selected);
    if (none) {
        m_empty->setContent(QStringLiteral("map"), QStringLiteral("Keine Pins im Kartenausschnitt"),
                            QStringLiteral("Bewege die Karte zu gespeicherten Aufnahmestandorten."));
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    m_stack->setCurrentWidget(m_list);
}

}  // namespace ui::places
