/*
 * Runs the API program as a child process on a temporary data folder and talks to it over plain
 * sockets. start() learns the port from the program's first output line, and send() needs that
 * port, so it must run before any request. The request helpers all end in send(), which opens one
 * connection per request and hands the collected bytes to parseReply(). The store can also be
 * changed directly: withStore() demands that the program is stopped, storeSQL() does not. stop()
 * and crash() both drop the process object, after which start() may run again on the same data.
 */
#include "api/library/harness.h"

#include "platform/paths.h"
#include "platform/uuid.h"
#include "store/library_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QtEndian>
#include <csignal>
#include <sys/prctl.h>
#include <sqlite3.h>

namespace testing_support {

namespace {

// Limit for each single wait, not for a whole operation: a loop that keeps receiving data may take
// longer in total.
constexpr int kWaitMs = 15000;

// Without a complete header block the reply keeps status 0, which fails a test's status check
// instead of needing an error path of its own.
Reply parseReply(const QByteArray& raw) {
    Reply reply;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0) return reply;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    // "HTTP/1.1 202 Accepted" then yields 202 from its second word.
    const QList<QByteArray> lines = raw.left(end).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    reply.status = statusLine.value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Only the first colon separates, so values may contain more of them. Names are
        // lower-cased because Reply::header() looks them up that way; a repeated header keeps its
        // last value.
        if (colon > 0) reply.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // The body is taken as it came; neither Content-Length nor a transfer encoding is applied.
    reply.body = raw.mid(end + 4);
    return reply;
}

}  // namespace

records::ContextDocumentPayload readyContextDocument(const QString& name, const QString& extension, const QString& mimeType, qint64 bytes) {
    records::ContextDocumentPayload document;
    document.id = platform::uuid::make();
    document.originalName = name;
    document.extensionName = extension;
    document.mimeType = mimeType;
    document.byteSize = bytes;
    // Filler of 64 characters; no content is hashed here.
    document.contentHash = QString(64, QLatin1Char('0'));
    document.status = QStringLiteral("ready");
    document.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    return document;
}

