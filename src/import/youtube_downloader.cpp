/*
 * Downloads the audio of one video by running yt-dlp and reading back the files it leaves in a
 * working folder. download() leads the way: it checks the link, finds the tools, probes yt-dlp for
 * the options it is about to use, runs it and reads title, description and dates from the info
 * file. Progress arrives as marked lines on standard error, which OutputAccumulator splits and
 * parseProgressLine turns into percentages. The probe cache is shared between downloads, while a
 * RunningDownload lets an owner outside the coroutine end the process group. A guard owns the
 * working folder until the result is complete, then ownership passes to the caller.
 */
#include "import/youtube_downloader.h"

#include "platform/errors.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "records/youtube_link.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace importing {

namespace {

constexpr QLatin1StringView kProgressMarker{"TAVLO_PROGRESS "};
// The text after "download:" has to begin with kProgressMarker and keep this order of values,
// because parseProgressLine reads them by position.
constexpr QLatin1StringView kProgressTemplate{
    "download:TAVLO_PROGRESS %(progress.downloaded_bytes)s %(progress.total_bytes)s %(progress.total_bytes_estimate)s"};
constexpr QLatin1StringView kDefaultTitle{"YouTube-Video"};
constexpr qint64 kInfoFileLimit = 64LL * 1024 * 1024;
constexpr double kTimestampFutureLimitSeconds = 315'360'000.0;

platform::Error importError(const QString& message, const char* code) { return platform::Error(message, QString::fromLatin1(code)); }

platform::Error commandFailed(const QString& message) {
    return importError(QStringLiteral("YouTube-Import fehlgeschlagen: ") + message, platform::kCommandFailed);
}

platform::Error invalidURL() {
    return importError(QStringLiteral("Gib einen öffentlichen YouTube-Link zu genau einem Video ein."), kInvalidURL);
}

platform::Error toolsUnavailable() {
    return importError(QStringLiteral("Der YouTube-Importer ist in dieser App-Version nicht verfügbar (yt-dlp/FFmpeg fehlen)."),
                       kToolsUnavailable);
}

platform::Error downloaderMissing() {
    return importError(QStringLiteral("yt-dlp wurde nicht gefunden. Installiere yt-dlp und gib seinen Pfad in den Einstellungen an "
                                      "oder lege es in den Suchpfad."),
                       kDownloaderMissing);
}

// A configured path takes precedence and is not backed up by the search path: if it names no
// executable file, the tool counts as not found even when another copy could be found there.
std::optional<QString> findTool(const char* key, const char* name) {
    const QString configured = platform::text::trimmed(platform::Settings::shared().string(QString::fromLatin1(key)).value_or(QString()));
    const QString path = configured.isEmpty() ? QStandardPaths::findExecutable(QString::fromLatin1(name)) : configured;
    if (path.isEmpty()) return std::nullopt;
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable()) return std::nullopt;
    return info.absoluteFilePath();
}

// The last `count` characters of a text, never starting inside a surrogate pair.
QString lastCharacters(const QString& text, qsizetype count) {
    if (text.size() <= count) return text;
    qsizetype from = text.size() - count;
    // Starting one unit later drops the orphaned half of the pair, so the result may be one UTF-16
    // unit shorter than `count`.
    if (text.at(from).isLowSurrogate()) ++from;
    return text.mid(from);
}

// A working folder that goes away unless it is handed to the caller.
class FolderGuard {
public:
    explicit FolderGuard(QString path) : m_path(std::move(path)) {}
    ~FolderGuard() {
        if (!m_released) (void)platform::files::removeTree(m_path);
    }
    // A copy would remove the same folder a second time, or remove it after the other guard had
    // been released.
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    void release() { m_released = true; }

private:
    QString m_path;
    bool m_released = false;
};

// ---- The probe ------------------------------------------------------------------------------

struct ProbeEntry {
    // Time and size of the program file as they were when it was asked; if either differs later,
    // the entry is not used and yt-dlp is asked again.
    QDateTime modified;
    qint64 size = 0;
    QString version;
    QSet<QString> options;
};

