/*
 * Finds, renames, removes and enrolls people across the stored recordings, matching them by
 * personNameKey instead of exact spelling. A person can sit in three places of a recording: the
 * map from label to name, the manual name on a segment, and the copies of both in version
 * snapshots. Rename, delete and reset edit the recordings one by one and commit with a single
 * store.save() at the end. Delete and reset also rewrite snapshot files, so they hold on to the
 * old bytes and put them back when that save fails. The enrolling functions change no names; they
 * pick recordings or one segment and pass them on.
 */
#include "speakers/speaker_operations.h"

#include "library/audio_files.h"
#include "platform/files.h"
#include "platform/text.h"
#include "records/columns.h"
#include "speakers/enrollment.h"
#include "speakers/profile_management.h"
#include "speakers/profile_service.h"
#include "speakers/profiler_settings.h"
#include "speakers/speaker_logging.h"
#include "speakers/speech_groups.h"
#include "store/library_store.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <cmath>
#include <cstdio>

using store::LibraryStore;
using store::RecordingEntity;

using records::SpeakerDirectoryPayload;
using records::TranscriptSegmentPayload;
using records::VersionPayload;

namespace speakers {

namespace {

using Segments = QList<TranscriptSegmentPayload>;
using Names = QMap<QString, QString>;

// Drops a segment only when both models are known and differ; a missing model on either side lets
// it pass. In speakerTotals this keeps the same speech, transcribed by a second model, from being
// added twice.
bool passesPrimaryFilter(const RecordingEntity& r, const TranscriptSegmentPayload& s) {
    const auto primary = r.primaryTranscriptionModel();
    return !primary || !s.model || *s.model == *primary;
}

// A missing or undecodable column gives an empty map, so callers then treat every label as
// unnamed.
Names namesOf(const RecordingEntity& r) {
    return LibraryStore::decodeSpeakerNamesJSON(r.speakerNamesJSON().value_or(QStringLiteral("{}"))).value_or(Names());
}

// Without a value the callers that edit segments leave the column as it is, rather than writing an
// empty list over it.
std::optional<Segments> segmentsOf(const RecordingEntity& r) {
    if (!r.segmentsJSON()) return std::nullopt;
    return LibraryStore::decodeSegmentsJSON(*r.segmentsJSON());
}

// The snapshot files that storeVersions is about to overwrite, so that a failed save can put
// their contents back (the versions column itself goes back with the save).
class SnapshotFiles {
public:
    // Has to run before storeVersions for the same recording, since it reads the files from disk
    // as they are at that moment.
    void remember(LibraryStore& store, const QUuid& recordingID, const QList<VersionPayload>& versions) {
        for (const VersionPayload& v : versions) {
            const QString path = store.versionSnapshotPath(recordingID, v.id);
            // The first bytes seen for a path win; reading it again later could pick up contents
            // that were already rewritten.
            if (m_old.contains(path)) continue;
            auto bytes = QFileInfo::exists(path) ? platform::files::readAll(path) : platform::Expected<QByteArray>(QByteArray());
            m_old.insert(path, QFileInfo::exists(path) && bytes ? std::optional<QByteArray>(*bytes) : std::nullopt);
        }
    }
    // A write that fails here is ignored, so one bad path does not keep the others from being put
    // back.
    void restore() const {
        for (auto it = m_old.begin(); it != m_old.end(); ++it) {
            if (it.value()) (void)platform::files::writeAtomically(it.key(), *it.value());
            else QFile::remove(it.key());
        }
    }

private:
    // Snapshot path to its old bytes; an entry without bytes makes restore() remove the file.
    QHash<QString, std::optional<QByteArray>> m_old;
};

// A segment spoken under a label nobody has named ("Speaker 2"), which the directory lists under
// the label itself: deleting that "person" takes the label off the segment, as renaming it names
// the label.
template <class Segment>
bool isUnnamedLabel(const Segment& s, const Names& names, const QString& key) {
    // A manual name takes precedence over the label, so such a segment is not listed under its
    // label and must not match through it.
    if (!platform::text::trimmed(s.manualSpeakerName.value_or(QString())).isEmpty()) return false;
    return s.speaker && !names.contains(*s.speaker) && personNameKey(*s.speaker) == key;
}

}  // namespace

VersionPayload versionWithoutSpeaker(VersionPayload version, const QString& nameKey) {
    if (!version.snapshot) return version;
    // A copy from before the removal below. The segments have to be judged by the names as they
    // were: with "Speaker 1" named "Speaker 1", a map already stripped of that entry would make
    // the label look unnamed.
    const Names names = version.snapshot->speakerNames.value_or(Names());
    for (auto& transcript : version.snapshot->transcripts)
        if (transcript.segments)
            for (auto& s : *transcript.segments) {
                // Only one of the two is cleared. A segment that loses its manual name keeps its
                // label and falls back to whatever that label is called.
                if (s.manualSpeakerName && personNameKey(*s.manualSpeakerName) == nameKey) s.manualSpeakerName.reset();
                else if (isUnnamedLabel(s, names, nameKey)) s.speaker.reset();
            }
    if (version.snapshot->speakerNames)
        version.snapshot->speakerNames->removeIf([&](const auto& entry) { return personNameKey(entry.value()) == nameKey; });
    return version;
}

QList<SpeakerDirectoryPayload> speakerTotals(LibraryStore& store) {
    struct Accumulator {
        QString name;
        double seconds = 0;
        qint64 turns = 0;
        QList<QUuid> ids;
        QStringList titles;
    };
    QList<Accumulator> accumulators;
    // Name key to index in accumulators. An index stays valid when append moves the list's
    // storage; a pointer or reference would not.
    QHash<QString, qsizetype> byKey;
    for (const RecordingEntity& r : store.allRecordings()) {
        if (r.status() != QLatin1String("completed") || r.lifecycleState() == QLatin1String("trashed")) continue;
        const Segments segments = segmentsOf(r).value_or(Segments());
        const Names names = namesOf(r);
        for (const TranscriptSegmentPayload& s : segments) {
            if (!passesPrimaryFilter(r, s)) continue;
            // Written so that a NaN time fails the comparison and is skipped along with missing
            // ends and empty or reversed ranges.
            if (!s.end || !(s.start < *s.end)) continue;
            QString speaker;
            const QString manual = platform::text::trimmed(s.manualSpeakerName.value_or(QString()));
            // Manual name first, then the name given to the label, then the label itself. A label
            // mapped to an empty name yields no speaker, so the segment counts for nobody.
            if (!manual.isEmpty()) speaker = manual;
            else if (s.speaker) speaker = names.contains(*s.speaker) ? names.value(*s.speaker) : *s.speaker;
            if (speaker.isEmpty()) continue;
            const QString key = personNameKey(speaker);
            auto it = byKey.find(key);
            if (it == byKey.end()) {
                it = byKey.insert(key, accumulators.size());
                // The spelling met first becomes the displayed name; later spellings with the same
                // key only add to the numbers.
                accumulators.append({speaker, 0, 0, {}, {}});
            }
            Accumulator& a = accumulators[*it];
            a.seconds += *s.end - s.start;
            a.turns += 1;
            // Turns are counted per segment but the recording is listed once: three turns in one
            // recording give turns 3 and a single id and title. The ids and titles stay parallel
            // lists.
            if (!a.ids.contains(r.id())) {
                a.ids.append(r.id());
                a.titles.append(r.title().value_or(QStringLiteral("Aufnahme")));
            }
        }
    }
    QList<SpeakerDirectoryPayload> out;
    for (const Accumulator& a : accumulators) out.append({a.name, a.seconds, a.turns, a.ids, a.titles});
    std::stable_sort(out.begin(), out.end(), [](const SpeakerDirectoryPayload& x, const SpeakerDirectoryPayload& y) {
        return platform::text::localizedCaseInsensitiveCompare(x.name, y.name) < 0;
    });
    return out;
}

// Works in three passes per recording: names already in the map, labels without a name, then
// manual names on segments. Renaming to a name that another person already has merges the two,
// because speakerTotals groups by key.
SpeakerOperationOutcome renameSpeaker(LibraryStore& store, const QString& oldName, const QString& newName) {
    const QString oldKey = personNameKey(oldName), value = platform::text::trimmed(newName);
    // A blank old or new name ends here with count 0, before anything is edited or saved.
    if (oldKey.isEmpty() || value.isEmpty()) return {};
    qint64 count = 0;
    for (RecordingEntity r : store.allRecordings()) {
        bool changed = false;
        Names names = namesOf(r);
        bool namesChanged = false;
        for (auto it = names.begin(); it != names.end(); ++it)
            if (personNameKey(it.value()) == oldKey) it.value() = value, namesChanged = true;
        auto segments = segmentsOf(r);
        if (segments) {
            // A label nobody has named yet ("Speaker 1") is listed under the label itself: renaming
            // it names the label, so that all its segments move to the new name.
            for (const TranscriptSegmentPayload& s : *segments) {
                if (!platform::text::trimmed(s.manualSpeakerName.value_or(QString())).isEmpty()) continue;
                // Once the first segment has put its label into the map, names.contains() skips
                // the rest with that label; the one entry already covers them all.
                if (!s.speaker || names.contains(*s.speaker) || personNameKey(*s.speaker) != oldKey) continue;
                names.insert(*s.speaker, value);
                namesChanged = true;
            }
        }
        if (namesChanged) r.setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON(names)), changed = true;
        if (segments) {
            bool segmentsChanged = false;
            for (TranscriptSegmentPayload& s : *segments)
                if (s.manualSpeakerName && personNameKey(*s.manualSpeakerName) == oldKey) s.manualSpeakerName = value, segmentsChanged = true;
            // The recording counts as changed through its segments only if the column was really
            // written.
            if (segmentsChanged && LibraryStore::writeJSONColumn(r, &RecordingEntity::setSegmentsJSON, LibraryStore::encodeSegmentsJSON(*segments)))
                changed = true;
        }
        if (changed) ++count;
    }
    if (auto saved = store.save(); !saved) return {0, false, saved.errorMessage()};
    return {count, false, std::nullopt};
}

