#pragma once
// Names in the recordings folder. The folder is flat and holds every file of every recording
// (active audio, audio versions, markers files, context-document folders, version snapshots). A
// stored name becomes a path only through safeAppendingPath, so no stored name can lead outside it.

#include "platform/result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace library {

// A stored file name is used only when it is one plain path component: not empty, not "." or
// "..", no "/", "\" or NUL, at most 255 bytes.
bool isUsableFileName(const QString& name);
// The recordings folder (ensured, 0700) joined with a usable name; nothing for any other name.
std::optional<QString> safeAppendingPath(const QString& name);

// The audio file names of a recording: the active name followed by the names of its stored
// versions (`versionFileNames`, already decoded; nothing when the column did not decode), usable
// names only, each once, sorted by name. Empty when the audio was permanently deleted.
QStringList recordingAudioFileNames(const QString& audioFilename, const std::optional<QStringList>& versionFileNames,
                                    bool permanentlyDeleted);
// The paths of those names that are regular files (links are not followed), in name order.
QStringList existingRecordingAudioFiles(const QStringList& audioFileNames);

// Size in bytes of the item at `path`, the item itself and not what a link points to; 0 when it
// cannot be read.
qint64 fileSize(const QString& path);

// Removes what interrupted writes left in the recordings folder and in its "<ID>-context"
// folders: temporary files that never reached their final names, and the hidden files of merges
// that ended while composing ("." + name + "." + UUID + ".partial.m4a"). Runs at start, before
// anything writes there; the paths removed, relative to the recordings folder.
QStringList removeLeftoverTemporaryFiles();
// Whether `name` is such a hidden file of an unfinished merge.
bool isPartialComposition(const QString& name);

// "<ID>-context": the folder of a recording's context documents, inside the recordings folder.
QString contextFolderName(const QUuid& recordingID);
// "<ID>.markers.txt": the default markers file name of a recording.
QString defaultMarkersFileName(const QUuid& recordingID);

// The entries of a folder in listing order (no "." and ".."); nothing when it cannot be listed.
std::optional<QStringList> listFolder(const QString& folder);
// The first entry of `folder` whose name begins with the document id's text and "-".
std::optional<QString> documentPrefixMatch(const QString& folder, const QUuid& documentID);

// Copies a file to a new file `to` (created 0600; fails when something exists there). On failure
// nothing is left at `to` that this call made.
platform::Status copyFile(const QString& from, const QString& to);

// The name a context document's file has on disk: its id, "-" and its original name, with NUL and
// backslashes replaced, cut to 255 bytes keeping the extension.
QString documentFileName(const QUuid& documentID, const QString& originalName);

}  // namespace library
