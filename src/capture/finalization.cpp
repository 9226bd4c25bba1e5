/*
 * Turns the segment files named in a draft into one finished audio file per track. finalizeTracks
 * walks the tracks in order, keeps the segment paths that still exist and hands each track to
 * joinSegments on a blocking worker. The Boolean that comes back sorts the track into those with a
 * file and those without audio, while an error ends the whole run. Segments and draft are only
 * read, so a run that failed can be repeated.
 */
#include "capture/finalization.h"

#include "platform/async.h"
#include "platform/audio/segment_joiner.h"
#include "platform/files.h"
#include "platform/errors.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace capture {

QString noTrackRecoveredText() { return QStringLiteral("Keine Teilaufnahme konnte wiederhergestellt werden."); }
QString noPlayableAudioText() { return QStringLiteral("Die gespeicherten Teilaufnahmen enthalten keine abspielbare Audiospur."); }

platform::Expected<bool> joinSegments(const QStringList& segmentPaths, const QString& outputPath, int channels, const QString& label) {
    const QFileInfo output(outputPath);
    // For "AB.m4a" this gives ".AB.m4a.finalizing.m4a" in the same folder, so the later rename
    // stays within one directory.
    const QString temporary = output.absolutePath() + QStringLiteral("/.") + output.fileName() + QStringLiteral(".finalizing.m4a");
    // Left by an earlier attempt that was cut short; when it cannot go, writing it fails below.
    (void)platform::files::removeFile(temporary);

    platform::audio::AacWriterOptions options;
    options.channels = channels;
    options.layout = platform::audio::AacWriterOptions::Layout::Faststart;
    options.nameInMessages = QStringLiteral("der Spur „%1“ im Ordner „%2“").arg(label, output.absoluteDir().dirName());
    auto joined = platform::audio::joinAudioSegments(segmentPaths, temporary, options);
    if (!joined) {
        (void)platform::files::removeFile(temporary);
        return joined.error();
    }
    if (joined->frames == 0) {
        // False is kept for segments that all report NoAudio, which also covers an empty list. A
        // single segment with any other content makes zero frames an error, so the caller does not
        // pass the track over as silent.
        const bool onlyEmpty = std::all_of(joined->segments.cbegin(), joined->segments.cend(), [](auto content) {
            return content == platform::audio::SegmentContent::NoAudio;
        });
        if (onlyEmpty) return false;
        return platform::commandFailed(noPlayableAudioText());
    }
    // One rename over the old track file: it is never missing, and never half written.
    if (auto moved = platform::files::replaceByRename(temporary, outputPath); !moved) {
        (void)platform::files::removeFile(temporary);
        return moved.error();
    }
    return true;
}

// Both parameters are taken by value because the coroutine still reads them after each suspension,
// when the caller's own objects may be gone.
QCoro::Task<platform::Expected<FinalizedTracks>> finalizeTracks(CaptureDraft draft, QString folder) {
    FinalizedTracks result;
    for (const CaptureTrackDraft& track : draft.tracks) {
        QStringList existing;
        for (const QString& name : track.segmentFilenames) {
            const QString path = folder + QLatin1Char('/') + name;
            if (platform::files::existsNoFollow(path)) existing << path;
        }
        if (existing.isEmpty()) {
            result.withoutAudio << track.id;
            continue;
        }
        const QString output = folder + QLatin1Char('/') + trackFileName(track.id);
        const int channels = track.microphone ? 1 : 2;
        auto work = [existing, output, channels, label = track.label] { return joinSegments(existing, output, channels, label); };
        const platform::Expected<bool> joined = co_await platform::runBlocking(work);
        // Tracks joined before this one keep their finished files, though the result does not
        // report them; the next run replaces them.
        if (!joined) co_return joined.error();
        if (!*joined) {
            result.withoutAudio << track.id;
            continue;
        }
        result.tracks << LocalAudioTrackResult{track.id, track.label};
    }
    // With two tracks of which one is silent, the run succeeds and lists one in each list. Only
    // when both are silent does it fail with this code, by which finishDraft recognises a capture
    // to discard.
    if (result.tracks.isEmpty()) co_return platform::fail(noTrackRecoveredText(), QString::fromLatin1(kNoAudioCode));
    co_return result;
}

}  // namespace capture
