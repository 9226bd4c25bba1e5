// Single-field edits of a recording or of its whole session. Each checks before it writes and
// saves once.

#include "library/field_edits.h"

#include "library/summary_context.h"

#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/recording_columns.h"

#include "platform/dates.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/text.h"
#include "records/text_limits.h"
#include "records/model_choice.h"

#include <QHash>
#include <QSet>

using store::LibraryStore;

using Rec = store::RecordingEntity;

namespace {

// Changes single fields of recordings. Most edits come in pairs: a "save" function does the work
// and returns true, false for a refused value or an unknown recording, or the store's error, and a
// "set" function turns that into a plain bool. The usual path is to load the session, check the
// values, change each track and save once, so that the tracks of a session stay alike. Dates,
// notes and summary instructions change only the one recording. The title edit also rewrites
// snapshot files, which it must put back itself when the save fails.
bool isBlank(const std::optional<QString>& s) { return !s || platform::text::isBlank(*s); }

// Whether every id names a list that the user may fill by hand; the error when one could not be
// read.
platform::Expected<bool> areManualLists(store::LibraryStore& store, const QList<QUuid>& ids) {
    // An empty list passes, which lets saveManualLists take a recording out of its manual lists.
    for (const QUuid& id : ids) {
        const auto l = store.list(id);
        // The read error is tested first, because a list that could not be read would otherwise
        // look like one that does not exist.
        if (l.readFailed()) return l.readError();
        if (!l || l->isProtected() || l->kind() != QLatin1String("manual")) return false;
    }
    return true;
}

// The outcome of the save that ends an edit: true, or the store's error.
platform::Expected<bool> saved(store::LibraryStore& store) {
    if (auto s = store.save(); !s) return s.error();
    return true;
}

// An outcome can hold a value that is itself false, so both the outcome and its value are tested.
bool succeeded(const platform::Expected<bool>& outcome) { return outcome && *outcome; }

// Keeps the first appearance of each ID and the given order: A, B, A becomes A, B. The set only
// answers whether an ID was seen; the list carries the order.
QList<QUuid> unique(const QList<QUuid>& ids) {
    QList<QUuid> out;
    QSet<QUuid> seen;
    for (const QUuid& id : ids) {
        if (seen.contains(id)) continue;
        seen.insert(id);
        out << id;
    }
    return out;
}

}  // namespace

