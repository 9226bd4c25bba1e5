#pragma once
// The export of the whole data set (store, speaker profiles, recordings folder) into one
// passphrase-encrypted archive at a place the user chose.

#include "backup/archive/format.h"

#include <QString>

namespace backup::archive {

// Blocks its thread (call it off the main thread). Memory stays the same whatever the data set's
// size: every file is read once, and the payload ZIP is never written out: it is read record by
// record into a fixed set of buffers, hashed, sealed and written with the outer manifest straight
// into a hidden sibling of `destination` by a pipeline of threads (export_pipeline.h). The sibling
// replaces the destination by a rename at the end (an existing file stays until then).
Result<ArchiveSummary> exportArchive(const QString& destination, const QString& passphrase, const Progress& progress = {});

struct RecordingFile {
    QString entryPath;  // "recordings/..." in the payload
    QString path;
};
// Every regular file below the folder, in the folder walk's order; a link anywhere is
// symbolicLink, a name that is no valid archive path (or no UTF-8) invalidPath, a folder that
// cannot be read cannotReadMedia.
Result<QList<RecordingFile>> collectRecordingFiles(const QString& recordingsFolder);

}  // namespace backup::archive
