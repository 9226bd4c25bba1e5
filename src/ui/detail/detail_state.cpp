#include "ui/detail/detail_state.h"

#include "library/audio_files.h"
#include "platform/persistence/value.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "processing/activity_feed.h"
#include "store/recording_columns.h"
#include "ui/kit/clock.h"

#include <QMetaObject>

using store::LibraryStore;
using store::RecordingEntity;

using records::RecordingDetailPayload;
using records::TranscriptionModelSelectionPayload;
using records::VersionPayload;

namespace ui::detail {

using namespace std::chrono_literals;

namespace {

// A setting as text; absent when not stored (a stored empty text counts as set).
std::optional<QString> setting(const char* key) { return platform::Settings::shared().string(QString::fromLatin1(key)); }

QString settingOr(const char* key, const char* fallback) { return setting(key).value_or(QString::fromLatin1(fallback)); }

// Brings one draft along when the store's value changed from the one last seen: a draft without
// an unsaved edit (equal to `stored`) takes it; an edit stays and is saved over it later. True
// when the draft changed.
bool followText(QString& draft, QString& stored, QString& seen, const QString& now) {
    if (now == seen) return false;
    seen = now;
    const bool edited = draft != stored;
    stored = now;
    if (edited || draft == now) return false;
    draft = now;
    return true;
}

// The columns of the recording's row that what the view shows or edits comes from; the
// transcripts and the progress of a run are left out (the processing watch follows those).
const std::vector<int>& followedAttributes() {
    using A = RecordingEntity::A;
    static const std::vector<int> attributes = {
        A::id, A::title, A::startedAt, A::endedAt, A::tagsJSON, A::listIDsJSON, A::latitude, A::longitude, A::locationName,
        A::locationCapturedAt, A::notes, A::includeNotesInSummary, A::summaryInstructions, A::recordingKindRawValue,
        A::summaryOutputLanguage, A::summaryModelOverride, A::summaryReasoningEffortOverride, A::chatCodexModel,
        A::chatCodexReasoningEffort, A::transcriptionModelsJSON, A::primaryTranscriptionModel, A::summaryContextRecordingIDsJSON,
        A::speakerNamesJSON, A::contextDocumentsJSON, A::summary, A::detailedSummary, A::actionItemsJSON, A::chatMessagesJSON,
        A::lifecycleState, A::sessionID};
    return attributes;
}

QString valueText(const persistence::Value& v) {
    return std::visit(
        [](const auto& x) -> QString {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) return QStringLiteral("-");
            else if constexpr (std::is_same_v<T, QUuid>) return QStringLiteral("u") + x.toString();
            else if constexpr (std::is_same_v<T, QString>) return QStringLiteral("s") + x;
            else if constexpr (std::is_same_v<T, QDateTime>) return QStringLiteral("d") + QString::number(x.toMSecsSinceEpoch());
            else if constexpr (std::is_same_v<T, double>) return QStringLiteral("f") + QString::number(x, 'g', 17);
            else if constexpr (std::is_same_v<T, bool>) return x ? QStringLiteral("t") : QStringLiteral("n");
            else return QStringLiteral("i") + QString::number(x);
        },
        v);
}

bool anyProcessing(const QList<records::ContextDocumentPayload>& documents) {
    return std::any_of(documents.begin(), documents.end(), [](const auto& d) { return d.status == QLatin1String("processing"); });
}

}  // namespace