QByteArray wavBytes(int sampleCount, int sampleRate) {
    QByteArray pcm(sampleCount * 2, '\0');
    for (int i = 0; i < sampleCount; ++i) {
        // A square wave with a period of 40 samples, 400 Hz at the default rate, so the audio is
        // not silent.
        const qint16 sample = static_cast<qint16>((i % 40 < 20) ? 8000 : -8000);
        qToLittleEndian(sample, pcm.data() + 2 * i);
    }
    QByteArray wav;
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
    wav.append("RIFF");
    // The RIFF size leaves out the first 8 bytes of the file. The default 1600 samples make 3200
    // bytes of PCM, so 3236 is written here and the file is 3244 bytes long.
    u32(36 + pcm.size());
    wav.append("WAVEfmt ");
    u32(16);
    // Format 1 is uncompressed PCM, followed by one channel. With 2 bytes per sample the byte rate
    // is twice the sample rate, and a block is 2 bytes.
    u16(1);
    u16(1);
    u32(sampleRate);
    u32(sampleRate * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(pcm.size());
    wav.append(pcm);
    return wav;
}

QString HarnessTest::text(const QUuid& id) { return platform::uuid::toText(id); }

QString HarnessTest::recordingsFolder() const { return m_data.file(QStringLiteral("Recordings")); }

void HarnessTest::SetUp() {}

// A test that leaves the program running also checks that it exits cleanly. After stop() or
// crash() there is no process left to check.
void HarnessTest::TearDown() {
    if (m_process) {
        EXPECT_EQ(stop(), 0);
    }
}

qint64 HarnessTest::programPid() const { return m_process ? m_process->processId() : 0; }

void HarnessTest::start() {
    ASSERT_FALSE(m_process) << "already running";
    m_process = std::make_unique<QProcess>();
    // Only the error channel goes to the test's own output; standard output stays readable here
    // for the "ready" line.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The program goes with this process, also when a test crashes.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    if (environment) m_process->setProcessEnvironment(*environment);
    // Port 0 asks for any free port, so the number in use can change with every start and must be
    // read from the program's answer.
    m_process->start(QStringLiteral(QBC_API_HARNESS),
                     QStringList{QStringLiteral("--data"), m_data.path(), QStringLiteral("--port"), QStringLiteral("0"),
                                 QStringLiteral("--token"), token} + extraArguments);
    ASSERT_TRUE(m_process->waitForStarted(kWaitMs)) << m_process->errorString().toStdString();
    QByteArray line;
    // readLine() may return part of a line, so pieces are joined until the line feed arrives. A
    // timeout or an early exit breaks the loop and fails the check below.
    while (!line.endsWith('\n')) {
        if (!m_process->waitForReadyRead(kWaitMs)) break;
        line += m_process->readLine();
    }
    ASSERT_TRUE(line.startsWith("ready ")) << "harness said: " << line.toStdString();
    // "ready 43121" gives 43121 after its first six characters are skipped; text that is not a
    // number gives 0, which the next check rejects.
    port = static_cast<quint16>(line.mid(6).trimmed().toUInt());
    ASSERT_NE(port, 0);
}

int HarnessTest::stop() {
    if (!m_process) return -1;
    testing_support::signalProcess(*m_process, SIGTERM);
    const bool finished = m_process->waitForFinished(kWaitMs);
    if (!finished) m_process->kill();
    // An exit code counts only after a normal end within the limit; a timeout, a crash or no
    // process at all gives -1.
    const int code = finished && m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    m_process.reset();
    return code;
}

void HarnessTest::crash() {
    if (!m_process) return;
    testing_support::signalProcess(*m_process, SIGKILL);
    // Waits until the process is really gone, so that a following start() or withStore() does not
    // meet it still holding the store.
    m_process->waitForFinished(kWaitMs);
    m_process.reset();
}

void HarnessTest::withStore(const std::function<void(store::LibraryStore&)>& change) {
    ASSERT_FALSE(m_process) << "the program holds the store";
    // The override applies to this test process, not the child, which gets the same folder through
    // --data. It must precede the store calls that look up their paths.
    platform::paths::overrideAppDataFolder(m_data.path());
    ASSERT_TRUE(platform::paths::ensureAppDataFolder());
    (void)store::recordingsDirectory();
    auto container = store::openContainer();
    ASSERT_TRUE(container) << container.errorMessage().toStdString();
    {
        store::LibraryStore store(*container);
        // A fatal assertion inside the callback only leaves the callback; the save below still
        // runs.
        change(store);
        const auto saved = store.save();
        ASSERT_TRUE(saved) << saved.errorMessage().toStdString();
    }
    // Runs events queued in this process once the store object is gone, while its container is
    // still open.
    QCoreApplication::processEvents();
}

void HarnessTest::storeSQL(const char* statement) {
    platform::paths::overrideAppDataFolder(m_data.path());
    testing_support::execSql(store::defaultStorePath(), statement, kWaitMs);
}

Reply HarnessTest::send(const QByteArray& method, const QString& target, const QByteArray& body, const QByteArray& contentType,
                        bool withToken) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(kWaitMs)) {
        ADD_FAILURE() << "no connection to the harness";
        return {};
    }
    QByteArray request = method + ' ' + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (withToken) request += "Authorization: Bearer " + token.toUtf8() + "\r\n";
    if (!contentType.isEmpty()) request += "Content-Type: " + contentType + "\r\n";
    // These methods state a length even for an empty body, so a test that sends "" delivers an
    // explicit Content-Length of 0.
    if (!body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH") {
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    socket.write(request);
    socket.waitForBytesWritten(kWaitMs);
    // Reading goes on until the server closes the connection or stays silent for the whole limit;
    // the end is not worked out from the headers.
    QByteArray raw;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kWaitMs)) raw += socket.readAll();
    // Fetches bytes that arrived together with the close, when the loop has already ended.
    raw += socket.readAll();
    return parseReply(raw);
}

Reply HarnessTest::json(const QByteArray& method, const QString& target, const QJsonValue& value) {
    // Only arrays and objects make sense here: any other value turns into an empty object and is
    // sent as {}.
    const QByteArray bytes = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                             : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return send(method, target, bytes, "application/json");
}

Reply HarnessTest::form(const QByteArray& method, const QString& target, const QList<FormPart>& parts) {
    // A fresh UUID in the boundary keeps it from turning up inside the binary data of a part.
    const QByteArray boundary = "qbc-test-boundary-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    QByteArray body;
    for (const FormPart& part : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name.toUtf8() + '"';
        if (part.filename) body += "; filename=\"" + part.filename->toUtf8() + '"';
        body += "\r\n";
        if (part.contentType) body += "Content-Type: " + part.contentType->toUtf8() + "\r\n";
        body += "\r\n" + part.data + "\r\n";
    }
    // The two trailing dashes mark the end of the form.
    body += "--" + boundary + "--\r\n";
    return send(method, target, body, "multipart/form-data; boundary=" + boundary);
}

Reply HarnessTest::upload(const QUuid& id, const QString& query, const QList<FormPart>& extra, const QString& startedAt) {
    QList<FormPart> parts{FormPart::field(QStringLiteral("id"), text(id)), FormPart::field(QStringLiteral("startedAt"), startedAt),
                          FormPart::file(QStringLiteral("audio"), QStringLiteral("take.wav"), wavBytes(), QStringLiteral("audio/wav"))};
    parts += extra;
    return form("POST", QStringLiteral("/api/v1/recordings") + query, parts);
}

QJsonObject HarnessTest::detail(const QUuid& id) {
    const Reply reply = get(QStringLiteral("/api/v1/recordings/") + text(id));
    // Does not end the test: the caller still gets the object from the body, empty when that is
    // not a JSON object.
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
    return reply.object();
}

}  // namespace testing_support
