// The event stream against the real server, fed from a library whose recordings the test changes.

#include "server/server_fixture.h"

#include "platform/uuid.h"

#include <fcntl.h>

using records::RecordingPayload;

using namespace testing_support;

namespace {

// The id has to be a well-formed UUID, because the parse result is dereferenced unchecked. The
// phase follows from the status: "queued" gives "queued", anything else gives "done", so a
// recording made with "processing" has the phase "done" until a test sets another.
RecordingPayload recording(const char* id, const QString& status) {
    RecordingPayload r;
    r.id = *platform::uuid::parse(QString::fromLatin1(id));
    r.status = status;
    r.processingPhase = status == "queued" ? "queued" : "done";
    return r;
}

// Tests edit library directly between pumps, and the server sees the edit at its next call of the
// recording source. Received bytes accumulate for the whole test, so frame indexes stay valid as
// more frames arrive.
class EventStream : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // Each call counts as one pass, whether or not it leads to a frame. That lets tests
        // measure polling while the stream is silent.
        server->setRecordingSource([this] {
            ++passes;
            return library;
        });
        // The request is not looked at: whatever reaches the hook gets the stream. The coroutine
        // ends once the stream is started, and the frames come later.
        hook = [this](server::HTTPRequest&, server::ConnectionID c) -> QCoro::Task<void> {
            server->startEventStream(c);
            co_return;
        };
    }

    // Connects, asks for the stream and reads without blocking the event loop.
    void open() {
        client.connectTo(port);
        // The request is sent while the socket still blocks. Non-blocking mode must be set before
        // the first read(), which loops until recv has nothing more and would otherwise hang
        // there.
        client.send(httpRequest("GET", "/api/v1/events", {authorization()}));
        ::fcntl(client.fd(), F_SETFL, ::fcntl(client.fd(), F_GETFL) | O_NONBLOCK);
    }
    void read() {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(client.fd(), buf, sizeof buf, 0);
            if (n > 0) {
                received.append(buf, n);
                continue;
            }
            // Zero means an orderly close by the server. A negative result, such as no data yet,
            // also ends the loop but leaves peerClosed alone.
            if (n == 0) peerClosed = true;
            return;
        }
    }
    void pumpFor(int ms) {
        // The predicate is never true, so this runs for the full time and keeps reading meanwhile.
        pumpUntil([&] {
            read();
            return false;
        }, ms);
    }
    // The frames after the head, each parsed.
    QList<QJsonObject> frames() const {
        // Parses everything received from the start on each call. Splitting "data: {...}\n\n" at
        // newlines gives the data line and empty pieces, which the prefix test drops; mid(6) cuts
        // off "data: ".
        QList<QJsonObject> out;
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (headEnd < 0) return out;
        for (const QByteArray& frame : received.mid(headEnd + 4).split('\n')) {
            if (frame.startsWith("data: ")) out.append(QJsonDocument::fromJson(frame.mid(6)).object());
        }
        return out;
    }
    bool waitForFrames(qsizetype count, int ms = 3000) {
        return pumpUntil([&] {
            read();
            // More frames than asked for also satisfy this, so tests that need an exact number
            // pump on and compare the count afterwards.
            return frames().size() >= count;
        }, ms);
    }

    QList<RecordingPayload> library;
    int passes = 0;
    RawClient client;
    QByteArray received;
    bool peerClosed = false;
};

}  // namespace

TEST_F(EventStream, EmptyLibrarySendsOnlyTheHead) {
    open();
    pumpFor(1000);  // longer than the reception timeout and three idle passes
    EXPECT_EQ(received, QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                                   "Connection: keep-alive\r\n\r\n"));
    EXPECT_EQ(received.size(), 101);
    EXPECT_FALSE(peerClosed);
    EXPECT_GE(passes, 2);
}

