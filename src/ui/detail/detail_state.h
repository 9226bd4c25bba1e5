#pragma once
// The state of the recording detail view and every action on it, apart from any widget: the
// values the view shows, its drafts and their debounced saves, the loads of the detail, the
// watches that keep it current, and the actions of the header. The widgets read it and call it;
// it says `changed` after every action, and they draw themselves from it.
//
// This object is the core that every section shares: the recording, what was loaded of it, the
// drafts and the following of the store. The sections with actions of their own have a part of
// their own, which it owns and which keeps its values in `State` beside the core's: the versions
// (versions()), the transcription and capture settings (captureSettings()), the audio controls
// (audio()) and the session archive (archive()).
//
// Edits live in drafts. A draft the person changed is written a short while after the last
// change (title 0.45 s, tags 0.65 s, note 0.7 s, instructions 0.8 s, speaker names 0.9 s, place
// 0.9 s, timed by the kit's clock). Only a draft that differs from what was last loaded or stored
// is ever written: a load that fills a draft schedules nothing. Speaker names have one draft per
// track and go only to their own track. flushPendingSaves() writes what is still pending; the view
// runs it when it is replaced or destroyed and when the program quits.
//
// The recording can change while it is open: through the window's own actions, the phone, the
// relay or a processing job. Every save of the store that touches what the view shows loads the
// detail again, and each draft without an unsaved edit takes the stored value; a draft with one
// keeps it, and its save writes that field alone. Tags and speaker names are saved as what the
// person changed (a tag added or removed, a name given) applied to what is stored then, so that a
// change made elsewhere in the meantime stays.
//
// Bound to the main thread, like the store it calls synchronously.

#include "records/records.h"
#include "store/library_store.h"
#include "ui/detail/audio_actions_state.h"
#include "ui/detail/capture_settings_state.h"
#include "ui/detail/detail_rules.h"
#include "ui/detail/session_archive_state.h"
#include "ui/detail/versions_state.h"

#include <QDateTime>
#include <QLatin1StringView>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ui::kit {
class Timer;
}

namespace ui::detail {

// The settings keys the view reads.
namespace keys {
inline constexpr const char* codexModel = "macBackend.codexModel";
inline constexpr const char* codexReasoningEffort = "macBackend.codexReasoningEffort";
inline constexpr const char* inspectorSplitter = "detailView.inspectorSplitter";
}  // namespace keys
inline constexpr const char* kDefaultCodexModel = "gpt-5.6-terra";
inline constexpr const char* kDefaultReasoningEffort = "medium";

// The save status of a write the store took, and the reason given when the recording has gone.
inline constexpr QLatin1StringView kSaved{"Gespeichert"};
inline constexpr QLatin1StringView kRecordingMissing{"Die Aufnahme wurde nicht gefunden."};

// What the window hands the view: the recording's list entry and the search that led to it.
struct DetailInputs {
    records::RecordingPayload recording;
    QString initialSearchQuery;
    std::optional<QString> initialSearchArea;
    std::optional<QString> initialTab;  // only chooses the first section
};

// The edits whose saves wait for a pause, each with its own delay.
enum class DraftGroup { title, tags, notes, instructions, speakerNames, location };
inline constexpr int kDraftGroups = 6;
std::chrono::milliseconds debounceDelay(DraftGroup group);

class DetailState : public QObject {
    Q_OBJECT
public:
    // The values the view shows: the core's, and those of each section's part.
    struct State : VersionsState::Values, CaptureSettingsState::Values, AudioActionsState::Values, SessionArchiveState::Values {
        // Navigation and layout
        QString selectedTab;
        bool isInspectorVisible = true;
        bool isShowingSummaryFullscreen = false;
        // Header and drafts
        bool isDateEditorPresented = false;
        QDateTime dateEditorDraft;
        QString titleDraft;
        QDateTime dateDraft;
        QString tagsDraft;
        QString notesDraft;
        QString instructionsDraft;
        QString locationNameDraft, latitudeDraft, longitudeDraft;
        QString locationSearchQuery;
        std::optional<QString> locationMessage;
        std::optional<QString> saveStatus;
        // Loaded data
        std::optional<records::RecordingDetailPayload> loadedDetail;
        QList<records::ContextDocumentPayload> contextDocuments;
        QList<records::RecordingPayload> sessionTracks;
        QHash<QUuid, records::RecordingDetailPayload> loadedTrackDetails;
        QHash<QUuid, QString> audioPaths;  // the local audio file of each track
        bool didLoadDetail = false;
        bool didLoadFullDetail = false;
        qint64 detailRevision = 0;
        // Tracks and the transcript shown
        std::optional<QUuid> selectedTrackID;
        QString selectedTranscriptModel;
        // Chat and summary model drafts
        QString question;
        QString chatModelDraft, chatReasoningDraft;
        bool chatUsesGlobalDefault = true;
        QString summaryModelDraft, summaryReasoningDraft;
        bool summaryUsesGlobalDefault = true;
        // Search texts of the sections
        QString summarySearchText, versionsSearchText, documentsSearchText, transcriptSearchText, taskSearchText, chatSearch;
    };

