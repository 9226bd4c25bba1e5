#include "store/entities.h"

#include "platform/dates.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "records/recording_status.h"

using store::RecordingEntity;

#define QBC_ENTITY_SPEC(Class, Table, ATTRIBUTES, LARGE, INDEXED)                                                   \
    const persistence::EntitySpec& Class::entitySpec() {                                                            \
        static const persistence::EntitySpec spec(#Class, Table, {ATTRIBUTES(QBC_ENTITY_ATTRIBUTE_SPEC)}, LARGE, INDEXED); \
        return spec;                                                                                                \
    }
#define QBC_NONE std::initializer_list<const char*>{}

// The long texts of a recording are stored apart from its row, each in a table of its own: saving
// a title, a status or a progress writes only the small row, not megabytes of transcript, segments
// and documents, and listing the library never reads them.
QBC_ENTITY_SPEC(RecordingEntity, "ZMACBACKENDRECORDING", QBC_RECORDING_ATTRIBUTES,
                (std::initializer_list<const char*>{"versionsJSON", "audioVersionsJSON", "markerTopicsJSON", "summaryBlockSourcesJSON",
                                                    "actionItemsJSON", "contextDocumentsJSON", "chatMessagesJSON", "processingLogJSON",
                                                    "transcript", "transcriptsJSON", "segmentsJSON"}),
                // The tracks of a session are looked up by it throughout the application.
                (std::initializer_list<const char*>{"sessionID"}))
QBC_ENTITY_SPEC(store::StandaloneNoteEntity, "ZMACBACKENDSTANDALONENOTE", QBC_NOTE_ATTRIBUTES, QBC_NONE, QBC_NONE)
QBC_ENTITY_SPEC(store::ListEntity, "ZMACBACKENDLIST", QBC_LIST_ATTRIBUTES, QBC_NONE, QBC_NONE)
QBC_ENTITY_SPEC(store::RecordingKindEntity, "ZMACBACKENDRECORDINGKIND", QBC_KIND_ATTRIBUTES, QBC_NONE, QBC_NONE)
QBC_ENTITY_SPEC(store::LocationRuleEntity, "ZMACBACKENDLOCATIONRULE", QBC_LOCATION_RULE_ATTRIBUTES, QBC_NONE, QBC_NONE)

RecordingEntity::RecordingEntity(const QUuid& id, const std::optional<QUuid>& sessionID, const QDateTime& startedAt,
                                         const std::optional<QDateTime>& endedAt, const QString& audioFilename,
                                         const std::optional<QString>& markerFilename, const QString& source,
                                         const std::optional<QString>& title)
    : persistence::Object(entitySpec()) {
    setId(id);
    setSessionID(sessionID);
    setStartedAt(startedAt);
    setEndedAt(endedAt);
    setAudioFilename(audioFilename);
    setMarkerFilename(markerFilename);
    setSource(source);
    setTitle(title);
    setCreatedAt(platform::dates::now());
    setStatus(records::RecordingStatus::uploaded);
    setProcessingPhase(records::ProcessingPhase::queued);
    setProcessingCurrent(0);
    setProcessingTotal(0);
    setSummaryConfigurationMigrated(true);
    setIncludeNotesInSummary(true);
    setTagsJSON(QStringLiteral("[]"));
    setLifecycleState(QStringLiteral("active"));
    setSummaryOutdated(false);
    setListIDsJSON(QStringLiteral("[]"));
    setRecordingKindRawValue(QStringLiteral("general"));
    setDeleteAudioAfterProcessing(false);
    setAudioPermanentlyDeleted(false);
    setImportedFromAssistant(false);
}

QUuid RecordingEntity::sessionKey() const { return sessionID().value_or(id()); }

store::StandaloneNoteEntity::StandaloneNoteEntity(const QUuid& id, const QDateTime& createdAt, const QDateTime& updatedAt,
                                                   const QString& text)
    : persistence::Object(entitySpec()) {
    setId(id);
    setCreatedAt(createdAt);
    setUpdatedAt(updatedAt);
    setText(text);
}

store::ListEntity::ListEntity(const QUuid& id, const QString& name, const QString& kind, const std::optional<QString>& slug,
                               bool isProtected, qint64 sortOrder, const QString& rulesJSON)
    : persistence::Object(entitySpec()) {
    setId(id);
    setName(name);
    setKind(kind);
    setSlug(slug);
    setIsProtected(isProtected);
    setSortOrder(sortOrder);
    setRulesJSON(rulesJSON);
}

store::RecordingKindEntity::RecordingKindEntity(const QString& id, const QString& title, const QString& instructions,
                                                 bool isBuiltIn, bool isActive, const QDateTime& createdAt,
                                                 const QDateTime& updatedAt)
    : persistence::Object(entitySpec()) {
    setId(id);
    setTitle(title);
    setInstructions(instructions);
    setIsBuiltIn(isBuiltIn);
    setIsActive(isActive);
    setCreatedAt(createdAt);
    setUpdatedAt(updatedAt);
}

store::LocationRuleEntity::LocationRuleEntity(const QUuid& id, const QString& name, double latitude, double longitude,
                                               double radiusMeters, const QString& tagsJSON, const QString& listIDsJSON,
                                               const QDateTime& createdAt, const QDateTime& updatedAt)
    : persistence::Object(entitySpec()) {
    setId(id);
    setName(name);
    setLatitude(latitude);
    setLongitude(longitude);
    setRadiusMeters(radiusMeters);
    setTagsJSON(tagsJSON);
    setListIDsJSON(listIDsJSON);
    setCreatedAt(createdAt);
    setUpdatedAt(updatedAt);
}

namespace store {

const persistence::Schema& schema() {
    static const persistence::Schema s{QString::fromLatin1(kSchemaVersion),
                                       {&RecordingEntity::entitySpec(), &ListEntity::entitySpec(),
                                        &LocationRuleEntity::entitySpec(), &RecordingKindEntity::entitySpec(),
                                        &StandaloneNoteEntity::entitySpec()},
                                       {QString::fromLatin1(kInlineLargeSchemaVersion)}};
    return s;
}

QString defaultStorePath() { return platform::paths::appDataFolder() + QLatin1Char('/') + QLatin1String(kStoreFileName); }

platform::Expected<std::shared_ptr<persistence::Container>> openContainer(const QString& path) {
    if (path == defaultStorePath()) {
        if (auto s = platform::paths::ensureAppDataFolder(); !s) return s.error();
    }
    return persistence::Container::open(path, schema());
}

}  // namespace store
