/*
 * Runs the YouTube downloader against a fake yt-dlp that is steered through environment variables
 * and the video id in the link. A test calls run(), which drives the download coroutine to its end
 * and returns the result with the progress values seen on the way. The fake logs its arguments to
 * a file in the scratch folder, so a test can compare the exact command line or show that no
 * download began. Tests without the fixture feed the parsers for progress lines, output, info
 * JSON, dates and notes directly. Failing downloads are also checked for leftover working folders.
 */
#include "downloader_support.h"
#include "media_files.h"

#include "platform/audio/audio_file.h"
#include "platform/files.h"

#include <QElapsedTimer>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <csignal>
#include <sys/stat.h>

using namespace import_testing;
using importing::youtube::download;

namespace {

// Keeps the set-id and sticky bits along with the nine permission bits, so a comparison with 0700
// also fails on an unexpected special bit. A failed stat gives -1, which equals no mode, so a
// missing file cannot pass a check.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Progress holds the reported values in order. An entry of nullopt is a report without a
// percentage, which differs from no report at all.
struct Outcome {
    platform::Expected<importing::YouTubeImportResult> result;
    QList<std::optional<int>> progress;
};

// The parameters are taken by value because a coroutine can suspend, and a reference could then
// outlive the caller's argument. The list is shared with the callback, so a copy of the callback
// that is still alive after the download keeps a valid list to append to. The outcome gets its own
// copy.
QCoro::Task<Outcome> downloadWithProgress(QString url, importing::DownloaderTimings timings) {
    auto seen = std::make_shared<QList<std::optional<int>>>();
    std::function<void(std::optional<int>)> report = [seen](std::optional<int> value) { seen->append(value); };
    auto result = co_await download(url, report, timings);
    co_return Outcome{std::move(result), *seen};
}

// Turns the coroutine into a plain call, so that a test body can use ASSERT macros, which need a
// function returning void and do not work in a coroutine.
Outcome run(const QString& url, importing::DownloaderTimings timings = {}) {
    return testing_support::run(downloadWithProgress(url, timings));
}

// The argument lists the fake wrote to `log`, one per download.
QList<QStringList> loggedArguments(const QString& log) {
    // A log that cannot be opened gives an empty list, the same as a log without entries. The
    // tests that expect no download rely on this, because the file then need not exist.
    QList<QStringList> out;
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // Splitting at newlines leaves an empty piece after the last one: "[1]\n" gives "[1]" and
        // "". Without the skip each log would count one download too many.
        if (line.isEmpty()) continue;
        QStringList args;
        for (const auto& v : QJsonDocument::fromJson(line).array()) args << v.toString();
        out << args;
    }
    return out;
}

// The settings for the fake travel in the environment because a child process inherits it.
// GoogleTest builds a new fixture object for each test, so every test has its own scratch folder
// and argument log.
class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        useDownloader();
        qputenv("FAKE_YTDLP_ARGS", QFile::encodeName(scratch.file(QStringLiteral("args.jsonl"))));
        // Cleared here and not in TearDown, so a value set by an earlier test in the same process
        // cannot change what the fake does now.
        qunsetenv("FAKE_YTDLP_RELEASE");
        qunsetenv("FAKE_YTDLP_INFO_DIR");
    }
    // The environment belongs to the whole test process and outlives the fixture, so the paths
    // into this test's scratch folder are taken out again.
    void TearDown() override {
        qunsetenv("FAKE_YTDLP_ARGS");
        qunsetenv("FAKE_YTDLP_CHILD_PID");
    }
    testing_support::TempFolder scratch;
};

}  // namespace

