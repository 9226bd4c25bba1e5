/*
 * Carries the two confirmed removals of the detail view from alert to library call. A request only
 * raises a flag in the shared Values and announces it; the confirmed action lowers that flag
 * first, calls the library synchronously, and then either leaves a message in Values or has the
 * DetailState move on. Cancelling and clearing return early when there is nothing to take back, so
 * no change is announced then.
 */
#include "ui/detail/audio_actions_state.h"

#include "library/audio_files.h"
#include "library/lifecycle.h"
#include "ui/detail/detail_state.h"

namespace ui::detail {

AudioActionsState::AudioActionsState(DetailState& detail, Values& values) : m_detail(detail), m_values(values) {}

void AudioActionsState::requestAudioDeletion() {
    m_values.isConfirmingAudioDeletion = true;
    m_detail.emitChanged();
}

void AudioActionsState::requestTrackDeletion() {
    m_values.isConfirmingTrackDeletion = true;
    m_detail.emitChanged();
}

void AudioActionsState::cancelAudioDeletion() {
    if (!m_values.isConfirmingAudioDeletion) return;
    m_values.isConfirmingAudioDeletion = false;
    m_detail.emitChanged();
}

void AudioActionsState::cancelTrackDeletion() {
    if (!m_values.isConfirmingTrackDeletion) return;
    m_values.isConfirmingTrackDeletion = false;
    m_detail.emitChanged();
}

void AudioActionsState::markAudioForDeletion() {
    m_values.isConfirmingAudioDeletion = false;
    // A refusal leaves the detail as it was loaded: its text goes into the same slot an import
    // reports in, and neither a raised revision nor a reload follows.
    if (const auto done = library::cleanUpAudio(m_detail.store(), m_detail.recording().id); !done) {
        m_values.audioImportMessage = QStringLiteral("Audio konnte nicht zur Löschung vorgemerkt werden: ") + done.errorMessage();
        m_detail.emitChanged();
        return;
    }
    m_detail.raiseDetailRevision();
    m_detail.reloadDetail();
    m_detail.emitChanged();
}

void AudioActionsState::moveTrackToTrash() {
    m_values.isConfirmingTrackDeletion = false;
    const auto remaining = library::trashAudioTrack(m_detail.store(), m_detail.shownTrackID());
    if (!remaining) {
        m_values.trackDeletionError = remaining.error().message;
        m_detail.emitChanged();
        return;
    }
    m_detail.emitChanged();
    // With tracks B and C remaining the window goes to B; with none remaining it gets nullopt.
    Q_EMIT m_detail.selectRecording(remaining->isEmpty() ? std::nullopt : std::optional<QUuid>(remaining->first()));
}

void AudioActionsState::clearAudioImportMessage() {
    if (!m_values.audioImportMessage) return;
    m_values.audioImportMessage.reset();
    m_detail.emitChanged();
}

void AudioActionsState::setAudioImportMessage(const QString& text) {
    m_values.audioImportMessage = text;
    m_detail.emitChanged();
}

void AudioActionsState::clearTrackDeletionError() {
    if (!m_values.trackDeletionError) return;
    m_values.trackDeletionError.reset();
    m_detail.emitChanged();
}

}  // namespace ui::detail
