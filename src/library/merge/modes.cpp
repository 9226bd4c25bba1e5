// The three merge modes and the dispatch between them.

#include "library/merge/merge.h"
#include "library/merge/merge_internal.h"

#include "library/audio_files.h"
#include "library/lifecycle.h"
#include "library/markers.h"
#include "library/processing_queue.h"
#include "library/recordings_folder.h"
#include "platform/async.h"
#include "platform/audio/audio_composer.h"
#include "platform/audio/audio_file.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/uuid.h"
#include "store/library_store.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>

using store::LibraryStore;
using store::RecordingEntity;

using records::MarkerPayload;
using records::TranscriptPayload;
using records::TranscriptSegmentPayload;

namespace library::merge {

namespace {

using platform::Expected;

QString idText(const QUuid& id) { return platform::uuid::toText(id); }
QString msg(const char* text) { return QString::fromUtf8(text); }

// What the sources contribute to the merged recording's text, on the new time line.
struct Content {
    // One block per recording whose transcript has text, in the order the recordings are added;
    // the title in brackets tells the reader of the joint transcript where each block comes from.
    QStringList blocks;
    QList<TranscriptPayload> transcripts;
    QList<TranscriptSegmentPayload> segments;
    QList<MarkerPayload> markers;

    // Empty exactly when no added recording had transcript text, since blocks are only made from
    // text that is not empty; callers use that to decide whether a summary is worth asking for.
    QString jointTranscript() const { return blocks.join(QStringLiteral("\n\n")); }