    DetailState(::store::LibraryStore& store, DetailInputs inputs, QObject* parent = nullptr);
    ~DetailState() override;

    ::store::LibraryStore& store() const { return m_store; }
    const DetailInputs& inputs() const { return m_inputs; }
    const records::RecordingPayload& recording() const { return m_inputs.recording; }
    const State& state() const { return m_state; }

    // The sections' own parts.
    VersionsState& versions() { return m_versions; }
    CaptureSettingsState& captureSettings() { return m_captureSettings; }
    AudioActionsState& audio() { return m_audio; }
    SessionArchiveState& archive() { return m_archive; }

    // ---- Derived values ----
    // The shown track: the selected one, else the recording.
    QUuid shownTrackID() const;
    // The shown track's detail: its own, else the recording's (may be absent).
    const records::RecordingDetailPayload* shownDetail() const;
    // The speaker names of the shown track as edited.
    QMap<QString, QString> speakerNamesDraft() const;
    QString navigationTitle() const;
    // Whether a save of the group waits for its pause.
    bool isSavePending(DraftGroup group) const;

    // ---- Life cycle ----
    // The view came on screen: the recording is the shown track, the detail loads, the watches
    // start. Later calls do nothing.
    void appear();
    bool hasAppeared() const { return m_appeared; }
    // A new list entry (or search) for the same recording; nothing of the view state resets.
    void setInputs(const DetailInputs& inputs);
    // The person opened the shown recording again from a search hit of the list: the hit's
    // section and search come up as they do in a view opened from it (the section's search
    // holds the query, the other searches are empty, a hit in the detailed summary opens its
    // full-screen sheet). The drafts and everything loaded stay. Without a hit nothing changes.
    void takeUpSearchHit();
    // Writes every draft that differs from what was last loaded or stored, at once.
    void flushPendingSaves();

    // ---- Loads ----
    void loadDetail();
    void reloadDetail();
    void loadTrackDetail(const QUuid& trackID);
    // Raises the revision; the detail loads again once the current event is done (several raises
    // in one event load once).
    void raiseDetailRevision();
    // Runs the check of the processing watch now (the watch's timer calls it too).
    void checkProcessing();
    // Loads the context documents now and polls every 2 s while one is still being read. One
    // poller per view: a second call while it polls changes nothing.
    void watchContextDocuments();
    bool isPollingContextDocuments() const;

    // ---- Sections ----
    void selectSection(const QString& name);
    void toggleInspector();
    void hideInspector();
    void selectTrack(const std::optional<QUuid>& trackID);
    // The transcript model shown ("" = all).
    void setSelectedTranscriptModel(const QString& modelID);
    // Reads a track's detail from the store again (after work that changed it), and the
    // recording's when it is that track.
    void refreshTrackDetail(const QUuid& trackID);

    // ---- Drafts (as the person edits them) ----
    void setTitleDraft(const QString& text);
    void setTagsDraft(const QString& text);
    void setNotesDraft(const QString& text);
    void setInstructionsDraft(const QString& text);
    void setLocationDrafts(const QString& name, const QString& latitude, const QString& longitude);
    // Names one speaker of the shown track ("" keeps an empty name; nothing removes the entry).
    void setSpeakerName(const QString& speakerID, const std::optional<QString>& name);
    void setLocationSearchQuery(const QString& text);

    // ---- Saves (run by the pauses, or at once) ----
    void saveTitle();
    void saveTags();
    void saveNotes();
    void saveInstructions();
    void saveSpeakerNames();
    void saveLocation();

    // ---- Date editor ----
    void openDateEditor();
    void setDateEditorDraft(const QDateTime& date);
    void cancelDateEditor();
    void saveDate();

    // ---- Search texts, question and model choices of the sections ----
    void setSummarySearchText(const QString& text);
    void setVersionsSearchText(const QString& text);
    void setTaskSearchText(const QString& text);
    void setChatSearch(const QString& text);
    void setQuestion(const QString& text);
    void setShowingSummaryFullscreen(bool showing);
    void setSaveStatus(const QString& text);
    // The model choices of the chat and of the summary, as their cards make them.
    void setChatModelDrafts(const QString& model, const QString& effort, bool usesGlobal);
    void setSummaryModelDrafts(const QString& model, const QString& effort, bool usesGlobal);

