// Markdown export of a recording's notes or detailed summary into the folder the user chose. The
// folder setting holds the folder's absolute path.

#include "library/markdown_export.h"

#include "library/text_rules.h"

#include "store/library_store.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/text.h"

#include <QDir>
#include <QFileInfo>

using records::MarkdownExportResult;

namespace {

// Writes a recording's notes or detailed summary as a text file into a folder kept in the shared
// settings. The folder's path is the state the functions share: it is stored, removed and read
// under one key, and each use resolves it anew, so a changed setting counts from the next call. An
// export goes from the recording to its trimmed text, the folder and the file name, and returns a
// failure at the first step that does not hold, before anything is written.
constexpr QLatin1StringView kExportFolderKey{"macBackend.markdownExportDirectoryBookmark"};

}  // namespace

namespace library {

std::optional<QString> resolveMarkdownExportFolder() {
    const auto& settings = platform::Settings::shared();
    if (!settings.contains(kExportFolderKey)) return std::nullopt;
    QString path = settings.string(kExportFolderKey).value_or(QString());
    // The key may hold raw bytes instead of a string; they are then read as UTF-8 text.
    if (path.isEmpty()) path = QString::fromUtf8(settings.data(kExportFolderKey).value_or(QByteArray()));
    // Only an absolute local path names a folder.
    if (path.isEmpty() || path.contains(QChar(0)) || !QDir::isAbsolutePath(path)) return std::nullopt;
    // Cleaning makes "/a//b/../c/" into "/a/c", so a file name can be appended after one slash.
    return QDir::cleanPath(path);
}

// Tells only that a usable path is stored; the disk is not looked at, so the folder itself may be
// gone.
bool markdownExportFolderStatus() { return resolveMarkdownExportFolder().has_value(); }

bool markdownExportFolderReachable() {
    const auto folder = resolveMarkdownExportFolder();
    if (!folder) return false;
    const QFileInfo info(*folder);
    return info.isDir() && info.isWritable();
}

void setMarkdownExportFolder(const QString& path) { platform::Settings::shared().setString(kExportFolderKey, QDir::cleanPath(path)); }

void removeMarkdownExportFolder() { platform::Settings::shared().remove(kExportFolderKey); }

platform::Expected<MarkdownExportResult> exportMarkdown(store::LibraryStore& store, const QUuid& recordingID, records::MarkdownExportKind kind) {
    auto r = store.recording(recordingID);
    if (!r) return platform::invalidUpload(QStringLiteral("Aufnahme nicht gefunden."));
    const bool notes = kind == records::MarkdownExportKind::notes;
    // Text of nothing but whitespace counts as missing, so no blank file is exported.
    const QString text = platform::text::trimmed((notes ? r->notes() : r->detailedSummary()).value_or(QString()));
    if (text.isEmpty())
        return platform::invalidUpload(notes ? QStringLiteral("Für diese Aufnahme sind keine Notizen vorhanden.")
                                            : QStringLiteral("Für diese Aufnahme ist keine ausführliche Zusammenfassung vorhanden."));
    const auto folder = resolveMarkdownExportFolder();
    if (!folder) return platform::invalidUpload(QStringLiteral("Es ist kein Exportordner eingerichtet."));
    if (!QFileInfo(*folder).isDir())
        return platform::invalidUpload(QStringLiteral("Der Exportordner ist nicht verfügbar. Bitte wähle ihn in den Einstellungen erneut aus."));

    const QString name = library::markdownExportFileName(r->startedAt(), r->title(), r->id(),
                                                         notes ? QStringLiteral("Notizen") : QStringLiteral("Zusammenfassung"));
    // The name is one component (no "/", no NUL, never "." or "..") of at most 255 bytes, so the
    // file always lands inside the folder. A backslash is an ordinary character here.
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0)) || name.toUtf8().size() > 255)
        return platform::fail(QStringLiteral("Der Dateiname %1 ist nicht zulässig.").arg(name));
    const std::optional<QString> path = *folder + QLatin1Char('/') + name;
    const QByteArray content = (text + QLatin1Char('\n')).toUtf8();
    // An unchanged export is reported with true and leaves the file untouched. A file that differs
    // or cannot be read is written anew.
    if (platform::files::isRegularFileNoFollow(*path)) {
        if (const auto existing = platform::files::readAll(*path); existing && *existing == content) return MarkdownExportResult{name, true};
    }
    if (auto written = platform::files::writeAtomically(*path, content, 0644); !written) return written.error();
    return MarkdownExportResult{name, false};
}

}  // namespace library