    // `base`: where the recording's time zero lies on the new time line.
    void add(const RecordingEntity& r, double base) {
        // A recording titled "Team" with the text "Hallo" gives the block "[Team]\nHallo". One
        // without a title is headed "[Aufnahme]", and one without text adds no block but still
        // adds its transcripts, segments and markers below.
        if (r.transcript() && !r.transcript()->isEmpty()) {
            blocks << QStringLiteral("[") + r.title().value_or(QStringLiteral("Aufnahme")) + QStringLiteral("]\n") + *r.transcript();
        }
        // The recording's id goes in front of every model name, so that two sources transcribed by
        // the same model stay two entries in the merged columns. Segments and transcripts of one
        // source share the prefix, which keeps them matched to each other.
        const QString prefix = idText(r.id()) + QLatin1Char('-');
        // A column that is missing or does not decode counts as an empty list here and for the
        // segments below: the source then adds nothing from that column and the merge goes on.
        for (const auto& t : LibraryStore::decodeTranscriptsJSON(r.transcriptsJSON().value_or(QStringLiteral("[]"))).value_or(QList<TranscriptPayload>())) {
            transcripts << TranscriptPayload{prefix + t.model, t.text, std::nullopt};
        }
        for (const auto& s : LibraryStore::decodeSegmentsJSON(r.segmentsJSON().value_or(QStringLiteral("[]"))).value_or(QList<TranscriptSegmentPayload>())) {
            TranscriptSegmentPayload moved;
            // A segment that names no model is filed under "transcript", so that it too carries
            // the prefix of its source.
            moved.model = prefix + s.model.value_or(QStringLiteral("transcript"));
            // Segment times are relative to their own recording and move by `base`. With a base of
            // 60, a segment from 2.5 to 4 becomes 62.5 to 64; a segment without an end stays
            // without one.
            moved.start = base + s.start;
            if (s.end) moved.end = base + *s.end;
            moved.text = s.text;
            moved.speaker = s.speaker;
            segments << moved;
        }
        // Only the relative position of a marker moves to the new time line; the absolute date is
        // that of the source's marker.
        for (const auto& m : library::loadMarkers(r)) markers << MarkerPayload{base + m.relativeSeconds, m.absoluteDate};
    }
};

// The recordings again as they are now; those that went meanwhile are left out.
QList<RecordingEntity> refetch(LibraryStore& store, const QList<QUuid>& ids) {
    // Keeps the order of `ids` and their repeats, so the result can be shorter than `ids` and its
    // indexes need not match those of the list passed in.
    QList<RecordingEntity> out;
    for (const QUuid& id : ids) {
        if (auto r = store.recording(id)) out << *r;
    }
    return out;
}
QList<QUuid> idsOf(const QList<RecordingEntity>& recordings) {
    QList<QUuid> ids;
    for (const auto& r : recordings) ids << r.id();
    return ids;
}

// The durations below are read on the main thread: FFmpeg, which reads them, is opened first on
// the work pool (the first time it loads some hundred libraries), and a computer without it
// refuses the merge rather than leave the audio out.
QCoro::Task<platform::Status> openAudioLibraries() {
    auto open = [] { return platform::audio::openAudioLibraries(); };
    // Once they are open the merge goes on without a pause: it reads its sources in the turn it
    // was asked in, and what is edited while it composes is seen after it.
    platform::Status opened;
    // Libraries already tried are asked again directly, without co_await, because a wait here
    // would let other main-thread work run between the request and the reading of the sources.
    if (platform::audio::audioLibrariesTried())
        opened = open();
    else
        opened = co_await platform::runBlocking(open);
    if (!opened) co_return platform::commandFailed(msg(kCompositionFailed) + QLatin1Char(' ') + opened.errorMessage());
    co_return platform::Status{};
}

// The audio duration of a file; none when it holds no audio track (or is no audio file at all).
std::optional<double> audioDuration(const QString& path) {
    // A probe that fails is not an error of the merge: the file is logged and passed over, and the
    // callers decide whether enough audio is left.
    auto info = platform::audio::probe(path);
    if (!info) {
        qCInfo(lcLibrary).noquote() << "merge passes over a file without audio:" << info.errorMessage();
        return std::nullopt;
    }
    return info->durationSeconds;
}

// Seconds from the start of the session to the start of the recording, never negative: 10:00:05 in
// a session from 10:00:00 gives 5, while a recording dated before the session start gives 0 and so
// cannot land in front of its session on the new time line.
double clampedOffset(const RecordingEntity& r, const QDateTime& sessionStart) {
    return std::max(0.0, platform::dates::secondsBetween(sessionStart, r.startedAt()));
}

// Sorted distinct ids by their text.
QList<QUuid> sortedDistinct(QList<QUuid> ids) {
    // std::unique only drops equal neighbours, so the sort has to come first; it also makes the
    // stored list independent of the order of the sources.
    std::sort(ids.begin(), ids.end(), [](const QUuid& a, const QUuid& b) { return idText(a) < idText(b); });
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// The values every source contributes: summary-context ids, the delete flag, instructions,
// tags and lists.
platform::Status applyCombined(RecordingEntity& merged, const QList<RecordingEntity>& sources) {
    // Context ids may repeat while they are gathered; sortedDistinct removes the repeats when they
    // are stored.
    QList<QUuid> contextIDs;
    bool deleteAudio = false;
    QStringList instructions;
    QStringList tags;
    QList<QUuid> lists;
    for (const auto& s : sources) {
        contextIDs << LibraryStore::summaryContextIDs(s);
        // One source that asks for its audio to be deleted after processing is enough to set the
        // flag on the merged recording.
        deleteAudio = deleteAudio || s.deleteAudioAfterProcessing().value_or(false);
        const QString text = s.summaryInstructions().value_or(QString());
        // Equal instructions are taken once, in the order first met: sources with "A", "B" and "A"
        // give "A", a blank line, "B".
        if (!text.isEmpty() && !instructions.contains(text)) instructions << text;
        for (const QString& t : LibraryStore::decodeStringArrayJSON(s.tagsJSON()).value_or(QStringList())) {
            if (!tags.contains(t)) tags << t;
        }
        for (const QUuid& l : LibraryStore::decodeUUIDArrayJSON(s.listIDsJSON().value_or(QStringLiteral("[]"))).value_or(QList<QUuid>())) {
            if (!lists.contains(l)) lists << l;
        }
    }
    // Tags end up in alphabetical order, while instructions and lists keep the order in which the
    // sources brought them.
    std::sort(tags.begin(), tags.end());
    merged.setSummaryContextRecordingIDsJSON(LibraryStore::encodeUUIDArrayJSON(sortedDistinct(contextIDs)));
    merged.setDeleteAudioAfterProcessing(deleteAudio);
    merged.setSummaryInstructions(instructions.join(QStringLiteral("\n\n")));
    merged.setTagsJSON(LibraryStore::encodeStringArrayJSON(tags));
    merged.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships(lists, merged)));
    return {};
}

// With `mergedEntryForPlainText`, sources that have plain transcripts but no per-model entries
// still give the merged recording one entry, named "merged", that holds the joint text. Without it
// the transcripts column is then an empty list and the text is found in the transcript alone.
platform::Status applyContent(RecordingEntity& merged, const Content& content, bool mergedEntryForPlainText) {
    const QString joint = content.jointTranscript();
    // No text is stored as no transcript, not as an empty one.
    merged.setTranscript(joint.isEmpty() ? std::nullopt : std::optional<QString>(joint));
    QList<TranscriptPayload> transcripts = content.transcripts;
    if (mergedEntryForPlainText && transcripts.isEmpty() && !joint.isEmpty()) {
        transcripts << TranscriptPayload{QStringLiteral("merged"), joint, std::nullopt};
    }
    // A column that cannot be written ends the method before the segments are touched; the caller
    // gets the error and undoes the merge.
    if (auto w = LibraryStore::writeJSONColumn(merged, &RecordingEntity::setTranscriptsJSON, LibraryStore::encodeTranscriptsJSON(transcripts)); !w) return w;
    return LibraryStore::writeJSONColumn(merged, &RecordingEntity::setSegmentsJSON, LibraryStore::encodeSegmentsJSON(content.segments));
}

// The one composition of the merge, on the work pool; its failures as the merge reports them.
QCoro::Task<platform::Status> compose(QList<platform::audio::AudioPlacement> placements, QString target, MergeUndo& undo) {
    detail::beforeCreating(target);
    // The lambda holds its own copies of the placements and the path, as it runs on another
    // thread; `undo` stays out of it and is touched only after the wait.
    auto work = [placements, target] { return platform::audio::AudioComposer::compose(placements, target); };
    auto composed = co_await platform::runBlocking(work);
    if (!composed) {
        // Three outcomes: a missing encoder is reported as an unsupported export, a file system
        // error is handed on unchanged so that its own message reaches the user, and everything
        // else becomes the general composition message. The log line above keeps the details in
        // each case.
        const QString code = composed.error().code;
        qCWarning(lcLibrary).noquote() << "merged audio not written:" << composed.errorMessage();
        if (code == QLatin1String(platform::audio::AudioComposer::kNoEncoder)) co_return platform::commandFailed(msg(kExportUnsupported));
        if (code == QLatin1String(platform::audio::AudioComposer::kFileSystem)) co_return composed.error();
        co_return platform::commandFailed(msg(kCompositionFailed));
    }
    // Noted only after success, and before the caller takes its next step, so that any later
    // failure removes the composed file.
    undo.addPath(target);
    co_return platform::Status{};
}

platform::Status writeMarkers(const RecordingEntity& merged, const QList<MarkerPayload>& markers, MergeUndo& undo) {
    // A merge without markers gives the recording no markers file name, and then no file is
    // written.
    if (!merged.markerFilename()) return {};
    auto path = detail::recordingsPath(*merged.markerFilename());
    if (!path) return path.error();
    return detail::writeNewFile(*path, markerFileText(markers).toUtf8(), undo);
}

std::optional<qint64> sizeOf(const QString& path) { return platform::files::fileSize(path); }

// Ends a failed merge: everything it made goes, the error is handed on.
Expected<RecordingEntity> failed(LibraryStore& store, MergeUndo& undo, const platform::Error& error) {
    // Since this removes everything noted in `undo`, each exit after the first file or entity was
    // made has to go through here; a plain co_return of the error would leave those behind.
    undo.undo(store);
    return error;
}

}  // namespace

