/*
 * Holds the state behind the settings window and carries out the actions of its pages. Pages read
 * m_state and call methods here, which work on the store, the runtime or a replaceable service and
 * then emit changed so that the page redraws. Destructive actions take two steps: a request method
 * fills a pending field, and a second method either carries it out or clears it. Slow work runs in
 * coroutines nobody waits for; after each wait they check that the object still exists, and the
 * window's loads also check that their showing is still current.
 */
#include "ui/settings/settings_state.h"

#include "library/field_edits.h"
#include "library/location_rules.h"
#include "library/markdown_export.h"
#include "pairing/identity.h"
#include "pairing/relay_transport.h"
#include "platform/numbers.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "processing/speaker_edits.h"
#include "records/model_choice.h"
#include "server/relay/handshake_client.h"
#include "speakers/profile_service.h"
#include "store/library_store.h"
#include "ui/kit/formats.h"
#include "ui/settings/connection_state.h"
#include "ui/settings/notifications_state.h"
#include "ui/kit/file_choosers.h"

#include <QCollator>
#include <QFileDialog>
#include <QLocale>
#include <algorithm>

using store::RecordingKind;

using records::LocationRulePayload;
using records::RecordingListPayload;
using records::TranscriptionModelOption;

namespace ui::settings {

QString voiceModelDisplayName() { return QStringLiteral("Ripplevox Community-1 (ONNX · CPU)"); }

namespace {

QString trimmed(const QString& s) { return platform::text::trimmed(s); }

// Collator of the current locale that ignores case. Sorting the tags and looking for an existing
// tag both use it, so the two agree on which spellings count as equal.
QCollator localeCollator() {
    QCollator c{QLocale()};
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
}

}  // namespace

// Fills the services with the real implementations. The methods below that call a service test it
// first, so a SettingsServices with empty entries works too and skips those actions.
SettingsServices SettingsServices::program() {
    SettingsServices s;
    // Opens the dialog without blocking and later calls done once: with the chosen path, or with
    // nullopt if the dialog closed without a choice.
    s.chooseFolder = [](QWidget* parent, std::function<void(std::optional<QString>)> done) {
        auto* dialog = new QFileDialog(parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Ordner verwenden"));
        kit::openChooserIn(dialog, QStringLiteral("markdownExport"), kit::ChooserStart::home);
        // Shared by both handlers, which run after this function has returned. The finished signal
        // also follows a successful choice; without the flag, done would be called a second time
        // with nullopt and look like a cancelled dialog.
        auto answered = std::make_shared<bool>(false);
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& path) {
            *answered = true;
            done(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
        });
        QObject::connect(dialog, &QDialog::finished, dialog, [done, answered](int) {
            if (!*answered) done(std::nullopt);
        });
        // Returns at once, so the dialog must live on the heap; WA_DeleteOnClose frees it when it
        // closes.
        dialog->open();
    };
    s.generateInstructions = [](QString title, QString model, QString effort, platform::CancellationToken cancel) {
        return llm::LlmService::shared().generateRecordingKindInstructions(title, model, effort, cancel);
    };
    s.profilerStatus = [](QString model) { return speakers::ProfileService::shared().status(model); };
    s.deletePerson = [](QString name, QString model) { return speakers::ProfileService::shared().deletePerson(name, model); };
    s.startSpeakerProfileTask = [](store::LibraryStore& store, bool rebuild) {
        auto started = speakers::startSpeakerProfileTask(store, rebuild, processing::scheduleSpeakerProfileAnalysis);
        Q_UNUSED(started);  // eager; the settings page does not wait for the analyses
    };
    s.pushStatus = [] { return pushStatusLine(); };
    s.loadRelayAccount = [] { return server::relay::loadRelayAccount(); };
    addNotificationServices(s);
    return s;
}

SettingsState::SettingsState(store::LibraryStore& store, RuntimeLink& runtime, SettingsServices services, QObject* parent)
    : QObject(parent), m_store(store), m_runtime(runtime), m_services(std::move(services)) {
    // The default speech models may be stored elsewhere too (the setup assistant, the phone's
    // API): the page follows what is stored once the catalogue is known.
    connect(&platform::SettingsNotice::shared(), &platform::SettingsNotice::changed, this, [this](const QString& key) {
        // The notice covers the whole settings file; only the two keys that readModelDefaults
        // depends on matter here.
        if (key != QLatin1String(records::models::kDefaultModelsKey) && key != QLatin1String(records::models::kDefaultPrimaryModelKey)) return;
        // While the catalogue is empty, no stored model would count as available and
        // readModelDefaults would replace the selection with an empty one.
        if (!m_runtime.transcriptionModels().statuses.isEmpty()) readModelDefaults();
    });
}

SettingsState::~SettingsState() { *m_alive = false; }

// ---- Live settings --------------------------------------------------------------------------------

QString SettingsState::codexModel() {
    // Read from the settings at each call and not kept in m_state, so a value stored elsewhere is
    // seen the next time. The second argument is the default for a key without a value.
    return platform::Settings::shared().string(QString::fromLatin1(keys::codexModel), QString::fromLatin1(keys::defaultCodexModel));
}
QString SettingsState::codexReasoningEffort() {
    return platform::Settings::shared().string(QString::fromLatin1(keys::codexReasoningEffort),
                                               QString::fromLatin1(keys::defaultCodexReasoningEffort));
}
QString SettingsState::relayURL() { return platform::Settings::shared().string(QString::fromLatin1(keys::relayURL), QString()); }
QString SettingsState::connectionMode() {
    return platform::Settings::shared().string(QString::fromLatin1(keys::connectionMode), QString::fromLatin1(keys::defaultConnectionMode));
}

// ---- Frame ----------------------------------------------------------------------------------------

void SettingsState::selectCategory(const std::optional<SettingsCategory>& category) { set(m_state.selectedCategory, category); }

// With no category selected the title is that of the backend category.
QString SettingsState::detailTitle() const { return title(m_state.selectedCategory.value_or(SettingsCategory::backend)); }

// Changes only what is shown. Storing the choice is left to persistDefaultTranscriptionModels.
// Both fields are set before the one signal, so no page sees the new set with the old primary
// model.
void SettingsState::setDefaultTranscriptionModels(const QSet<QString>& ids, const QString& primary) {
    m_state.defaultTranscriptionModelIDs = ids;
    m_state.defaultPrimaryTranscriptionModelID = primary;
    Q_EMIT changed();
}

void SettingsState::setApnsStatus(const std::optional<QString>& line) { set(m_state.apnsStatus, line); }

void SettingsState::showSetupAssistant() { set(m_state.showingSetupAssistant, true); }

void SettingsState::setupAssistantClosed() {
    m_state.showingSetupAssistant = false;
    // Closing the assistant before pairing succeeded withdraws the open offer and stops the
    // heartbeat monitoring; with a pairing in place both are left alone.
    if (!m_runtime.pairing().paired) {
        m_runtime.cancelPairingOffer();
        m_runtime.stopHeartbeatMonitoring();
    }
    Q_EMIT changed();
}

// ---- Loading --------------------------------------------------------------------------------------

void SettingsState::windowShown() {
    // Must come before the loads, as each of them remembers the current number when it starts.
    // Hiding raises it as well: a load started at 1 is out of date once hiding makes it 2, and
    // stays so when the next showing makes it 3.
    ++m_generation;
    loadRelayAccountOnce();
    auto models = loadModelDefaults();
    auto state = loadSettingsState();
    // The tasks start at once and run on after their handles are dropped; the pages learn of the
    // results through changed.
    Q_UNUSED(models);
    Q_UNUSED(state);
}

void SettingsState::windowHidden() { ++m_generation; }

QCoro::Task<void> SettingsState::loadModelDefaults() {
    // The object may be destroyed during the wait. The QPointer turns null then, and no member may
    // be touched before it has been checked.
    QPointer<SettingsState> self(this);
    const int generation = m_generation;
    ++m_runningLoads;
    co_await m_runtime.refreshTranscriptionModelStatuses();
    if (!self) co_return;
    // Lowered before readModelDefaults emits changed, so that whoever reacts to the signal already
    // sees this load as finished.
    --m_runningLoads;
    if (!loadIsCurrent(generation)) {
        // The result of an outdated load is dropped, but the count of running loads has changed,
        // so the signal is still needed.
        Q_EMIT changed();
        co_return;
    }
    readModelDefaults();
}

// What the page shows is what is stored, read against the catalogue; showing it writes nothing,
// so a default nobody chose stays the built-in one.
void SettingsState::readModelDefaults() {
    // Example with the catalogue A, B, C: if B and X are stored as enabled, X is dropped and B
    // remains. If the stored primary model is X, the primary becomes B, the first default in
    // catalogue order. If no stored entry remains, A becomes both the default and the primary
    // model.
    const auto statuses = m_runtime.transcriptionModels().statuses;
    QSet<QString> available;
    for (const auto& s : statuses) available.insert(s.model.id);
    QSet<QString> defaults;
    for (const auto& entry : records::models::defaultTranscriptionModels())
        if (entry.enabled && available.contains(entry.modelID)) defaults.insert(entry.modelID);
    if (defaults.isEmpty() && !statuses.isEmpty()) defaults.insert(statuses.first().model.id);
    m_state.defaultTranscriptionModelIDs = defaults;
    QString primary;
    const auto stored = records::models::defaultPrimaryModel();
    if (stored && defaults.contains(*stored)) {
        primary = *stored;
    } else {
        // Walks the catalogue rather than the set, because a QSet has no fixed order and the
        // primary model could differ from run to run.
        for (const auto& s : statuses)
            if (defaults.contains(s.model.id)) {
                primary = s.model.id;
                break;
            }
    }
    m_state.defaultPrimaryTranscriptionModelID = primary;
    Q_EMIT changed();
}

void SettingsState::persistDefaultTranscriptionModels() {
    // An empty selection is not written, so the choice stored before stays in force.
    if (m_state.defaultTranscriptionModelIDs.isEmpty()) return;
    QStringList listed;
    for (const auto& s : m_runtime.transcriptionModels().statuses) listed << s.model.id;
    records::models::saveChosenDefaultModels(listed, m_state.defaultTranscriptionModelIDs, m_state.defaultPrimaryTranscriptionModelID);
}

QCoro::Task<void> SettingsState::loadSettingsState() {
    QPointer<SettingsState> self(this);
    const int generation = m_generation;
    ++m_runningLoads;
    // Everything up to the first co_await runs within the caller's call. Rules, start list and
    // profiler settings are thus on show before the slower queries answer.
    m_state.locationRules = library::locationRulesPayload(m_store);
    m_state.startListID = storedStartList();
    // Has to be loaded before refreshSpeakerProfilerStatus, which takes the model it asks about
    // from this configuration.
    m_state.speakerProfilerConfiguration = speakers::speakerProfilerConfiguration();
    Q_EMIT changed();
    co_await refreshSpeakerProfilerStatus();
    if (!self) co_return;
    // Checked before and after the query: a window hidden meanwhile spares the query or discards
    // its answer.
    if (loadIsCurrent(generation) && m_services.pushStatus) {
        const QString line = co_await m_services.pushStatus();
        if (!self) co_return;
        if (loadIsCurrent(generation)) m_state.apnsStatus = line;
    }
    // Reached by outdated loads as well, so the count goes back down on each path on which the
    // object still exists.
    --m_runningLoads;
    Q_EMIT changed();
}

QCoro::Task<void> SettingsState::refreshSpeakerProfilerStatus() {
    // Copied before the wait, so the query keeps its own model name even if the configuration is
    // replaced meanwhile.
    const QString model = m_state.speakerProfilerConfiguration.model;
    if (!m_services.profilerStatus) co_return;
    QPointer<SettingsState> self(this);
    speakers::SpeakerProfilerStatus status = co_await m_services.profilerStatus(model);
    if (!self) co_return;
    m_state.speakerProfilerStatus = std::move(status);
    Q_EMIT changed();
}

void SettingsState::loadRelayAccountOnce() {
    if (m_relayAccountRequested) return;
    // Set before the load starts, not after it ends; showing the window again during a slow load
    // would otherwise start a second one.
    m_relayAccountRequested = true;
    if (!m_services.loadRelayAccount) {
        set(m_state.relayAccountLoaded, true);
        return;
    }
    // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
    // into the coroutine, whereas captures live in the lambda object, which is gone at the end of
    // this statement while the coroutine may still be waiting.
    [](QPointer<SettingsState> self, std::function<QCoro::Task<std::optional<server::relay::RelayAccountCredentials>>()> load)
        -> QCoro::Task<void> {
        auto account = co_await load();
        if (!self) co_return;
        self->m_state.relayAccount = account;
        // Means that the query has been answered, not that there is an account: relayAccount can
        // still be empty.
        self->m_state.relayAccountLoaded = true;
        Q_EMIT self->changed();
    }(QPointer<SettingsState>(this), m_services.loadRelayAccount);
}

// ---- Recording kinds ------------------------------------------------------------------------------

QList<RecordingKind> SettingsState::recordingKinds() const { return m_store.recordingKinds(true); }

// A draft without a kind tells saveRecordingKind to create one. The new id makes this draft differ
// from any earlier one, even if both are empty otherwise.
void SettingsState::addRecordingKind() { set(m_state.recordingKindDraft, std::optional<RecordingKindDraft>(RecordingKindDraft{QUuid::createUuid(), std::nullopt})); }

void SettingsState::editRecordingKind(const RecordingKind& kind) {
    set(m_state.recordingKindDraft, std::optional<RecordingKindDraft>(RecordingKindDraft{QUuid::createUuid(), kind}));
}

void SettingsState::requestHideRecordingKind(const RecordingKind& kind) { set(m_state.recordingKindToDelete, std::optional<RecordingKind>(kind)); }

void SettingsState::hidePendingRecordingKind() {
    if (m_state.recordingKindToDelete) {
        auto hidden = m_store.deleteRecordingKind(m_state.recordingKindToDelete->id);
        // A failed attempt leaves its text in recordingKindError, which the page shows in its red
        // line. The pending kind is cleared either way, so the confirmation ends.
        if (!hidden) m_state.recordingKindError = hidden.errorMessage();
    }
    m_state.recordingKindToDelete.reset();
    Q_EMIT changed();
}

void SettingsState::cancelHideRecordingKind() { set(m_state.recordingKindToDelete, std::optional<RecordingKind>()); }

platform::Status SettingsState::saveRecordingKind(const QString& title, const QString& instructions) {
    const auto draft = m_state.recordingKindDraft;
    // The draft decides: one that carries a kind updates it by id, one without a kind, or no draft
    // at all, creates a new entry.
    auto saved = draft && draft->kind ? m_store.updateRecordingKind(draft->kind->id, title, instructions)
                                      : m_store.createRecordingKind(title, instructions);
    // The error goes back to the caller and the draft stays in place, so the editor can remain
    // open with what was typed.
    if (!saved) return platform::Status(saved.error());
    m_state.recordingKindError.reset();
    m_state.recordingKindDraft.reset();
    Q_EMIT changed();
    return {};
}

void SettingsState::closeRecordingKindEditor() { set(m_state.recordingKindDraft, std::optional<RecordingKindDraft>()); }

// ---- Lists and tags -------------------------------------------------------------------------------

QList<RecordingListPayload> SettingsState::organizationLists() const {
    QList<RecordingListPayload> out;
    // Protected lists are left out, so the page offers only lists that may be edited or deleted.
    for (const auto& l : m_store.listsPayload().lists)
        if (!l.isProtected) out.append(l);
    return out;
}

void SettingsState::beginNewOrganizationList(const QString& kind) {
    m_state.newOrganizationListKind = kind;
    m_state.showingNewOrganizationList = true;
    Q_EMIT changed();
}

void SettingsState::editOrganizationList(const RecordingListPayload& list) {
    set(m_state.editingOrganizationList, std::optional<RecordingListPayload>(list));
}

void SettingsState::finishNewOrganizationList(const std::optional<RecordingListPayload>& created) {
    // The revision goes up only when a list was created. Cancelling just closes the form and puts
    // the kind back to "manual" for the next time.
    if (created) ++m_state.organizationRevision;
    m_state.newOrganizationListKind = QStringLiteral("manual");
    m_state.showingNewOrganizationList = false;
    Q_EMIT changed();
}

void SettingsState::finishEditOrganizationList(bool saved) {
    if (saved) ++m_state.organizationRevision;
    m_state.editingOrganizationList.reset();
    Q_EMIT changed();
}

void SettingsState::requestDeleteOrganizationList(const RecordingListPayload& list) {
    set(m_state.deletingOrganizationList, std::optional<RecordingListPayload>(list));
}

void SettingsState::deletePendingList() {
    // Counts as a change of the lists only if the store reports success; the confirmation is
    // closed in either case.
    if (m_state.deletingOrganizationList && m_store.deleteList(m_state.deletingOrganizationList->id)) ++m_state.organizationRevision;
    m_state.deletingOrganizationList.reset();
    Q_EMIT changed();
}

void SettingsState::cancelDeleteList() { set(m_state.deletingOrganizationList, std::optional<RecordingListPayload>()); }

QStringList SettingsState::allTags() const {
    QStringList tags;
    QSet<QString> seen;
    for (const auto& r : m_store.allRecordingPayloads())
        for (const auto& t : r.tags)
            if (!seen.contains(t)) {
                seen.insert(t);
                tags.append(t);
            }
    const QCollator collator = localeCollator();
    // The collator treats spellings that differ only in case as equal; the stable sort keeps these
    // in the order in which the recordings supplied them.
    std::stable_sort(tags.begin(), tags.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return tags;
}

QString SettingsState::tagTargetLabel(const records::RecordingPayload& r) {
    // Takes the first that is present: the title, the start time, or the first 8 characters of the
    // id.
    if (r.title) return *r.title;
    if (r.startedAt) return QStringLiteral("Aufnahme · ") + kit::dateTimeText(*r.startedAt);
    return QStringLiteral("Aufnahme · ") + platform::uuid::toText(r.id).left(8);
}

QList<SettingsState::TagTarget> SettingsState::tagTargetOptions() const {
    QList<TagTarget> out;
    for (const auto& r : m_store.allRecordingPayloads()) out.append({r.id, tagTargetLabel(r)});
    return out;
}

void SettingsState::setNewTagName(const QString& name) { set(m_state.newTagName, name); }
void SettingsState::setTagTargetRecordingID(const std::optional<QUuid>& id) { set(m_state.tagTargetRecordingID, id); }

// The same two conditions that assignTagToRecording checks, so an enabled button does not lead to
// its first early return.
bool SettingsState::canAssignTag() const { return !trimmed(m_state.newTagName).isEmpty() && m_state.tagTargetRecordingID.has_value(); }

void SettingsState::assignTagToRecording() {
    const QString name = trimmed(m_state.newTagName);
    if (name.isEmpty() || !m_state.tagTargetRecordingID) return;
    // Reads the tags as they are now, because setTags receives the complete list: existing tags
    // missing from it would be lost.
    const auto detail = m_store.recordingDetail(*m_state.tagTargetRecordingID, false);
    if (!detail) return;
    QStringList tags = detail->tags;
    const QCollator collator = localeCollator();
    // The comparison ignores case: typing "arbeit" for a recording tagged "Arbeit" adds nothing
    // and keeps the existing spelling, yet the message still reports success.
    const bool present = std::any_of(tags.begin(), tags.end(), [&](const QString& t) { return collator.compare(t, name) == 0; });
    if (!present) tags.append(name);
    if (library::setTags(m_store, *m_state.tagTargetRecordingID, tags)) {
        // Cleared only on success, so a failed attempt keeps the typed name. The chosen recording
        // stays selected and can take another tag.
        m_state.newTagName.clear();
        m_state.organizationMessage = QStringLiteral("Tag ‚%1‘ wurde der Aufnahme zugeordnet.").arg(name);
    } else {
        m_state.organizationMessage = QStringLiteral("Das Tag konnte der Aufnahme nicht zugeordnet werden.");
    }
    Q_EMIT changed();
}

void SettingsState::dismissOrganizationMessage() { set(m_state.organizationMessage, std::optional<QString>()); }

// ---- Markdown export and start list ---------------------------------------------------------------

std::optional<QString> SettingsState::markdownExportFolder() { return library::resolveMarkdownExportFolder(); }
bool SettingsState::markdownExportFolderReachable() { return library::markdownExportFolderReachable(); }

void SettingsState::chooseMarkdownExportFolder(QWidget* parent) {
    if (!m_services.chooseFolder) return;
    // The answer arrives after this method has returned, possibly after the settings state is
    // gone; the QPointer turns such a late answer into a no-op.
    QPointer<SettingsState> self(this);
    m_services.chooseFolder(parent, [self](std::optional<QString> path) {
        if (self) self->applyChosenMarkdownExportFolder(path);
    });
}

void SettingsState::applyChosenMarkdownExportFolder(const std::optional<QString>& path) {
    // No path means that the dialog was cancelled; folder and status line stay as they were.
    if (!path) return;
    // A relative path such as "notes/export" would depend on the working directory, so it is
    // refused before anything is stored.
    if (path->isEmpty() || !QDir::isAbsolutePath(*path)) {
        set(m_state.markdownExportStatus,
            std::optional<QString>(QStringLiteral("Ordner konnte nicht gespeichert werden: Der Pfad ist kein absoluter Ordnerpfad.")));
        return;
    }
    // Stored before the status changes, so a redraw caused by the new status already reads the new
    // folder.
    library::setMarkdownExportFolder(*path);
    set(m_state.markdownExportStatus, std::optional<QString>(QStringLiteral("Exportordner gespeichert.")));
}

void SettingsState::removeMarkdownExportFolder() {
    library::removeMarkdownExportFolder();
    set(m_state.markdownExportStatus, std::optional<QString>(QStringLiteral("Exportordner entfernt.")));
}

QList<SettingsState::StartListOption> SettingsState::startListOptions() const {
    // "Alle" comes first under its fixed id, which also makes it row 0, the picker's fallback.
    QList<StartListOption> out{{RecordingListPayload::allListID, QStringLiteral("Alle"), true}};
    // No stored id and the id of "Alle" need no search among the lists; any other id has to turn
    // up in the loop below.
    bool storedKnown = !m_state.startListID || *m_state.startListID == RecordingListPayload::allListID;
    for (const auto& l : m_store.listsPayload().lists) {
        // The store's own entry with the slug "all" is skipped, as "Alle" was already added by
        // hand above.
        if (l.slug && *l.slug == QLatin1String("all")) continue;
        out.append({l.id, l.name, true});
        if (m_state.startListID && l.id == *m_state.startListID) storedKnown = true;
    }
    // A stored list that is gone keeps its place in the setting; the picker says so instead of
    // falling back to another entry.
    if (!storedKnown) out.append({*m_state.startListID, QStringLiteral("Nicht mehr vorhandene Liste"), false});
    return out;
}

std::optional<QUuid> SettingsState::storedStartList() {
    // The store has no id for "Alle", so a missing value is translated to allListID.
    // storeStartList makes the reverse translation when it saves.
    return m_store.listsPayload().startListID.value_or(RecordingListPayload::allListID);
}

void SettingsState::storeStartList(QUuid id) {
    // By value: storing notifies the page, which rebuilds the options the id may have come from.
    // A choice the settings file did not take is not shown as made: the picker goes back to the
    // list that is stored.
    const bool saved = m_store.saveStartListID(id == RecordingListPayload::allListID ? std::nullopt : std::optional<QUuid>(id)).ok();
    set(m_state.startListID, saved ? std::optional<QUuid>(id) : storedStartList());
}

// ---- Speaker profiler -----------------------------------------------------------------------------

void SettingsState::setProfilerEnabled(bool enabled) {
    // A switch is stored at once, unlike the values set through setProfilerValue.
    m_state.speakerProfilerConfiguration.enabled = enabled;
    saveSpeakerProfilerConfiguration();
}

void SettingsState::setProfilerValue(double speakers::SpeakerProfilerConfiguration::*field, double value) {
    // The member pointer names the field to change, so one method serves all numeric settings.
    // Only the state changes here; saveSpeakerProfilerConfiguration has to follow to normalise and
    // store the value.
    m_state.speakerProfilerConfiguration.*field = value;
    Q_EMIT changed();
}

void SettingsState::saveSpeakerProfilerConfiguration() {
    // Normalised before encoding, and the result is put back into the state, so the page shows the
    // values that are encoded and not the raw input.
    m_state.speakerProfilerConfiguration = speakers::normalizeSpeakerProfilerConfiguration(m_state.speakerProfilerConfiguration);
    speakers::encodeSpeakerProfilerConfiguration(m_state.speakerProfilerConfiguration);
    m_state.speakerProfilerMessage = QStringLiteral("Sprecherprofil-Einstellungen gespeichert.");
    Q_EMIT changed();
    // The status belongs to the configured model, so it is queried again. The confirmation message
    // does not wait for the answer.
    auto refresh = refreshSpeakerProfilerStatus();
    Q_UNUSED(refresh);
}

void SettingsState::startSpeakerProfileAnalysis(bool rebuild) {
    if (m_services.startSpeakerProfileTask) m_services.startSpeakerProfileTask(m_store, rebuild);
}

void SettingsState::requestRemoveVoiceProfile(const QString& name) { set(m_state.profilePendingDeletion, std::optional<QString>(name)); }

void SettingsState::removePendingVoiceProfile() {
    // Copied first, because the field is cleared before the name is used.
    const auto name = m_state.profilePendingDeletion;
    // The confirmation is done before the removal reports: its field is clear by then.
    set(m_state.profilePendingDeletion, std::optional<QString>());
    if (name) {
        auto removal = removeVoiceProfile(*name);
        Q_UNUSED(removal);
    }
}

void SettingsState::cancelRemoveVoiceProfile() { set(m_state.profilePendingDeletion, std::optional<QString>()); }

// The name is taken by value, since the caller's copy is gone while this coroutine still waits and
// needs it for the messages.
QCoro::Task<void> SettingsState::removeVoiceProfile(QString name) {
    QPointer<SettingsState> self(this);
    const QString model = m_state.speakerProfilerConfiguration.model;
    // Starting value for the case without a service: it leads to the message that no profile was
    // found.
    platform::Expected<bool> removed(false);
    if (m_services.deletePerson) removed = co_await m_services.deletePerson(name, model);
    if (!self) co_return;
    // Three outcomes: an error, true for a removed profile, and false when the chosen model had
    // none under this name.
    if (!removed) {
        m_state.speakerProfilerAlertTitle = QStringLiteral("Stimmprofil konnte nicht entfernt werden");
        m_state.speakerProfilerAlertMessage = removed.errorMessage();
    } else if (*removed) {
        m_state.speakerProfilerAlertTitle = QStringLiteral("Stimmprofil entfernt");
        m_state.speakerProfilerAlertMessage =
            QStringLiteral("Profil ‚%1‘ wurde für das ausgewählte Stimm-Modell entfernt. Sprechername und Zuordnungen bleiben erhalten.").arg(name);
    } else {
        m_state.speakerProfilerAlertTitle = QStringLiteral("Kein Stimmprofil gefunden");
        m_state.speakerProfilerAlertMessage =
            QStringLiteral("Für „%1“ wurde im ausgewählten Stimm-Modell kein Profil gefunden. Sprechername und Zuordnungen wurden nicht verändert.")
                .arg(name);
    }
    Q_EMIT changed();
    // Runs after each outcome, so the list of profile names is up to date even when the removal
    // failed.
    co_await refreshSpeakerProfilerStatus();
}

void SettingsState::dismissSpeakerProfilerAlert() { set(m_state.speakerProfilerAlertMessage, std::optional<QString>()); }

QStringList SettingsState::sortedProfileNames() const {
    QStringList names = m_state.speakerProfilerStatus.profileNames;
    // Compares by character code, not by locale as the tags do: "Berta" comes before "anna",
    // because capital letters have lower codes.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    return names;
}

// The unit is appended directly, so a space between number and unit has to be part of the unit
// text.
QString SettingsState::sliderValueText(double value, const QString& unit) { return platform::numbers::fixed(value, 2) + unit; }

// ---- Speech models -------------------------------------------------------------------------------

void SettingsState::requestDeleteModel(const TranscriptionModelOption& model) {
    set(m_state.modelPendingDeletion, std::optional<TranscriptionModelOption>(model));
}

void SettingsState::deletePendingModel() {
    // Copied before the pending field is cleared, as the id is still needed for the deletion.
    const auto model = m_state.modelPendingDeletion;
    set(m_state.modelPendingDeletion, std::optional<TranscriptionModelOption>());
    if (model) {
        // Its outcome shows in the runtime's model state; the confirmation does not wait for it.
        auto deletion = m_runtime.deleteTranscriptionModel(model->id);
        Q_UNUSED(deletion);
    }
}

void SettingsState::cancelDeleteModel() { set(m_state.modelPendingDeletion, std::optional<TranscriptionModelOption>()); }

// ---- Location rules -------------------------------------------------------------------------------

void SettingsState::setRuleName(const QString& v) { set(m_state.ruleName, v); }
// The form keeps the text exactly as typed, even if it is not a number yet; saveLocationRule does
// the parsing.
void SettingsState::setRuleLatitude(const QString& v) { set(m_state.ruleLatitude, v); }
void SettingsState::setRuleLongitude(const QString& v) { set(m_state.ruleLongitude, v); }
void SettingsState::setRuleRadius(const QString& v) { set(m_state.ruleRadius, v); }
void SettingsState::setRuleTags(const QString& v) { set(m_state.ruleTags, v); }

void SettingsState::setRuleListSelected(const QUuid& id, bool on) {
    if (on)
        m_state.selectedRuleListIDs.insert(id);
    else
        m_state.selectedRuleListIDs.remove(id);
    Q_EMIT changed();
}

QList<RecordingListPayload> SettingsState::ruleListCandidates() const {
    QList<RecordingListPayload> out;
    for (const auto& l : m_store.listsPayload().lists)
        if (!l.isProtected && l.kind == QLatin1String("manual")) out.append(l);
    return out;
}

void SettingsState::editLocationRule(const LocationRulePayload& rule) {
    // This id makes the next save update the rule instead of creating one, until
    // resetLocationRuleForm clears it.
    m_state.editingLocationRuleID = rule.id;
    m_state.ruleName = rule.name;
    m_state.ruleLatitude = platform::numbers::doubleDescription(rule.latitude);
    m_state.ruleLongitude = platform::numbers::doubleDescription(rule.longitude);
    m_state.ruleRadius = platform::numbers::doubleDescription(rule.radiusMeters);
    // Joined with commas, the separator at which parseRuleTags splits the text again when the form
    // is saved.
    m_state.ruleTags = rule.tags.join(QStringLiteral(", "));
    m_state.selectedRuleListIDs = QSet<QUuid>(rule.listIDs.begin(), rule.listIDs.end());
    // A message left from an earlier action does not belong to the rule now opened.
    m_ruleMessage.reset();
    Q_EMIT changed();
}

void SettingsState::applyLocationRule(const LocationRulePayload& rule) {
    // Applies this one rule to the existing recordings. Only a failure sets a message and emits
    // changed here.
    auto applied = library::applyLocationRulesToAll(m_store, rule.id);
    if (!applied) {
        m_ruleMessage = applied.errorMessage();
        m_ruleMessageIsError = true;
        Q_EMIT changed();
    }
}

void SettingsState::deleteLocationRule(const LocationRulePayload& rule) {
    auto deleted = library::deleteLocationRule(m_store, rule.id);
    if (!deleted) {
        m_ruleMessage = deleted.errorMessage();
        m_ruleMessageIsError = true;
    }
    // Read again after a failure too, so the rows match what the store holds. The form is left
    // alone: if it still shows the deleted rule, saving it reports that the rule no longer exists.
    m_state.locationRules = library::locationRulesPayload(m_store);
    Q_EMIT changed();
}

std::optional<double> SettingsState::parseRuleNumber(const QString& text) { return platform::numbers::parseDouble(text); }

QStringList SettingsState::parseRuleTags(const QString& text) {
    QStringList tags;
    // "Büro, , Kunde," gives "Büro" and "Kunde": the split drops the empty piece at the end, and
    // the check after trimming drops the one made of a space.
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString t = trimmed(piece);
        if (!t.isEmpty()) tags.append(t);
    }
    return tags;
}

QString SettingsState::ruleSummary(const LocationRulePayload& rule) {
    // Latitude 48.137154, longitude 11.576124 and radius 100 give "48.13715, 11.57612 · Radius 100
    // m". The decimal point does not depend on the locale.
    return QString::asprintf("%.5f, %.5f · Radius %.0f m", rule.latitude, rule.longitude, rule.radiusMeters);
}

void SettingsState::saveLocationRule() {
    const auto latitude = parseRuleNumber(m_state.ruleLatitude);
    const auto longitude = parseRuleNumber(m_state.ruleLongitude);
    const auto radius = parseRuleNumber(m_state.ruleRadius);
    // Invalid input ends the save without a message and leaves the form as it is; the same holds
    // for the checks that follow.
    if (!latitude || !longitude || !radius) return;
    // The limits themselves are allowed, for example a radius of exactly 10 m. The comparisons are
    // negated so that NaN is refused: any comparison with NaN is false, and a plain "> 90" would
    // let it through.
    if (!(std::abs(*latitude) <= 90) || !(std::abs(*longitude) <= 180) || !(*radius >= 10 && *radius <= 100000)) return;
    if (trimmed(m_state.ruleName).isEmpty()) return;
    const QStringList tags = parseRuleTags(m_state.ruleTags);
    // A rule needs something to assign, at least one tag or one list.
    if (tags.isEmpty() && m_state.selectedRuleListIDs.isEmpty()) return;
    const QList<QUuid> listIDs(m_state.selectedRuleListIDs.begin(), m_state.selectedRuleListIDs.end());

    if (!m_state.editingLocationRuleID) {
        auto created = library::createLocationRule(m_store, m_state.ruleName, *latitude, *longitude, *radius, tags, listIDs);
        if (!created) {
            // Nothing was stored: no row for it, and the typed form stays for another try.
            m_ruleMessage = created.errorMessage();
            m_ruleMessageIsError = true;
            Q_EMIT changed();
            return;
        }
        // The created rule is appended as returned, which spares reading all the rules again.
        m_state.locationRules.append(*created);
    } else {
        auto updated = library::updateLocationRule(m_store, *m_state.editingLocationRuleID, m_state.ruleName, *latitude, *longitude, *radius,
                                                   tags, listIDs);
        // Read before the outcome is checked, so the row of a rule deleted meanwhile disappears
        // even though the update failed.
        m_state.locationRules = library::locationRulesPayload(m_store);
        // Two kinds of failure: no result means that saving failed, a result of false that the
        // rule is gone.
        if (!updated || !*updated) {
            // The typed form is kept: a rule deleted meanwhile, or a failed save, loses no input.
            m_ruleMessage = updated ? QStringLiteral("Regel existiert nicht mehr") : updated.errorMessage();
            m_ruleMessageIsError = true;
            Q_EMIT changed();
            return;
        }
    }
    m_ruleMessage.reset();
    resetLocationRuleForm();
}

void SettingsState::resetLocationRuleForm() {
    // Without this id the next save creates a new rule.
    m_state.editingLocationRuleID.reset();
    m_state.ruleName.clear();
    m_state.ruleLatitude.clear();
    m_state.ruleLongitude.clear();
    m_state.ruleTags.clear();
    // The radius starts at 100 rather than empty, a value within the limits that saveLocationRule
    // checks.
    m_state.ruleRadius = QStringLiteral("100");
    m_state.selectedRuleListIDs.clear();
    Q_EMIT changed();
}

}  // namespace ui::settings
