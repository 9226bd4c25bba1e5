// Crashes and failed saves on the real program: the process is killed by its pid at chosen
// moments, or the store is made to refuse a save, and what it left must still be sound.

#include "api/library/harness.h"

#include "platform/uuid.h"
#include "store/library_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QtEndian>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <atomic>
#include <random>
#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace {

constexpr qint64 kLargeAudioBytes = 300LL * 1024 * 1024;

// A WAV file of `bytes` bytes of 16-bit mono samples whose content differs from block to block,
// so a file that is cut short or put together wrongly cannot compare equal.
QByteArray largeWav(qint64 bytes) {
    QByteArray wav;
    wav.reserve(bytes);
    const auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    const auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    const quint32 dataBytes = static_cast<quint32>(bytes - 44);
    wav.append("RIFF");
    u32(36 + dataBytes);
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    wav.append("data");
    u32(dataBytes);
    wav.resize(bytes);
    quint64 state = 0x9E3779B97F4A7C15ULL;
    auto* words = reinterpret_cast<quint64*>(wav.data() + 48);
    const qint64 count = (bytes - 48) / 8;
    for (qint64 i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        words[i] = state;
    }
    return wav;
}

QByteArray multipartBody(const QByteArray& boundary, const QUuid& id, const QByteArray& audio) {
    QByteArray body;
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n" + platform::uuid::toText(id).toUtf8() + "\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"startedAt\"\r\n\r\n2025-03-01T09:30:00Z\r\n";
    body += "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"long.wav\"\r\nContent-Type: audio/wav\r\n\r\n";
    body += audio;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

// Sends one request over a socket of its own on another thread and reads until the peer closes;
// used when the program is to be killed while the request is still being carried out.
class BackgroundRequest {
public:
    BackgroundRequest(quint16 port, QByteArray request) : m_request(std::move(request)) {
        m_thread = std::thread([this, port] { run(port); });
    }
    ~BackgroundRequest() { join(); }
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }
    // Whether any byte of an answer arrived (the request was carried out before the kill).
    bool answered() const { return m_answered.load(); }
    // The whole answer, once joined.
    const QByteArray& answer() const { return m_answer; }

private:
    void run(quint16 port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            qint64 sent = 0;
            while (sent < m_request.size()) {
                const ssize_t n = ::send(fd, m_request.constData() + sent, static_cast<size_t>(std::min<qint64>(m_request.size() - sent, 1 << 20)),
                                         MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += n;
            }
            char buffer[4096];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                m_answer.append(buffer, n);
                m_answered = true;
            }
        }
        ::close(fd);
    }

    QByteArray m_request;
    QByteArray m_answer;
    std::atomic<bool> m_answered{false};
    std::thread m_thread;
};

struct FileSeen {
    QString name;
    qint64 size = 0;
};

// The largest file in `folder` whose name holds `needle`.
std::optional<FileSeen> largestFileWith(const QString& folder, const QString& needle) {
    std::optional<FileSeen> best;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!name.contains(needle)) continue;
        struct stat st;
        if (::lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &st) != 0) continue;
        if (!best || st.st_size > best->size) best = FileSeen{name, static_cast<qint64>(st.st_size)};
    }
    return best;
}

class CrashSafety : public HarnessTest {
protected:
    // Starts the upload of `body` and kills the program by its pid once a file of the recording
    // in the recordings folder has reached `fraction` of the audio's size. False when the request
    // was carried out before the kill landed (a loaded machine), so the kill proved nothing.
    bool killDuringCopy(const QUuid& id, const QByteArray& body, const QByteArray& contentType, double fraction) {
        start();
        const QByteArray request = "POST /api/v1/recordings HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8() +
                                   "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                                   "\r\n\r\n" + body;
        BackgroundRequest sender(port, request);
        const qint64 target = static_cast<qint64>(fraction * kLargeAudioBytes);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 60000 && !sender.answered()) {
            const auto file = largestFileWith(recordingsFolder(), text(id));
            if (file && file->size >= target) break;
        }
        crash();
        return !sender.answered();
    }
};

}  // namespace