// ---- The default merge -------------------------------------------------------------------------

QCoro::Task<Expected<RecordingEntity>> mergeUsingLegacyBehavior(LibraryStore& store, QList<QUuid> ids, bool confirmFailedDocuments,
                                                                JointSummaryWriter* summaries) {
    // Opening the libraries may wait, so it comes before the sources are read; from there to the
    // composition nothing waits, and the checks and the placements see one state of the library.
    if (const platform::Status audio = co_await openAudioLibraries(); !audio) co_return audio.error();
    QList<RecordingEntity> sources = refetch(store, ids);
    QSet<QUuid> keys;
    for (const auto& r : sources) keys.insert(r.sessionKey());
    // Two recordings are not enough when they belong to one session: tracks a1 and a2 of session A
    // are refused, a1 and b1 are accepted. Ids that no longer exist were dropped by refetch and do
    // not count.
    if (sources.size() < 2 || keys.size() < 2) co_return platform::invalidUpload(msg(kTooFewSessions));
    for (const auto& r : sources) {
        if (r.audioPermanentlyDeleted().value_or(false)) co_return platform::invalidUpload(msg(kAudioDeleted));
    }
    if (!confirmFailedDocuments && !failedMergeDocuments(store, ids).failedDocumentNames.isEmpty()) {
        co_return platform::invalidUpload(msg(kConfirmFailedDocuments));
    }
    sortRecordingsByStart(sources);
    const QList<QUuid> sourceIDs = idsOf(sources);  // request order kept for equal starts, repeats kept

    // The audio: every source with a local file that holds audio, end to end.
    QList<platform::audio::AudioPlacement> placements;
    // Runs parallel to `sources` and so to `sourceIDs`: the loop adds exactly one entry per
    // source, also for those it passes over. The loop after the composition relies on the shared
    // index.
    QList<std::optional<double>> offsets;  // per source; none: passed over
    double cursor = 0;
    for (const auto& s : sources) {
        const auto path = library::audioFilePath(store, s.id());
        const auto duration = path ? audioDuration(*path) : std::nullopt;
        if (!duration) {
            offsets << std::nullopt;
            continue;
        }
        // Each source starts where the one before it ends. Lengths of 60, none and 90 seconds give
        // the offsets 0, none and 60, and a cursor of 150 at the end.
        placements << platform::audio::AudioPlacement{*path, cursor};
        offsets << cursor;
        cursor += *duration;
    }
    // Also refuses sources whose audio has no length. Nothing has been made yet, so there is
    // nothing to undo here.
    if (!(cursor > 0)) co_return platform::invalidUpload(msg(kNoLocalAudio));

    MergeUndo undo;
    // One id serves as recording id and session key and names the audio file, the markers file and
    // the context folder, so the default merge makes a session with a single recording.
    const QUuid n = platform::uuid::make();
    const QString nText = idText(n);
    auto target = detail::recordingsPath(nText + QStringLiteral(".m4a"));
    if (!target) co_return target.error();
    if (auto composed = co_await compose(placements, *target, undo); !composed) co_return failed(store, undo, composed.error());

    // Back from the wait: the sources as they are now.
    Content content;
    QList<RecordingEntity> current;
    // Goes by index over the saved ids and not over a refetched list, because a source that went
    // during the wait would shift the rest and pair them with the wrong offsets. Its audio is
    // already in the composed file; its text is left out.
    for (qsizetype i = 0; i < sourceIDs.size(); ++i) {
        auto r = store.recording(sourceIDs[i]);
        if (!r) continue;
        current << *r;
        // A source passed over for its audio has no place on the time line and adds no text or
        // markers, but as part of `current` it still adds its tags, instructions, lists and
        // documents.
        if (offsets[i]) content.add(*r, *offsets[i]);
    }
    if (current.isEmpty()) co_return failed(store, undo, platform::invalidUpload(msg(kTooFewSessions)));
    // The earliest source that still exists; it gives the start, the title and the model choices.
    // It is a reference into `current`, which must not change from here on.
    const RecordingEntity& first = current.first();
    const QString title = QStringLiteral("Zusammenführung: ") + first.title().value_or(QStringLiteral("Aufnahme"));
    const std::optional<QString> markerName =
        content.markers.isEmpty() ? std::nullopt : std::optional<QString>(nText + QStringLiteral(".markers.txt"));
    // The end is the start plus the length of the joined audio, not the end of the last source: 60
    // and 90 seconds recorded on different days give an end 150 seconds after the first start.
    RecordingEntity merged(n, n, first.startedAt(), platform::dates::addSeconds(first.startedAt(), cursor), nText + QStringLiteral(".m4a"),
                           markerName, QStringLiteral("mac"), title);
    merged.setStatus(QStringLiteral("completed"));
    merged.setProcessingPhase(QStringLiteral("completed"));
    if (auto a = applyContent(merged, content, true); !a) co_return failed(store, undo, a.error());
    applyCombined(merged, current);
    merged.setCodexModel(first.codexModel());
    merged.setCodexReasoningEffort(first.codexReasoningEffort());
    merged.setSummaryModelOverride(first.summaryModelOverride());
    merged.setSummaryReasoningEffortOverride(first.summaryReasoningEffortOverride());
    merged.setAudioSizeBytes(sizeOf(*target));
    if (auto inserted = store.context().insert(merged); !inserted) co_return failed(store, undo, inserted.error());
    // Noted after the insert succeeded, so that undo only removes entities that reached the
    // context.
    undo.addEntity(merged);
    if (auto saved = store.save(); !saved) co_return failed(store, undo, saved.error());

    // The markers file, the folder and the documents follow the first save. A failure from here on
    // has a stored recording to take back, which undo does by removing the entity and saving
    // again.
    if (auto w = writeMarkers(merged, content.markers, undo); !w) co_return failed(store, undo, w.error());
    auto folder = detail::recordingsPath(library::contextFolderName(n));
    if (!folder) co_return failed(store, undo, folder.error());
    if (auto made = detail::makeFolder(*folder, undo); !made) co_return failed(store, undo, made.error());
    auto documents = detail::copyDocuments(store, current, *folder, undo);
    if (!documents) co_return failed(store, undo, documents.error());
    if (auto w = LibraryStore::writeJSONColumn(merged, &RecordingEntity::setContextDocumentsJSON,
                                               LibraryStore::encodeContextDocumentsJSON(*documents));
        !w) {
        co_return failed(store, undo, w.error());
    }

    const QString joint = content.jointTranscript();
    if (!joint.isEmpty() && summaries) {
        // `first` lends the summary its model overrides and output language, and the final true
        // selects the rules of the default merge. `current` and not `sources` is listed, so that
        // sources gone meanwhile are not named.
        JointSummaryRequest request{n, idsOf(current), first.id(), title, joint, content.markers, true};
        co_await summaries->write(store, std::move(request));
    }
    // The recording may have been removed while the summary was written, so it is read again
    // before it is used.
    auto again = store.recording(n);
    if (!again) co_return failed(store, undo, platform::commandFailed(msg(kCompositionFailed)));
    // The flag comes from the sources through applyCombined. The merged audio is only given up
    // when there is transcript text to keep; otherwise the recording would be left with neither.
    if (again->deleteAudioAfterProcessing().value_or(false) && library::hasTranscriptText(*again)) {
        if (auto d = library::deleteAudioFiles(store, *again); !d) co_return failed(store, undo, d.error());
    }
    // The summary writer does not save, so this save is what stores the summary, along with what
    // was set after the first save.
    if (auto saved = store.save(); !saved) co_return failed(store, undo, saved.error());
    co_return *again;
}

