// Answers whose body goes out from its own bytes or from a kept in-memory file: exact on the
// wire, also far beyond the socket's buffers; kept files found by the bytes' identity; and a peer
// that has gone while a kept file is being sent (sendfile raises SIGPIPE) leaves the process
// running with an error for the sender.

#include "server/server_fixture.h"

#include "server/connection.h"
#include "server/kept_body.h"

#include "platform/files.h"

#include <QDir>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testing_support;

namespace {

class KeptAnswers : public ServerFixture {};

QByteArray patterned(qsizetype size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 31 + seed + i / 4096) % 26);
    return bytes;
}

QByteArray expectedAnswer(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray fileBytes(const server::KeptBody& file) {
    QByteArray bytes(file.size(), Qt::Uninitialized);
    const ssize_t n = ::pread(file.descriptor(), bytes.data(), static_cast<size_t>(bytes.size()), 0);
    return n == bytes.size() ? bytes : QByteArray("<short read>");
}

}  // namespace

// Bodies of 6 MiB (many times the socket buffer) and of a few bytes, each kept and plain, the
// large kept one twice (its second answer from the same file): every answer is the exact head
// and body, and the connection closes after it.
TEST_F(KeptAnswers, EveryBodyArrivesExactlyWhetherKeptOrNot) {
    const QByteArray large = patterned(6 << 20, 1);
    const QByteArray small = "{\"small\":true}";
    struct Case {
        const char* name;
        QByteArray body;
        bool kept;
    };
    const Case cases[] = {
        {"large kept", large, true},
        {"large kept again", large, true},
        {"large plain", large, false},
        {"small kept", small, true},
        {"small plain", small, false},
        {"empty plain", QByteArray(), false},
    };
    for (const Case& c : cases) {
        hook = [&](server::HTTPRequest&, server::ConnectionID connection) -> QCoro::Task<void> {
            const QString type = QString::fromLatin1(server::kJSONContentType);
            if (c.kept) server->sendKeptResponse(200, c.body, type, connection);
            else server->sendResponse(200, c.body, type, connection);
            co_return;
        };
        bool closed = false;
        const QByteArray raw = onClientThread([&] {
            RawClient client(port);
            client.send(httpRequest("GET", "/api/v1/recordings", {authorization()}));
            return client.readUntilClosed(10000, &closed);
        });
        EXPECT_TRUE(closed) << c.name;
        EXPECT_EQ(raw.size(), expectedAnswer(c.body).size()) << c.name;
        EXPECT_TRUE(raw == expectedAnswer(c.body)) << c.name;
    }
}

// The file of a shared copy of the same bytes is the one made before; equal bytes elsewhere get
// their own; files hold the bytes; the oldest entries go beyond the capacity (a file still held
// keeps working), and bytes larger than the capacity get none.
TEST(KeptBodies, FoundByTheBytesIdentityAndBoundedInSize) {
    server::KeptBodies kept(3 << 20);
    const QByteArray a = patterned(1 << 20, 2);
    const QByteArray shared = a;  // the same bytes, shared
    const QByteArray equal(a.constData(), a.size());  // a copy of its own
    ASSERT_NE(equal.constData(), a.constData());

    const auto fileOfA = kept.fileOf(a);
    ASSERT_TRUE(fileOfA);
    EXPECT_EQ(fileOfA->size(), a.size());
    EXPECT_TRUE(fileBytes(*fileOfA) == a);
    EXPECT_EQ(kept.fileOf(shared), fileOfA);
    const auto fileOfEqual = kept.fileOf(equal);
    EXPECT_NE(fileOfEqual, fileOfA);
    EXPECT_TRUE(fileBytes(*fileOfEqual) == a);
    EXPECT_EQ(kept.count(), 2);

    // Two more of 1 MiB pass the 3 MiB: the least recently used (`a`'s, looked up before
    // `equal`'s) goes, its file still readable through the pointer held here.
    const QByteArray b = patterned(1 << 20, 3), c = patterned(1 << 20, 4);
    ASSERT_TRUE(kept.fileOf(b));
    ASSERT_TRUE(kept.fileOf(c));
    EXPECT_EQ(kept.count(), 3);
    EXPECT_TRUE(fileBytes(*fileOfA) == a);
    EXPECT_NE(kept.fileOf(a), fileOfA);  // made anew
    EXPECT_FALSE(kept.fileOf(patterned((3 << 20) + 1, 5)));
}

// In a folder the file has no name (nothing appears there, nothing stays behind); without one,
// or with a folder that cannot take such files, the bytes go into memory. Either way the file
// holds them exactly.
TEST(KeptBodies, AFileInAFolderHasNoNameThere) {
    TempFolder folder, other;
    const QString notAFolder = other.file("a-file");
    ASSERT_TRUE(platform::files::writeAtomically(notAFolder, "x").ok());
    const QByteArray bytes = patterned((1 << 20) + 17, 8);
    for (const QString& where : {folder.path(), QString(), notAFolder}) {
        const auto file = server::KeptBody::make(bytes, where);
        ASSERT_TRUE(file);
        EXPECT_TRUE(fileBytes(*file) == bytes);
        EXPECT_TRUE(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }
}

// A peer that has closed its end: sendfile would raise SIGPIPE (which ends a process that does
// not ignore it, this test included); the sender learns of the failure instead, and a later
// message on the same connection is refused too.
TEST(KeptAnswerConnection, APeerThatHasGoneGetsAnErrorNotASignal) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    auto* connection = new server::Connection(pair[0], 1, server::ConnectionOptions{});
    const auto file = server::KeptBody::make(patterned(2 << 20, 6));
    ASSERT_TRUE(file);
    ::close(pair[1]);

    std::optional<std::optional<QString>> first, second;
    // No head: the first write is the file's.
    connection->send(QByteArray(), file, [&](const std::optional<QString>& error) { first = error; });
    connection->send("again", QByteArray("body"), [&](const std::optional<QString>& error) { second = error; });
    ASSERT_TRUE(pumpUntil([&] { return first.has_value() && second.has_value(); }, 5000));
    EXPECT_TRUE(first->has_value());
    EXPECT_TRUE(second->has_value());
    connection->cancel();
    pumpUntil([] { return false; }, 20);
}

// The same with the peer still reading at first: the head and part of the file have gone out when
// the peer closes, and the rest of the file meets the closed end.
TEST(KeptAnswerConnection, APeerLeavingInTheMiddleOfAKeptFileGetsAnError) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    auto* connection = new server::Connection(pair[0], 2, server::ConnectionOptions{});
    const auto file = server::KeptBody::make(patterned(8 << 20, 7));
    ASSERT_TRUE(file);

    std::optional<std::optional<QString>> done;
    connection->send("HEAD\r\n\r\n", file, [&](const std::optional<QString>& error) { done = error; });
    // Some bytes arrive, then the peer goes.
    char piece[4096];
    ASSERT_TRUE(pumpUntil([&] { return ::recv(pair[1], piece, sizeof piece, 0) > 0; }, 5000));
    EXPECT_EQ(QByteArray(piece, 6), QByteArray("HEAD\r\n"));
    ::close(pair[1]);
    ASSERT_TRUE(pumpUntil([&] { return done.has_value(); }, 5000));
    EXPECT_TRUE(done->has_value());
    connection->cancel();
    pumpUntil([] { return false; }, 20);
}
