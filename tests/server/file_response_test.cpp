// File responses: the head, 1 MiB chunks, the clean-up item and the missing-file answer.

#include "server/server_fixture.h"

#include "platform/files.h"

#include <QFileInfo>
#include <QRandomGenerator>

using namespace testing_support;

namespace {

class FileResponse : public ServerFixture {
protected:
    // Leaves the written bytes in contents, which the tests compare with the received body. A
    // second call replaces them, so a response must be checked before the next file is written.
    QString writeFile(const QString& folder, qint64 size) {
        QByteArray data(size, Qt::Uninitialized);
        // The term i * 7 alone repeats every 256 bytes; i / 4096 raises each following 4096-byte
        // block by one. Byte 0 is 0 and byte 4096 is 1, so neighbouring blocks differ.
        for (qint64 i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
        const QString path = folder + "/file.bin";
        // EXPECT is needed here, since ASSERT returns without a value and does not compile in a
        // function that returns a QString.
        EXPECT_TRUE(platform::files::writeAtomically(path, data));
        contents = data;
        return path;
    }

    // Answers every request with the given file.
    void serve(const QString& file, std::optional<QString> cleanup = std::nullopt,
               server::ResponseHeaders headers = {{"X-Audio-File-Extension", "m4a"}}) {
        // The hook runs long after serve() has returned, so file, cleanup and headers are captured
        // by copy; references would dangle. A later serve() replaces the hook.
        hook = [this, file, cleanup, headers](server::HTTPRequest&, server::ConnectionID c) -> QCoro::Task<void> {
            server->sendFileResponse(200, file, "audio/mp4", headers, cleanup, c);
            co_return;
        };
    }

    QByteArray contents;
};

}  // namespace

TEST_F(FileResponse, ArrivesInChunksOfOneMebibyte) {
    // The second number is the size divided by 1048576, rounded up: 1048577 bytes need 2 chunks,
    // 3.5 MiB need 4, and an empty file sends none.
    const std::pair<qint64, qint64> cases[] = {{0, 0}, {1, 1}, {1048576, 1}, {1048577, 2}, {3 * 1048576 + 1048576 / 2, 4}};
    for (const auto& [size, chunks] : cases) {
        TempFolder folder;
        serve(writeFile(folder.path(), size), std::nullopt, {{"X-Audio-Version-ID", "0F8FAD5B-D9CB-469F-A165-70867728950E"}});
        // The counter runs on over all the sizes, so each round compares the difference.
        const qint64 before = server->statistics().fileChunksSent;
        bool closed = false;
        // The client blocks while it reads, so it gets its own thread and leaves this one free to
        // run the server.
        const RawResponse r = onClientThread([&] {
            RawClient client(port);
            client.send(httpRequest("GET", "/api/v1/x", {authorization()}));
            return client.readResponse(5000, &closed);
        });
        EXPECT_TRUE(closed);
        EXPECT_EQ(r.head, "HTTP/1.1 200 OK\r\nContent-Type: audio/mp4\r\nContent-Length: " + QByteArray::number(size) +
                              "\r\nX-Audio-Version-ID: 0F8FAD5B-D9CB-469F-A165-70867728950E\r\nConnection: close") << size;
        EXPECT_EQ(r.body.size(), size);
        // Compared as a bool, so that a failure does not print megabytes of data.
        EXPECT_TRUE(r.body == contents) << size;
        EXPECT_EQ(server->statistics().fileChunksSent - before, chunks) << size;
        EXPECT_LE(server->statistics().largestFileChunk, 1048576);
    }
}

TEST_F(FileResponse, SlowDownloadOutlivesTheReceptionTimeout) {
    TempFolder folder;
    serve(writeFile(folder.path(), 8 * 1048576));
    const RawResponse r = onClientThread([&] {
        RawClient client(port);
        client.send(httpRequest("GET", "/api/v1/x", {authorization()}));
        QByteArray all;
        for (;;) {
            // At 256 KiB a read, 8 MiB and the head need more than 32 reads. With 40 ms before
            // each, the download lasts over 1280 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            auto piece = client.readSome(3000, nullptr, 256 * 1024);
            // A failed read and an empty piece both end the loop; the size check below tells
            // whether the body was complete.
            if (!piece || piece->isEmpty()) break;
            all += *piece;
        }
        return parseRawResponse(all);
    });
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 8 * 1048576);
    EXPECT_TRUE(r.body == contents);
}

TEST_F(FileResponse, CleanupItemGoesWithTheConnection) {
    // Normal end.
    {
        TempFolder outer;
        const QString export_ = outer.path() + "/macclient-session-export-1";
        ASSERT_TRUE(platform::files::makeFolder(export_));
        // The served file lies inside the folder named as the clean-up item, so the folder may go
        // only after the transfer has finished with it.
        serve(writeFile(export_, 2 * 1048576 + 5), export_);
        const RawResponse r = onClientThread([&] { return RawClient(port).exchange(httpRequest("GET", "/api/v1/x", {authorization()})); });
        EXPECT_EQ(r.body.size(), 2 * 1048576 + 5);
        // The client can have its last byte before the server has removed the folder, hence the
        // wait.
        EXPECT_TRUE(pumpUntil([&] { return !QFileInfo::exists(export_); }));
    }
    // The client disconnects in the middle of a large transfer.
    {
        TempFolder outer;
        const QString export_ = outer.path() + "/macclient-session-export-2";
        ASSERT_TRUE(platform::files::makeFolder(export_));
        // Large enough that the transfer is still under way when the client closes after a single
        // read.
        serve(writeFile(export_, 48 * 1048576), export_);
        onClientThread([&] {
            RawClient client(port);
            client.send(httpRequest("GET", "/api/v1/x", {authorization()}));
            client.readSome(3000);
            client.close();
            return 0;
        });
        EXPECT_TRUE(pumpUntil([&] { return !QFileInfo::exists(export_); }));
        EXPECT_TRUE(pumpUntil([&] { return server->connectionCount() == 0; }));
    }
}

TEST_F(FileResponse, MissingFileIsAnsweredAndItsCleanupRemoved) {
    TempFolder outer;
    const QString export_ = outer.path() + "/macclient-session-export-3";
    ASSERT_TRUE(platform::files::makeFolder(export_));
    for (const QString& file : QStringList{outer.path() + "/missing.m4a", outer.path()}) {  // absent, and not a regular file
        // The previous round's answer removed the folder, so it is made again; otherwise the final
        // check would pass without any clean-up.
        ASSERT_TRUE(platform::files::makeFolder(export_));
        serve(file, export_);
        const RawResponse r = onClientThread([&] { return RawClient(port).exchange(httpRequest("GET", "/api/v1/x", {authorization()})); });
        EXPECT_EQ(r.statusLine, "HTTP/1.1 404 Not Found");
        EXPECT_EQ(r.body, "{\"error\":\"audio_file_missing\"}");
        // Checked without pumping: the folder must be gone by the time the exchange has returned.
        EXPECT_FALSE(QFileInfo::exists(export_));
    }
}
