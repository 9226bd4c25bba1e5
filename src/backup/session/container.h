#pragma once
// The ZIP container of a session archive, both ways. Both operations block on disk work and
// touch only their own uniquely named folders, so they run off the main thread side by side.

#include "backup/session/format.h"
#include "platform/result.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace backup::session {

// Writes the manifest into `workFolder` and packs it with the assets (each stored without
// compression under its normalised path, read once from its source) into "session.zip" in a new
// private folder "macclient-session-export-<UUID>", whose path of "session.zip" it returns; that
// folder then belongs to the caller. Refuses an invalid or repeated asset path, content over
// 1,048,576,000 bytes, and what the import would refuse (a manifest or a file over its limits)
// before the folder is made, and an archive over the import's size once packed; on a later
// failure the folder is removed.
platform::Expected<QString> writeRecordingArchive(const QByteArray& manifest, const QList<RecordingArchiveAssetCopy>& assets,
                                                  const QString& workFolder);

// Validates a ZIP file and unpacks it into a new private folder "rec-import-<UUID>/extracted".
// Everything about the archive is checked before the first byte is written: size, entry count,
// entry paths (no links, no unsafe or repeated names), encryption, declared sizes. Entries are
// written only into new files, never through a link, each stopped at its declared size, with a
// running total; the unpacked content is measured again afterwards. On failure nothing of the
// folder is left.
platform::Expected<RecordingArchiveStaging> stageRecordingArchive(const QString& zipPath);
// The same into the given new folder (the import names it before it exists).
platform::Expected<RecordingArchiveStaging> stageRecordingArchive(const QString& zipPath, const QString& staging);

}  // namespace backup::session