DetailState::DetailState(store::LibraryStore& store, DetailInputs inputs, QObject* parent)
    : QObject(parent), m_store(store), m_inputs(std::move(inputs)) {
    const records::RecordingPayload& r = m_inputs.recording;
    auto& s = m_state;
    s.selectedTab = initialSection(m_inputs.initialTab, m_inputs.initialSearchArea);
    fillSearchTexts();
    const QDateTime now = QDateTime::currentDateTime();
    s.dateEditorDraft = now;
    s.titleDraft = r.title.value_or(QString());
    s.dateDraft = r.startedAt.value_or(now);
    s.locationNameDraft = r.locationName.value_or(QString());
    s.locationSearchQuery = s.locationNameDraft;
    s.latitudeDraft = coordinateText(r.latitude);
    s.longitudeDraft = coordinateText(r.longitude);
    s.tagsDraft = joinedTags(r.tags);
    s.chatModelDraft = r.chatCodexModel ? *r.chatCodexModel : settingOr(keys::codexModel, kDefaultCodexModel);
    s.chatReasoningDraft =
        r.chatCodexReasoningEffort ? *r.chatCodexReasoningEffort : settingOr(keys::codexReasoningEffort, kDefaultReasoningEffort);
    s.chatUsesGlobalDefault = !r.chatCodexModel && !r.chatCodexReasoningEffort;
    s.summaryModelDraft = settingOr(keys::codexModel, kDefaultCodexModel);
    s.summaryReasoningDraft = settingOr(keys::codexReasoningEffort, kDefaultReasoningEffort);
    s.summaryUsesGlobalDefault = true;

    m_storedTitle = s.titleDraft;
    m_storedTags = s.tagsDraft;
    m_storedLocationName = s.locationNameDraft;
    m_storedLatitude = s.latitudeDraft;
    m_storedLongitude = s.longitudeDraft;
    m_seen.title = m_storedTitle;
    m_seen.tags = m_storedTags;
    m_seen.locationName = m_storedLocationName;
    m_seen.latitude = m_storedLatitude;
    m_seen.longitude = m_storedLongitude;
    m_seen.startedAt = r.startedAt;
    m_seen.chatModel = r.chatCodexModel;
    m_seen.chatEffort = r.chatCodexReasoningEffort;
    m_tagsBase = r.tags;
    // Whoever changed the library (this view, the window, the phone, the relay, a job): the
    // recording is looked at again once that event is done.
    connect(&m_store, &store::LibraryStore::saved, this, &DetailState::queueStoreFollow);

    for (int i = 0; i < kDraftGroups; ++i) {
        m_timers[i] = kit::Clock::shared().makeTimer();
        m_timers[i]->setSingleShot(true);
        const auto group = DraftGroup(i);
        m_timers[i]->setCallback([this, group] { runSave(group); });
    }
    m_processingTimer = kit::Clock::shared().makeTimer();
    m_processingTimer->setSingleShot(true);
    m_processingTimer->setCallback([this] { checkProcessing(); });
    m_documentsTimer = kit::Clock::shared().makeTimer();
    m_documentsTimer->setSingleShot(true);
    m_documentsTimer->setCallback([this] { pollDocuments(); });
}

DetailState::~DetailState() = default;

void DetailState::emitChanged() { Q_EMIT changed(); }

// ---- Derived values ----------------------------------------------------------------------------

QUuid DetailState::shownTrackID() const { return m_state.selectedTrackID.value_or(recording().id); }

const records::RecordingDetailPayload* DetailState::shownDetail() const {
    const auto it = m_state.loadedTrackDetails.constFind(shownTrackID());
    if (it != m_state.loadedTrackDetails.constEnd()) return &*it;
    return m_state.loadedDetail ? &*m_state.loadedDetail : nullptr;
}

QMap<QString, QString> DetailState::speakerNamesDraft() const { return m_speakerDrafts.value(shownTrackID()); }

QString DetailState::navigationTitle() const {
    return recording().title && !recording().title->isEmpty() ? *recording().title : QStringLiteral("Aufnahme");
}

bool DetailState::isSavePending(DraftGroup group) const { return m_timers[int(group)]->isActive(); }

// ---- Life cycle ----------------------------------------------------------------------------------

void DetailState::appear() {
    if (m_appeared) return;
    m_appeared = true;
    m_state.selectedTrackID = recording().id;
    // The first load, then the shown track's cache (which the load has filled for the recording
    // itself), then the watches.
    loadDetail();
    loadTrackDetail(recording().id);
    // The load has just read the session's documents: the poller only starts for one still
    // being processed, without reading them a second time.
    if (!m_state.loadedDetail) watchContextDocuments();
    else if (anyProcessing(m_state.contextDocuments)) m_documentsTimer->start(2000ms);
    startProcessingWatch();
    if (m_state.selectedTab == section::versions) m_versions.loadVersionStorage();
    openFullscreenForSummaryHit();
    emitChanged();
}

