#pragma once
// The settings window's state and its rules, apart from any widget: the view state every page
// shares (it lives as long as the window), the loading that runs each time the window is shown,
// and every action of the library pages (recording kinds, lists and tags, the Markdown export
// folder and the start list, the speaker profiler, the location rules). The window and its pages
// read it and call it; it says `changed` after every action and the views redraw from it.
//
// What the state needs of the rest of the program and a test puts in its place comes through
// `SettingsServices`: the list editor (it lives with the main window), the folder chooser, the
// instruction writer, the speaker-profile calls, the push status and the stored relay account.
//
// Bound to the main thread, like the store it calls synchronously.

#include "llm/llm_service.h"
#include "platform/async.h"
#include "platform/result.h"
#include "records/lists.h"
#include "records/recording_payload.h"
#include "records/rules.h"
#include "server/relay/relay_account.h"
#include "speakers/profiler_settings.h"
#include "speakers/speaker_operations.h"
#include "store/recording_kind.h"
#include "transcription/transcription_service.h"
#include "ui/settings/settings_category.h"
#include "ui/shared/runtime_link.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace store {
class LibraryStore;
}
class QDialog;
class QWidget;

namespace ui::settings {

struct DatabaseServices;
class UpdatesLink;

// The settings keys the window binds, with their defaults.
namespace keys {
inline constexpr const char* codexModel = "macBackend.codexModel";
inline constexpr const char* codexReasoningEffort = "macBackend.codexReasoningEffort";
inline constexpr const char* relayURL = "macBackend.relayURL";
inline constexpr const char* connectionMode = "macClient.connectionMode";
inline constexpr const char* defaultCodexModel = "gpt-5.6-terra";
inline constexpr const char* defaultCodexReasoningEffort = "medium";
inline constexpr const char* defaultConnectionMode = "relay";
}  // namespace keys

// The voice model's name as the window shows it; the stored model id stays the community model's.
QString voiceModelDisplayName();

// The item that opens the recording-kind editor: a fresh id for every opening, and the kind to
// edit (none for a new one).
struct RecordingKindDraft {
    QUuid id;
    std::optional<::store::RecordingKind> kind;
    bool operator==(const RecordingKindDraft&) const = default;
};

struct SettingsServices {
    // Opens the list editor over `parent` for `existing` (none: a new list of `kind`) and returns
    // it; `done` runs once when it closes, with the saved list (none when nothing was saved or the
    // store returned none) and whether a save happened.
    using ListEditorOpener = std::function<QDialog*(::store::LibraryStore& store, std::optional<records::RecordingListPayload> existing, QString kind,
                                                    QWidget* parent,
                                                    std::function<void(std::optional<records::RecordingListPayload> saved, bool didSave)> done)>;
    ListEditorOpener openListEditor;
    // Asks for a folder over `parent`; `done` gets the chosen folder's path, or none for a cancel.
    std::function<void(QWidget* parent, std::function<void(std::optional<QString>)> done)> chooseFolder;
    // Writes summary instructions for a recording kind's title.
    std::function<QCoro::Task<platform::Expected<QString>>(QString title, QString model, QString effort, platform::CancellationToken cancel)>
        generateInstructions;
    // The speaker-profile calls, awaited: the program's run on the profile service.
    std::function<QCoro::Task<speakers::SpeakerProfilerStatus>(QString model)> profilerStatus;
    std::function<QCoro::Task<platform::Expected<bool>>(QString name, QString model)> deletePerson;
    std::function<void(::store::LibraryStore& store, bool rebuild)> startSpeakerProfileTask;
    // The phone push line.
    std::function<QCoro::Task<QString>()> pushStatus;
    // The stored relay account, read once.
    std::function<QCoro::Task<std::optional<server::relay::RelayAccountCredentials>>()> loadRelayAccount;
    // Shows the setup assistant over `parent` and returns its sheet; `closed` runs once it has
    // closed. Without it the window says the assistant is not there.
    std::function<QDialog*(QWidget* parent, std::function<void()> closed)> openSetupAssistant;
    // Whether a processing job runs (the speech-model sections lock themselves meanwhile); unset:
    // the store's processing queue is asked.
    std::function<bool(::store::LibraryStore& store)> processingActive;
    // Whether a phone pairing is stored; asked at each drawing.
    std::function<bool()> hasStoredPairing;
    // The test message to the paired phones.
    std::function<QCoro::Task<platform::Status>()> sendTestPush;
    // Whether a desktop notification service answers on the session bus.
    std::function<QCoro::Task<bool>()> notificationServiceAvailable;
    // The database backup's panels, archive service and quit; the program's own when none.
    std::shared_ptr<DatabaseServices> database;
    // The update checker; without it the updates page offers nothing to change.
    std::shared_ptr<UpdatesLink> updates;

