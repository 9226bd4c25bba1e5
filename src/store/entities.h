#pragma once
// The five persistent entities of the library. Each is a handle on one row's storage in the
// store's persistence context (see platform/persistence/object.h): reads are observed, every write
// is announced, values written are pending until the store saves. No entity has relationships;
// links between rows are ids, plain or inside JSON text columns.
//
// Each entity lists its attributes once (name, setter, C++ type, stored kind, optional, unique);
// the accessors, the attribute numbers (`RecordingEntity::A::startedAt`) and the schema entry
// come from that list.

#include "platform/persistence/context.h"
#include "platform/result.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>

#define QBC_ENTITY_ATTRIBUTE_ENUM(name, setter, type, kind, optional, unique) name,
#define QBC_ENTITY_ATTRIBUTE_SPEC(name, setter, type, kind, optional, unique) \
    persistence::AttributeSpec{#name, persistence::AttributeType::kind, optional, unique},
#define QBC_ENTITY_ATTRIBUTE_ACCESSORS(name, setter, type, kind, optional, unique) \
    type name() const { return get<type>(A::name); }                                \
    void setter(const type& value) { set<type>(A::name, value); }

#define QBC_ENTITY_BODY(Class, ATTRIBUTES)                                                        \
public:                                                                                          \
    struct A {                                                                                   \
        enum : int { ATTRIBUTES(QBC_ENTITY_ATTRIBUTE_ENUM) count };                              \
    };                                                                                           \
    static const persistence::EntitySpec& entitySpec();                                          \
    Class() = default;                                                                           \
    Class(persistence::Materialize m, std::shared_ptr<persistence::ObjectData> d)                \
        : persistence::Object(m, std::move(d)) {}                                                \
    ATTRIBUTES(QBC_ENTITY_ATTRIBUTE_ACCESSORS)

// ---- RecordingEntity: one audio track with everything derived from it --------------------

#define QBC_RECORDING_ATTRIBUTES(X) \
    X(id, setId, QUuid, Uuid, false, true) \
    X(sessionID, setSessionID, std::optional<QUuid>, Uuid, true, false) \
    X(createdAt, setCreatedAt, QDateTime, Date, false, false) \
    X(startedAt, setStartedAt, QDateTime, Date, false, false) \
    X(endedAt, setEndedAt, std::optional<QDateTime>, Date, true, false) \
    X(audioFilename, setAudioFilename, QString, String, false, false) \
    X(markerFilename, setMarkerFilename, std::optional<QString>, String, true, false) \
    X(status, setStatus, QString, String, false, false) \
    X(processingPhase, setProcessingPhase, QString, String, false, false) \
    X(processingCurrent, setProcessingCurrent, qint64, Integer, false, false) \
    X(processingTotal, setProcessingTotal, qint64, Integer, false, false) \
    X(processingModel, setProcessingModel, std::optional<QString>, String, true, false) \
    X(processingRunID, setProcessingRunID, std::optional<QUuid>, Uuid, true, false) \
    X(processingStartedAt, setProcessingStartedAt, std::optional<QDateTime>, Date, true, false) \
    X(processingEndedAt, setProcessingEndedAt, std::optional<QDateTime>, Date, true, false) \
    X(processingLogJSON, setProcessingLogJSON, std::optional<QString>, String, true, false) \
    X(errorMessage, setErrorMessage, std::optional<QString>, String, true, false) \
    X(interruptionReason, setInterruptionReason, std::optional<QString>, String, true, false) \
    X(codexModel, setCodexModel, std::optional<QString>, String, true, false) \
    X(codexReasoningEffort, setCodexReasoningEffort, std::optional<QString>, String, true, false) \
    X(summaryModelOverride, setSummaryModelOverride, std::optional<QString>, String, true, false) \
    X(summaryReasoningEffortOverride, setSummaryReasoningEffortOverride, std::optional<QString>, String, true, false) \
    X(summaryConfigurationMigrated, setSummaryConfigurationMigrated, std::optional<bool>, Boolean, true, false) \
    X(chatCodexModel, setChatCodexModel, std::optional<QString>, String, true, false) \
    X(chatCodexReasoningEffort, setChatCodexReasoningEffort, std::optional<QString>, String, true, false) \
    X(deviceStartedAt, setDeviceStartedAt, std::optional<QDateTime>, Date, true, false) \
    X(transferID, setTransferID, std::optional<QUuid>, Uuid, true, false) \
    X(title, setTitle, std::optional<QString>, String, true, false) \
    X(summary, setSummary, std::optional<QString>, String, true, false) \
    X(detailedSummary, setDetailedSummary, std::optional<QString>, String, true, false) \
    X(notes, setNotes, std::optional<QString>, String, true, false) \
    X(includeNotesInSummary, setIncludeNotesInSummary, std::optional<bool>, Boolean, true, false) \
    X(summaryBlockSourcesJSON, setSummaryBlockSourcesJSON, std::optional<QString>, String, true, false) \
    X(transcript, setTranscript, std::optional<QString>, String, true, false) \
    X(source, setSource, QString, String, false, false) \
    X(audioTrackLabel, setAudioTrackLabel, std::optional<QString>, String, true, false) \
    X(sourceURL, setSourceURL, std::optional<QString>, String, true, false) \
    X(tagsJSON, setTagsJSON, QString, String, false, false) \
    X(lifecycleState, setLifecycleState, QString, String, false, false) \
    X(deletedFromSessionID, setDeletedFromSessionID, std::optional<QUuid>, Uuid, true, false) \
    X(summaryOutdated, setSummaryOutdated, std::optional<bool>, Boolean, true, false) \
    X(archivedAt, setArchivedAt, std::optional<QDateTime>, Date, true, false) \
    X(deletedAt, setDeletedAt, std::optional<QDateTime>, Date, true, false) \
    X(purgeAt, setPurgeAt, std::optional<QDateTime>, Date, true, false) \
    X(previousListIDsJSON, setPreviousListIDsJSON, std::optional<QString>, String, true, false) \
    X(openedAt, setOpenedAt, std::optional<QDateTime>, Date, true, false) \
    X(markerTopicsJSON, setMarkerTopicsJSON, std::optional<QString>, String, true, false) \
    X(markerTopicsError, setMarkerTopicsError, std::optional<QString>, String, true, false) \
    X(transcriptsJSON, setTranscriptsJSON, std::optional<QString>, String, true, false) \
    X(segmentsJSON, setSegmentsJSON, std::optional<QString>, String, true, false) \
    X(speakerNamesJSON, setSpeakerNamesJSON, std::optional<QString>, String, true, false) \
    X(transcriptionModelsJSON, setTranscriptionModelsJSON, std::optional<QString>, String, true, false) \
    X(primaryTranscriptionModel, setPrimaryTranscriptionModel, std::optional<QString>, String, true, false) \
    X(actionItemsJSON, setActionItemsJSON, std::optional<QString>, String, true, false) \
    X(contextDocumentsJSON, setContextDocumentsJSON, std::optional<QString>, String, true, false) \
    X(summaryContextRecordingIDsJSON, setSummaryContextRecordingIDsJSON, std::optional<QString>, String, true, false) \
    X(versionsJSON, setVersionsJSON, std::optional<QString>, String, true, false) \
    X(chatMessagesJSON, setChatMessagesJSON, std::optional<QString>, String, true, false) \
    X(listIDsJSON, setListIDsJSON, std::optional<QString>, String, true, false) \
    X(latitude, setLatitude, std::optional<double>, Double, true, false) \
    X(longitude, setLongitude, std::optional<double>, Double, true, false) \
    X(locationName, setLocationName, std::optional<QString>, String, true, false) \
    X(locationCapturedAt, setLocationCapturedAt, std::optional<QDateTime>, Date, true, false) \
    X(summaryInstructions, setSummaryInstructions, std::optional<QString>, String, true, false) \
    X(recordingKindRawValue, setRecordingKindRawValue, std::optional<QString>, String, true, false) \
    X(summaryOutputLanguage, setSummaryOutputLanguage, std::optional<QString>, String, true, false) \
    X(audioSizeBytes, setAudioSizeBytes, std::optional<qint64>, Integer, true, false) \
    X(activeAudioVersionID, setActiveAudioVersionID, std::optional<QUuid>, Uuid, true, false) \
    X(audioVersionsJSON, setAudioVersionsJSON, std::optional<QString>, String, true, false) \
    X(deleteAudioAfterProcessing, setDeleteAudioAfterProcessing, std::optional<bool>, Boolean, true, false) \
    X(audioPermanentlyDeleted, setAudioPermanentlyDeleted, std::optional<bool>, Boolean, true, false) \
    X(importedFromAssistant, setImportedFromAssistant, std::optional<bool>, Boolean, true, false)

namespace store {

class RecordingEntity : public persistence::Object {
    QBC_ENTITY_BODY(RecordingEntity, QBC_RECORDING_ATTRIBUTES)

    // A new recording, not yet in the context: the arguments, `createdAt` now and the starting
    // values (status "uploaded", phase "queued", progress 0, "[]" tags and lists, lifecycle
    // "active", kind "general", the flags) ; everything else absent.
    RecordingEntity(const QUuid& id, const std::optional<QUuid>& sessionID, const QDateTime& startedAt,
                        const std::optional<QDateTime>& endedAt, const QString& audioFilename,
                        const std::optional<QString>& markerFilename, const QString& source, const std::optional<QString>& title);

    // The session key: `sessionID`, or `id` for a recording without one.
    QUuid sessionKey() const;
};

// ---- StandaloneNoteEntity: a note of the phone that belongs to no recording -----------------

#define QBC_NOTE_ATTRIBUTES(X)                                \
    X(id, setId, QUuid, Uuid, false, true)                    \
    X(createdAt, setCreatedAt, QDateTime, Date, false, false) \
    X(updatedAt, setUpdatedAt, QDateTime, Date, false, false) \
    X(text, setText, QString, String, false, false)

class StandaloneNoteEntity : public persistence::Object {
    QBC_ENTITY_BODY(StandaloneNoteEntity, QBC_NOTE_ATTRIBUTES)
    StandaloneNoteEntity(const QUuid& id, const QDateTime& createdAt, const QDateTime& updatedAt, const QString& text);
};

// ---- ListEntity: a list of recordings --------------------------------------------------------

#define QBC_LIST_ATTRIBUTES(X)                                   \
    X(id, setId, QUuid, Uuid, false, true)                       \
    X(name, setName, QString, String, false, false)              \
    X(kind, setKind, QString, String, false, false)              \
    X(slug, setSlug, std::optional<QString>, String, true, false) \
    X(isProtected, setIsProtected, bool, Boolean, false, false)  \
    X(sortOrder, setSortOrder, qint64, Integer, false, false)    \
    X(rulesJSON, setRulesJSON, QString, String, false, false)

class ListEntity : public persistence::Object {
    QBC_ENTITY_BODY(ListEntity, QBC_LIST_ATTRIBUTES)
    ListEntity(const QUuid& id, const QString& name, const QString& kind, const std::optional<QString>& slug,
                   bool isProtected, qint64 sortOrder, const QString& rulesJSON);
};

// ---- RecordingKindEntity: a kind of recording with its summary instructions ------------------

#define QBC_KIND_ATTRIBUTES(X)                                        \
    X(id, setId, QString, String, false, true)                        \
    X(title, setTitle, QString, String, false, false)                 \
    X(instructions, setInstructions, QString, String, false, false)   \
    X(isBuiltIn, setIsBuiltIn, bool, Boolean, false, false)           \
    X(isActive, setIsActive, bool, Boolean, false, false)             \
    X(createdAt, setCreatedAt, QDateTime, Date, false, false)         \
    X(updatedAt, setUpdatedAt, QDateTime, Date, false, false)

class RecordingKindEntity : public persistence::Object {
    QBC_ENTITY_BODY(RecordingKindEntity, QBC_KIND_ATTRIBUTES)
    RecordingKindEntity(const QString& id, const QString& title, const QString& instructions, bool isBuiltIn,
                            bool isActive, const QDateTime& createdAt, const QDateTime& updatedAt);
};

// ---- LocationRuleEntity: a place whose recordings get tags and lists ------------------------

#define QBC_LOCATION_RULE_ATTRIBUTES(X)                               \
    X(id, setId, QUuid, Uuid, false, true)                            \
    X(name, setName, QString, String, false, false)                   \
    X(latitude, setLatitude, double, Double, false, false)            \
    X(longitude, setLongitude, double, Double, false, false)          \
    X(radiusMeters, setRadiusMeters, double, Double, false, false)    \
    X(tagsJSON, setTagsJSON, QString, String, false, false)           \
    X(listIDsJSON, setListIDsJSON, QString, String, false, false)     \
    X(createdAt, setCreatedAt, QDateTime, Date, false, false)         \
    X(updatedAt, setUpdatedAt, QDateTime, Date, false, false)

class LocationRuleEntity : public persistence::Object {
    QBC_ENTITY_BODY(LocationRuleEntity, QBC_LOCATION_RULE_ATTRIBUTES)
    LocationRuleEntity(const QUuid& id, const QString& name, double latitude, double longitude, double radiusMeters,
                           const QString& tagsJSON, const QString& listIDsJSON, const QDateTime& createdAt,
                           const QDateTime& updatedAt);
};

// 1.1.0 keeps the recording's long texts apart from its row (see platform/persistence/schema.h);
// files of 1.0.0, which kept them inline, are moved when opened. An older build refuses 1.1.0.
inline constexpr const char* kSchemaVersion = "1.1.0";
inline constexpr const char* kInlineLargeSchemaVersion = "1.0.0";
inline constexpr const char* kStoreFileName = "default.store";

// The one schema over the five entities, in the order recording, list, location rule, kind, note.
const persistence::Schema& schema();
// The store file in the application data folder.
QString defaultStorePath();
// Opens the store file (the application data folder is created first, 0700).
platform::Expected<std::shared_ptr<persistence::Container>> openContainer(const QString& path = defaultStorePath());

}  // namespace store