void DetailState::fillSearchTexts() {
    const auto searches = initialSearchTexts(m_inputs.initialSearchArea, m_inputs.initialSearchQuery);
    m_state.summarySearchText = searches.summary;
    m_state.documentsSearchText = searches.documents;
    m_state.transcriptSearchText = searches.transcript;
    m_state.taskSearchText = searches.tasks;
    m_state.chatSearch = searches.chat;
}

void DetailState::openFullscreenForSummaryHit() {
    if (m_inputs.initialSearchArea && *m_inputs.initialSearchArea == section::summary && !m_inputs.initialSearchQuery.isEmpty())
        m_state.isShowingSummaryFullscreen = true;
}

void DetailState::takeUpSearchHit() {
    if (!m_inputs.initialSearchArea) return;
    fillSearchTexts();
    // Moving to the hit's section is the person's move: it loads what that section needs.
    const QString section = initialSection(std::nullopt, m_inputs.initialSearchArea);
    if (section != m_state.selectedTab) selectSection(section);
    openFullscreenForSummaryHit();
    Q_EMIT searchHandedOver();
    emitChanged();
}

void DetailState::setInputs(const DetailInputs& inputs) {
    if (inputs.recording.id != m_inputs.recording.id) return;  // another recording is another view
    m_inputs.recording = inputs.recording;
    m_inputs.initialSearchQuery = inputs.initialSearchQuery;
    m_inputs.initialSearchArea = inputs.initialSearchArea;
    // The drafts stay as they are: they follow the store itself (followStore), not the entry.
    emitChanged();
}

void DetailState::flushPendingSaves() {
    for (auto& t : m_timers) t->stop();
    const std::optional<QString> status = m_state.saveStatus;
    if (m_state.didLoadDetail) {
        if (differs(DraftGroup::notes)) writeNotes();
        if (differs(DraftGroup::instructions)) writeInstructions();
        if (differs(DraftGroup::speakerNames)) saveSpeakerNames();
    }
    if (differs(DraftGroup::title)) saveTitle();
    if (differs(DraftGroup::tags)) saveTags();
    if (m_state.didLoadDetail && differs(DraftGroup::location)) saveLocation();
    if (status != m_state.saveStatus) emitChanged();
}

// ---- Loads ---------------------------------------------------------------------------------------

void DetailState::loadDetail() {
    const bool full = m_state.didLoadFullDetail || m_state.selectedTab != section::summary;
    ++m_counters.detailLoads;
    m_followedColumns = followedColumns();
    const auto detail = m_store.recordingDetail(recording().id, full);
    if (!detail) return;
    applyLoadedDetail(*detail, full);
}

QStringList DetailState::followedColumns() {
    QStringList out;
    const auto row = store::recordingColumns(m_store, recording().id, followedAttributes());
    if (!row) return out;
    for (int attribute : followedAttributes()) out << valueText(row->value(attribute));
    return out;
}

void DetailState::queueStoreFollow() {
    if (m_followQueued || !m_appeared) return;
    m_followQueued = true;
    // Queued on this object: after the save's own caller is done with its values, and never for
    // a view that has gone.
    QMetaObject::invokeMethod(this, &DetailState::followStore, Qt::QueuedConnection);
}

void DetailState::followStore() {
    m_followQueued = false;
    if (!m_state.didLoadDetail) return;  // the first load takes everything anyway
    // A save of other recordings (a job's progress elsewhere) reads one small row and no more.
    if (followedColumns() == m_followedColumns) return;
    loadDetail();
    emitChanged();
}

