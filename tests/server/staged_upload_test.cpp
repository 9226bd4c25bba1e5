// A large upload's body is read, written and split into its parts off the main thread while it
// arrives; reading waits while the writing is behind. Whatever the size, also far beyond what
// the sockets' buffers hold, the staged form holds the fields and the file part byte for byte,
// and the staging folder goes with the finished request.

#include "server/server_fixture.h"

#include "platform/files.h"
#include "server/multipart/streaming_parser.h"

#include <atomic>
#include <thread>

using namespace testing_support;

namespace {

// Raw client sockets send one multipart POST at a time to a running server, and each test checks
// the answer and what is left behind. In the first test a hook stands in for the request handler
// and copies the staged form into local variables while the request is alive, because the staging
// folder must be gone once the answer is back. The second test blocks the main thread during the
// send, and the third breaks the promise made by Content-Length and expects the request to be
// refused before any handler runs.
class StagedUploads : public ServerFixture {};

// The length is only announced: nothing here ties it to the bytes sent later, which lets a test
// send fewer or more. The boundary has to match the "--XyZ" delimiters in the bodies.
QByteArray uploadHead(qint64 length) {
    return "POST /api/v1/recordings HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kTestToken.toUtf8() +
           "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

QByteArray content(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // Takes bits 24 to 31 of the product, so i = 1 gives 0x9e and i = 2 gives 0x3c. Neighbouring
    // megabytes differ as well, so a block that is lost, repeated or swapped shows up in the
    // comparison.
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
    return bytes;
}

}  // namespace

TEST_F(StagedUploads, TheStagedFormHoldsEveryByteWhateverTheSize) {
    // An empty file part, then two sizes that do not divide evenly into the 1 MiB pieces sent
    // below, so that a short tail is left over.
    for (const qsizetype size : {qsizetype(0), qsizetype(1048576 + 3), qsizetype(40 * 1048576 + 5)}) {
        const QByteArray audio = content(size);
        const QByteArray body = "--XyZ\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nabc\r\n"
                                "--XyZ\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"a.wav\"\r\n"
                                "Content-Type: audio/wav\r\n\r\n" + audio + "\r\n--XyZ--\r\n";
        QString id;
        // A marker that differs from the empty file part; otherwise size 0 would pass even if the
        // hook never read the file.
        QByteArray received = "<none>";
        QString stagedFolder;
        hook = [&](server::HTTPRequest& request, server::ConnectionID c) -> QCoro::Task<void> {
            if (request.stagedForm) {
                stagedFolder = QFileInfo(*request.bodyFilePath).absolutePath();
                const auto form = request.stagedForm->form();
                if (form) {
                    id = form->fields.value("id");
                    const records::MultipartFile file = form->files.value("audio");
                    // The part may hold a path or its bytes in memory; either counts, as long as
                    // the content is right.
                    received = file.filePath ? platform::files::readAll(*file.filePath).value() : file.data;
                }
            }
            server->sendJSONObject(200, describe(request), c);
            co_return;
        };
        const QByteArray head = "POST /api/v1/recordings HTTP/1.1\r\nHost: x\r\n" + authorization() +
                                "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " + QByteArray::number(body.size()) +
                                "\r\n\r\n";
        const RawResponse r = onClientThread([&] {
            RawClient client(port);
            client.send(head);
            // mid() stops at the end of the body, so the last piece is simply shorter.
            for (qsizetype at = 0; at < body.size(); at += 1048576) client.send(body.mid(at, 1048576));
            return client.readResponse(20000);
        });
        EXPECT_EQ(r.status, 200) << size;
        EXPECT_TRUE(bodyJSON(r).value("staged").toBool()) << size;
        EXPECT_EQ(id, "abc") << size;
        EXPECT_EQ(received.size(), audio.size()) << size;
        // Compared as a bool so that a mismatch does not print two arrays of up to 40 MiB.
        EXPECT_TRUE(received == audio) << size;
        // Proves that the hook saw a staged form; without a folder name the next check would say
        // nothing.
        EXPECT_FALSE(stagedFolder.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(stagedFolder)) << size;
        EXPECT_EQ(server->activeLargeUploads(), 0);
    }
}

TEST_F(StagedUploads, TheBodyArrivesWhileTheMainThreadIsBusy) {
    // Far more than the sockets' buffers hold: a client can only send all of it while someone
    // reads, and the main thread does not turn while it is sent.
    const QByteArray body = "--XyZ\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"a.wav\"\r\n\r\n" +
                            content(48 * 1048576) + "\r\n--XyZ--\r\n";
    // Shared by both threads: go holds the body back until the server has registered the upload,
    // and sent tells the blocked main thread that the last piece was accepted.
    std::atomic<bool> go = false, sent = false;
    auto client = std::async(std::launch::async, [&] {
        RawClient c(port);
        c.send(uploadHead(body.size()));
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (qsizetype at = 0; at < body.size(); at += 1048576) c.send(body.mid(at, 1048576));
        sent = true;
        return c.readResponse(20000);
    });
    // Accepting the connection and reading the head still need the main thread's event loop, so it
    // must turn until the upload is active and only then stop.
    ASSERT_TRUE(pumpUntil([&] { return server->activeLargeUploads() == 1; }));
    go = true;
    // The limit turns a stalled send into a failed check at the latest after 15 seconds.
    const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!sent && std::chrono::steady_clock::now() < busyUntil) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(sent);
    while (client.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The client is finished by now, so get() does not block the event loop that had to produce
    // the answer.
    const RawResponse r = client.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(bodyJSON(r).value("staged").toBool());
    EXPECT_EQ(server->activeLargeUploads(), 0);
}

TEST_F(StagedUploads, ABodyThatStopsShortOrRunsOverIsRefusedAndLeavesNothing) {
    const QByteArray body = "--XyZ\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nabc\r\n--XyZ--\r\n";
    enum class End { silence, halfClose, extraBytes };
    struct Case {
        End end;
        int status;
        QByteArray answer;
    };
    const Case cases[] = {
        {End::silence, 408, "{\"error\":\"request_timeout\"}"},
        {End::halfClose, 400, "{\"error\":\"incomplete_request_body\"}"},
        {End::extraBytes, 400, "{\"error\":\"request_body_overflow\"}"},
    };
    for (const Case& c : cases) {
        const RawResponse r = onClientThread([&] {
            RawClient client(port);
            // Announces the whole 66-byte body. The cases then send 33 bytes and stay silent, 33
            // bytes and close, or 76 bytes.
            client.send(uploadHead(body.size()));
            // The body comes apart from the head, so that it is read by the upload's own reader.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (c.end == End::extraBytes) {
                client.send(body + "0123456789");
            } else {
                client.send(body.left(body.size() / 2));
                // Closes only the sending direction; the client can still read the refusal.
                if (c.end == End::halfClose) client.shutdownWrite();
            }
            return client.readResponse(5000);
        });
        EXPECT_EQ(r.status, c.status) << static_cast<int>(c.end);
        EXPECT_EQ(r.body, c.answer) << static_cast<int>(c.end);
        // The answer may arrive before the cleanup is done, so the folder and the upload count get
        // up to three seconds to clear.
        EXPECT_TRUE(pumpUntil([&] { return stagingFolders().isEmpty() && server->activeLargeUploads() == 0; }, 3000))
            << static_cast<int>(c.end);
    }
    EXPECT_EQ(routed, 0);
}
