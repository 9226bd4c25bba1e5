/*
 * Decides what the next recording captures, drives the recorder through it and turns the result
 * into library recordings. Choices come from three layers: the persistent settings, the overrides
 * held in m_state, and the draft held by the recorder. Starting a capture and filling the settings
 * sheet both read the same merged values. State changes are announced through changed(), which
 * carries no data, so listeners read the state again. Finishing and restoring end in the same
 * storing step, which clears the recorder's tracks and the overrides only after the whole capture
 * is stored.
 */
#include "ui/window/capture_desk.h"

#include "capture/recording_controller.h"
#include "capture/system_audio_capture.h"
#include "library/captured_tracks.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "records/model_choice.h"
#include "store/library_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <cmath>


using store::LibraryStore;

using capture::CaptureDraft;
using capture::RecordingController;

namespace ui {

namespace {

QString key(const char* k) { return QString::fromLatin1(k); }
platform::Settings& settings() { return platform::Settings::shared(); }

// The settings and m_state write "no choice" as an empty string; the recorder's options, the draft
// and the stored recordings write it as nullopt. This is the step between the two.
std::optional<QString> nonEmpty(const QString& text) { return text.isEmpty() ? std::nullopt : std::optional<QString>(text); }

capture::AudioCaptureApplication toCapture(const AudioCaptureApplication& a) {
    // Brace initialisation rejects an implicit narrowing, so the conversion to qint32 is spelled
    // out.
    return capture::AudioCaptureApplication{static_cast<qint32>(a.processIdentifier), a.bundleIdentifier, a.name};
}

AudioCaptureApplication fromCapture(const capture::AudioCaptureApplication& a) {
    return AudioCaptureApplication{a.processIdentifier, a.bundleIdentifier, a.name};
}

bool enabledModel(const QList<records::TranscriptionModelSelectionPayload>& models, const QString& id) {
    return std::any_of(models.cbegin(), models.cend(), [&](const auto& m) { return m.enabled && m.modelID == id; });
}

// The summary model or effort by the same rule: an explicit choice (also of "none"), else the
// window's text, else the running capture's.
std::optional<QString> effectiveOverride(bool choiceWasSet, const QString& own, const std::optional<capture::CaptureDraft>& draft,
                                         std::optional<QString> capture::CaptureDraft::*field) {
    // The flag separates "none" from "not touched". With the draft holding "x" and an empty own
    // text, a set flag gives nullopt, while an unset flag falls through to the draft and gives
    // "x".
    if (choiceWasSet) return nonEmpty(own);
    if (!own.isEmpty()) return own;
    if (draft) return (*draft).*field;
    return std::nullopt;
}

}  // namespace

QString encodeCaptureApplication(const AudioCaptureApplication& application) {
    // JSON numbers are doubles, and a double holds every 32-bit identifier exactly.
    const QJsonObject o{{QStringLiteral("processIdentifier"), static_cast<double>(application.processIdentifier)},
                        {QStringLiteral("bundleIdentifier"), application.bundleIdentifier},
                        {QStringLiteral("name"), application.name}};
    return QString::fromLatin1(QJsonDocument(o).toJson(QJsonDocument::Compact).toBase64());
}

QString formatCaptureElapsed(double seconds) {
    // Finiteness is tested before the cast, because converting NaN or infinity to an integer is
    // undefined. Negative values become 0 and fractions are cut: 75.9 gives 75 and then "01:15",
    // -3 gives "00:00". The width of 2 is a minimum, so 6000 seconds give "100:00".
    const qint64 s = std::isfinite(seconds) ? static_cast<qint64>(std::trunc(std::max(0.0, seconds))) : 0;
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Both references are kept, so the window state and the recorder have to outlive the desk. The
// lister is a replaceable function, and the default asks the capture layer.
CaptureDesk::CaptureDesk(MainWindowState& windowState, capture::RecordingController& recorder, QObject* parent)
    : QObject(parent), m_windowState(windowState), m_recorder(recorder), m_lister([] { return capture::SystemAudioCapture::availableApplications(); }) {
    // Signal to signal: a change in the recorder reaches the desk's listeners as if the desk
    // itself had changed, so they need only one connection.
    connect(&m_recorder, &capture::RecordingController::stateChanged, this, &CaptureDesk::changed);
}

// ---- The bar ------------------------------------------------------------------------------------

CaptureDesk::BarState CaptureDesk::barState() const {
    // The order is the precedence. A running or paused capture is reported as such even if the
    // recorder also counts it as recoverable.
    if (m_recorder.isRecording()) return BarState::recording;
    if (m_recorder.isPaused()) return BarState::paused;
    if (m_recorder.hasRecoverableCapture()) return BarState::recoverable;
    return BarState::idle;
}

bool CaptureDesk::startEnabled() const {
    // BarState has no value for a start in preparation, so this method, startTitle() and
    // sourcesMenuEnabled() each ask the recorder about it.
    if (m_recorder.isStarting()) return false;
    const bool application = applicationAudioEnabled();
    if (!microphoneEnabled() && !systemAudioEnabled() && !application) return false;
    // An application source without an application cannot start, whatever else is on.
    return !(application && !m_windowState.state().selectedAudioCaptureApplication);
}

QString CaptureDesk::startTitle() const {
    return m_recorder.isStarting() ? QStringLiteral("Aufnahme wird vorbereitet …") : QStringLiteral("Aufnahme starten");
}

bool CaptureDesk::sourcesMenuEnabled() const {
    // A running capture is not in this list, so the menu stays open during recording. The source
    // switches only write settings, which startLocalRecording() reads, so a change made then
    // counts for the next start.
    return !(m_recorder.isStarting() || m_recorder.isPaused() || m_recorder.hasRecoverableCapture());
}

QString CaptureDesk::applicationEntryTitle() const {
    const auto& app = m_windowState.state().selectedAudioCaptureApplication;
    return app ? QStringLiteral("App: ") + app->name + QStringLiteral(" ändern …") : QStringLiteral("App auswählen …");
}

// ---- Sources ------------------------------------------------------------------------------------

bool CaptureDesk::microphoneEnabled() { return WindowSettings::captureMicrophone(); }
bool CaptureDesk::systemAudioEnabled() { return WindowSettings::captureSystemAudio(); }
bool CaptureDesk::applicationAudioEnabled() { return WindowSettings::captureApplicationAudio(); }

void CaptureDesk::setMicrophoneEnabled(bool on) {
    settings().setBoolean(key(keys::captureMicrophone), on);
    Q_EMIT changed();
}

void CaptureDesk::setSystemAudioEnabled(bool on) {
    settings().setBoolean(key(keys::captureSystemAudio), on);
    Q_EMIT changed();
}

void CaptureDesk::setApplicationAudioEnabled(bool on) {
    settings().setBoolean(key(keys::captureApplicationAudio), on);
    Q_EMIT changed();
    // The source is already switched on while the application is still missing, and startEnabled()
    // stays false until one is chosen. If the picker is closed without a choice,
    // applicationPickerDismissed() switches the source off again.
    if (on && !m_windowState.state().selectedAudioCaptureApplication) {
        // A QCoro task starts running at once and goes on after its task object is gone, so the
        // list loads without being awaited. The outcome arrives through m_state and changed().
        auto running = loadCaptureApplications();
        Q_UNUSED(running);
    }
}

// ---- Effective choices --------------------------------------------------------------------------

QList<records::TranscriptionModelSelectionPayload> CaptureDesk::effectiveCaptureTranscriptionModels() const {
    // An empty list means that the window has no choice of its own, not that no model is wanted.
    if (!m_state.captureTranscriptionModels.isEmpty()) return m_state.captureTranscriptionModels;
    const auto& draft = m_recorder.draft();
    if (draft && draft->transcriptionModels) return *draft->transcriptionModels;
    return records::models::defaultTranscriptionModels();
}

std::optional<QString> CaptureDesk::effectiveCapturePrimaryModelID() const {
    // The primary model is checked against the merged list, not the window's own, so that it fits
    // the list used beside it.
    const auto models = effectiveCaptureTranscriptionModels();
    const auto& draft = m_recorder.draft();
    const std::optional<QString> candidates[] = {
        nonEmpty(m_state.capturePrimaryTranscriptionModelID),
        draft ? draft->primaryTranscriptionModel : std::nullopt,
        records::models::defaultPrimaryModel(),
    };
    // A remembered primary model counts only while it is enabled in the list. If the window names
    // "a", the draft names "b", and "a" is switched off but "b" is on, the result is "b".
    for (const auto& c : candidates) {
        if (c && enabledModel(models, *c)) return c;
    }
    // No candidate fits, so the first enabled model in list order steps in. The result is nullopt
    // only when no model is enabled at all.
    for (const auto& m : models) {
        if (m.enabled) return m.modelID;
    }
    return std::nullopt;
}

std::optional<QString> CaptureDesk::effectiveCaptureSummaryModel() const {
    return effectiveOverride(m_state.captureSummaryModelChoiceWasSet, m_state.captureSummaryModelOverride, m_recorder.draft(),
                             &capture::CaptureDraft::summaryModelOverride);
}

std::optional<QString> CaptureDesk::effectiveCaptureReasoningEffort() const {
    return effectiveOverride(m_state.captureSummaryReasoningChoiceWasSet, m_state.captureSummaryReasoningEffortOverride,
                             m_recorder.draft(), &capture::CaptureDraft::summaryReasoningEffortOverride);
}

// ---- Capture actions ----------------------------------------------------------------------------

QCoro::Task<void> CaptureDesk::startLocalRecording() {
    // Everything is read before the recorder is asked, so a click counts with what it saw.
    capture::RecordingController::StartOptions options;
    options.microphone = microphoneEnabled();
    options.systemAudio = systemAudioEnabled();
    // Switching the application source off does not forget the chosen application, so the switch
    // is tested too. Without that test a switched-off application would still be handed to the
    // recorder.
    if (applicationAudioEnabled() && m_windowState.state().selectedAudioCaptureApplication)
        options.application = toCapture(*m_windowState.state().selectedAudioCaptureApplication);
    options.recordingKind = WindowSettings::captureRecordingKind();
    options.audioLanguage = WindowSettings::captureAudioLanguage();
    options.summaryLanguage = nonEmpty(WindowSettings::captureSummaryLanguage());
    options.transcriptionModels = effectiveCaptureTranscriptionModels();
    options.primaryTranscriptionModel = effectiveCapturePrimaryModelID();
    options.summaryModelOverride = effectiveCaptureSummaryModel();
    options.summaryReasoningEffortOverride = effectiveCaptureReasoningEffort();
    options.startedAt = QDateTime::currentDateTimeUtc();
    // The recorder holds off a second start and a start over a draft, and refuses no source.
    co_await m_recorder.startCapture(std::move(options));
}

// The time is taken at the call, in UTC like startedAt, so the mark and the start can be compared
// directly.
void CaptureDesk::addMarker() { m_recorder.addMarker(QDateTime::currentDateTimeUtc()); }

// Nothing of the desk is touched after the wait, so no guard is needed here, unlike in finish().
QCoro::Task<void> CaptureDesk::pause() { co_await m_recorder.pause(); }

QCoro::Task<void> CaptureDesk::resume() { co_await m_recorder.resume(); }

QCoro::Task<void> CaptureDesk::finish() {
    // The desk can be destroyed during the wait. The QPointer then turns null, and neither members
    // nor methods may be used any more.
    QPointer<CaptureDesk> self(this);
    const auto result = co_await m_recorder.finishDraft();
    // The return value can be dropped because saveLocalRecording() reports a failure itself,
    // through the import alert.
    if (self && result) saveLocalRecording(*result);
}

QCoro::Task<void> CaptureDesk::restore() {
    QPointer<CaptureDesk> self(this);
    // The one difference from finish() is the recorder call; the result goes the same way into the
    // library.
    const auto result = co_await m_recorder.stopRecording();
    if (self && result) saveLocalRecording(*result);
}

// ---- Storing ------------------------------------------------------------------------------------

bool CaptureDesk::saveLocalRecording(const capture::LocalRecordingResult& result) {
    // Markers belong to the capture as a whole, so exactly one track, the first, carries them.
    // Without tracks this is nullopt, the loop below does nothing, and the function still cleans
    // up and returns true.
    const std::optional<QUuid> first = result.tracks.isEmpty() ? std::nullopt : std::optional<QUuid>(result.tracks.first().id);
    bool markersLost = false;
    for (const auto& track : result.tracks) {
        // Nothing has been removed from the recorder when this stops. With tracks A, B and C and a
        // failure at B, A is stored and all three stay with the recorder; another try hands A over
        // again under the same id.
        if (!finishLocalRecording(track, result, first, markersLost)) {
            setMediaImportError(QStringLiteral("Die Aufnahme wurde noch nicht vollständig in der Datenbank gespeichert. "
                                               "Die Teilaufnahmen bleiben zur Wiederherstellung erhalten."));
            return false;
        }
    }
    // The tracks finalisation found silent go with the stored ones: they can never be stored.
    m_recorder.removeTracks(capture::RecordingController::tracksToRemove(result));
    // Reached only after full success, so a failed attempt keeps the window's choices. Once
    // cleared, they do not carry over into the next capture.
    resetCaptureOverrides();
    // Lost markers are a warning, not a failure: the function goes on and returns true.
    if (markersLost) {
        // The recordings are stored and queued; only the person's marks are gone, and they
        // should know before they rely on them.
        setMediaImportError(QStringLiteral("Die Aufnahme wurde gespeichert, aber ihre Markierungen konnten nicht gesichert werden."));
    }
    // Raised once for the whole capture, after its last track, rather than for each track.
    m_windowState.raiseListRevision();
    Q_EMIT changed();
    return true;
}

bool CaptureDesk::finishLocalRecording(const capture::LocalAudioTrackResult& track, const capture::LocalRecordingResult& result,
                                       const std::optional<QUuid>& firstTrackID, bool& markersLost) {
    store::LibraryStore& store = m_windowState.store();
    // Has to be asked before saving. Afterwards the recording exists in either case, and a first
    // storing could not be told from a repeated one.
    const bool alreadyStored = store.recording(track.id).has_value();
    library::CapturedTrack t;
    t.trackID = track.id;
    t.startedAt = result.startedAt;
    t.endedAt = result.endedAt;
    // Comparing with an empty optional is false, so without a first track nobody gets the markers.
    if (track.id == firstTrackID) t.markers = result.markers;
    t.title = QStringLiteral("Computer-Aufnahme");
    t.source = QStringLiteral("mac");
    t.transcriptionModels = result.transcriptionModels;
    t.primaryTranscriptionModel = result.primaryTranscriptionModel;
    // All tracks of a capture share this id. saveCaptureSettings() finds them by it when the
    // choices change later.
    t.sessionID = result.sessionID;
    t.label = track.label;
    // A result without a kind takes the setting as it stands at storing time, which can differ
    // from the one at the start.
    t.recordingKind = result.recordingKind.value_or(WindowSettings::captureRecordingKind());
    t.audioLanguage = result.audioLanguage;
    t.summaryLanguage = result.summaryLanguage;
    t.summaryModelOverride = result.summaryModelOverride;
    t.summaryReasoningEffortOverride = result.summaryReasoningEffortOverride;
    const auto saved = library::saveCapturedTrack(store, t);
    if (!saved) return false;
    if (!alreadyStored) {
        const auto entity = store.recording(track.id);
        // A recording that names no marker file has lost nothing. Only a named file that is not
        // there counts, and markersLost is never set back to false, so one loss is remembered
        // across the tracks that follow.
        if (entity && entity->markerFilename()) {
            const QString path = store::recordingsDirectory() + QLatin1Char('/') + *entity->markerFilename();
            if (!platform::files::isRegularFileNoFollow(path)) markersLost = true;
        }
    }
    return true;
}

// Texts and flags have to be cleared together. A flag left at true beside an empty text would mean
// an explicit "none" and would hide the draft's value.
void CaptureDesk::resetCaptureOverrides() {
    m_state.captureTranscriptionModels.clear();
    m_state.capturePrimaryTranscriptionModelID.clear();
    m_state.captureSummaryModelOverride.clear();
    m_state.captureSummaryModelChoiceWasSet = false;
    m_state.captureSummaryReasoningEffortOverride.clear();
    m_state.captureSummaryReasoningChoiceWasSet = false;
}

// ---- Capture settings ---------------------------------------------------------------------------

void CaptureDesk::requestCaptureSettings() {
    // The flag is only a request. CapturePresentations sees it after changed() and opens the
    // sheet.
    m_state.isShowingCaptureSettings = true;
    Q_EMIT changed();
}

void CaptureDesk::closeCaptureSettings() {
    // The sheet also reports its end here after confirmCaptureSettings() has cleared the flag; the
    // test avoids a second changed().
    if (!m_state.isShowingCaptureSettings) return;
    m_state.isShowingCaptureSettings = false;
    Q_EMIT changed();
}

shared::CaptureSettingsValues CaptureDesk::captureSettingsValues() const {
    shared::CaptureSettingsValues v;
    v.recordingKindID = WindowSettings::captureRecordingKind();
    v.audioLanguage = WindowSettings::captureAudioLanguage();
    v.summaryLanguage = WindowSettings::captureSummaryLanguage();
    // The sheet opens with the merged values, so confirming it turns inherited ones into the
    // window's own. An empty string stands for "none" in the fields below.
    v.transcriptionModels = effectiveCaptureTranscriptionModels();
    v.primaryTranscriptionModelID = effectiveCapturePrimaryModelID().value_or(QString());
    v.summaryModelOverride = effectiveCaptureSummaryModel().value_or(QString());
    v.summaryReasoningEffortOverride = effectiveCaptureReasoningEffort().value_or(QString());
    return v;
}

shared::CaptureSettingsOptions CaptureDesk::captureSettingsOptions() const {
    shared::CaptureSettingsOptions o;
    o.kinds = m_windowState.store().recordingKinds(false);
    o.modelStatuses = m_windowState.runtime().transcriptionModels().statuses;
    o.summaryModels = m_windowState.runtime().languageModels().models;
    o.defaultSummaryModel = settings().string(QStringLiteral("macBackend.codexModel"), QStringLiteral("Standard"));
    o.defaultSummaryReasoningEffort = settings().string(QStringLiteral("macBackend.codexReasoningEffort"), QStringLiteral("medium"));
    // A paused capture counts as recording here, matching the condition under which
    // saveCaptureSettings() rewrites the draft.
    o.isRecording = m_recorder.isRecording() || m_recorder.isPaused();
    return o;
}

void CaptureDesk::confirmCaptureSettings(const shared::CaptureSettingsValues& values) {
    // A choice left at what its unset key means stays unset.
    settings().setString(key(keys::captureRecordingKind), values.recordingKindID, QStringLiteral("general"));
    settings().setString(key(keys::captureAudioLanguage), values.audioLanguage, QStringLiteral("auto"));
    settings().setString(key(keys::captureSummaryLanguage), values.summaryLanguage, QString());
    m_state.captureTranscriptionModels = values.transcriptionModels;
    m_state.capturePrimaryTranscriptionModelID = values.primaryTranscriptionModelID;
    m_state.captureSummaryModelOverride = values.summaryModelOverride;
    // Set even when the text is empty, so that choosing "none" wins over a value in the draft.
    m_state.captureSummaryModelChoiceWasSet = true;
    m_state.captureSummaryReasoningEffortOverride = values.summaryReasoningEffortOverride;
    m_state.captureSummaryReasoningChoiceWasSet = true;
    m_state.isShowingCaptureSettings = false;
    // Has to come after all the assignments above, because it takes no values and reads them back
    // from the settings and m_state.
    saveCaptureSettings();
    Q_EMIT changed();
}

void CaptureDesk::saveCaptureSettings() {
    const auto& held = m_recorder.draft();
    // Without a draft there is nothing to update; the choices wait in m_state for the next start.
    if (!held) return;
    // held may refer to the recorder's own draft, which setDraft() replaces below. The session id
    // and the merged choices are therefore all taken beforehand.
    const QUuid sessionID = held->sessionID;
    const auto models = effectiveCaptureTranscriptionModels();
    const auto primary = effectiveCapturePrimaryModelID();
    const auto summaryModel = effectiveCaptureSummaryModel();
    const auto effort = effectiveCaptureReasoningEffort();
    // A summary model of nullopt has two meanings, and this tells them apart. An explicit "none"
    // (flag set, text empty) clears the stored override; no choice anywhere leaves the stored one
    // alone.
    const bool resetModel = m_state.captureSummaryModelOverride.isEmpty() && m_state.captureSummaryModelChoiceWasSet;
    const bool resetEffort = m_state.captureSummaryReasoningEffortOverride.isEmpty() && m_state.captureSummaryReasoningChoiceWasSet;
    const QString kind = WindowSettings::captureRecordingKind();
    const std::optional<QString> summaryLanguage = nonEmpty(WindowSettings::captureSummaryLanguage());
    QStringList failures;

    if (m_recorder.isRecording() || m_recorder.isPaused()) {
        capture::CaptureDraft draft = *held;
        draft.recordingKind = kind;
        draft.audioLanguage = WindowSettings::captureAudioLanguage();
        draft.summaryLanguage = summaryLanguage;
        draft.transcriptionModels = models;
        // Without an enabled model the draft keeps its earlier primary model. The stored
        // recordings differ: they get one resolved from the list.
        if (primary) draft.primaryTranscriptionModel = primary;
        if (resetModel) draft.summaryModelOverride.reset();
        else if (summaryModel) draft.summaryModelOverride = summaryModel;
        if (resetEffort) draft.summaryReasoningEffortOverride.reset();
        else if (effort) draft.summaryReasoningEffortOverride = effort;
        m_recorder.setDraft(std::move(draft));
        // The choices hold for this run either way; a crash would lose them, so the person hears of it.
        if (auto s = m_recorder.persistDraft(); !s) failures << s.errorMessage();
    }

    store::LibraryStore& store = m_windowState.store();
    QList<store::RecordingEntity> session = store.sessionRecordings(sessionID);
    const QList<store::RecordingKind> kinds = store.recordingKinds(true);
    // Before any track is stored there is no recording to change, and a kind the library does not
    // know must not be written into one. Since this path skips the report at the end, a failure to
    // persist the draft is reported here.
    if (session.isEmpty() || !std::any_of(kinds.cbegin(), kinds.cend(), [&](const store::RecordingKind& k) { return k.id == kind; })) {
        if (!failures.isEmpty())
            m_recorder.setErrorMessage(QStringLiteral("Die Aufnahmeeinstellungen konnten nicht gesichert werden: ") + failures.join(QStringLiteral(" ")));
        return;
    }
    for (auto& r : session) {
        r.setRecordingKindRawValue(kind);
        r.setSummaryOutputLanguage(summaryLanguage);
        if (resetModel) r.setSummaryModelOverride(std::nullopt);
        else if (summaryModel) r.setSummaryModelOverride(summaryModel);
        if (resetEffort) r.setSummaryReasoningEffortOverride(std::nullopt);
        else if (effort) r.setSummaryReasoningEffortOverride(effort);
        store::LibraryStore::writeJSONColumn(r, &store::RecordingEntity::setTranscriptionModelsJSON, store::LibraryStore::encodeTranscriptionModelsJSON(models));
        r.setPrimaryTranscriptionModel(primary ? primary : records::models::resolvePrimaryModel(models, std::nullopt));
    }
    // The draft and the library can fail independently, so this message joins an earlier one and
    // both appear in a single alert.
    if (auto s = store.save(); !s) failures << s.errorMessage();
    if (!failures.isEmpty())
        m_recorder.setErrorMessage(QStringLiteral("Die Aufnahmeeinstellungen konnten nicht gesichert werden: ") + failures.join(QStringLiteral(" ")));
}

// ---- Application picker -------------------------------------------------------------------------

QCoro::Task<void> CaptureDesk::loadCaptureApplications() {
    QPointer<CaptureDesk> self(this);
    const auto listed = co_await m_lister();
    if (!self) co_return;
    if (!listed) {
        // The earlier list and an open picker stay as they are when listing fails.
        m_state.audioCaptureApplicationError = QStringLiteral("Der Audiodienst ist nicht erreichbar.\n\n") + listed.error().message;
        Q_EMIT changed();
        co_return;
    }
    QList<AudioCaptureApplication> apps;
    for (const auto& a : *listed) apps << fromCapture(a);
    m_state.audioCaptureApplications = apps;
    // An empty result leaves the picker flag alone: a closed picker stays closed, and an open one
    // stays open with the empty list while the alert explains it.
    if (apps.isEmpty())
        m_state.audioCaptureApplicationError =
            QStringLiteral("Es wurden keine verfügbaren Apps gefunden. Starte zuerst die Meeting-App und versuche es erneut.");
    else
        m_state.showingAudioApplicationPicker = true;
    Q_EMIT changed();
}

void CaptureDesk::selectCaptureApplication(const AudioCaptureApplication& application) {
    m_state.showingAudioApplicationPicker = false;
    // The selection has to be in place before the sheet closes. Clearing the flag makes
    // CapturePresentations close it, which calls applicationPickerDismissed(), and that switches
    // the source off if nothing is selected.
    m_windowState.setSelectedAudioCaptureApplication(application);
    settings().setBoolean(key(keys::captureApplicationAudio), true);
    settings().setString(key(keys::captureApplicationJSON), encodeCaptureApplication(application));
    Q_EMIT changed();
}

void CaptureDesk::applicationPickerDismissed() {
    m_state.showingAudioApplicationPicker = false;
    // An application source without an application would keep startEnabled() false, so the source
    // goes off. Cancelling with an earlier choice still in place leaves it on.
    if (!m_windowState.state().selectedAudioCaptureApplication) settings().setBoolean(key(keys::captureApplicationAudio), false);
    Q_EMIT changed();
}

// ---- Alerts -------------------------------------------------------------------------------------

void CaptureDesk::setMediaImportError(std::optional<QString> message) {
    m_state.mediaImportError = std::move(message);
    Q_EMIT changed();
}

void CaptureDesk::dismissApplicationError() {
    m_state.audioCaptureApplicationError.reset();
    Q_EMIT changed();
}

// The recorder owns this message; the desk keeps no copy in its state.
void CaptureDesk::dismissRecorderError() { m_recorder.setErrorMessage(std::nullopt); }

}  // namespace ui
