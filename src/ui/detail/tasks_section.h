#pragma once
// The section "Aufgaben": the search "Aufgaben durchsuchen" over the titles and notes of the
// recording's tasks and appointments, one row per item in stored order (its state symbol, title,
// notes, kind) with "Bearbeiten", which opens the editor with a copy of the item.

#include "ui/detail/section_actions.h"

#include <QWidget>

class QVBoxLayout;

namespace ui::kit {
class SearchField;
}

namespace ui::detail {

class TasksSection : public QWidget {
    Q_OBJECT
public:
    TasksSection(DetailState& state, SectionActions& actions, QWidget* parent = nullptr);
    void refresh();

private:
    DetailState& m_state;
    SectionActions& m_actions;
    kit::SearchField* m_search = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QList<records::ActionItemPayload> m_shownItems;
    QString m_shownSearch;
    bool m_built = false;
};

}  // namespace ui::detail
