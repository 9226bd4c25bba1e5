// Recordings that arrive as files: phone uploads, tracks of captures the phone started on this
// computer, and extra audio tracks the user adds to a recording's session.

#include "library/uploads.h"

#include "library/field_edits.h"
#include "library/location_rules.h"
#include "library/markers.h"
#include "library/processing_queue.h"
#include "library/recordings_folder.h"

#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/processing_state.h"
#include "store/string_lists.h"

#include "platform/async.h"
#include "platform/audio/audio_file.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/numbers.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "records/text_limits.h"
#include "records/model_choice.h"
#include "records/multipart_file.h"
#include "records/youtube_link.h"
#include "platform/failures.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <cmath>
#include <cstring>
#include <variant>

using store::LibraryStore;
using store::RecordingEntity;
using store::RecordingKind;

using records::MultipartFile;
using records::RecordingPayload;

using Rec = RecordingEntity;

namespace {

QString permanentlyDeletedText() { return QStringLiteral("Audio wurde für diese Aufnahme dauerhaft gelöscht und kann nicht wiederhergestellt werden."); }
constexpr QLatin1StringView kEndBeforeStart{"Das Aufnahmeende liegt vor dem Aufnahmebeginn."};

// The form's text fields as the upload reads them.
class Fields {
public:
    explicit Fields(const QMap<QString, QString>& fields) : m_fields(fields) {}

    bool has(const char* name) const { return m_fields.contains(QLatin1String(name)); }
    std::optional<QString> text(const char* name) const {
        const auto it = m_fields.constFind(QLatin1String(name));
        if (it == m_fields.constEnd()) return std::nullopt;
        return *it;
    }
    // The first field that is present decides, also when its text is not valid.
    std::optional<QString> text(const char* name, const char* fallback) const { return has(name) ? text(name) : text(fallback); }
    std::optional<QDateTime> date(const char* name) const {
        const auto t = text(name);
        return t ? platform::dates::parseIso8601(*t) : std::nullopt;
    }
    std::optional<QUuid> uuid(const char* name) const {
        const auto t = text(name);
        return t ? platform::uuid::parse(*t) : std::nullopt;
    }
    std::optional<bool> exactBool(const char* name) const {
        const auto t = text(name);
        if (t == QLatin1String("true")) return true;
        if (t == QLatin1String("false")) return false;
        return std::nullopt;
    }
    // A finite number in C-locale form; anything else counts as absent.
    std::optional<double> number(const char* name) const {
        const auto t = text(name);
        if (!t) return std::nullopt;
        const auto n = platform::numbers::parseDouble(*t);
        return n && std::isfinite(*n) ? n : std::nullopt;
    }
    // The text when it is a JSON array or object.
    std::optional<QString> jsonContainer(const char* name) const {
        const auto t = text(name);
        if (!t) return std::nullopt;
        const QJsonDocument doc = QJsonDocument::fromJson(t->toUtf8());
        return doc.isArray() || doc.isObject() ? t : std::nullopt;
    }

private:
    const QMap<QString, QString>& m_fields;
};

// A recording's audio file is trusted only when the row says it is complete: the file is there
// under the row's name and has the size the row recorded when it was stored. A file of any other
// size (one cut short by a crash, from before uploads were written under a temporary name) is
// replaced by the next upload.
bool hasCompleteAudio(const Rec& recording) {
    const auto path = library::safeAppendingPath(recording.audioFilename());
    if (!path || !platform::files::isRegularFileNoFollow(*path)) return false;
    const auto recorded = recording.audioSizeBytes();
    return !recorded || platform::files::fileSize(*path) == *recorded;
}

bool isActiveKind(const QList<RecordingKind>& activeKinds, const QString& id) {
    return std::any_of(activeKinds.cbegin(), activeKinds.cend(), [&](const RecordingKind& k) { return k.id == id; });
}

// What an upload wrote, so that a failed upload takes back exactly that and nothing else.
struct WrittenFiles {
    QStringList created;
    QList<std::pair<QString, QByteArray>> replaced;  // earlier contents of replaced markers files

