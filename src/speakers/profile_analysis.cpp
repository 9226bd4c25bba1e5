/*
 * Starts a matching run for one recording and merges the names it recognises into that recording.
 * The scheduler takes a snapshot of the segments and names and registers a handle; the coroutine
 * awaits the run, gives up the registration and compares the result with the names stored by then.
 * The library store and the task list can both be gone after the await, so each is checked through
 * a weak reference before it is used.
 */
#include "speakers/profile_analysis.h"

#include "library/audio_files.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "records/columns.h"
#include "speakers/matching.h"
#include "speakers/profile_tasks.h"
#include "speakers/speaker_logging.h"
#include "store/library_store.h"

#include <QPointer>

using store::LibraryStore;

namespace speakers {

namespace {

QCoro::Task<void> analyse(QPointer<LibraryStore> store, QUuid recordingID, QString audioPath, QList<records::TranscriptSegmentPayload> segments,
                          std::optional<QString> model, QMap<QString, QString> names, platform::TaskHandle handle, ProfileTasks* tasks,
                          std::weak_ptr<void> tasksAlive,                           VoiceEmbedder embed) {
    const SpeakerProfilerConfiguration configuration = speakerProfilerConfiguration();
    auto result = co_await runMatching(audioPath, recordingID, segments, model, names, configuration, handle.token(), embed);
    // Done ahead of every return below, because a recording still listed in the tasks can't be
    // scheduled again, even after a failure or cancellation.
    handle.markFinished();
    if (!tasksAlive.expired()) tasks->remove(recordingID);
    if (!result) {
        if (platform::isCancellation(result.error())) co_return;
        qCWarning(lcSpeakerProfiles, "Local speaker profiling failed for %s: %s", qUtf8Printable(recordingID.toString(QUuid::WithoutBraces)),
                  qUtf8Printable(result.error().message));
        storeLastAnalysisMessage(QStringLiteral("Die Sprecherprofilanalyse ist fehlgeschlagen: ") + result.error().message);
        co_return;
    }
    if (!store) co_return;
    auto recording = store->recording(recordingID);
    if (!recording) co_return;
    // Read again after the await, since names may have been entered or cleared while the run was
    // going on.
    QMap<QString, QString> current =
        LibraryStore::decodeSpeakerNamesJSON(recording->speakerNamesJSON().value_or(QString())).value_or(QMap<QString, QString>());
    bool changed = false;
    for (auto it = result->begin(); it != result->end(); ++it) {
        const QString name = platform::text::trimmed(it.value());
        if (name.isEmpty()) continue;
        // The result repeats the names the run was given. Skipping them keeps a name that was
        // cleared meanwhile from coming back, and the next check keeps one that was entered
        // meanwhile.
        if (!platform::text::trimmed(names.value(it.key())).isEmpty()) continue;
        if (!platform::text::trimmed(current.value(it.key())).isEmpty()) continue;
        current.insert(it.key(), it.value());
        changed = true;
    }
    if (!changed) co_return;
    recording->setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON(current));
    if (auto saved = store->save(); !saved) qCWarning(lcSpeakerProfiles, "recognised speaker names not saved: %s", qUtf8Printable(saved.errorMessage()));
}

}  // namespace

void scheduleSpeakerProfileAnalysis(LibraryStore& store, const QUuid& recordingID, ProfileTasks& tasks, VoiceEmbedder embed) {
    if (tasks.isTerminating() || tasks.contains(recordingID)) return;
    auto recording = store.recording(recordingID);
    if (!recording) return;
    if (recording->deleteAudioAfterProcessing().value_or(false) || recording->audioPermanentlyDeleted().value_or(false)) return;
    const auto audio = library::audioFilePath(store, recordingID);
    if (!audio) return;
    const auto segments = records::columns::decodeOrEmpty<QList<records::TranscriptSegmentPayload>>(recording->segmentsJSON());
    if (segments.isEmpty()) return;
    const QMap<QString, QString> names =
        LibraryStore::decodeSpeakerNamesJSON(recording->speakerNamesJSON().value_or(QString())).value_or(QMap<QString, QString>());
    platform::TaskHandle handle;
    // Registered before the call, because a QCoro task starts at once and can finish without
    // suspending, for example with profiling off. Added afterwards, the entry would never be
    // removed.
    tasks.add(recordingID, handle);
    // The coroutine outlives this call, so it takes its arguments by value and holds the store
    // through a `QPointer`.
    analyse(QPointer<LibraryStore>(&store), recordingID, *audio, segments, recording->primaryTranscriptionModel(), names, handle, &tasks, tasks.lifetime(),
            std::move(embed));
}

}  // namespace speakers
