#pragma once
// Recordings that arrive from a session archive: one track, already unpacked and prepared by the
// archive import, stored as a recording of this library with its audio, markers and documents.

#include "platform/result.h"
#include "records/records.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace store {
class LibraryStore;
}

namespace library {

// One context document of an archived track: its record and the unpacked file, when the archive
// carried one.
struct ImportedDocument {
    records::ContextDocumentPayload metadata;
    std::optional<QString> filePath;
};

// One archived track as the store takes it over. The recording is stored under `listItem.id`.
struct RemoteRecordingImport {
    records::RecordingPayload listItem;
    records::RecordingDetailPayload detail;
    QString audioFilename;  // only its extension is used
    std::optional<QString> audioFilePath;
    std::optional<QByteArray> markerData;
    QList<ImportedDocument> documents;
};

// The primary text when it is not blank (white space and line breaks trimmed for the test),
// else the fallback under the same test, else nothing; the text returned is untrimmed.
std::optional<QString> firstNonBlank(const std::optional<QString>& primary, const std::optional<QString>& fallback);

// The files of an import on their way to their final names: each is written completely (and
// flushed) under a temporary name beside its place, and all are renamed together once every row
// of the import is ready, right before the one save that stores those rows. Folders the import
// made at their final names are kept track of as well. What was not placed, and what was placed
// at a name that was free before, goes with discard() or the destructor.
class PendingFiles {
public:
    PendingFiles() = default;
    PendingFiles(const PendingFiles&) = delete;
    PendingFiles& operator=(const PendingFiles&) = delete;
    ~PendingFiles();

    platform::Status copy(const QString& from, const QString& to);
    platform::Status write(const QString& to, const QByteArray& data);
    // A folder made at its final name for this import; removed by discard() when it was new.
    void madeFolder(const QString& path, bool existedBefore);
    // Renames every file to its final name (replacing what is there) and flushes the folders.
    platform::Status place();
    // Once the rows are saved: nothing is removed any more.
    void keep();
    void discard();

private:
    struct Entry {
        QString temporary;
        QString target;
        bool existed = false;
        bool placed = false;
    };
    platform::Status add(const QString& to, const std::function<bool(int fd)>& fill, const QString& what);
    QList<Entry> m_files;
    QStringList m_folders;
};

// Creates the recording (or updates the one with that id) from the two records in the store's
// context without saving: the audio file is staged as "<ID>.<extension>", the markers and the
// documents of the rebuilt "<ID>-context" folder that came with a file, all in `files`; the
// versions are stored. A document whose original name cannot be a file name of that folder keeps
// its record without a file. On failure the caller rolls the context back and discards `files`.
platform::Status addArchivedRecording(store::LibraryStore& store, const RemoteRecordingImport& import, PendingFiles& files);

// addArchivedRecording, the files placed and saved. On failure the store is back at its saved
// state and the files this call created are gone (files it replaced or removed of an existing
// recording are not brought back).
platform::Expected<records::RecordingPayload> importArchivedRecording(store::LibraryStore& store, const RemoteRecordingImport& import);

}  // namespace library