    void undo() const {
        for (const QString& path : created) platform::files::removeFile(path);
        for (const auto& [path, bytes] : replaced) platform::files::writeAtomically(path, bytes);
    }
};

// Default models of a new upload whose primary model is not given.
void applyDefaultModels(Rec& r, bool modelsFieldPresent) {
    const auto selection = store::json::decodeColumn<QList<records::TranscriptionModelSelectionPayload>>(r.transcriptionModelsJSON());
    if (selection && !selection->isEmpty()) {
        r.setPrimaryTranscriptionModel(records::models::resolvePrimaryModel(*selection, std::nullopt));
        return;
    }
    if (modelsFieldPresent) return;
    const auto defaults = records::models::defaultTranscriptionModels();
    if (defaults.isEmpty()) return;
    LibraryStore::writeJSONColumn(r, &Rec::setTranscriptionModelsJSON, LibraryStore::encodeTranscriptionModelsJSON(defaults));
    r.setPrimaryTranscriptionModel(records::models::defaultPrimaryModel());
}

// What an upload writes once its checks have passed.
struct UploadPlan {
    QUuid id;
    QDateTime startedAt;
    std::optional<QDateTime> endedAt;
    QString audioName;
    QString audioPath;
    std::optional<QString> markerName;
};

// The files of an upload under temporary names beside their places, complete and on disk.
struct StagedUploadFiles {
    platform::files::TemporaryFile audio;
    std::optional<platform::files::TemporaryFile> markers;

    void discard() {
        platform::files::discardTemporary(audio);
        if (markers) platform::files::discardTemporary(*markers);
    }
};

// A repeated upload of a recording whose audio is complete is answered with the recording as it
// is; one whose audio was deleted for good is refused.
std::optional<platform::Expected<RecordingPayload>> answerForStoredRecording(LibraryStore& store, const QUuid& id) {
    const auto existing = store.recording(id);
    if (!existing) return std::nullopt;
    if (existing->audioPermanentlyDeleted().value_or(false)) return platform::Expected<RecordingPayload>(platform::invalidUpload(permanentlyDeletedText()));
    // Already complete (a repeated upload): nothing is written or changed.
    if (hasCompleteAudio(*existing)) return platform::Expected<RecordingPayload>(library::recordingPayload(*existing));
    return std::nullopt;
}

// The checks before anything is written: the plan, or the answer when there is nothing to write.
// `audioHead`: the audio part's first bytes when they were read before (off the main thread).
std::variant<platform::Expected<RecordingPayload>, UploadPlan> planUpload(LibraryStore& store, const Fields& fields,
                                                                          const QMap<QString, MultipartFile>& files,
                                                                          const platform::Expected<QByteArray>* audioHead = nullptr) {
    using Answer = platform::Expected<RecordingPayload>;
    const auto id = fields.uuid("id");
    if (!id) return Answer(platform::invalidUpload(QStringLiteral("Die Upload-ID ist ungültig.")));
    const auto audioPart = files.constFind(QStringLiteral("audio"));
    if (audioPart == files.constEnd()) return Answer(platform::invalidUpload(QStringLiteral("Die Audiodatei fehlt.")));
    if (auto answer = answerForStoredRecording(store, *id)) return *answer;
    const auto startedText = fields.text("startedAt", "started_at");
    const auto startedAt = startedText ? platform::dates::parseIso8601(*startedText) : std::nullopt;
    if (!startedAt) return Answer(platform::invalidUpload(QStringLiteral("Das Aufnahmedatum fehlt oder ist ungültig.")));
    const auto endedText = fields.text("endedAt", "ended_at");
    const auto endedAt = endedText && !endedText->isEmpty() ? platform::dates::parseIso8601(*endedText) : std::nullopt;
    // A phone whose clock was set back while it recorded can send an end before the start; a
    // merge or a length drawn from such times would be wrong, so the upload is refused.
    if (endedAt && *endedAt < *startedAt) return Answer(platform::invalidUpload(kEndBeforeStart));

    const auto head = audioHead ? *audioHead : audioPart->leadingBytes(16);
    if (!head) return Answer(head.error());
    UploadPlan plan;
    plan.id = *id;
    plan.startedAt = *startedAt;
    plan.endedAt = endedAt;
    plan.audioName = platform::uuid::toText(*id) + QLatin1Char('.') + records::uploadedAudioExtension(*head, audioPart->filename);
    plan.audioPath = store::recordingsDirectory() + QLatin1Char('/') + plan.audioName;
    if (files.contains(QStringLiteral("markers"))) plan.markerName = library::defaultMarkersFileName(*id);
    return plan;
}

// Writes the audio and markers beside their places (blocks on the disk). With `mayMove` the
// audio part's own file is moved there instead of copied.
platform::Expected<StagedUploadFiles> stageUploadFiles(const UploadPlan& plan, const MultipartFile& audio,
                                                       const std::optional<MultipartFile>& markers, bool mayMove) {
    auto stagedAudio = audio.stageBeside(plan.audioPath, mayMove);
    if (!stagedAudio) return stagedAudio.error();
    StagedUploadFiles staged{*stagedAudio, std::nullopt};
    if (markers && plan.markerName) {
        const QString markersPath = QFileInfo(plan.audioPath).absolutePath() + QLatin1Char('/') + *plan.markerName;
        // The markers file is replaced atomically, whichever way the part is held.
        auto bytes = markers->filePath ? platform::files::readAll(*markers->filePath) : platform::Expected<QByteArray>(markers->data);
        auto out = bytes ? platform::files::createTemporaryBeside(markersPath, 0600) : platform::Expected<platform::files::TemporaryFile>(bytes.error());
        if (!out) {
            staged.discard();
            return out.error();
        }
        if (!platform::files::writeAll(out->fd, bytes->constData(), bytes->size())) {
            const QString message = QStringLiteral("Datei nicht geschrieben %1: %2").arg(markersPath, platform::failures::systemText(errno));
            platform::files::discardTemporary(*out);
            staged.discard();
            return platform::fail(message);
        }
        if (auto synced = platform::files::syncTemporary(*out); !synced) {
            staged.discard();
            return synced.error();
        }
        staged.markers = *out;
    }
    return staged;
}

platform::Expected<RecordingPayload> commitUpload(LibraryStore& store, const Fields& fields, const UploadPlan& plan,
                                                  StagedUploadFiles& staged, bool syncTheFolder, bool applyRules = true);

// What the answer to a saved upload holds: the recording after its location rules (a rule that
// could not be applied is logged and does not undo the upload).
RecordingPayload applyRulesAndRead(LibraryStore& store, const QUuid& id, const RecordingPayload& saved) {
    (void)library::applyLocationRules(store, id);
    const auto stored = store.recording(id);
    return stored ? library::recordingPayload(*stored) : saved;
}

}  // namespace