    // How often each store write ran, for tests and the benchmark.
    struct Counters {
        int titleSaves = 0, tagsSaves = 0, notesSaves = 0, instructionsSaves = 0, speakerNameSaves = 0, locationSaves = 0;
        int detailLoads = 0;
    };
    const Counters& counters() const { return m_counters; }

Q_SIGNALS:
    void changed();
    // The recording's notes were loaded into the draft (the editor takes the text then).
    void notesLoaded();
    // A session archive export or import was started or ended.
    void archiveWorkChanged(bool running);
    // The window is to show this recording (none: nothing).
    void selectRecording(const std::optional<QUuid>& recordingID);
    // takeUpSearchHit set the search texts: a search field that keeps its own text while the
    // person types (the transcript's) takes the state's now.
    void searchHandedOver();

private:
    friend class VersionsState;
    friend class CaptureSettingsState;
    friend class AudioActionsState;
    friend class SessionArchiveState;

    // The search texts and the full-screen summary of the hit the view was opened from.
    void fillSearchTexts();
    void openFullscreenForSummaryHit();
    void schedule(DraftGroup group);
    void cancel(DraftGroup group);
    bool differs(DraftGroup group) const;
    void runSave(DraftGroup group);
    QString failureText(const QString& detail) const;
    bool writeNotes();
    bool writeInstructions();
    bool writeSpeakerNames(const QUuid& trackID);
    // The names to store for a track whose names were edited here: those given applied to the
    // track's stored ones (its JSON as read now); none for a track without an edit.
    std::optional<QMap<QString, QString>> editedSpeakerNames(const QUuid& trackID, const std::optional<QString>& storedJSON) const;
    // The store took these names for the track: its draft shows them and has no edit left.
    void tookSpeakerNames(const QUuid& trackID, const QMap<QString, QString>& names);
    void applyLoadedDetail(const records::RecordingDetailPayload& detail, bool full);
    void takeTrackNames(const QUuid& trackID, const records::RecordingDetailPayload& detail);
    void startProcessingWatch();
    void pollDocuments();
    void emitChanged();
    // The store saved: once the current event is done, the detail loads again when the
    // recording's row changed.
    void queueStoreFollow();
    void followStore();
    QStringList followedColumns();
    // Brings the drafts to a detail just loaded (see the header's note).
    void followStoredValues(const records::RecordingDetailPayload& detail);

    ::store::LibraryStore& m_store;
    DetailInputs m_inputs;
    State m_state;
    Counters m_counters;
    bool m_appeared = false;
    bool m_loadQueued = false;
    bool m_followQueued = false;
    // The followed columns of the recording's row as last read.
    QStringList m_followedColumns;
    std::array<std::unique_ptr<kit::Timer>, kDraftGroups> m_timers;
    std::unique_ptr<kit::Timer> m_processingTimer;
    std::unique_ptr<kit::Timer> m_documentsTimer;
    std::optional<records::ProcessingSnapshot> m_previousSnapshot;
    // "<id>|<status>|<end of the last run>" of the session's tracks at the last check: one track's
    // run that failed or ended while another still waits, or a run queued and failed again between
    // two checks, leaves the session's snapshot as it was.
    std::optional<QStringList> m_previousTrackStatuses;

    // What the store holds as far as the view knows: the last loaded or stored values.
    QString m_storedTitle, m_storedTags, m_storedNotes, m_storedInstructions;
    QString m_storedLocationName, m_storedLatitude, m_storedLongitude;
    // What the store held of each field when last read or written, in the form the store keeps
    // (a title trimmed, a note cut to its limit): a load that finds another value there brings
    // the field's draft along, unless the person has an unsaved edit in it.
    struct Seen {
        QString title, tags, notes, instructions, locationName, latitude, longitude;
        std::optional<QDateTime> startedAt;
        std::optional<QString> chatModel, chatEffort, summaryModel, summaryEffort;
    } m_seen;
    // The tags the draft started from: what the person added or removed is applied to the stored
    // tags at the save.
    QStringList m_tagsBase;
    // Speaker names per track: the draft and what was loaded or stored.
    QHash<QUuid, QMap<QString, QString>> m_speakerDrafts, m_storedSpeakerNames;
    // The names each track's draft started from; a save applies the names changed since.
    QHash<QUuid, QMap<QString, QString>> m_speakerBase;
    QSet<QUuid> m_speakerTracksEdited;

    // After m_state, whose values they keep.
    VersionsState m_versions{*this, m_state};
    CaptureSettingsState m_captureSettings{*this, m_state};
    AudioActionsState m_audio{*this, m_state};
    SessionArchiveState m_archive{*this, m_state};
};

}  // namespace ui::detail
