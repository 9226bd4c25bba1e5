// Audio versions: a replaced audio never overwrites the earlier one; every audio a recording has
// had stays as a stored version that can be made active again.

#include "library/audio_versions.h"
#include "records/transcript.h"

#include "platform/async.h"

#include "library/audio_files.h"
#include "library/markers.h"
#include "library/recordings_folder.h"
#include "platform/errors.h"

#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/processing_state.h"

#include "platform/audio/audio_file.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/uuid.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>

using store::LibraryStore;
using store::RecordingEntity;

using records::AudioVersionPayload;
using records::MarkerPayload;
using records::StoredAudioVersion;

namespace {

// One day. replaceAudio refuses a longer audio, while fileDuration cuts a longer length down to
// this.
constexpr double kMaxDurationSeconds = 86'400;
// The length a version gets when nothing tells it: a recording without an end.
constexpr double kUnknownDuration = 0.001;
// Counts the markers as handed in, before those too close together are dropped.
constexpr qsizetype kMaxMarkers = 10'000;
constexpr double kMarkerSpacingSeconds = 0.25;

// While this holds, neither replaceAudio nor activateAudioVersion goes ahead, because both reset
// the recording's processing.
bool isBusy(const QString& status) {
    return records::RecordingStatus::isPending(status);
}

platform::Error busy() { return platform::commandFailed(QStringLiteral("Die Aufnahme wird gerade verarbeitet.")); }

// The markers file of a recording: its stored name when that is usable, else the default name.
QString markersFileName(const RecordingEntity& r) {
    const auto stored = r.markerFilename();
    if (stored && library::isUsableFileName(*stored)) return *stored;
    return library::defaultMarkersFileName(r.id());
}

// The current bytes of a markers file, to put back if the change is not saved.
std::optional<QByteArray> currentContent(const QString& path) {
    if (!platform::files::isRegularFileNoFollow(path)) return std::nullopt;
    auto bytes = platform::files::readAll(path);
    if (!bytes) return std::nullopt;
    return *bytes;
}

// Counterpart of currentContent: `before` must have been read ahead of the write being undone.
// Without earlier bytes the file is removed. The outcome is not reported, as the caller already
// returns the error that led here.
void restoreMarkersFile(const QString& path, const std::optional<QByteArray>& before) {
    if (before) platform::files::writeAtomically(path, *before);
    else platform::files::removeFile(path);
}

// Makes the file the recording's active audio; the recording then waits to be processed again.
// `versionsJSON` is written only when given.
void setActiveAudio(RecordingEntity& r, const QString& file, const QUuid& versionID, const std::optional<QString>& versionsJSON,
                    const QDateTime& start, double duration, const QString& markersName, qint64 size) {
    // Only sets properties. The audio and the markers file must be in place by now, and the caller
    // saves, putting the files right again if that fails.
    r.setAudioFilename(file);
    r.setActiveAudioVersionID(versionID);
    // activateAudioVersion passes nothing here, since it picks from a list that is already stored
    // and leaves it unchanged.
    if (versionsJSON) r.setAudioVersionsJSON(versionsJSON);
    r.setStartedAt(start);
    r.setEndedAt(platform::dates::addSeconds(start, duration));
    r.setMarkerFilename(markersName);
    r.setAudioSizeBytes(size);
    // The topics were those of the markers before this change, so they are emptied along with
    // their error.
    r.setMarkerTopicsJSON(QStringLiteral("[]"));
    r.setMarkerTopicsError(std::nullopt);
    store::resetProcessing(r, records::RecordingStatus::uploaded, records::ProcessingPhase::queued);
}

}  // namespace