void DetailState::followStoredValues(const records::RecordingDetailPayload& d) {
    auto& s = m_state;
    followText(s.titleDraft, m_storedTitle, m_seen.title, d.title.value_or(QString()));
    // The tags a draft without an edit shows are those its next edit starts from.
    if (followText(s.tagsDraft, m_storedTags, m_seen.tags, joinedTags(d.tags)) || s.tagsDraft == m_storedTags) m_tagsBase = d.tags;
    if (followText(s.notesDraft, m_storedNotes, m_seen.notes, d.notes.value_or(QString()))) Q_EMIT notesLoaded();
    followText(s.instructionsDraft, m_storedInstructions, m_seen.instructions, d.summary_instructions.value_or(QString()));
    const QString shownName = s.locationNameDraft;
    // The address search starts from the place name, as when the view was opened.
    if (followText(s.locationNameDraft, m_storedLocationName, m_seen.locationName, d.location_name.value_or(QString())) &&
        s.locationSearchQuery == shownName)
        s.locationSearchQuery = s.locationNameDraft;
    followText(s.latitudeDraft, m_storedLatitude, m_seen.latitude, coordinateText(d.latitude));
    followText(s.longitudeDraft, m_storedLongitude, m_seen.longitude, coordinateText(d.longitude));
    // The date is edited in its own sheet, on its own draft: the header always shows the store's.
    if (d.started_at != m_seen.startedAt) {
        m_seen.startedAt = d.started_at;
        if (d.started_at) s.dateDraft = *d.started_at;
    }
    // The model choices are written as they are made; what is stored is what they show. A choice
    // that went back to the global default keeps the drafts that choice gave.
    if (d.chat_codex_model != m_seen.chatModel || d.chat_codex_reasoning_effort != m_seen.chatEffort) {
        m_seen.chatModel = d.chat_codex_model;
        m_seen.chatEffort = d.chat_codex_reasoning_effort;
        const bool global = !d.chat_codex_model && !d.chat_codex_reasoning_effort;
        if (!global || !s.chatUsesGlobalDefault) {
            s.chatModelDraft = d.chat_codex_model.value_or(settingOr(keys::codexModel, kDefaultCodexModel));
            s.chatReasoningDraft = d.chat_codex_reasoning_effort.value_or(settingOr(keys::codexReasoningEffort, kDefaultReasoningEffort));
            s.chatUsesGlobalDefault = global;
        }
    }
    if (d.summary_model_override != m_seen.summaryModel || d.summary_reasoning_effort_override != m_seen.summaryEffort) {
        m_seen.summaryModel = d.summary_model_override;
        m_seen.summaryEffort = d.summary_reasoning_effort_override;
        const bool global = !d.summary_model_override.has_value();
        if (!global || !s.summaryUsesGlobalDefault) {
            s.summaryModelDraft = d.summary_model_override.value_or(settingOr(keys::codexModel, kDefaultCodexModel));
            s.summaryReasoningDraft =
                d.summary_reasoning_effort_override.value_or(settingOr(keys::codexReasoningEffort, kDefaultReasoningEffort));
            s.summaryUsesGlobalDefault = global;
        }
    }
    // The selection for the next transcription follows the store until the person changes it.
    m_captureSettings.followStored(d);
    s.contextDocuments = d.contextDocuments;
}

