#pragma once
// The activity centre: the work that waits, runs or ended within the last day, one row per item
// with its kind, state, progress and elapsed time. It polls its source every 2 seconds while
// anything is pending and every 5 seconds otherwise, and redraws only when the items changed.

#include "records/activity.h"

#include <QDateTime>
#include <QList>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <functional>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace ui {

class ActivityCentre : public QWidget {
    Q_OBJECT
public:
    using Source = std::function<QList<records::ActivityItem>()>;
    explicit ActivityCentre(Source source, QWidget* parent = nullptr);

    const QList<records::ActivityItem>& items() const { return m_items; }
    // The pause before the next poll for these items: 2 s while any is pending, else 5 s.
    static int pauseMs(const QList<records::ActivityItem>& items);
    // How often the items were replaced (an equal poll replaces nothing).
    int replacements() const { return m_replacements; }
    // Polls now (the timer does this on its own).
    void reloadItems();

Q_SIGNALS:
    void recordingChosen(const QUuid& id);

private:
    void rebuildRows();
    void tick();
    Source m_source;
    QList<records::ActivityItem> m_items;
    int m_replacements = 0;
    QTimer m_poll;
    QTimer m_clock;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_rowsHost = nullptr;
    QVBoxLayout* m_rows = nullptr;
    // The elapsed-time labels of running items, with their start.
    QList<std::pair<QLabel*, QDateTime>> m_elapsed;
};

}  // namespace ui
