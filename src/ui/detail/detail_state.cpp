#include "ui/detail/detail_state.h"

#include "backup/session/export.h"
#include "backup/session/import.h"
#include "library/audio_files.h"
#include "library/field_edits.h"
#include "library/lifecycle.h"
#include "library/location_rules.h"
#include "library/processing_queue.h"
#include "library/storage_audit.h"
#include "llm/llm_service.h"
#include "llm/store_resummary.h"
#include "platform/async.h"
#include "platform/persistence/value.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "processing/activity_feed.h"
#include "processing/speaker_edits.h"
#include "records/model_choice.h"
#include "store/recording_columns.h"
#include "ui/kit/clock.h"
#include "ui/kit/guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <filesystem>

using store::LibraryStore;
using store::RecordingEntity;

using records::RecordingDetailPayload;
using records::TranscriptionModelSelectionPayload;
using records::VersionPayload;

namespace ui::detail {

using namespace std::chrono_literals;

std::chrono::milliseconds debounceDelay(DraftGroup group) {
    switch (group) {
    case DraftGroup::title: return 450ms;
    case DraftGroup::tags: return 650ms;
    case DraftGroup::notes: return 700ms;
    case DraftGroup::instructions: return 800ms;
    case DraftGroup::speakerNames: return 900ms;
    case DraftGroup::location: return 900ms;
    }
    return 900ms;
}

namespace {

const QString kSaved = QStringLiteral("Gespeichert");
const QString kMissing = QStringLiteral("Die Aufnahme wurde nicht gefunden.");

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

QCoro::Task<QString> runExport(LibraryStore& store, QUuid recordingID, QString destination) {
    auto archive = co_await backup::session::exportSessionArchive(store, recordingID);
    if (!archive) co_return QStringLiteral("Export fehlgeschlagen: ") + archive.error().message;
    const QString source = *archive;
    // The copy runs off the main thread; it goes through a file beside the destination and a
    // rename, so an existing file is replaced whole or not at all. The export's folder is removed
    // either way.
    auto copy = [source, destination]() -> QString {
        const QString folder = QFileInfo(source).absolutePath();
        const QString partial = destination + QStringLiteral(".part");
        QFile::remove(partial);
        QString error;
        if (!QFile::copy(source, partial)) error = QStringLiteral("Die Datei konnte nicht geschrieben werden.");
        else {
            std::error_code ec;
            std::filesystem::rename(QFile::encodeName(partial).toStdString(), QFile::encodeName(destination).toStdString(), ec);
            if (ec) {
                QFile::remove(partial);
                error = QString::fromStdString(ec.message());
            }
        }
        QDir(folder).removeRecursively();
        return error;
    };
    const QString error = co_await platform::runBlocking(copy);
    if (!error.isEmpty()) co_return QStringLiteral("Export fehlgeschlagen: ") + error;
    co_return QStringLiteral("Sitzung als ZIP exportiert.");
}

// The files of a storage plan measured on the work pool (stat calls on a large session take a
// while); nothing without a plan.
QCoro::Task<std::optional<records::RecordingStorageBreakdown>> measureOffThread(std::optional<library::StoragePlan> plan) {
    if (!plan) co_return std::nullopt;
    auto work = [plan = std::move(*plan)] { return library::measureStorage(plan); };
    co_return co_await platform::runBlocking(work);
}

struct ImportOutcome {
    QString notice;
    bool imported = false;
};

QCoro::Task<ImportOutcome> runImport(LibraryStore& store, QString zipPath) {
    auto result = co_await backup::session::importSessionArchive(store, zipPath);
    if (!result) co_return ImportOutcome{QStringLiteral("Import fehlgeschlagen: ") + result.error().message, false};
    co_return ImportOutcome{archiveImportNotice(result->recordingIDs.size(), result->warnings), true};
}

}  // namespace

DetailState::DetailState(LibraryStore& store, DetailInputs inputs, QObject* parent)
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
    connect(&m_store, &LibraryStore::saved, this, &DetailState::queueStoreFollow);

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

const RecordingDetailPayload* DetailState::shownDetail() const {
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
    if (m_state.selectedTab == section::versions) loadVersionStorage();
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

void DetailState::followStoredValues(const RecordingDetailPayload& d) {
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
    if (!m_selectionsEdited) {
        s.transcriptionSelections = normalizeTranscriptionSelections(d.transcription_models.value_or(defaultSelectionList()));
        s.primaryTranscriptionModel = primaryModelAfterLoad(d.primary_transcription_model, s.transcriptionSelections);
    }
    s.contextDocuments = d.contextDocuments;
}

void DetailState::applyLoadedDetail(const RecordingDetailPayload& d, bool full) {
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
    if (s.selectedTab == section::versions) reloadVersions();
}

void DetailState::takeTrackNames(const QUuid& trackID, const RecordingDetailPayload& detail) {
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

void DetailState::reloadVersions() {
    m_state.loadedVersions = sortedVersions(m_store.versionsWithSnapshots(recording().id));
    m_state.selectedVersionID = keptVersionSelection(m_state.selectedVersionID, m_state.loadedVersions);
}

void DetailState::loadVersionStorage() {
    m_state.isLoadingVersionStorage = true;
    const quint64 load = ++m_storageLoads;
    // Once round the event loop first, so the inspector shows "Größen werden ermittelt …".
    QMetaObject::invokeMethod(
        this,
        [this, load] {
            if (load != m_storageLoads) return;
            kit::whenDone(this, measureOffThread(library::storagePlan(m_store, recording().id)),
                          [this, load](std::optional<records::RecordingStorageBreakdown> sizes) {
                              if (load != m_storageLoads) return;
                              m_state.versionStorageBreakdown = sizes;
                              m_state.isLoadingVersionStorage = false;
                              emitChanged();
                          });
        },
        Qt::QueuedConnection);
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
    for (const RecordingEntity& r : store::sessionRecordingColumns(
             m_store, recording().id, {RecordingEntity::A::id, RecordingEntity::A::status, RecordingEntity::A::processingEndedAt})) {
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
        reloadVersions();
        loadVersionStorage();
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

void DetailState::setPrimaryTranscriptionModel(const QString& modelID) {
    if (m_state.primaryTranscriptionModel == modelID) return;
    m_selectionsEdited = true;
    m_state.primaryTranscriptionModel = modelID;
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

// ---- Drafts ----------------------------------------------------------------------------------------

void DetailState::schedule(DraftGroup group) {
    if (group == DraftGroup::title) m_state.saveStatus = QStringLiteral("Änderung …");
    m_timers[int(group)]->start(debounceDelay(group));
}

void DetailState::cancel(DraftGroup group) { m_timers[int(group)]->stop(); }

bool DetailState::differs(DraftGroup group) const {
    const auto& s = m_state;
    switch (group) {
    case DraftGroup::title: return s.titleDraft != m_storedTitle;
    case DraftGroup::tags: return s.tagsDraft != m_storedTags;
    case DraftGroup::notes: return s.notesDraft != m_storedNotes;
    case DraftGroup::instructions: return s.instructionsDraft != m_storedInstructions;
    case DraftGroup::speakerNames:
        for (const QUuid& track : m_speakerTracksEdited)
            if (m_speakerDrafts.value(track) != m_storedSpeakerNames.value(track)) return true;
        return false;
    case DraftGroup::location:
        return s.locationNameDraft != m_storedLocationName || s.latitudeDraft != m_storedLatitude || s.longitudeDraft != m_storedLongitude;
    }
    return false;
}

void DetailState::setTitleDraft(const QString& text) {
    if (text == m_state.titleDraft) return;
    m_state.titleDraft = text;
    if (differs(DraftGroup::title) || isSavePending(DraftGroup::title)) schedule(DraftGroup::title);
    emitChanged();
}

void DetailState::setTagsDraft(const QString& text) {
    if (text == m_state.tagsDraft) return;
    m_state.tagsDraft = text;
    if (differs(DraftGroup::tags) || isSavePending(DraftGroup::tags)) schedule(DraftGroup::tags);
    emitChanged();
}

void DetailState::setNotesDraft(const QString& text) {
    if (text == m_state.notesDraft) return;
    m_state.notesDraft = text;
    if (differs(DraftGroup::notes) || isSavePending(DraftGroup::notes)) schedule(DraftGroup::notes);
    emitChanged();
}

void DetailState::setInstructionsDraft(const QString& text) {
    if (text == m_state.instructionsDraft) return;
    m_state.instructionsDraft = text;
    if (differs(DraftGroup::instructions) || isSavePending(DraftGroup::instructions)) schedule(DraftGroup::instructions);
    emitChanged();
}

void DetailState::setLocationDrafts(const QString& name, const QString& latitude, const QString& longitude) {
    auto& s = m_state;
    if (name == s.locationNameDraft && latitude == s.latitudeDraft && longitude == s.longitudeDraft) return;
    s.locationNameDraft = name;
    s.latitudeDraft = latitude;
    s.longitudeDraft = longitude;
    if (differs(DraftGroup::location) || isSavePending(DraftGroup::location)) schedule(DraftGroup::location);
    emitChanged();
}

void DetailState::setSpeakerName(const QString& speakerID, const std::optional<QString>& name) {
    const QUuid track = shownTrackID();
    QMap<QString, QString> names = m_speakerDrafts.value(track);
    if (name) names.insert(speakerID, *name);
    else names.remove(speakerID);
    if (names == m_speakerDrafts.value(track)) return;
    if (!m_speakerTracksEdited.contains(track)) m_speakerBase.insert(track, m_speakerDrafts.value(track));
    m_speakerDrafts.insert(track, names);
    m_speakerTracksEdited.insert(track);
    schedule(DraftGroup::speakerNames);
    emitChanged();
}

void DetailState::setLocationSearchQuery(const QString& text) {
    m_state.locationSearchQuery = text;
    emitChanged();
}

// ---- Saves -----------------------------------------------------------------------------------------

QString DetailState::failureText(const QString& detail) const {
    return detail.isEmpty() ? QStringLiteral("Nicht gespeichert") : QStringLiteral("Nicht gespeichert: ") + detail;
}

void DetailState::runSave(DraftGroup group) {
    switch (group) {
    case DraftGroup::title: saveTitle(); break;
    case DraftGroup::tags: saveTags(); break;
    case DraftGroup::notes: saveNotes(); break;
    case DraftGroup::instructions: saveInstructions(); break;
    case DraftGroup::speakerNames: saveSpeakerNames(); break;
    case DraftGroup::location: saveLocation(); break;
    }
}

void DetailState::saveTitle() {
    cancel(DraftGroup::title);
    ++m_counters.titleSaves;
    const QString draft = m_state.titleDraft;
    const auto saved = library::saveTitle(m_store, recording().id, titleToStore(draft));
    if (!saved) m_state.saveStatus = failureText(saved.error().message);
    else if (!*saved) m_state.saveStatus = failureText(kMissing);
    else {
        m_storedTitle = draft;
        m_seen.title = titleToStore(draft).value_or(QString());
        m_state.saveStatus = kSaved;
    }
    emitChanged();
}

void DetailState::saveTags() {
    cancel(DraftGroup::tags);
    ++m_counters.tagsSaves;
    const QString draft = m_state.tagsDraft;
    const QStringList edited = parsedTags(draft);
    // What the person added or removed, applied to the tags stored now: a tag given elsewhere
    // since the draft was filled stays.
    QStringList current = m_tagsBase;
    if (const auto row = store::recordingColumns(m_store, recording().id, {RecordingEntity::A::id, RecordingEntity::A::tagsJSON}))
        current = LibraryStore::decodeJSONText<QStringList>(row->tagsJSON()).value_or(QStringList{});
    const QStringList tags = mergedTags(m_tagsBase, edited, current);
    if (library::setTags(m_store, recording().id, tags)) {
        m_tagsBase = tags;
        m_seen.tags = joinedTags(tags);
        if (tags == edited) {
            m_storedTags = draft;
        } else {
            // The draft shows what is stored now, the tags from elsewhere among them.
            m_storedTags = m_state.tagsDraft = m_seen.tags;
        }
        m_state.saveStatus = kSaved;
    } else {
        m_state.saveStatus = failureText(QStringLiteral("Die Tags konnten nicht gespeichert werden."));
    }
    emitChanged();
}

bool DetailState::writeNotes() {
    ++m_counters.notesSaves;
    const QString draft = m_state.notesDraft;
    const auto saved = library::saveNotes(m_store, recording().id, draft);
    if (!saved) {
        m_state.saveStatus = failureText(saved.error().message);
        return false;
    }
    if (!*saved) {
        m_state.saveStatus = failureText(kMissing);
        return false;
    }
    m_storedNotes = draft;
    m_seen.notes = platform::text::graphemePrefix(draft, kNoteLimit);
    return true;
}

void DetailState::saveNotes() {
    cancel(DraftGroup::notes);
    if (writeNotes()) {
        // The store keeps the first 100,000 characters; the person is told when more was typed.
        m_state.saveStatus = platform::text::graphemeCount(m_state.notesDraft) > kNoteLimit
                                 ? QStringLiteral("Gespeichert – die Notiz wurde auf die ersten 100.000 Zeichen gekürzt.")
                                 : kSaved;
    }
    emitChanged();
}

bool DetailState::writeInstructions() {
    ++m_counters.instructionsSaves;
    const QString draft = m_state.instructionsDraft;
    if (!library::setSummaryInstructions(m_store, recording().id, platform::text::trimmed(draft))) {
        m_state.saveStatus = failureText(QStringLiteral("Die Anweisungen konnten nicht gespeichert werden."));
        return false;
    }
    m_storedInstructions = draft;
    m_seen.instructions = platform::text::trimmed(draft);
    return true;
}

void DetailState::saveInstructions() {
    cancel(DraftGroup::instructions);
    if (writeInstructions()) m_state.saveStatus = kSaved;
    emitChanged();
}

// The track's speaker names as stored now; none when it cannot be read.
static std::optional<QMap<QString, QString>> storedSpeakerNames(LibraryStore& store, const QUuid& trackID) {
    const auto row = store::recordingColumns(store, trackID, {RecordingEntity::A::id, RecordingEntity::A::speakerNamesJSON});
    if (!row) return std::nullopt;
    const auto json = row->speakerNamesJSON();
    if (!json || json->isEmpty()) return QMap<QString, QString>{};
    return LibraryStore::decodeJSONText<QMap<QString, QString>>(*json);
}

bool DetailState::writeSpeakerNames(const QUuid& trackID) {
    ++m_counters.speakerNameSaves;
    // The names given here over those stored now: a name given elsewhere meanwhile stays.
    const QMap<QString, QString> base = m_speakerBase.value(trackID, m_storedSpeakerNames.value(trackID));
    const QMap<QString, QString> current = storedSpeakerNames(m_store, trackID).value_or(base);
    const QMap<QString, QString> names = mergedNames(base, m_speakerDrafts.value(trackID), current);
    if (!processing::updateSpeakerNames(m_store, trackID, names)) return false;
    m_storedSpeakerNames.insert(trackID, names);
    m_speakerBase.insert(trackID, names);
    m_speakerDrafts.insert(trackID, names);
    m_speakerTracksEdited.remove(trackID);
    return true;
}

void DetailState::saveSpeakerNames() {
    cancel(DraftGroup::speakerNames);
    bool ok = true;
    // Each track's names go to that track alone.
    const QSet<QUuid> edited = m_speakerTracksEdited;
    for (const QUuid& track : edited) {
        if (m_speakerDrafts.value(track) != m_storedSpeakerNames.value(track) || !m_storedSpeakerNames.contains(track))
            ok = writeSpeakerNames(track) && ok;
        else m_speakerTracksEdited.remove(track);
    }
    m_state.saveStatus = ok ? kSaved : failureText(QStringLiteral("Die Sprechernamen konnten nicht gespeichert werden."));
    emitChanged();
}

void DetailState::saveLocation() {
    cancel(DraftGroup::location);
    auto& s = m_state;
    const LocationParse parsed = parseLocation(s.latitudeDraft, s.longitudeDraft);
    if (!parsed.valid) {
        s.locationMessage = QStringLiteral("Bitte gültige Koordinaten eingeben.");
        emitChanged();
        return;
    }
    ++m_counters.locationSaves;
    const QString name = platform::text::trimmed(s.locationNameDraft);
    auto entity = m_store.recording(recording().id);
    if (!entity) {
        s.saveStatus = failureText(kMissing);
        emitChanged();
        return;
    }
    entity->setLatitude(parsed.latitude);
    entity->setLongitude(parsed.longitude);
    entity->setLocationName(name.isEmpty() ? std::nullopt : std::optional<QString>(name));
    entity->setLocationCapturedAt(recording().locationCapturedAt);
    if (const auto saved = m_store.save(); !saved.ok()) {
        s.saveStatus = failureText(saved.errorMessage());
        emitChanged();
        return;
    }
    m_storedLocationName = s.locationNameDraft;
    m_storedLatitude = s.latitudeDraft;
    m_storedLongitude = s.longitudeDraft;
    m_seen.locationName = name;
    m_seen.latitude = coordinateText(parsed.latitude);
    m_seen.longitude = coordinateText(parsed.longitude);
    library::applyLocationRules(m_store, recording().id);
    s.locationMessage = QStringLiteral("Standort gespeichert.");
    s.saveStatus = kSaved;
    emitChanged();
}

// ---- Date editor -------------------------------------------------------------------------------------

void DetailState::openDateEditor() {
    m_state.dateEditorDraft = m_state.dateDraft;
    m_state.isDateEditorPresented = true;
    emitChanged();
}

void DetailState::setDateEditorDraft(const QDateTime& date) { m_state.dateEditorDraft = date; }

void DetailState::cancelDateEditor() {
    if (!m_state.isDateEditorPresented) return;
    m_state.isDateEditorPresented = false;
    emitChanged();
}

void DetailState::saveDate() {
    m_state.dateDraft = m_state.dateEditorDraft;
    // The store moves an existing end by the same shift, so the duration stays.
    const bool saved = library::setDates(m_store, recording().id, m_state.dateDraft, recording().endedAt);
    if (saved) m_seen.startedAt = m_state.dateDraft;
    m_state.isDateEditorPresented = false;
    m_state.saveStatus = saved ? kSaved : failureText(QStringLiteral("Das Datum konnte nicht gespeichert werden."));
    raiseDetailRevision();
    emitChanged();
}

// ---- Capture settings ----------------------------------------------------------------------------------

void DetailState::openCaptureSettings() {
    const QUuid target = shownTrackID();
    std::optional<RecordingDetailPayload> detail;
    if (m_state.loadedTrackDetails.contains(target)) detail = m_state.loadedTrackDetails.value(target);
    else detail = m_state.loadedDetail;
    m_state.captureSettings = captureSettingsFrom(detail, records::models::defaultTranscriptionModels());
    m_captureSettingsOpened = m_state.captureSettings;
    m_state.captureSettingsError.reset();
    m_state.isShowingCaptureSettings = true;
    emitChanged();
}

void DetailState::setCaptureSettings(const CaptureSettingsValues& values) { m_state.captureSettings = values; }

bool DetailState::applyCaptureSettings() {
    auto& s = m_state;
    const QUuid target = shownTrackID();
    std::optional<RecordingDetailPayload> previous;
    if (s.loadedTrackDetails.contains(target)) previous = s.loadedTrackDetails.value(target);
    else previous = s.loadedDetail;
    const CaptureSettingsValues chosen = s.captureSettings;
    QList<TranscriptionModelSelectionPayload> selections = chosen.models;
    for (auto& entry : selections) entry.language = chosen.audioLanguage;
    const auto fail = [&](const QString& text) {
        s.captureSettingsError = QStringLiteral("Die Aufnahmeeinstellungen wurden nicht gespeichert: ") + text;
        emitChanged();
        return false;
    };
    QList<RecordingEntity> tracks = m_store.sessionRecordings(target);
    if (tracks.isEmpty()) return fail(kMissing);
    // The person's changes in the sheet, over what the shown track holds now: a setting changed
    // elsewhere while the sheet was open stays, and every track of the session gets the same.
    const CaptureSettingsValues& opened = m_captureSettingsOpened;
    QList<TranscriptionModelSelectionPayload> openedSelections = opened.models;
    for (auto& entry : openedSelections) entry.language = opened.audioLanguage;
    const RecordingEntity* own = nullptr;
    for (const auto& track : tracks)
        if (track.id() == target) own = &track;
    if (!own) own = &tracks.first();
    const auto noneWhenEmpty = [](const QString& v) { return v.isEmpty() ? std::nullopt : std::optional<QString>(v); };
    const auto pick = [](bool changed, std::optional<QString> chosenValue, std::optional<QString> stored) {
        return changed ? chosenValue : stored;
    };
    const bool kindChanged = chosen.kindID != opened.kindID;
    const bool modelsChanged = selections != openedSelections;
    const std::optional<QString> kind = pick(kindChanged, chosen.kindID, own->recordingKindRawValue());
    const std::optional<QString> summaryLanguage =
        pick(chosen.summaryLanguage != opened.summaryLanguage, noneWhenEmpty(chosen.summaryLanguage), own->summaryOutputLanguage());
    const std::optional<QString> modelOverride = pick(chosen.summaryModelOverride != opened.summaryModelOverride,
                                                      noneWhenEmpty(chosen.summaryModelOverride), own->summaryModelOverride());
    const std::optional<QString> effortOverride =
        pick(chosen.summaryReasoningEffortOverride != opened.summaryReasoningEffortOverride,
             noneWhenEmpty(chosen.summaryReasoningEffortOverride), own->summaryReasoningEffortOverride());
    const std::optional<QString> primary =
        pick(chosen.primaryModelID != opened.primaryModelID, chosen.primaryModelID, own->primaryTranscriptionModel());
    if (kindChanged) {
        const auto kinds = m_store.recordingKinds(true);
        if (std::none_of(kinds.begin(), kinds.end(), [&](const auto& k) { return k.id == chosen.kindID; }))
            return fail(QStringLiteral("Der Aufnahmetyp existiert nicht."));
    }
    std::optional<QString> modelsJSON = own->transcriptionModelsJSON();
    if (modelsChanged) {
        const auto json = LibraryStore::encodeTranscriptionModelsJSON(selections);
        if (!json) return fail(json.error().message);
        modelsJSON = *json;
    }
    for (auto& track : tracks) {
        track.setRecordingKindRawValue(kind);
        track.setSummaryOutputLanguage(summaryLanguage);
        track.setSummaryModelOverride(modelOverride);
        track.setSummaryReasoningEffortOverride(effortOverride);
        track.setTranscriptionModelsJSON(modelsJSON);
        track.setPrimaryTranscriptionModel(primary);
    }
    if (const auto saved = m_store.save(); !saved.ok()) return fail(saved.errorMessage());
    // Only what the store took is the view's model choice.
    if (modelsChanged) {
        s.transcriptionSelections = selections;
        m_selectionsEdited = false;
    }
    s.captureSettingsFlags = reprocessFlags(previous, chosen);
    s.showingCaptureSettingsReprocessPrompt = previous && previous->status == QLatin1String("completed") &&
                                              (s.captureSettingsFlags.retranscription || s.captureSettingsFlags.summary);
    s.captureSettingsError.reset();
    s.isShowingCaptureSettings = false;
    raiseDetailRevision();
    reloadDetail();
    emitChanged();
    return true;
}

void DetailState::closeCaptureSettings() {
    if (!m_state.isShowingCaptureSettings) return;
    m_state.isShowingCaptureSettings = false;
    m_state.captureSettingsError.reset();
    emitChanged();
}

void DetailState::dismissReprocessPrompt() {
    if (!m_state.showingCaptureSettingsReprocessPrompt) return;
    m_state.showingCaptureSettingsReprocessPrompt = false;
    emitChanged();
}

void DetailState::setTranscriptionModelEnabled(const QString& modelID, bool enabled) {
    m_selectionsEdited = true;
    ui::detail::setTranscriptionModelEnabled(m_state.transcriptionSelections, m_state.primaryTranscriptionModel, modelID, enabled);
    emitChanged();
}

void DetailState::reprocess(const QUuid& recordingID) {
    auto& s = m_state;
    if (std::none_of(s.transcriptionSelections.begin(), s.transcriptionSelections.end(), [](const auto& e) { return e.enabled; })) {
        s.transcriptionMessage = QStringLiteral("Mindestens ein Transkriptionsmodell muss aktiviert sein.");
        emitChanged();
        return;
    }
    s.isRetranscribing = true;
    s.transcriptionMessage = QStringLiteral("Verarbeitung wird gestartet …");
    QList<TranscriptionModelSelectionPayload> models;
    for (const auto& e : s.transcriptionSelections)
        if (records::models::knownModelIDs().contains(e.modelID)) models << e;
    std::optional<QString> primary;
    for (const auto& e : models)
        if (e.enabled && e.modelID == s.primaryTranscriptionModel) {
            primary = e.modelID;
            break;
        }
    if (!primary)
        for (const auto& e : models)
            if (e.enabled) {
                primary = e.modelID;
                break;
            }
    QList<RecordingEntity> tracks = m_store.sessionRecordings(recordingID);
    const auto modelsJSON = LibraryStore::encodeTranscriptionModelsJSON(models);
    QHash<QUuid, QMap<QString, QString>> namedTracks;
    for (auto& track : tracks) {
        // Each track keeps its own speaker names: only a track whose names were edited here gets
        // them, the names given applied to those stored.
        const QUuid id = track.id();
        if (m_speakerTracksEdited.contains(id)) {
            const QMap<QString, QString> base = m_speakerBase.value(id, m_storedSpeakerNames.value(id));
            const auto json = track.speakerNamesJSON();
            const QMap<QString, QString> current =
                json && !json->isEmpty() ? LibraryStore::decodeJSONText<QMap<QString, QString>>(*json).value_or(base) : QMap<QString, QString>{};
            const QMap<QString, QString> names = mergedNames(base, m_speakerDrafts.value(id), current);
            track.setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON(names));
            namedTracks.insert(id, names);
        }
        if (modelsJSON) track.setTranscriptionModelsJSON(*modelsJSON);
        if (primary && !primary->isEmpty()) track.setPrimaryTranscriptionModel(*primary);
    }
    if (!tracks.isEmpty()) {
        if (const auto saved = m_store.save(); !saved.ok()) {
            // Nothing is queued on settings the store did not take.
            s.isRetranscribing = false;
            s.transcriptionMessage = QStringLiteral("Die Verarbeitung konnte nicht gestartet werden: ") + saved.errorMessage();
            emitChanged();
            return;
        }
        for (auto it = namedTracks.cbegin(); it != namedTracks.cend(); ++it) {
            m_storedSpeakerNames.insert(it.key(), it.value());
            m_speakerBase.insert(it.key(), it.value());
            m_speakerDrafts.insert(it.key(), it.value());
            m_speakerTracksEdited.remove(it.key());
        }
        m_selectionsEdited = false;
    }
    library::enqueueForProcessing(m_store, recordingID);
    raiseDetailRevision();
    // One second later the start is confirmed, unless the view has gone by then.
    kit::Clock::shared().singleShot(1000ms, this, [this] {
        m_state.isRetranscribing = false;
        m_state.transcriptionMessage = QStringLiteral("Verarbeitung gestartet.");
        raiseDetailRevision();
        emitChanged();
    });
    emitChanged();
}

void DetailState::regenerateSummaryAfterSettingsChange() {
    if (m_state.isRegeneratingSummary) return;  // one run writes the summary, not two at once
    m_state.isRegeneratingSummary = true;
    emitChanged();
    // The store's work finishes even when the view goes; only this view's reaction is dropped then.
    kit::whenDone(this, llm::regenerateSummary(m_store, llm::LlmService::shared(), recording().id),
                  [this](platform::Expected<llm::GeneratedSummary>) {
                      m_state.isRegeneratingSummary = false;
                      raiseDetailRevision();
                      emitChanged();
                  });
}

// ---- Audio and tracks --------------------------------------------------------------------------------------

void DetailState::requestAudioDeletion() {
    m_state.isConfirmingAudioDeletion = true;
    emitChanged();
}

void DetailState::requestTrackDeletion() {
    m_state.isConfirmingTrackDeletion = true;
    emitChanged();
}

void DetailState::cancelAudioDeletion() {
    if (!m_state.isConfirmingAudioDeletion) return;
    m_state.isConfirmingAudioDeletion = false;
    emitChanged();
}

void DetailState::cancelTrackDeletion() {
    if (!m_state.isConfirmingTrackDeletion) return;
    m_state.isConfirmingTrackDeletion = false;
    emitChanged();
}

void DetailState::markAudioForDeletion() {
    m_state.isConfirmingAudioDeletion = false;
    if (const auto done = library::cleanUpAudio(m_store, recording().id); !done) {
        m_state.audioImportMessage = QStringLiteral("Audio konnte nicht zur Löschung vorgemerkt werden: ") + done.errorMessage();
        emitChanged();
        return;
    }
    raiseDetailRevision();
    reloadDetail();
    emitChanged();
}

void DetailState::moveTrackToTrash() {
    m_state.isConfirmingTrackDeletion = false;
    const auto remaining = library::trashAudioTrack(m_store, shownTrackID());
    if (!remaining) {
        m_state.trackDeletionError = remaining.error().message;
        emitChanged();
        return;
    }
    emitChanged();
    Q_EMIT selectRecording(remaining->isEmpty() ? std::nullopt : std::optional<QUuid>(remaining->first()));
}

void DetailState::clearAudioImportMessage() {
    if (!m_state.audioImportMessage) return;
    m_state.audioImportMessage.reset();
    emitChanged();
}

void DetailState::setAudioImportMessage(const QString& text) {
    m_state.audioImportMessage = text;
    emitChanged();
}

// ---- Versions ----------------------------------------------------------------------------------------------

void DetailState::requestVersionRestore(const VersionPayload& version) {
    m_state.versionRestoreCandidate = version;
    emitChanged();
}

void DetailState::requestVersionDeletion(const VersionPayload& version) {
    m_state.versionDeleteCandidate = version;
    emitChanged();
}

void DetailState::cancelVersionAction() {
    m_state.versionRestoreCandidate.reset();
    m_state.versionDeleteCandidate.reset();
    emitChanged();
}

void DetailState::restoreVersion() {
    if (!m_state.versionRestoreCandidate) return;
    const VersionPayload candidate = *m_state.versionRestoreCandidate;
    m_state.versionRestoreCandidate.reset();  // a second press cannot act twice
    if (!m_store.restoreVersion(recording().id, candidate.id)) {
        m_state.versionActionError = QStringLiteral("Die Version konnte nicht wiederhergestellt werden.");
        emitChanged();
        return;
    }
    m_state.selectedVersionID = candidate.id;
    raiseDetailRevision();
    reloadDetail();
    reloadVersions();
    emitChanged();
}

void DetailState::deleteVersion() {
    if (!m_state.versionDeleteCandidate) return;
    const VersionPayload candidate = *m_state.versionDeleteCandidate;
    m_state.versionDeleteCandidate.reset();
    if (!m_store.deleteVersion(recording().id, candidate.id)) {
        m_state.versionActionError = QStringLiteral("Die Version konnte nicht gelöscht werden.");
        emitChanged();
        return;
    }
    reloadVersions();
    raiseDetailRevision();
    reloadDetail();
    emitChanged();
}

// ---- Session archive ---------------------------------------------------------------------------------------

void DetailState::exportSessionArchive(const QString& destination) {
    if (m_archiveRunning) return;
    m_archiveRunning = true;
    Q_EMIT archiveWorkChanged(true);
    kit::whenDone(this, runExport(m_store, recording().id, destination), [this](QString notice) {
        m_archiveRunning = false;
        m_state.archiveNotice = notice;
        Q_EMIT archiveWorkChanged(false);
        emitChanged();
    });
}

void DetailState::importSessionArchive(const QString& zipPath) {
    if (m_archiveRunning) return;
    m_archiveRunning = true;
    Q_EMIT archiveWorkChanged(true);
    kit::whenDone(this, runImport(m_store, zipPath), [this](ImportOutcome outcome) {
        m_archiveRunning = false;
        m_state.archiveNotice = outcome.notice;
        if (outcome.imported) raiseDetailRevision();
        Q_EMIT archiveWorkChanged(false);
        emitChanged();
    });
}

// ---- Alerts ------------------------------------------------------------------------------------------------

void DetailState::clearArchiveNotice() {
    if (!m_state.archiveNotice) return;
    m_state.archiveNotice.reset();
    emitChanged();
}

void DetailState::clearTrackDeletionError() {
    if (!m_state.trackDeletionError) return;
    m_state.trackDeletionError.reset();
    emitChanged();
}

void DetailState::clearVersionActionError() {
    if (!m_state.versionActionError) return;
    m_state.versionActionError.reset();
    emitChanged();
}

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

void DetailState::selectVersion(const std::optional<QUuid>& versionID) {
    m_state.selectedVersionID = versionID;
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
