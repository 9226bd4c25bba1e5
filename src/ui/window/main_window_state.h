#pragma once
// The main window's state and its rules, apart from any widget: the stored settings, the view
// state that lives as long as the window, and every action a click of the sidebar, the
// recordings column, the selection bar, the bulk menu, the trash footer and the list alerts
// runs. The views read it and call it; it says `changed` after every action, and the views draw
// themselves anew from it and from the store's cached results.
//
// Bound to the main thread, like the store it calls synchronously.

#include "records/activity.h"
#include "records/lists.h"
#include "records/recording_payload.h"
#include "records/youtube_import.h"
#include "store/library_store.h"
#include "store/list_overview.h"
#include "ui/places/recordings_map.h"
#include "ui/shared/runtime_link.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>

namespace server {
class ApiServer;
}
namespace pairing {
class DirectPairingController;
}

namespace ui {

// The settings keys the window owns.
namespace keys {
inline constexpr const char* setupAssistantCompleted = "macBackend.setupAssistant.completed";
inline constexpr const char* sidebarViewsExpanded = "macBackend.sidebar.views.expanded";
inline constexpr const char* sidebarSystemListsExpanded = "macBackend.sidebar.systemLists.expanded";
inline constexpr const char* sidebarUserListsExpanded = "macBackend.sidebar.userLists.expanded";
inline constexpr const char* sidebarTagsExpanded = "macBackend.sidebar.tags.expanded";
inline constexpr const char* captureRecordingKind = "macBackend.capture.recordingKind";
inline constexpr const char* captureAudioLanguage = "macBackend.capture.audioLanguage";
inline constexpr const char* captureSummaryLanguage = "macBackend.capture.summaryLanguage";
inline constexpr const char* captureMicrophone = "macBackend.capture.microphone";
inline constexpr const char* captureSystemAudio = "macBackend.capture.systemAudio";
inline constexpr const char* captureApplicationAudio = "macBackend.capture.applicationAudio";
inline constexpr const char* captureApplicationJSON = "macBackend.capture.applicationJSON";
// The window's place and size and the widths of its columns, kept between starts.
inline constexpr const char* windowGeometry = "window.geometry";
inline constexpr const char* windowColumns = "window.columns";
}  // namespace keys

// One application whose sound can be captured, as the stored choice holds it.
struct AudioCaptureApplication {
    qint64 processIdentifier = 0;
    QString bundleIdentifier;
    QString name;
    bool operator==(const AudioCaptureApplication&) const = default;
};
// The stored choice: standard Base64 of the JSON of one application. Nothing when the text is not
// Base64 (`ok` false then) or its content is not such a record.
struct DecodedApplication {
    bool base64Valid = false;
    std::optional<AudioCaptureApplication> application;
};
DecodedApplication decodeCaptureApplication(const QString& base64);

// The settings of the window, read at each access and written at once.
class WindowSettings {
public:
    static bool setupAssistantCompleted();
    static void setSetupAssistantCompleted(bool v);
    static bool sectionExpanded(const char* key);  // the four sidebar sections, default true
    static void setSectionExpanded(const char* key, bool v);
    static QString captureRecordingKind();
    static QString captureAudioLanguage();
    static QString captureSummaryLanguage();
    static bool captureMicrophone();
    static bool captureSystemAudio();
    static bool captureApplicationAudio();
    static QString captureApplicationJSON();
};

class MainWindowState : public QObject {
    Q_OBJECT
public:
    enum class View { none, map, speakers, notes, activities };

    // The view state; every window starts from these values.
    struct State {
        QString searchText;
        QString debouncedSearchText;
        QString selectedSearchQuery;
        std::optional<QString> selectedSearchArea;
        // Raised by every row click that opens a recording: a click on the row of the recording
        // already open hands its search over too, though the selection stays the same.
        int searchHandOver = 0;
        std::optional<QUuid> selectedListID = records::RecordingListPayload::allListID;
        std::optional<QString> selectedTag;
        QString selectedSortOrder = QStringLiteral("newest");
        bool showingActivities = false;
        int activityCount = 0;
        bool showingNewList = false;
        bool showingSpeakerDirectory = false;
        bool showingNotesOverview = false;
        std::optional<QString> selectedDetailInitialTab;
        bool showingMap = false;
        std::optional<QSet<QUuid>> visibleMapPinIDs;
        std::optional<QUuid> selectedMapPinID;
        QUuid mapCenterRequestID = QUuid::createUuid();
        // The recordings map's camera, last shown region and first-fit flag (written by the map).
        std::optional<places::Region> mapPosition;
        std::optional<places::Region> mapRegion;
        bool mapViewportInitialized = false;
        std::optional<records::RecordingListPayload> editingList;
        std::optional<records::RecordingListPayload> listToDelete;
        int listRevision = 0;
        bool selectionMode = false;
        QSet<QUuid> selectedRecordingIDs;
        std::optional<QString> bulkMessage;
        bool showingEmptyTrashConfirmation = false;
        bool showingSetupAssistant = false;
        std::optional<AudioCaptureApplication> selectedAudioCaptureApplication;
    };

    MainWindowState(store::LibraryStore& store, RuntimeLink& runtime, QObject* parent = nullptr);
    // A window state whose library comes later (a window made while the store is still being
    // judged): its state can be read and set, and nothing that reads the store or the runtime
    // is asked before attach().
    explicit MainWindowState(QObject* parent = nullptr);
    // The library and the runtime it shows, once; the rows are read from here on.
    void attach(::store::LibraryStore& store, RuntimeLink& runtime);
    bool attached() const { return m_store != nullptr; }

