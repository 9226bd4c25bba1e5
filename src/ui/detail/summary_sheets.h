#pragma once
// The sheets that a summary passage opens: "Kontext" with the passage's sources (a row per
// source, the whole row clickable; the sheet stays until "Fertig"), and the editor of a task or
// appointment ("Aufgabe"/"Termin") with "Übernehmen".

#include "ui/detail/section_actions.h"
#include "ui/detail/section_rules.h"
#include "ui/kit/sheet.h"

#include <functional>

class QCheckBox;
class QDateTimeEdit;
class QLineEdit;
class QPlainTextEdit;

namespace ui::detail {

class SourcesSheet : public kit::Sheet {
    Q_OBJECT
public:
    SourcesSheet(QWidget* parent, const SourcesRequest& request, std::function<void(const records::SummarySourceReference&)> onChoose);
};

class ActionEditorSheet : public kit::Sheet {
    Q_OBJECT
public:
    ActionEditorSheet(QWidget* parent, const records::ActionItemPayload& item, std::function<void(const records::ActionItemPayload&)> onSave,
                      const QDateTime& now = QDateTime::currentDateTimeUtc());
    ActionEditorValues values() const;
    QPushButton* applyButton() const { return m_apply; }

private:
    void refresh();
    records::ActionItemPayload m_item;
    // What the editor showed when it opened (its own rounding and bounds included): confirmed
    // unchanged, the item is stored as it was.
    ActionEditorValues m_shown;
    QLineEdit* m_title = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    QCheckBox* m_hasStart = nullptr;
    QDateTimeEdit* m_start = nullptr;
    QCheckBox* m_allDay = nullptr;
    QCheckBox* m_hasEnd = nullptr;
    QDateTimeEdit* m_end = nullptr;
    QWidget* m_startRows = nullptr;
    QWidget* m_endRow = nullptr;
    QPushButton* m_apply = nullptr;
};

}  // namespace ui::detail