    // The program's own: the real dialogs, the language-model service, the profiler, the relay.
    static SettingsServices program();
};

class SettingsState : public QObject {
    Q_OBJECT
public:
    // The window's view state; every window starts from these values.
    struct State {
        std::optional<QString> apnsStatus;
        std::optional<QString> markdownExportStatus;
        QList<records::LocationRulePayload> locationRules;
        QString ruleName;
        QString ruleLatitude;
        QString ruleLongitude;
        QString ruleRadius = QStringLiteral("100");
        QString ruleTags;
        QSet<QUuid> selectedRuleListIDs;
        std::optional<QUuid> editingLocationRuleID;
        std::optional<QUuid> startListID;
        std::optional<RecordingKindDraft> recordingKindDraft;
        std::optional<::store::RecordingKind> recordingKindToDelete;
        std::optional<QString> recordingKindError;
        speakers::SpeakerProfilerConfiguration speakerProfilerConfiguration;
        // Not running until the first status has arrived (the record's own default says running).
        speakers::SpeakerProfilerStatus speakerProfilerStatus = initialProfilerStatus();
        std::optional<QString> speakerProfilerMessage;
        std::optional<QString> speakerProfilerAlertMessage;
        QString speakerProfilerAlertTitle = QStringLiteral("Sprecherprofil");
        std::optional<QString> profilePendingDeletion;
        std::optional<records::TranscriptionModelOption> modelPendingDeletion;
        std::optional<SettingsCategory> selectedCategory = SettingsCategory::backend;
        bool showingSetupAssistant = false;
        std::optional<QString> relayHealthStatus;
        bool showingRelayHealthAlert = false;
        std::optional<server::relay::RelayAccountCredentials> relayAccount;
        QString relayAccountUsername;
        QString relayAccountPassword;
        QString relaySetupCode;
        QString relayInvitationCode;
        RelayAccountAction relayAccountAction = RelayAccountAction::login;
        std::optional<QString> relayAccountStatus;
        std::optional<QString> relayInviteToDisplay;
        QList<server::relay::RelayInvitation> relayInvitations;
        QList<server::relay::RelayAccountInfo> relayAccounts;
        std::optional<QString> databaseArchiveStatus;
        QSet<QString> defaultTranscriptionModelIDs;
        QString defaultPrimaryTranscriptionModelID;
        bool showingNewOrganizationList = false;
        std::optional<records::RecordingListPayload> editingOrganizationList;
        std::optional<records::RecordingListPayload> deletingOrganizationList;
        int organizationRevision = 0;
        QString newOrganizationListKind = QStringLiteral("manual");
        QString newTagName;
        std::optional<QUuid> tagTargetRecordingID;
        std::optional<QString> organizationMessage;
        // Whether the stored relay account has been read (the relay form waits for it).
        bool relayAccountLoaded = false;

        static speakers::SpeakerProfilerStatus initialProfilerStatus() {
            speakers::SpeakerProfilerStatus s;
            s.running = false;
            return s;
        }
    };