void DetailState::applyLoadedDetail(const records::RecordingDetailPayload& d, bool full) {
    auto& s = m_state;
    s.loadedDetail = d;
    s.contextDocuments = d.contextDocuments;
    s.didLoadFullDetail = s.didLoadFullDetail || full;
    if (!s.didLoadDetail) {
        // The first load fills the drafts; this is no edit and schedules nothing.
        m_storedNotes = m_seen.notes = s.notesDraft = d.notes.value_or(QString());
        m_storedInstructions = m_seen.instructions = s.instructionsDraft = d.summary_instructions.value_or(QString());
        m_seen.summaryModel = d.summary_model_override;
        m_seen.summaryEffort = d.summary_reasoning_effort_override;
        s.summaryUsesGlobalDefault = !d.summary_model_override.has_value();
        s.summaryModelDraft = d.summary_model_override ? *d.summary_model_override : settingOr(keys::codexModel, kDefaultCodexModel);
        s.summaryReasoningDraft = d.summary_reasoning_effort_override ? *d.summary_reasoning_effort_override
                                                                      : settingOr(keys::codexReasoningEffort, kDefaultReasoningEffort);
        s.didLoadDetail = true;
        Q_EMIT notesLoaded();
    }
    // What the store holds now; a draft that differs from it is an edit.
    followStoredValues(d);
    // A recording without a session id is the session of the tracks imported into it.
    if (recording().sessionID) s.sessionTracks = m_store.recordingPayloads(*recording().sessionID);
    else s.sessionTracks = m_store.recordingPayloads(recording().id);
    if (s.sessionTracks.isEmpty()) s.sessionTracks = {recording()};
    s.loadedTrackDetails.insert(recording().id, d);
    QHash<QUuid, QString> paths;
    for (const auto& track : s.sessionTracks)
        if (const auto path = library::audioFilePath(m_store, track.id)) paths.insert(track.id, *path);
    s.audioPaths = paths;
    takeTrackNames(recording().id, d);
    if (s.selectedTab == section::versions) m_versions.reloadVersions();
}

void DetailState::takeTrackNames(const QUuid& trackID, const records::RecordingDetailPayload& detail) {
    const QMap<QString, QString> stored = detail.speaker_names.value_or(QMap<QString, QString>{});
    m_storedSpeakerNames.insert(trackID, stored);
    // A name typed for this track and not yet written stays; otherwise the draft follows the store.
    if (!m_speakerTracksEdited.contains(trackID)) {
        m_speakerDrafts.insert(trackID, stored);
        m_speakerBase.insert(trackID, stored);
    }
}

void DetailState::reloadDetail() {
    m_followedColumns = followedColumns();
    const auto detail = m_store.recordingDetail(recording().id, true);
    ++m_counters.detailLoads;
    if (!detail) return;
    if (!m_state.didLoadDetail) {
        applyLoadedDetail(*detail, true);
        return;
    }
    m_state.loadedDetail = *detail;
    m_state.loadedTrackDetails.insert(recording().id, *detail);
    m_state.didLoadFullDetail = true;
    followStoredValues(*detail);
    takeTrackNames(recording().id, *detail);
}

void DetailState::loadTrackDetail(const QUuid& trackID) {
    if (!m_state.loadedTrackDetails.contains(trackID)) {
        if (const auto detail = m_store.recordingDetail(trackID, true)) {
            m_state.loadedTrackDetails.insert(trackID, *detail);
            takeTrackNames(trackID, *detail);
        }
    }
    if (!m_state.audioPaths.contains(trackID))
        if (const auto path = library::audioFilePath(m_store, trackID)) m_state.audioPaths.insert(trackID, *path);
}

void DetailState::raiseDetailRevision() {
    ++m_state.detailRevision;
    if (m_loadQueued) return;
    m_loadQueued = true;
    // Queued on this object: a load for a view that has gone never runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_loadQueued = false;
            loadDetail();
            emitChanged();
        },
        Qt::QueuedConnection);
}

void DetailState::startProcessingWatch() { checkProcessing(); }

void DetailState::checkProcessing() {
    const auto snapshot = processing::processingStatusCounts(m_store, recording().id);
    // Each track's status and the end of its last run: a run that was queued, ran and ended (again
    // failed, say) between two checks leaves the statuses as they were, but not its end.
    QStringList tracks;
    for (const store::RecordingEntity& r : store::sessionRecordingColumns(
             m_store, recording().id, {store::RecordingEntity::A::id, store::RecordingEntity::A::status, store::RecordingEntity::A::processingEndedAt})) {
        const auto ended = r.processingEndedAt();
        tracks << platform::uuid::toText(r.id()) + QLatin1Char('|') + r.status() + QLatin1Char('|') +
                      (ended ? QString::number(ended->toMSecsSinceEpoch()) : QString());
    }
    tracks.sort();
    const bool raise = processingChangeRaises(m_previousSnapshot, snapshot) || (m_previousTrackStatuses && *m_previousTrackStatuses != tracks);
    m_previousSnapshot = snapshot;
    m_previousTrackStatuses = tracks;
    m_processingTimer->start(std::chrono::milliseconds(processingWaitMs(snapshot)));
    if (raise) {
        raiseDetailRevision();
        emitChanged();
    }
}

