/*
 * Takes a merge from the window's selection to its outcome. prepareMerge freezes the ticked ids in
 * m_state and opens the question or leaves a hint. confirmMerge hands those ids to performMerge, a
 * coroutine that merges, optionally trashes the sources and reports through MainWindowState. State
 * and changed() are all that a view needs to show the question, so each step updates m_state
 * before it emits.
 */
#include "ui/window/merge_desk.h"

#include "library/lifecycle.h"
#include "store/library_store.h"

#include <QPointer>

namespace ui {

MergeDesk::MergeDesk(MainWindowState& windowState, library::merge::JointSummaryWriter* summaries, QObject* parent)
    : QObject(parent), m_windowState(windowState), m_summaries(summaries), m_trash([](store::LibraryStore& store, const QUuid& id) {
          return library::setLifecycleState(store, id, QStringLiteral("trashed"));
      }) {}

void MergeDesk::prepareMerge() {
    const QSet<QUuid>& selected = m_windowState.state().selectedRecordingIDs;
    // A copy, so later ticks don't alter a merge being prepared. QSet has no defined order, so
    // neither has this list.
    const QList<QUuid> ids(selected.cbegin(), selected.cend());
    if (ids.size() < 2) return;
    const records::MergePreparationPayload preparation = library::merge::failedMergeDocuments(m_windowState.store(), ids);
    m_state.pendingMergeIDs = ids;
    // The count of sources decides, not the count of ids: two ticked recordings that count as one
    // source get the hint below instead of the question.
    if (preparation.sourceRecordingCount > 1) {
        m_state.pendingMergePreparation = preparation;
        m_state.showingMergeConfirmation = true;
        Q_EMIT changed();
        return;
    }
    Q_EMIT changed();
    m_windowState.setBulkMessage(QStringLiteral("Bitte Aufnahmen aus mindestens zwei verschiedenen Sitzungen auswählen."));
}

QString MergeDesk::mergeConfirmationMessage() const {
    QString text = QStringLiteral(
        "Die früheste Sitzung bestimmt den Startzeitpunkt. Du kannst die Spuren getrennt behalten oder die Hauptspuren chronologisch "
        "aneinanderhängen. Optional kannst du danach die Ursprungsspuren in den Papierkorb verschieben; deren laufende Verarbeitung "
        "wird dann gestoppt. Die neue Zusammenführung bleibt davon unberührt. iPhone-Audio wird innerhalb einer Sitzung bevorzugt; "
        "sonst wird Apple Watch oder Mac verwendet.");
    if (m_state.pendingMergePreparation && !m_state.pendingMergePreparation->failedDocumentNames.isEmpty()) {
        text += QStringLiteral("\n\nNicht analysierte Kontextdokumente werden ausgelassen: ") +
                m_state.pendingMergePreparation->failedDocumentNames.join(QStringLiteral(", "));
    }
    return text;
}

void MergeDesk::confirmMerge(const QString& mode, bool trashOriginals) {
    m_state.showingMergeConfirmation = false;
    // Pressing a merge button under a message that names left-out documents counts as agreeing to
    // leave them out.
    const bool confirmFailed = m_state.pendingMergePreparation && !m_state.pendingMergePreparation->failedDocumentNames.isEmpty();
    Q_EMIT changed();
    // After cancelMerge the list is empty, so a late confirmation starts nothing.
    if (m_state.pendingMergeIDs.size() < 2) return;
    auto running = performMerge(m_state.pendingMergeIDs, mode, trashOriginals, confirmFailed);
    Q_UNUSED(running);
}

void MergeDesk::cancelMerge() {
    m_state.showingMergeConfirmation = false;
    m_state.pendingMergeIDs.clear();
    m_state.pendingMergePreparation.reset();
    Q_EMIT changed();
}

// Unlike cancelMerge this keeps the ids and the preparation, because a confirmed merge may still
// be running on this state. After confirmMerge the flag is already down and the call does nothing.
void MergeDesk::closeConfirmation() {
    if (!m_state.showingMergeConfirmation) return;
    m_state.showingMergeConfirmation = false;
    Q_EMIT changed();
}

// The parameters are taken by value because the coroutine outlives the caller's variables and
// m_state may change while it waits.
QCoro::Task<void> MergeDesk::performMerge(QList<QUuid> ids, QString mode, bool trashOriginals, bool confirmFailedDocuments) {
    QPointer<MergeDesk> self(this);
    store::LibraryStore& store = m_windowState.store();
    // Two layers: an empty optional means an unknown mode, a filled one holds either the merged
    // recording or the library's error.
    std::optional<platform::Expected<store::RecordingEntity>> merged;
    if (mode == QLatin1String("tracks")) {
        merged.emplace(co_await library::merge::mergeAsTracks(store, ids, confirmFailedDocuments, m_summaries));
    } else if (mode == QLatin1String("append")) {
        merged.emplace(co_await library::merge::mergeByAppending(store, ids, confirmFailedDocuments, m_summaries));
    }
    // The desk may have been destroyed during the wait, so no member is touched before this check.
    if (!self) co_return;
    if (!merged) {
        m_windowState.setBulkMessage(QStringLiteral("Unbekannter Zusammenführungsmodus."));
        co_return;
    }
    if (!*merged) {
        m_windowState.setBulkMessage(merged->error().message);
        co_return;
    }
    if (trashOriginals) {
        for (qsizetype i = 0; i < ids.size(); ++i) {
            if (m_trash(store, ids[i])) continue;
            // The merge stays; the person is told which sources are still where they were, so
            // that they can move them by hand.
            QStringList stayed;
            // The first failure ends the moving, so everything from i on stayed. With four ids and
            // a failure at i = 2, the third and fourth are named.
            for (qsizetype j = i; j < ids.size(); ++j) {
                const auto r = store.recording(ids[j]);
                stayed << (r ? r->title().value_or(QStringLiteral("Aufnahme")) : QStringLiteral("Aufnahme"));
            }
            m_windowState.setBulkMessage(
                QStringLiteral("Die ursprünglichen Aufnahmen konnten nicht vollständig in den Papierkorb verschoben werden.") +
                QStringLiteral(" Nicht verschoben: ") + stayed.join(QStringLiteral(", ")));
            co_return;
        }
    }
    m_state.pendingMergeIDs.clear();
    m_state.pendingMergePreparation.reset();
    Q_EMIT changed();
    m_windowState.finishMerge(trashOriginals ? QStringLiteral("Zusammenführung angelegt; Ursprungsspuren in den Papierkorb verschoben.")
                                           : QStringLiteral("Zusammenführung angelegt."));
}

}  // namespace ui
