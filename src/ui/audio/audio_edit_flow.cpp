/*
 * Runs cuts and version restores for a track and keeps their progress in m_state, announcing
 * changes with publish(). A cut has two halves: beginAudioEdit() checks the file and leaves a
 * request in the state, then startAudioEdit() takes that request with a selection, exports into a
 * temporary folder and replaces the audio. A restore has no export but ends alike: queue the
 * track, emit audioReplaced, reload the versions. The coroutines can outlive the object, so they
 * test a QPointer after each co_await before touching members.
 */
#include "ui/audio/audio_edit_flow.h"

#include "library/audio_edit_markers.h"
#include "library/audio_files.h"
#include "library/audio_versions.h"
#include "library/markers.h"
#include "library/processing_queue.h"
#include "platform/async.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/waveform_service.h"
#include "platform/dates.h"
#include "platform/paths.h"
#include "store/library_store.h"
#include "store/recording_columns.h"
#include "ui/audio/audio_player_controller.h"

#include <QDir>
#include <atomic>
#include <cmath>

using store::RecordingEntity;

using records::MarkerPayload;

namespace ui::audio {

using platform::audio::AudioEditOperation;

namespace {
QString editingText() { return QStringLiteral("Audiospur wird bearbeitet …"); }
// This text and kRestored also act as state: audioEditStatusLine() recognises them by comparison,
// so the flow has to store exactly these constants.
constexpr QLatin1StringView kEdited{"Schnitt gespeichert. Die neue Audiofassung wird transkribiert."};
QString restoringText() { return QStringLiteral("Audiofassung wird wiederhergestellt …"); }
constexpr QLatin1StringView kRestored{"Die Audiofassung wird wieder transkribiert."};
constexpr QLatin1StringView kEditedFailed{"Schnitt gespeichert. Die Transkription der neuen Audiofassung ist fehlgeschlagen."};
constexpr QLatin1StringView kRestoredFailed{"Audiofassung wiederhergestellt. Ihre Transkription ist fehlgeschlagen."};
QString noVersionsText() {
    return QStringLiteral("Die Audiofassungen konnten nicht geladen werden. Möglicherweise ist die Audiodatei nicht lokal verfügbar.");
}

// An empty path has to be refused, because QDir treats it as the current directory and would
// delete that. A folder that is already gone is no error, so removing it twice does no harm.
void removeItemIfExists(const QString& path) {
    if (!path.isEmpty()) QDir(path).removeRecursively();
}
}  // namespace

QString audioEditAlertTitle() { return QStringLiteral("Audio konnte nicht bearbeitet werden"); }

// Only the two transcription notes depend on the track. For kEdited, failed gives kEditedFailed,
// completed gives no line, and another status such as queued keeps the note; other texts pass
// through unchanged.
std::optional<QString> audioEditStatusLine(const std::optional<QString>& status, const QString& trackStatus) {
    if (!status) return std::nullopt;
    const bool transcribing = *status == kEdited || *status == kRestored;
    if (!transcribing) return status;
    if (trackStatus == records::RecordingStatus::failed) return *status == kEdited ? kEditedFailed : kRestoredFailed;
    if (trackStatus == records::RecordingStatus::completed) return std::nullopt;
    return status;
}

AudioEditFlow::AudioEditFlow(store::LibraryStore& store, AudioPlayerController* player, platform::audio::WaveformService* waveforms,
                             QObject* parent)
    : QObject(parent), m_store(store), m_player(player), m_waveforms(waveforms) {
    // Captures nothing, so the copy that applyAudioEdit() hands to the worker does not depend on
    // this object.
    m_export = [](const QString& source, double start, double end, AudioEditOperation operation, const QString& output) {
        return platform::audio::exportAudioEdit(source, start, end, operation, output);
    };
}

// Tells a running export that the flow is gone. The worker tests this atomic flag because a
// QPointer must not be tested from another thread.
AudioEditFlow::~AudioEditFlow() { m_gone->store(true); }

// Only composes a path, with a fresh UUID so that no two cuts share a folder; applyAudioEdit()
// creates and removes it.
QString AudioEditFlow::newWorkFolder() {
    return platform::paths::privateTempFolder() + QStringLiteral("/Quillbergcast-AudioEdit-") +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The methods that start work ask this again rather than rely on the menu, since the status can
// change while a sheet is open. A missing deletion flag counts as not deleted.
bool AudioEditFlow::canEditAudio(const QUuid& track) {
    const auto recording = store::recordingColumns(m_store, track, {RecordingEntity::A::id, RecordingEntity::A::audioPermanentlyDeleted, RecordingEntity::A::status});
    if (!recording) return false;
    if (recording->audioPermanentlyDeleted().value_or(false)) return false;
    if (!library::audioFilePath(m_store, track)) return false;
    const QString status = recording->status();
    return status != QStringLiteral("queued") && status != QStringLiteral("processing") && status != QStringLiteral("uploaded");
}

void AudioEditFlow::beginAudioEdit(const QUuid& track) {
    if (m_state.isPreparingAudioEdit || m_state.isApplyingAudioEdit) return;
    if (!canEditAudio(track)) return;
    const auto path = library::audioFilePath(m_store, track);
    if (!path) return;
    // Set before the coroutine starts, so a second call during the probe returns at the first
    // check.
    m_state.isPreparingAudioEdit = true;
    m_state.audioEditError.reset();
    publish();
    auto running = prepareAudioEdit(*path, track);
    Q_UNUSED(running);  // eager; it ends by itself
}

// Takes its arguments by value, because references from the caller would not survive the first
// co_await.
QCoro::Task<void> AudioEditFlow::prepareAudioEdit(QString path, QUuid track) {
    QPointer<AudioEditFlow> self(this);
    auto probe = [path] { return platform::audio::probe(path); };
    auto info = co_await platform::runBlocking(probe);
    if (!self) co_return;
    if (!info) {
        m_state.audioEditError = info.errorMessage();
        m_state.isPreparingAudioEdit = false;
        publish();
        co_return;
    }
    const double seconds = info->durationSeconds;
    // The duration has to be finite and above a quarter of a second: 0.25 is refused, 0.3 passes.
    // The negated comparison refuses NaN as well.
    if (!std::isfinite(seconds) || !(seconds > 0.25)) {
        m_state.audioEditError = platform::audio::audioEditInvalidRangeText();
        m_state.isPreparingAudioEdit = false;
        publish();
        co_return;
    }
    QList<double> samples;
    // Without a waveform service the request is still made, with an empty sample list.
    if (m_waveforms) {
        platform::audio::Waveform waveform = co_await m_waveforms->load(path);
        if (!self) co_return;
        samples = waveform.samples;
    }
    AudioEditRequest request;
    request.recordingID = track;
    request.audioPath = path;
    request.duration = seconds;
    request.samples = samples;
    m_state.audioEditRequest = request;
    // The request appears and the flag drops before the one publish(), so observers do not see an
    // idle state without the request.
    m_state.isPreparingAudioEdit = false;
    publish();
}

void AudioEditFlow::showAudioVersions(const QUuid& track) {
    const auto versions = library::audioVersions(m_store, track);
    // Only a failed load is an error; a list that loads but is empty still opens the sheet.
    if (!versions) {
        m_state.audioEditError = noVersionsText();
        publish();
        return;
    }
    m_state.audioVersions = *versions;
    m_state.isShowingAudioVersions = true;
    publish();
}

void AudioEditFlow::startAudioEdit(const AudioEditRequest& request, const platform::audio::AudioEditSelection& selection) {
    auto running = applyAudioEdit(request, selection);
    Q_UNUSED(running);  // eager; it ends by itself
}

// Runs up to the co_await within the caller's call, so isApplyingAudioEdit is already set when a
// second call could arrive. From there on each exit with a live object has to pass through
// finish().
QCoro::Task<void> AudioEditFlow::applyAudioEdit(AudioEditRequest request, platform::audio::AudioEditSelection selection) {
    const QUuid track = request.recordingID;
    if (m_state.isApplyingAudioEdit) co_return;
    if (!canEditAudio(track)) co_return;
    const auto source = library::audioFilePath(m_store, track);
    if (!source) co_return;
    const auto recording = m_store.recording(track);
    if (!recording) co_return;

    m_state.isApplyingAudioEdit = true;
    m_state.audioEditStatus = editingText();
    publish();

    const QString folder = newWorkFolder();
    // Only records the failure and signals the host; finish() has to follow, as it removes the
    // folder, drops the flag and publishes the error.
    const auto fail = [this, track](const QString& message) {
        m_state.audioEditStatus.reset();
        m_state.audioEditError = message;
        Q_EMIT audioReplaced(track);  // the file the track has now, which is the old one
    };
    const auto finish = [this, folder] {
        removeItemIfExists(folder);
        m_state.isApplyingAudioEdit = false;
        publish();
    };
    if (!QDir().mkpath(folder)) {
        fail(QStringLiteral("Der Ordner für die Bearbeitung konnte nicht angelegt werden: %1").arg(folder));
        finish();
        co_return;
    }
    const QString output = folder + QStringLiteral("/edited.m4a");
    if (m_player) m_player->stop();

    QPointer<AudioEditFlow> self(this);
    auto gone = m_gone;
    Export exporter = m_export;
    const QString from = *source;
    const double start = selection.start;
    const double end = selection.end;
    const AudioEditOperation operation = selection.operation;
    // The job holds copies and no pointer to this object, because it may still run after the flow
    // is destroyed.
    auto work = [exporter, from, start, end, operation, output, folder, gone] {
        auto result = exporter(from, start, end, operation, output);
        // The host went while the cut ran: nobody will come back for the folder.
        if (gone->load()) removeItemIfExists(folder);
        return result;
    };
    platform::Expected<double> exported = co_await platform::runBlocking(work);
    // Only locals may be used here. The folder is removed once more in case the flow went after
    // the worker had tested its flag.
    if (!self) {
        removeItemIfExists(folder);
        co_return;
    }
    if (!exported) {
        fail(exported.errorMessage());
        finish();
        co_return;
    }
    const double newDuration = *exported;
    // The start time moves by the offset for this operation: an offset of 12 seconds takes
    // 10:00:00 to 10:00:12.
    const QDateTime newStart = platform::dates::addSeconds(recording->startedAt(), library::audioEditStartOffset(operation, start, end));
    QList<MarkerPayload> oldMarkers;
    // Read after the export, so a marker added while the cut ran is carried over too.
    if (const auto detail = m_store.recordingDetail(track, true)) oldMarkers = detail->markers;
    const QList<MarkerPayload> markers =
        library::markersThroughAudioEdit(oldMarkers, request.duration, newDuration, start, end, operation, newStart);
    // The exported file lies in the work folder, so this has to come before finish() deletes it.
    const auto replaced = library::replaceAudio(m_store, track, output, newStart, markers, newDuration);
    if (!replaced) {
        fail(replaced.errorMessage());
        finish();
        co_return;
    }
    // Queued before the host reloads the track, so what it shows next is the new run.
    library::enqueueForProcessing(m_store, track);
    Q_EMIT audioReplaced(track);
    reloadVersions(track);
    // Set after the signal and before finish(), whose publish() shows the note, the new versions
    // and the idle state together.
    m_state.audioEditStatus = kEdited;
    m_state.detailRevision += 1;
    finish();
}

// A failed load gives an empty list and no error, unlike in showAudioVersions(), because the audio
// itself has already been changed.
void AudioEditFlow::reloadVersions(const QUuid& track) {
    m_state.audioVersions = library::audioVersions(m_store, track).value_or(QList<records::AudioVersionPayload>());
}

// Works without a co_await, so the restoring state is seen only by observers that react to the
// first publish(). On failure isShowingAudioVersions is left alone, so an open sheet stays for
// another choice.
void AudioEditFlow::restoreAudioVersion(const QUuid& versionID, const QUuid& recordingID) {
    if (m_state.isRestoringAudioVersion || !canEditAudio(recordingID)) return;
    m_state.isRestoringAudioVersion = true;
    m_state.audioEditError.reset();
    m_state.audioEditStatus = restoringText();
    publish();
    if (m_player) m_player->stop();
    const auto activated = library::activateAudioVersion(m_store, recordingID, versionID);
    if (!activated) {
        m_state.audioEditStatus.reset();
        m_state.audioEditError = activated.errorMessage();
    } else {
        library::enqueueForProcessing(m_store, recordingID);
        Q_EMIT audioReplaced(recordingID);
        reloadVersions(recordingID);
        m_state.audioEditStatus = kRestored;
        m_state.isShowingAudioVersions = false;
        m_state.detailRevision += 1;
    }
    m_state.isRestoringAudioVersion = false;
    publish();
}

// Places the marker at the playback position: 42.5 seconds into a track started at 10:00:00 gives
// 10:00:42.5. Without a valid start date the current time is the base, without a player the
// position is 0. The whole list is written, so current has to contain the existing markers.
void AudioEditFlow::appendMarker(const QUuid& track, const std::optional<QDateTime>& startDate, const QList<MarkerPayload>& current) {
    const double t = m_player ? m_player->currentTime() : 0;
    const QDateTime base = startDate && startDate->isValid() ? *startDate : platform::dates::now();
    QList<MarkerPayload> markers = current;
    markers << MarkerPayload{t, platform::dates::addSeconds(base, t)};
    library::setMarkers(m_store, track, markers);
    m_state.detailRevision += 1;
    publish();
}

// Does not stop a cut already started from the sheet, since applyAudioEdit() works on its own copy
// of the request.
void AudioEditFlow::clearRequest() {
    m_state.audioEditRequest.reset();
    publish();
}

// Leaves the loaded list in place; showAudioVersions() replaces it at the next opening.
void AudioEditFlow::closeVersions() {
    m_state.isShowingAudioVersions = false;
    publish();
}

void AudioEditFlow::clearError() {
    m_state.audioEditError.reset();
    publish();
}

}  // namespace ui::audio
