#pragma once
// The session archive: one recording session in a ZIP file, "manifest.json" at its root with the
// list and detail record of every recording, and the recordings' audio, marker and document files
// under "assets/". Its records, limits and refusal texts, the path rules of both sides and the
// scan for encrypted entries.

#include "platform/coding_fields.h"
#include "platform/result.h"
#include "records/records.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace backup::session {

inline constexpr const char* kFormat = "org.quillbergcast.session-archive";
inline constexpr qint64 kVersion = 1;
inline constexpr const char* kOriginApp = "macclient";
inline constexpr const char* kManifestName = "manifest.json";
inline constexpr const char* kArchiveName = "session.zip";

inline constexpr qint64 kMaxInputBytes = 1'000'000'000;
inline constexpr qint64 kMaxEntries = 20'000;
inline constexpr qint64 kMaxEntryBytes = 536'870'912;
inline constexpr qint64 kMaxExtractedBytes = 2'000'000'000;
inline constexpr qint64 kMaxManifestBytes = 104'857'600;
inline constexpr qint64 kMaxExportBytes = 1'048'576'000;
inline constexpr qsizetype kMinTracks = 1;
inline constexpr qsizetype kMaxTracks = 100;
inline constexpr qsizetype kCopyBufferBytes = 16'384;
// Path components an entry may have. The format itself needs two ("assets/<file>"); the slack is
// for other packers' folders, and a limit at all keeps a crafted path from making folders until
// the system refuses.
inline constexpr qsizetype kMaxPathDepth = 16;

// The refusals, each carried as an invalidUpload service error with the text as its message.
namespace message {
inline const QString inputTooLarge = QStringLiteral("Das ZIP-Archiv ist zu groß.");
inline const QString notAZip = QStringLiteral("Das ZIP-Archiv ist ungültig oder leer.");
inline const QString unsafePaths = QStringLiteral("Das ZIP enthält ungültige oder unsichere Dateipfade.");
inline const QString encrypted = QStringLiteral("Verschlüsselte ZIP-Archive werden nicht unterstützt.");
inline const QString badEnd = QStringLiteral("Das ZIP-Ende ist ungültig.");
inline const QString badDirectory = QStringLiteral("Das ZIP-Verzeichnis ist ungültig.");
inline const QString declaredTooLarge = QStringLiteral("Das ZIP überschreitet die erlaubten Entpackgrößen.");
inline const QString unsafePath = QStringLiteral("Das ZIP enthält einen unsicheren Dateipfad.");
inline const QString pathTooDeep = QStringLiteral("Das ZIP enthält zu tief verschachtelte Ordner (mehr als 16 Ebenen).");
inline const QString symbolicLink = QStringLiteral("Das ZIP enthält einen symbolischen Link.");
inline const QString extractedTooLarge = QStringLiteral("Das entpackte ZIP-Archiv ist zu groß.");
inline const QString manifestTooLarge = QStringLiteral("Das Archivmanifest ist zu groß.");
inline const QString invalidAssetPath = QStringLiteral("Ein Archivpfad ist ungültig.");
inline const QString exportTooLarge = QStringLiteral("Das Aufnahme-Archiv überschreitet 1 GB.");
inline const QString manifestTooLargeToExport = QStringLiteral(
    "Das Aufnahme-Archiv kann nicht erstellt werden: Die Texte dieser Sitzung (Transkripte, Versionen und Kontextdokumente) "
    "ergeben ein Archivmanifest über 100 MB, das sich nicht wieder importieren ließe.");
inline const QString fileTooLargeToExport = QStringLiteral(
    "Das Aufnahme-Archiv kann nicht erstellt werden: Eine Datei der Sitzung ist größer als 512 MB und ließe sich nicht wieder importieren.");
inline const QString unsupported = QStringLiteral("Das ZIP-Archivformat oder der Aufnahmestatus wird nicht unterstützt.");
inline const QString recordingNotFound = QStringLiteral("Aufnahme nicht gefunden.");
inline const QString nothingFinished = QStringLiteral("Für diese Sitzung gibt es noch keine abgeschlossene Aufnahme.");
inline const QString nothingExportable = QStringLiteral("Die Sitzung enthält keine exportierbaren Aufnahmen.");
}  // namespace message