    ::store::LibraryStore& store() const { return *m_store; }
    RuntimeLink& runtime() const { return *m_runtime; }
    const State& state() const { return m_state; }

    // ---- Derived values ----
    // The store's display list for the list, the debounced search and the sort, before the tag.
    QList<records::RecordingPayload> listedRecordings() const;
    // Whether the debounced search would now wait for the search index, which is still being
    // built ahead: the column then waits for it without holding up the window, and `changed`
    // follows once the index is there.
    bool searchWaitsForIndex() const;
    // The rows: the listed recordings narrowed to the chosen tag (exact, case-sensitive).
    QList<records::RecordingPayload> displayedRecordings() const;
    static QList<records::RecordingPayload> withTag(const QList<records::RecordingPayload>& recordings, const std::optional<QString>& tag);
    // The rows of the column for the chosen list and sort with no search typed, each one's entry
    // built when asked for (nothing where the store's entries have to be used, see
    // store/list_overview.h).
    std::optional<QList<store::ListOverview::Row>> listedRows() const;
    store::ListOverview& overview() const { return *m_overview; }
    // The lists of the sidebar, in the store's order.
    QList<records::RecordingListPayload> lists() const;
    // How many rows each list shows (by list id); nothing where the store's entries have to count.
    std::optional<QHash<QUuid, qsizetype>> listCounts(const QList<records::RecordingListPayload>& lists) const;
    // The recording of the detail column, by a walk over every recording.
    std::optional<records::RecordingPayload> selectedRecording() const;
    QString columnTitle() const;
    // The video-link imports that wait, download or import, in the queue's order.
    QList<records::YouTubeImportJob> activeImportJobs() const;
    // The import rows of the column: the active imports, only in "In Bearbeitung" and only while
    // no search text is typed.
    QList<records::YouTubeImportJob> visibleImportJobs() const;
    static QList<records::YouTubeImportJob> visibleImportJobs(const std::optional<QUuid>& listID, const QString& debouncedSearch,
                                                     const QList<records::YouTubeImportJob>& active);
    bool isTrashSelected() const;
    // The user's own manual lists offered by "In Liste verschieben".
    QList<records::RecordingListPayload> manualLists() const;
    // Every tag of the library for the sidebar and "Tag hinzufügen".
    QStringList allTags() const;
    // The recordings of the notes overview.
    QList<records::RecordingPayload> notesOverview() const;
    View activeView() const;
    // The pins of the map mode: the displayed recordings with both coordinates, in their order.
    QList<places::MapPin> mapPins() const;
    places::RecordingsMapState mapState() const;

    // ---- Sidebar ----
    void chooseView(View view);
    void chooseList(const QUuid& id);
    void chooseTag(const QString& tag);
    void clearTag();
    void requestNewList();
    void requestEditList(const records::RecordingListPayload& list);
    void requestDeleteList(const records::RecordingListPayload& list);

    // ---- Recordings column ----
    void setSearchText(const QString& text);     // the field's text; the debounce follows later
    void applyDebouncedSearch();                   // the debounce's copy
    void activateRecordingRow(const records::RecordingPayload& recording);
    void openNote(const QUuid& recordingID);
    void openRecordingFromActivity(const QUuid& recordingID);
    // A recording link of the person directory: leaves the directory and shows the recording.
    void openRecordingFromSpeakerDirectory(const QUuid& recordingID);

    // ---- Map mode ----
    // What the map changed of its state (camera, region, fit, a selection it ended).
    void setMapState(const places::RecordingsMapState& state);
    // A pin chosen on the map or in the pin list: selected and centred, also when it already was.
    void selectMapPin(const QUuid& id);
    void updateVisibleMapPins(const QSet<QUuid>& ids);
    // Leaves the map mode and shows the recording.
    void openRecordingFromMap(const QUuid& id);

    // ---- Selection and sorting ----
    void toggleSelectionMode();
    void chooseSortOrder(const QString& key);
    void selectAllShown();
    void finishSelection();

    // ---- Bulk actions ----
    void bulkLifecycleAction(const QString& action);
    void bulkMoveToList(const QUuid& listID);
    void bulkAddTag(const QString& tag);

    // ---- Trash and lists ----
    void requestEmptyTrash();
    void cancelEmptyTrash();
    void confirmEmptyTrash();
    void confirmListDeletion(const records::RecordingListPayload& list);
    void cancelListDeletion();
    // A list editor closed: the flags return, a save raises the revision.
    void finishListEditor(bool saved);

    // ---- Life cycle ----
    // The start list of the store, or "Alle".
    void applyStartList();
    void setActivityCount(int count);
    // Something outside the window changed the library.
    void raiseListRevision();
    // The pairing restore finished: a paired phone makes the assistant unnecessary, otherwise it
    // is wanted once.
    void decideSetupAssistant(bool paired);
    void dismissSetupAssistant();
    // The stored application choice, read when the window is shown.
    void loadCaptureApplication();
    // The application chosen in the picker.
    void setSelectedAudioCaptureApplication(const AudioCaptureApplication& application);
    // The outcome line of an import or a merge that keeps the selection.
    void setBulkMessage(const QString& message);
    // A merge went through: its message, the selection emptied, selection mode ended.
    void finishMerge(const QString& message) { endBulk(message); }

Q_SIGNALS:
    void changed();

private:
    void clearSpecialViews();
    void endBulk(const QString& message);
    ::store::LibraryStore* m_store = nullptr;
    RuntimeLink* m_runtime = nullptr;
    State m_state;
    store::ListOverview* m_overview = nullptr;  // the store's
};

}  // namespace ui
