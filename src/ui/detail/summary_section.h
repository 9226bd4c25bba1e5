#pragma once
// The section "Zusammenfassung": the search field "In Zusammenfassung suchen", the orange warning
// while the summary may be out of date, the "Kurzfassung" box with the first match of the search
// marked, and the detailed summary in the compact summary view with every block that holds the
// search text marked ("Keine Treffer" when neither text holds it); "Noch keine Zusammenfassung"
// when there is neither. Also the full-screen sheet "Ausführliche Zusammenfassung".

#include "ui/detail/section_actions.h"
#include "ui/detail/summary_view.h"

#include <QPointer>
#include <QScrollArea>

class QGroupBox;
class QLabel;

namespace markdown {
class MarkdownTextView;
}
namespace ui::kit {
class EmptyStateView;
class SearchField;
class Sheet;
}  // namespace ui::kit

namespace ui::detail {

// The handlers the summary views of the detail view share.
SummaryActions summaryActionsFor(SectionActions& actions, QWidget* owner);

class SummarySection : public QScrollArea {
    Q_OBJECT
public:
    SummarySection(DetailState& state, SectionActions& actions, QWidget* parent = nullptr);

    void refresh();
    // The full-screen sheet, while it is open.
    kit::Sheet* fullscreenSheet() const;
    MarkdownSummaryView* summaryView() const { return m_view; }
    QLabel* shortSummaryView() const { return m_shortText; }
    // The marked range of the short summary, if any.
    std::optional<platform::text::TextRange> shortSummaryMarkRange() const { return m_mark; }

private:
    void presentFullscreen();

    DetailState& m_state;
    SectionActions& m_actions;
    kit::SearchField* m_search = nullptr;
    QLabel* m_noHits = nullptr;
    QLabel* m_stale = nullptr;
    QGroupBox* m_shortBox = nullptr;
    QLabel* m_shortText = nullptr;
    QString m_shownShort;
    std::optional<QString> m_shownQuery;
    std::optional<platform::text::TextRange> m_mark;
    MarkdownSummaryView* m_view = nullptr;
    kit::EmptyStateView* m_empty = nullptr;
    QPointer<kit::Sheet> m_fullscreen;
};

}  // namespace ui::detail