// One cache for the whole process, without a lock, so probes have to run on one thread.
QHash<QString, ProbeEntry>& probeCache() {
    static QHash<QString, ProbeEntry> cache;
    return cache;
}

// Standard output of a short run, or nothing when it does not start or end in time.
QCoro::Task<std::optional<QByteArray>> quickRun(QString program, QStringList arguments, std::chrono::milliseconds timeout) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The timeout applies to the start and to the end separately, so a run can take up to twice
    // that long before it is given up.
    if (!co_await qCoro(process).start(QIODevice::ReadOnly, timeout)) co_return std::nullopt;
    const bool finished = co_await qCoro(process).waitForFinished(timeout);
    if (!finished || process.exitStatus() != QProcess::NormalExit) {
        // Gives the killed child up to one second to end before `process` is destroyed. This wait
        // blocks the thread, unlike the awaits above.
        process.kill();
        process.waitForFinished(1000);
        co_return std::nullopt;
    }
    // The exit code is not considered. Empty output is still an answer, distinct from the missing
    // value of a run that failed.
    co_return process.readAllStandardOutput();
}

}  // namespace

// ---- Error output ---------------------------------------------------------------------------

QStringList OutputAccumulator::append(const QByteArray& bytes) {
    m_recent.append(bytes);
    // Drops the oldest bytes: 32,000 kept bytes and 1,000 new ones make 33,000, so the first 232
    // go.
    if (m_recent.size() > kKeptErrorOutputBytes) m_recent.remove(0, m_recent.size() - kKeptErrorOutputBytes);
    // Bytes are decoded once their line is complete, so a UTF-8 sequence split between two reads
    // stays whole. "ab\ncd" followed by "e\n" gives "ab" from the first call and "cde" from the
    // second.
    m_pending.append(bytes);
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype lf = m_pending.indexOf('\n'); lf >= 0; lf = m_pending.indexOf('\n', start)) {
        lines << QString::fromUtf8(m_pending.constData() + start, lf - start);
        start = lf + 1;
    }
    if (start > 0) m_pending.remove(0, start);
    return lines;
}

// The kept bytes may begin in the middle of a UTF-8 sequence; decoding replaces such a remnant
// instead of failing.
QString OutputAccumulator::recentOutputText() const { return QString::fromUtf8(m_recent); }

