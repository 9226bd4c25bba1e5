// Single fields of one recording: tags, start date, manual lists, place, capture and summary
// settings, notes, markers, the speaker names, the manual speaker of one segment and one
// action item.
//
// A body that cannot mean what it would otherwise do is refused with 400 and changes nothing:
// these edits replace the whole stored value, so reading a missing or mistyped "tags",
// "listIDs" or "markers" as empty, or a body that is no JSON object as "no place", would erase
// what the recording holds. Clearing takes an explicit empty array or "clear": true.
//
// A store that could not be read, or refused the save, is answered as such (503 or 500 with the
// German reason): an edit that was not stored never answers "updated", nor "no such recording".

#include "api/library_routes.h"
#include "api/request_values.h"
#include "library/text_rules.h"

#include "platform/coding.h"
#include "store/library_store.h"
#include "library/field_edits.h"
#include "library/location_rules.h"
#include "library/markers.h"
#include "llm/store_summary_actions.h"
#include "platform/text.h"
#include "processing/speaker_edits.h"

namespace api {

namespace {

QUuid recordingID(const RouteContext& c) { return *c.uuid(QStringLiteral("id")); }

void sendUpdated(const RouteContext& c, int status, bool updated) { c.sendJSON(status, QJsonObject{{QStringLiteral("updated"), updated}}); }

void sendRefused(const RouteContext& c, const QString& code, const QString& message) {
    c.sendJSON(400, QJsonObject{{QStringLiteral("error"), code}, {QStringLiteral("message"), message}, {QStringLiteral("updated"), false}});
}

void sendNotAnObject(const RouteContext& c) {
    sendRefused(c, QStringLiteral("invalid_body"), QStringLiteral("Die Anfrage enthält kein gültiges JSON-Objekt."));
}

QCoro::Task<RouteOutcome> setTags(RouteContext& c) {
    const auto object = c.strictJSONObjectBody();
    if (!object) {
        sendNotAnObject(c);
        co_return RouteOutcome::Handled;
    }
    const auto tags = body::stringArray(*object, QStringLiteral("tags"));
    if (!tags) {
        sendRefused(c, QStringLiteral("invalid_tags"), QStringLiteral("„tags“ fehlt oder ist keine Liste von Texten."));
        co_return RouteOutcome::Handled;
    }
    // The phone's list arrives as typed: trimmed, without blanks and repeats, sorted.
    const auto saved = library::saveTags(*c.store(), recordingID(c), library::trimmedStringList(*tags));
    if (sentStoreFailure(c, saved)) co_return RouteOutcome::Handled;
    sendUpdated(c, statusFor(*saved), true);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> setDate(RouteContext& c) {
    const QUuid id = recordingID(c);
    const auto date = parseDate(body::string(c.jsonObjectBody(), QStringLiteral("startedAt")));
    const auto stored = date ? c.store()->recording(id) : store::Lookup<store::RecordingEntity>();
    if (sentStoreFailure(c, stored)) co_return RouteOutcome::Handled;
    if (!stored) {
        c.sendError(400, QStringLiteral("invalid_date"));
        co_return RouteOutcome::Handled;
    }
    const auto saved = library::saveDates(*c.store(), id, *date, stored->endedAt());
    if (sentStoreFailure(c, saved)) co_return RouteOutcome::Handled;
    sendUpdated(c, statusFor(*saved), true);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> setLists(RouteContext& c) {
    const auto object = c.strictJSONObjectBody();
    if (!object) {
        sendNotAnObject(c);
        co_return RouteOutcome::Handled;
    }
    const auto texts = body::stringArray(*object, QStringLiteral("listIDs"));
    const QList<QUuid> ids = texts ? parseUUIDList(*texts) : QList<QUuid>();
    // Texts that are no UUID are dropped; a list of nothing but such texts would empty the
    // memberships, so it is refused like a missing one.
    if (!texts || (ids.isEmpty() && !texts->isEmpty())) {
        sendRefused(c, QStringLiteral("invalid_list_ids"), QStringLiteral("„listIDs“ fehlt oder enthält keine gültigen Listen-IDs."));
        co_return RouteOutcome::Handled;
    }
    const auto saved = library::saveManualLists(*c.store(), recordingID(c), ids);
    if (sentStoreFailure(c, saved)) co_return RouteOutcome::Handled;
    sendUpdated(c, statusFor(*saved), true);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> setLocation(RouteContext& c) {
    const auto object = c.strictJSONObjectBody();
    if (!object) {
        sendNotAnObject(c);
        co_return RouteOutcome::Handled;
    }
    const QUuid id = recordingID(c);
    if (body::boolean(*object, QStringLiteral("clear")) == true) {
        const auto saved = library::saveLocation(*c.store(), id, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        if (sentStoreFailure(c, saved)) co_return RouteOutcome::Handled;
        sendUpdated(c, statusFor(*saved), true);
        co_return RouteOutcome::Handled;
    }
    // Every key that is there must have its type; and something must be there, since a body
    // without any place value would otherwise remove the place.
    const auto latitude = body::number(*object, QStringLiteral("latitude"));
    const auto longitude = body::number(*object, QStringLiteral("longitude"));
    const auto name = body::string(*object, QStringLiteral("locationName"));
    const auto capturedText = body::string(*object, QStringLiteral("locationCapturedAt"));
    const auto capturedAt = parseDate(capturedText);
    const bool mistyped = (object->contains(QStringLiteral("latitude")) && !latitude) ||
                          (object->contains(QStringLiteral("longitude")) && !longitude) ||
                          (object->contains(QStringLiteral("locationName")) && !name) ||
                          (object->contains(QStringLiteral("locationCapturedAt")) && !capturedAt) ||
                          (object->contains(QStringLiteral("clear")) && !body::boolean(*object, QStringLiteral("clear")));
    if (mistyped || (!latitude && !longitude && !name && !capturedAt)) {
        sendRefused(c, QStringLiteral("invalid_location"),
                    QStringLiteral("Die Ortsangaben sind ungültig. Zum Entfernen des Orts „clear“: true senden."));
        co_return RouteOutcome::Handled;
    }
    const auto saved = library::saveLocation(*c.store(), id, latitude, longitude, name, capturedAt);
    if (sentStoreFailure(c, saved)) co_return RouteOutcome::Handled;
    sendUpdated(c, statusFor(*saved), true);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> setCaptureSettings(RouteContext& c) {
    const auto object = c.strictJSONObjectBody();
    if (!object) {
        sendNotAnObject(c);
        co_return RouteOutcome::Handled;
    }
    library::TranscriptionSettingsChange change;
    change.transcriptionModels = transcriptionModelSelection(body::value(*object, QStringLiteral("transcriptionModels")));
    change.recordingKind = body::string(*object, QStringLiteral("recordingKind"));
    change.audioLanguage = body::string(*object, QStringLiteral("audioLanguage"));
    change.summaryLanguage = body::string(*object, QStringLiteral("summaryLanguage"));
    change.primaryTranscriptionModel = body::string(*object, QStringLiteral("primaryTranscriptionModel"));
    change.summaryModelOverride = body::string(*object, QStringLiteral("summaryModelOverride"));
    change.useGlobalSummaryModel = body::boolean(*object, QStringLiteral("useGlobalSummaryModel")).value_or(false);
    change.summaryReasoningEffortOverride = body::string(*object, QStringLiteral("summaryReasoningEffortOverride"));
    change.useGlobalSummaryReasoning = body::boolean(*object, QStringLiteral("useGlobalSummaryReasoning")).value_or(false);
    const auto saved = library::saveTranscriptionSettings(*c.store(), recordingID(c), change);
    if (sentStoreFailure(c, saved)) co_return RouteOutcome::Handled;
    sendUpdated(c, statusFor(*saved), *saved);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> setNotes(RouteContext& c) {
    const QUuid id = recordingID(c);
    const auto request = c.decodeBody<records::RecordingNotesUpdateRequest>();
    if (!request || !request->hasValidLength()) {
        c.sendError(400, QStringLiteral("invalid_notes"));
        co_return RouteOutcome::Handled;
    }
    const auto saved = library::saveNotes(*c.store(), id, request->notes);
    if (sentStoreFailure(c, saved)) co_return RouteOutcome::Handled;
    const bool updated = *saved;
    c.sendJSON(statusFor(updated), QJsonObject{{QStringLiteral("id"), idText(id)}, {QStringLiteral("updated"), updated}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> setMarkers(RouteContext& c) {
    const auto object = c.strictJSONObjectBody();
    if (!object) {
        sendNotAnObject(c);
        co_return RouteOutcome::Handled;
    }
    const auto value = body::value(*object, QStringLiteral("markers"));
    const auto markers = value ? coding::decode<QList<records::MarkerPayload>>(*value) : platform::Expected<QList<records::MarkerPayload>>(platform::fail(QString()));
    if (!markers) {
        sendRefused(c, QStringLiteral("invalid_markers"),
                    QStringLiteral("„markers“ fehlt oder ist keine Liste von Markierungen mit „relativeSeconds“ und „absoluteDate“."));
        co_return RouteOutcome::Handled;
    }
    const auto saved = library::saveMarkers(*c.store(), recordingID(c), *markers);
    if (sentStoreFailure(c, saved)) co_return RouteOutcome::Handled;
    sendUpdated(c, statusFor(*saved, 400), *saved);
    co_return RouteOutcome::Handled;
}

// Labels of 1 to 80 and names of 1 to 120 characters, both trimmed; other entries are dropped.
QMap<QString, QString> normalizeSpeakerNames(const QMap<QString, QString>& names) {
    QMap<QString, QString> out;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        const QString label = platform::text::trimmed(it.key());
        const QString name = platform::text::trimmed(it.value());
        const qsizetype labelLength = platform::text::graphemeCount(label), nameLength = platform::text::graphemeCount(name);
        if (labelLength < 1 || labelLength > 80 || nameLength < 1 || nameLength > 120) continue;
        out.insert(label, name);
    }
    return out;
}

QJsonObject namesObject(const QMap<QString, QString>& names) {
    QJsonObject o;
    for (auto it = names.cbegin(); it != names.cend(); ++it) o.insert(it.key(), it.value());
    return o;
}

QCoro::Task<RouteOutcome> setSpeakerNames(RouteContext& c) {
    const auto names = body::stringMap(c.jsonObjectBody(), QStringLiteral("speakerNames"));
    if (!names || names->size() > 500) {
        c.sendError(400, QStringLiteral("invalid_speaker_names"));
        co_return RouteOutcome::Handled;
    }
    const QUuid id = recordingID(c);
    const QMap<QString, QString> normalized = normalizeSpeakerNames(*names);
    const auto saved = processing::saveSpeakerNames(*c.store(), id, normalized);
    if (sentStoreFailure(c, saved)) co_return RouteOutcome::Handled;
    c.sendJSON(statusFor(*saved), QJsonObject{{QStringLiteral("id"), idText(id)}, {QStringLiteral("speakerNames"), namesObject(normalized)}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> setSpeakerSegment(RouteContext& c) {
    const QJsonObject object = c.jsonObjectBody();
    const auto model = body::string(object, QStringLiteral("model"));
    const auto start = body::number(object, QStringLiteral("start"));
    const auto text = body::string(object, QStringLiteral("text"));
    // Without the segment's identity the request is none of this route's.
    if (!model || !start || !text) co_return RouteOutcome::Continue;
    const QUuid id = recordingID(c);
    const auto saved = processing::saveSpeakerSegment(*c.store(), id, *model, *start, body::number(object, QStringLiteral("end")), *text,
                                                      body::string(object, QStringLiteral("speaker")),
                                                      body::string(object, QStringLiteral("manualSpeakerName")));
    if (sentStoreFailure(c, saved)) co_return RouteOutcome::Handled;
    c.sendJSON(statusFor(*saved, 409), QJsonObject{{QStringLiteral("id"), idText(id)}, {QStringLiteral("updated"), *saved}});
    co_return RouteOutcome::Handled;
}

// Only the fields the patch carries with their type change; the item is looked for in every
// track of the session. A body that is no JSON object changes nothing and still answers with
// the item, since it erases nothing.
QCoro::Task<RouteOutcome> updateActionItem(RouteContext& c) {
    const auto item = llm::updateSummarySuggestion(*c.store(), recordingID(c), *c.uuid(QStringLiteral("itemID")), c.jsonObjectBody());
    if (sentStoreFailure(c, item)) co_return RouteOutcome::Handled;
    if (!*item) {
        c.sendError(404, QStringLiteral("not_found"));
        co_return RouteOutcome::Handled;
    }
    c.sendEncodable(200, **item);
    co_return RouteOutcome::Handled;
}

}  // namespace

void registerFieldEditRoutes(RouteTable& table) {
    table.handle(QStringLiteral("PATCH"), QStringLiteral("/api/v1/recordings/{id}/tags"), setTags);
    table.handle(QStringLiteral("PATCH"), QStringLiteral("/api/v1/recordings/{id}/date"), setDate);
    table.handle(QStringLiteral("PATCH"), QStringLiteral("/api/v1/recordings/{id}/lists"), setLists);
    table.handle(QStringLiteral("PATCH"), QStringLiteral("/api/v1/recordings/{id}/location"), setLocation);
    table.handle(QStringLiteral("PATCH"), QStringLiteral("/api/v1/recordings/{id}/capture-settings"), setCaptureSettings);
    table.handle(QStringLiteral("PUT"), QStringLiteral("/api/v1/recordings/{id}/notes"), setNotes);
    table.handle(QStringLiteral("PUT"), QStringLiteral("/api/v1/recordings/{id}/markers"), setMarkers);
    table.handle(QStringLiteral("PUT"), QStringLiteral("/api/v1/recordings/{id}/speaker-names"), setSpeakerNames);
    table.handle(QStringLiteral("PUT"), QStringLiteral("/api/v1/recordings/{id}/speaker-segment"), setSpeakerSegment);
    table.handle(QStringLiteral("PATCH"), QStringLiteral("/api/v1/recordings/{id}/action-items/{itemID}"), updateActionItem);
}

}  // namespace api
