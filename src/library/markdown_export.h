#pragma once
// Markdown export of a recording's summary or transcript into the export folder the user chose.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}

namespace library {

// The export folder: the absolute path stored under "macBackend.markdownExportDirectoryBookmark".
std::optional<QString> resolveMarkdownExportFolder();
bool markdownExportFolderStatus();
// Whether the stored folder exists and can be written to now (checked each time it is asked).
bool markdownExportFolderReachable();
// Stores `path` (absolute) as the export folder; removing the key leaves exported files alone.
void setMarkdownExportFolder(const QString& path);
void removeMarkdownExportFolder();
platform::Expected<records::MarkdownExportResult> exportMarkdown(store::LibraryStore& store, const QUuid& recordingID, records::MarkdownExportKind kind);

}  // namespace library