TEST_F(DownloaderTest, PassesTheArgumentListAndReadsWhatYtDlpWrote) {
    const QString deno = idleProgram(scratch.file(QStringLiteral("deno")));
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString progressTemplate = QStringLiteral(
        "download:TAVLO_PROGRESS %(progress.downloaded_bytes)s %(progress.total_bytes)s %(progress.total_bytes_estimate)s");
    // Both rounds use the same link and differ in the deno path alone, which shows that the
    // runtime option depends on that setting.
    for (const bool withDeno : {false, true}) {
        SCOPED_TRACE(withDeno ? "with deno" : "without deno");
        useDownloader(fakeYtDlp(), withDeno ? deno : QString());
        // Without this the second round would find the first round's entry too, and the count of
        // one below would fail.
        QFile::remove(scratch.file(QStringLiteral("args.jsonl")));
        // The blanks and the newline around the link are deliberate: both the last argument and
        // sourceURL are expected without them.
        const Outcome o = run(QStringLiteral("  https://youtu.be/ok-1?t=3 \n"));
        ASSERT_TRUE(o.result.ok()) << o.result.errorMessage().toStdString();
        const auto& r = *o.result;

        // The whole list is compared in order, so adding, dropping or moving an option in the
        // downloader means changing it here too.
        QStringList expected{"--ignore-config", "--no-cache-dir", "--no-playlist", "--no-warnings", "--progress", "--newline",
                             "--quiet", "--progress-delta", "1", "--progress-template", progressTemplate, "--no-update"};
        if (withDeno) expected << "--js-runtimes" << QStringLiteral("deno:") + deno;
        // The duration limit of 43200 seconds is 12 hours. The "--" ends the options, so whatever
        // follows it is taken as a link even if it starts with a dash.
        expected << "--match-filter" << "is_live != true & duration <= 43200" << "--max-filesize" << "2G" << "--extract-audio"
                 << "--audio-format" << "m4a" << "--ffmpeg-location" << ffmpeg << "--write-info-json" << "--output"
                 << r.workingFolder + QStringLiteral("/%(id)s.%(ext)s") << "--" << "https://youtu.be/ok-1?t=3";
        const auto logged = loggedArguments(scratch.file(QStringLiteral("args.jsonl")));
        // Must be an ASSERT, since the next line reads the first entry and would go out of range
        // on an empty list.
        ASSERT_EQ(logged.size(), 1);
        EXPECT_EQ(logged[0], expected);

        EXPECT_EQ(r.sourceURL, QStringLiteral("https://youtu.be/ok-1?t=3"));
        EXPECT_EQ(r.title, QStringLiteral("Testvideo ok-1"));
        EXPECT_EQ(r.description, std::optional<QString>(QStringLiteral("Eine Beschreibung.")));
        EXPECT_EQ(r.uploadDate, std::optional(QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC)));
        // This second count is 13:30:12 UTC on 1 May 2024, the same day as the upload date above,
        // which itself stands for midnight UTC.
        EXPECT_EQ(r.uploadTimestamp, std::optional(QDateTime::fromSecsSinceEpoch(1714570212, Qt::UTC)));
        EXPECT_EQ(r.audioPath, r.workingFolder + QStringLiteral("/ok-1.m4a"));
        EXPECT_TRUE(r.workingFolder.startsWith(platform::paths::privateTempFolder() + QStringLiteral("/TavloYouTube-")));
        // Only the owner may enter the folder, and the output file inside it is limited to the
        // owner's read and write.
        EXPECT_EQ(modeOf(r.workingFolder), 0700);
        const QFileInfo out(r.workingFolder + QStringLiteral("/yt-dlp.stdout"));
        EXPECT_TRUE(out.size() > 0) << "standard output goes to its file";
        EXPECT_EQ(modeOf(out.filePath()), 0600);
        // The first progress line arrived in two writes and counts once.
        EXPECT_EQ(o.progress, (QList<std::optional<int>>{50, 100}));
        // After a success the working folder still exists and is the caller's to remove, since the
        // audio file lies in it. After a failure the downloader has to remove it itself.
        EXPECT_TRUE(platform::files::removeTree(r.workingFolder).ok());
    }
}

