#pragma once
// The sections of the detail view that show the results of processing (summary, versions, tasks,
// chat) and the version card of the inspector, over one DetailState and one SectionActions, with
// the sheets and alerts they open: the sources sheet, the task editor, the confirmations of
// restoring and deleting a version and the messages of the actions. The detail view places the
// pages and calls refresh() on every change.

#include "ui/detail/inspector_actions.h"
#include "ui/detail/section_actions.h"

#include <QObject>
#include <QPointer>
#include <memory>

namespace ui::kit {
class AlertPresenter;
}

namespace ui::detail {

class ActionEditorSheet;
class ChatSection;
class HistoricalSummarySheet;
class NotesExportCard;
class SummaryInspector;
class SourcesSheet;
class SummarySection;
class TasksSection;
class VersionInspector;
class VersionsSection;

class DetailSections : public QObject {
    Q_OBJECT
public:
    DetailSections(DetailState& state, QWidget* owner, LlmService* service = nullptr);
    ~DetailSections() override;

    SectionActions& actions() { return *m_actions; }
    InspectorActions& inspectorActions() { return *m_inspectorActions; }
    // The language model for both (tests point it at their fake).
    void setService(LlmService* service);
    SummaryInspector* summaryInspector() const { return m_summaryInspector; }
    NotesExportCard* notesExport() const { return m_notesExport; }
    SummarySection* summary() const { return m_summary; }
    VersionsSection* versions() const { return m_versions; }
    VersionInspector* versionInspector() const { return m_versionInspector; }
    TasksSection* tasks() const { return m_tasks; }
    ChatSection* chat() const { return m_chat; }
    SourcesSheet* sourcesSheet() const;
    ActionEditorSheet* actionEditor() const;
    // An older version's summary in a sheet of its own; the open one, if any.
    void presentHistoricalSummary(const VersionPayload& version);
    HistoricalSummarySheet* historicalSummary() const;

    void refresh();

private:
    void present();

    DetailState& m_state;
    QWidget* m_owner;
    std::unique_ptr<SectionActions> m_actions;
    std::unique_ptr<InspectorActions> m_inspectorActions;
    SummaryInspector* m_summaryInspector = nullptr;
    NotesExportCard* m_notesExport = nullptr;
    SummarySection* m_summary = nullptr;
    VersionsSection* m_versions = nullptr;
    VersionInspector* m_versionInspector = nullptr;
    TasksSection* m_tasks = nullptr;
    ChatSection* m_chat = nullptr;
    QPointer<SourcesSheet> m_sourcesSheet;
    QUuid m_sourcesShown;
    QPointer<ActionEditorSheet> m_editor;
    QPointer<HistoricalSummarySheet> m_history;
    std::unique_ptr<kit::AlertPresenter> m_actionAlert, m_confirmation;
    QString m_tab;
};

}  // namespace ui::detail