// ---- Appending -----------------------------------------------------------------------------------

namespace {

// A track copy of the appended session, not yet in the context.
struct PendingCopy {
    RecordingEntity copy;
};

// Whether a recording can be the main track of its session: it still exists, its audio was not
// permanently deleted, its file name is usable and the file is found on this computer. It does not
// check that the file holds audio; the caller measures that.
bool isLocalTrack(LibraryStore& store, const QUuid& id) {
    auto r = store.recording(id);
    if (!r || r->audioPermanentlyDeleted().value_or(false) || r->audioFilename().isEmpty()) return false;
    if (!library::isUsableFileName(r->audioFilename())) return false;
    return library::audioFilePath(store, id).has_value();
}

}  // namespace

QCoro::Task<Expected<RecordingEntity>> mergeByAppending(LibraryStore& store, QList<QUuid> ids, bool confirmFailedDocuments,
                                                        JointSummaryWriter* summaries) {
    if (const platform::Status audio = co_await openAudioLibraries(); !audio) co_return audio.error();
    // Validated after the wait above, so that the groups are those of the library as it is when
    // the placements are made.
    auto validated = validateMergeSelection(store, ids, confirmFailedDocuments);
    if (!validated) co_return validated.error();
    const QList<MergeGroup> groups = *validated;
    // The main recording and all track copies share this session id, which is what makes them one
    // session; the main recording gets its own id further down.
    const QUuid sessionID = platform::uuid::make();
    QDateTime mergeStart;
    for (const auto& g : groups) {
        if (!mergeStart.isValid() || g.first().startedAt() < mergeStart) mergeStart = g.first().startedAt();
    }
    if (!mergeStart.isValid()) mergeStart = QDateTime::currentDateTimeUtc();

    MergeUndo undo;
    QList<platform::audio::AudioPlacement> placements;
    QList<QUuid> mainTracks;
    // Collected here and inserted only once the main recording is complete, so that the new
    // session reaches the store in one save.
    QList<PendingCopy> copies;
    Content content;
    double cursor = 0;
    for (const MergeGroup& group : groups) {
        QDateTime sessionStart = group.first().startedAt();
        // The zero point of this session: the earliest start among its tracks. Every offset below
        // is measured from it.
        for (const auto& r : group) sessionStart = std::min(sessionStart, r.startedAt());
        QList<RecordingEntity> local;
        for (const auto& r : group) {
            if (isLocalTrack(store, r.id())) local << *store.recording(r.id());
        }
        sortRecordings(local);
        // A session without a local track is skipped as a whole: it adds no audio, text or copies
        // and takes no time on the new time line. The same holds below when its main track has no
        // measurable audio.
        if (local.isEmpty()) continue;
        const RecordingEntity main = local.first();
        const auto mainPath = library::audioFilePath(store, main.id());
        const auto mainDuration = mainPath ? audioDuration(*mainPath) : std::nullopt;
        if (!mainDuration) continue;
        // The main track keeps its distance from the start of its session. With the cursor at 100
        // and a main track that began 5 seconds after the session, its audio is placed at 105.
        placements << platform::audio::AudioPlacement{*mainPath, cursor + clampedOffset(main, sessionStart)};
        mainTracks << main.id();

        // The session reaches as far as the audio of its tracks: a stored end is the sending
        // device's clock (a day late, or before the start) and never the audio's length. Only a
        // track without audio to measure reaches to its stored end.
        double span = *mainDuration + clampedOffset(main, sessionStart);
        QHash<QUuid, double> heard;  // a track's audio length, for the tracks that have audio
        heard.insert(main.id(), *mainDuration);
        // Measures every other track once; the main track's path and duration are reused rather
        // than probed again.
        for (const auto& r : group) {
            const auto p = r.id() == main.id() ? mainPath : library::audioFilePath(store, r.id());
            const auto d = r.id() == main.id() ? mainDuration : (p ? audioDuration(*p) : std::nullopt);
            if (d) {
                heard.insert(r.id(), std::max(0.0, *d));
                // A main track of 100 seconds at offset 0 and a second track of 90 seconds at
                // offset 20 give a span of 110, so the next session begins after the longer reach
                // and does not overlap the second track.
                span = std::max(span, clampedOffset(r, sessionStart) + std::max(0.0, *d));
            } else if (r.endedAt()) {
                // A stored end before the session start gives a negative number here, and std::max
                // then leaves the span as it was.
                span = std::max(span, platform::dates::secondsBetween(sessionStart, *r.endedAt()));
            }
        }
        for (const auto& r : group) {
            const double base = cursor + clampedOffset(r, sessionStart);
            // Text and markers come from every track of the session, including the main track and
            // those without an audio file, each moved by its own offset.
            content.add(r, base);
            // The main track's audio is part of the composed file already; only the other tracks
            // become copies, and of those only the ones with a file to copy.
            if (r.id() == main.id()) continue;
            const auto path = library::audioFilePath(store, r.id());
            if (!path) continue;
            // The copy is dated on the new time line, not by the source's clock: with a base of
            // 105 it starts 105 seconds after the merged session, which keeps it aligned with the
            // composed audio.
            const QDateTime trackStart = platform::dates::addSeconds(mergeStart, base);
            std::optional<QDateTime> trackEnd;
            // The measured length wins over the stored end, as for the span. Without either the
            // copy has no end; a stored end before the start counts as a length of 0.
            if (heard.contains(r.id())) {
                trackEnd = platform::dates::addSeconds(mergeStart, base + heard.value(r.id()));
            } else if (r.endedAt()) {
                trackEnd = platform::dates::addSeconds(mergeStart, base + std::max(0.0, platform::dates::secondsBetween(r.startedAt(), *r.endedAt())));
            }
            auto copy = copyMergeSources(store, r, sessionID, trackStart, trackEnd, confirmFailedDocuments, undo);
            // Copies of earlier tracks may already have left files behind, so even errors inside
            // this loop go through the undo.
            if (!copy) co_return failed(store, undo, copy.error());
            auto audioTarget = detail::recordingsPath(copy->audioFilename());
            if (!audioTarget) co_return failed(store, undo, audioTarget.error());
            if (auto c = detail::copyNewFile(*path, *audioTarget, undo); !c) co_return failed(store, undo, c.error());
            // The track's text was added to the main recording above; cleared here, it does not
            // appear twice in the new session.
            copy->setTranscript(std::nullopt);
            copy->setTranscriptsJSON(QStringLiteral("[]"));
            copy->setSegmentsJSON(QStringLiteral("[]"));
            copy->setSummary(std::nullopt);
            copy->setDetailedSummary(std::nullopt);
            copy->setAudioSizeBytes(sizeOf(*audioTarget));
            copies << PendingCopy{*copy};
        }
        if (span >= 0) cursor += span;
    }
    // Reached when every session was skipped or the main tracks have no length.
    if (!(cursor > 0) || mainTracks.isEmpty()) co_return failed(store, undo, platform::invalidUpload(msg(kNoLocalAudio)));

    const QUuid mainID = platform::uuid::make();
    const QString mainText = idText(mainID);
    auto target = detail::recordingsPath(mainText + QStringLiteral(".m4a"));
    if (!target) co_return failed(store, undo, target.error());
    if (auto composed = co_await compose(placements, *target, undo); !composed) co_return failed(store, undo, composed.error());

    // Back from the wait: the first main track and all sources as they are now.
    auto firstMain = store.recording(mainTracks.first());
    if (!firstMain) co_return failed(store, undo, platform::invalidUpload(msg(kNoLocalAudio)));
    const QList<RecordingEntity> allSources = refetch(store, idsOf(flattenMergeGroups(groups)));
    const QString title = QStringLiteral("Zusammenführung: ") + firstMain->title().value_or(QStringLiteral("Aufnahmen"));
    const std::optional<QString> markerName =
        content.markers.isEmpty() ? std::nullopt : std::optional<QString>(mainText + QStringLiteral(".markers.txt"));
    // Spans the whole time line, so the end covers tracks that outlast the last main track. Unlike
    // the default merge, which sets "mac", the source is that of the first main track.
    RecordingEntity merged(mainID, sessionID, mergeStart, platform::dates::addSeconds(mergeStart, cursor), mainText + QStringLiteral(".m4a"),
                           markerName, firstMain->source(), title);
    merged.setStatus(QStringLiteral("completed"));
    merged.setProcessingPhase(QStringLiteral("completed"));
    // No "merged" entry is made for plain text in this mode.
    if (auto a = applyContent(merged, content, false); !a) co_return failed(store, undo, a.error());
    applyCombined(merged, allSources);
    merged.setRecordingKindRawValue(firstMain->recordingKindRawValue());
    merged.setTranscriptionModelsJSON(firstMain->transcriptionModelsJSON());
    merged.setPrimaryTranscriptionModel(firstMain->primaryTranscriptionModel());
    merged.setSpeakerNamesJSON(firstMain->speakerNamesJSON());
    merged.setCodexModel(firstMain->codexModel());
    merged.setCodexReasoningEffort(firstMain->codexReasoningEffort());
    merged.setSummaryModelOverride(firstMain->summaryModelOverride());
    merged.setSummaryReasoningEffortOverride(firstMain->summaryReasoningEffortOverride());
    merged.setAudioSizeBytes(sizeOf(*target));

    // The documents of every selected session, once per session.
    auto folder = detail::recordingsPath(library::contextFolderName(mainID));
    if (!folder) co_return failed(store, undo, folder.error());
    if (auto made = detail::makeFolder(*folder, undo); !made) co_return failed(store, undo, made.error());
    QList<RecordingEntity> owners;
    for (const auto& g : groups) {
        // One recording stands for its session here, because copyDocuments takes the documents of
        // the owner's whole session; listing every track would copy them several times.
        if (auto r = store.recording(g.first().id())) owners << *r;
    }
    auto documents = detail::copyDocuments(store, owners, *folder, undo);
    if (!documents) co_return failed(store, undo, documents.error());
    if (auto w = LibraryStore::writeJSONColumn(merged, &RecordingEntity::setContextDocumentsJSON,
                                               LibraryStore::encodeContextDocumentsJSON(*documents));
        !w) {
        co_return failed(store, undo, w.error());
    }

    // Main recording and copies are inserted one by one and each is noted at once, so that a
    // failure halfway takes back exactly those already inserted. One save then stores them
    // together.
    if (auto inserted = store.context().insert(merged); !inserted) co_return failed(store, undo, inserted.error());
    undo.addEntity(merged);
    for (const auto& c : copies) {
        if (auto inserted = store.context().insert(c.copy); !inserted) co_return failed(store, undo, inserted.error());
        undo.addEntity(c.copy);
    }
    if (auto saved = store.save(); !saved) co_return failed(store, undo, saved.error());
    if (auto w = writeMarkers(merged, content.markers, undo); !w) co_return failed(store, undo, w.error());

    const QString joint = content.jointTranscript();
    if (!joint.isEmpty() && summaries) {
        JointSummaryRequest request{mainID, idsOf(allSources), firstMain->id(), title, joint, content.markers, false};
        co_await summaries->write(store, std::move(request));
        // Stores the summary, which the writer itself does not save.
        if (auto saved = store.save(); !saved) co_return failed(store, undo, saved.error());
    }
    auto result = store.recording(mainID);
    if (!result) co_return failed(store, undo, platform::commandFailed(msg(kCompositionFailed)));
    co_return *result;
}

