#include "ui/kit/compacting_row.h"

#include "ui/kit/pill_button.h"

#include <QWidget>
#include <QWidgetItem>
#include <algorithm>
#include <functional>
#include <numeric>

namespace ui::kit {

namespace {

PillButton* pillOf(QLayoutItem* item) { return item->widget() ? qobject_cast<PillButton*>(item->widget()) : nullptr; }

}  // namespace

CompactingRowLayout::CompactingRowLayout(QWidget* parent, int spacing) : QLayout(parent), m_gap(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

CompactingRowLayout::~CompactingRowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void CompactingRowLayout::addWidget(QWidget* widget, int stretch, int compactRank, int comfortable) {
    insertWidget(int(m_entries.size()), widget, stretch, compactRank, comfortable);
}

void CompactingRowLayout::insertWidget(int index, QWidget* widget, int stretch, int compactRank, int comfortable) {
    addChildWidget(widget);
    m_entries.insert(std::clamp(index, 0, int(m_entries.size())), Entry{new QWidgetItem(widget), stretch, compactRank, comfortable});
    invalidate();
}

void CompactingRowLayout::addItem(QLayoutItem* item) { m_entries.append(Entry{item, 0, 0, 0}); }

QLayoutItem* CompactingRowLayout::itemAt(int index) const { return index >= 0 && index < m_entries.size() ? m_entries[index].item : nullptr; }

QLayoutItem* CompactingRowLayout::takeAt(int index) {
    if (index < 0 || index >= m_entries.size()) return nullptr;
    return m_entries.takeAt(index).item;
}

CompactingRowLayout::Arrangement CompactingRowLayout::arrange(const QRect& rect) const {
    Arrangement a;
    const int n = int(m_entries.size());
    a.compact = QList<bool>(n, false);
    a.geometry = QList<QRect>(n);
    QList<int> shown;
    for (int i = 0; i < n; ++i)
        if (!m_entries[i].item->isEmpty()) shown << i;
    if (shown.isEmpty()) return a;

    // The width a control asks for in its present form: a flexible one what it likes, the
    // others what they need.
    const auto wanted = [&](int i) {
        const Entry& e = m_entries[i];
        if (PillButton* pill = pillOf(e.item)) {
            const int w = a.compact[i] ? pill->compactWidth() : pill->wholeWidth();
            return e.stretch > 0 ? std::max(w, a.compact[i] ? 0 : e.comfortable) : w;
        }
        if (e.stretch > 0) return std::max(e.comfortable > 0 ? e.comfortable : e.item->sizeHint().width(), e.item->minimumSize().width());
        return e.item->sizeHint().width();
    };
    // The least a control takes on a line that is too short.
    const auto least = [&](int i) {
        const Entry& e = m_entries[i];
        if (PillButton* pill = pillOf(e.item)) return a.compact[i] || e.stretch <= 0 ? wanted(i) : pill->wholeWidth();
        return e.stretch > 0 ? e.item->minimumSize().width() : wanted(i);
    };
    const auto total = [&](const QList<int>& items, const std::function<int(int)>& width) {
        int sum = 0;
        for (int i : items) sum += width(i);
        return sum + m_gap * int(items.size() - 1);
    };

    // Pill buttons turn compact by rank until everything fits on one line.
    QList<int> byRank;
    for (int i : shown)
        if (pillOf(m_entries[i].item) && m_entries[i].rank >= 0) byRank << i;
    std::stable_sort(byRank.begin(), byRank.end(), [&](int x, int y) { return m_entries[x].rank < m_entries[y].rank; });
    for (int i : byRank) {
        if (total(shown, wanted) <= rect.width()) break;
        a.compact[i] = true;
    }
    // Lines: all on one where it fits (the flexible controls narrower than they like, if they
    // must), else as many as fit on each.
    if (total(shown, least) <= rect.width()) {
        a.lines << shown;
    } else {
        QList<int> line;
        for (int i : shown) {
            QList<int> longer = line;
            longer << i;
            if (!line.isEmpty() && total(longer, least) > rect.width()) {
                a.lines << line;
                line.clear();
            }
            line << i;
        }
        a.lines << line;
    }
    int y = rect.top();
    for (const QList<int>& line : std::as_const(a.lines)) {
        const bool fitsWanted = total(line, wanted) <= rect.width();
        QList<int> widths;
        int stretches = 0;
        for (int i : line) {
            widths << (fitsWanted ? wanted(i) : least(i));
            if (m_entries[i].stretch > 0) stretches += m_entries[i].stretch;
        }
        // What is left goes to the flexible controls, by their stretch.
        int left = rect.width() - (std::accumulate(widths.begin(), widths.end(), 0) + m_gap * int(line.size() - 1));
        if (left > 0 && stretches > 0) {
            int given = 0, last = -1;
            for (int k = 0; k < line.size(); ++k) {
                if (m_entries[line[k]].stretch <= 0) continue;
                const int share = left * m_entries[line[k]].stretch / stretches;
                widths[k] += share;
                given += share;
                last = k;
            }
            if (last >= 0) widths[last] += left - given;
        }
        int h = 0;
        for (int k = 0; k < line.size(); ++k) {
            QLayoutItem* item = m_entries[line[k]].item;
            h = std::max(h, item->hasHeightForWidth() ? item->heightForWidth(widths[k]) : item->sizeHint().height());
        }
        int x = rect.left();
        for (int k = 0; k < line.size(); ++k) {
            QLayoutItem* item = m_entries[line[k]].item;
            const int ih = std::min(h, item->hasHeightForWidth() ? item->heightForWidth(widths[k]) : item->sizeHint().height());
            a.geometry[line[k]] = QRect(x, y + (h - ih) / 2, widths[k], ih);
            x += widths[k] + m_gap;
        }
        y += h + m_gap;
    }
    a.height = y - m_gap - rect.top();
    return a;
}

void CompactingRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = contentsRect();
    const Arrangement a = arrange(inner);
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].item->isEmpty()) continue;
        if (PillButton* pill = pillOf(m_entries[i].item)) pill->setCompact(a.compact[i]);
        m_entries[i].item->setGeometry(a.geometry[i]);
    }
}

int CompactingRowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return arrange(QRect(0, 0, width - m.left() - m.right(), 0)).height + m.top() + m.bottom();
}

QSize CompactingRowLayout::minimumSize() const {
    // The widest control in its least form, one a line.
    int w = 0;
    for (const Entry& e : m_entries) {
        if (e.item->isEmpty()) continue;
        if (PillButton* pill = pillOf(e.item)) w = std::max(w, e.rank >= 0 ? pill->compactWidth() : pill->wholeWidth());
        else w = std::max(w, e.stretch > 0 ? e.item->minimumSize().width() : e.item->sizeHint().width());
    }
    const QMargins m = contentsMargins();
    return QSize(w + m.left() + m.right(), heightForWidth(w + m.left() + m.right()));
}

QSize CompactingRowLayout::sizeHint() const {
    int w = 0, h = 0, shown = 0;
    for (const Entry& e : m_entries) {
        if (e.item->isEmpty()) continue;
        const PillButton* pill = pillOf(e.item);
        w += pill ? std::max(pill->wholeWidth(), e.comfortable) : std::max(e.comfortable, e.item->sizeHint().width());
        h = std::max(h, e.item->sizeHint().height());
        ++shown;
    }
    const QMargins m = contentsMargins();
    return QSize(w + m_gap * std::max(0, shown - 1) + m.left() + m.right(), h + m.top() + m.bottom());
}

}  // namespace ui::kit