SpeakerOperationOutcome deleteSpeaker(LibraryStore& store, const QString& name) {
    // Checked before the first edit, so a refusal leaves everything untouched.
    if (store.hasPendingProcessing()) return {0, true, std::nullopt};
    const QString key = personNameKey(name);
    if (key.isEmpty()) return {};
    qint64 count = 0;
    SnapshotFiles snapshots;
    for (RecordingEntity r : store.allRecordings()) {
        bool changed = false;
        // The map as stored, kept beside the edited copy because isUnnamedLabel below needs to
        // know which labels had a name before the removal.
        const Names stored = namesOf(r);
        Names names = stored;
        const qsizetype before = names.size();
        names.removeIf([&](const auto& entry) { return personNameKey(entry.value()) == key; });
        if (names.size() != before) r.setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON(names)), changed = true;
        if (auto segments = segmentsOf(r)) {
            bool segmentsChanged = false;
            for (TranscriptSegmentPayload& s : *segments) {
                if (s.manualSpeakerName && personNameKey(*s.manualSpeakerName) == key) s.manualSpeakerName.reset(), segmentsChanged = true;
                else if (isUnnamedLabel(s, stored, key)) s.speaker.reset(), segmentsChanged = true;
            }
            if (segmentsChanged && LibraryStore::writeJSONColumn(r, &RecordingEntity::setSegmentsJSON, LibraryStore::encodeSegmentsJSON(*segments)))
                changed = true;
        }
        QList<VersionPayload> versions = store.versionsWithSnapshots(r.id());
        // Must precede storeVersions, which overwrites these files outside the save; otherwise
        // restore() would have only the new contents to put back.
        snapshots.remember(store, r.id(), versions);
        for (VersionPayload& v : versions) v = versionWithoutSpeaker(v, key);
        (void)store.storeVersions(r, versions);
        if (changed) ++count;
    }
    updatePersonNames([&key](const QStringList& stored) {
        QStringList people;
        for (const QString& p : stored)
            if (personNameKey(p) != key) people.append(p);
        return people;
    });
    if (auto saved = store.save(); !saved) {
        snapshots.restore();
        return {0, true, saved.errorMessage()};
    }
    return {count, false, std::nullopt};
}

