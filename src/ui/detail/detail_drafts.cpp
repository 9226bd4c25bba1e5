// The drafts of the detail view as the person edits them, the pauses before their saves, the
// saves themselves and the date editor's sheet.

#include "ui/detail/detail_state.h"

#include "library/field_edits.h"
#include "library/location_rules.h"
#include "platform/text.h"
#include "processing/speaker_edits.h"
#include "store/json_columns.h"
#include "store/recording_columns.h"
#include "ui/kit/clock.h"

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
    // The switch has no default, so a compiler can warn when a new group is left out; a value
    // outside the enumerators gets this pause.
    return 900ms;
}

// ---- Drafts ----------------------------------------------------------------------------------------

void DetailState::schedule(DraftGroup group) {
    // Only the title announces an unsaved change at once; the other groups leave the status as it
    // is until their save has run.
    if (group == DraftGroup::title) m_state.saveStatus = QStringLiteral("Änderung …");
    // The enumerator's value is the index, so there must be a timer for each group, in the order
    // of the enumeration.
    m_timers[int(group)]->start(debounceDelay(group));
}

// The saves call this first, so that a save run before its pause is over is not repeated when the
// timer would have fired.
void DetailState::cancel(DraftGroup group) { m_timers[int(group)]->stop(); }

// Compares the text as typed with the text as typed at the last save, not with the cleaned-up form
// in the store. Instructions typed with a trailing space are stored without it and still count as
// saved.
bool DetailState::differs(DraftGroup group) const {
    const auto& s = m_state;
    switch (group) {
    case DraftGroup::title: return s.titleDraft != m_storedTitle;
    case DraftGroup::tags: return s.tagsDraft != m_storedTags;
    case DraftGroup::notes: return s.notesDraft != m_storedNotes;
    case DraftGroup::instructions: return s.instructionsDraft != m_storedInstructions;
    case DraftGroup::speakerNames:
        // A track without an entry gives an empty map, so having no names and not being known are
        // the same here; saveSpeakerNames tells them apart.
        for (const QUuid& track : m_speakerTracksEdited)
            if (m_speakerDrafts.value(track) != m_storedSpeakerNames.value(track)) return true;
        return false;
    case DraftGroup::location:
        return s.locationNameDraft != m_storedLocationName || s.latitudeDraft != m_storedLatitude || s.longitudeDraft != m_storedLongitude;
    }
    return false;
}

void DetailState::setTitleDraft(const QString& text) {
    // Setting the text that is already there does nothing, so a field that writes the shown draft
    // back causes no save and no further change signal.
    if (text == m_state.titleDraft) return;
    m_state.titleDraft = text;
    // The second condition covers a return to the saved text. With A saved, B typed and then A
    // again within the pause, nothing differs any more, but the pending save waits anew instead of
    // firing in the middle of typing. The setters for tags, notes, instructions and location
    // follow the same rule.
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
    // The three fields share one group and are saved together, so an edit in one of them restarts
    // the wait for all.
    if (differs(DraftGroup::location) || isSavePending(DraftGroup::location)) schedule(DraftGroup::location);
    emitChanged();
}

void DetailState::setSpeakerName(const QString& speakerID, const std::optional<QString>& name) {
    const QUuid track = shownTrackID();
    QMap<QString, QString> names = m_speakerDrafts.value(track);
    // An empty optional removes the speaker's entry, whereas an empty string would be kept as a
    // name.
    if (name) names.insert(speakerID, *name);
    else names.remove(speakerID);
    if (names == m_speakerDrafts.value(track)) return;
    // The base is the state before the first unsaved edit, so it has to be taken before the draft
    // is overwritten and the track marked. With S1 named Anna, adding Ben for S2 records only Anna
    // as base; changing Ben later leaves that base alone.
    if (!m_speakerTracksEdited.contains(track)) m_speakerBase.insert(track, m_speakerDrafts.value(track));
    m_speakerDrafts.insert(track, names);
    m_speakerTracksEdited.insert(track);
    // One timer serves the edits of all tracks. It starts even if the names are back at the stored
    // ones, since the save then only has to drop the track's mark.
    schedule(DraftGroup::speakerNames);
    emitChanged();
}

// The query is no draft: it belongs to no group, is compared with nothing and starts no save.
void DetailState::setLocationSearchQuery(const QString& text) {
    m_state.locationSearchQuery = text;
    emitChanged();
}

// ---- Saves -----------------------------------------------------------------------------------------

QString DetailState::failureText(const QString& detail) const {
    return detail.isEmpty() ? QStringLiteral("Nicht gespeichert") : QStringLiteral("Nicht gespeichert: ") + detail;
}