// ---- Tracks ----------------------------------------------------------------------------------------

QCoro::Task<Expected<RecordingEntity>> mergeAsTracks(LibraryStore& store, QList<QUuid> ids, bool confirmFailedDocuments,
                                                     JointSummaryWriter* summaries) {
    // No audio library is opened in this mode: files are copied whole and never measured. Nothing
    // waits before the summary, so validation and copying see the same state of the library.
    auto validated = validateMergeSelection(store, ids, confirmFailedDocuments);
    if (!validated) co_return validated.error();
    const QUuid sessionID = platform::uuid::make();
    const QList<RecordingEntity> sources = flattenMergeGroups(*validated);

    MergeUndo undo;
    QList<RecordingEntity> tracks;
    for (const auto& source : sources) {
        const auto audio = library::audioFilePath(store, source.id());
        // A source without a local file gives no track, though its transcript still goes into the
        // joint text and its context ids into the list below.
        if (!audio) continue;
        auto track = copyMergeSources(store, source, sessionID, source.startedAt(), std::nullopt, confirmFailedDocuments, undo);
        if (!track) co_return failed(store, undo, track.error());
        auto audioTarget = detail::recordingsPath(track->audioFilename());
        if (!audioTarget) co_return failed(store, undo, audioTarget.error());
        if (auto c = detail::copyNewFile(*audio, *audioTarget, undo); !c) co_return failed(store, undo, c.error());
        track->setAudioSizeBytes(sizeOf(*audioTarget));
        // Inserted track by track but saved after the loop; a failure at a later track takes back
        // the earlier ones through `undo`.
        if (auto inserted = store.context().insert(*track); !inserted) co_return failed(store, undo, inserted.error());
        undo.addEntity(*track);
        tracks << *track;
    }
    if (tracks.isEmpty()) co_return failed(store, undo, platform::invalidUpload(msg(kNoLocalAudio)));
    // The track with the earliest start carries the joint summary and is the result of the merge.
    // The strict comparison keeps the first one when starts are equal.
    RecordingEntity primary = tracks.first();
    for (const auto& t : tracks) {
        if (t.startedAt() < primary.startedAt()) primary = t;
    }
    if (auto saved = store.save(); !saved) co_return failed(store, undo, saved.error());

    QStringList blocks;
    QList<QUuid> contextIDs;
    for (const auto& r : refetch(store, idsOf(sources))) {
        if (r.transcript()) blocks << QStringLiteral("[") + r.title().value_or(QStringLiteral("Aufnahme")) + QStringLiteral("]\n") + *r.transcript();
        contextIDs << LibraryStore::summaryContextIDs(r);
    }
    primary.setSummaryContextRecordingIDsJSON(LibraryStore::encodeUUIDArrayJSON(sortedDistinct(contextIDs)));
    // The list is stored even when no summary and no queueing follow.
    if (auto saved = store.save(); !saved) co_return failed(store, undo, saved.error());

    const QString joint = blocks.join(QStringLiteral("\n\n"));
    if (!joint.isEmpty() && summaries) {
        const QString title = QStringLiteral("Zusammenführung: ") + primary.title().value_or(QStringLiteral("Aufnahmen"));
        // The primary track is both the recording written to and the one whose model settings
        // apply, while the sources named are the originals. The empty braces pass no markers: each
        // track has its own markers file and there is no joined time line.
        JointSummaryRequest request{primary.id(), idsOf(sources), primary.id(), title, joint, {}, false};
        co_await summaries->write(store, std::move(request));
        if (auto saved = store.save(); !saved) co_return failed(store, undo, saved.error());
    }
    // Queued only after the summary was written and saved. The tracks are read again because the
    // summary may have waited; one removed meanwhile is skipped.
    for (const auto& t : tracks) {
        auto now = store.recording(t.id());
        if (!now) continue;
        const QString status = now->status();
        // Only tracks whose processing has not finished are queued; any other status is left
        // alone.
        if (status == QLatin1String("uploaded") || status == QLatin1String("queued") || status == QLatin1String("processing")) {
            library::enqueueForProcessing(store, t.id());
        }
    }
    auto result = store.recording(primary.id());
    if (!result) co_return failed(store, undo, platform::commandFailed(msg(kCompositionFailed)));
    co_return *result;
}

