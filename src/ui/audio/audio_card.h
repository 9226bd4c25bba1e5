#pragma once
// The audio card of the detail view: the shown track's state (deleted for good, not on this
// computer, or the player), the header with the track menu ("Audio bearbeiten …",
// "Audiofassungen anzeigen …") and its activity, the player card and the edit status line; it
// presents the edit and versions sheets and the edit alert for its AudioEditFlow.
//
// The host passes the track it shows with setTrack() and reloads its records when
// recordsChanged() says the audio or the markers changed. The full form sits above the
// transcript; the compact form (above the summary) is the player alone, followed by the row that
// names where the track came from. A session of two or more tracks gets a track picker and a
// trash button at the end of the player's control row; the host acts on their signals.

#include "records/transcript.h"
#include "ui/audio/audio_player_controller.h"

#include <QDateTime>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>

namespace store {
class LibraryStore;
}
class QComboBox;
class QLabel;
class QStackedWidget;
class QToolButton;
class QAction;
class QProgressBar;

namespace ui::kit {
class AlertPresenter;
}

namespace ui::audio {

class AudioEditFlow;
class AudioEditSheet;
class AudioPlayerView;
class AudioVersionsSheet;

struct AudioCardTrack {
    QUuid id;
    std::optional<QString> audioPath;  // the local file; none: not on this computer
    bool permanentlyDeleted = false;
    QList<records::MarkerPayload> markers;
    std::optional<QDateTime> startedAt;
    QString displayName;  // shown at the end of the control row while there is no picker
    // The session's tracks (id, display name) in the host's order; with two or more the control
    // row ends in a picker of them instead of the name.
    QList<std::pair<QUuid, QString>> sessionTracks;
    // Where the track came from, shown below the compact form; a link opens with the desktop.
    std::optional<QString> source;
    bool sourceIsLink = false;
    // The track's processing status as the host loaded it (the card reads the stored one when it
    // can): a note that the new audio is being transcribed shows only while it is, a failed run
    // is said to have failed.
    QString status;
};

enum class AudioCardForm { full, compact };

class AudioCard : public QWidget {
    Q_OBJECT
public:
    AudioCard(store::LibraryStore& store, QWidget* parent = nullptr, AudioPlayerController::PlayerFactory players = {},
              AudioPlayerController::PlayerFactory previewPlayers = {});
    ~AudioCard() override;

    void setTrack(const AudioCardTrack& track);
    void setForm(AudioCardForm form);
    AudioCardForm form() const { return m_form; }
    AudioPlayerController& controller() const { return *m_controller; }
    AudioEditFlow& flow() const { return *m_flow; }
    AudioPlayerView* playerView() const { return m_player; }

Q_SIGNALS:
    void recordsChanged();
    // A person chose another track of the session in the picker.
    void trackChosen(const QUuid& trackID);
    // The trash button: the host asks before it moves the shown track to the trash.
    void trashRequested();

private:
    void refresh();
    void presentSurfaces();
    void refreshTrailing();
    void refreshSource();

    store::LibraryStore& m_store;
    AudioPlayerController::PlayerFactory m_previewPlayers;
    std::unique_ptr<AudioPlayerController> m_controller;
    std::unique_ptr<AudioEditFlow> m_flow;
    AudioCardTrack m_track;
    AudioCardForm m_form = AudioCardForm::full;

    QStackedWidget* m_pages = nullptr;
    QWidget* m_deleted = nullptr;
    QWidget* m_absent = nullptr;
    QWidget* m_present = nullptr;
    QWidget* m_header = nullptr;
    QProgressBar* m_activity = nullptr;
    QToolButton* m_menuButton = nullptr;
    QAction* m_editAction = nullptr;
    QAction* m_versionsAction = nullptr;
    AudioPlayerView* m_player = nullptr;
    QLabel* m_trackName = nullptr;
    QComboBox* m_trackPicker = nullptr;
    QToolButton* m_trashButton = nullptr;
    QWidget* m_sourceRow = nullptr;
    QLabel* m_source = nullptr;
    QLabel* m_status = nullptr;
    QPointer<AudioEditSheet> m_editSheet;
    QPointer<AudioVersionsSheet> m_versionsSheet;
    std::unique_ptr<kit::AlertPresenter> m_alert;
};

}  // namespace ui::audio