// Can be called whether or not the pause is over, as each of these saves stops its own timer
// first.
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
    // An error brings its own text, while a value of false means that the recording was not there.
    // In both cases the stored title stays as it was, so the draft still counts as unsaved.
    if (!saved) m_state.saveStatus = failureText(saved.error().message);
    else if (!*saved) m_state.saveStatus = failureText(kRecordingMissing);
    else {
        // Two forms are kept: the draft as typed, which differs() compares, and below it the title
        // as written to the store, empty when there was none to write.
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
    // Reads just the id and the tags. If the row cannot be read, the base stands in for the
    // current tags, so nothing counts as changed elsewhere; tags that cannot be decoded count as
    // none.
    if (const auto row = store::recordingColumns(m_store, recording().id, {store::RecordingEntity::A::id, store::RecordingEntity::A::tagsJSON}))
        current = store::LibraryStore::decodeJSONText<QStringList>(row->tagsJSON()).value_or(QStringList{});
    // With tags a and b when the draft was filled, a and c in the draft and a, b and d stored by
    // now, b goes, c joins and d stays.
    const QStringList tags = mergedTags(m_tagsBase, edited, current);
    if (library::setTags(m_store, recording().id, tags)) {
        // The next save measures its changes from here; with the old base, tags already added or
        // removed would count as edits again.
        m_tagsBase = tags;
        m_seen.tags = joinedTags(tags);
        // If nothing came from elsewhere, the field keeps its text exactly as typed, separators
        // and spaces included.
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

// Writes the notes and reports failures in the status, but leaves the timer, the success text and
// the change signal to the caller.
bool DetailState::writeNotes() {
    ++m_counters.notesSaves;
    const QString draft = m_state.notesDraft;
    const auto saved = library::saveNotes(m_store, recording().id, draft);
    if (!saved) {
        m_state.saveStatus = failureText(saved.error().message);
        return false;
    }
    if (!*saved) {
        m_state.saveStatus = failureText(kRecordingMissing);
        return false;
    }
    m_storedNotes = draft;
    // Holds what the store keeps, while m_storedNotes has the whole draft. After 100,005 typed
    // characters this one has 100,000, yet the draft counts as saved and is not written again and
    // again. Characters are graphemes, so an emoji made of several code points counts once.
    m_seen.notes = platform::text::graphemePrefix(draft, kNoteLimit);
    return true;
}

void DetailState::saveNotes() {
    cancel(DraftGroup::notes);
    if (writeNotes()) {
        // The store keeps the first 100,000 characters; the person is told when more was typed.
        m_state.saveStatus = platform::text::graphemeCount(m_state.notesDraft) > kNoteLimit
                                 ? QStringLiteral("Gespeichert – die Notiz wurde auf die ersten 100.000 Zeichen gekürzt.")
                                 : QString(kSaved);
    }
    emitChanged();
}

bool DetailState::writeInstructions() {
    ++m_counters.instructionsSaves;
    const QString draft = m_state.instructionsDraft;
    // The outcome is a plain bool without a reason, hence the fixed text. The store gets the
    // trimmed text while the draft keeps its spaces.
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
namespace {

// An empty map and no value mean different things to the caller: a column that is null or empty
// says that no names are stored now, while no value, for an unreadable row or JSON, makes it fall
// back to its base.
std::optional<QMap<QString, QString>> storedSpeakerNames(store::LibraryStore& store, const QUuid& trackID) {
    const auto row = store::recordingColumns(store, trackID, {store::RecordingEntity::A::id, store::RecordingEntity::A::speakerNamesJSON});
    if (!row) return std::nullopt;
    const auto json = row->speakerNamesJSON();
    if (!json || json->isEmpty()) return QMap<QString, QString>{};
    return store::LibraryStore::decodeJSONText<QMap<QString, QString>>(*json);
}

}  // namespace

bool DetailState::writeSpeakerNames(const QUuid& trackID) {
    ++m_counters.speakerNameSaves;
    // The names given here over those stored now: a name given elsewhere meanwhile stays.
    const QMap<QString, QString> base = m_speakerBase.value(trackID, m_storedSpeakerNames.value(trackID));
    const QMap<QString, QString> current = storedSpeakerNames(m_store, trackID).value_or(base);
    // With Anna for S1 as base, Ben added for S2 in the draft and Cem stored for S3 meanwhile, the
    // result has all three names.
    const QMap<QString, QString> names = mergedNames(base, m_speakerDrafts.value(trackID), current);
    // Returning here leaves the track marked as edited with its base and draft intact, so the next
    // save tries it again.
    if (!processing::updateSpeakerNames(m_store, trackID, names)) return false;
    tookSpeakerNames(trackID, names);
    return true;
}

std::optional<QMap<QString, QString>> DetailState::editedSpeakerNames(const QUuid& trackID, const std::optional<QString>& storedJSON) const {
    // Without unsaved edits there is nothing to lay over the stored names. Otherwise the result is
    // the merge a save would make from the JSON passed in, but nothing is written and no state
    // changes.
    if (!m_speakerTracksEdited.contains(trackID)) return std::nullopt;
    const QMap<QString, QString> base = m_speakerBase.value(trackID, m_storedSpeakerNames.value(trackID));
    const QMap<QString, QString> current = storedJSON && !storedJSON->isEmpty()
                                               ? store::LibraryStore::decodeJSONText<QMap<QString, QString>>(*storedJSON).value_or(base)
                                               : QMap<QString, QString>{};
    return mergedNames(base, m_speakerDrafts.value(trackID), current);
}

// Brings stored names, base and draft to the same map before the mark goes, so the track no longer
// differs and the next edit starts from a new base.
void DetailState::tookSpeakerNames(const QUuid& trackID, const QMap<QString, QString>& names) {
    m_storedSpeakerNames.insert(trackID, names);
    m_speakerBase.insert(trackID, names);
    m_speakerDrafts.insert(trackID, names);
    m_speakerTracksEdited.remove(trackID);
}

void DetailState::saveSpeakerNames() {
    cancel(DraftGroup::speakerNames);
    bool ok = true;
    // Each track's names go to that track alone.
    const QSet<QUuid> edited = m_speakerTracksEdited;
    // Runs over a copy, because both branches can take the track out of m_speakerTracksEdited.
    for (const QUuid& track : edited) {
        // A track with no stored entry is written even if its draft is empty, since the comparison
        // alone would take the two for equal. The write stands before `&& ok`, so one track that
        // fails does not keep the others from being saved.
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
    // Coordinates that do not parse end the save before anything is read or written; the drafts
    // stay for correction and only the location's message changes.
    if (!parsed.valid) {
        s.locationMessage = QStringLiteral("Bitte gültige Koordinaten eingeben.");
        emitChanged();
        return;
    }
    ++m_counters.locationSaves;
    const QString name = platform::text::trimmed(s.locationNameDraft);
    auto entity = m_store.recording(recording().id);
    if (!entity) {
        s.saveStatus = failureText(kRecordingMissing);
        emitChanged();
        return;
    }
    entity->setLatitude(parsed.latitude);
    entity->setLongitude(parsed.longitude);
    // A name that is blank after trimming is stored as no value, not as an empty string.
    entity->setLocationName(name.isEmpty() ? std::nullopt : std::optional<QString>(name));
    entity->setLocationCapturedAt(recording().locationCapturedAt);
    // The setters change only the entity; this call writes it. On failure the stored drafts below
    // stay untouched, so the location still counts as unsaved.
    if (const auto saved = m_store.save(); !saved.ok()) {
        s.saveStatus = failureText(saved.errorMessage());
        emitChanged();
        return;
    }
    // These keep the drafts as typed for differs(), while m_seen gets the trimmed name and the
    // coordinates written out again from the parsed numbers.
    m_storedLocationName = s.locationNameDraft;
    m_storedLatitude = s.latitudeDraft;
    m_storedLongitude = s.longitudeDraft;
    m_seen.locationName = name;
    m_seen.latitude = coordinateText(parsed.latitude);
    m_seen.longitude = coordinateText(parsed.longitude);
    // Gets only the store and the id, so the new location has to be saved before the rules run.
    library::applyLocationRules(m_store, recording().id);
    s.locationMessage = QStringLiteral("Standort gespeichert.");
    s.saveStatus = kSaved;
    emitChanged();
}

// ---- Date editor -------------------------------------------------------------------------------------

void DetailState::openDateEditor() {
    // The sheet edits a copy, so cancelling it leaves dateDraft as it was.
    m_state.dateEditorDraft = m_state.dateDraft;
    m_state.isDateEditorPresented = true;
    emitChanged();
}

// Emits no change, unlike the text setters; the date picked reaches dateDraft only in saveDate.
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
    // Moves only on success, so m_seen never claims a date that the store did not take.
    if (saved) m_seen.startedAt = m_state.dateDraft;
    // The sheet closes whether or not the write worked; a failure shows in the save status alone.
    m_state.isDateEditorPresented = false;
    m_state.saveStatus = saved ? kSaved : failureText(QStringLiteral("Das Datum konnte nicht gespeichert werden."));
    raiseDetailRevision();
    emitChanged();
}

}  // namespace ui::detail