// ---- Records ---------------------------------------------------------------------------------

struct RecordingArchiveTrack {
    records::RecordingPayload listItem;
    records::RecordingDetailPayload detail;
    std::optional<QString> audioPath;
    std::optional<QString> markerPath;
    QMap<QString, QString> documentPaths;  // document id (upper-case text) -> archive path

    static constexpr auto codingFields() {
        using S = RecordingArchiveTrack;
        return std::tuple{coding::field("listItem", &S::listItem), coding::field("detail", &S::detail),
                          coding::field("audioPath", &S::audioPath), coding::field("markerPath", &S::markerPath),
                          coding::field("documentPaths", &S::documentPaths)};
    }
};

struct RecordingArchiveManifest {
    QString format;
    qint64 version = 0;
    std::optional<QString> originApp;
    QUuid originSessionID;
    QDateTime exportedAt;
    QStringList warnings;
    QList<RecordingArchiveTrack> tracks;

    static constexpr auto codingFields() {
        using S = RecordingArchiveManifest;
        return std::tuple{coding::field("format", &S::format),       coding::field("version", &S::version),
                          coding::field("originApp", &S::originApp), coding::field("originSessionID", &S::originSessionID),
                          coding::field("exportedAt", &S::exportedAt), coding::field("warnings", &S::warnings),
                          coding::field("tracks", &S::tracks)};
    }
};

// The outcome of an import, also the body the API answers with.
struct ArchiveImportResult {
    QUuid sessionID;
    QList<QUuid> recordingIDs;
    QStringList warnings;

    static constexpr auto codingFields() {
        using S = ArchiveImportResult;
        return std::tuple{coding::field("sessionID", &S::sessionID), coding::field("recordingIDs", &S::recordingIDs),
                          coding::field("warnings", &S::warnings)};
    }
};

// A validated archive unpacked into a private folder; the caller removes `stagingDirectory`.
struct RecordingArchiveStaging {
    QString stagingDirectory;
    QString extractedDirectory;
};

// One file to pack: read from `sourcePath`, stored under `relativePath`.
struct RecordingArchiveAssetCopy {
    QString sourcePath;
    QString relativePath;
};

// ---- Paths -----------------------------------------------------------------------------------

// An asset path: begins with "assets/", no leading "/", no backslash, and no "." or ".." among
// its non-empty parts (a doubled slash is tolerated).
bool isValidArchiveAssetPath(const QString& path);
// An entry path that may be extracted: one trailing "/" of a folder entry aside, not empty, no
// leading "/", no backslash, no empty, "." or ".." part.
bool isSafeArchiveEntryPath(const QString& path, bool isDirectory);
// The file an asset path names below `folder`: empty parts dropped; nothing for a path that would
// not stay inside.
std::optional<QString> assetFilePath(const QString& folder, const QString& assetPath);

// Whether a central-directory record of the ZIP file has its encryption bit set, read from the
// end record's count and offset. A missing or cut end record and a record beyond the file or
// without its signature fail with their refusals.
platform::Expected<bool> containsEncryptedZipEntries(const QString& zipPath);

// The JSON options of the archive: ISO 8601 dates in whole seconds.
coding::Options jsonOptions();

// "<private temporary folder>/<prefix><new UUID>", not created yet.
QString newTemporaryPath(const char* prefix);
// Removes a folder tree when it goes, unless released first.
class FolderRemoval {
public:
    explicit FolderRemoval(QString path) : m_path(std::move(path)) {}
    ~FolderRemoval();
    FolderRemoval(const FolderRemoval&) = delete;
    FolderRemoval& operator=(const FolderRemoval&) = delete;
    void release() { m_path.clear(); }

private:
    QString m_path;
};
// The texts without repeats, in the order of their first appearance.
QStringList withoutRepeats(const QStringList& texts);

}  // namespace backup::session
