/*
 * Builds the section pages and inspector cards of the detail view on demand and opens the sheets
 * and alerts that the shared state asks for. Pages and cards receive the one DetailState; pages
 * that act share the SectionActions, while the summary and export cards share the
 * InspectorActions. A change signalled by either action object leads to refresh(), which first
 * redraws the widgets of the selected section and then lets present() compare pending requests
 * with the open sheets. Answers from sheets and alerts go back to the actions or the state, which
 * hold the requests.
 */
#include "ui/detail/detail_sections.h"

#include "ui/detail/chat_section.h"
#include "ui/detail/history_sheet.h"
#include "ui/detail/inspector_cards.h"
#include "ui/detail/summary_section.h"
#include "ui/detail/summary_sheets.h"
#include "ui/detail/tasks_section.h"
#include "ui/detail/versions_section.h"
#include "ui/detail/detail_rules.h"
#include "ui/kit/alert.h"

namespace ui::detail {

DetailSections::DetailSections(DetailState& state, QWidget* owner, llm::LlmService* service)
    : QObject(owner),
      m_state(state),
      m_owner(owner),
      m_actions(std::make_unique<SectionActions>(state, service)),
      m_inspectorActions(std::make_unique<InspectorActions>(state, service)) {
    connect(m_inspectorActions.get(), &InspectorActions::changed, this, &DetailSections::refresh);
    // Two presenters, because one pass of present() may hand over both an action message and a
    // version confirmation.
    m_actionAlert = std::make_unique<kit::AlertPresenter>(owner);
    m_confirmation = std::make_unique<kit::AlertPresenter>(owner);
    connect(m_actions.get(), &SectionActions::changed, this, &DetailSections::refresh);
}

SummaryInspector* DetailSections::summaryInspector() {
    if (!m_summaryInspector) {
        m_summaryInspector = new SummaryInspector(m_state, *m_inspectorActions, m_owner);
        // Connected inside the creation branch, so repeated calls of the getter can't forward the
        // signal twice.
        connect(m_summaryInspector, &SummaryInspector::newListRequested, this, &DetailSections::newListRequested);
    }
    return m_summaryInspector;
}

NotesExportCard* DetailSections::notesExport() {
    if (!m_notesExport) m_notesExport = new NotesExportCard(m_state, *m_inspectorActions, m_owner);
    return m_notesExport;
}

SummarySection* DetailSections::summary() {
    if (!m_summary) m_summary = new SummarySection(m_state, *m_actions, m_owner);
    return m_summary;
}

VersionsSection* DetailSections::versions() {
    if (!m_versions) {
        m_versions = new VersionsSection(m_state, *m_actions, m_owner);
        // It may be made before its page is shown (the view names its models early): until its
        // stack shows it, it must not stand over the view's header.
        m_versions->hide();
        connect(m_versions, &VersionsSection::historicalSummaryRequested, this, &DetailSections::presentHistoricalSummary);
    }
    return m_versions;
}

VersionInspector* DetailSections::versionInspector() {
    if (!m_versionInspector) m_versionInspector = new VersionInspector(m_state, m_owner);
    return m_versionInspector;
}

TasksSection* DetailSections::tasks() {
    if (!m_tasks) m_tasks = new TasksSection(m_state, *m_actions, m_owner);
    return m_tasks;
}

ChatSection* DetailSections::chat() {
    if (!m_chat) m_chat = new ChatSection(m_state, *m_actions, m_owner);
    return m_chat;
}

// Defaulted here because the header only forward-declares AlertPresenter, and unique_ptr needs the
// complete type to delete it.
DetailSections::~DetailSections() = default;

void DetailSections::setService(llm::LlmService* service) {
    m_actions->setService(service);
    m_inspectorActions->setService(service);
}

// These three are null until a sheet is opened and again once a closed one is deleted. That
// deletion is deferred, so a sheet just closed may still be returned for a moment.
SourcesSheet* DetailSections::sourcesSheet() const { return m_sourcesSheet.data(); }
ActionEditorSheet* DetailSections::actionEditor() const { return m_editor.data(); }
HistoricalSummarySheet* DetailSections::historicalSummary() const { return m_history.data(); }

void DetailSections::presentHistoricalSummary(const records::VersionPayload& version) {
    // One historical sheet at a time. The old one is deleted later, when m_history already points
    // to its successor.
    if (m_history) m_history->close();
    const auto& s = m_state.state();
    const auto& inputs = m_state.inputs();
    // The search the view was opened with, when it was aimed at the summary.
    const std::optional<QString> query = inputs.initialSearchArea == QStringLiteral("Zusammenfassung") && !inputs.initialSearchQuery.isEmpty()
                                             ? std::optional<QString>(inputs.initialSearchQuery)
                                             : std::nullopt;
    // The output language is the recording's, not the version's, and is absent while no detail is
    // loaded.
    auto* sheet = new HistoricalSummarySheet(m_owner, version, s.loadedDetail ? s.loadedDetail->summary_output_language : std::nullopt, query,
                                             summaryActionsFor(*m_actions, m_owner));
    // Without this, closed sheets would pile up as children of the owner.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_history = sheet;
    sheet->present();
}

void DetailSections::refresh() {
    const auto& s = m_state.state();
    m_tab = s.selectedTab;
    refreshShown();
    present();
}

// Tests the members instead of calling the getters, which would build pages nobody has asked for:
// with the chat selected but never made, nothing is drawn.
void DetailSections::refreshShown() {
    const QString& tab = m_state.state().selectedTab;
    // The full-screen summary is a sheet over any section: its section opens and closes it.
    if (m_state.state().isShowingSummaryFullscreen) summary();
    // The last condition matters when the full-screen flag has just been cleared on another
    // section: the sheet still exists, and only this refresh lets the summary close it.
    if (m_summary && (tab == section::summary || m_state.state().isShowingSummaryFullscreen || m_summary->fullscreenSheet())) m_summary->refresh();
    if (tab == section::summary && m_summaryInspector) m_summaryInspector->refresh();
    if (tab == section::notes && m_notesExport) m_notesExport->refresh();
    if (tab == section::versions) {
        if (m_versions) m_versions->refresh();
        if (m_versionInspector) m_versionInspector->refresh();
    }
    if (tab == section::tasks && m_tasks) m_tasks->refresh();
    if (tab == section::chat && m_chat) m_chat->refresh();
}

void DetailSections::present() {
    const auto& a = m_actions->state();
    const auto& s = m_state.state();
    // The id tells a new request from the one on display, so further refreshes leave an open sheet
    // alone.
    if (a.sourcesRequest && (!m_sourcesSheet || m_sourcesShown != a.sourcesRequest->id)) {
        if (m_sourcesSheet) m_sourcesSheet->close();
        auto* sheet = new SourcesSheet(m_owner, *a.sourcesRequest, [this](const records::SummarySourceReference& source) {
            m_actions->openSourceReference(source);
        });
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        m_sourcesShown = a.sourcesRequest->id;
        // Captured by value, since m_sourcesShown moves on. If request B replaces A, closing A's
        // sheet runs its handler with id A while the state already holds B; the ids differ and B
        // stays open.
        const QUuid id = m_sourcesShown;
        connect(sheet, &QDialog::finished, this, [this, id] {
            if (m_actions->state().sourcesRequest && m_actions->state().sourcesRequest->id == id) m_actions->closeSources();
        });
        m_sourcesSheet = sheet;
        sheet->present();
    } else if (!a.sourcesRequest && m_sourcesSheet) {
        // The request was withdrawn elsewhere; the finished handler then finds none and does
        // nothing.
        m_sourcesSheet->close();
    }

    // An open editor is never replaced, so a refresh can't discard what is being typed.
    if (a.summaryActionDraft && !m_editor) {
        auto* editor = new ActionEditorSheet(m_owner, *a.summaryActionDraft, [this](const records::ActionItemPayload& item) {
            m_actions->saveActionItem(item);
        });
        editor->setAttribute(Qt::WA_DeleteOnClose);
        // A draft left set after the editor is gone would open a new editor at the next refresh.
        connect(editor, &QDialog::rejected, this, [this] { m_actions->closeActionEditor(); });
        m_editor = editor;
        editor->present();
    }

    // The message stays set until the alert's callback clears it, so each refresh before that
    // presents it again.
    if (a.actionMessage)
        m_actionAlert->present(kit::informationAlert(QStringLiteral("Aufgaben und Termine"), *a.actionMessage),
                               [this] { m_actions->clearActionMessage(); });

    // If both candidates are set, restoring is asked first; deletion gets its turn in a later
    // pass, once the restore candidate is gone.
    if (s.versionRestoreCandidate) {
        kit::AlertContent content = kit::destructiveConfirmation(
            QStringLiteral("Version wiederherstellen?"),
            QStringLiteral("Die gespeicherte Transkription und Zusammenfassung werden als aktueller Stand übernommen. "
                           "Die Versionshistorie bleibt erhalten."),
            QStringLiteral("Wiederherstellen"), [this] { m_state.versions().restoreVersion(); }, [this] { m_state.versions().cancelVersionAction(); });
        m_confirmation->present(content);
    } else if (s.versionDeleteCandidate) {
        kit::AlertContent content = kit::destructiveConfirmation(
            QStringLiteral("Version löschen?"), QStringLiteral("Die gespeicherte Version und ihre Inhalte werden dauerhaft gelöscht."),
            QStringLiteral("Löschen"), [this] { m_state.versions().deleteVersion(); }, [this] { m_state.versions().cancelVersionAction(); });
        m_confirmation->present(content);
    }
}

}  // namespace ui::detail
