// The speaker-profile routes: the known people, enrolling a confirmed segment, renaming a person
// across recordings and voice profiles, the profiler configuration, status and consent, and the
// maintenance actions on the profiles and on the library's speaker assignments.

#include "api/library_routes.h"
#include "api/request_values.h"
#include "processing/speaker_edits.h"
#include "speakers/profile_service.h"
#include "speakers/profiler_settings.h"
#include "speakers/speaker_operations.h"
#include "store/library_store.h"

#include "platform/coding.h"
#include "platform/settings.h"
#include "platform/text.h"

#include <QJsonArray>

namespace api {

namespace {

// QString::size() counts UTF-16 code units, so a character outside the basic plane uses two of the
// 120: 119 letters and one emoji make 121 and are refused.
constexpr qsizetype kMaximumNameLength = 120;

// Reads the people afresh on each call. The GET and the POST on the people path both answer with
// it, so a client can treat both replies alike.
QJsonObject namesReply() { return QJsonObject{{QStringLiteral("names"), QJsonArray::fromStringList(speakers::speakerProfilerPeople())}}; }

// The trimmed name when it holds 1 to 120 characters.
std::optional<QString> validName(const std::optional<QString>& raw) {
    // A missing field becomes an empty string, so missing, empty and blank names leave through the
    // same check. Trimming comes before the length test, so outer spaces do not count towards the
    // limit.
    const QString name = platform::text::trimmed(raw.value_or(QString()));
    if (name.isEmpty() || name.size() > kMaximumNameLength) return std::nullopt;
    return name;
}

// The message itself becomes the value of "error", with no separate error code. The actions use it
// to pass on the text of a failed service call or library save.
void sendFailure(const RouteContext& c, int status, const QString& message) { c.sendJSON(status, QJsonObject{{QStringLiteral("error"), message}}); }

// Wraps the processing function in a callable, so that the speaker operations are handed the
// scheduling step as an argument. The lambda captures nothing and so holds no reference to the
// request that created it.
speakers::AnalysisScheduler scheduler() {
    return [](store::LibraryStore& store, const QUuid& id) { processing::scheduleSpeakerProfileAnalysis(store, id); };
}

// Nothing is awaited here; the co_return alone makes this a coroutine, which the handler's return
// type requires.
QCoro::Task<RouteOutcome> people(RouteContext& c) {
    c.sendJSON(200, namesReply());
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> addPerson(RouteContext& c) {
    const auto name = validName(body::string(c.jsonObjectBody(), QStringLiteral("name")));
    if (!name) {
        c.sendError(400, QStringLiteral("invalid_speaker_name"));
        co_return RouteOutcome::Handled;
    }
    // Awaited before namesReply() runs, so the list in the reply is read after the service call
    // has finished.
    co_await speakers::ProfileService::shared().addPerson(*name);
    c.sendJSON(200, namesReply());
    co_return RouteOutcome::Handled;
}

// Returns 202 or 409 depending on whether the sample was enrolled. The client sends the segment's
// values, and the recording is addressed by its id.
QCoro::Task<RouteOutcome> enrollSegment(RouteContext& c) {
    const QJsonObject o = c.jsonObjectBody();
    const auto id = parseUUID(body::string(o, QStringLiteral("recordingID")));
    const auto model = body::string(o, QStringLiteral("model"));
    const auto start = body::number(o, QStringLiteral("start"));
    const auto text = body::string(o, QStringLiteral("text"));
    const auto profileName = body::string(o, QStringLiteral("profileName"));
    // These tests ask whether a value is present, not whether it is zero or empty: a segment with
    // start 0 at the beginning of a recording passes. The values are dereferenced below, so this
    // check has to come first.
    if (!id || !model || !start || !text || !profileName) {
        c.sendError(400, QStringLiteral("invalid_speaker_sample"));
        co_return RouteOutcome::Handled;
    }
    // "end" and "speaker" may be missing; they are handed on as empty optionals and do not refuse
    // the request.
    speakers::ClientSegment segment{*model, *start, body::number(o, QStringLiteral("end")), *text, body::string(o, QStringLiteral("speaker"))};
    // A local of the coroutine lives in its frame, so the embedder stays alive while the enrolment
    // below is suspended.
    speakers::VoiceEmbedder runtime;
    const bool enrolled = co_await speakers::enrollConfirmedSpeakerSample(*c.store(), *id, segment, *profileName, runtime);
    c.sendJSON(enrolled ? 202 : 409, QJsonObject{{QStringLiteral("enrolled"), enrolled}});
    co_return RouteOutcome::Handled;
}

// Renames in two stages, the library first and the voice profiles second. Both names go through
// validName, so the two stages work with the same trimmed text.
QCoro::Task<RouteOutcome> rename(RouteContext& c) {
    const QJsonObject o = c.jsonObjectBody();
    const auto oldName = validName(body::string(o, QStringLiteral("oldName")));
    const auto newName = validName(body::string(o, QStringLiteral("newName")));
    if (!oldName || !newName) {
        c.sendError(400, QStringLiteral("invalid_speaker_name"));
        co_return RouteOutcome::Handled;
    }
    const speakers::SpeakerOperationOutcome renamed = speakers::renameSpeaker(*c.store(), *oldName, *newName);
    // A library rename that could not be saved is a failure, not a success of no recordings; the
    // profiles are left as they are.
    if (renamed.saveError) {
        c.sendError(500, QStringLiteral("speaker_profile_rename_failed"), *renamed.saveError);
        co_return RouteOutcome::Handled;
    }
    // The library rename has returned without a save error by now, so a failure here concerns the
    // profiles. Both failures carry the same error code; only the message tells them apart.
    if (auto profiles = co_await speakers::ProfileService::shared().addOrRenamePerson(*oldName, *newName); !profiles) {
        c.sendError(500, QStringLiteral("speaker_profile_rename_failed"), profiles.errorMessage());
        co_return RouteOutcome::Handled;
    }
    // The count covers recordings, not profiles. A count of 0 is still a success, since the rename
    // of the profiles has gone through as well.
    c.sendJSON(200, QJsonObject{{QStringLiteral("updatedRecordings"), renamed.count}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> configuration(RouteContext& c) {
    c.sendEncodable(200, speakers::speakerProfilerConfiguration());
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> setConfiguration(RouteContext& c) {
    auto decoded = c.decodeBody<speakers::SpeakerProfilerConfiguration>();
    if (!decoded) {
        c.sendError(400, QStringLiteral("invalid_speaker_profiler_configuration"));
        co_return RouteOutcome::Handled;
    }
    // The normalised configuration is both stored and sent back, so the client sees the values
    // that were kept, which may differ from those it sent.
    const speakers::SpeakerProfilerConfiguration normalised = speakers::normalizeSpeakerProfilerConfiguration(*decoded);
    speakers::encodeSpeakerProfilerConfiguration(normalised);
    c.sendEncodable(200, normalised);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> status(RouteContext& c) {
    const speakers::SpeakerProfilerStatus current = co_await speakers::ProfileService::shared().status();
    c.sendEncodable(200, current);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> consent(RouteContext& c) {
    const auto enabled = body::boolean(c.jsonObjectBody(), QStringLiteral("enabled"));
    // Tests presence, not the value: {"enabled": false} passes and withdraws consent, while a body
    // without the field gets 400.
    if (!enabled) {
        c.sendError(400, QStringLiteral("invalid_consent"));
        co_return RouteOutcome::Handled;
    }
    platform::Settings::shared().setBoolean(QString::fromLatin1(speakers::kConsentKey), *enabled);
    // Withdrawn consent also switches a stored configuration off, so matching stops; given
    // consent changes only the flag.
    if (!*enabled && platform::Settings::shared().contains(QString::fromLatin1(speakers::kConfigurationKey))) {
        if (const auto data = platform::Settings::shared().data(QString::fromLatin1(speakers::kConfigurationKey))) {
            if (const auto json = coding::parse(*data)) {
                if (auto stored = speakers::decodeSpeakerProfilerConfiguration(*json)) {
                    // Only this field changes; the rest of the decoded configuration is written
                    // back, so the other settings outlast the withdrawal.
                    stored->enabled = false;
                    speakers::encodeSpeakerProfilerConfiguration(*stored);
                }
            }
        }
    }
    c.sendJSON(200, QJsonObject{{QStringLiteral("enabled"), *enabled}});
    co_return RouteOutcome::Handled;
}

// Keeps the first occurrence of each id in the order given and stops adding at 50. The list A, B,
// A, C becomes A, B, C. The limit counts distinct ids: 60 entries with 20 repeats give 40, all
// kept, while a 51st distinct id is left out. The linear search stays cheap because the result
// never grows past 50.
QList<QUuid> distinctIDs(const QList<QUuid>& ids) {
    QList<QUuid> out;
    for (const QUuid& id : ids)
        if (!out.contains(id) && out.size() < 50) out.append(id);
    return out;
}

// Chooses the work by the "action" text in the body. Each path sends exactly one reply: refusals
// inside a branch return early, and the other paths meet at the co_return at the end. A new branch
// has to keep to this.
QCoro::Task<RouteOutcome> actions(RouteContext& c) {
    const QJsonObject o = c.jsonObjectBody();
    const auto action = body::string(o, QStringLiteral("action"));
    // A missing action becomes an empty string, which matches no branch and ends in the final 400.
    const QString a = action.value_or(QString());
    if (a == QLatin1String("enroll-recordings")) {
        // Checked before the ids are read, so a switched-off profiler gives 409 even when the list
        // is missing or malformed.
        if (!speakers::speakerProfilerConfiguration().enabled) {
            c.sendError(409, QStringLiteral("speaker_profiling_disabled"),
                        QStringLiteral("Automatische Sprecherzuordnung ist in den Einstellungen dieses Computers deaktiviert."));
            co_return RouteOutcome::Handled;
        }
        // Two spellings of the key are accepted. "recordingIds" wins when it yields a list;
        // "recordingIDs" is used only when it does not, and without either the list is empty and
        // is refused below.
        QStringList texts = body::stringArray(o, QStringLiteral("recordingIds"))
                                .value_or(body::stringArray(o, QStringLiteral("recordingIDs")).value_or(QStringList()));
        // Duplicates are removed after parsing, so two spellings of one id that differ only in
        // letter case count once.
        const QList<QUuid> ids = distinctIDs(parseUUIDList(texts));
        if (ids.isEmpty()) {
            c.sendError(400, QStringLiteral("recording_ids_required"));
            co_return RouteOutcome::Handled;
        }
        const qint64 queued = speakers::enrollSpeakerRecordings(*c.store(), ids, scheduler());
        // Fewer recordings may be queued than were asked for: with two accepted out of five, the
        // reply is 202 with recordingsQueued 2. Only a result of 0 is an error.
        if (queued == 0) {
            c.sendError(409, QStringLiteral("no_eligible_recordings"),
                        QStringLiteral("Keine ausgewählte Aufnahme enthält eine verfügbare Audiospur und ausreichend lange, benannte Sprechersegmente."));
        } else {
            c.sendJSON(202, QJsonObject{{QStringLiteral("queued"), true}, {QStringLiteral("recordingsQueued"), queued}});
        }
    } else if (a == QLatin1String("delete-all-profiles")) {
        if (auto reset = co_await speakers::ProfileService::shared().resetProfilesWithBackup(); !reset) sendFailure(c, 500, reset.errorMessage());
        else c.sendJSON(202, QJsonObject{{QStringLiteral("queued"), true}});
    } else if (a == QLatin1String("delete-speaker")) {
        const auto raw = body::string(o, QStringLiteral("profileName"));
        // A missing name and an unusable one get different codes: without the field it is
        // speaker_name_required, with a blank or overlong name invalid_speaker_name.
        if (!raw) {
            c.sendError(400, QStringLiteral("speaker_name_required"));
            co_return RouteOutcome::Handled;
        }
        const auto name = validName(raw);
        if (!name) {
            c.sendError(400, QStringLiteral("invalid_speaker_name"));
            co_return RouteOutcome::Handled;
        }
        // This has to come before deletePerson. The library step further down also refuses during
        // processing, but by then the voice profile would already be deleted.
        if (c.store()->hasPendingProcessing()) {
            c.sendError(409, QStringLiteral("processing_in_progress"),
                        QStringLiteral("Der Sprecher kann während einer laufenden Verarbeitung nicht vollständig entfernt werden. Bitte warte, bis die "
                                       "Verarbeitung abgeschlossen ist."));
            co_return RouteOutcome::Handled;
        }
        // Tests for an error, not for the boolean inside. A person without a voice profile yields
        // false, which is no error, so the library is still cleared of the name.
        if (auto deleted = co_await speakers::ProfileService::shared().deletePerson(*name); !deleted) {
            sendFailure(c, 500, deleted.errorMessage());
            co_return RouteOutcome::Handled;
        }
        // Other work can run while the deletion above is suspended, so processing may have begun
        // since the first check. The refused result covers that case.
        const speakers::SpeakerOperationOutcome removed = speakers::deleteSpeaker(*c.store(), *name);
        if (removed.saveError) sendFailure(c, 500, *removed.saveError);
        else if (removed.refused) c.sendError(409, QStringLiteral("processing_in_progress"));
        else c.sendJSON(200, QJsonObject{{QStringLiteral("deleted"), true}, {QStringLiteral("recordingsUpdated"), removed.count}});
    } else if (a == QLatin1String("reset-all-speaker-assignments")) {
        // The library comes first here, the reverse of delete-speaker. The operation reports a
        // refusal or a failed save itself, and both return before any profile is deleted, so no
        // separate check for pending processing is needed.
        const speakers::SpeakerOperationOutcome reset = speakers::resetAllSpeakerAssignments(*c.store());
        if (reset.saveError) {
            sendFailure(c, 500, *reset.saveError);
            co_return RouteOutcome::Handled;
        }
        if (reset.refused) {
            c.sendError(409, QStringLiteral("processing_in_progress"),
                        QStringLiteral("Der Sprecher-Reset ist während einer laufenden Verarbeitung nicht möglich. Bitte warte, bis die Verarbeitung "
                                       "abgeschlossen ist."));
            co_return RouteOutcome::Handled;
        }
        if (auto deleted = co_await speakers::ProfileService::shared().deleteAllProfiles(); !deleted) sendFailure(c, 500, deleted.errorMessage());
        else c.sendJSON(200, QJsonObject{{QStringLiteral("reset"), true}, {QStringLiteral("recordingsUpdated"), reset.count}});
    } else if (a == QLatin1String("rebuild")) {
        // The profiles are reset before the task starts, so that it builds on an empty set. A
        // failed reset returns here and no task is started.
        if (auto reset = co_await speakers::ProfileService::shared().resetProfilesWithBackup(); !reset) {
            sendFailure(c, 500, reset.errorMessage());
            co_return RouteOutcome::Handled;
        }
        const speakers::AnalysisScheduler schedule = scheduler();
        co_await speakers::startSpeakerProfileTask(*c.store(), false, schedule);
        c.sendJSON(202, QJsonObject{{QStringLiteral("queued"), true}});
    } else if (a == QLatin1String("delete-profile")) {
        // The name is used exactly as sent, neither trimmed nor held to 120 characters, so a
        // profile whose stored name breaks those rules can still be addressed.
        const auto name = body::string(o, QStringLiteral("profileName"));
        if (!name || name->isEmpty()) {
            c.sendError(400, QStringLiteral("profile_name_required"));
            co_return RouteOutcome::Handled;
        }
        // The result has three cases: an error gives 500, true gives 202, and false, meaning no
        // such profile, gives 404. Unlike delete-speaker, this leaves the assignments in the
        // recordings alone.
        auto deleted = co_await speakers::ProfileService::shared().deletePerson(*name);
        if (!deleted) sendFailure(c, 500, deleted.errorMessage());
        else if (*deleted) c.sendJSON(202, QJsonObject{{QStringLiteral("queued"), true}});
        else c.sendError(404, QStringLiteral("speaker_profile_not_found"));
    } else if (a == QLatin1String("reprocess")) {
        // Starts the same task with the same arguments as rebuild, but keeps the existing
        // profiles.
        const speakers::AnalysisScheduler schedule = scheduler();
        co_await speakers::startSpeakerProfileTask(*c.store(), false, schedule);
        c.sendJSON(202, QJsonObject{{QStringLiteral("queued"), true}});
    } else {
        c.sendError(400, QStringLiteral("invalid_speaker_profiler_action"));
    }
    co_return RouteOutcome::Handled;
}

}  // namespace

// The handlers have internal linkage, so this table is the only way to reach them from outside.
// The people and config paths each carry two methods with separate handlers.
void registerSpeakerProfileRoutes(RouteTable& table) {
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/speaker-profiles/people"), people);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/speaker-profiles/people"), addPerson);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/speaker-profiles/enroll-segment"), enrollSegment);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/speaker-profiles/rename"), rename);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/speaker-profiles/config"), configuration);
    table.handle(QStringLiteral("PUT"), QStringLiteral("/api/v1/speaker-profiles/config"), setConfiguration);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/speaker-profiles/status"), status);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/speaker-profiles/actions"), actions);
    table.handle(QStringLiteral("PUT"), QStringLiteral("/api/v1/speaker-profiles/consent"), consent);
}

}  // namespace api