namespace library {

RecordingPayload recordingPayload(const RecordingEntity& recording) {
    return RecordingPayload::fromFields(store::recordingFields(recording));
}

platform::Expected<RecordingPayload> createRecordingFromUpload(LibraryStore& store, const QMap<QString, QString>& formFields,
                                                               const QMap<QString, MultipartFile>& files) {
    const Fields fields(formFields);
    auto planned = planUpload(store, fields, files);
    if (auto* answer = std::get_if<platform::Expected<RecordingPayload>>(&planned)) return *answer;
    const UploadPlan& plan = std::get<UploadPlan>(planned);
    const auto markers = files.contains(QStringLiteral("markers")) ? std::optional<MultipartFile>(files.value(QStringLiteral("markers"))) : std::nullopt;
    // The files come first, so a failed write changes nothing in the store.
    auto staged = stageUploadFiles(plan, files.value(QStringLiteral("audio")), markers, false);
    if (!staged) return staged.error();
    return commitUpload(store, fields, plan, *staged, true);
}

void prepareForUploads(LibraryStore& store) {
    // An id no recording has walks the same reads as a new upload: the look-up of a stored
    // recording, its session and the location rules.
    const QUuid unknown = QUuid::createUuid();
    (void)answerForStoredRecording(store, unknown);
    using A = RecordingEntity::A;
    (void)store.context().fetch<RecordingEntity>({persistence::Predicate::eitherEquals(A::id, unknown, A::sessionID, unknown), {}, {}, {}});
    (void)store.context().fetch<store::LocationRuleEntity>();
}

QCoro::Task<platform::Expected<RecordingPayload>> storeUploadedRecording(LibraryStore& store, QMap<QString, QString> formFields,
                                                                         QMap<QString, MultipartFile> files) {
    const Fields fields(formFields);
    // The audio's first bytes name its kind. A part in a file of its own is read on the work pool:
    // its pages may have to come from a disk busy with the upload's own writing.
    std::optional<platform::Expected<QByteArray>> audioHead;
    QPointer<LibraryStore> self(&store);
    if (const auto part = files.constFind(QStringLiteral("audio")); part != files.constEnd() && part->filePath) {
        auto readHead = [part = *part] { return part.leadingBytes(16); };
        audioHead = co_await platform::runBlocking(readHead);
        if (!self) co_return platform::fail(QStringLiteral("Die Bibliothek ist nicht mehr geöffnet."));
    }
    auto planned = planUpload(store, fields, files, audioHead ? &*audioHead : nullptr);
    if (auto* answer = std::get_if<platform::Expected<RecordingPayload>>(&planned)) co_return *answer;
    const UploadPlan plan = std::get<UploadPlan>(planned);
    const MultipartFile audio = files.value(QStringLiteral("audio"));
    const auto markers = files.contains(QStringLiteral("markers")) ? std::optional<MultipartFile>(files.value(QStringLiteral("markers"))) : std::nullopt;

    // The writing and the wait for the disk happen on the work pool; the audio part's file is
    // moved next to its place, not copied.
    auto stage = [plan, audio, markers] { return stageUploadFiles(plan, audio, markers, true); };
    auto staged = co_await platform::runBlocking(stage);
    if (!staged) co_return staged.error();
    if (!self) {
        staged->discard();
        co_return platform::fail(QStringLiteral("Die Bibliothek ist nicht mehr geöffnet."));
    }
    // Other work ran meanwhile: another upload of this recording may have completed it.
    if (auto answer = answerForStoredRecording(store, plan.id)) {
        staged->discard();
        co_return *answer;
    }
    auto stored = commitUpload(store, fields, plan, *staged, false, false);
    if (!stored) co_return stored.error();
    // The renames reach the disk before the answer. The location rules and the answer's record
    // come after that wait, in a turn of their own: the turn of the save stays short.
    const QString folder = QFileInfo(plan.audioPath).absolutePath();
    auto syncFolder = [folder] { return platform::files::syncFolder(folder); };
    if (auto synced = co_await platform::runBlocking(syncFolder); !synced) {
        qCWarning(lcLibrary) << "Recordings folder not flushed after an upload:" << synced.errorMessage();
    }
    if (!self) co_return stored;
    co_return applyRulesAndRead(store, plan.id, *stored);
}

}  // namespace library

