/*
 * Carries out the inspector's commands against the store and keeps their outcome in m_state, from
 * which the cards draw messages and busy flags. A command checks its preconditions, changes the
 * store, raises the detail revision so that views reload, and emits the change signal. Adding a
 * document and making a summary run as coroutines: a busy flag is set before the start, refuses a
 * second start and is cleared first in the completion handler. Reads come partly from the loaded
 * detail state and partly straight from the store, so the two can differ until a reload.
 */
#include "ui/detail/inspector_actions.h"

#include "library/context_documents.h"
#include "library/field_edits.h"
#include "library/markdown_export.h"
#include "llm/llm_service.h"
#include "llm/store_resummary.h"
#include "llm/store_summary_context.h"
#include "platform/async.h"
#include "platform/files.h"
#include "platform/text.h"
#include "store/library_store.h"
#include "ui/kit/guard.h"

#include <QDesktopServices>
#include <QFileInfo>

using llm::LlmService;

using records::ContextDocumentPayload;
using records::RecordingListPayload;

namespace ui::detail {

namespace {

// Carries three outcomes: an error, success without a document (the recording was not found), and
// success with the added document. The default is the second one.
struct AddedDocument {
    platform::Expected<std::optional<ContextDocumentPayload>> result = std::optional<ContextDocumentPayload>{};
};

// Reads and stages the file on the work pool; only the short store step runs on the main thread.
QCoro::Task<AddedDocument> addDocument(store::LibraryStore* store, QUuid recordingID, records::MultipartFile file) {
    const QString beside = store::recordingsDirectory() + QStringLiteral("/context-document");
    // The lambda holds copies because it runs on another thread. It is a named local so that it
    // lives in the coroutine's frame for the whole wait.
    auto prepare = [file, beside] { return library::prepareContextDocument(file, beside, false); };
    auto prepared = co_await platform::runBlocking(prepare);
    AddedDocument out;
    if (!prepared) {
        out.result = prepared.error();
        co_return out;
    }
    out.result = library::addContextDocument(*store, recordingID, file, &*prepared);
    // Runs whatever the store step returned, so a refused or failed addition leaves no staged file
    // behind. The existence test covers the case that the file is no longer at its staged path.
    if (QFileInfo::exists(prepared->staged.path)) platform::files::removeFile(prepared->staged.path);
    // Only a document that was really added is worth a folder flush. The result is handed back
    // after the flush has ended, so success is reported no earlier.
    if (out.result && out.result->has_value()) {
        const QString folder = library::contextFolderPath(recordingID);
        auto flush = [folder] { return platform::files::syncFolder(folder); };
        co_await platform::runBlocking(flush);
    }
    co_return out;
}

}  // namespace

// A status outside the three known ones is shown as it is stored.
QString contextDocumentStatusLabel(const QString& status) {
    if (status == QStringLiteral("processing")) return QStringLiteral("Wird analysiert …");
    if (status == QStringLiteral("ready")) return QStringLiteral("Bereit für Zusammenfassungen");
    if (status == QStringLiteral("failed")) return QStringLiteral("Analyse fehlgeschlagen");
    return status;
}

QList<RecordingListPayload> manualListsOffered(const QList<RecordingListPayload>& lists) {
    QList<RecordingListPayload> out;
    for (const auto& list : lists)
        if (!list.isProtected && list.kind == QStringLiteral("manual")) out.append(list);
    return out;
}

// Works on its own copy. With [A, B], adding B changes nothing and adding C gives [A, B, C]; with
// [A, B, A], removing A gives [B].
QList<QUuid> toggledMembership(QList<QUuid> current, const QUuid& listID, bool adding) {
    if (adding) {
        if (!current.contains(listID)) current.append(listID);
    } else {
        current.removeAll(listID);
    }
    return current;
}

InspectorActions::InspectorActions(DetailState& detail, LlmService* service, QObject* parent)
    : QObject(parent), m_detail(detail), m_service(service) {
    // A replaceable function: openContextDocument goes through it, so another opener can be put in
    // its place.
    openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

// Decided at each call: after setService(nullptr) the next call uses the shared service again.
LlmService& InspectorActions::service() const { return m_service ? *m_service : LlmService::shared(); }

QList<RecordingListPayload> InspectorActions::offeredLists() const { return manualListsOffered(m_detail.store().listsPayload().lists); }

bool InspectorActions::hasSmartLists() const {
    const records::ListsPayload payload = m_detail.store().listsPayload();
    for (const auto& list : payload.lists)
        if (list.kind == QStringLiteral("smart")) return true;
    return false;
}

// Answers from the loaded detail, not from the store, and says false while no detail is loaded.
bool InspectorActions::isMember(const QUuid& listID) const {
    const auto& detail = m_detail.state().loadedDetail;
    return detail && detail->listIDs.contains(listID);
}

// Starts from a fresh read of the store, so that a stale loaded detail cannot drop a membership.
// With stored lists [A, S], where A is manual and S is not, adding B saves [A, B]; S is left out
// because setManualLists takes manual lists only. A recording that is gone ends the call without a
// signal.
void InspectorActions::toggleListMembership(const QUuid& listID, bool adding) {
    const auto detail = m_detail.store().recordingDetail(m_detail.recording().id, false);
    if (!detail) return;
    // Only the manual lists are set here: the others a recording belongs to by its state.
    QList<QUuid> manual;
    const auto offered = offeredLists();
    for (const QUuid& id : detail->listIDs)
        for (const auto& list : offered)
            if (list.id == id) manual.append(id);
    const QList<QUuid> next = toggledMembership(manual, listID, adding);
    // Clears the message of an earlier attempt, so that a success does not stand beside an old
    // failure.
    m_state.listMessage.reset();
    if (!library::setManualLists(m_detail.store(), m_detail.recording().id, next))
        m_state.listMessage = QStringLiteral("Die Listen konnten nicht gespeichert werden.");
    m_detail.raiseDetailRevision();
    Q_EMIT changed();
}

void InspectorActions::addContextDocument(const QString& path) {
    // An empty path is ignored, which lets the caller pass on a file choice without checking it.
    // The flag allows one addition at a time.
    if (path.isEmpty() || m_state.isAddingDocument) return;
    const QFileInfo info(path);
    // Captures only this, so it can be copied into the completion handler, which runs after this
    // method has returned.
    const auto fail = [this](const QString& why) {
        m_state.contextDocumentMessage = QStringLiteral("Dokument konnte nicht hinzugefügt werden: ") + why;
        Q_EMIT changed();
    };
    // The size is known without reading: a file over the limit is never read.
    if (!info.isFile()) return fail(QStringLiteral("Die Datei ist nicht lesbar."));
    // The limit itself is allowed: 26,214,400 bytes pass, one byte more is refused.
    if (info.size() > kContextDocumentLimit) return fail(QStringLiteral("Ein Kontextdokument darf höchstens 25 MB groß sein."));
    records::MultipartFile file;
    file.filename = info.fileName();
    file.contentType = QStringLiteral("application/octet-stream");
    file.filePath = info.absoluteFilePath();
    // Set and announced before the task starts, so that the button is already disabled while the
    // file is read.
    m_state.isAddingDocument = true;
    Q_EMIT changed();
    kit::whenDone(this, addDocument(&m_detail.store(), m_detail.recording().id, file), [this, fail](AddedDocument added) {
        // Cleared before the outcome is looked at, because the two failure paths below return
        // early and would otherwise block every later addition.
        m_state.isAddingDocument = false;
        if (!added.result) return fail(added.result.errorMessage());
        if (!added.result->has_value()) return fail(QStringLiteral("Die Aufnahme wurde nicht gefunden."));
        m_state.contextDocumentMessage = QStringLiteral("Dokument hinzugefügt. Der Text wird im Hintergrund analysiert.");
        m_detail.raiseDetailRevision();
        m_detail.watchContextDocuments();
        Q_EMIT changed();
    });
}

void InspectorActions::openContextDocument(const ContextDocumentPayload& document) {
    // Without a file at hand nothing is opened and no message is set.
    if (const auto path = contextDocumentPath(document)) openUrl(QUrl::fromLocalFile(*path));
}

std::optional<QString> InspectorActions::contextDocumentPath(const ContextDocumentPayload& document) const {
    return library::contextDocumentFile(m_detail.store(), m_detail.recording().id, document.id);
}

void InspectorActions::deleteContextDocument(const ContextDocumentPayload& document) {
    // A failure leaves the revision alone, since nothing stored has changed.
    if (!library::deleteContextDocument(m_detail.store(), m_detail.recording().id, document.id)) {
        m_state.contextDocumentMessage = QStringLiteral("Das Kontextdokument konnte nicht gelöscht werden.");
        Q_EMIT changed();
        return;
    }
    m_detail.raiseDetailRevision();
    m_detail.watchContextDocuments();
    Q_EMIT changed();
}

QList<ContextDocumentPayload> InspectorActions::filteredDocuments() const {
    // An empty search keeps every document. The list is the one already loaded, so its order is
    // kept and the store is not asked.
    const QString& search = m_detail.state().documentsSearchText;
    QList<ContextDocumentPayload> out;
    for (const auto& doc : m_detail.state().contextDocuments)
        if (search.isEmpty() || platform::text::localizedCaseInsensitiveContains(doc.originalName, search)) out.append(doc);
    return out;
}

void InspectorActions::clearContextDocumentMessage() {
    // The inspector's alert calls this when it is done. Without a message there is no signal,
    // which keeps a repeated call from causing another refresh.
    if (!m_state.contextDocumentMessage) return;
    m_state.contextDocumentMessage.reset();
    Q_EMIT changed();
}

// Only the context choice follows the selected track; making the summary and exporting always use
// the recording's own id.
QUuid InspectorActions::contextTarget() const { return m_detail.state().selectedTrackID.value_or(m_detail.recording().id); }

QList<records::SummaryContextReferenceSnapshot> InspectorActions::contextSnapshots() const {
    return llm::summaryContextSnapshots(m_detail.store(), contextTarget());
}

void InspectorActions::regenerateSummary() {
    if (m_state.isRegenerating) return;  // one run at a time
    // Flag and progress text are set together before the signal, so one refresh disables the
    // button and shows the text.
    m_state.isRegenerating = true;
    m_state.summaryMessage = QStringLiteral("Zusammenfassung wird erstellt …");
    Q_EMIT changed();
    kit::whenDone(this, llm::regenerateSummary(m_detail.store(), service(), m_detail.recording().id),
                  [this](platform::Expected<llm::GeneratedSummary> result) {
                      m_state.isRegenerating = false;
                      if (result) {
                          m_state.summaryMessage = QStringLiteral("Zusammenfassung aktualisiert.");
                          m_detail.raiseDetailRevision();
                      } else {
                          // The error takes the place of the progress text. The revision is not
                          // raised, because no new summary has to be loaded.
                          m_state.summaryMessage = result.errorMessage();
                      }
                      Q_EMIT changed();
                  });
}

void InspectorActions::exportMarkdown(bool notes) {
    // The last keystrokes of the note are written before the stored note is exported.
    if (notes && m_detail.isSavePending(DraftGroup::notes)) m_detail.saveNotes();
    const auto result = library::exportMarkdown(m_detail.store(), m_detail.recording().id,
                                                notes ? records::MarkdownExportKind::notes : records::MarkdownExportKind::detailedSummary);
    if (result) {
        // Summary and note share this one message, so the latest export of either kind is what
        // both cards display.
        m_state.exportMessage = QStringLiteral("Exportiert: ") + result->filename;
        m_detail.setSaveStatus(QStringLiteral("Exportiert"));
    } else {
        m_state.exportMessage = result.errorMessage();
    }
    Q_EMIT changed();
}

}  // namespace ui::detail
