// The video-link import routes, black box: api-harness with the fake yt-dlp of the import tests.

#include "api/library/harness.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <signal.h>

using namespace testing_support;

namespace {

// Each test talks to a program whose downloader waits for a gate file. Between request() and
// openGate() a job therefore stays in its download, and checks made there see a steady state
// instead of racing the import.
class VideoImport : public HarnessTest {
protected:
    void SetUp() override {
        HarnessTest::SetUp();
        // The one argument joins the two tool paths with a colon, downloader first.
        // findExecutable() returns an empty string when ffmpeg is not on the PATH, and the
        // argument then ends in the bare colon.
        extraArguments = {QStringLiteral("--video-import-tools"),
                          sourcePath(QStringLiteral("tests/import/fake_yt_dlp.py")) + QLatin1Char(':') +
                              QStandardPaths::findExecutable(QStringLiteral("ffmpeg"))};
        // A child process gets its environment when it is launched, so these variables have to be
        // set or cleared before start(). Clearing also keeps values from the calling shell out of
        // the run.
        qputenv("FAKE_YTDLP_GATE", QFile::encodeName(scratch.file(QStringLiteral("gate"))));
        qunsetenv("FAKE_YTDLP_RELEASE");
        qunsetenv("FAKE_YTDLP_INFO_DIR");
        qunsetenv("FAKE_YTDLP_ARGS");
        // AKilledProgramLeavesNoDownloadBehind reads this file to learn which process to watch
        // after the kill.
        qputenv("FAKE_YTDLP_PID", QFile::encodeName(scratch.file(QStringLiteral("yt-dlp.pid"))));
        start();
    }
    void TearDown() override {
        // A test that ends early on a failed ASSERT may leave a download waiting, so the gate is
        // opened before the base class tears down.
        openGate();
        HarnessTest::TearDown();
    }
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement. It stays empty, so its existence is the whole signal, and a second call changes
    // nothing.
    void openGate() { QFile(scratch.file(QStringLiteral("gate"))).open(QIODevice::WriteOnly); }

    // The reply comes back unchecked, because the queue test also needs the refused ones.
    Reply request(const QString& link, const QString& mode = QStringLiteral("currentDate")) {
        return json("POST", QStringLiteral("/api/v1/import/youtube"), QJsonObject{{"url", link}, {"dateMode", mode}});
    }
    QJsonObject job(const QString& id) { return get(QStringLiteral("/api/v1/import/youtube/") + id).object(); }
    // Asks the job route again until the state matches or 30 seconds pass. A state that comes and
    // goes between two polls is missed, so wait only for one that lasts: "downloading" behind the
    // closed gate, or the final "imported".
    bool reaches(const QString& id, const QString& state) {
        return pumpUntil([&] { return job(id).value(QStringLiteral("state")).toString() == state; }, 30000);
    }

    TempFolder scratch;
};

}  // namespace

TEST_F(VideoImport, AJobRunsFromRequestToRecording) {
    // Without any job the list route answers 200 with an empty array, not an error.
    const Reply none = get(QStringLiteral("/api/v1/import/youtube"));
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.array(), QJsonArray());

    const Reply accepted = request(QStringLiteral("https://youtu.be/hold-1"));
    ASSERT_EQ(accepted.status, 202) << accepted.body.constData();
    const QJsonObject queued = accepted.object();
    const QString id = queued.value(QStringLiteral("id")).toString();
    // The answer to the POST is a snapshot from the moment of acceptance. Later states are visible
    // only by asking for the job by its id.
    EXPECT_EQ(queued.value(QStringLiteral("state")).toString(), QStringLiteral("queued"));
    EXPECT_EQ(queued.value(QStringLiteral("message")).toString(), QStringLiteral("Wartet auf den Computer."));
    EXPECT_TRUE(QDateTime::fromString(queued.value(QStringLiteral("createdAt")).toString(), Qt::ISODate).isValid());

    // While yt-dlp waits, the job shows the progress of its last line.
    ASSERT_TRUE(pumpUntil([&] { return job(id).value(QStringLiteral("progressPercent")).toInt(-1) == 50; }, 30000));
    // Read while the gate is still closed, so the single job is certain to be in its download.
    const QJsonArray listed = get(QStringLiteral("/api/v1/import/youtube")).array();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].toObject().value(QStringLiteral("state")).toString(), QStringLiteral("downloading"));
    openGate();
    ASSERT_TRUE(reaches(id, QStringLiteral("imported"))) << QJsonDocument(job(id)).toJson().constData();
    const QJsonObject done = job(id);
    // A finished job drops the progress field altogether; it does not stay at 50 or go to 100.
    EXPECT_FALSE(done.contains(QStringLiteral("progressPercent")));
    EXPECT_EQ(done.value(QStringLiteral("title")).toString(), QStringLiteral("Testvideo hold-1"));
    // QUuid turns a missing or unreadable text into the null id, so the one check below covers
    // both cases.
    const QUuid recording(done.value(QStringLiteral("recordingID")).toString());
    ASSERT_FALSE(recording.isNull());

    const QJsonObject d = detail(recording);
    QStringList tags;
    for (const auto& t : d.value(QStringLiteral("tags")).toArray()) tags << t.toString();
    EXPECT_TRUE(tags.contains(QStringLiteral("youtube")) && tags.contains(QStringLiteral("video"))) << tags.join(',').toStdString();
    EXPECT_EQ(d.value(QStringLiteral("sourceURL")).toString(), QStringLiteral("https://youtu.be/hold-1"));
    EXPECT_TRUE(d.value(QStringLiteral("notes")).toString().startsWith(QStringLiteral("## Videobeschreibung"))) << QJsonDocument(d).toJson().constData();
    // Only these two lists are required; further ones would not fail the test.
    QStringList lists;
    for (const auto& l : d.value(QStringLiteral("listIDs")).toArray()) lists << l.toString().toUpper();
    EXPECT_TRUE(lists.contains(QStringLiteral("00000000-0000-0000-0000-000000000002"))) << lists.join(',').toStdString();
    EXPECT_TRUE(lists.contains(QStringLiteral("00000000-0000-0000-0000-000000000003")));
}

