#pragma once
// The list of the pins in the visible part of the recordings map, beside it in the main window:
// one row per visible pin in the pins' order (title, place, start), the selected one in bold on
// a tinted background. Before the map's first report every pin counts as visible. A click on a
// row selects its pin, as a click on the map does. It holds no state of its own.

#include "ui/places/recordings_map.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>
#include <optional>
#include <vector>

class QListView;
class QStackedWidget;

namespace ui::kit {
class EmptyStateView;
}

namespace ui::places {

// The visible pins as their places in `pins`: all of them while nothing was reported, else those
// whose id is in the set, in pin order.
std::vector<qsizetype> visiblePinRows(const QList<MapPin>& pins, const std::optional<QSet<QUuid>>& visibleIDs);

class PinListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { placeRole = Qt::UserRole + 1, startRole, selectedRole, idRole };
    using QAbstractListModel::QAbstractListModel;
    // One row for each of `rows`, a place in `pins` (which the model shares, never copies).
    void setRows(const QList<MapPin>& pins, std::vector<qsizetype> rows, const std::optional<QUuid>& selected);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<MapPin> m_pins;
    std::vector<qsizetype> m_rows;
    std::optional<QUuid> m_selected;
    mutable std::vector<std::optional<QString>> m_startTexts;  // made on first use, per row
};

class PinRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The lines the row's title is drawn in: at most two, the second ending in "…" where the
    // title needs more.
    static QStringList titleLines(const QStyleOptionViewItem& option, const QModelIndex& index);
};

class PinListView : public QWidget {
    Q_OBJECT
public:
    explicit PinListView(QWidget* parent = nullptr);

    void setContent(const QList<MapPin>& pins, const std::optional<QSet<QUuid>>& visibleIDs, const std::optional<QUuid>& selected);
    QListView* list() const { return m_list; }
    PinListModel* model() const { return m_model; }
    kit::EmptyStateView* emptyState() const { return m_empty; }
    bool showsRows() const;

Q_SIGNALS:
    void pinSelected(const QUuid& id);

private:
    void prepareFirstFrame();

    QStackedWidget* m_stack;
    kit::EmptyStateView* m_empty;
    QListView* m_list;
    PinListModel* m_model;
};

}  // namespace ui::places