namespace library {

bool setTranscriptionSettings(store::LibraryStore& store, const QUuid& recordingID, const TranscriptionSettingsChange& change) {
    return succeeded(saveTranscriptionSettings(store, recordingID, change));
}

// Each field of the change is optional, and one that is not set leaves the stored value alone. The
// tracks of the session all receive the same change.
platform::Expected<bool> saveTranscriptionSettings(store::LibraryStore& store, const QUuid& recordingID, const TranscriptionSettingsChange& c) {
    auto found = store.session(recordingID);
    if (!found) return found.found();
    QList<Rec>& session = *found;
    if (c.recordingKind) {
        // The kind is checked before the first track is touched, so a refusal leaves the session
        // as it was.
        const auto kinds = store.recordingKinds(true);
        if (std::none_of(kinds.cbegin(), kinds.cend(), [&](const store::RecordingKind& k) { return k.id == *c.recordingKind; })) return false;
    }
    for (Rec& r : session) {
        if (c.recordingKind) r.setRecordingKindRawValue(*c.recordingKind);
        // Three cases: no value keeps the stored language, an empty one clears it, and any other
        // replaces it.
        if (c.summaryLanguage) r.setSummaryOutputLanguage(c.summaryLanguage->isEmpty() ? std::nullopt : c.summaryLanguage);
        // The request for the global model wins over an override sent in the same change; the
        // reasoning effort below follows the same rule.
        if (c.useGlobalSummaryModel) r.setSummaryModelOverride(std::nullopt);
        else if (c.summaryModelOverride) r.setSummaryModelOverride(c.summaryModelOverride);
        if (c.useGlobalSummaryReasoning) r.setSummaryReasoningEffortOverride(std::nullopt);
        else if (c.summaryReasoningEffortOverride) r.setSummaryReasoningEffortOverride(c.summaryReasoningEffortOverride);
        // A full model list takes precedence over a separate audio language, which is used only
        // when no list is given.
        if (c.transcriptionModels) {
            store::LibraryStore::writeJSONColumn(r, &Rec::setTranscriptionModelsJSON,
                                          store::LibraryStore::encodeTranscriptionModelsJSON(*c.transcriptionModels));
            // The earlier primary model may not be in the new list, so it is resolved again from
            // that list alone.
            r.setPrimaryTranscriptionModel(records::models::resolvePrimaryModel(*c.transcriptionModels, std::nullopt));
        } else if (c.audioLanguage) {
            // Only the language changes here: the stored selection is kept, or the default models
            // are taken when the column does not decode, and each entry gets the new language.
            const auto stored = store::json::decodeColumn<QList<records::TranscriptionModelSelectionPayload>>(r.transcriptionModelsJSON());
            QList<records::TranscriptionModelSelectionPayload> models = stored ? *stored : records::models::defaultTranscriptionModels();
            for (auto& m : models) m.language = *c.audioLanguage;
            store::LibraryStore::writeJSONColumn(r, &Rec::setTranscriptionModelsJSON, store::LibraryStore::encodeTranscriptionModelsJSON(models));
        }
        // This comes last so that a primary model named in the change replaces the one resolved
        // from the new list.
        if (c.primaryTranscriptionModel) r.setPrimaryTranscriptionModel(c.primaryTranscriptionModel);
    }
    return saved(store);
}

bool setManualLists(store::LibraryStore& store, const QUuid& recordingID, const QList<QUuid>& listIDs) {
    return succeeded(saveManualLists(store, recordingID, listIDs));
}

platform::Expected<bool> saveManualLists(store::LibraryStore& store, const QUuid& recordingID, const QList<QUuid>& listIDs) {
    auto found = store.session(recordingID);
    if (!found) return found.found();
    const QList<QUuid> ids = unique(listIDs);
    const auto manual = areManualLists(store, ids);
    // Passes on both outcomes as they are: the error of a list that could not be read, or false
    // for one that is not manual.
    if (!manual || !*manual) return manual;
    // The memberships are worked out for each track, since setMemberships also takes the track
    // itself; one encoded list must not be shared by the whole session.
    for (Rec& r : *found) r.setListIDsJSON(store::LibraryStore::encodeUUIDArrayJSON(store::LibraryStore::setMemberships(ids, r)));
    return saved(store);
}

bool addToManualLists(store::LibraryStore& store, const QUuid& recordingID, const QList<QUuid>& listIDs) {
    QList<Rec> session = store.sessionRecordings(recordingID);
    // An unknown recording and a session that could not be read both end here as false, as this
    // edit has no variant that reports the error.
    if (session.isEmpty()) return false;
    const QList<QUuid> ids = unique(listIDs);
    if (!succeeded(areManualLists(store, ids))) return false;
    for (Rec& r : session) {
        // The new lists are appended to those the track already has, where saveManualLists starts
        // from the given ones alone. A track in A that is added to B passes A, B on to
        // setMemberships.
        QList<QUuid> lists = store::json::decodeColumn<QList<QUuid>>(r.listIDsJSON()).value_or(QList<QUuid>{});
        lists += ids;
        r.setListIDsJSON(store::LibraryStore::encodeUUIDArrayJSON(store::LibraryStore::setMemberships(lists, r)));
    }
    return store.save().ok();
}

bool setTags(store::LibraryStore& store, const QUuid& recordingID, const QStringList& tags) { return succeeded(saveTags(store, recordingID, tags)); }

platform::Expected<bool> saveTags(store::LibraryStore& store, const QUuid& recordingID, const QStringList& tags) {
    auto found = store.session(recordingID);
    if (!found) return found.found();
    // The given tags replace the old ones. Each is trimmed and blank ones are dropped, so " work "
    // and " " leave just "work"; an empty result clears the tags.
    QStringList cleaned;
    for (const QString& t : tags) {
        const QString trimmed = platform::text::trimmed(t);
        if (!trimmed.isEmpty()) cleaned << trimmed;
    }
    for (Rec& r : *found) r.setTagsJSON(store::LibraryStore::encodeStringArrayJSON(cleaned));
    return saved(store);
}

bool setRecordingKind(store::LibraryStore& store, const QUuid& recordingID, const QString& kindID) {
    return succeeded(saveRecordingKind(store, recordingID, kindID));
}

platform::Expected<bool> saveRecordingKind(store::LibraryStore& store, const QUuid& recordingID, const QString& kindID) {
    const auto kinds = store.recordingKinds(false);
    // The kind is checked before the session is read, so an unknown kind gives false even when the
    // recording does not exist.
    if (std::none_of(kinds.cbegin(), kinds.cend(), [&](const store::RecordingKind& k) { return k.id == kindID; })) return false;
    auto found = store.session(recordingID);
    if (!found) return found.found();
    for (Rec& r : *found) r.setRecordingKindRawValue(kindID);
    return saved(store);
}

bool setTitle(store::LibraryStore& store, const QUuid& recordingID, const std::optional<QString>& title) {
    const auto saved = saveTitle(store, recordingID, title);
    return saved && *saved;
}

platform::Expected<bool> saveTitle(store::LibraryStore& store, const QUuid& recordingID, const std::optional<QString>& title) {
    // Typed titles are saved as a person types: the tracks' titles, not their transcripts and
    // documents, are read for it (a column not read here is read when first used).
    auto found = store::sessionColumns(store, recordingID, {Rec::A::title, Rec::A::versionsJSON});
    if (!found) return found.found();
    QList<Rec>& session = *found;
    // Storing the versions rewrites their snapshot files before the save; their earlier bytes are
    // kept to be put back when the save fails.
    QHash<QString, std::optional<QByteArray>> snapshotsBefore;
    QSet<QUuid> ids;
    for (Rec& r : session) {
        ids.insert(r.id());
        r.setTitle(title);
        QList<records::VersionPayload> list = store.versionsWithSnapshots(r.id());
        for (auto& v : list) {
            // A version without a snapshot has no file to keep and is left as it is.
            if (!v.snapshot) continue;
            const QString path = store.versionSnapshotPath(r.id(), v.id);
            if (!snapshotsBefore.contains(path)) {
                // The file is read before storeVersions can overwrite it. A path without a regular
                // file is noted as empty, which tells the restore below to remove what was written
                // there.
                const auto bytes = platform::files::isRegularFileNoFollow(path) ? platform::files::readAll(path)
                                                                                 : platform::Expected<QByteArray>(platform::fail(QString()));
                snapshotsBefore.insert(path, bytes ? std::optional<QByteArray>(*bytes) : std::nullopt);
            }
            // The bytes of older versions are kept too, because the whole list is stored again,
            // but only the current version takes the new title.
            if (!v.isCurrent) continue;
            v.title = title;
            // The title stands both in the version's record and in its snapshot's summary;
            // changing only one would leave the two disagreeing.
            v.snapshot->summary.title = title;
        }
        if (!list.isEmpty()) {
            // A failure here is only logged: the recording's own title is already set and is still
            // saved.
            if (auto s = store.storeVersions(r, list); !s) qCWarning(lcLibrary) << "versions not stored:" << s.errorMessage();
        }
    }
    // Runs before the save, with the IDs of all the session's tracks, so that what it marks is
    // written together with the new title.
    markContextDependentsOutdated(store, ids);
    if (auto s = store.save(); !s) {
        // The failed save left the rows with the old title, so the snapshot files go back to
        // match: earlier bytes are written again, and files that did not exist before are removed.
        for (auto it = snapshotsBefore.cbegin(); it != snapshotsBefore.cend(); ++it) {
            if (it.value()) platform::files::writeAtomically(it.key(), *it.value());
            else platform::files::removeFile(it.key());
        }
        return s.error();
    }
    return true;
}

bool setDates(store::LibraryStore& store, const QUuid& recordingID, const QDateTime& startedAt, const std::optional<QDateTime>& endedAt) {
    return succeeded(saveDates(store, recordingID, startedAt, endedAt));
}

platform::Expected<bool> saveDates(store::LibraryStore& store, const QUuid& recordingID, const QDateTime& startedAt,
                                   const std::optional<QDateTime>& endedAt) {
    auto r = store.recording(recordingID);
    if (!r) return r.found();
    // Must be worked out before the new start is set, as it needs the old one. The end moves by
    // the same amount: 10:00 to 10:30 with a new start of 10:15 shifts by 900 seconds and ends at
    // 10:45, still 30 minutes long.
    const double shift = platform::dates::secondsBetween(r->startedAt(), startedAt);
    const auto storedEnd = r->endedAt();
    r->setStartedAt(startedAt);
    // The given end counts only for a recording that has none stored; otherwise it is ignored in
    // favour of the shifted one.
    r->setEndedAt(storedEnd ? std::optional<QDateTime>(platform::dates::addSeconds(*storedEnd, shift)) : endedAt);
    return saved(store);
}

bool setNotes(store::LibraryStore& store, const QUuid& recordingID, const QString& notes) {
    const auto saved = saveNotes(store, recordingID, notes);
    return saved && *saved;
}

platform::Expected<bool> saveNotes(store::LibraryStore& store, const QUuid& recordingID, const QString& notes) {
    // Only the note's own columns are read: the row's transcript and documents are not needed.
    auto r = store::recordingColumns(store, recordingID, {Rec::A::id, Rec::A::notes, Rec::A::includeNotesInSummary});
    if (!r) return r.found();
    r->setNotes(platform::text::graphemePrefix(notes, records::kMaxNotesCharacters));
    // Saving notes switches their use in the summary on, even if it was off before or the new text
    // is empty.
    r->setIncludeNotesInSummary(true);
    if (auto s = store.save(); !s) return s.error();
    return true;
}

bool setSummaryInstructions(store::LibraryStore& store, const QUuid& recordingID, const std::optional<QString>& instructions) {
    auto r = store.recording(recordingID);
    if (!r) return false;
    // No value clears the instructions, while a text of blanks is stored as an empty text.
    r->setSummaryInstructions(instructions ? std::optional<QString>(platform::text::trimmed(*instructions)) : std::nullopt);
    return store.save().ok();
}

bool setSummaryModelOverride(store::LibraryStore& store, const QUuid& recordingID, const std::optional<QString>& model,
                             const std::optional<QString>& reasoningEffort, bool useGlobal) {
    return succeeded(saveSummaryModelOverride(store, recordingID, model, reasoningEffort, useGlobal));
}

platform::Expected<bool> saveSummaryModelOverride(store::LibraryStore& store, const QUuid& recordingID, const std::optional<QString>& model,
                                                  const std::optional<QString>& reasoningEffort, bool useGlobal) {
    auto found = store.session(recordingID);
    if (!found) return found.found();
    for (Rec& r : *found) {
        // The global choice clears both overrides and ignores the values passed with it.
        if (useGlobal) {
            r.setSummaryModelOverride(std::nullopt);
            r.setSummaryReasoningEffortOverride(std::nullopt);
        } else {
            // A blank value means no change, so the model can be set without touching the effort,
            // and the other way round. Removing an override takes the global choice.
            if (!isBlank(model)) r.setSummaryModelOverride(model);
            if (!isBlank(reasoningEffort)) r.setSummaryReasoningEffortOverride(reasoningEffort);
        }
        // Set in both branches, so a return to the global settings counts as an explicit
        // configuration too.
        r.setSummaryConfigurationMigrated(true);
    }
    return saved(store);
}

bool setChatModel(store::LibraryStore& store, const QUuid& recordingID, const std::optional<QString>& model,
                  const std::optional<QString>& reasoningEffort) {
    return succeeded(saveChatModel(store, recordingID, model, reasoningEffort));
}

platform::Expected<bool> saveChatModel(store::LibraryStore& store, const QUuid& recordingID, const std::optional<QString>& model,
                                       const std::optional<QString>& reasoningEffort) {
    auto found = store.session(recordingID);
    if (!found) return found.found();
    for (Rec& r : *found) {
        // Blank values are skipped here as well, so this function cannot remove a choice;
        // saveChatModelCleared does that.
        if (!isBlank(model)) r.setChatCodexModel(model);
        if (!isBlank(reasoningEffort)) r.setChatCodexReasoningEffort(reasoningEffort);
    }
    return saved(store);
}

bool clearChatModel(store::LibraryStore& store, const QUuid& recordingID) { return succeeded(saveChatModelCleared(store, recordingID)); }

platform::Expected<bool> saveChatModelCleared(store::LibraryStore& store, const QUuid& recordingID) {
    auto found = store.session(recordingID);
    if (!found) return found.found();
    for (Rec& r : *found) {
        // Model and effort are cleared together, so no effort chosen for the old model is left
        // behind.
        r.setChatCodexModel(std::nullopt);
        r.setChatCodexReasoningEffort(std::nullopt);
    }
    return saved(store);
}

}  // namespace library