// Removes names but not labels: a segment labelled "Speaker 2" and named Anna is listed as
// "Speaker 2" afterwards. The count is the number of all recordings, whether or not they had an
// assignment.
SpeakerOperationOutcome resetAllSpeakerAssignments(LibraryStore& store) {
    if (store.hasPendingProcessing()) return {0, true, std::nullopt};
    SnapshotFiles snapshots;
    const QList<RecordingEntity> recordings = store.allRecordings();
    for (RecordingEntity r : recordings) {
        r.setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON({}));
        if (auto segments = segmentsOf(r)) {
            for (TranscriptSegmentPayload& s : *segments) s.manualSpeakerName.reset();
            (void)LibraryStore::writeJSONColumn(r, &RecordingEntity::setSegmentsJSON, LibraryStore::encodeSegmentsJSON(*segments));
        }
        QList<VersionPayload> versions = store.versionsWithSnapshots(r.id());
        snapshots.remember(store, r.id(), versions);
        for (VersionPayload& v : versions) {
            if (!v.snapshot) continue;
            for (auto& transcript : v.snapshot->transcripts)
                if (transcript.segments)
                    for (auto& s : *transcript.segments) s.manualSpeakerName.reset();
            // Set to an empty map, not cleared, so the snapshot states that it has no names.
            v.snapshot->speakerNames = QMap<QString, QString>();
        }
        (void)store.storeVersions(r, versions);
    }
    normalizePersonNames({});
    if (auto saved = store.save(); !saved) {
        snapshots.restore();
        return {0, true, saved.errorMessage()};
    }
    return {static_cast<qint64>(recordings.size()), false, std::nullopt};
}

