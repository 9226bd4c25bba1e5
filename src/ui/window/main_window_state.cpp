/*
 * Turns clicks and input of the main window into changes of one state struct, and derives from
 * that struct and the library store what the window shows. An action changes the state, calls the
 * store or the library functions where needed, and emits `changed`, after which views read the
 * derived values afresh. The id of the open recording lives in the runtime link and not in the
 * state, so actions that open a recording prepare tab and search texts before they publish the id.
 * attach() has to run before anything that reads the store, the runtime or the list overview. Bulk
 * actions share a watcher for failed saves and a common ending.
 */
#include "ui/window/main_window_state.h"

#include "import/youtube_imports.h"
#include "library/field_edits.h"
#include "library/lifecycle.h"
#include "library/permanent_deletion.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "ui/window/texts.h"

#include <QJsonDocument>
#include <QJsonObject>

using store::LibraryStore;

using records::RecordingListPayload;
using records::RecordingPayload;
using records::YouTubeImportJob;

namespace ui {

namespace {
// The keys are plain ASCII constants, so the Latin-1 conversion takes them over unchanged.
QString key(const char* k) { return QString::fromLatin1(k); }
platform::Settings& settings() { return platform::Settings::shared(); }
}  // namespace

// Three outcomes: text that is empty or not Base64 leaves `base64Valid` false; Base64 around
// anything but a complete record gives true without an application; a complete record gives both.
// loadCaptureApplication() treats the first two differently.
DecodedApplication decodeCaptureApplication(const QString& base64) {
    DecodedApplication out;
    // Without the abort option Qt skips characters outside the alphabet and decodes the rest, so
    // damaged text would pass as valid.
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Empty text decodes without an error to an empty array, so it needs its own test to count as
    // not valid.
    if (!decoded || base64.isEmpty()) return out;
    out.base64Valid = true;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return out;
    const QJsonObject o = doc.object();
    const QJsonValue pid = o.value(QStringLiteral("processIdentifier"));
    const QJsonValue bundle = o.value(QStringLiteral("bundleIdentifier"));
    const QJsonValue name = o.value(QStringLiteral("name"));
    if (!pid.isDouble() || !bundle.isString() || !name.isString()) return out;
    const double p = pid.toDouble();
    // JSON numbers arrive as doubles, and only a whole number is taken as a process identifier:
    // 412.0 survives the round trip through qint64, while 412.5 becomes 412, differs and is
    // refused.
    if (p != static_cast<double>(static_cast<qint64>(p))) return out;
    out.application = AudioCaptureApplication{static_cast<qint64>(p), bundle.toString(), name.toString()};
    return out;
}

bool WindowSettings::setupAssistantCompleted() { return settings().boolean(key(keys::setupAssistantCompleted), false); }
// Written through at once, so a crash right after a click keeps the choice.
void WindowSettings::setSetupAssistantCompleted(bool v) {
    settings().setBoolean(key(keys::setupAssistantCompleted), v);
    settings().sync();
}
// A section that was never folded has no stored value and counts as open.
bool WindowSettings::sectionExpanded(const char* k) { return settings().boolean(key(k), true); }
void WindowSettings::setSectionExpanded(const char* k, bool v) {
    settings().setBoolean(key(k), v);
    settings().sync();
}
QString WindowSettings::captureRecordingKind() { return settings().string(key(keys::captureRecordingKind), QStringLiteral("general")); }
QString WindowSettings::captureAudioLanguage() { return settings().string(key(keys::captureAudioLanguage), QStringLiteral("auto")); }
QString WindowSettings::captureSummaryLanguage() { return settings().string(key(keys::captureSummaryLanguage), QString()); }
// With nothing stored, the microphone is on, while system and application audio stay off.
bool WindowSettings::captureMicrophone() { return settings().boolean(key(keys::captureMicrophone), true); }
bool WindowSettings::captureSystemAudio() { return settings().boolean(key(keys::captureSystemAudio), false); }
bool WindowSettings::captureApplicationAudio() { return settings().boolean(key(keys::captureApplicationAudio), false); }
QString WindowSettings::captureApplicationJSON() { return settings().string(key(keys::captureApplicationJSON), QString()); }

// Delegates to the constructor without a library and then attaches, so both ways of making a
// window state run through the same set-up.
MainWindowState::MainWindowState(store::LibraryStore& store, RuntimeLink& runtime, QObject* parent) : MainWindowState(parent) { attach(store, runtime); }

MainWindowState::MainWindowState(QObject* parent) : QObject(parent) {}

void MainWindowState::attach(store::LibraryStore& store, RuntimeLink& runtime) {
    // A second call would add a second connection to the store's signal; the assertion catches it
    // in builds that keep assertions.
    Q_ASSERT(!m_store);
    // Store and runtime are held as plain pointers and not owned, so both have to outlive the
    // calls that use them. The overview belongs to the store and lives by the same rule.
    m_store = &store;
    m_runtime = &runtime;
    m_overview = &store.listOverview();
    // The sidebar and the list ask for the rows first thing; they are read while the window is
    // made, when the program's start has not begun reading them already.
    m_overview->readAhead();
    connect(&store, &store::LibraryStore::searchIndexBuiltAhead, this, [this] {
        // Only an applied search that is not blank needs the redraw when the index is finished.
        // Passing `this` as context ends the connection together with this object.
        if (!platform::text::isBlank(m_state.debouncedSearchText)) Q_EMIT changed();
    });
}

// ---- Derived values ----------------------------------------------------------------------------

QList<records::RecordingPayload> MainWindowState::listedRecordings() const {
    return m_store->displayRecordings(m_state.selectedListID, m_state.debouncedSearchText, m_state.selectedSortOrder);
}

bool MainWindowState::searchWaitsForIndex() const { return m_store->searchWaitsForIndex(m_state.debouncedSearchText); }

std::optional<QList<store::ListOverview::Row>> MainWindowState::listedRows() const {
    // Neither the applied search nor the chosen tag is passed on, unlike in displayedRecordings();
    // a caller has to take both into account itself.
    return m_overview->displayRows(m_state.selectedListID, lists(), m_state.selectedSortOrder);
}

QList<records::RecordingListPayload> MainWindowState::lists() const {
    // A library whose system lists are not (yet) as the store keeps them gets them from the lists
    // payload, which puts them right.
    if (auto stored = m_overview->lists()) return *stored;
    return m_store->listsPayload().lists;
}

std::optional<QHash<QUuid, qsizetype>> MainWindowState::listCounts(const QList<records::RecordingListPayload>& lists) const { return m_overview->counts(lists); }

QList<records::RecordingPayload> MainWindowState::withTag(const QList<records::RecordingPayload>& recordings, const std::optional<QString>& tag) {
    // No chosen tag means no narrowing: the whole list comes back. With a tag, the order of the
    // input is kept.
    if (!tag) return recordings;
    QList<records::RecordingPayload> out;
    for (const auto& r : recordings) {
        if (r.tags.contains(*tag)) out << r;
    }
    return out;
}

QList<records::RecordingPayload> MainWindowState::displayedRecordings() const { return withTag(listedRecordings(), m_state.selectedTag); }

std::optional<records::RecordingPayload> MainWindowState::selectedRecording() const {
    // No open recording and an id that no recording carries both give nothing, so callers need not
    // tell the two apart.
    const auto id = m_runtime->selectedRecordingID();
    if (!id) return std::nullopt;
    for (const auto& r : m_store->allRecordingPayloads()) {
        if (r.id == *id) return r;
    }
    return std::nullopt;
}

QString MainWindowState::columnTitle() const {
    if (m_state.selectedListID) {
        for (const auto& l : lists()) {
            if (l.id == *m_state.selectedListID) return l.name;
        }
    }
    // Reached when no list is chosen and also when the chosen id is not among the lists, for
    // instance after its list was deleted elsewhere.
    return QStringLiteral("Aufnahmen");
}

QList<records::YouTubeImportJob> MainWindowState::activeImportJobs() const { return importing::YouTubeImports::of(*m_store).activeJobs(); }

QList<records::YouTubeImportJob> MainWindowState::visibleImportJobs(const std::optional<QUuid>& listID, const QString& debouncedSearch,
                                                     const QList<records::YouTubeImportJob>& active) {
    // An empty optional compares unequal to the id, so having no chosen list hides the import rows
    // as well.
    if (listID != records::RecordingListPayload::processingListID) return {};
    if (!platform::text::isBlank(debouncedSearch)) return {};
    return active;
}

QList<records::YouTubeImportJob> MainWindowState::visibleImportJobs() const {
    // The overload called below makes the same test, but its argument would already have been
    // fetched; returning here spares asking the import queue while another list is shown.
    if (m_state.selectedListID != records::RecordingListPayload::processingListID) return {};
    return visibleImportJobs(m_state.selectedListID, m_state.debouncedSearchText, activeImportJobs());
}

bool MainWindowState::isTrashSelected() const {
    if (!m_state.selectedListID) return false;
    for (const auto& l : lists()) {
        // The trash is recognised by its slug and not by a fixed id. A list without a slug is
        // never the trash, and the walk ends at the chosen list either way.
        if (l.id == *m_state.selectedListID) return l.slug && *l.slug == QLatin1String("trash");
    }
    return false;
}

QList<records::RecordingListPayload> MainWindowState::manualLists() const {
    QList<records::RecordingListPayload> out;
    for (const auto& l : lists()) {
        // Both conditions are needed: a protected list is left out even when its kind is manual.
        // bulkMoveToList() takes this result as the set of memberships it may replace.
        if (!l.isProtected && l.kind == QLatin1String("manual")) out << l;
    }
    return out;
}

QStringList MainWindowState::allTags() const {
    // The overview is asked first and the store is the fallback; both results pass through the
    // same function, so the sidebar gets one form whichever source answered.
    if (auto tags = m_overview->allTags()) return texts::distinctSortedTags(*tags);
    return texts::distinctSortedTags(m_store->allRecordingTags());
}

QList<records::RecordingPayload> MainWindowState::notesOverview() const {
    QList<records::RecordingPayload> out;
    for (const auto& r : m_store->allRecordingPayloads()) {
        // Missing notes are read as an empty text and so skipped like blank ones. The chosen list,
        // tag and search play no part here.
        if (platform::text::isBlank(r.notes.value_or(QString()))) continue;
        if (r.lifecycleState == QLatin1String("trashed")) continue;
        out << r;
    }
    return out;
}

MainWindowState::View MainWindowState::activeView() const {
    // The order of the tests decides when more than one flag is set: the map wins over the
    // speakers, these over the activities, these over the notes. chooseView() itself sets at most
    // one.
    if (m_state.showingMap) return View::map;
    if (m_state.showingSpeakerDirectory) return View::speakers;
    if (m_state.showingActivities) return View::activities;
    if (m_state.showingNotesOverview) return View::notes;
    return View::none;
}

// Built from the displayed rows, so list, applied search and tag decide which pins the map gets.
QList<places::MapPin> MainWindowState::mapPins() const { return places::mapPins(displayedRecordings()); }

places::RecordingsMapState MainWindowState::mapState() const {
    places::RecordingsMapState s;
    s.selectedPinID = m_state.selectedMapPinID;
    s.position = m_state.mapPosition;
    s.currentRegion = m_state.mapRegion;
    s.viewportInitialized = m_state.mapViewportInitialized;
    s.centerRequestID = m_state.mapCenterRequestID;
    return s;
}

// ---- Map mode ----------------------------------------------------------------------------------

void MainWindowState::setMapState(const places::RecordingsMapState& state) {
    // An unchanged state emits nothing, so a map that reports its state back while it is redrawn
    // does not set off a further redraw.
    if (state == mapState()) return;
    // The centre request id is not taken over from `state`: it is renewed in selectMapPin() alone,
    // and the map only reads it through mapState().
    m_state.selectedMapPinID = state.selectedPinID;
    m_state.mapPosition = state.position;
    m_state.mapRegion = state.currentRegion;
    m_state.mapViewportInitialized = state.viewportInitialized;
    Q_EMIT changed();
}

void MainWindowState::selectMapPin(const QUuid& id) {
    m_state.selectedMapPinID = id;
    // A fresh id differs from the last one even when the same pin is chosen again, which is how
    // the map can tell a new request from the old state.
    m_state.mapCenterRequestID = QUuid::createUuid();
    Q_EMIT changed();
}

void MainWindowState::updateVisibleMapPins(const QSet<QUuid>& ids) {
    // An empty set is a real value here, no pin in view, and differs from the unset state that
    // chooseView() restores.
    m_state.visibleMapPinIDs = ids;
    Q_EMIT changed();
}

void MainWindowState::openRecordingFromMap(const QUuid& id) {
    // Views, search texts and tab are cleared before the id goes to the runtime, because the
    // detail view reads them at the moment the id is published. Done afterwards, it would open
    // with the search of an earlier row.
    clearSpecialViews();
    m_state.selectedSearchQuery.clear();
    m_state.selectedSearchArea.reset();
    m_state.selectedDetailInitialTab.reset();
    m_runtime->setSelectedRecordingID(id);
    Q_EMIT changed();
}

// ---- Sidebar -----------------------------------------------------------------------------------

void MainWindowState::clearSpecialViews() {
    // Emits nothing itself; the callers go on changing state and emit once at their end.
    m_state.showingMap = false;
    m_state.showingSpeakerDirectory = false;
    m_state.showingNotesOverview = false;
    m_state.showingActivities = false;
}

void MainWindowState::chooseView(View view) {
    // At most one flag is set afterwards, and View::none sets none, which brings the recordings
    // back. The chosen list and the search stay, whereas tag, marked rows and open recording are
    // dropped.
    clearSpecialViews();
    m_state.showingMap = view == View::map;
    m_state.showingSpeakerDirectory = view == View::speakers;
    m_state.showingNotesOverview = view == View::notes;
    m_state.showingActivities = view == View::activities;
    if (view == View::map || view == View::speakers) {
        // Pins in view and the chosen pin belong to an earlier visit of the map, so they return to
        // unset; camera and region are kept.
        m_state.visibleMapPinIDs.reset();
        m_state.selectedMapPinID.reset();
    }
    m_state.selectedTag.reset();
    m_state.selectedRecordingIDs.clear();
    m_runtime->setSelectedRecordingID(std::nullopt);
    Q_EMIT changed();
}

void MainWindowState::chooseList(const QUuid& id) {
    clearSpecialViews();
    m_state.selectedTag.reset();
    m_state.selectedListID = id;
    m_state.selectedDetailInitialTab.reset();
    m_state.selectedRecordingIDs.clear();
    m_runtime->setSelectedRecordingID(std::nullopt);
    // Raised even if the same list is chosen again, so whoever compares revisions sees a change.
    // The search text is left as it is.
    ++m_state.listRevision;
    Q_EMIT changed();
}

void MainWindowState::chooseTag(const QString& tag) {
    clearSpecialViews();
    m_state.selectedTag = tag;
    // Going back to the list of all recordings makes the tag narrow the whole library and not just
    // the list chosen before. clearTag() does not bring that earlier list back.
    m_state.selectedListID = records::RecordingListPayload::allListID;
    m_state.selectedRecordingIDs.clear();
    m_runtime->setSelectedRecordingID(std::nullopt);
    ++m_state.listRevision;
    Q_EMIT changed();
}

void MainWindowState::clearTag() {
    m_state.selectedTag.reset();
    Q_EMIT changed();
}

void MainWindowState::requestNewList() {
    m_state.showingNewList = true;
    Q_EMIT changed();
}

void MainWindowState::requestEditList(const records::RecordingListPayload& list) {
    // The state keeps its own copy of the list until finishListEditor() clears it.
    m_state.editingList = list;
    Q_EMIT changed();
}

void MainWindowState::requestDeleteList(const records::RecordingListPayload& list) {
    m_state.listToDelete = list;
    Q_EMIT changed();
}

// ---- Recordings column -------------------------------------------------------------------------

void MainWindowState::setSearchText(const QString& text) {
    if (m_state.searchText == text) return;
    // Only the field's text changes; the rows follow `debouncedSearchText`. Typing "a", "ab",
    // "abc" changes this text three times, and a single applyDebouncedSearch() afterwards searches
    // once, for "abc".
    m_state.searchText = text;
    Q_EMIT changed();
}

void MainWindowState::applyDebouncedSearch() {
    if (m_state.debouncedSearchText == m_state.searchText) return;
    m_state.debouncedSearchText = m_state.searchText;
    Q_EMIT changed();
}

void MainWindowState::activateRecordingRow(const records::RecordingPayload& recording) {
    if (m_state.selectionMode) {
        // remove() returns true if the id was marked, so one call both unmarks and tells whether
        // to mark. In selection mode a click does nothing else: the open recording and its search
        // texts stay.
        if (!m_state.selectedRecordingIDs.remove(recording.id)) m_state.selectedRecordingIDs.insert(recording.id);
        Q_EMIT changed();
        return;
    }
    m_state.showingMap = false;
    m_state.showingSpeakerDirectory = false;
    m_state.showingNotesOverview = false;
    m_state.selectedDetailInitialTab.reset();
    // The search goes with the recording: the detail view is built as the id is published, and
    // takes its section and search texts from what the state holds then.
    m_state.selectedSearchQuery = m_state.debouncedSearchText;
    // The label of the hit names the area to open; without a hit the old area has to go, or it
    // would stick to the new recording.
    if (const auto hit = m_store->searchHits(recording.id, m_state.debouncedSearchText)) {
        m_state.selectedSearchArea = hit->label;
    } else {
        m_state.selectedSearchArea.reset();
    }
    ++m_state.searchHandOver;
    m_runtime->setSelectedRecordingID(recording.id);
    library::markSessionOpened(*m_store, recording.id);  // the whole session of the row's recording
    Q_EMIT changed();
}

void MainWindowState::openNote(const QUuid& recordingID) {
    // Set before the id is published, so that the detail view starts on this tab. The view flags
    // are left alone, so the notes overview stays active.
    m_state.selectedDetailInitialTab = QStringLiteral("Notiz");
    m_runtime->setSelectedRecordingID(recordingID);
    Q_EMIT changed();
}

void MainWindowState::openRecordingFromSpeakerDirectory(const QUuid& recordingID) {
    m_state.showingSpeakerDirectory = false;
    m_state.selectedSearchQuery.clear();
    m_state.selectedSearchArea.reset();
    m_runtime->setSelectedRecordingID(recordingID);
    Q_EMIT changed();
}

void MainWindowState::openRecordingFromActivity(const QUuid& recordingID) {
    // No field of the state changes, so the activities view stays on show; `changed` still goes
    // out for the new selection in the runtime.
    m_runtime->setSelectedRecordingID(recordingID);
    Q_EMIT changed();
}

// ---- Selection and sorting ---------------------------------------------------------------------

void MainWindowState::toggleSelectionMode() {
    m_state.selectionMode = !m_state.selectionMode;
    // Leaving the mode drops the marks, so entering it again does not start with rows marked
    // earlier.
    if (!m_state.selectionMode) m_state.selectedRecordingIDs.clear();
    Q_EMIT changed();
}

void MainWindowState::chooseSortOrder(const QString& key) {
    m_state.selectedSortOrder = key;
    Q_EMIT changed();
}

void MainWindowState::selectAllShown() {
    QSet<QUuid> ids;
    // Takes the rows after list, search and tag, and replaces the marks instead of adding to them:
    // rows marked before a search was applied and not shown now lose their mark.
    for (const auto& r : displayedRecordings()) ids.insert(r.id);
    m_state.selectedRecordingIDs = ids;
    Q_EMIT changed();
}

void MainWindowState::finishSelection() {
    m_state.selectionMode = false;
    m_state.selectedRecordingIDs.clear();
    Q_EMIT changed();
}

// ---- Bulk actions ------------------------------------------------------------------------------

namespace {
// Collects the message of the first save that fails while it lives.
class SaveFailureWatch {
public:
    explicit SaveFailureWatch(store::LibraryStore& store) {
        // The connection has no receiver object, so the lambda runs directly within the emitting
        // call, and a failure is known as soon as that call returns. Because the lambda holds
        // `this`, the destructor has to disconnect it.
        m_connection = QObject::connect(&store, &store::LibraryStore::saveFailed, [this](const QString& message) {
            if (!m_message) m_message = message;
        });
    }
    ~SaveFailureWatch() { QObject::disconnect(m_connection); }
    const std::optional<QString>& message() const { return m_message; }

private:
    QMetaObject::Connection m_connection;
    std::optional<QString> m_message;
};
}  // namespace

void MainWindowState::endBulk(const QString& message) {
    // The common ending of a bulk action that went through; after a failed save the callers return
    // before it, since it would throw away the selection needed for another try.
    m_state.bulkMessage = message;
    m_state.selectedRecordingIDs.clear();
    m_state.selectionMode = false;
    ++m_state.listRevision;
    Q_EMIT changed();
}

void MainWindowState::bulkLifecycleAction(const QString& action) {
    // The ids are copied first, so changes to the selection while the library works cannot disturb
    // the loop. The order is that of a set, hence arbitrary.
    const QList<QUuid> ids(m_state.selectedRecordingIDs.cbegin(), m_state.selectedRecordingIDs.cend());
    if (ids.isEmpty()) return;
    const bool archive = action == QLatin1String("archive");
    // Every action text other than "archive" leads to the trash.
    const QString target = archive ? QStringLiteral("archived") : QStringLiteral("trashed");
    SaveFailureWatch watch(*m_store);
    // The library archives nothing from the trash; the message counts what was archived and
    // names those that stay in the trash.
    qint64 archived = 0;
    qint64 stayInTrash = 0;
    for (const auto& id : ids) {
        if (library::setLifecycleState(*m_store, id, target)) ++archived;
        else if (archive) {
            // A refused archiving has its reason looked up: only a session whose first recording
            // is in the trash is counted as staying there. Other refusals appear in neither
            // number.
            const auto session = m_store->sessionRecordings(id);
            if (!session.isEmpty() && session.first().lifecycleState() == QLatin1String("trashed")) ++stayInTrash;
        }
    }
    // Looked at after the loop, so one failed save does not keep the remaining recordings from
    // being tried. The message shown is that of the first failure.
    if (watch.message()) {
        // The library did not take the change: say so and keep the selection for another try.
        m_state.bulkMessage = *watch.message();
        ++m_state.listRevision;
        Q_EMIT changed();
        return;
    }
    if (!archive) {
        endBulk(QStringLiteral("Aufnahmen in den Papierkorb verschoben."));
        return;
    }
    // With 2 archived and 1 left in the trash the text joins "archiviert" and "bleibt im
    // Papierkorb" by a semicolon; with 0 and 2 it starts with "Keine Aufnahme archiviert" and ends
    // in "bleiben im Papierkorb". The full stop is added last, so it fits every variant.
    QString message = archived == 0 ? QStringLiteral("Keine Aufnahme archiviert") : texts::recordingsCountText(archived) + QStringLiteral(" archiviert");
    if (stayInTrash > 0)
        message += QStringLiteral("; ") + texts::recordingsCountText(stayInTrash) +
                   (stayInTrash == 1 ? QStringLiteral(" bleibt im Papierkorb") : QStringLiteral(" bleiben im Papierkorb"));
    endBulk(message + QLatin1Char('.'));
}

void MainWindowState::bulkMoveToList(const QUuid& listID) {
    QSet<QUuid> manual;
    for (const auto& l : manualLists()) manual.insert(l.id);
    SaveFailureWatch watch(*m_store);
    const QList<QUuid> ids(m_state.selectedRecordingIDs.cbegin(), m_state.selectedRecordingIDs.cend());
    for (const auto& id : ids) {
        QList<QUuid> memberships;
        if (const auto detail = m_store->recordingDetail(id)) memberships = detail->listIDs;
        // For a recording in a system list S and own lists A and B, moving to C leaves S here,
        // then S and C after the append. If the chosen list is already among the memberships it is
        // removed too, so the append cannot double it.
        memberships.removeIf([&](const QUuid& m) { return manual.contains(m); });
        memberships << listID;
        // The store keeps the system lists' memberships itself and takes only own lists here: of
        // the memberships those remain, which leaves the chosen list the only own list.
        library::setManualLists(*m_store, id, m_store->existingManualListIDs(memberships));
    }
    if (watch.message()) {
        m_state.bulkMessage = *watch.message();
        ++m_state.listRevision;
        Q_EMIT changed();
        return;
    }
    endBulk(QStringLiteral("Aufnahmen in die ausgewählte Liste verschoben."));
}

void MainWindowState::bulkAddTag(const QString& tag) {
    SaveFailureWatch watch(*m_store);
    const QList<QUuid> ids(m_state.selectedRecordingIDs.cbegin(), m_state.selectedRecordingIDs.cend());
    for (const auto& id : ids) {
        QStringList tags;
        if (const auto detail = m_store->recordingDetail(id)) tags = detail->tags;
        // Compared with canonicallyEqual() and not with plain equality, so a tag that differs only
        // in its encoding is not added a second time.
        const bool present = std::any_of(tags.cbegin(), tags.cend(), [&](const QString& t) { return platform::text::canonicallyEqual(t, tag); });
        if (!present) tags << tag;
        // setTags() is handed the complete list and not just the addition, which is why the
        // present tags are read first.
        library::setTags(*m_store, id, tags);
    }
    if (watch.message()) {
        m_state.bulkMessage = *watch.message();
        ++m_state.listRevision;
        Q_EMIT changed();
        return;
    }
    endBulk(QStringLiteral("Tag hinzugefügt."));
}

// ---- Trash and lists ---------------------------------------------------------------------------

void MainWindowState::requestEmptyTrash() {
    m_state.showingEmptyTrashConfirmation = true;
    Q_EMIT changed();
}

void MainWindowState::cancelEmptyTrash() {
    m_state.showingEmptyTrashConfirmation = false;
    Q_EMIT changed();
}

void MainWindowState::confirmEmptyTrash() {
    // Lowered before the deletion, so the question closes whether it succeeds or fails.
    m_state.showingEmptyTrashConfirmation = false;
    const auto deleted = library::emptyTrash(*m_store);
    // On failure the selection, the open recording and the revision stay as they were; only the
    // message changes.
    if (!deleted) {
        m_state.bulkMessage = QStringLiteral("Fehler beim Leeren: ") + deleted.errorMessage();
        Q_EMIT changed();
        return;
    }
    // Zero is a success with its own text: 5 gives "5 Aufnahme(n) endgültig gelöscht.", 0 says
    // that the trash was already empty.
    m_state.bulkMessage = *deleted > 0 ? QString::number(*deleted) + QStringLiteral(" Aufnahme(n) endgültig gelöscht.")
                                       : QStringLiteral("Der Papierkorb ist bereits leer.");
    m_state.selectedRecordingIDs.clear();
    m_state.selectionMode = false;
    // The open recording may have been among those deleted, so the detail column is emptied
    // without checking.
    m_runtime->setSelectedRecordingID(std::nullopt);
    ++m_state.listRevision;
    Q_EMIT changed();
}

void MainWindowState::confirmListDeletion(const records::RecordingListPayload& list) {
    m_store->deleteList(list.id);
    // The column must not stay on a list that is gone, so it falls back to all recordings; any
    // other chosen list remains.
    if (m_state.selectedListID == list.id) m_state.selectedListID = records::RecordingListPayload::allListID;
    // Comes after the last use of `list`, because a caller may pass a reference to the very copy
    // this clears.
    m_state.listToDelete.reset();
    ++m_state.listRevision;
    Q_EMIT changed();
}

void MainWindowState::cancelListDeletion() {
    m_state.listToDelete.reset();
    Q_EMIT changed();
}

void MainWindowState::finishListEditor(bool saved) {
    // One ending serves both editors, the one for a new list and the one for an existing list, so
    // both are cleared whichever was open.
    m_state.showingNewList = false;
    m_state.editingList.reset();
    if (saved) ++m_state.listRevision;
    Q_EMIT changed();
}

// ---- Life cycle --------------------------------------------------------------------------------

void MainWindowState::applyStartList() {
    m_state.selectedListID = store::storedStartListID().value_or(records::RecordingListPayload::allListID);
    Q_EMIT changed();
}

void MainWindowState::setActivityCount(int count) {
    // An unchanged count is dropped here, so repeated reports of the same number cause no redraw.
    if (m_state.activityCount == count) return;
    m_state.activityCount = count;
    Q_EMIT changed();
}

void MainWindowState::raiseListRevision() {
    ++m_state.listRevision;
    Q_EMIT changed();
}

void MainWindowState::decideSetupAssistant(bool paired) {
    if (paired) {
        // Only the stored setting changes on this path, not the state, so nothing is emitted.
        WindowSettings::setSetupAssistantCompleted(true);
    } else if (!WindowSettings::setupAssistantCompleted()) {
        m_state.showingSetupAssistant = true;
        Q_EMIT changed();
    }
}

void MainWindowState::dismissSetupAssistant() {
    m_state.showingSetupAssistant = false;
    // Storing the completion keeps decideSetupAssistant() from showing the assistant again at a
    // later start.
    WindowSettings::setSetupAssistantCompleted(true);
    Q_EMIT changed();
}

void MainWindowState::loadCaptureApplication() {
    const QString stored = WindowSettings::captureApplicationJSON();
    if (stored.isEmpty()) return;
    const auto decoded = decodeCaptureApplication(stored);
    // Text that is not Base64 leaves the current choice alone, whereas valid Base64 without a
    // usable record goes on and clears it.
    if (!decoded.base64Valid) return;
    m_state.selectedAudioCaptureApplication = decoded.application;
    Q_EMIT changed();
}

void MainWindowState::setSelectedAudioCaptureApplication(const AudioCaptureApplication& application) {
    m_state.selectedAudioCaptureApplication = application;
    Q_EMIT changed();
}

void MainWindowState::setBulkMessage(const QString& message) {
    m_state.bulkMessage = message;
    Q_EMIT changed();
}

}  // namespace ui
