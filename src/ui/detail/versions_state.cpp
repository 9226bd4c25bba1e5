/*
 * Keeps a recording's version list, selection, pending confirmations and storage sizes in a Values
 * that it references but does not own. Restoring and deleting take two steps: a request stores a
 * candidate, and the later call takes it, asks the store to act and reloads. Storage sizes arrive
 * asynchronously, and a running number decides which load may still write its result. Changes are
 * announced through the detail state's emitChanged; reloadVersions and the start of a storage load
 * leave that to their caller.
 */
#include "ui/detail/versions_state.h"

#include "library/storage_audit.h"
#include "platform/async.h"
#include "ui/detail/detail_state.h"
#include "ui/kit/guard.h"

#include <QMetaObject>

namespace ui::detail {

namespace {

// The files of a storage plan measured on the work pool (stat calls on a large session take a
// while); nothing without a plan.
QCoro::Task<std::optional<records::RecordingStorageBreakdown>> measureOffThread(std::optional<library::StoragePlan> plan) {
    // Without a plan the result is empty and the work pool is not used; the caller then clears the
    // figures shown before.
    if (!plan) co_return std::nullopt;
    // The plan moves into the closure, so the work on the pool owns its data and does not touch
    // the store, which belongs to the main thread.
    auto work = [plan = std::move(*plan)] { return library::measureStorage(plan); };
    co_return co_await platform::runBlocking(work);
}

}  // namespace

VersionsState::VersionsState(DetailState& detail, Values& values) : m_detail(detail), m_values(values) {}

void VersionsState::reloadVersions() {
    // The list is replaced first, because the kept selection is worked out from the new list and
    // the previous choice.
    m_values.loadedVersions = sortedVersions(m_detail.store().versionsWithSnapshots(m_detail.recording().id));
    m_values.selectedVersionID = keptVersionSelection(m_values.selectedVersionID, m_values.loadedVersions);
}

void VersionsState::loadVersionStorage() {
    m_values.isLoadingVersionStorage = true;
    const quint64 load = ++m_storageLoads;
    // Once round the event loop first, so the inspector shows "Größen werden ermittelt …". Both
    // steps are bound to the detail state: nothing runs for a view that has gone.
    QMetaObject::invokeMethod(
        &m_detail,
        [this, load] {
            // Two calls in a row queue loads 1 and 2 while the counter already stands at 2, so the
            // first returns here and the store is asked for a plan only once.
            if (load != m_storageLoads) return;
            kit::whenDone(&m_detail, measureOffThread(library::storagePlan(m_detail.store(), m_detail.recording().id)),
                          [this, load](std::optional<records::RecordingStorageBreakdown> sizes) {
                              // Checked again because a newer load can start during the measuring.
                              // The older result is then dropped, and the loading flag stays set
                              // until the newest load clears it.
                              if (load != m_storageLoads) return;
                              m_values.versionStorageBreakdown = sizes;
                              m_values.isLoadingVersionStorage = false;
                              m_detail.emitChanged();
                          });
        },
        Qt::QueuedConnection);
}

void VersionsState::selectVersion(const std::optional<QUuid>& versionID) {
    m_values.selectedVersionID = versionID;
    m_detail.emitChanged();
}

void VersionsState::requestVersionRestore(const records::VersionPayload& version) {
    m_values.versionRestoreCandidate = version;
    m_detail.emitChanged();
}

void VersionsState::requestVersionDeletion(const records::VersionPayload& version) {
    m_values.versionDeleteCandidate = version;
    m_detail.emitChanged();
}

void VersionsState::cancelVersionAction() {
    m_values.versionRestoreCandidate.reset();
    m_values.versionDeleteCandidate.reset();
    m_detail.emitChanged();
}

void VersionsState::restoreVersion() {
    if (!m_values.versionRestoreCandidate) return;
    // A copy, since the reset below destroys the stored payload while its id is still needed.
    const records::VersionPayload candidate = *m_values.versionRestoreCandidate;
    m_values.versionRestoreCandidate.reset();  // a second press cannot act twice
    // On failure the selection and the list stay as they were; the candidate is already gone, so
    // another try needs a new request.
    if (!m_detail.store().restoreVersion(m_detail.recording().id, candidate.id)) {
        m_values.versionActionError = QStringLiteral("Die Version konnte nicht wiederhergestellt werden.");
        m_detail.emitChanged();
        return;
    }
    // Set before reloadVersions, which starts from this id when it settles the selection.
    m_values.selectedVersionID = candidate.id;
    m_detail.raiseDetailRevision();
    m_detail.reloadDetail();
    reloadVersions();
    m_detail.emitChanged();
}

void VersionsState::deleteVersion() {
    if (!m_values.versionDeleteCandidate) return;
    const records::VersionPayload candidate = *m_values.versionDeleteCandidate;
    m_values.versionDeleteCandidate.reset();
    if (!m_detail.store().deleteVersion(m_detail.recording().id, candidate.id)) {
        m_values.versionActionError = QStringLiteral("Die Version konnte nicht gelöscht werden.");
        m_detail.emitChanged();
        return;
    }
    // The selection may still name the deleted version, so it is settled again against a list read
    // after the deletion.
    reloadVersions();
    m_detail.raiseDetailRevision();
    m_detail.reloadDetail();
    m_detail.emitChanged();
}

void VersionsState::clearVersionActionError() {
    if (!m_values.versionActionError) return;
    m_values.versionActionError.reset();
    m_detail.emitChanged();
}

}  // namespace ui::detail
