// The store's coders of its JSON text columns, kept out of the store's header so that the files
// including it do not compile the JSON coding of every column's records.

#include "store/json_columns.h"
#include "store/library_store.h"

namespace store {

// Ties each JSON text column to the C++ type that its text stands for and hands the work to the
// coders in store::json. The encoders come in two sorts: those for plain strings and ids return
// the text itself, while those for records return an Expected that can carry an error instead. The
// decoders return an optional, so the caller has to handle the case of no value. The functions use
// no members of the store, so they can be called in any order. A column stays readable only while
// its encoder and its decoder name the same type.
QString LibraryStore::encodeStringArrayJSON(const QStringList& values) { return store::json::encodeInfallible(values); }
// ensureSystemLists() writes repaired list ids through this, after setMemberships() has put them
// in their normal order. The return type has no room for an error, so the text can be assigned to
// the column directly.
QString LibraryStore::encodeUUIDArrayJSON(const QList<QUuid>& values) { return store::json::encodeInfallible(values); }
QString LibraryStore::encodeSpeakerNamesJSON(const QMap<QString, QString>& names) { return store::json::encodeInfallible(names); }
// The Expected has to be tested before its text is taken, since on an error there is no text to
// store. ensureSystemLists() does this with the list rules: it logs the error and leaves that one
// row out.
platform::Expected<QString> LibraryStore::encodeProcessingLogJSON(const QList<records::ProcessingLogEntry>& v) { return store::json::encode(v); }
platform::Expected<QString> LibraryStore::encodeSummaryBlockSourcesJSON(const QList<records::SummaryBlockProvenance>& v) { return store::json::encode(v); }
platform::Expected<QString> LibraryStore::encodeMarkerTopicsJSON(const QList<records::MarkerTopicPayload>& v) { return store::json::encode(v); }
platform::Expected<QString> LibraryStore::encodeTranscriptsJSON(const QList<records::TranscriptPayload>& v) { return store::json::encode(v); }
platform::Expected<QString> LibraryStore::encodeSegmentsJSON(const QList<records::TranscriptSegmentPayload>& v) { return store::json::encode(v); }
platform::Expected<QString> LibraryStore::encodeTranscriptionModelsJSON(const QList<records::TranscriptionModelSelectionPayload>& v) { return store::json::encode(v); }
platform::Expected<QString> LibraryStore::encodeActionItemsJSON(const QList<records::ActionItemPayload>& v) { return store::json::encode(v); }
platform::Expected<QString> LibraryStore::encodeContextDocumentsJSON(const QList<records::ContextDocumentPayload>& v) { return store::json::encode(v); }
platform::Expected<QString> LibraryStore::encodeChatMessagesJSON(const QList<records::ChatMessagePayload>& v) { return store::json::encode(v); }
platform::Expected<QString> LibraryStore::encodeAudioVersionsJSON(const QList<records::StoredAudioVersion>& v) { return store::json::encode(v); }
platform::Expected<QString> LibraryStore::encodeListRulesJSON(const records::ListRulesPayload& v) { return store::json::encode(v); }

// No value and an empty list are different answers. A caller that treats the first as the second
// and saves the result would replace the stored text with an empty list.
std::optional<QStringList> LibraryStore::decodeStringArrayJSON(const QString& t) { return store::json::decodeStrings(t); }
std::optional<QList<QUuid>> LibraryStore::decodeUUIDArrayJSON(const QString& t) { return store::json::decodeUuids(t); }
std::optional<QMap<QString, QString>> LibraryStore::decodeSpeakerNamesJSON(const QString& t) { return store::json::decodeStringMap(t); }
// The type is spelled out as a template argument because it cannot be deduced from a QString
// parameter; it has to match the list type that the column's encoder takes.
std::optional<QList<records::ProcessingLogEntry>> LibraryStore::decodeProcessingLogJSON(const QString& t) { return store::json::decode<QList<records::ProcessingLogEntry>>(t); }
std::optional<QList<records::SummaryBlockProvenance>> LibraryStore::decodeSummaryBlockSourcesJSON(const QString& t) { return store::json::decode<QList<records::SummaryBlockProvenance>>(t); }
std::optional<QList<records::MarkerTopicPayload>> LibraryStore::decodeMarkerTopicsJSON(const QString& t) { return store::json::decode<QList<records::MarkerTopicPayload>>(t); }
std::optional<QList<records::TranscriptPayload>> LibraryStore::decodeTranscriptsJSON(const QString& t) { return store::json::decode<QList<records::TranscriptPayload>>(t); }
std::optional<QList<records::TranscriptSegmentPayload>> LibraryStore::decodeSegmentsJSON(const QString& t) { return store::json::decode<QList<records::TranscriptSegmentPayload>>(t); }
std::optional<QList<records::TranscriptionModelSelectionPayload>> LibraryStore::decodeTranscriptionModelsJSON(const QString& t) { return store::json::decode<QList<records::TranscriptionModelSelectionPayload>>(t); }
std::optional<QList<records::ActionItemPayload>> LibraryStore::decodeActionItemsJSON(const QString& t) { return store::json::decode<QList<records::ActionItemPayload>>(t); }
std::optional<QList<records::ContextDocumentPayload>> LibraryStore::decodeContextDocumentsJSON(const QString& t) { return store::json::decode<QList<records::ContextDocumentPayload>>(t); }
std::optional<QList<records::VersionPayload>> LibraryStore::decodeVersionsJSON(const QString& t) { return store::json::decode<QList<records::VersionPayload>>(t); }
std::optional<QList<records::ChatMessagePayload>> LibraryStore::decodeChatMessagesJSON(const QString& t) { return store::json::decode<QList<records::ChatMessagePayload>>(t); }
std::optional<QList<records::StoredAudioVersion>> LibraryStore::decodeAudioVersionsJSON(const QString& t) { return store::json::decode<QList<records::StoredAudioVersion>>(t); }
// The rules are one record and not a list, so the template argument is the record type itself, as
// in encodeListRulesJSON().
std::optional<records::ListRulesPayload> LibraryStore::decodeListRulesJSON(const QString& t) { return store::json::decode<records::ListRulesPayload>(t); }

}  // namespace store
