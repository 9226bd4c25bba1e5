/*
 * Turns a picked file into a saved recording: the sound is extracted to a new M4A file, a
 * recording entity is filled in around it, saved and queued. The two public entry points differ in
 * the tag and the failure text they pass to registerFile, which does the work as a coroutine. It
 * suspends during the extraction, so the store is checked again afterwards. From then on a failure
 * removes the new audio file, so file and recording exist together or not at all.
 */
#include "import/imported_audio.h"

#include "import/media_audio_extractor.h"

#include "library/processing_queue.h"
#include "library/recordings_folder.h"
#include "library/uploads.h"
#include "store/library_store.h"
#include "store/string_lists.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/uuid.h"
#include "records/model_choice.h"

#include <QFileInfo>
#include <QPointer>

using store::LibraryStore;

using records::RecordingPayload;

namespace importing {

namespace {

using Rec = store::RecordingEntity;

// What tells the two imports apart: whether the recording gets the "video" tag, and the text shown
// when registering fails.
struct Kind {
    bool video = false;
    QString failure;
};

QCoro::Task<platform::Expected<RecordingPayload>> registerFile(LibraryStore& storeRef, QString file, Kind kind) {
    QPointer<LibraryStore> store(&storeRef);
    const QUuid id = platform::uuid::make();
    const QString idText = platform::uuid::toText(id);
    const QString audioName = idText + QStringLiteral(".m4a");
    const auto target = library::safeAppendingPath(audioName);
    // Builds the error and removes the audio file in one step, so it is meant for the time after a
    // successful extraction. Without a target there is nothing to remove.
    const auto registrationFailure = [&]() -> platform::Error {
        if (target) (void)platform::files::removeFile(*target);
        return platform::invalidUpload(kind.failure);
    };
    if (!target) co_return registrationFailure();

    // A failed extraction leaves nothing at the target, and whatever was there before (another
    // file under the same name) is not ours to delete.
    auto duration = co_await exportM4A(file, *target);
    if (!duration) co_return duration.error();
    // The store may have been destroyed while the extraction ran; the QPointer is null then. From
    // here on nothing suspends, so one check is enough.
    if (!store) co_return registrationFailure();

    const QFileInfo picked(file);
    const QDateTime birth = picked.birthTime();
    // Some file systems record no birth time; the import moment stands in for it.
    const QDateTime startedAt = birth.isValid() ? birth.toUTC() : QDateTime::currentDateTimeUtc();
    // The end is derived from the extracted duration, rounded to milliseconds: 12.3456 s adds
    // 12,346 ms.
    const QDateTime endedAt = startedAt.addMSecs(std::llround(*duration * 1000.0));
    if (!platform::files::isRegularFileNoFollow(*target)) co_return registrationFailure();

    Rec r(id, id, startedAt, endedAt, audioName, std::nullopt, QStringLiteral("imported"), importedTitle(file));
    r.setAudioTrackLabel(std::nullopt);
    r.setRecordingKindRawValue(QStringLiteral("general"));
    r.setSummaryOutputLanguage(std::nullopt);
    r.setSummaryModelOverride(std::nullopt);
    r.setSummaryReasoningEffortOverride(std::nullopt);
    r.setSourceURL(std::nullopt);
    r.setNotes(std::nullopt);
    const QStringList tags = kind.video ? QStringList{QStringLiteral("video")} : QStringList{};
    r.setTagsJSON(LibraryStore::encodeStringArrayJSON(normalizedStringList(tags, {})));
    QList<records::TranscriptionModelSelectionPayload> models = records::models::defaultTranscriptionModels();
    for (auto& m : models) m.language = QStringLiteral("auto");
    if (!LibraryStore::writeJSONColumn(r, &Rec::setTranscriptionModelsJSON, LibraryStore::encodeTranscriptionModelsJSON(models)))
        co_return registrationFailure();
    r.setPrimaryTranscriptionModel(records::models::resolvePrimaryModel(models, std::nullopt));
    r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON({records::RecordingListPayload::inboxListID, records::RecordingListPayload::unopenedListID}));
    r.setAudioSizeBytes(library::fileSize(*target));

    if (!store->context().insert(r)) co_return registrationFailure();
    // A failed save takes the insertion back, so no later save can store the recording without
    // its audio file.
    if (auto saved = store->save(); !saved) {
        qCWarning(lcLibrary) << "imported recording not saved:" << saved.errorMessage();
        co_return registrationFailure();
    }
    // Queued after the save, so that the queue is not given the ID of a recording that failed to
    // be stored.
    library::enqueueForProcessing(*store, id);
    const auto stored = store->recording(id);
    // The payload comes from the recording as the store returns it after queueing; the local
    // entity serves when the lookup finds nothing.
    co_return library::recordingPayload(stored ? *stored : r);
}

}  // namespace

QString importedTitle(const QString& file) {
    const QString name = QFileInfo(file).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QCoro::Task<platform::Expected<RecordingPayload>> registerImportedAudio(LibraryStore& store, QString file) {
    return registerFile(store, std::move(file), Kind{false, QStringLiteral("Die Audiodatei konnte nicht als Aufnahme registriert werden.")});
}

QCoro::Task<platform::Expected<RecordingPayload>> registerExtractedAudio(LibraryStore& store, QString file) {
    return registerFile(store, std::move(file), Kind{true, QStringLiteral("Die extrahierte Audiospur konnte nicht registriert werden.")});
}

}  // namespace importing