TEST_F(EventStream, FramesFollowChangesAndStaySilentOtherwise) {
    library = {recording("0F8FAD5B-D9CB-469F-A165-70867728950E", "queued"), recording("7C9E6679-7425-40DE-944B-E07FC1F90AE7", "completed")};
    library[1].speakerNames = {{"S1", "Anna"}};
    open();

    // First pass: every recording, in store order, as metadata.
    ASSERT_TRUE(waitForFrames(2));
    QList<QJsonObject> f = frames();
    // Comparing the whole object also catches extra or missing keys: an unset model must be
    // present as null.
    EXPECT_EQ(f[0], QJsonObject({{"recordingID", "0F8FAD5B-D9CB-469F-A165-70867728950E"}, {"kind", "metadata"}, {"status", "queued"},
                                 {"processingPhase", "queued"}, {"processingCurrent", 0}, {"processingTotal", 0},
                                 {"processingModel", QJsonValue::Null}, {"speakerNames", QJsonObject()}}));
    EXPECT_EQ(f[1].value("kind").toString(), "metadata");
    EXPECT_EQ(f[1].value("speakerNames").toObject(), QJsonObject({{"S1", "Anna"}}));
    EXPECT_TRUE(received.endsWith("\n\n"));
    EXPECT_FALSE(received.contains("event:") || received.contains("id:") || received.contains("retry:") || received.contains("\n:"));

    // Second pass: the same snapshot as status; third pass: nothing.
    ASSERT_TRUE(waitForFrames(4));
    f = frames();
    EXPECT_EQ(f[2].value("kind").toString(), "status");
    EXPECT_EQ(f[3].value("kind").toString(), "status");
    pumpFor(300);
    EXPECT_EQ(frames().size(), 4);

    // Progress of one recording resends the whole snapshot.
    library[0].status = "processing";
    library[0].processingPhase = "transcribing";
    library[0].processingCurrent = 3;
    library[0].processingTotal = 10;
    library[0].processingModel = "whisper:small";
    ASSERT_TRUE(waitForFrames(6));
    f = frames();
    EXPECT_EQ(f[4].value("status").toString(), "processing");
    EXPECT_EQ(f[4].value("processingCurrent").toInt(), 3);
    EXPECT_EQ(f[4].value("processingModel").toString(), "whisper:small");
    EXPECT_EQ(f[4].value("kind").toString(), "status");
    pumpFor(300);
    EXPECT_EQ(frames().size(), 6);

    // New speaker names: only that recording is metadata, then everything is status once more.
    library[1].speakerNames = {{"S1", "Anna"}, {"S2", "Ben"}};
    ASSERT_TRUE(waitForFrames(8));
    f = frames();
    EXPECT_EQ(f[6].value("kind").toString(), "status");
    EXPECT_EQ(f[7].value("kind").toString(), "metadata");
    ASSERT_TRUE(waitForFrames(10));
    EXPECT_EQ(frames()[9].value("kind").toString(), "status");

    // A deleted recording disappears from the next snapshot.
    library.removeFirst();
    ASSERT_TRUE(waitForFrames(11));
    pumpFor(400);
    f = frames();
    EXPECT_EQ(f.size(), 11);
    EXPECT_EQ(f.last().value("recordingID").toString(), "7C9E6679-7425-40DE-944B-E07FC1F90AE7");
    EXPECT_FALSE(peerClosed);
}

TEST_F(EventStream, PollsFasterWhileSomethingIsProcessing) {
    // The phase is "done" throughout and the status alone changes later, so the polling rate must
    // follow the status.
    library = {recording("0F8FAD5B-D9CB-469F-A165-70867728950E", "processing")};
    open();
    ASSERT_TRUE(waitForFrames(1));
    int before = passes;
    pumpFor(600);
    const int busyPasses = passes - before;
    library[0].status = "completed";
    // Lets a short wait already under way run out, so that it is not counted as idle polling.
    pumpFor(200);
    before = passes;
    pumpFor(600);
    const int idlePasses = passes - before;
    // Six passes in 600 ms mean one about every 100 ms; three at most mean about 200 ms or more
    // between them.
    EXPECT_GE(busyPasses, 6);
    EXPECT_LE(idlePasses, 3);
}

TEST_F(EventStream, ClientThatLeavesIsDroppedFromTheTable) {
    open();
    ASSERT_TRUE(pumpUntil([&] {
        read();
        // The complete head shows that the stream is running before the connection is counted.
        // With an empty library no frame follows, so the server must notice the departure without
        // a failing write.
        return received.size() >= 101;
    }));
    EXPECT_EQ(server->connectionCount(), 1);
    client.close();
    EXPECT_TRUE(pumpUntil([&] { return server->connectionCount() == 0; }, 1000));
    const int after = passes;
    pumpFor(700);
    EXPECT_LE(passes - after, 1);  // the loop ends at its next pass
}
