// The event stream as the API serves it, from a real store.

#include "api/router.h"
#include "server/server_fixture.h"
#include "store/entities.h"
#include "store/library_store.h"

#include "platform/uuid.h"

#include <fcntl.h>

using namespace testing_support;

// The router feeds the server's event stream from its store: every recording, newest first.
TEST(EventStreamStore, FramesComeFromTheStore) {
    auto container = store::openContainer();
    ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
    store::LibraryStore library(*container);
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // Filled in step with the inserts, so it ends as the order the stream must deliver: R2, R1,
    // R0.
    QList<QUuid> ids;
    for (int i = 0; i < 3; ++i) {
        const QUuid id = QUuid::createUuid();
        ids.prepend(id);  // newest first
        // Start times are base, base+60 s and base+120 s. The oldest goes in first, so a stream
        // that merely followed insertion order would fail the final comparison.
        store::RecordingEntity r(id, std::nullopt, base.addSecs(i * 60), std::nullopt, platform::uuid::toText(id) + ".m4a",
                              std::nullopt, "iphone", QString("R%1").arg(i));
        ASSERT_TRUE(library.context().insert(r));
    }
    ASSERT_TRUE(library.save().ok());

    server::ApiTokens security;
    security.activeAccessToken = kTestToken;
    // Port 0 lets the system pick a free port, so the client can ask for the number only after
    // start().
    server::ApiServer server(&security, 0);
    api::installRouter(server, &library);
    server.start();
    RawClient client(server.listeningPort());
    client.send(httpRequest("GET", "/api/v1/events", {"Authorization: Bearer " + kTestToken.toUtf8()}));
    ::fcntl(client.fd(), F_SETFL, ::fcntl(client.fd(), F_GETFL) | O_NONBLOCK);
    QByteArray received;
    ASSERT_TRUE(pumpUntil([&] {
        char buf[65536];
        const ssize_t n = ::recv(client.fd(), buf, sizeof buf, 0);
        // The socket is non-blocking: recv gives -1 when nothing is waiting, and the predicate
        // returns at once to be polled again. Bytes accumulate because a frame may arrive split
        // across reads.
        if (n > 0) received.append(buf, n);
        return received.count("\n\n") >= 3;  // three frames
    }));
    QStringList seen;
    for (const QByteArray& line : received.split('\n')) {
        // Skips the "data: " prefix, six characters, to leave the JSON.
        if (line.startsWith("data: ")) seen.append(QJsonDocument::fromJson(line.mid(6)).object().value("recordingID").toString());
    }
    QStringList expected;
    for (const QUuid& id : ids) expected.append(platform::uuid::toText(id));
    EXPECT_EQ(seen, expected);
    server.stop();
}