void DetailState::watchContextDocuments() {
    if (m_documentsTimer->isActive()) return;  // the view's one poller is already at work
    pollDocuments();
}

bool DetailState::isPollingContextDocuments() const { return m_documentsTimer->isActive(); }

void DetailState::pollDocuments() {
    m_state.contextDocuments = m_store.contextDocuments(recording().id);
    if (anyProcessing(m_state.contextDocuments)) m_documentsTimer->start(2000ms);
    else m_documentsTimer->stop();
    emitChanged();
}

// ---- Sections ------------------------------------------------------------------------------------

void DetailState::selectSection(const QString& name) {
    m_state.selectedTab = name;
    if (name != section::summary) reloadDetail();
    if (name == section::versions) {
        m_versions.reloadVersions();
        m_versions.loadVersionStorage();
    }
    emitChanged();
}

void DetailState::toggleInspector() {
    m_state.isInspectorVisible = !m_state.isInspectorVisible;
    emitChanged();
}

void DetailState::hideInspector() {
    if (!m_state.isInspectorVisible) return;
    m_state.isInspectorVisible = false;
    emitChanged();
}

void DetailState::selectTrack(const std::optional<QUuid>& trackID) {
    if (m_state.selectedTrackID == trackID) return;
    m_state.selectedTrackID = trackID;
    if (trackID) loadTrackDetail(*trackID);
    emitChanged();
}

void DetailState::setSelectedTranscriptModel(const QString& modelID) {
    if (m_state.selectedTranscriptModel == modelID) return;
    m_state.selectedTranscriptModel = modelID;
    emitChanged();
}

void DetailState::refreshTrackDetail(const QUuid& trackID) {
    if (trackID == recording().id) {
        reloadDetail();
    } else {
        m_state.loadedTrackDetails.remove(trackID);
        loadTrackDetail(trackID);
    }
    ++m_state.detailRevision;
    emitChanged();
}

// ---- Search texts, question and model choices --------------------------------------------------

void DetailState::setSummarySearchText(const QString& text) {
    if (m_state.summarySearchText == text) return;
    m_state.summarySearchText = text;
    emitChanged();
}

void DetailState::setVersionsSearchText(const QString& text) {
    if (m_state.versionsSearchText == text) return;
    m_state.versionsSearchText = text;
    emitChanged();
}

void DetailState::setTaskSearchText(const QString& text) {
    if (m_state.taskSearchText == text) return;
    m_state.taskSearchText = text;
    emitChanged();
}

void DetailState::setChatSearch(const QString& text) {
    if (m_state.chatSearch == text) return;
    m_state.chatSearch = text;
    emitChanged();
}

void DetailState::setQuestion(const QString& text) {
    if (m_state.question == text) return;
    m_state.question = text;
    emitChanged();
}

void DetailState::setShowingSummaryFullscreen(bool showing) {
    if (m_state.isShowingSummaryFullscreen == showing) return;
    m_state.isShowingSummaryFullscreen = showing;
    emitChanged();
}

void DetailState::setSaveStatus(const QString& text) {
    m_state.saveStatus = text;
    emitChanged();
}

void DetailState::setChatModelDrafts(const QString& model, const QString& effort, bool usesGlobal) {
    m_state.chatModelDraft = model;
    m_state.chatReasoningDraft = effort;
    m_state.chatUsesGlobalDefault = usesGlobal;
    emitChanged();
}

void DetailState::setSummaryModelDrafts(const QString& model, const QString& effort, bool usesGlobal) {
    m_state.summaryModelDraft = model;
    m_state.summaryReasoningDraft = effort;
    m_state.summaryUsesGlobalDefault = usesGlobal;
    emitChanged();
}

}  // namespace ui::detail