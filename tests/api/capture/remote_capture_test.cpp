// The phone's capture commands, black box: api-harness --remote-capture (the real store, server
// and recording controller) against a sound server of the test's own, and the same program
// killed at random moments of a capture.

#include "api/library/harness.h"
#include "common/hidden_library.h"
#include "common/small_disk.h"
#include "capture/capture_draft.h"
#include "capture/capture_fixture.h"
#include "capture/system_audio_capture.h"
#include "platform/audio/audio_file.h"
#include "platform/coding.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"

#include <QDir>
#include <QSet>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using capture::CaptureTrackDraft;

using namespace testing_support;

namespace {

// The lines of the program's sync log (common/sync_log.cpp): its fsyncs and its answers, on the
// monotonic clock that steady_clock reads here.
struct SyncLog {
    struct Sync {
        qint64 begin = 0, end = 0;
        int result = 0;
        qint64 size = 0;
        QString path;
    };
    struct Answer {
        qint64 at = 0;
        QString statusLine;
    };
    QList<Sync> syncs;
    QList<Answer> answers;

    static SyncLog read(const QString& file) {
        SyncLog log;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return log;
        // The text after the first `n` fields (a path or a status line may hold spaces).
        const auto rest = [](const QByteArray& line, int n) {
            qsizetype at = 0;
            for (int i = 0; i < n && at >= 0; ++i) at = line.indexOf(' ', at) + 1;
            return QString::fromUtf8(line.mid(at));
        };
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() >= 6 && fields[0] == "sync")
                log.syncs << Sync{fields[1].toLongLong(), fields[2].toLongLong(), fields[3].toInt(), fields[4].toLongLong(), rest(line, 5)};
            else if (fields.size() >= 3 && fields[0] == "answer")
                log.answers << Answer{fields[1].toLongLong(), rest(line, 2)};
        }
        return log;
    }
};

qint64 monotonicNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const QString kBusy = QStringLiteral("Der Computer nimmt bereits auf oder es gibt eine wiederherzustellende Aufnahme.");
const QString kNoSource = QStringLiteral("Auf dem Computer ist keine gültige Aufnahmequelle ausgewählt.");

class RemoteCapture : public HarnessTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(sound.start()) << sound.error.toStdString();
        extraArguments = {QStringLiteral("--remote-capture")};
    }

    // The capture sources of this computer's settings; absent values are left out of the file.
    static void sourcesSetting(std::optional<bool> microphone, std::optional<bool> system, std::optional<bool> application = {},
                               const QString& applicationJSON = {}) {
        platform::Settings settings(platform::paths::settingsFile());
        for (const char* key : {"macBackend.capture.microphone", "macBackend.capture.systemAudio", "macBackend.capture.applicationAudio",
                                "macBackend.capture.applicationJSON"})
            settings.remove(QString::fromLatin1(key));
        if (microphone) settings.setBoolean(QStringLiteral("macBackend.capture.microphone"), *microphone);
        if (system) settings.setBoolean(QStringLiteral("macBackend.capture.systemAudio"), *system);
        if (application) settings.setBoolean(QStringLiteral("macBackend.capture.applicationAudio"), *application);
        if (!applicationJSON.isEmpty()) settings.setString(QStringLiteral("macBackend.capture.applicationJSON"), applicationJSON);
        settings.sync();
    }
    static QString applicationSetting(const capture::AudioCaptureApplication& application) {
        return QString::fromLatin1(coding::encodeBytes(application)->toBase64());
    }

    Reply command(const char* name, const QUuid& session, QJsonObject extra = {}) {
        extra.insert(QStringLiteral("command"), QString::fromLatin1(name));
        extra.insert(QStringLiteral("sessionID"), text(session));
        return json("POST", QStringLiteral("/api/v1/capture/remote"), extra);
    }
    std::optional<capture::CaptureDraft> draft() const { return capture::readDraftFile(recordingsFolder()); }
    // The recordings of one capture session, as the API lists them.
    QList<QJsonObject> sessionRecordings(const QUuid& session) {
        QList<QJsonObject> found;
        for (const QJsonValue& v : get(QStringLiteral("/api/v1/recordings")).array()) {
            if (v.toObject().value("session_id").toString() == text(session)) found << v.toObject();
        }
        return found;
    }
    qint64 audioFrames(const QString& id) { return decodedFrames(recordingsFolder() + "/" + id + ".m4a", true); }

    SoundServerFixture sound;
    TempFolder media;
};

}  // namespace