    SettingsState(::store::LibraryStore& store, RuntimeLink& runtime, SettingsServices services, QObject* parent = nullptr);
    ~SettingsState() override;

    ::store::LibraryStore& store() const { return m_store; }
    RuntimeLink& runtime() const { return m_runtime; }
    const SettingsServices& services() const { return m_services; }
    const State& state() const { return m_state; }

    // The four live settings, read from the settings at each access.
    static QString codexModel();
    static QString codexReasoningEffort();
    static QString relayURL();
    static QString connectionMode();

    // ---- Frame ----
    // The sidebar's selection (only a click sets it; none empties it).
    void selectCategory(const std::optional<SettingsCategory>& category);
    // The title of the detail column.
    QString detailTitle() const;

    // ---- Loading (each showing) ----
    // Starts both loading tasks; a run still going from an earlier showing is dropped.
    void windowShown();
    // Drops the results of the running loading tasks.
    void windowHidden();
    // The first task: the speech-model statuses and the default selection derived from them.
    QCoro::Task<void> loadModelDefaults();
    // The default speech models as stored, shown against the known catalogue.
    void readModelDefaults();
    // The second task: rules, start list, profiler configuration and status, then the push line.
    QCoro::Task<void> loadSettingsState();
    QCoro::Task<void> refreshSpeakerProfilerStatus();
    // The stored relay account, once per window.
    void loadRelayAccountOnce();
    // Stores the derived default speech models (each keeps its stored language, else "auto").
    void persistDefaultTranscriptionModels();
    // How many loading runs were started (a test waits for a run to end by it).
    int loadGeneration() const { return m_generation; }
    bool isLoading() const { return m_runningLoads > 0; }

    // ---- Recording kinds ----
    // Every kind, inactive ones included, in the store's order.
    QList<::store::RecordingKind> recordingKinds() const;
    void addRecordingKind();
    void editRecordingKind(const ::store::RecordingKind& kind);
    void requestHideRecordingKind(const ::store::RecordingKind& kind);
    void hidePendingRecordingKind();
    void cancelHideRecordingKind();
    // The editor's save; the store's error unchanged on failure (the draft stays).
    platform::Status saveRecordingKind(const QString& title, const QString& instructions);
    // The editor closed without a save.
    void closeRecordingKindEditor();

    // ---- Lists and tags ----
    // The unprotected lists, in the store's order.
    QList<records::RecordingListPayload> organizationLists() const;
    void beginNewOrganizationList(const QString& kind);
    void editOrganizationList(const records::RecordingListPayload& list);
    // The new-list sheet closed: a created list raises the revision; the kind returns to "manual".
    void finishNewOrganizationList(const std::optional<records::RecordingListPayload>& created);
    // The edit sheet closed; a save raises the revision.
    void finishEditOrganizationList(bool saved);
    void requestDeleteOrganizationList(const records::RecordingListPayload& list);
    void deletePendingList();
    void cancelDeleteList();
    // Every tag of every recording, trash included: exact duplicates dropped, sorted by the
    // locale without regard to case.
    QStringList allTags() const;
    // The recordings the tag picker offers, with their labels.
    struct TagTarget {
        QUuid id;
        QString label;
    };
    QList<TagTarget> tagTargetOptions() const;
    static QString tagTargetLabel(const records::RecordingPayload& recording);
    void setNewTagName(const QString& name);
    void setTagTargetRecordingID(const std::optional<QUuid>& id);
    bool canAssignTag() const;
    void assignTagToRecording();
    void dismissOrganizationMessage();

    // ---- Markdown export and start list ----
    // The folder shown: the stored path, or none.
    static std::optional<QString> markdownExportFolder();
    // Whether the stored folder exists and can be written to.
    static bool markdownExportFolderReachable();
    void chooseMarkdownExportFolder(QWidget* parent);
    // A folder the chooser returned (none: cancelled, nothing changes).
    void applyChosenMarkdownExportFolder(const std::optional<QString>& path);
    void removeMarkdownExportFolder();
    struct StartListOption {
        QUuid id;
        QString name;
        bool known = true;  // false for a stored id of a list that no longer exists
    };
    // "Alle" first, then the store's lists without the one of slug "all"; a stored id no list
    // has any more comes last, marked unknown.
    QList<StartListOption> startListOptions() const;
    // The person chose a start list ("Alle" removes the stored key); one the settings file did
    // not take leaves the stored one shown.
    void storeStartList(QUuid id);

