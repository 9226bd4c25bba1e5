// The phone's remote control of the recorder on this computer: one route, one JSON command per
// request ("start", "configure", "pause", "resume", "mark", "stop"), each naming the capture
// session it is meant for. The sources come from this computer's own capture settings, the
// recording options from the phone; "stop" stores every finished track as a recording.

#include "api/library_routes.h"

#include "capture/recording_controller.h"
#include "capture/track_storage.h"
#include "platform/coding.h"
#include "platform/settings.h"
#include "platform/uuid.h"

#include <QByteArray>
#include <QPointer>
#include <cmath>

using capture::RecordingController;

namespace api {

namespace {

// The commands are small; a larger body is refused before it is parsed.
constexpr qsizetype kMaximumCommandBytes = 65536;

constexpr QLatin1StringView kBusyMessage{"Der Computer nimmt bereits auf oder es gibt eine wiederherzustellende Aufnahme."};
QString noSourceMessage() { return QStringLiteral("Auf dem Computer ist keine gültige Aufnahmequelle ausgewählt."); }
constexpr QLatin1StringView kSaveFailedMessage{"Die Teilaufnahme auf dem Computer bleibt zur Wiederherstellung erhalten."};

// Answers with a code and no text of its own, for malformed commands and for those that do not fit
// the capture's state. Where the user should read a reason, failed() or a direct sendError is
// used.
void refuse(const RouteContext& c, int status, const QString& code) { c.sendError(status, code); }

// Sends status 500 with the controller's own error text when it has one, otherwise the fallback.
// The controller may be null, because callers come here after a wait during which it can have been
// destroyed.
void failed(const RouteContext& c, const char* code, const RecordingController* controller, const QString& fallback) {
    const QString message = controller && controller->errorMessage() ? *controller->errorMessage() : fallback;
    c.sendError(500, QString::fromLatin1(code), message);
}

// Without a draft no session matches, so pause, configure, resume, mark and stop are answered with
// 409 when nothing is being captured.
bool sessionMatches(const RecordingController& controller, const QUuid& session) {
    return controller.draft() && controller.draft()->sessionID == session;
}

// A capture that paused by itself (its disk is full) answers a command meant for a running one
// with why: what was recorded after that moment is not there.
bool answeredInterruption(const RouteContext& c, const RecordingController* controller) {
    // False means that nothing was sent and the caller still owes the reply; true means the
    // request is answered and no second reply may follow. A running capture is never reported as
    // interrupted here.
    if (!controller || controller->isRecording() || !controller->interruption()) return false;
    c.sendError(500, QStringLiteral("mac_capture_interrupted"), *controller->interruption());
    return true;
}

// The "transcriptionModels" value as model selections, or none for anything else.
std::optional<QList<records::TranscriptionModelSelectionPayload>> decodeTranscriptionModelSelections(const std::optional<QJsonValue>& value) {
    // Strings, numbers and null are turned away before decoding. None is different from an empty
    // list: configure keeps the draft's models on none.
    if (!value || !(value->isArray() || value->isObject())) return std::nullopt;
    auto decoded = coding::decode<QList<records::TranscriptionModelSelectionPayload>>(*value);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

std::optional<QString> nonEmpty(const std::optional<QString>& text) {
    return text && !text->isEmpty() ? text : std::nullopt;
}

QDateTime dateOrNow(const std::optional<double>& seconds) {
    // A missing time falls back to now, and so do infinity and NaN, which llround cannot turn into
    // a meaningful number. Otherwise the value is seconds since 1970 with fractions kept to the
    // millisecond: 1700000000.25 becomes 1700000000250.
    if (!seconds || !std::isfinite(*seconds)) return QDateTime::currentDateTimeUtc();
    return QDateTime::fromMSecsSinceEpoch(std::llround(*seconds * 1000.0), Qt::UTC);
}

// The application chosen in this computer's capture settings, when application audio is on.
std::optional<capture::AudioCaptureApplication> chosenApplication(const platform::Settings& settings) {
    if (!settings.boolean(QStringLiteral("macBackend.capture.applicationAudio"), false)) return std::nullopt;
    const auto text = settings.string(QStringLiteral("macBackend.capture.applicationJSON"));
    if (!text || text->isEmpty()) return std::nullopt;
    // The setting holds the encoded application as Base64 text. Aborting on errors makes a damaged
    // value fail as a whole; by default Qt skips illegal characters and would decode the rest to
    // other bytes. Any failure here counts as no application chosen, so start() goes by the
    // remaining sources.
    const auto decoded = QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    auto application = coding::decodeBytes<capture::AudioCaptureApplication>(*decoded);
    if (!application) return std::nullopt;
    return std::move(*application);
}

// Controller, session and command are taken by value so that they live in the coroutine across the
// wait. Each path sends one reply, and the caller adds none.
QCoro::Task<void> start(RouteContext& c, QPointer<RecordingController> controller, QUuid session, QJsonObject command) {
    // The session is not compared here: a second "start" for the session already running is
    // refused as busy too. A paused or recoverable capture also blocks, since its audio has not
    // been stored yet.
    if (controller->isRecording() || controller->isStarting() || controller->isPaused() || controller->hasRecoverableCapture()) {
        c.sendError(409, QStringLiteral("mac_capture_busy"), kBusyMessage);
        co_return;
    }
    const platform::Settings& settings = platform::Settings::shared();
    RecordingController::StartOptions options;
    // With untouched settings this gives the microphone alone, as the other two sources are off by
    // default.
    options.microphone = settings.boolean(QStringLiteral("macBackend.capture.microphone"), true);
    options.systemAudio = settings.boolean(QStringLiteral("macBackend.capture.systemAudio"), false);
    options.application = chosenApplication(settings);
    if (!options.microphone && !options.systemAudio && !options.application) {
        c.sendError(409, QStringLiteral("mac_capture_source_unavailable"), noSourceMessage());
        co_return;
    }
    options.sessionID = session;
    options.startedAt = dateOrNow(body::number(command, QStringLiteral("startedAt")));
    options.recordingKind = body::string(command, QStringLiteral("recordingKind")).value_or(QStringLiteral("general"));
    options.transcriptionModels = decodeTranscriptionModelSelections(body::value(command, QStringLiteral("transcriptionModels")));
    options.audioLanguage = body::string(command, QStringLiteral("audioLanguage")).value_or(QStringLiteral("auto"));
    options.summaryLanguage = body::string(command, QStringLiteral("summaryLanguage"));
    options.primaryTranscriptionModel = body::string(command, QStringLiteral("primaryTranscriptionModel"));
    // An empty override counts as none, whereas the summary language and the primary model above
    // are passed on just as they came.
    options.summaryModelOverride = nonEmpty(body::string(command, QStringLiteral("summaryModelOverride")));
    options.summaryReasoningEffortOverride = nonEmpty(body::string(command, QStringLiteral("summaryReasoningEffortOverride")));
    // The call's result is not looked at; success is read from the controller's state afterwards,
    // which is why the pointer has to be tested again.
    co_await controller->startCapture(std::move(options));
    // Another caller may have used the controller meanwhile: only this session counts.
    if (controller && controller->isRecording() && sessionMatches(*controller, session)) {
        c.sendJSON(200, QJsonObject{{QStringLiteral("started"), true}, {QStringLiteral("sessionID"), idText(session)}});
        co_return;
    }
    failed(c, "mac_capture_start_failed", controller, QStringLiteral("Die Aufnahme auf dem Computer konnte nicht gestartet werden."));
}

// Nothing in here waits, so a plain reference to the controller is enough, unlike in start() and
// stop().
void configure(const RouteContext& c, RecordingController& controller, const QJsonObject& command) {
    if (controller.draft() && (controller.isRecording() || controller.isPaused())) {
        // The changes are made on a copy and handed back in one piece by setDraft. A field missing
        // from the command leaves the draft's value as it is, except for the summary language.
        capture::CaptureDraft draft = *controller.draft();
        if (auto kind = body::string(command, QStringLiteral("recordingKind"))) draft.recordingKind = kind;
        if (auto language = body::string(command, QStringLiteral("audioLanguage"))) draft.audioLanguage = language;
        if (auto primary = body::string(command, QStringLiteral("primaryTranscriptionModel"))) draft.primaryTranscriptionModel = primary;
        if (auto models = decodeTranscriptionModelSelections(body::value(command, QStringLiteral("transcriptionModels"))))
            draft.transcriptionModels = models;
        // Assigned without a condition: a command that leaves the summary language out, or sends
        // it empty, clears it.
        draft.summaryLanguage = nonEmpty(body::string(command, QStringLiteral("summaryLanguage")));
        // The flag wins over a model named in the same command: true with a model clears the
        // override, false or absent with a model sets it, and neither leaves it unchanged.
        // Reasoning effort follows the same rule on its own flag.
        if (body::boolean(command, QStringLiteral("useGlobalSummaryModel")).value_or(false))
            draft.summaryModelOverride.reset();
        else if (auto model = body::string(command, QStringLiteral("summaryModelOverride")))
            draft.summaryModelOverride = model;
        if (body::boolean(command, QStringLiteral("useGlobalSummaryReasoning")).value_or(false))
            draft.summaryReasoningEffortOverride.reset();
        else if (auto effort = body::string(command, QStringLiteral("summaryReasoningEffortOverride")))
            draft.summaryReasoningEffortOverride = effort;
        // persistDraft takes no draft, so the new one must be in the controller before it is
        // called.
        controller.setDraft(std::move(draft));
        (void)controller.persistDraft();  // the change holds in memory even when the file cannot be written
    }
    c.sendJSON(200, QJsonObject{{QStringLiteral("updated"), true}});
}

// Works in a fixed order: finish the capture, store its tracks, and only then remove them from the
// controller. Each failure returns before the removal.
QCoro::Task<void> stop(RouteContext& c, QPointer<RecordingController> controller) {
    const std::optional<capture::LocalRecordingResult> result = co_await controller->finishDraft();
    if (!result) {
        failed(c, "mac_capture_stop_failed", controller, QStringLiteral("Die Aufnahme auf dem Computer konnte nicht gesichert werden."));
        co_return;
    }
    const QSet<QUuid> saved = capture::saveTracks(*c.store(), *result, QStringLiteral("iPhone- und Computer-Aufnahme"), QStringLiteral("mac"));
    // One missing track is enough to fail: with two tracks and one saved, 1 differs from 2, the
    // reply is 500 and neither track is removed.
    if (saved.size() != result->tracks.size()) {
        // Stored tracks stay recordings; storing them again later finds them and adds nothing.
        c.sendError(500, QStringLiteral("mac_capture_save_failed"), kSaveFailedMessage);
        co_return;
    }
    // The result is a copy of its own, so storing works even if the controller vanished during the
    // wait; only the removal is then left out.
    if (controller) controller->removeTracks(RecordingController::tracksToRemove(*result));
    c.sendJSON(200, QJsonObject{{QStringLiteral("stopped"), true}, {QStringLiteral("savedTracks"), static_cast<int>(saved.size())}});
}

QCoro::Task<RouteOutcome> handleRemoteCaptureCommand(RouteContext& c) {
    QPointer<RecordingController> controller = c.server.remoteCaptureController();
    const QString invalid = QStringLiteral("invalid_capture_command");
    // A body of exactly 65536 bytes still passes. A missing controller gets the same 400 as a
    // malformed command.
    if (!controller || c.request.body.size() > kMaximumCommandBytes) {
        refuse(c, 400, invalid);
        co_return RouteOutcome::Handled;
    }
    const auto parsed = coding::parse(c.request.body);
    if (!parsed || !parsed->isObject()) {
        refuse(c, 400, invalid);
        co_return RouteOutcome::Handled;
    }
    const QJsonObject command = parsed->toObject();
    const auto name = body::string(command, QStringLiteral("command"));
    const auto session = platform::uuid::parse(body::string(command, QStringLiteral("sessionID")).value_or(QString()));
    // Both fields are required before the name is looked at, so an unknown command without a
    // session is "invalid", not "unsupported".
    if (!name || !session) {
        refuse(c, 400, invalid);
        co_return RouteOutcome::Handled;
    }
    const QString mismatch = QStringLiteral("mac_capture_session_mismatch");
    if (*name == QLatin1String("start")) {
        // No session check comes first, since there is normally no draft yet to compare with;
        // start() judges the controller's state itself.
        co_await start(c, controller, *session, command);
    } else if (*name == QLatin1String("pause")) {
        if (!sessionMatches(*controller, *session)) {
            refuse(c, 409, mismatch);
        } else {
            co_await controller->pause();
            // The interruption is asked about first, or a capture that had stopped on its own
            // would be reported as an ordinary pause. Otherwise "paused" gives the state found
            // after the wait, false if the controller is gone.
            if (!answeredInterruption(c, controller)) c.sendJSON(200, QJsonObject{{QStringLiteral("paused"), controller && controller->isPaused()}});
        }
    } else if (*name == QLatin1String("configure")) {
        if (!sessionMatches(*controller, *session)) refuse(c, 409, mismatch);
        else configure(c, *controller, command);
    } else if (*name == QLatin1String("resume")) {
        // Resuming needs a paused capture as well as the right session; both refusals carry the
        // same code.
        if (!sessionMatches(*controller, *session) || !controller->isPaused()) {
            refuse(c, 409, mismatch);
        } else {
            co_await controller->resume();
            if (controller && controller->isRecording()) c.sendJSON(200, QJsonObject{{QStringLiteral("resumed"), true}});
            else failed(c, "mac_capture_resume_failed", controller, QStringLiteral("Die Aufnahme auf dem Computer konnte nicht fortgesetzt werden."));
        }
    } else if (*name == QLatin1String("mark")) {
        if (!sessionMatches(*controller, *session)) {
            refuse(c, 409, mismatch);
        } else if (!controller->isRecording()) {
            // A capture that paused by itself answers with its reason, one paused on request with
            // 409. No marker is set in either case.
            if (!answeredInterruption(c, controller)) refuse(c, 409, mismatch);
        } else {
            // The phone's time is preferred to the time of arrival, so a delayed request still
            // marks the intended moment.
            controller->addMarker(dateOrNow(body::number(command, QStringLiteral("date"))));
            c.sendJSON(200, QJsonObject{{QStringLiteral("marked"), true}});
        }
    } else if (*name == QLatin1String("stop")) {
        // Only the session is checked, so a paused capture can be stopped without resuming it.
        if (!sessionMatches(*controller, *session)) refuse(c, 409, mismatch);
        else co_await stop(c, controller);
    } else {
        refuse(c, 400, QStringLiteral("unsupported_capture_command"));
    }
    co_return RouteOutcome::Handled;
}

}  // namespace

void registerCaptureRoutes(RouteTable& table) {
    // All commands share this path and are told apart by the body, so a new command needs a branch
    // in the handler and no further route.
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/capture/remote"), handleRemoteCaptureCommand);
}

}  // namespace api