namespace {

// Renames the staged files into place and stores the recording; a failure takes back what this
// call changed.
platform::Expected<RecordingPayload> commitUpload(LibraryStore& store, const Fields& fields, const UploadPlan& plan,
                                                  StagedUploadFiles& staged, bool syncTheFolder, bool applyRules) {
    const QUuid* id = &plan.id;
    const auto startedAt = std::optional<QDateTime>(plan.startedAt);
    const auto& endedAt = plan.endedAt;
    const QString& audioName = plan.audioName;
    const QString& audioPath = plan.audioPath;
    const QString folder = QFileInfo(audioPath).absolutePath();
    const std::optional<QString>& markerName = plan.markerName;

    WrittenFiles written;
    const bool audioExisted = platform::files::existsNoFollow(audioPath);
    if (auto placed = platform::files::commitStaged(staged.audio, audioPath, syncTheFolder); !placed) {
        if (staged.markers) platform::files::discardTemporary(*staged.markers);
        return placed.error();
    }
    if (!audioExisted) written.created << audioPath;
    if (staged.markers && markerName) {
        const QString markersPath = folder + QLatin1Char('/') + *markerName;
        if (platform::files::isRegularFileNoFollow(markersPath)) {
            if (auto before = platform::files::readAll(markersPath)) written.replaced.append({markersPath, *before});
        }
        const bool markersExisted = platform::files::existsNoFollow(markersPath);
        if (auto stored = platform::files::commitStaged(*staged.markers, markersPath, syncTheFolder); !stored) {
            written.undo();
            return stored.error();
        }
        if (!markersExisted) written.created << markersPath;
    }

    const auto existing = store.recording(*id);
    const bool restored = existing.has_value();
    const auto audioSize = platform::files::fileSize(audioPath);
    Rec r;
    if (restored) {
        r = *existing;
        if (const auto session = fields.uuid("sessionID")) r.setSessionID(session);
        r.setStartedAt(*startedAt);
        r.setEndedAt(endedAt);
        r.setAudioFilename(audioName);
        r.setMarkerFilename(markerName);
        if (const auto source = fields.text("source")) r.setSource(*source);
        if (fields.has("sourceURL")) r.setSourceURL(fields.text("sourceURL"));
        if (const auto title = fields.text("title"); title && !title->isEmpty()) r.setTitle(title);
        store::resetProcessing(r, records::RecordingStatus::uploaded, records::ProcessingPhase::queued);
    } else {
        r = Rec(*id, fields.uuid("sessionID"), *startedAt, endedAt, audioName, markerName, fields.text("source").value_or(QStringLiteral("iphone")),
                fields.text("title"));
        r.setSourceURL(fields.text("sourceURL"));
        if (auto inserted = store.context().insert(r); !inserted) {
            written.undo();
            return inserted.error();
        }
    }

    r.setAudioSizeBytes(audioSize);
    if (const auto tags = fields.jsonContainer("tags")) r.setTagsJSON(*tags);
    else if (!restored) r.setTagsJSON(QStringLiteral("[]"));
    r.setSummaryInstructions(fields.text("summaryInstructions"));
    const auto language = fields.text("summaryLanguage");
    r.setSummaryOutputLanguage(language && !language->isEmpty() ? language : std::nullopt);
    const auto notes = fields.text("notes");
    r.setNotes(notes ? std::optional<QString>(platform::text::graphemePrefix(*notes, records::kMaxNotesCharacters)) : std::nullopt);
    r.setIncludeNotesInSummary(fields.exactBool("includeNotesInSummary").value_or(true));
    if (const auto link = r.sourceURL(); link && validateYouTubeURL(*link)) {
        const QStringList current = LibraryStore::decodeStringArrayJSON(r.tagsJSON()).value_or(QStringList{});
        r.setTagsJSON(
            LibraryStore::encodeStringArrayJSON(normalizedStringList({QStringLiteral("youtube"), QStringLiteral("video")}, current)));
        r.setDeleteAudioAfterProcessing(false);
    } else if (const auto flag = fields.exactBool("deleteAudioAfterProcessing")) {
        r.setDeleteAudioAfterProcessing(*flag);
    } else if (!restored || !r.deleteAudioAfterProcessing()) {
        r.setDeleteAudioAfterProcessing(false);
    }
    if (const auto kind = fields.text("recordingKind")) {
        r.setRecordingKindRawValue(isActiveKind(store.recordingKinds(false), *kind) ? *kind : RecordingKind::defaultKind().id);
    } else if (!restored) {
        r.setRecordingKindRawValue(RecordingKind::defaultKind().id);
    }
    r.setInterruptionReason(fields.text("interruptionReason"));
    r.setCodexModel(fields.text("codexModel"));
    r.setCodexReasoningEffort(fields.text("codexReasoningEffort"));
    r.setSummaryModelOverride(fields.text("summaryModelOverride"));
    r.setSummaryReasoningEffortOverride(fields.text("summaryReasoningEffortOverride"));
    r.setDeviceStartedAt(fields.date("deviceStartedAt"));
    r.setTransferID(fields.uuid("transferID"));
    r.setPrimaryTranscriptionModel(fields.text("primaryTranscriptionModel"));
    if (const auto models = fields.jsonContainer("transcriptionModels")) r.setTranscriptionModelsJSON(models);
    else if (!restored) r.setTranscriptionModelsJSON(std::nullopt);
    if (!restored && r.primaryTranscriptionModel().value_or(QString()).isEmpty()) applyDefaultModels(r, fields.has("transcriptionModels"));
    r.setLatitude(fields.number("latitude"));
    r.setLongitude(fields.number("longitude"));
    r.setLocationName(fields.text("locationName"));
    r.setLocationCapturedAt(fields.date("locationCapturedAt"));
    if (!restored)
        r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON({records::RecordingListPayload::inboxListID, records::RecordingListPayload::unopenedListID}));