TEST_F(RemoteCapture, CommandsTheirRefusalsAndTheirEdgeCases) {
    sourcesSetting(true, true);
    const QUuid session = platform::uuid::make();
    const QUuid other = platform::uuid::make();

    // Before a controller is attached every command is refused, however well formed.
    extraArguments.clear();
    start();
    EXPECT_EQ(command("start", session).error(), "invalid_capture_command");
    EXPECT_EQ(command("start", session).status, 400);
    EXPECT_EQ(stop(), 0);
    extraArguments = {QStringLiteral("--remote-capture")};
    start();

    struct Row {
        const char* what;
        std::function<Reply()> send;
        int status;
        QJsonObject body;  // the whole expected answer
        std::function<void()> check = nullptr;
    };
    const auto sendRaw = [this](const QByteArray& body) {
        return [this, body] { return raw("POST", QStringLiteral("/api/v1/capture/remote"), body); };
    };
    const QJsonObject invalid{{"error", "invalid_capture_command"}};
    const QJsonObject mismatch{{"error", "mac_capture_session_mismatch"}};
    QByteArray huge = "{\"command\":\"pause\",\"sessionID\":\"" + text(session).toLatin1() + "\",\"padding\":\"";
    huge += QByteArray(70000, 'x') + "\"}";
    const QList<Row> rows{
        {"not JSON", sendRaw("start"), 400, invalid},
        {"an array", sendRaw("[]"), 400, invalid},
        {"no command", sendRaw("{\"sessionID\":\"" + text(session).toLatin1() + "\"}"), 400, invalid},
        {"command not a string", sendRaw("{\"command\":1,\"sessionID\":\"" + text(session).toLatin1() + "\"}"), 400, invalid},
        {"start without a session", sendRaw("{\"command\":\"start\"}"), 400, invalid},
        {"a session that is no UUID", sendRaw("{\"command\":\"start\",\"sessionID\":\"abc\"}"), 400, invalid},
        {"a body over 64 KiB", sendRaw(huge), 400, invalid},
        {"an unknown command", [&] { return command("Start", session); }, 400, {{"error", "unsupported_capture_command"}}},
        {"pause without a capture", [&] { return command("pause", session); }, 409, mismatch},
        {"start with a lower-case session",
         [&] { return json("POST", "/api/v1/capture/remote",
                                QJsonObject{{"command", "start"}, {"sessionID", text(session).toLower()},
                                            {"startedAt", 1'750'000'000.5}, {"summaryModelOverride", ""}}); },
         200, {{"started", true}, {"sessionID", text(session)}},
         [&] {
             ASSERT_TRUE(draft());
             EXPECT_EQ(draft()->sessionID, session);
             EXPECT_EQ(draft()->startedAt, QDateTime::fromMSecsSinceEpoch(1'750'000'000'500, Qt::UTC));
             EXPECT_EQ(draft()->recordingKind, "general");
             EXPECT_EQ(draft()->audioLanguage, "auto");
             EXPECT_FALSE(draft()->summaryModelOverride);
             ASSERT_EQ(draft()->tracks.size(), 2);
             EXPECT_EQ(draft()->tracks[0].label, "Mikrofon");
             EXPECT_EQ(draft()->tracks[1].label, "Systemaudio");
         }},
        {"start while recording", [&] { return command("start", other); }, 409, {{"error", "mac_capture_busy"}, {"message", kBusy}}},
        {"resume while recording", [&] { return command("resume", session); }, 409, mismatch},
        {"mark for another session", [&] { return command("mark", other); }, 409, mismatch},
        {"configure another session", [&] { return command("configure", other); }, 409, mismatch},
        {"mark without a date", [&] { return command("mark", session); }, 200, {{"marked", true}},
         [&] {
             ASSERT_EQ(draft()->markers.size(), 1);
             EXPECT_LT(std::abs(draft()->markers[0].absoluteDate.secsTo(QDateTime::currentDateTimeUtc())), 5);
         }},
        {"mark with a date", [&] { return command("mark", session, {{"date", 1'700'000'000}}); }, 200, {{"marked", true}},
         [&] { EXPECT_EQ(draft()->markers[1].absoluteDate, QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC)); }},
        {"configure: the global model wins over a given one",
         [&] {
             return command("configure", session, {{"recordingKind", "meeting"}, {"summaryLanguage", "de"},
                                                   {"summaryModelOverride", "openai::gpt"}, {"useGlobalSummaryModel", true},
                                                   {"summaryReasoningEffortOverride", "high"}, {"audioLanguage", 5}});
         },
         200, {{"updated", true}},
         [&] {
             EXPECT_EQ(draft()->recordingKind, "meeting");
             EXPECT_EQ(draft()->summaryLanguage, "de");
             EXPECT_FALSE(draft()->summaryModelOverride);
             EXPECT_EQ(draft()->summaryReasoningEffortOverride, "high");
             EXPECT_EQ(draft()->audioLanguage, "auto");  // a number counts as absent
         }},
        {"configure without a summary language clears it", [&] { return command("configure", session); }, 200, {{"updated", true}},
         [&] {
             EXPECT_FALSE(draft()->summaryLanguage);
             EXPECT_EQ(draft()->recordingKind, "meeting");
             EXPECT_EQ(draft()->summaryReasoningEffortOverride, "high");
         }},
        {"pause", [&] { return command("pause", session); }, 200, {{"paused", true}}},
        {"mark while paused", [&] { return command("mark", session); }, 409, mismatch},
        {"pause while paused", [&] { return command("pause", session); }, 200, {{"paused", true}}},
        {"configure with an empty summary language", [&] { return command("configure", session, {{"summaryLanguage", ""}}); }, 200,
         {{"updated", true}}, [&] { EXPECT_FALSE(draft()->summaryLanguage); }},
        {"resume", [&] { return command("resume", session); }, 200, {{"resumed", true}}},
        {"stop", [&] { spin(1200); return command("stop", session); }, 200, {{"stopped", true}, {"savedTracks", 2}},
         [&] { EXPECT_FALSE(draft()); }},
        {"stop again", [&] { return command("stop", session); }, 409, mismatch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Reply reply = row.send();
        EXPECT_EQ(reply.status, row.status) << reply.body.toStdString();
        EXPECT_EQ(reply.object(), row.body) << reply.body.toStdString();
        if (row.check) row.check();
    }
    EXPECT_EQ(sessionRecordings(session).size(), 2);
}

TEST_F(RemoteCapture, SourcesComeFromTheSettingsAndFailuresGiveTheControllersMessage) {
    // No setting at all: the microphone alone.
    sourcesSetting(std::nullopt, std::nullopt);
    start();
    const QUuid first = platform::uuid::make();
    ASSERT_EQ(command("start", first).status, 200);
    ASSERT_EQ(draft()->tracks.size(), 1);
    EXPECT_TRUE(draft()->tracks[0].microphone);

    // Waiting for recovery after a restart: busy.
    crash();
    start();
    EXPECT_EQ(command("start", platform::uuid::make()).object(), QJsonObject({{"error", "mac_capture_busy"}, {"message", kBusy}}));
    spin(200);
    // The restored capture resumes, and a damaged segment makes finishing fail with its reason.
    ASSERT_EQ(command("resume", first).status, 200);
    spin(1500);
    ASSERT_EQ(command("pause", first).status, 200);
    const QStringList segments = draft()->tracks[0].segmentFilenames;
    for (const QString& segment : segments) {
        QFile f(recordingsFolder() + "/" + segment);
        if (!f.exists()) continue;
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QByteArray(4000, 'z'));
    }
    const Reply failed = command("stop", first);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.error(), "mac_capture_stop_failed");
    EXPECT_EQ(failed.object().value("message").toString(),
              "Die Aufnahme konnte nicht fertiggestellt werden. Die Teilaufnahmen bleiben zur Wiederherstellung erhalten. "
              "Die gespeicherten Teilaufnahmen enthalten keine abspielbare Audiospur.");
    EXPECT_TRUE(draft());
    EXPECT_EQ(stop(), 0);
    ASSERT_TRUE(QFile::remove(recordingsFolder() + "/" + capture::kDraftFileName));

    // Application audio switched on without an application: no source.
    sourcesSetting(false, false, true);
    start();
    EXPECT_EQ(command("start", platform::uuid::make()).object(),
              QJsonObject({{"error", "mac_capture_source_unavailable"}, {"message", kNoSource}}));
    EXPECT_EQ(stop(), 0);

    // An application that is not running: the start fails with the controller's reason.
    sourcesSetting(false, false, true, applicationSetting({999999, QStringLiteral("pacat"), QStringLiteral("Weg")}));
    start();
    const QUuid gone = platform::uuid::make();
    const Reply notStarted = command("start", gone);
    EXPECT_EQ(notStarted.status, 500);
    EXPECT_EQ(notStarted.object(), QJsonObject({{"error", "mac_capture_start_failed"},
                                                {"message", QString("Die Aufnahme konnte nicht gestartet werden: " +
                                                                        capture::applicationUnavailableText())}}));
    // A capture that recorded nothing does not exist: nothing waits, and the next start is free.
    EXPECT_FALSE(draft());
    EXPECT_EQ(command("resume", gone).object(), QJsonObject({{"error", "mac_capture_session_mismatch"}}));
    EXPECT_EQ(command("start", platform::uuid::make()).error(), "mac_capture_start_failed") << "not busy";
}

TEST_F(RemoteCapture, WithoutAUsableSoundServerLibraryTheProgramServesAndTheCaptureSaysWhy) {
    sourcesSetting(true, true);
    // A copy that is no library at all, and one that lacks every function: each first in the
    // program's library path, in front of the installed one.
    const struct {
        BrokenLibrary kind;
        QString reason;
    } cases[] = {
        {BrokenLibrary::notALibrary, QStringLiteral("Die Bibliothek „libpulse.so.0“ ist nicht installiert oder kann nicht geladen werden.")},
        {BrokenLibrary::lackingFunctions,
         QStringLiteral("Die installierte Bibliothek „libpulse.so.0“ ist zu alt: ihr fehlt die Funktion „pa_channel_map_init_extend“.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        TempFolder libraries;
        ASSERT_TRUE(hideLibrary(libraries.path(), QStringLiteral("libpulse.so.0"), c.kind, QStringLiteral(QBC_EMPTY_LIBRARY)));
        environment = withLibraryFolderFirst(QProcessEnvironment::systemEnvironment(), libraries.path());
        start();
        EXPECT_EQ(get(QStringLiteral("/api/v1/health")).status, 200);
        const QUuid session = platform::uuid::make();
        const Reply refused = command("start", session);
        EXPECT_EQ(refused.status, 500);
        EXPECT_EQ(refused.object(),
                  QJsonObject({{"error", "mac_capture_start_failed"},
                               {"message", QString("Die Aufnahme konnte nicht gestartet werden: " + c.reason +
                                                       " Installiere PulseAudio (das Paket „libpulse0“) und starte Quillbergcast neu.")}}));
        EXPECT_FALSE(draft());
        // Asked again, the same answer; and everything else is served as before.
        EXPECT_EQ(command("start", session).error(), "mac_capture_start_failed");
        EXPECT_EQ(get(QStringLiteral("/api/v1/health")).status, 200);
        EXPECT_EQ(get(QStringLiteral("/api/v1/recordings")).status, 200);
        EXPECT_EQ(stop(), 0);
    }
}

TEST_F(RemoteCapture, StopStoresOneRecordingPerTrackAndAFailedSaveKeepsEveryTrack) {
    sourcesSetting(true, true);
    sound.playIntoMicrophone(speechWav(media.path(), "mic", 30));
    start();
    const QUuid session = platform::uuid::make();
    ASSERT_EQ(command("start", session, {{"audioLanguage", "de"}, {"recordingKind", "general"}}).status, 200);
    spin(1000);
    ASSERT_EQ(command("mark", session).status, 200);
    spin(1000);
    ASSERT_EQ(command("mark", session).status, 200);
    spin(500);
    const QList<capture::CaptureTrackDraft> tracks = draft()->tracks;

    // The second track's recording cannot be stored: the first is, and the draft keeps both.
    storeSQL("CREATE TRIGGER refuseSystemAudio BEFORE INSERT ON ZMACBACKENDRECORDING WHEN NEW.ZAUDIOTRACKLABEL = 'Systemaudio' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const Reply refused = command("stop", session);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.object(), QJsonObject({{"error", "mac_capture_save_failed"},
                                             {"message", "Die Teilaufnahme auf dem Computer bleibt zur Wiederherstellung erhalten."}}));
    EXPECT_EQ(sessionRecordings(session).size(), 1);
    ASSERT_TRUE(draft());
    EXPECT_EQ(draft()->tracks, tracks);

    // Once storing works again the same stop stores the rest, and nothing twice.
    storeSQL("DROP TRIGGER refuseSystemAudio");
    const Reply stored = command("stop", session);
    EXPECT_EQ(stored.object(), QJsonObject({{"stopped", true}, {"savedTracks", 2}})) << stored.body.toStdString();
    EXPECT_FALSE(draft());
    const QList<QJsonObject> recordings = sessionRecordings(session);
    ASSERT_EQ(recordings.size(), 2);
    for (const QJsonObject& r : recordings) {
        EXPECT_EQ(r.value("title").toString(), "iPhone- und Computer-Aufnahme");
        EXPECT_EQ(r.value("source").toString(), "mac");
        const QJsonObject detail = this->detail(*platform::uuid::parse(r.value("id").toString()));
        const bool microphone = r.value("id").toString() == text(tracks[0].id);
        EXPECT_EQ(r.value("audioTrackLabel").toString(), microphone ? "Mikrofon" : "Systemaudio");
        EXPECT_EQ(detail.value("markers").toArray().size(), microphone ? 2 : 0);
        EXPECT_GT(audioFrames(r.value("id").toString()), 44100 * 2);
    }
    for (const auto& track : tracks)
        for (const QString& segment : track.segmentFilenames) EXPECT_FALSE(QFileInfo::exists(recordingsFolder() + "/" + segment));
}

TEST_F(RemoteCapture, KilledAtRandomMomentsTheCaptureIsRestoredAndStoredWhole) {
    std::random_device device;
    const quint32 seed = qEnvironmentVariableIsSet("QBC_CRASH_SEED") ? qEnvironmentVariable("QBC_CRASH_SEED").toUInt() : device();
    std::cout << "crash seed " << seed << " (QBC_CRASH_SEED repeats it)" << std::endl;
    RecordProperty("seed", static_cast<int>(seed));
    QRandomGenerator random(seed);

    sound.playIntoMicrophone(speechWav(media.path(), "mic", 240));
    sound.playAsApplication(speechWav(media.path(), "app", 240), QStringLiteral("Sprecher 2"));
    std::optional<capture::AudioCaptureApplication> speaker;
    ASSERT_TRUE(pumpUntil([&] {
        const auto listed = run(capture::SystemAudioCapture::availableApplications());
        if (listed && !listed->isEmpty()) speaker = listed->first();
        return speaker.has_value();
    }));
    sourcesSetting(true, true, true, applicationSetting(*speaker));

    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const bool duringStop = random.bounded(2) == 1;
        start();
        const QUuid session = platform::uuid::make();
        const Reply started = command("start", session);
        ASSERT_EQ(started.status, 200) << started.body.toStdString();
        // Timed from when every track has sound on disk: on a loaded machine a source can begin
        // a second or two after the start's answer (the sound server is starved as well), and
        // sound that never reached the program is none it could keep.
        ASSERT_TRUE(pumpUntil([&] {
            const auto d = draft();
            return d && d->tracks.size() == 3 && std::all_of(d->tracks.cbegin(), d->tracks.cend(), [&](const capture::CaptureTrackDraft& t) {
                       if (t.segmentFilenames.isEmpty()) return false;
                       const auto first = platform::audio::decodePcm(recordingsFolder() + "/" + t.segmentFilenames.first(), 0, 0.05, 44100, true);
                       return first && !first->empty();
                   });
        }, 20000));
        QElapsedTimer recording;
        recording.start();
        qint64 recordedMs = 0;
        if (!duringStop) {
            // Longer than the audio a kill may cost (1.5 s, checked below), so every track has
            // something on disk to restore.
            spin(2500 + static_cast<int>(random.bounded(1500)));
            recordedMs = recording.elapsed();
            crash();
        } else {
            // As above: a kill in the stop must find every track's first fragment on disk,
            // also for a source that began late on a loaded machine.
            spin(2500 + static_cast<int>(random.bounded(1500)));
            recordedMs = recording.elapsed();
            // The stop goes out, and the program dies somewhere in finishing or storing.
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), port);
            ASSERT_TRUE(socket.waitForConnected(5000));
            const QByteArray body = "{\"command\":\"stop\",\"sessionID\":\"" + text(session).toLatin1() + "\"}";
            socket.write("POST /api/v1/capture/remote HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toLatin1() +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket.waitForBytesWritten(5000);
            spin(static_cast<int>(random.bounded(900)));
            crash();
        }
        std::cout << "round " << round << ": killed " << (duringStop ? "while stopping" : "while recording") << " after "
                  << recordedMs << " ms" << std::endl;

        start();
        const Reply stopped = command("stop", session);
        if (stopped.status == 409) {
            // Only a stop that had stored every track and removed the draft before the kill.
            EXPECT_TRUE(duringStop) << stopped.body.toStdString();
            EXPECT_FALSE(draft());
        } else {
            EXPECT_EQ(stopped.status, 200) << stopped.body.toStdString();
            EXPECT_TRUE(stopped.object().value("stopped").toBool());
            // A stop cut short while it removed the stored tracks' segments leaves some tracks
            // without segments: they are recordings already, and this stop stores the others.
            const int saved = stopped.object().value("savedTracks").toInt();
            if (duringStop) {
                EXPECT_GE(saved, 1);
                EXPECT_LE(saved, 3);
            } else {
                EXPECT_EQ(saved, 3);
            }
        }
        const QList<QJsonObject> recordings = sessionRecordings(session);
        EXPECT_EQ(recordings.size(), 3);
        for (const QJsonObject& r : recordings) {
            SCOPED_TRACE(r.value("audioTrackLabel").toString().toStdString());
            const double seconds = static_cast<double>(audioFrames(r.value("id").toString())) / 44100.0;
            std::cout << "  " << r.value("audioTrackLabel").toString().toStdString() << ": " << seconds << " s stored" << std::endl;
            EXPECT_GE(seconds, static_cast<double>(recordedMs) / 1000.0 - 1.5);
        }
        // A repeated stop finds nothing to do and stores nothing twice.
        EXPECT_EQ(command("stop", session).status, 409);
        EXPECT_EQ(sessionRecordings(session).size(), 3);
        EXPECT_EQ(stop(), 0);
    }
}

namespace {

// An ext4 file system in an image file on a loop device, mounted over a folder in the test's own
// mount namespace. stopTheMachine() puts a copy of the image as the device holds it in its place:
// what the system still keeps in memory for the file system is lost, as when the power goes.
class LoopDisk {
public:
    explicit LoopDisk(const QString& folder) : m_folder(folder) {
        if (::geteuid() != 0) {
            error = QStringLiteral("needs root for a loop device");
            return;
        }
        if (!ownMountNamespace(error)) return;
        QFile image(m_images.file(QStringLiteral("disk.img")));
        if (!image.open(QIODevice::WriteOnly) || !image.resize(64 * 1024 * 1024)) {
            error = QStringLiteral("no image file");
            return;
        }
        image.close();
        QProcess format;
        format.start(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image.fileName()});
        if (!format.waitForFinished(30000) || format.exitCode() != 0) {
            error = QStringLiteral("mkfs.ext4 failed: ") + QString::fromLocal8Bit(format.readAllStandardError());
            return;
        }
        attach(image.fileName());
    }
    ~LoopDisk() { detach(); }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    bool mounted() const { return !m_device.isEmpty(); }
    QString error;

    bool stopTheMachine() {
        const QString copy = m_images.file(QStringLiteral("after-power-loss-%1.img").arg(++m_copies));
        if (!QFile::copy(m_image, copy)) return false;
        detach();
        QFile::remove(m_image);
        return attach(copy);
    }

private:
    bool attach(const QString& image) {
        QProcess losetup;
        losetup.start(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image});
        if (!losetup.waitForFinished(30000) || losetup.exitCode() != 0) {
            error = QStringLiteral("no loop device: ") + QString::fromLocal8Bit(losetup.readAllStandardError());
            return false;
        }
        const QByteArray device = losetup.readAllStandardOutput().trimmed();
        if (::mount(device.constData(), QFile::encodeName(m_folder).constData(), "ext4", 0, nullptr) != 0) {
            error = QStringLiteral("ext4 not mounted: ") + QString::fromLocal8Bit(std::strerror(errno));
            QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), QString::fromLocal8Bit(device)});
            return false;
        }
        ::chmod(QFile::encodeName(m_folder).constData(), 0700);
        m_device = QString::fromLocal8Bit(device);
        m_image = image;
        return true;
    }
    void detach() {
        if (m_device.isEmpty()) return;
        ::umount2(QFile::encodeName(m_folder).constData(), 0);
        QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device});
        m_device.clear();
    }

    QString m_folder;
    TempFolder m_images;
    QString m_device;
    QString m_image;
    int m_copies = 0;
};

}  // namespace

