#pragma once
// The sections of the detail view that show the results of processing (summary, versions, tasks,
// chat) and the version card of the inspector, over one DetailState and one SectionActions, with
// the sheets and alerts they open: the sources sheet, the task editor, the confirmations of
// restoring and deleting a version and the messages of the actions. The detail view places the
// pages and calls refresh() on every change.
//
// A section and its inspector card are made when first asked for (the detail view asks when a
// person shows the section), and refresh() redraws only the shown section's widgets: a hidden one
// is brought up to date when it is shown again. Opening a long recording thus costs only what
// its first section shows.

#include "ui/detail/inspector_actions.h"
#include "ui/detail/section_actions.h"

#include <QObject>
#include <QPointer>
#include <QSet>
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
    DetailSections(DetailState& state, QWidget* owner, llm::LlmService* service = nullptr);
    ~DetailSections() override;

    SectionActions& actions() { return *m_actions; }
    InspectorActions& inspectorActions() { return *m_inspectorActions; }
    // The language model for both (tests point it at their fake).
    void setService(llm::LlmService* service);
    // Each made on the first call, as a hidden child of the owner until the view places it.
    SummaryInspector* summaryInspector();
    NotesExportCard* notesExport();
    SummarySection* summary();
    VersionsSection* versions();
    VersionInspector* versionInspector();
    TasksSection* tasks();
    ChatSection* chat();
    SourcesSheet* sourcesSheet() const;
    ActionEditorSheet* actionEditor() const;
    // An older version's summary in a sheet of its own; the open one, if any.
    void presentHistoricalSummary(const records::VersionPayload& version);
    HistoricalSummarySheet* historicalSummary() const;

    void refresh();

Q_SIGNALS:
    // "Neue Liste …" of the lists card (once the card is made).
    void newListRequested();

private:
    void present();
    // The section's widgets drawn anew now if shown, else when they are shown next.
    void refreshShown();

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
    // Sections made but not drawn since the last change (drawn when shown).
    QSet<QWidget*> m_stale;
};

}  // namespace ui::detail