    if (auto s = store.save(); !s) {
        // The failed save took back the recording's changes; the files this call wrote follow.
        written.undo();
        return s.error();
    }
    const RecordingPayload saved = library::recordingPayload(r);
    return applyRules ? applyRulesAndRead(store, *id, saved) : saved;
}

}  // namespace

namespace library {

QCoro::Task<platform::Expected<QUuid>> importAudioTrack(LibraryStore& store, QUuid targetID, QString file) {
    auto target = store.recording(targetID);
    if (!target) co_return platform::invalidUpload(QStringLiteral("Die Zielaufnahme wurde nicht gefunden."));
    if (target->audioPermanentlyDeleted().value_or(false)) co_return platform::invalidUpload(permanentlyDeletedText());

    QPointer<LibraryStore> self(&store);
    auto probeFile = [file] { return platform::audio::probe(file); };
    const auto info = co_await platform::runBlocking(probeFile);
    if (!self) co_return platform::fail(QStringLiteral("Die Bibliothek ist nicht mehr geöffnet."));
    // A file that cannot be opened, or a computer without FFmpeg, says why; a file that opens but
    // holds no audio has no duration.
    if (!info && (!QFileInfo(file).isReadable() || info.error().code == QLatin1String(platform::audio::kAudioUnavailable)))
        co_return info.error();
    const double duration = info ? info->durationSeconds : 0;
    if (!std::isfinite(duration) || duration <= 0) co_return platform::invalidUpload(QStringLiteral("Die Audiodatei hat keine lesbare Dauer."));
    // Other work ran while the duration loaded: the target is looked up again.
    target = store.recording(targetID);
    if (!target) co_return platform::invalidUpload(QStringLiteral("Die Zielaufnahme wurde während des Imports entfernt."));
    if (target->audioPermanentlyDeleted().value_or(false)) co_return platform::invalidUpload(permanentlyDeletedText());

    const auto textOr = [](const std::optional<QString>& v, const QString& fallback) { return v.value_or(fallback); };
    QMap<QString, QString> fields;
    fields.insert(QStringLiteral("id"), platform::uuid::toText(platform::uuid::make()));
    fields.insert(QStringLiteral("sessionID"), platform::uuid::toText(target->sessionKey()));
    fields.insert(QStringLiteral("startedAt"), platform::dates::toIso8601(target->startedAt()));
    fields.insert(QStringLiteral("endedAt"), platform::dates::toIso8601(platform::dates::addSeconds(target->startedAt(), duration)));
    fields.insert(QStringLiteral("source"), QStringLiteral("mac-import"));
    fields.insert(QStringLiteral("title"), textOr(target->title(), QStringLiteral("Aufnahme")));
    fields.insert(QStringLiteral("tags"),
                  LibraryStore::encodeStringArrayJSON(LibraryStore::decodeStringArrayJSON(target->tagsJSON()).value_or(QStringList{})));
    fields.insert(QStringLiteral("recordingKind"), textOr(target->recordingKindRawValue(), RecordingKind::defaultKind().id));
    fields.insert(QStringLiteral("summaryInstructions"), textOr(target->summaryInstructions(), QString()));
    fields.insert(QStringLiteral("transcriptionModels"), textOr(target->transcriptionModelsJSON(), QStringLiteral("[]")));
    fields.insert(QStringLiteral("primaryTranscriptionModel"), textOr(target->primaryTranscriptionModel(), QString()));
    fields.insert(QStringLiteral("latitude"), target->latitude() ? platform::numbers::shortest(*target->latitude()) : QString());
    fields.insert(QStringLiteral("longitude"), target->longitude() ? platform::numbers::shortest(*target->longitude()) : QString());
    fields.insert(QStringLiteral("locationName"), textOr(target->locationName(), QString()));
    fields.insert(QStringLiteral("deleteAudioAfterProcessing"),
                  target->deleteAudioAfterProcessing().value_or(false) ? QStringLiteral("true") : QStringLiteral("false"));
    const QList<QUuid> targetLists = store::json::decodeColumn<QList<QUuid>>(target->listIDsJSON()).value_or(QList<QUuid>{});

    auto bytes = platform::files::readAll(file);
    if (!bytes) co_return bytes.error();
    MultipartFile part;
    part.filename = QFileInfo(file).fileName();
    part.contentType = QStringLiteral("application/octet-stream");
    part.data = std::move(*bytes);
    const auto created = createRecordingFromUpload(store, fields, {{QStringLiteral("audio"), part}});
    if (!created) co_return created.error();

    QList<QUuid> manual;
    for (const QUuid& listID : targetLists) {
        const auto l = store.list(listID);
        if (l && !l->isProtected() && l->kind() == QLatin1String("manual")) manual << listID;
    }
    addToManualLists(store, created->id, manual);
    library::enqueueForProcessing(store, created->id);
    co_return created->id;
}

}  // namespace library
