#pragma once
// The audio controls' part of the detail view's state: removing the recording's audio and moving
// a track to the trash, each confirmed in an alert first, and what an audio action reports. Part
// of a DetailState, which owns it and says `changed` for it.
//
// Bound to the main thread, like the store it calls synchronously.

#include <QString>
#include <optional>

namespace ui::detail {

class DetailState;

class AudioActionsState {
public:
    struct Values {
        bool isConfirmingAudioDeletion = false;
        bool isConfirmingTrackDeletion = false;
        std::optional<QString> audioImportMessage;
        // Shown as an alert while set.
        std::optional<QString> trackDeletionError;
    };

    AudioActionsState(DetailState& detail, Values& values);
    AudioActionsState(const AudioActionsState&) = delete;
    AudioActionsState& operator=(const AudioActionsState&) = delete;

    void requestAudioDeletion();
    void requestTrackDeletion();
    void cancelAudioDeletion();
    void cancelTrackDeletion();
    // Marks the recording's audio for removal after processing (at once when it is done).
    void markAudioForDeletion();
    // Moves the shown track to the trash as a recording of its own; on success the window shows
    // the first remaining track (DetailState::selectRecording).
    void moveTrackToTrash();
    void clearAudioImportMessage();
    // What an audio track import (or another audio action) reports.
    void setAudioImportMessage(const QString& text);
    void clearTrackDeletionError();

private:
    DetailState& m_detail;
    Values& m_values;
};

}  // namespace ui::detail