qint64 enrollSpeakerRecordings(LibraryStore& store, const QList<QUuid>& recordingIDs, const AnalysisScheduler& schedule) {
    const SpeakerProfilerConfiguration config = speakerProfilerConfiguration();
    if (!config.enabled) return 0;
    QList<QUuid> ids;
    // Duplicates are dropped before the limit applies, so 60 entries with 20 repeats still give
    // all 40 recordings. Of more than 50 distinct ids the first 50 in the caller's order stay, and
    // ids rejected further down still use up a place.
    for (const QUuid& id : recordingIDs)
        if (!ids.contains(id) && ids.size() < 50) ids.append(id);
    const SpeechGroupLimits limits{config.minimumSampleSeconds, config.maximumSegmentSeconds, config.joinGapSeconds, config.overlapToleranceSeconds};
    qint64 count = 0;
    for (const QUuid& id : ids) {
        auto r = store.recording(id);
        if (!r) continue;
        if (r->status() != QLatin1String("completed") || r->lifecycleState() == QLatin1String("trashed")) continue;
        // Recordings whose audio is gone, or is due to be deleted after processing, are left out.
        if (r->deleteAudioAfterProcessing().value_or(false) || r->audioPermanentlyDeleted().value_or(false)) continue;
        if (!library::audioFilePath(store, id)) continue;
        const Names names = namesOf(*r);
        Segments kept;
        // A manual name keeps a segment even when it comes from a model other than the recording's
        // primary one.
        for (const TranscriptSegmentPayload& s : segmentsOf(*r).value_or(Segments()))
            if (s.manualSpeakerName || passesPrimaryFilter(*r, s)) kept.append(s);
        bool eligible = false;
        // One speech group whose speaker has a non-blank name in the map is enough to make the
        // whole recording eligible.
        for (const SpeechGroup& g : buildSpeechGroups(kept, limits))
            if (!platform::text::trimmed(names.value(g.speaker)).isEmpty()) eligible = true;
        if (!eligible) continue;
        // Calling an empty std::function would throw, hence the test; the recording is counted
        // either way.
        if (schedule) schedule(store, id);
        ++count;
    }
    return count;
}