TEST_F(CrashSafety, UploadKilledDuringTheCopyIsTakenInFullByTheNextUpload) {
    const QByteArray audio = largeWav(kLargeAudioBytes);
    const QByteArray boundary = "crash-boundary-7f3a";
    const QByteArray contentType = "multipart/form-data; boundary=" + boundary;
    struct Case {
        const char* name;
        bool rowWithMissingAudio;  // the recording is stored, its audio file is gone
    };
    for (const Case& c : {Case{"new recording", false}, Case{"stored recording whose audio is missing", true}}) {
        SCOPED_TRACE(c.name);
        for (const double fraction : {0.05, 0.4, 0.8}) {
            SCOPED_TRACE(fraction);
            // A kill that lands only after the upload was carried out proves nothing; that
            // attempt is made again with a new recording.
            bool killed = false;
            QUuid id;
            QByteArray body;
            for (int attempt = 0; attempt < 4 && !killed; ++attempt) {
                id = platform::uuid::make();
                body = multipartBody(boundary, id, audio);
                if (c.rowWithMissingAudio) {
                    start();
                    ASSERT_EQ(upload(id).status, 202);
                    ASSERT_EQ(stop(), 0);
                    ASSERT_TRUE(QFile::remove(recordingsFolder() + QLatin1Char('/') + text(id) + QStringLiteral(".wav")));
                }
                killed = killDuringCopy(id, body, contentType, fraction);
            }
            ASSERT_TRUE(killed) << "every kill came after the upload had been carried out";
            // Nothing cut short under the final name.
            const QString finalPath = recordingsFolder() + QLatin1Char('/') + text(id) + QStringLiteral(".wav");
            if (QFile::exists(finalPath)) { EXPECT_EQ(QFileInfo(finalPath).size(), kLargeAudioBytes); }

            start();
            // The start removed what the killed copy left behind.
            const auto leftover = largestFileWith(recordingsFolder(), text(id));
            EXPECT_FALSE(leftover && leftover->name.startsWith(QLatin1Char('.'))) << leftover->name.toStdString();
            const Reply again = send("POST", QStringLiteral("/api/v1/recordings"), body, contentType);
            ASSERT_EQ(again.status, 202) << again.body.toStdString();
            const Reply served = get(QStringLiteral("/api/v1/recordings/%1/audio").arg(text(id)));
            ASSERT_EQ(served.status, 200);
            EXPECT_EQ(served.body.size(), audio.size());
            EXPECT_TRUE(served.body == audio) << "the served audio differs from the upload";
            ASSERT_EQ(stop(), 0);
        }
    }
}

TEST_F(CrashSafety, StagingFoldersOfInterruptedUploadsGoAtStart) {
    const QString temporary = dataFolder() + QStringLiteral("/.tmp");
    const auto stagingFolders = [&] {
        return QDir(temporary).entryList({QStringLiteral("macclient-upload-*"), QStringLiteral("macclient-direct-upload-*")},
                                         QDir::Dirs | QDir::NoDotAndDotDot);
    };
    // An upload killed while its body is being staged.
    start();
    const QByteArray boundary = "staging-boundary-51c2";
    const QByteArray body = multipartBody(boundary, platform::uuid::make(), largeWav(64LL * 1024 * 1024));
    {
        const QByteArray request = "POST /api/v1/recordings HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8() +
                                   "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                                   "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        BackgroundRequest sender(port, request);
        QElapsedTimer clock;
        clock.start();
        bool staging = false;
        while (!staging && clock.elapsed() < 60000) {
            for (const QString& name : stagingFolders()) {
                staging = staging || QFileInfo(temporary + QLatin1Char('/') + name + QStringLiteral("/request-body")).size() > 1024 * 1024;
            }
        }
        crash();
        ASSERT_TRUE(staging) << "no staged body was seen";
    }
    ASSERT_FALSE(stagingFolders().isEmpty());
    // A direct upload's staging folder, and a young temporary item of another kind that the day-old
    // sweep keeps.
    ASSERT_TRUE(QDir().mkpath(temporary + QStringLiteral("/macclient-direct-upload-") + text(platform::uuid::make())));
    const QString young = temporary + QStringLiteral("/rec-import-young");
    ASSERT_TRUE(QDir().mkpath(young));

    start();
    EXPECT_TRUE(stagingFolders().isEmpty()) << stagingFolders().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QFileInfo::exists(young));
    // Uploads work as before.
    EXPECT_EQ(upload(platform::uuid::make()).status, 202);
}

