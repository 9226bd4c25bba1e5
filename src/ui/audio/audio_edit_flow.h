#pragma once
// Editing a recording's audio and switching between its audio versions, as a detail view does
// it: preparing the edit sheet's request (duration and waveform), running the cut into a work
// folder, carrying the markers through it, storing the result as the new active audio and
// queueing the recording again; listing the versions and restoring one. The state here is what
// the view shows (status line, activity, the two sheets, the error alert); the view reloads the
// track's file and records when audioReplaced() says so.
//
// Bound to the main thread.

#include "platform/audio/audio_edit.h"
#include "platform/result.h"
#include "records/audio.h"
#include "records/transcript.h"
#include "ui/audio/audio_edit_range.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

namespace store {
class LibraryStore;
}

namespace platform::audio {
class WaveformService;
}

namespace ui::audio {

class AudioPlayerController;

// "Audio konnte nicht bearbeitet werden"
QString audioEditAlertTitle();
// The status line under the player for the flow's status and the track's stored processing
// status: after a cut or a restore it says the new audio is being transcribed while its run
// waits or runs, that the transcription failed once the run failed, and nothing once it is done.
std::optional<QString> audioEditStatusLine(const std::optional<QString>& status, const QString& trackStatus);

class AudioEditFlow : public QObject {
    Q_OBJECT
public:
    struct State {
        bool isPreparingAudioEdit = false;
        bool isApplyingAudioEdit = false;
        bool isRestoringAudioVersion = false;
        bool isShowingAudioVersions = false;
        std::optional<QString> audioEditStatus;
        std::optional<QString> audioEditError;
        std::optional<AudioEditRequest> audioEditRequest;
        QList<records::AudioVersionPayload> audioVersions;
        int detailRevision = 0;
    };
    // The cut itself (blocking, run on the work pool); exportAudioEdit unless a test puts
    // another in.
    using Export = std::function<platform::Expected<double>(const QString& source, double start, double end,
                                                            platform::audio::AudioEditOperation operation,
                                                            const QString& output)>;

    AudioEditFlow(store::LibraryStore& store, AudioPlayerController* player, platform::audio::WaveformService* waveforms,
                  QObject* parent = nullptr);
    ~AudioEditFlow() override;
    void setExport(Export exporter) { m_export = std::move(exporter); }

    const State& state() const { return m_state; }

    // The recording exists, its audio is not deleted for good, a local file exists, and it is
    // not waiting for or in processing.
    bool canEditAudio(const QUuid& track);

    // "Audio bearbeiten …": loads duration and waveform, then offers the request.
    void beginAudioEdit(const QUuid& track);
    QCoro::Task<void> prepareAudioEdit(QString path, QUuid track);
    // "Audiofassungen anzeigen …"
    void showAudioVersions(const QUuid& track);
    // "Schnitt anwenden": starts the edit and returns at once.
    void startAudioEdit(const AudioEditRequest& request, const platform::audio::AudioEditSelection& selection);
    QCoro::Task<void> applyAudioEdit(AudioEditRequest request, platform::audio::AudioEditSelection selection);
    void restoreAudioVersion(const QUuid& versionID, const QUuid& recordingID);
    // The player's marker button: the current position as a new marker after `current`.
    void appendMarker(const QUuid& track, const std::optional<QDateTime>& startDate, const QList<records::MarkerPayload>& current);

    // The host's sheets and alert closed.
    void clearRequest();
    void closeVersions();
    void clearError();

    // Where the cut of an edit is written while it runs: "Quillbergcast-AudioEdit-<UUID>" in the
    // program's private temporary folder.
    static QString newWorkFolder();

Q_SIGNALS:
    void changed();
    // The track's audio was replaced or restored: the host reloads its file and records.
    void audioReplaced(const QUuid& track);

private:
    void publish() { Q_EMIT changed(); }
    void reloadVersions(const QUuid& track);

    store::LibraryStore& m_store;
    QPointer<AudioPlayerController> m_player;
    platform::audio::WaveformService* m_waveforms;
    Export m_export;
    State m_state;
    // Work folders of edits still running; the worker removes its folder itself when the flow
    // has gone by the time the cut ends.
    std::shared_ptr<std::atomic<bool>> m_gone = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace ui::audio
