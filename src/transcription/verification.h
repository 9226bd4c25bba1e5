#pragma once
// Whether an installed speech model is intact, the check of each downloaded file, and the
// sealing and swapping of a finished download into the model folder.

#include "platform/async.h"
#include "platform/result.h"
#include "transcription/catalogue.h"

#include <QList>
#include <QString>
#include <optional>

namespace transcription {

// The Whisper marker text for the canonical form of `modelID`: the id, the source repository and
// revision, and one "path:bytes:sha256" line per file; every line ends in "\n".
QString expectedManifest(const QString& modelID);

// The Parakeet marker text: the id, "repository@revision", and one tab-separated line per file
// (path, bytes, the digest or "pinned-revision"); every line ends in "\n".
QString rippleManifestText(const QString& canonicalID, const transcription::ParakeetSource& source,
                           const QList<ParakeetModelArtifact>& files);

// Installed and untouched; never fails, anything wrong reads as false. Reads the marker and the
// listed files' sizes only; contents are hashed once, when downloaded.
bool isModelVerified(const QString& modelID);
bool isParakeetModelVerified(const QString& canonicalID);

// Checks one downloaded file: its size first (a truncated file costs no hashing), then, when
// expected, its SHA-256 or its git blob id, streamed in 4 MiB pieces with cancellation checks.
// `displayPath` is the path shown in messages. Blocking; run it off the main thread.
platform::Status verifyFile(const QString& file, const std::optional<QString>& expectedSHA256, qint64 expectedByteCount,
                            const QString& displayPath, const platform::CancellationToken& cancel = {},
                            const std::optional<QString>& expectedGitBlobID = std::nullopt);

// Re-checks every staged Whisper file's size, writes the marker and swaps the folder in.
platform::Status installWhisperModel(const QString& preparedFolder, const QString& modelID,
                                     const QList<ModelArtifact>& files);

// A model folder outside the catalogue that holds `files` (paths relative to it) and a marker
// with exactly `markerText`; sizes are compared, contents were hashed when downloaded.
struct FolderFile {
    QString path;
    qint64 byteCount = 0;
};
bool isFolderVerified(const QString& folder, const QString& markerText, const QList<FolderFile>& files);

// Writes `markerText` into "prepared" and swaps it in as `targetFolder` (parents are created);
// the replaced folder waits as "previous-model" next to "prepared" as below.
platform::Status installStagedFolder(const QString& preparedFolder, const QString& targetFolder, const QString& markerText);

// Writes `markerText` into "prepared" and swaps it in as the model folder of `canonicalID`; the
// replaced folder waits as "previous-model" next to "prepared" until the caller removes the
// staging folder, and is put back when the new folder cannot be moved in.
platform::Status installStagedModel(const QString& preparedFolder, const QString& canonicalID, const QString& markerText);

}  // namespace transcription

namespace transcription {

// Lower-case hexadecimal of a digest, two digits per byte.
QString hexDigest(const QByteArray& digest);
// The git blob id of `content`: SHA-1 of "blob <size>\0" followed by the content.
QString gitBlobID(const QByteArray& content);

// A single rename of a file or folder; the file system's reason on failure.
platform::Status moveItem(const QString& from, const QString& to);

}  // namespace transcription