// A recordings folder that is full: the upload fails with a clear German error that names no
// local path, stores nothing and leaves no temporary file. Needs root to mount a small tmpfs there.
TEST_F(CrashSafety, AFullRecordingsFolderRefusesTheUploadWithoutLocalPaths) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a 1 MiB tmpfs over the recordings folder";
    start();
    const QString folder = recordingsFolder();
    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=1m,mode=0700"), QStringLiteral("tmpfs"), folder});
    if (!mount.waitForFinished(10000) || mount.exitCode() != 0) {
        GTEST_SKIP() << "tmpfs could not be mounted here: " << mount.readAllStandardError().toStdString();
    }
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {folder}); });

    const QUuid id = platform::uuid::make();
    const Reply refused = form("POST", QStringLiteral("/api/v1/recordings"),
                               {FormPart::field(QStringLiteral("id"), text(id)), FormPart::field(QStringLiteral("startedAt"), "2025-03-01T09:30:00Z"),
                                FormPart::file(QStringLiteral("audio"), QStringLiteral("long.wav"), largeWav(3 * 1024 * 1024), QStringLiteral("audio/wav"))});
    EXPECT_EQ(refused.status, 400) << refused.body.toStdString();
    EXPECT_FALSE(refused.error().isEmpty());
    EXPECT_FALSE(refused.body.contains(dataFolder().toUtf8())) << refused.body.toStdString();
    EXPECT_FALSE(refused.body.contains("/Recordings/")) << refused.body.toStdString();
    // The system's reason in German, not its own English text.
    EXPECT_TRUE(refused.body.contains("Auf dem Datenträger ist nicht genug Platz frei.")) << refused.body.toStdString();
    EXPECT_FALSE(refused.body.contains("No space left")) << refused.body.toStdString();
    EXPECT_EQ(get(QStringLiteral("/api/v1/recordings/") + text(id)).status, 404);
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
}

// ---- What a large upload writes -------------------------------------------------------------

namespace {

// The bytes a process has caused to be written to storage (its page-cache writes), or -1.
qint64 bytesWrittenBy(qint64 pid) {
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("write_bytes:")) return line.mid(12).trimmed().toLongLong();
    }
    return -1;
}

class LargeUploads : public HarnessTest {};

}  // namespace