// A pause that has been answered is on the disk: the program killed right after the answer,
// and the machine stopping with it, keep every track's audio up to the pause.
TEST_F(RemoteCapture, AKillRightAfterAnAnsweredPauseKeepsEveryTrackUpToThePause) {
    sound.playIntoMicrophone(speechWav(media.path(), "mic", 60));
    sound.playAsApplication(speechWav(media.path(), "app", 60), QStringLiteral("Sprecher 2"));
    sourcesSetting(true, true);
    ASSERT_TRUE(QDir().mkpath(recordingsFolder()));
    LoopDisk disk(recordingsFolder());
    // Without a loop device here the kill alone is tried.
    if (!disk.mounted()) std::cout << "the machine keeps running: " << disk.error.toStdString() << std::endl;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        start();
        const QUuid session = platform::uuid::make();
        ASSERT_EQ(command("start", session).status, 200);
        spin(2500 + 400 * round);
        const Reply answered = command("pause", session);
        ASSERT_EQ(answered.object(), QJsonObject({{"paused", true}})) << answered.body.toStdString();
        crash();
        if (disk.mounted()) {
            ASSERT_TRUE(disk.stopTheMachine()) << disk.error.toStdString();
        }
        const auto paused = draft();
        ASSERT_TRUE(paused);
        const double atPause = paused->elapsedBeforeCurrentSegment;
        start();
        const Reply stopped = command("stop", session);
        ASSERT_EQ(stopped.object(), QJsonObject({{"stopped", true}, {"savedTracks", 2}})) << stopped.body.toStdString();
        for (const QJsonObject& r : sessionRecordings(session)) {
            const double seconds = static_cast<double>(audioFrames(r.value("id").toString())) / 44100.0;
            std::cout << r.value("audioTrackLabel").toString().toStdString() << ": " << seconds << " s of " << atPause
                      << " s at the pause" << std::endl;
            EXPECT_GE(seconds, atPause - 0.1) << r.value("audioTrackLabel").toString().toStdString();
        }
        EXPECT_EQ(stop(), 0);
    }
}