namespace library {

// The length of a version's audio as its file tells it; nothing when the file cannot be read.
std::optional<double> fileDuration(const QString& audioFilename) {
    const auto path = library::safeAppendingPath(audioFilename);
    if (!path) return std::nullopt;
    const auto info = platform::audio::probe(*path);
    // A length at or below the placeholder counts as unknown too. A value returned is thus always
    // above kUnknownDuration, and a version repaired with it is not measured again.
    if (!info || !std::isfinite(info->durationSeconds) || info->durationSeconds <= kUnknownDuration) return std::nullopt;
    return std::min(info->durationSeconds, kMaxDurationSeconds);
}

namespace {

// The files of `recording` whose length its versions (or, without any, its own dates) do not tell.
QStringList filesOfUnknownLength(const RecordingEntity& recording) {
    QStringList files;
    const auto stored = store::json::decodeColumn<QList<StoredAudioVersion>>(recording.audioVersionsJSON());
    if (stored && !stored->isEmpty()) {
        // Once there is a list, only its own lengths count; the recording's dates are not looked
        // at.
        for (const auto& v : *stored)
            if (v.durationSeconds <= kUnknownDuration) files << v.audioFilename;
        return files;
    }
    // A throwaway version, built to get the length the same way ensureAudioVersions does. Its null
    // id and empty markers are never stored.
    const StoredAudioVersion original = StoredAudioVersion::original(QUuid(), recording.audioFilename(), recording.startedAt(),
                                                                     recording.endedAt(), recording.createdAt(), {});
    if (original.durationSeconds <= kUnknownDuration) files << original.audioFilename;
    return files;
}

// With a map given, no file is opened here: a name that is absent or has no value leaves the
// length unknown. Only a null pointer has the file probed on the spot.
std::optional<double> durationOf(const QString& audioFilename, const MeasuredDurations* measured) {
    if (!measured) return fileDuration(audioFilename);
    return measured->value(audioFilename);
}

}  // namespace

// Meant to run ahead of the functions that take `measured`, so that they need not probe files
// themselves. The id is taken by value because the coroutine can outlive the caller's argument;
// the store is held by reference and must stay alive until the start of the work has read it.
QCoro::Task<MeasuredDurations> measureUnknownDurations(LibraryStore& store, QUuid recordingID) {
    const auto recording = store.recording(recordingID);
    const QStringList files = recording ? filesOfUnknownLength(*recording) : QStringList();
    // An unknown recording ends here as well, with an empty map and no work handed off.
    if (files.isEmpty()) co_return MeasuredDurations();
    // Captures only the file names, by value, so the blocking work touches neither the store nor
    // the recording.
    auto measure = [files] {
        MeasuredDurations out;
        for (const QString& file : files) out.insert(file, fileDuration(file));
        return out;
    };
    co_return co_await platform::runBlocking(measure);
}

// On success the list has at least one version. It is the stored list, the stored list with
// missing lengths filled in, or a new one made from the recording's present audio. The last two
// change the recording and save, so callers run this before making changes of their own.
platform::Expected<QList<StoredAudioVersion>> ensureAudioVersions(LibraryStore& store, RecordingEntity& recording,
                                                                  const MeasuredDurations* measured) {
    const auto stored = store::json::decodeColumn<QList<StoredAudioVersion>>(recording.audioVersionsJSON());
    if (stored && !stored->isEmpty()) {
        // A version made from a recording without an end had no length of its own; its file has
        // one, which the list and a later restore of that version need (else "0 s" and 00:00).
        QList<StoredAudioVersion> list = *stored;
        bool repaired = false;
        for (auto& v : list) {
            // Versions with a real length are left alone, so the file is consulted just for
            // placeholders.
            if (v.durationSeconds > kUnknownDuration) continue;
            if (const auto d = durationOf(v.audioFilename, measured)) {
                v.durationSeconds = *d;
                repaired = true;
                // The active version's placeholder also stood as the recording's end.
                const auto end = recording.endedAt();
                // Only an end that is itself a placeholder is moved. With a start at 10:00:00, an
                // end at 10:00:00.001 and a measured 90 s, the end becomes 10:01:30; an end at
                // 10:05:00 would stay.
                if (recording.activeAudioVersionID() == v.id && end && platform::dates::secondsBetween(v.startedAt, *end) <= kUnknownDuration)
                    recording.setEndedAt(platform::dates::addSeconds(v.startedAt, *d));
            }
        }
        // A plain read of a complete list ends here without a save.
        if (!repaired) return list;
        if (auto encoded = LibraryStore::encodeAudioVersionsJSON(list); encoded) {
            recording.setAudioVersionsJSON(*encoded);
            if (auto s = store.save(); !s) return s.error();
        }
        return list;
    }
    // Without a list to go on, the present audio becomes the first version, together with its
    // current markers. replaceAudio depends on this: the earlier audio is then listed beside the
    // new one and can be made active again.
    StoredAudioVersion original = StoredAudioVersion::original(platform::uuid::make(), recording.audioFilename(), recording.startedAt(),
                                                               recording.endedAt(), recording.createdAt(), loadMarkers(recording));
    if (original.durationSeconds <= kUnknownDuration)
        if (const auto d = durationOf(original.audioFilename, measured)) original.durationSeconds = *d;
    const QList<StoredAudioVersion> list{original};
    // Encoded before any property is set, so a failure here leaves the recording unchanged.
    auto encoded = LibraryStore::encodeAudioVersionsJSON(list);
    if (!encoded) return LibraryStore::logEncodingFailure(encoded.error()).error();
    recording.setActiveAudioVersionID(list.first().id);
    recording.setAudioVersionsJSON(*encoded);
    if (auto s = store.save(); !s) return s.error();
    return list;
}

AudioVersionPayload audioVersionPayload(const StoredAudioVersion& version, const RecordingEntity& recording) {
    return AudioVersionPayload::make(version, recording.activeAudioVersionID(), recording.status());
}

// Although it reads like a query, it can save through ensureAudioVersions. Nothing is returned for
// an unknown recording, a missing active audio file or a failed save alike.
std::optional<QList<AudioVersionPayload>> audioVersions(LibraryStore& store, const QUuid& recordingID,
                                                        const MeasuredDurations* measured) {
    auto r = store.recording(recordingID);
    // Checked first, so that no version list is created for a recording whose audio is not there.
    if (!r || !audioFilePath(store, recordingID)) return std::nullopt;
    auto list = ensureAudioVersions(store, *r, measured);
    if (!list) return std::nullopt;
    QList<AudioVersionPayload> out;
    for (const auto& v : std::as_const(*list)) out << audioVersionPayload(v, *r);
    return out;
}

// Runs in a fixed order: check the input, make sure the version list exists, put the audio in
// place, write the markers file, then set the columns and save. A step that fails takes back the
// files written before it, so the recording goes on with its earlier audio and markers.
platform::Expected<AudioVersionPayload> replaceAudio(LibraryStore& store, const QUuid& recordingID, const QString& file,
                                                     const QDateTime& startedAt, const QList<MarkerPayload>& markers,
                                                     double durationSeconds, bool takeFile, const MeasuredDurations* measured) {
    // Read before the file may be renamed away below. A size that cannot be read becomes 0 and is
    // refused as invalid.
    const qint64 size = platform::files::fileSize(file).value_or(0);
    auto r = store.recording(recordingID);
    if (!r || !audioFilePath(store, recordingID))
        return platform::commandFailed(QStringLiteral("Die Aufnahme oder Audiodatei wurde nicht gefunden."));
    if (isBusy(r->status())) return busy();

    const platform::Error invalid = platform::invalidUpload(QStringLiteral("Ungültige Audio-Metadaten."));
    // Exactly 86,400 s is still accepted; zero, negative, infinite and NaN lengths are not.
    if (!std::isfinite(durationSeconds) || durationSeconds <= 0 || durationSeconds > kMaxDurationSeconds) return invalid;
    if (size <= 0) return invalid;
    if (markers.size() > kMaxMarkers) return invalid;
    for (const auto& m : markers) {
        if (!std::isfinite(m.relativeSeconds) || m.relativeSeconds < 0) return invalid;
        // A marker exactly at the end is allowed.
        if (m.relativeSeconds > durationSeconds) return invalid;
        if (!m.absoluteDate.isValid()) return invalid;
    }
    // The kept markers are dated from the start, which must be a storable date itself.
    if (!library::isStorable(MarkerPayload{0, startedAt}) || !library::isStorable(MarkerPayload{0, platform::dates::addSeconds(startedAt, durationSeconds)}))
        return invalid;

    // The spacing test below compares with the last kept marker only, which needs ascending
    // offsets.
    QList<MarkerPayload> sorted = markers;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.relativeSeconds < b.relativeSeconds; });
    QList<MarkerPayload> kept;
    for (const auto& m : std::as_const(sorted)) {
        // The earlier of two close markers wins: 5.0, 5.1, 5.3 leaves 5.0 and 5.3.
        if (!kept.isEmpty() && m.relativeSeconds - kept.last().relativeSeconds < kMarkerSpacingSeconds) continue;
        // The date handed in is replaced: with a start at 10:00:00, a marker at 12.5 s is dated
        // 10:00:12.5.
        kept << MarkerPayload{m.relativeSeconds, platform::dates::addSeconds(startedAt, m.relativeSeconds)};
    }

    // Comes before the new audio is placed and may save. A later failed save then falls back to a
    // recording that already has its version list.
    auto list = ensureAudioVersions(store, *r, measured);
    if (!list) return list.error();

    const QUuid versionID = platform::uuid::make();
    // The fresh version id in the name keeps the audio of earlier versions from being overwritten.
    const QString fileName = platform::uuid::toText(r->id()) + QStringLiteral("-audio-") + platform::uuid::toText(versionID) + QStringLiteral(".m4a");
    const QString folder = store::recordingsDirectory();
    const QString target = folder + QLatin1Char('/') + fileName;
    const QString markersName = markersFileName(*r);
    const QString markersPath = folder + QLatin1Char('/') + markersName;
    // Has to be read before the write below, or there would be nothing to go back to.
    const std::optional<QByteArray> markersBefore = currentContent(markersPath);

    // A file lying directly in the recordings folder is renamed instead of copied, and `file` is
    // then gone under its old name. RENAME_NOREPLACE makes the rename fail rather than replace an
    // existing target. Whenever the rename is not tried or fails, the copy below takes over.
    const bool taken = takeFile && QFileInfo(file).absolutePath() == QFileInfo(folder).absoluteFilePath() &&
                       ::renameat2(AT_FDCWD, QFile::encodeName(file).constData(), AT_FDCWD, QFile::encodeName(target).constData(),
                                   RENAME_NOREPLACE) == 0;
    if (!taken) {
        if (auto copied = library::copyFile(file, target); !copied) return copied.error();
    }
    // The text is made before the markers file is touched, so up to here only the audio has to be
    // removed on failure.
    const auto keptText = records::markersFileText(kept);
    if (!keptText) {
        platform::files::removeFile(target);
        return keptText.error();
    }
    if (auto written = platform::files::writeAtomically(markersPath, keptText->toUtf8()); !written) {
        platform::files::removeFile(target);
        return written.error();
    }

    StoredAudioVersion version;
    version.id = versionID;
    version.versionNumber = StoredAudioVersion::nextVersionNumber(*list);
    version.audioFilename = fileName;
    version.durationSeconds = durationSeconds;
    version.startedAt = startedAt;
    version.createdAt = platform::dates::now();
    version.isOriginal = false;
    version.markers = kept;
    // The new version is appended to a copy; the entries of earlier versions stay as they are.
    QList<StoredAudioVersion> updated = *list;
    updated << version;
    auto encoded = LibraryStore::encodeAudioVersionsJSON(updated);
    // From here on both files are in place, so both have to be undone.
    if (!encoded) {
        restoreMarkersFile(markersPath, markersBefore);
        platform::files::removeFile(target);
        return LibraryStore::logEncodingFailure(encoded.error()).error();
    }

    setActiveAudio(*r, fileName, versionID, *encoded, startedAt, durationSeconds, markersName, size);
    if (auto s = store.save(); !s) {
        // The failed save has put the recording's properties back; the files follow.
        restoreMarkersFile(markersPath, markersBefore);
        platform::files::removeFile(target);
        return s.error();
    }
    AudioVersionPayload payload = AudioVersionPayload::make(version, versionID, r->status());
    payload.isActive = true;
    // setActiveAudio has just reset the recording to uploaded; the caller is told "queued"
    // whatever make() derived from that.
    payload.status = QStringLiteral("queued");
    return payload;
}