// The audio of a large upload reaches the disk once: staged as the body arrives, then cut out of
// the staged body and renamed into the recordings folder, never copied.
TEST_F(LargeUploads, TheAudioIsWrittenOnceAndServedUnchanged) {
    const qint64 size = 96LL * 1024 * 1024;
    const QByteArray audio = largeWav(size);
    const QByteArray boundary = "once-boundary-2c9e";
    start();
    const qint64 before = bytesWrittenBy(programPid());
    if (before < 0) GTEST_SKIP() << "this kernel does not count the bytes a process writes";
    const QUuid id = platform::uuid::make();
    const Reply stored = send("POST", QStringLiteral("/api/v1/recordings"), multipartBody(boundary, id, audio),
                              "multipart/form-data; boundary=" + boundary);
    ASSERT_EQ(stored.status, 202) << stored.body.toStdString();
    const qint64 written = bytesWrittenBy(programPid()) - before;
    EXPECT_GE(written, size);
    EXPECT_LT(written, size + size / 4) << "the audio's bytes were written " << double(written) / size << " times";

    const Reply served = get(QStringLiteral("/api/v1/recordings/%1/audio").arg(text(id)));
    ASSERT_EQ(served.status, 200);
    EXPECT_TRUE(served.body == audio) << "the served audio differs from the upload";
    // Nothing is left beside it, and the staging folder is gone.
    EXPECT_EQ(QDir(recordingsFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{text(id) + QStringLiteral(".wav")});
    EXPECT_TRUE(QDir(dataFolder() + QStringLiteral("/.tmp")).entryList({QStringLiteral("macclient-upload-*")}, QDir::Dirs).isEmpty());

    // A large replacement that is refused (the recording waits for processing) leaves nothing
    // in the recordings folder either.
    const Reply refused = form("PUT", QStringLiteral("/api/v1/recordings/%1/audio").arg(text(id)),
                               {FormPart::file(QStringLiteral("audio"), QStringLiteral("edit.wav"), largeWav(3 * 1024 * 1024), QStringLiteral("audio/wav")),
                                FormPart::field(QStringLiteral("durationSeconds"), "60"),
                                FormPart::field(QStringLiteral("startedAt"), "2025-03-01T09:30:00Z")});
    EXPECT_EQ(refused.status, 409) << refused.body.toStdString();
    EXPECT_EQ(QDir(recordingsFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{text(id) + QStringLiteral(".wav")});

    // A large context document arrives in a part file of its own: it is moved into the
    // recording's context folder, with its digest, and served unchanged.
    QByteArray document = largeWav(3 * 1024 * 1024).toBase64().left(3 * 1024 * 1024);
    const Reply added = form("POST", QStringLiteral("/api/v1/recordings/%1/context-documents").arg(text(id)),
                             {FormPart::file(QStringLiteral("document"), QStringLiteral("Notizen.txt"), document, std::nullopt)});
    ASSERT_EQ(added.status, 201) << added.body.toStdString();
    const QJsonObject record = added.object();
    EXPECT_EQ(record.value(QStringLiteral("byteSize")).toInteger(), document.size());
    EXPECT_EQ(record.value(QStringLiteral("contentHash")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(document, QCryptographicHash::Sha256).toHex()));
    const Reply file = get(QStringLiteral("/api/v1/recordings/%1/context-documents/%2/file").arg(text(id), record.value(QStringLiteral("id")).toString()));
    ASSERT_EQ(file.status, 200);
    EXPECT_TRUE(file.body == document);
    EXPECT_EQ(QDir(recordingsFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{text(id) + QStringLiteral(".wav")});
}

// Two uploads of one recording at once: each stages its audio on its own, the first to finish
// stores it, and the other finds it complete and changes nothing. One recording, one file.
TEST_F(LargeUploads, TwoUploadsOfOneRecordingAtOnceStoreItOnce) {
    const QByteArray audio = largeWav(48LL * 1024 * 1024);
    const QByteArray boundary = "twice-boundary-8d1f";
    const QUuid id = platform::uuid::make();
    const QByteArray body = multipartBody(boundary, id, audio);
    start();
    const QByteArray request = "POST /api/v1/recordings HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8() +
                               "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                               "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    BackgroundRequest first(port, request);
    BackgroundRequest second(port, request);
    first.join();
    second.join();
    EXPECT_TRUE(first.answer().startsWith("HTTP/1.1 202")) << first.answer().left(200).constData();
    EXPECT_TRUE(second.answer().startsWith("HTTP/1.1 202")) << second.answer().left(200).constData();

    const Reply served = get(QStringLiteral("/api/v1/recordings/%1/audio").arg(text(id)));
    ASSERT_EQ(served.status, 200);
    EXPECT_TRUE(served.body == audio) << "the served audio differs from the upload";
    EXPECT_EQ(QDir(recordingsFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{text(id) + QStringLiteral(".wav")});
    const QJsonArray listed = get(QStringLiteral("/api/v1/recordings")).array();
    const auto copies = std::count_if(listed.begin(), listed.end(),
                                      [&](const QJsonValue& v) { return v.toObject().value(QStringLiteral("id")).toString() == text(id); });
    EXPECT_EQ(copies, 1);
}

namespace {

// What the data folder holds of session archive imports, read while the program is stopped.
struct ImportPicture {
    QMap<QUuid, int> tracksBySession;  // sessions other than the exported one
    QStringList problems;              // files without rows, cut-short audio, temporaries
};

}  // namespace

// A session archive import killed at seeded moments: after every restart the import is there
// with all its tracks or not at all, no file of it lies in the recordings folder without its row
// or cut short, nothing of it is left in the temporary folder, and a retry of an import that did
// not land stores the session exactly once.
TEST_F(CrashSafety, ASessionImportKilledPartWayIsAllOrNothingAfterTheRestart) {
    constexpr int kTracks = 6;
    constexpr qint64 kAudioBytes = 6LL * 1024 * 1024;
    const QUuid origin = platform::uuid::make();
    QList<QUuid> originals;
    start();
    for (int i = 0; i < kTracks; ++i) {
        originals << platform::uuid::make();
        ASSERT_EQ(upload(originals.last(), QStringLiteral("?process=false")).status, 202);
    }
    ASSERT_EQ(stop(), 0);
    withStore([&](store::LibraryStore& store) {
        for (int i = 0; i < kTracks; ++i) {
            auto r = store.recording(originals[i]);
            ASSERT_TRUE(r.has_value());
            r->setSessionID(origin);
            r->setStatus(QStringLiteral("completed"));
            r->setProcessingPhase(QStringLiteral("completed"));
            QFile audio(recordingsFolder() + QLatin1Char('/') + r->audioFilename());
            ASSERT_TRUE(audio.open(QIODevice::WriteOnly | QIODevice::Truncate));
            audio.write(largeWav(kAudioBytes + i));
        }
    });
    start();
    const Reply archive = get(QStringLiteral("/api/v1/recordings/") + text(originals[0]) + QStringLiteral("/export"));
    ASSERT_EQ(archive.status, 200) << archive.body.toStdString();
    const QByteArray request = "POST /api/v1/recordings/import HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8() +
                               "\r\nContent-Type: application/zip\r\nContent-Length: " + QByteArray::number(archive.body.size()) +
                               "\r\n\r\n" + archive.body;
    // One import that runs through: how long one takes here sets the range of the kill moments.
    QElapsedTimer clock;
    clock.start();
    const Reply first = send("POST", QStringLiteral("/api/v1/recordings/import"), archive.body, "application/zip");
    ASSERT_EQ(first.status, 201) << first.body.toStdString();
    const qint64 importMicros = std::max<qint64>(clock.nsecsElapsed() / 1000, 20000);
    ASSERT_EQ(stop(), 0);

    const auto picture = [&] {
        ImportPicture p;
        QSet<QString> rows;
        withStore([&](store::LibraryStore& store) {
            for (const store::RecordingEntity& r : store.allRecordings()) {
                rows.insert(text(r.id()));
                if (r.sessionID() == origin) continue;
                p.tracksBySession[r.sessionID().value_or(QUuid())] += 1;
                const QFileInfo audio(recordingsFolder() + QLatin1Char('/') + r.audioFilename());
                if (!audio.isFile() || audio.size() < kAudioBytes) p.problems << QStringLiteral("audio of ") + text(r.id());
            }
        });
        for (const QString& name : QDir(recordingsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (name.startsWith(QLatin1Char('.'))) p.problems << QStringLiteral("temporary ") + name;
            const auto id = platform::uuid::parse(name.left(36));
            if (id && !rows.contains(text(*id))) p.problems << QStringLiteral("no row for ") + name;
        }
        for (const QString& name : QDir(dataFolder() + QStringLiteral("/.tmp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (name.startsWith(QLatin1String("rec-import")) || name.startsWith(QLatin1String("session-import"))) p.problems << QStringLiteral(".tmp/") + name;
        }
        return p;
    };

    std::mt19937 random(35);
    std::uniform_int_distribution<qint64> moment(0, importMicros * 3 / 2);
    int sessions = 1;
    int interrupted = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        start();
        {
            BackgroundRequest sender(port, request);
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            crash();
            if (!sender.answered()) ++interrupted;
        }
        start();  // the start takes away what the killed import left
        ASSERT_EQ(stop(), 0);
        ImportPicture after = picture();
        EXPECT_TRUE(after.problems.isEmpty()) << after.problems.join(QLatin1Char(' ')).toStdString();
        for (auto it = after.tracksBySession.cbegin(); it != after.tracksBySession.cend(); ++it) EXPECT_EQ(it.value(), kTracks);
        const int landed = static_cast<int>(after.tracksBySession.size());
        ASSERT_TRUE(landed == sessions || landed == sessions + 1) << landed;
        if (landed == sessions) {
            // It did not land: the retry stores it once.
            start();
            const Reply retried = send("POST", QStringLiteral("/api/v1/recordings/import"), archive.body, "application/zip");
            ASSERT_EQ(retried.status, 201) << retried.body.toStdString();
            ASSERT_EQ(stop(), 0);
            after = picture();
            EXPECT_TRUE(after.problems.isEmpty()) << after.problems.join(QLatin1Char(' ')).toStdString();
            EXPECT_EQ(after.tracksBySession.size(), sessions + 1);
        }
        ++sessions;
    }
    EXPECT_GT(interrupted, 0) << "no kill landed during an import";
}