// A disk that fills while a capture runs: what was written before stays and is in the finished
// recording, the capture pauses by itself, and every command after says why in German, naming
// the track and the folder rather than the program's own files.
TEST_F(RemoteCapture, ADiskThatFillsMidwayKeepsWhatWasRecordedAndEveryCommandSaysSo) {
    sound.playIntoMicrophone(speechWav(media.path(), "mic", 60));
    sound.playAsApplication(speechWav(media.path(), "app", 60), QStringLiteral("Sprecher 2"));
    sourcesSetting(true, true);
    ASSERT_TRUE(QDir().mkpath(recordingsFolder()));
    SmallDisk disk(recordingsFolder(), 8 * 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.error.toStdString();
    start();
    const QUuid session = platform::uuid::make();
    ASSERT_EQ(command("start", session).status, 200);
    // Timed from when every track has sound on disk, as above.
    ASSERT_TRUE(pumpUntil([&] {
        const auto d = draft();
        return d && std::all_of(d->tracks.cbegin(), d->tracks.cend(), [&](const capture::CaptureTrackDraft& t) {
                   const auto first = platform::audio::decodePcm(recordingsFolder() + "/" + t.segmentFilenames.first(), 0, 0.05, 44100, true);
                   return first && !first->empty();
               });
    }, 20000));
    QElapsedTimer recording;
    recording.start();
    spin(3000);
    const double beforeFull = static_cast<double>(recording.elapsed()) / 1000.0;
    ASSERT_TRUE(disk.fill());
    // Every track finds out with its next fragment (a second), and the capture pauses.
    spin(2500);

    const auto expectGermanAbout = [](const Reply& reply, const char* what) {
        SCOPED_TRACE(what);
        const QString message = reply.object().value("message").toString();
        EXPECT_TRUE(message.contains("Auf dem Datenträger ist nicht genug Platz frei.")) << message.toStdString();
        for (const char* own : {".capture-", ".tmp-", ".finalizing", ".active-", "No space", "/"})
            EXPECT_FALSE(message.contains(QString::fromLatin1(own))) << own << " in " << message.toStdString();
    };
    const Reply paused = command("pause", session);
    EXPECT_EQ(paused.status, 500) << paused.body.toStdString();
    EXPECT_EQ(paused.error(), "mac_capture_interrupted");
    expectGermanAbout(paused, "pause");
    EXPECT_TRUE(paused.object().value("message").toString().contains("im Ordner „Recordings“")) << paused.body.toStdString();
    std::cout << "pause: " << paused.object().value("message").toString().toStdString() << std::endl;
    EXPECT_EQ(command("mark", session).error(), "mac_capture_interrupted");
    // Still full: the capture cannot go on, and says so.
    const Reply refused = command("resume", session);
    EXPECT_EQ(refused.status, 500) << refused.body.toStdString();
    EXPECT_EQ(refused.error(), "mac_capture_resume_failed");
    expectGermanAbout(refused, "resume");
    // What was recorded is still there, cut at its last whole fragment.
    const auto onDisk = draft();
    ASSERT_TRUE(onDisk);
    QMap<QString, double> kept;  // by track id
    for (const capture::CaptureTrackDraft& track : onDisk->tracks) {
        const double seconds = static_cast<double>(decodedFrames(recordingsFolder() + "/" + track.segmentFilenames.first(), true)) / 44100.0;
        EXPECT_GE(seconds, beforeFull - 1.0) << track.label.toStdString();
        kept.insert(text(track.id), seconds);
    }

    // Nor can it be finished, and the parts stay for when there is room (the stop's own partial
    // file goes at once: it would hold the room the person makes).
    const Reply unfinished = command("stop", session);
    EXPECT_EQ(unfinished.status, 500) << unfinished.body.toStdString();
    EXPECT_EQ(unfinished.error(), "mac_capture_stop_failed");
    expectGermanAbout(unfinished, "stop");
    EXPECT_TRUE(unfinished.object().value("message").toString().contains("Die Teilaufnahmen bleiben zur Wiederherstellung erhalten."));
    EXPECT_EQ(QDir(recordingsFolder()).entryList({QStringLiteral("*.finalizing.m4a")}, QDir::Files | QDir::Hidden), QStringList());
    for (const capture::CaptureTrackDraft& track : onDisk->tracks)
        EXPECT_TRUE(QFileInfo::exists(recordingsFolder() + "/" + track.segmentFilenames.first())) << track.label.toStdString();

    // With room again it goes on, and the stop stores both parts.
    disk.free();
    ASSERT_EQ(command("resume", session).object(), QJsonObject({{"resumed", true}}));
    spin(1500);
    const Reply stopped = command("stop", session);
    ASSERT_EQ(stopped.object(), QJsonObject({{"stopped", true}, {"savedTracks", 2}})) << stopped.body.toStdString();
    const QList<QJsonObject> recordings = sessionRecordings(session);
    ASSERT_EQ(recordings.size(), 2);
    for (const QJsonObject& r : recordings) {
        const double seconds = static_cast<double>(audioFrames(r.value("id").toString())) / 44100.0;
        const double before = kept.value(r.value("id").toString(), -1);
        std::cout << r.value("audioTrackLabel").toString().toStdString() << ": " << seconds << " s stored, " << before
                  << " s of them kept from before the disk filled (" << beforeFull << " s recorded)" << std::endl;
        // What was kept, and the part after the resume (which a loaded machine may begin late).
        EXPECT_GT(seconds, before + 0.1) << r.value("audioTrackLabel").toString().toStdString();
    }
    EXPECT_EQ(stop(), 0);
}

// A pause or a stop is answered once the segment it ended is on the disk, not only handed to the
// system: a power cut right after the answer keeps all that the answer confirmed. The program
// runs with a log of its syncs and answers, timed on this test's clock.
TEST_F(RemoteCapture, PauseAndStopAreAnsweredOnceTheEndedSegmentsAreOnTheDisk) {
    sound.playIntoMicrophone(speechWav(media.path(), "mic", 60));
    sourcesSetting(true, true);
    const QString log = media.path() + "/syncs.log";
    environment = QProcessEnvironment::systemEnvironment();
    environment->insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QBC_SYNC_LOG_SHIM));
    environment->insert(QStringLiteral("QBC_SYNC_LOG"), log);
    start();
    const QUuid session = platform::uuid::make();
    ASSERT_EQ(command("start", session).status, 200);

    // Sends the command; each of `segments` must have been synced meanwhile, in the state it is
    // left in, before the one answer went out.
    const auto syncedBeforeTheAnswer = [&](const char* name, const QStringList& segments, bool segmentsStay) {
        SCOPED_TRACE(name);
        const qint64 sent = monotonicNow();
        const Reply reply = command(name, session);
        const qint64 received = monotonicNow();
        const SyncLog written = SyncLog::read(log);
        QList<SyncLog::Answer> answers;
        for (const auto& a : written.answers) {
            if (a.at > sent && a.at < received) answers << a;
        }
        EXPECT_EQ(answers.size(), 1) << "the log does not show the answer";
        if (answers.size() != 1) return reply;
        EXPECT_TRUE(answers[0].statusLine.startsWith("HTTP/1.1 200")) << answers[0].statusLine.toStdString();
        for (const QString& segment : segments) {
            std::optional<SyncLog::Sync> last;
            for (const auto& s : written.syncs) {
                if (s.path == segment && s.begin > sent) last = s;
            }
            EXPECT_TRUE(last) << segment.toStdString() << " was not synced";
            if (!last) continue;
            EXPECT_EQ(last->result, 0);
            EXPECT_LT(last->end, answers[0].at) << segment.toStdString() << " was synced after the answer";
            if (segmentsStay) EXPECT_EQ(last->size, QFileInfo(segment).size()) << segment.toStdString() << " was written after its sync";
            else EXPECT_GT(last->size, 0);
        }
        return reply;
    };
    const QString folder = QDir(recordingsFolder()).canonicalPath();
    const auto runningSegments = [&] {
        QStringList paths;
        const auto running = draft();
        for (const capture::CaptureTrackDraft& track : running->tracks) paths << folder + "/" + track.segmentFilenames.last();
        return paths;
    };

    spin(1500);
    const QStringList first = runningSegments();
    EXPECT_EQ(syncedBeforeTheAnswer("pause", first, true).object(), QJsonObject({{"paused", true}}));
    ASSERT_EQ(command("resume", session).status, 200);
    spin(1500);
    const QStringList second = runningSegments();
    ASSERT_NE(second, first);
    // Once every track is stored the segments go; what counts is that they were on the disk when
    // the answer left.
    const qint64 stopSent = monotonicNow();
    EXPECT_EQ(syncedBeforeTheAnswer("stop", second, false).object(), QJsonObject({{"stopped", true}, {"savedTracks", 2}}));
    // And so were the stored tracks, which the segments give way to: each is written under a name
    // of its own and renamed into place, and synced before that.
    const SyncLog written = SyncLog::read(log);
    qint64 answered = 0;
    for (const auto& a : written.answers)
        if (a.at > stopSent) answered = a.at;
    QSet<QString> tracksSynced;
    for (const auto& s : written.syncs)
        if (s.path.endsWith(QLatin1String(".finalizing.m4a")) && s.begin > stopSent && s.end < answered && s.result == 0 && s.size > 0)
            tracksSynced << s.path;
    EXPECT_EQ(tracksSynced.size(), 2) << "stored tracks synced before the stop's answer: " << QStringList(tracksSynced.values()).join(", ").toStdString();
    EXPECT_EQ(stop(), 0);
}