TEST(DownloaderProgress, ReadsTheTemplateLines) {
    // The fields are bytes loaded, total and estimated total. The total wins when usable: 999 of
    // 1000 gives 99, although the estimate of 2000 would give 49. NA, 0 or inf as total falls back
    // to the estimate, so 512 of 1024 gives 50. Fractions are dropped, and 2048 of 1024 is held at
    // 100. A missing field, a negative count or a marker without a following blank gives no value,
    // while text before the marker and a trailing carriage return do no harm.
    const struct {
        const char* line;
        std::optional<int> percent;
    } cases[] = {
        {"TAVLO_PROGRESS 512 NA 1024", 50},
        {"TAVLO_PROGRESS 2048 1024 NA", 100},
        {"TAVLO_PROGRESS 0 1000 NA", 0},
        {"TAVLO_PROGRESS 9 1000 NA", 0},
        {"TAVLO_PROGRESS 999 1000 2000", 99},
        {"[download] TAVLO_PROGRESS   300\t1000  NA\r", 30},
        {"TAVLO_PROGRESS 512 0 1024", 50},
        {"TAVLO_PROGRESS 512 NA NA", std::nullopt},
        {"TAVLO_PROGRESS 512 0 0", std::nullopt},
        {"TAVLO_PROGRESS NA 1024 NA", std::nullopt},
        {"TAVLO_PROGRESS -5 1024 NA", std::nullopt},
        {"TAVLO_PROGRESS 512 1024", std::nullopt},
        {"TAVLO_PROGRESS 512 inf 1024", 50},
        {"TAVLO_PROGRESS512 1024 NA", std::nullopt},
        {"no marker 512 1024 NA", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(importing::youtube::parseProgressLine(QString::fromUtf8(c.line)), c.percent) << c.line;
}

TEST(DownloaderOutput, KeepsTheLastBytesAndWholeLines) {
    importing::OutputAccumulator acc;
    // A piece without a newline is held back, since the rest of its line may come with the next
    // read.
    EXPECT_TRUE(acc.append("TAVLO_PROGRESS 1").isEmpty());
    // The first line is joined from two pieces. Only "\n" ends a line, so the carriage return
    // stays in the text, and "thi" waits for the next call.
    EXPECT_EQ(acc.append(" 2 3\nsecond\r\nthi"), (QStringList{"TAVLO_PROGRESS 1 2 3", "second\r"}));
    EXPECT_EQ(acc.append("rd\n"), QStringList{"third"});
    // 40,004 bytes without a newline test two separate stores. The recent text keeps just the last
    // 32,768 bytes, while the unfinished line is kept whole and comes back in full at the next
    // newline.
    QByteArray big(40'000, 'a');
    big.append("TAIL");
    acc.append(big);
    const QString kept = acc.recentOutputText();
    EXPECT_EQ(kept.size(), 32'768);
    EXPECT_TRUE(kept.endsWith(QStringLiteral("aTAIL")));
    // The byte 0xff is never valid in UTF-8 and is decoded to the replacement character instead of
    // ending or dropping the line.
    EXPECT_EQ(acc.append("\xff\n"), QStringList{QString(40'000, QLatin1Char('a')) + QStringLiteral("TAIL") + QChar(0xFFFD)});
}

TEST_F(DownloaderTest, FailuresGiveTheirMessagesAndLeaveNoWorkingFolder) {
    const QString prefix = QStringLiteral("YouTube-Import fehlgeschlagen: ");
    // The link picks the failure. The long error leaves 1,996 characters plus "ENDE", so 2,000
    // after the prefix. One message keeps its final newline, so the text is not trimmed there. The
    // size limit and the refused link come without the prefix and with codes of their own, which
    // callers can tell apart.
    const struct {
        const char* link;
        QString message;
        const char* code;
    } cases[] = {
        {"https://youtu.be/fail-1", prefix + "ERROR: [youtube] fail-1: Video unavailable", "commandFailed"},
        {"https://youtu.be/longerr-1", prefix + QString(1'996, QLatin1Char('x')) + "ENDE", "commandFailed"},
        {"https://youtu.be/noaudio-1", prefix + "yt-dlp hat keine verwertbare M4A-Audiospur erzeugt.", "commandFailed"},
        {"https://youtu.be/noaudiomsg-1", prefix + "WARNING: no audio formats found\n", "commandFailed"},
        {"https://youtu.be/huge-1", "Das YouTube-Audio überschreitet das Importlimit von 2 GB.", "mediaTooLarge"},
        {"https://youtu.be/killed-1", prefix + "Der Import wurde nach zwei Stunden abgebrochen.", "commandFailed"},
        {"https://www.youtube.com/playlist?list=PL1", "Gib einen öffentlichen YouTube-Link zu genau einem Video ein.", "invalidURL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const Outcome o = run(QString::fromLatin1(c.link));
        ASSERT_FALSE(o.result.ok());
        EXPECT_EQ(o.result.errorMessage(), c.message);
        EXPECT_EQ(o.result.error().code, QString::fromLatin1(c.code));
        EXPECT_TRUE(workingFolders().isEmpty()) << workingFolders().join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(DownloaderTest, TheWatchdogEndsAProgramThatIgnoresTerminationWithItsChild) {
    const QString pidFile = scratch.file(QStringLiteral("child.pid"));
    qputenv("FAKE_YTDLP_CHILD_PID", QFile::encodeName(pidFile));
    importing::DownloaderTimings timings;
    // Watchdog and grace add up to about two seconds, well under the ten allowed below. The
    // message still speaks of two hours, because its text does not follow the timings given.
    timings.watchdog = std::chrono::milliseconds(1500);
    timings.terminationGrace = std::chrono::milliseconds(500);
    QElapsedTimer clock;
    clock.start();
    const Outcome o = run(QStringLiteral("https://youtu.be/stubborn-1"), timings);
    ASSERT_FALSE(o.result.ok());
    EXPECT_EQ(o.result.errorMessage(), QStringLiteral("YouTube-Import fehlgeschlagen: Der Import wurde nach zwei Stunden abgebrochen."));
    EXPECT_LT(clock.elapsed(), 10'000);
    EXPECT_TRUE(workingFolders().isEmpty());
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t child = f.readAll().trimmed().toInt();
    // Unreadable text turns into 0, and kill with pid 0 addresses the caller's whole process
    // group. Without this check the SIGKILL at the end could hit the test run itself.
    ASSERT_GT(child, 0);
    // Gone, or at most a zombie waiting for whoever adopted it, once the kill has been delivered.
    const auto gone = [child] {
        // Signal 0 delivers nothing and only asks whether the process can be signalled. A zombie
        // still answers, hence the look into /proc, where the state letter follows the program
        // name in parentheses.
        if (::kill(child, 0) != 0) return true;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
    };
    EXPECT_TRUE(testing_support::pumpUntil(gone, 2000)) << "the child of yt-dlp outlived the download";
    // Keeps a failed expectation from leaving a stubborn process behind on the machine.
    if (!gone()) ::kill(child, SIGKILL);
}

TEST_F(DownloaderTest, TheProbeRefusesMissingAndOldProgramsBeforeAnythingRuns) {
    const QString old = scratch.file(QStringLiteral("old-yt-dlp"));
    ASSERT_TRUE(QFile::copy(fakeYtDlp(), old));
    QFile(old).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString deno = idleProgram(scratch.file(QStringLiteral("deno")));
    // The placeholder takes the missing options. --js-runtimes is named only in the row with a
    // deno path, because without one the downloader does not need that option.
    const QString tooOld = QStringLiteral("Das installierte yt-dlp 2023.03.04 ist zu alt für den YouTube-Import (es fehlen: %1). "
                                          "Bitte aktualisiere yt-dlp.");
    const struct {
        QString ytDlp;
        QString ffmpeg;  // empty: this machine's
        QString deno;
        QString message;
    } cases[] = {
        {scratch.file(QStringLiteral("nirgends/yt-dlp")), {}, {},
         "yt-dlp wurde nicht gefunden. Installiere yt-dlp und gib seinen Pfad in den Einstellungen an oder lege es in den Suchpfad."},
        {old, {}, {}, tooOld.arg(QStringLiteral("--progress-delta"))},
        {old, {}, deno, tooOld.arg(QStringLiteral("--progress-delta, --js-runtimes"))},
        {fakeYtDlp(), scratch.file(QStringLiteral("kein-ffmpeg")), {},
         "Der YouTube-Importer ist in dieser App-Version nicht verfügbar (yt-dlp/FFmpeg fehlen)."},
    };
    // Holds for all rows, yet the last one expects the FFmpeg message and not the one about an old
    // yt-dlp.
    qputenv("FAKE_YTDLP_RELEASE", "old");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        useDownloader(c.ytDlp, c.deno);
        if (!c.ffmpeg.isEmpty()) platform::Settings::shared().setString(QString::fromLatin1(importing::kFfmpegPathKey), c.ffmpeg);
        QFile::remove(scratch.file(QStringLiteral("args.jsonl")));
        const Outcome o = run(QStringLiteral("https://youtu.be/ok-2"));
        ASSERT_FALSE(o.result.ok());
        EXPECT_EQ(o.result.errorMessage(), c.message);
        EXPECT_TRUE(loggedArguments(scratch.file(QStringLiteral("args.jsonl"))).isEmpty()) << "no download was started";
        EXPECT_TRUE(workingFolders().isEmpty());
    }
}

TEST_F(DownloaderTest, AYtDlpThatDoesNotAnswerIsRefusedInTime) {
    const QString silent = scratch.file(QStringLiteral("silent-yt-dlp"));
    ASSERT_TRUE(QFile::copy(fakeYtDlp(), silent));
    QFile(silent).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    useDownloader(silent);
    qputenv("FAKE_YTDLP_SILENT", "1");
    importing::DownloaderTimings timings;
    timings.probeTimeout = std::chrono::milliseconds(500);
    QElapsedTimer clock;
    clock.start();
    const Outcome o = run(QStringLiteral("https://youtu.be/ok-3"), timings);
    // Unset straight after the run and before the first ASSERT, which could leave the test early.
    // The fixture does not clear this variable, so later tests would inherit it.
    qunsetenv("FAKE_YTDLP_SILENT");
    ASSERT_FALSE(o.result.ok());
    EXPECT_TRUE(o.result.errorMessage().contains(QStringLiteral("antwortet nicht auf --version und --help")))
        << o.result.errorMessage().toStdString();
    EXPECT_LT(clock.elapsed(), 5'000);
    EXPECT_TRUE(loggedArguments(scratch.file(QStringLiteral("args.jsonl"))).isEmpty());
    EXPECT_TRUE(workingFolders().isEmpty());
}

TEST(DownloaderInfo, ReadsTitleDescriptionAndDates) {
    const QString longTitle = QString(300, QLatin1Char('T'));
    // 315,360,000 seconds are 3,650 days, so this lies one hour beyond ten years of 365 days. It
    // is counted from the current clock to stay out of range whenever the test runs.
    const qint64 farFuture = QDateTime::currentSecsSinceEpoch() + 315'360'000 + 3600;
    const auto day = [](int y, int m, int d) { return std::optional(QDateTime(QDate(y, m, d), QTime(0, 0), Qt::UTC)); };
    const auto at = [](qint64 s) { return std::optional(QDateTime::fromSecsSinceEpoch(s, Qt::UTC)); };
    // Titles are cut at 240 characters. A blank one is kept, but an empty or non-text one becomes
    // "YouTube-Video". Descriptions are trimmed, and blank ones dropped. An upload date must be
    // text, while a timestamp may be text or a number, and .5 becomes 500 milliseconds. A
    // timestamp too far ahead gives way to release_timestamp. Broken JSON or an array behaves like
    // a missing file.
    const struct {
        QByteArray json;
        bool present;
        QString title;
        std::optional<QString> description;
        std::optional<QDateTime> uploadDate;
        std::optional<QDateTime> timestamp;
    } cases[] = {
        {QJsonDocument(QJsonObject{{"title", longTitle}}).toJson(), true, QString(240, QLatin1Char('T')), {}, {}, {}},
        {R"({"title": "   ", "description": "  \n "})", true, "   ", {}, {}, {}},
        {R"({"title": "", "description": "  Hallo \n"})", true, "YouTube-Video", "Hallo", {}, {}},
        {R"({"title": 42, "upload_date": "20240230"})", true, "YouTube-Video", {}, {}, {}},
        {R"({"upload_date": 20240501, "timestamp": "1714570212"})", true, "YouTube-Video", {}, {}, at(1714570212)},
        {R"({"upload_date": "20240229", "timestamp": 1714570212.5})", true, "YouTube-Video", {}, day(2024, 2, 29),
         std::optional(QDateTime::fromMSecsSinceEpoch(1714570212500, Qt::UTC))},
        {QByteArray(R"({"timestamp": )") + QByteArray::number(farFuture) + R"(, "release_timestamp": 1700000000})", true,
         "YouTube-Video", {}, {}, at(1700000000)},
        {R"({"timestamp": -1, "release_timestamp": "soon"})", true, "YouTube-Video", {}, {}, {}},
        {R"(["not", "an", "object"])", true, "YouTube-Video", {}, {}, {}},
        {R"({"title": "kaputt")", true, "YouTube-Video", {}, {}, {}},
        {{}, false, "YouTube-Video", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.left(80).toStdString());
        // A fresh result for each row, so that a field readInfo leaves alone shows its default and
        // not the previous row's value.
        importing::YouTubeImportResult r;
        importing::youtube::readInfo(c.json, c.present, r);
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.description, c.description);
        EXPECT_EQ(r.uploadDate, c.uploadDate);
        EXPECT_EQ(r.uploadTimestamp, c.timestamp);
    }
}

TEST(DownloaderInfo, UploadDatesMustNameARealDay) {
    // Exactly eight digits are needed and the day must exist: 29 February passes for 2024 but not
    // for 2023. One row has the letter O in place of a zero.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"20240501", true}, {"20240229", true}, {"20230229", false}, {"20240230", false}, {"20241301", false},
        {"2024051", false}, {"202405011", false}, {"2024-5-1", false}, {"2024O501", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(importing::youtube::parseUploadDate(QString::fromUtf8(c.text)).has_value(), c.valid) << c.text;
}

TEST(DownloaderInfo, DescriptionNotesHaveAHeadingAndALimit) {
    using importing::youtube::descriptionNotes;
    EXPECT_EQ(descriptionNotes(std::nullopt), std::nullopt);
    EXPECT_EQ(descriptionNotes(QStringLiteral(" \n\t ")), std::nullopt);
    EXPECT_EQ(descriptionNotes(QStringLiteral("  Erste Zeile\nZweite  ")),
              std::optional<QString>(QStringLiteral("## Videobeschreibung\n\nErste Zeile\nZweite")));
    const auto cut = descriptionNotes(QString(150'000, QLatin1Char('d')));
    ASSERT_TRUE(cut.has_value());
    // The limit includes the heading. Heading and blank line take 22 characters, so 99,978 of the
    // 150,000 remain.
    EXPECT_EQ(cut->size(), 100'000);
    EXPECT_TRUE(cut->startsWith(QStringLiteral("## Videobeschreibung\n\nddd")));
}