// ---- Dispatch ------------------------------------------------------------------------------------

QCoro::Task<Expected<RecordingEntity>> mergeRecordings(LibraryStore& store, QList<QUuid> ids, bool confirmFailedDocuments,
                                                       std::optional<QString> mode, bool trashOriginals, JointSummaryWriter* summaries) {
    // Set by exactly one of the branches below; an unknown mode returns before anything is made.
    std::optional<Expected<RecordingEntity>> merged;
    // Only an absent mode means the default merge. An empty text is a mode of its own and is
    // refused, as is "Tracks", since the names are compared exactly.
    if (!mode) {
        merged = co_await mergeUsingLegacyBehavior(store, ids, confirmFailedDocuments, summaries);
    } else if (*mode == QLatin1String("tracks")) {
        merged = co_await mergeAsTracks(store, ids, confirmFailedDocuments, summaries);
    } else if (*mode == QLatin1String("append")) {
        merged = co_await mergeByAppending(store, ids, confirmFailedDocuments, summaries);
    } else {
        co_return platform::invalidUpload(msg(kUnknownMode));
    }
    // The originals are moved only after a merge that succeeded; a failed one hands on its error
    // and leaves them where they are.
    if (!*merged || !trashOriginals) co_return std::move(*merged);
    // Once per session: a session trashed by an earlier id (or already in the trash) is done.
    QSet<QUuid> trashed;
    // With the ids a1, a2 and b1, where a1 and a2 share a session, the session of a1 is trashed
    // once, a2 is skipped by its key and b1 follows. An id that no longer exists is passed over.
    for (const QUuid& id : ids) {
        auto r = store.recording(id);
        if (!r) continue;
        const QUuid key = r->sessionKey();
        if (trashed.contains(key)) continue;
        // A session already in the trash counts as done and is not set again. When a move fails
        // the loop stops there: the merged recording and the sessions moved so far stay, and the
        // caller gets the message instead of the recording.
        if (r->lifecycleState() != QLatin1String("trashed") && !library::setLifecycleState(store, id, QStringLiteral("trashed"))) {
            co_return platform::invalidUpload(msg(kTrashIncomplete));
        }
        trashed.insert(key);
    }
    co_return std::move(*merged);
}

}  // namespace library::merge