// A stream that the sound server ends reaches the phone in German, not in libpulse's words
// ("Entity killed"); the capture goes on after a resume.
TEST_F(RemoteCapture, AStreamTheSoundServerEndsIsToldToThePhoneInGerman) {
    sound.playIntoMicrophone(speechWav(media.path(), "mic", 60));
    sourcesSetting(true, true);
    start();
    const QUuid session = platform::uuid::make();
    ASSERT_EQ(command("start", session).status, 200);
    spin(1000);
    ASSERT_EQ(sound.killClientRecordStreams(), 2);
    ASSERT_TRUE(pumpUntil([&] {
        const auto d = draft();
        return d && d->paused;
    }));
    // The capture's own pause may still be under way; the phone's waits for it.
    const Reply paused = command("pause", session);
    EXPECT_EQ(paused.object(), QJsonObject({{"error", "mac_capture_interrupted"},
                                            {"message", "Die Audioaufnahme wurde unterbrochen und pausiert. Du kannst sie fortsetzen. "
                                                        "Der Audiodienst hat den Audiostrom beendet."}}))
        << paused.body.toStdString();
    EXPECT_EQ(command("resume", session).object(), QJsonObject({{"resumed", true}}));
    spin(1000);
    EXPECT_EQ(command("stop", session).object(), QJsonObject({{"stopped", true}, {"savedTracks", 2}}));
    EXPECT_EQ(stop(), 0);
}
