// A large upload's body is written (and split into its parts) off the main thread while it
// arrives; receiving pauses while the writing is behind. Whatever the size, also well beyond the
// point where receiving pauses, the staged form holds the fields and the file part byte for byte,
// and the staging folder goes with the finished request.

#include "server/server_fixture.h"

#include "platform/files.h"
#include "server/multipart/streaming_parser.h"

using namespace testing_support;

namespace {

class StagedUploads : public ServerFixture {};

QByteArray content(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
    return bytes;
}

}  // namespace

TEST_F(StagedUploads, TheStagedFormHoldsEveryByteWhateverTheSize) {
    for (const qsizetype size : {qsizetype(0), qsizetype(1048576 + 3), qsizetype(40 * 1048576 + 5)}) {
        const QByteArray audio = content(size);
        const QByteArray body = "--XyZ\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nabc\r\n"
                                "--XyZ\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"a.wav\"\r\n"
                                "Content-Type: audio/wav\r\n\r\n" + audio + "\r\n--XyZ--\r\n";
        QString id;
        QByteArray received = "<none>";
        QString stagedFolder;
        hook = [&](HTTPRequest& request, server::ConnectionID c) -> QCoro::Task<void> {
            if (request.stagedForm) {
                stagedFolder = QFileInfo(*request.bodyFilePath).absolutePath();
                const auto form = request.stagedForm->form();
                if (form) {
                    id = form->fields.value("id");
                    const MultipartFile file = form->files.value("audio");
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
            for (qsizetype at = 0; at < body.size(); at += 1048576) client.send(body.mid(at, 1048576));
            return client.readResponse(20000);
        });
        EXPECT_EQ(r.status, 200) << size;
        EXPECT_TRUE(bodyJSON(r).value("staged").toBool()) << size;
        EXPECT_EQ(id, "abc") << size;
        EXPECT_EQ(received.size(), audio.size()) << size;
        EXPECT_TRUE(received == audio) << size;
        EXPECT_FALSE(stagedFolder.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(stagedFolder)) << size;
        EXPECT_EQ(server->activeLargeUploads(), 0);
    }
}