// Puts the bytes into a temporary file and hands over to replaceAudio, which does all the checks.
// takeFile is false, so the file is copied and the temporary one is still here to be removed.
platform::Expected<AudioVersionPayload> replaceAudioWithData(LibraryStore& store, const QUuid& recordingID, const QByteArray& audio,
                                                             const QDateTime& startedAt, const QList<MarkerPayload>& markers,
                                                             double durationSeconds, const MeasuredDurations* measured) {
    // Our private temporary folder, never the shared system one.
    const QString tempFolder = platform::paths::privateTempFolder();
    if (auto made = platform::files::makeFolder(tempFolder, 0700, true); !made) return made.error();
    // A new id for each call keeps two edits from writing to the same temporary file.
    const QString temp = tempFolder + QStringLiteral("/edited-audio-") + platform::uuid::toText(platform::uuid::make());
    if (auto written = platform::files::writeAtomically(temp, audio); !written) return written.error();
    auto result = replaceAudio(store, recordingID, temp, startedAt, markers, durationSeconds, false, measured);
    // Runs whether the replacement succeeded or failed.
    platform::files::removeFile(temp);
    return result;
}

// Adds no version and copies no audio: only the markers file and the recording's columns change.
// The version that is already active is not treated specially, so choosing it again also resets
// the processing.
platform::Expected<AudioVersionPayload> activateAudioVersion(LibraryStore& store, const QUuid& recordingID, const QUuid& versionID,
                                                             const MeasuredDurations* measured) {
    auto r = store.recording(recordingID);
    if (!r) return platform::commandFailed(QStringLiteral("Die Aufnahme wurde nicht gefunden."));
    if (isBusy(r->status())) return busy();
    auto list = ensureAudioVersions(store, *r, measured);
    if (!list) return list.error();
    const auto it = std::find_if(list->cbegin(), list->cend(), [&](const auto& v) { return v.id == versionID; });
    if (it == list->cend()) return platform::commandFailed(QStringLiteral("Die Audiofassung wurde nicht gefunden."));
    const StoredAudioVersion version = *it;
    const auto path = library::safeAppendingPath(version.audioFilename);
    // Must come before the markers file is written and the columns are set, or the recording would
    // end up naming an audio that is not there.
    if (!path || !platform::files::isRegularFileNoFollow(*path))
        return platform::commandFailed(QStringLiteral("Die Audiodatei dieser Fassung fehlt."));

    const QString markersName = markersFileName(*r);
    const QString markersPath = store::recordingsDirectory() + QLatin1Char('/') + markersName;
    const std::optional<QByteArray> markersBefore = currentContent(markersPath);
    // The markers stored with the version replace the content of the recording's markers file.
    const auto markersText = records::markersFileText(version.markers);
    if (!markersText) return markersText.error();
    if (auto written = platform::files::writeAtomically(markersPath, markersText->toUtf8()); !written) return written.error();
    // Start and length come from the version, so the recording's dates follow the chosen audio: a
    // version started at 10:00:00 with 90 s gives an end at 10:01:30.
    setActiveAudio(*r, version.audioFilename, version.id, std::nullopt, version.startedAt, version.durationSeconds, markersName,
                   fileSize(*path));
    // Unlike in replaceAudio no audio file is removed here, because it belongs to a version that
    // stays in the list.
    if (auto s = store.save(); !s) {
        // The failed save has put the recording's properties back.
        restoreMarkersFile(markersPath, markersBefore);
        return s.error();
    }
    AudioVersionPayload payload = AudioVersionPayload::make(version, version.id, r->status());
    payload.isActive = true;
    payload.status = QStringLiteral("queued");
    return payload;
}

}  // namespace library
