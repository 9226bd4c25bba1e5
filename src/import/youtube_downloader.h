#pragma once
// The audio of one public video link, downloaded by the user's own yt-dlp into a private working
// folder: "TavloYouTube-<UUID>" below the application's private temporary folder, with the M4A
// file, the metadata file "<video id>.info.json" and yt-dlp's standard output "yt-dlp.stdout".
//
// The program never fetches yt-dlp. The three programs come from the settings
// "macBackend.videoImport.ytDlpPath", "…ffmpegPath" and "…denoPath", each found on the PATH when
// its setting is empty; deno is optional. Before a download the found yt-dlp is asked for its
// version and its options (cached by path and modification time): a release that lacks an option
// of the argument list is refused with a clear message rather than failing half way.
//
// yt-dlp runs as a QProcess with an argument list in a process group of its own; the link is
// one argument after "--". Its error output is kept as its last 32,768 bytes and read for
// progress lines as it arrives. A watchdog ends the group (SIGTERM, then SIGKILL) after two
// hours, and no process of the group outlives the download. After any failure the working folder
// is gone; after success the caller removes it.

#include "platform/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace importing {

// The error codes of a download; the message is the German text the user sees.
inline constexpr const char* kInvalidURL = "invalidURL";
inline constexpr const char* kToolsUnavailable = "toolsUnavailable";
inline constexpr const char* kMediaTooLarge = "mediaTooLarge";
inline constexpr const char* kDownloaderMissing = "downloaderMissing";
inline constexpr const char* kDownloaderTooOld = "downloaderTooOld";
// A failure of yt-dlp itself has the code platform::kCommandFailed.

inline constexpr const char* kYtDlpPathKey = "macBackend.videoImport.ytDlpPath";
inline constexpr const char* kFfmpegPathKey = "macBackend.videoImport.ffmpegPath";
inline constexpr const char* kDenoPathKey = "macBackend.videoImport.denoPath";

inline constexpr qint64 kMaximumAudioBytes = 2'147'483'648;
inline constexpr qsizetype kKeptErrorOutputBytes = 32'768;
inline constexpr qsizetype kErrorTextCharacters = 2'000;
inline constexpr qsizetype kTitleCharacters = 240;
inline constexpr qsizetype kDescriptionCharacters = 100'000;

inline const QString kWorkingFolderPrefix = QStringLiteral("TavloYouTube-");

struct YouTubeImportResult {
    QString audioPath;      // the .m4a file inside the working folder
    QString title;          // at most 240 characters; "YouTube-Video" when the info gives none
    QString sourceURL;      // the link, trimmed
    std::optional<QString> description;
    std::optional<QDateTime> uploadDate;       // midnight UTC of the upload day
    std::optional<QDateTime> uploadTimestamp;  // exact upload time
    QString workingFolder;
};

struct DownloaderTools {
    QString ytDlp;
    QString ffmpeg;
    std::optional<QString> deno;
};

struct DownloaderTimings {
    std::chrono::milliseconds watchdog = std::chrono::hours(2);
    std::chrono::milliseconds terminationGrace = std::chrono::seconds(15);
    std::chrono::milliseconds probeTimeout = std::chrono::seconds(10);
};

// Error output of a run: the last 32,768 bytes for messages and the unfinished line.
class OutputAccumulator {
public:
    // The complete lines in `bytes` together with what was pending (UTF-8, invalid sequences
    // replaced; a carriage return stays in the line).
    QStringList append(const QByteArray& bytes);
    QString recentOutputText() const;

private:
    QByteArray m_pending;
    QByteArray m_recent;
};

namespace youtube {

// The three programs, or the error that ends the job: yt-dlp not found, ffmpeg not found
// (toolsUnavailable). A setting that names no executable file counts as not found.
platform::Expected<DownloaderTools> locateTools();
// yt-dlp's arguments for one download into `workingFolder`.
QStringList arguments(const DownloaderTools& tools, const QString& workingFolder, const QString& link);
// Whether the yt-dlp at `path` knows every option of `arguments`; the error names the missing
// ones. Cached by path and modification time.
QCoro::Task<platform::Status> probe(QString path, QStringList arguments, std::chrono::milliseconds timeout);

// The percentage of one progress line ("TAVLO_PROGRESS <downloaded> <total> <estimate>").
std::optional<int> parseProgressLine(const QString& line);
std::optional<QString> normalizedDescription(const QJsonValue& value);
// "## Videobeschreibung", a blank line and the description, at most 100,000 characters in all.
std::optional<QString> descriptionNotes(const std::optional<QString>& description);
std::optional<QDateTime> parseUploadDate(const QString& text);
std::optional<QDateTime> parseUploadTimestamp(const QJsonValue& value, const QDateTime& now = QDateTime::currentDateTimeUtc());
// Title, description and dates from the info file's text (absent or broken info gives the
// defaults).
void readInfo(const QByteArray& infoJSON, bool present, YouTubeImportResult& result);

// The process group of a running yt-dlp (0 while none runs), for an owner that goes away
// before the download ends and must not leave it running.
struct RunningDownload {
    qint64 processGroup = 0;
    // Ends the group at once.
    void kill() const;
};

// The download. `progress` is called on the calling (main) thread with each progress line's
// value, present or absent.
QCoro::Task<platform::Expected<YouTubeImportResult>> download(QString url, std::function<void(std::optional<int>)> progress,
                                                              DownloaderTimings timings = {},
                                                              std::shared_ptr<RunningDownload> running = {});

// Removes working folders left by an earlier run of the program (jobs are not kept across runs).
void removeLeftoverWorkingFolders();

}  // namespace youtube

}  // namespace importing