TEST_F(VideoImport, RefusesMalformedRequestsAndAFullQueue) {
    const QString link = QStringLiteral("https://youtu.be/hold-2");
    // The bodies are sent as raw bytes, since json() takes an object and could not send the array
    // or the broken text. The rows also fix that dateMode has no default and is case-sensitive:
    // "UploadDate" is refused, "uploadDate" is not. The last row is well formed and gets a
    // sentence for the user instead of a code.
    const struct {
        QByteArray body;
        QString error;
    } cases[] = {
        {R"({"url": "https://youtu.be/hold-2"})", "invalid_youtube_import"},
        {R"({"url": "https://youtu.be/hold-2", "dateMode": "UploadDate"})", "invalid_youtube_import"},
        {R"({"url": "https://youtu.be/hold-2", "dateMode": 1})", "invalid_youtube_import"},
        {R"({"url": 7, "dateMode": "currentDate"})", "invalid_youtube_import"},
        {R"({"dateMode": "currentDate"})", "invalid_youtube_import"},
        {R"(["https://youtu.be/hold-2"])", "invalid_youtube_import"},
        {R"(not json)", "invalid_youtube_import"},
        {R"({"url": "https://youtu.be/hold-2", "dateMode": "uploadDate", "transcriptionModels": "whisper"})",
         "invalid_transcription_models"},
        {R"({"url": "https://vimeo.com/1", "dateMode": "currentDate"})", "Gib einen öffentlichen YouTube-Link zu genau einem Video ein."},
    };
    for (const auto& c : cases) {
        const Reply r = raw("POST", QStringLiteral("/api/v1/import/youtube"), c.body);
        EXPECT_EQ(r.status, 400) << c.body.constData();
        EXPECT_EQ(r.error(), c.error) << c.body.constData();
    }
    EXPECT_EQ(get(QStringLiteral("/api/v1/import/youtube")).array().size(), 0) << "a refusal stores nothing";

    const Reply first = request(link);
    ASSERT_EQ(first.status, 202);
    // The first job has to be downloading before the others follow, so the fill level is known:
    // hold-2 runs, hold-3 to hold-5 wait, and hold-6 is the one too many.
    ASSERT_TRUE(reaches(first.object().value(QStringLiteral("id")).toString(), QStringLiteral("downloading")));
    for (int i = 3; i <= 5; ++i) EXPECT_EQ(request(QStringLiteral("https://youtu.be/hold-%1").arg(i), QStringLiteral("uploadDate")).status, 202);
    const Reply full = request(QStringLiteral("https://youtu.be/hold-6"));
    EXPECT_EQ(full.status, 400);
    EXPECT_EQ(full.error(), QStringLiteral("Die YouTube-Importwarteschlange ist voll. Bitte warte, bis ein Import abgeschlossen ist."));
    const Reply withoutModels = json("POST", QStringLiteral("/api/v1/import/youtube"),
                                     QJsonObject{{"url", link}, {"dateMode", "currentDate"}, {"transcriptionModels", QJsonArray()}});
    EXPECT_EQ(withoutModels.status, 400) << "the queue is still full";

    // A well-formed but unknown id gets the import's own error code, while text that is no UUID
    // gets the general "not_found".
    const Reply missing = get(QStringLiteral("/api/v1/import/youtube/") + text(QUuid::createUuid()));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error(), QStringLiteral("youtube_import_not_found"));
    EXPECT_EQ(get(QStringLiteral("/api/v1/import/youtube/kein-uuid")).error(), QStringLiteral("not_found"));
    openGate();
    // The list is fetched once, and its jobs are then awaited in turn, which shows that the
    // waiting ones also run to their end.
    for (const auto& j : get(QStringLiteral("/api/v1/import/youtube")).array())
        EXPECT_TRUE(reaches(j.toObject().value(QStringLiteral("id")).toString(), QStringLiteral("imported")));
}

TEST_F(VideoImport, AKilledProgramLeavesNoDownloadBehind) {
    const Reply accepted = request(QStringLiteral("https://youtu.be/hold-crash"));
    ASSERT_EQ(accepted.status, 202);
    const QString pidFile = scratch.file(QStringLiteral("yt-dlp.pid"));
    // Waits for content and not just for the file, which may exist for a moment before the number
    // is in it.
    ASSERT_TRUE(pumpUntil([&] { return QFileInfo(pidFile).size() > 0; }, 30000));
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t ytDlp = f.readAll().trimmed().toInt();
    // toInt() gives 0 for unreadable text, and kill() with 0 addresses the test's own process
    // group. The check must therefore come before any signal is sent.
    ASSERT_GT(ytDlp, 1);
    const QDir temporary(dataFolder() + QStringLiteral("/.tmp"));
    // Lists the folder anew at each call, so the same lambda serves the count before the kill and
    // the wait after the restart.
    const auto folders = [&] { return temporary.entryList({QStringLiteral("TavloYouTube-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot); };
    EXPECT_EQ(folders().size(), 1);

    crash();
    const auto gone = [ytDlp] {
        // Signal 0 delivers nothing and only asks whether the process can be signalled; a failure
        // is taken as "gone".
        if (::kill(ytDlp, 0) != 0) return true;
        // A process that has died but has not been reaped still answers that probe. Its stat line
        // then shows the state Z right after the command name in brackets, which counts as gone
        // too.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(ytDlp));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
    };
    EXPECT_TRUE(pumpUntil(gone, 5000)) << "yt-dlp outlived the program";
    // Keeps a surviving download from running on after the test has already reported it.
    if (!gone()) ::kill(ytDlp, SIGKILL);

    // The next start knows no jobs and clears the folder the killed download left.
    start();
    EXPECT_EQ(get(QStringLiteral("/api/v1/import/youtube")).array(), QJsonArray());
    EXPECT_TRUE(pumpUntil([&] { return folders().isEmpty(); }, 10000)) << folders().join(' ').toStdString();
}

TEST_F(VideoImport, ARunningJobShowsInThePhonesActivityFeed) {
    const Reply accepted = request(QStringLiteral("https://youtu.be/hold-feed"));
    ASSERT_EQ(accepted.status, 202) << accepted.body.constData();
    const QString id = accepted.object().value(QStringLiteral("id")).toString();
    ASSERT_TRUE(pumpUntil([&] { return job(id).value(QStringLiteral("progressPercent")).toInt(-1) == 50; }, 30000));

    // The test sends no activities of its own, so the import found in the answer comes from the
    // program.
    const Reply feed = json("POST", QStringLiteral("/api/v1/activities/sync"), QJsonObject{{"activities", QJsonArray{}}});
    ASSERT_EQ(feed.status, 200);
    QJsonObject item;
    for (const QJsonValue& v : feed.array()) {
        // The feed's id is the job's id behind a "youtube:" prefix. Case is ignored, so the two
        // routes may spell the UUID differently.
        if (v.toObject().value(QStringLiteral("id")).toString().compare(QStringLiteral("youtube:") + id, Qt::CaseInsensitive) == 0) item = v.toObject();
    }
    // An empty object means that no entry matched; the whole feed is then printed.
    ASSERT_FALSE(item.isEmpty()) << feed.body.constData();
    EXPECT_EQ(item.value(QStringLiteral("kind")).toString(), QStringLiteral("youtubeImport"));
    EXPECT_EQ(item.value(QStringLiteral("state")).toString(), QStringLiteral("running"));
    EXPECT_EQ(item.value(QStringLiteral("phase")).toString(), QStringLiteral("downloading"));
    // The same 50 the job route showed as progressPercent, and the closed gate keeps it there.
    EXPECT_EQ(item.value(QStringLiteral("progressCurrent")).toInt(), 50);
    EXPECT_EQ(item.value(QStringLiteral("sourceDevice")).toString(), QStringLiteral("mac"));
    openGate();
    ASSERT_TRUE(reaches(id, QStringLiteral("imported")));
}