namespace youtube {

platform::Expected<DownloaderTools> locateTools() {
    DownloaderTools tools;
    const auto ytDlp = findTool(kYtDlpPathKey, "yt-dlp");
    if (!ytDlp) return downloaderMissing();
    // Looked up after yt-dlp, so when both are missing the user is told about yt-dlp first.
    const auto ffmpeg = findTool(kFfmpegPathKey, "ffmpeg");
    if (!ffmpeg) return toolsUnavailable();
    tools.ytDlp = *ytDlp;
    tools.ffmpeg = *ffmpeg;
    tools.deno = findTool(kDenoPathKey, "deno");
    return tools;
}

QStringList arguments(const DownloaderTools& tools, const QString& workingFolder, const QString& link) {
    // "--newline" matters to the reader of the output: lines are split at line feeds, and progress
    // redrawn with carriage returns would stay pending as one growing line. probe() takes each
    // argument before the bare "--" that starts with "--" for an option, so option values in this
    // list must not start that way.
    QStringList a{QStringLiteral("--ignore-config"), QStringLiteral("--no-cache-dir"), QStringLiteral("--no-playlist"),
                  QStringLiteral("--no-warnings"),   QStringLiteral("--progress"),     QStringLiteral("--newline"),
                  QStringLiteral("--quiet"),         QStringLiteral("--progress-delta"), QStringLiteral("1"),
                  QStringLiteral("--progress-template"), kProgressTemplate,          QStringLiteral("--no-update")};
    // The script components are the user's yt-dlp's own: asking it to fetch them from a code
    // host and run them is left out on purpose.
    if (tools.deno) a << QStringLiteral("--js-runtimes") << QStringLiteral("deno:") + *tools.deno;
    // The filter's 43,200 seconds are 12 hours. If yt-dlp turns a video away and still exits with
    // 0, download() notices it by the missing M4A file. "2G" equals kMaximumAudioBytes but limits
    // what is fetched, so the extracted file is measured again afterwards. The "%(id)s" name gives
    // the audio and its info file a common stem, by which download() finds the second from the
    // first.
    a << QStringLiteral("--match-filter") << QStringLiteral("is_live != true & duration <= 43200") << QStringLiteral("--max-filesize")
      << QStringLiteral("2G") << QStringLiteral("--extract-audio") << QStringLiteral("--audio-format") << QStringLiteral("m4a")
      << QStringLiteral("--ffmpeg-location") << tools.ffmpeg << QStringLiteral("--write-info-json") << QStringLiteral("--output")
      << QDir(workingFolder).absolutePath() + QStringLiteral("/%(id)s.%(ext)s") << QStringLiteral("--") << link;
    return a;
}

QCoro::Task<platform::Status> probe(QString path, QStringList arguments, std::chrono::milliseconds timeout) {
    const QFileInfo info(path);
    ProbeEntry entry;
    // The iterator must not be used after the awaits below: another probe may insert into the
    // cache in the meantime. A hit is therefore copied out at once.
    const auto cached = probeCache().constFind(path);
    if (cached != probeCache().constEnd() && cached->modified == info.lastModified() && cached->size == info.size()) {
        entry = *cached;
    } else {
        const QStringList versionArguments{QStringLiteral("--version")};
        const QStringList helpArguments{QStringLiteral("--help")};
        const std::optional<QByteArray> version = co_await quickRun(path, versionArguments, timeout);
        std::optional<QByteArray> help;
        // Skipped when the version run failed, which spares the user a second timeout on a program
        // that does not answer.
        if (version) help = co_await quickRun(path, helpArguments, timeout);
        if (!version || !help) {
            qCWarning(lcLibrary).noquote() << "yt-dlp at" << path << "did not answer --version and --help";
            // Nothing is cached on this path, so the next download asks the program again.
            co_return importError(QStringLiteral("Das yt-dlp unter %1 antwortet nicht auf --version und --help. Installiere ein "
                                                 "funktionierendes yt-dlp oder gib seinen Pfad in den Einstellungen an.")
                                      .arg(path),
                                  kDownloaderMissing);
        }
        entry.modified = info.lastModified();
        entry.size = info.size();
        entry.version = platform::text::trimmed(QString::fromUtf8(*version));
        // Collects the long options named anywhere in the help text, so no particular layout of
        // the help is required.
        static const QRegularExpression option(QStringLiteral("--[A-Za-z0-9][A-Za-z0-9-]*"));
        const QString helpText = QString::fromUtf8(*help);
        for (auto it = option.globalMatch(helpText); it.hasNext();) entry.options.insert(it.next().captured());
        probeCache().insert(path, entry);
    }
    QStringList missing;
    for (const QString& a : arguments) {
        // What follows is the link, which is not an option. Values such as "m4a" or "deno:…" fall
        // out below because they lack the leading dashes.
        if (a == QLatin1String("--")) break;
        if (a.startsWith(QLatin1String("--")) && !entry.options.contains(a) && !missing.contains(a)) missing << a;
    }
    if (missing.isEmpty()) co_return platform::Status();
    co_return importError(QStringLiteral("Das installierte yt-dlp %1 ist zu alt für den YouTube-Import (es fehlen: %2). Bitte "
                                         "aktualisiere yt-dlp.")
                              .arg(entry.version, missing.join(QStringLiteral(", "))),
                          kDownloaderTooOld);
}

std::optional<int> parseProgressLine(const QString& line) {
    const qsizetype at = line.indexOf(kProgressMarker);
    // The marker may stand anywhere in the line; text before it, such as a leading carriage
    // return, is ignored.
    if (at < 0) return std::nullopt;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList pieces = line.mid(at + kProgressMarker.size()).split(blanks, Qt::SkipEmptyParts);
    if (pieces.size() < 3) return std::nullopt;
    bool ok = false;
    const double downloaded = pieces[0].toDouble(&ok);
    if (!ok || !std::isfinite(downloaded) || downloaded < 0) return std::nullopt;
    std::optional<double> divisor;
    // The exact total wins; the estimate is used when the total is no positive number.
    // "TAVLO_PROGRESS 512 NA 2048" skips "NA", divides by 2048 and gives 25.
    for (int i = 1; i <= 2 && !divisor; ++i) {
        const double value = pieces[i].toDouble(&ok);
        if (ok && std::isfinite(value) && value > 0) divisor = value;
    }
    if (!divisor) return std::nullopt;
    // Rounded down, so 99.9 shows as 99 and 100 is not reached early.
    const double percent = std::floor(downloaded / *divisor * 100.0);
    // More bytes than estimated can arrive: 1,100 of 1,000 would be 110 and becomes 100. Clamping
    // before the cast also keeps a huge quotient within the range of int.
    return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

std::optional<QString> normalizedDescription(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    // Trimmed before it is cut, so surrounding blanks do not use up the limit and a text of blanks
    // alone counts as no description.
    const QString text = platform::text::trimmed(value.toString());
    if (text.isEmpty()) return std::nullopt;
    return platform::text::graphemePrefix(text, kDescriptionCharacters);
}

std::optional<QString> descriptionNotes(const std::optional<QString>& description) {
    if (!description) return std::nullopt;
    const auto normalized = normalizedDescription(QJsonValue(*description));
    if (!normalized) return std::nullopt;
    // Cut a second time because the heading and its blank line count too: they take 22 characters,
    // so a description of 100,000 keeps its first 99,978.
    return platform::text::graphemePrefix(QStringLiteral("## Videobeschreibung\n\n") + *normalized, kDescriptionCharacters);
}

std::optional<QDateTime> parseUploadDate(const QString& text) {
    if (text.size() != 8) return std::nullopt;
    // Restricts the text to ASCII digits before the date parser sees it, so signs, blanks and
    // digits of other scripts are refused.
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const QDate date = QDate::fromString(text, QStringLiteral("yyyyMMdd"));
    // Writing the date out again must give the same text. "20240229" passes, while "20230229" is
    // no valid date.
    if (!date.isValid() || date.toString(QStringLiteral("yyyyMMdd")) != text) return std::nullopt;
    return QDateTime(date, QTime(0, 0), Qt::UTC);
}

std::optional<QDateTime> parseUploadTimestamp(const QJsonValue& value, const QDateTime& now) {
    double seconds = 0;
    // The value is accepted as a JSON number or as a string holding one; other types, null and a
    // missing key give nothing.
    if (value.isDouble()) {
        seconds = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        seconds = value.toString().toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
    // Accepts times up to 3,650 days after `now`. The bound also keeps the multiplication below
    // within the range of a 64-bit integer, so it has to come before the rounding.
    if (seconds > static_cast<double>(now.toSecsSinceEpoch()) + kTimestampFutureLimitSeconds) return std::nullopt;
    // Fractions of a second survive as milliseconds: 1,700,000,000.5 becomes 1,700,000,000,500.
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC);
}

void readInfo(const QByteArray& infoJSON, bool present, YouTubeImportResult& result) {
    // Set before the first return, so a missing, broken or non-object info file still leaves a
    // usable title and the optional fields as they were.
    result.title = kDefaultTitle;
    if (!present) return;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(infoJSON, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return;
    const QJsonObject info = document.object();
    const QJsonValue title = info.value(QStringLiteral("title"));
    if (title.isString()) {
        const QString text = platform::text::graphemePrefix(title.toString(), kTitleCharacters);
        // An empty title keeps the default.
        if (!text.isEmpty()) result.title = text;
    }
    result.description = normalizedDescription(info.value(QStringLiteral("description")));
    const QJsonValue uploadDate = info.value(QStringLiteral("upload_date"));
    if (uploadDate.isString()) result.uploadDate = parseUploadDate(uploadDate.toString());
    result.uploadTimestamp = parseUploadTimestamp(info.value(QStringLiteral("timestamp")));
    // The release time stands in when "timestamp" is absent or was refused, not only when the key
    // is missing.
    if (!result.uploadTimestamp) result.uploadTimestamp = parseUploadTimestamp(info.value(QStringLiteral("release_timestamp")));
}

namespace {

// Sends a signal to yt-dlp's process group. Never to group 0 or 1: kill(0, …) would reach our own
// process group and kill(-1, …) every process we may signal.
void signalGroup(qint64 group, int signal) {
    if (group > 1) ::kill(-static_cast<pid_t>(group), signal);
}

// Runs yt-dlp to its end; the kept error output on a clean exit.
QCoro::Task<platform::Expected<QString>> runDownloader(QString program, QStringList arguments, QString folder,
                                                       std::function<void(std::optional<int>)> progress, DownloaderTimings timings,
                                                       std::shared_ptr<RunningDownload> running) {
    const QString stdoutPath = folder + QStringLiteral("/yt-dlp.stdout");
    {
        // Creates the file with access for the owner alone before yt-dlp starts, and fails if the
        // name is taken. The descriptor is closed at once because QProcess opens the path itself,
        // in append mode.
        auto fd = platform::files::createExclusive(stdoutPath, 0600);
        if (!fd) co_return platform::Error(fd.error());
        ::close(*fd);
    }
    OutputAccumulator output;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(stdoutPath, QIODevice::Append);
    process.setStandardInputFile(QProcess::nullDevice());
    // A group of its own, so that the watchdog and the clean-up reach yt-dlp's ffmpeg too; and
    // yt-dlp ends when the program does, also when the program is killed.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    // Feeds the error output to the accumulator and reports progress. A line that has the marker
    // but no usable numbers is still reported, as an absent value, which tells the caller that the
    // download is alive with its percentage unknown.
    const auto take = [&output, &progress](const QByteArray& bytes) {
        if (bytes.isEmpty()) return;
        for (const QString& line : output.append(bytes)) {
            if (line.contains(kProgressMarker) && progress) progress(parseProgressLine(line));
        }
    };
    // Connected before the start, so that early output is handled too.
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&] { take(process.readAllStandardError()); });

    if (!co_await qCoro(process).start(QIODevice::ReadOnly)) co_return commandFailed(platform::failures::processText(process));
    // The child made itself a group leader, so its process ID is also the group's ID. It is kept
    // here because QProcess reports 0 once the process has ended, while the group is still
    // signalled after that.
    const qint64 group = process.processId();
    if (running) running->processGroup = group;

    QTimer watchdog;
    QTimer grace;
    watchdog.setSingleShot(true);
    grace.setSingleShot(true);
    // Asks the group to end and gives it the grace period, 15 seconds by default, before the
    // second timer kills it. Ending the process emits `finished`, which resumes the await below.
    QObject::connect(&watchdog, &QTimer::timeout, &process, [&] {
        if (process.state() == QProcess::NotRunning) return;
        qCWarning(lcLibrary) << "yt-dlp ran past its time limit; ending its process group";
        signalGroup(group, SIGTERM);
        grace.start(timings.terminationGrace);
    });
    QObject::connect(&grace, &QTimer::timeout, &process, [&] { signalGroup(group, SIGKILL); });
    watchdog.start(timings.watchdog);
    // The process may already have ended by now. Its `finished` signal would then be past, and
    // awaiting it would not return.
    if (process.state() != QProcess::NotRunning) co_await qCoro(&process, &QProcess::finished);
    // Stopped before the clean-up, so that no late timeout signals a group that is already gone.
    watchdog.stop();
    grace.stop();
    // Whatever yt-dlp left running in its group ends with it.
    signalGroup(group, SIGKILL);
    // Set back to 0, which turns a later RunningDownload::kill into a no-op instead of a signal to
    // a group ID that may have been reused.
    if (running) running->processGroup = 0;
    // Picks up what was not yet read when the process ended. A last line without a line feed is
    // not reported as progress, but it is part of the recent text used for messages.
    take(process.readAllStandardError());

    const QString recent = output.recentOutputText();
    if (process.exitStatus() == QProcess::CrashExit)
        co_return commandFailed(QStringLiteral("Der Import wurde nach zwei Stunden abgebrochen."));
    if (process.exitCode() != 0) co_return commandFailed(platform::text::trimmed(lastCharacters(recent, kErrorTextCharacters)));
    // Handed back on success as well: download() shows it when yt-dlp exited normally without
    // leaving an M4A file.
    co_return recent;
}

}  // namespace

// Goes straight to SIGKILL without the watchdog's grace period; with a group of 0 it does nothing.
void RunningDownload::kill() const { signalGroup(processGroup, SIGKILL); }

// The steps that need no folder come first: link, tools and probe can fail without leaving
// anything to clean up. The arguments are built before the folder exists, since they need just its
// path.
QCoro::Task<platform::Expected<YouTubeImportResult>> download(QString url, std::function<void(std::optional<int>)> progress,
                                                              DownloaderTimings timings, std::shared_ptr<RunningDownload> running) {
    const QString link = platform::text::trimmed(url);
    if (!validateYouTubeURL(link)) co_return invalidURL();
    const auto tools = locateTools();
    if (!tools) co_return tools.error();
    const QString base = platform::paths::privateTempFolder();
    const QString folder = base + QLatin1Char('/') + kWorkingFolderPrefix + platform::uuid::toText(platform::uuid::make());
    const QStringList args = arguments(*tools, folder, link);
    if (auto probed = co_await probe(tools->ytDlp, args, timings.probeTimeout); !probed) co_return probed.error();

    if (auto made = platform::files::makeFolder(base); !made) co_return made.error();
    if (auto made = platform::files::makeFolder(folder, 0700, true); !made) co_return made.error();
    // From here to the release, each early return removes the folder with whatever yt-dlp wrote
    // into it.
    FolderGuard guard(folder);

    auto run = co_await runDownloader(tools->ytDlp, args, folder, std::move(progress), timings, running);
    if (!run) co_return run.error();

    std::optional<QString> audioName;
    // Takes the first M4A file in name order, whatever the case of its extension.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (QFileInfo(name).suffix().toLower() == QLatin1String("m4a")) {
            audioName = name;
            break;
        }
    }
    if (!audioName)
        co_return commandFailed(run->isEmpty() ? QStringLiteral("yt-dlp hat keine verwertbare M4A-Audiospur erzeugt.") : *run);
    YouTubeImportResult result;
    result.audioPath = folder + QLatin1Char('/') + *audioName;
    const QFileInfo audio(result.audioPath);
    // A file of exactly 2,147,483,648 bytes still passes; an empty one does not.
    if (!audio.isFile() || audio.size() <= 0 || audio.size() > kMaximumAudioBytes)
        co_return importError(QStringLiteral("Das YouTube-Audio überschreitet das Importlimit von 2 GB."), kMediaTooLarge);

    // Replaces the last extension: "abc.m4a" leads to "abc.info.json".
    const QString infoPath = folder + QLatin1Char('/') + audioName->left(audioName->lastIndexOf(QLatin1Char('.'))) +
                             QStringLiteral(".info.json");
    const auto info = platform::files::readAll(infoPath, kInfoFileLimit);
    // An unreadable info file is no failure of the download; the result then keeps the default
    // title and has no description or dates.
    readInfo(info ? *info : QByteArray(), info.ok(), result);
    result.sourceURL = link;
    result.workingFolder = folder;
    // Released last, when nothing further can fail. The caller now has to remove
    // result.workingFolder.
    guard.release();
    co_return result;
}

// Goes by the name prefix alone and cannot tell a leftover from a folder in use, so it must run
// before the first download starts. A folder that cannot be removed is passed over.
void removeLeftoverWorkingFolders() {
    const QDir base(platform::paths::privateTempFolder());
    for (const QString& name : base.entryList({kWorkingFolderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        (void)platform::files::removeTree(base.filePath(name));
}

}  // namespace youtube

}  // namespace importing