// The store is used only before the co_await. The segment, name and embedder are taken by value,
// so they live in the coroutine's frame while it is suspended.
QCoro::Task<bool> enrollConfirmedSpeakerSample(LibraryStore& store, QUuid recordingID, ClientSegment given, QString name, VoiceEmbedder embed) {
    auto r = store.recording(recordingID);
    if (!r) co_return false;
    const auto audio = library::audioFilePath(store, recordingID);
    if (!audio) co_return false;
    const Segments segments = segmentsOf(*r).value_or(Segments());
    // Times less than a millisecond apart count as equal: 12.3456 and 12.346 differ by 0.0004 and
    // match, 12.345 and 12.347 do not.
    auto near = [](double a, double b) { return std::abs(a - b) < 0.001; };
    std::optional<TranscriptSegmentPayload> match;
    int matches = 0;
    for (const TranscriptSegmentPayload& s : segments) {
        if (!s.model || *s.model != given.model || !near(s.start, given.start)) continue;
        // Either both segments have an end or neither has; an open end never matches a given one.
        if (s.end.has_value() != given.end.has_value() || (s.end && !near(*s.end, *given.end))) continue;
        if (s.text != given.text || s.speaker != given.speaker) continue;
        ++matches;
        match = s;
    }
    // With no match, or with several that cannot be told apart, nothing is enrolled, since the
    // sample might belong to someone else.
    if (matches != 1) co_return false;
    const SpeakerProfilerConfiguration configuration = speakerProfilerConfiguration();
    platform::CancellationToken never;
    auto enrolled = co_await runEnrollment(*audio, recordingID, *match, name, configuration, never, embed);
    // A failure is printed and reported as false, so the caller cannot tell it from a segment that
    // was not found.
    if (!enrolled) {
        std::printf("Could not enroll confirmed speaker sample: %s\n", qUtf8Printable(enrolled.error().message));
        std::fflush(stdout);
        co_return false;
    }
    co_return *enrolled;
}

QCoro::Task<void> startSpeakerProfileTask(LibraryStore& store, bool rebuildProfiles, AnalysisScheduler schedule) {
    if (!speakerProfilerConfiguration().enabled) co_return;
    if (rebuildProfiles) {
        // The store may be destroyed while the reset is awaited. The guarded pointer turns null in
        // that case, and the check after the await stops before the reference is used again.
        QPointer<LibraryStore> alive(&store);
        // A failed reset is only logged; the recordings are scheduled all the same.
        if (auto reset = co_await ProfileService::shared().resetProfilesWithBackup(); !reset)
            qCWarning(lcSpeakerProfiles, "profiles not reset before the rebuild: %s", qUtf8Printable(reset.errorMessage()));
        if (!alive) co_return;
    }
    for (const RecordingEntity& r : store.allRecordings()) {
        if (r.status() != QLatin1String("completed")) continue;
        if (r.deleteAudioAfterProcessing().value_or(false) || r.audioPermanentlyDeleted().value_or(false)) continue;
        if (schedule) schedule(store, r.id());
    }
}

}  // namespace speakers