    // ---- Speaker profiler ----
    void setProfilerEnabled(bool enabled);  // a person's change: saved at once
    // A slider moved: only the state changes, until a save.
    void setProfilerValue(double speakers::SpeakerProfilerConfiguration::*field, double value);
    void saveSpeakerProfilerConfiguration();
    void startSpeakerProfileAnalysis(bool rebuild);
    void requestRemoveVoiceProfile(const QString& name);
    void removePendingVoiceProfile();
    void cancelRemoveVoiceProfile();
    QCoro::Task<void> removeVoiceProfile(QString name);
    void dismissSpeakerProfilerAlert();
    // The names in plain character order.
    QStringList sortedProfileNames() const;
    // "%.2f" and the unit, with a point whatever the locale.
    static QString sliderValueText(double value, const QString& unit);

    // ---- Location rules ----
    void setRuleName(const QString& v);
    void setRuleLatitude(const QString& v);
    void setRuleLongitude(const QString& v);
    void setRuleRadius(const QString& v);
    void setRuleTags(const QString& v);
    void setRuleListSelected(const QUuid& id, bool on);
    // The unprotected manual lists a rule can add recordings to.
    QList<records::RecordingListPayload> ruleListCandidates() const;
    void editLocationRule(const records::LocationRulePayload& rule);
    void applyLocationRule(const records::LocationRulePayload& rule);
    void deleteLocationRule(const records::LocationRulePayload& rule);
    void saveLocationRule();
    void resetLocationRuleForm();
    // The outcome of the last rule action that has one to tell (a store error, a vanished rule,
    // the counts of an application); none otherwise.
    const std::optional<QString>& locationRuleMessage() const { return m_ruleMessage; }
    bool locationRuleMessageIsError() const { return m_ruleMessageIsError; }
    // The rule form's number rule: the whole text a C-locale number, no blanks.
    static std::optional<double> parseRuleNumber(const QString& text);
    // Tags split at ",", trimmed, empty pieces dropped; order, case and duplicates kept.
    static QStringList parseRuleTags(const QString& text);
    // The row's second line: "%.5f, %.5f · Radius %.0f m".
    static QString ruleSummary(const records::LocationRulePayload& rule);

    // ---- Speech models (confirmation) ----
    void requestDeleteModel(const records::TranscriptionModelOption& model);
    // Starts removing the model's files and closes the confirmation at once.
    void deletePendingModel();
    void cancelDeleteModel();

    // ---- Speech-model defaults and the push line (written by their pages' own state) ----
    void setDefaultTranscriptionModels(const QSet<QString>& ids, const QString& primary);
    void setApnsStatus(const std::optional<QString>& line);

    // ---- Pairing (frame) ----
    void showSetupAssistant();
    // The assistant closed in any way: an unpaired controller ends its offer and keep-alive.
    void setupAssistantClosed();

Q_SIGNALS:
    void changed();

private:
    template <class T>
    void set(T& field, const T& value) {
        field = value;
        Q_EMIT changed();
    }
    bool loadIsCurrent(int generation) const { return generation == m_generation; }
    // The start list as stored, "Alle" where none is.
    std::optional<QUuid> storedStartList();

    ::store::LibraryStore& m_store;
    RuntimeLink& m_runtime;
    SettingsServices m_services;
    State m_state;
    int m_generation = 0;
    int m_runningLoads = 0;
    bool m_relayAccountRequested = false;
    std::optional<QString> m_ruleMessage;
    bool m_ruleMessageIsError = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace ui::settings
