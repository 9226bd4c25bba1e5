#include "import/youtube_recording.h"

#include "import/youtube_downloader.h"

#include "library/processing_queue.h"
#include "library/recordings_folder.h"
#include "store/library_store.h"
#include "store/string_lists.h"

#include "platform/async.h"
#include "platform/audio/audio_file.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/uuid.h"
#include "records/model_choice.h"
#include "records/youtube_link.h"

#include <QPointer>
#include <cmath>

using store::LibraryStore;

namespace importing {

QCoro::Task<platform::Expected<QUuid>> createYouTubeRecording(LibraryStore& storeRef, YouTubeRecordingRequest request) {
    using Rec = store::RecordingEntity;
    QPointer<LibraryStore> store(&storeRef);
    if (!validateYouTubeURL(request.sourceURL))
        co_return platform::invalidUpload(QStringLiteral("Es sind nur öffentliche YouTube-Einzelvideos zulässig."));
    const QUuid id = platform::uuid::make();
    const QString audioName = platform::uuid::toText(id) + QStringLiteral(".m4a");
    const auto destination = library::safeAppendingPath(audioName);
    const QString notCreated = QStringLiteral("Die YouTube-Aufnahme konnte nicht angelegt werden.");
    if (!destination) co_return platform::invalidUpload(notCreated);
    if (auto copied = library::copyFile(request.audioPath, *destination); !copied) co_return copied.error();
    const QString copy = *destination;
    const auto removeCopy = [copy] { (void)platform::files::removeFile(copy); };

    auto measure = [copy] { return platform::audio::probe(copy); };
    const auto info = co_await platform::runBlocking(measure);
    if (!info) {
        removeCopy();
        co_return info.error();
    }
    if (!std::isfinite(info->durationSeconds) || !(info->durationSeconds > 0)) {
        removeCopy();
        co_return platform::invalidUpload(QStringLiteral("Die YouTube-Audiospur hat keine gültige Dauer."));
    }
    if (!store) {
        removeCopy();
        co_return platform::invalidUpload(notCreated);
    }
    const QDateTime endedAt = request.startedAt.addMSecs(std::llround(info->durationSeconds * 1000.0));
    const std::optional<QString> notes = youtube::descriptionNotes(request.description);
    if (!platform::files::isRegularFileNoFollow(copy)) co_return platform::invalidUpload(notCreated);

    Rec r(id, id, request.startedAt, endedAt, audioName, std::nullopt, QStringLiteral("imported"), request.title);
    r.setAudioTrackLabel(std::nullopt);
    r.setRecordingKindRawValue(QStringLiteral("general"));
    r.setSummaryOutputLanguage(std::nullopt);
    r.setSummaryModelOverride(std::nullopt);
    r.setSummaryReasoningEffortOverride(std::nullopt);
    r.setSourceURL(request.sourceURL);
    r.setNotes(notes);
    r.setTagsJSON(LibraryStore::encodeStringArrayJSON(normalizedStringList({QStringLiteral("youtube"), QStringLiteral("video")}, {})));
    r.setDeleteAudioAfterProcessing(false);
    QList<records::TranscriptionModelSelectionPayload> models = records::models::effectiveTranscriptionModels(request.transcriptionModels);
    for (auto& m : models) m.language = QStringLiteral("auto");
    if (!LibraryStore::writeJSONColumn(r, &Rec::setTranscriptionModelsJSON, LibraryStore::encodeTranscriptionModelsJSON(models))) {
        removeCopy();
        co_return platform::invalidUpload(notCreated);
    }
    r.setPrimaryTranscriptionModel(records::models::resolvePrimaryModel(models, request.primaryTranscriptionModel));
    r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON({records::RecordingListPayload::inboxListID, records::RecordingListPayload::unopenedListID}));
    r.setAudioSizeBytes(library::fileSize(copy));

    if (!store->context().insert(r)) {
        removeCopy();
        co_return platform::invalidUpload(notCreated);
    }
    // A failed save takes the insertion back: the recording cannot reach the library later
    // without its audio file.
    if (auto saved = store->save(); !saved) {
        qCWarning(lcLibrary) << "recording of a video link not saved:" << saved.errorMessage();
        removeCopy();
        co_return platform::invalidUpload(notCreated);
    }
    library::enqueueForProcessing(*store, id);
    co_return id;
}

}  // namespace importing
