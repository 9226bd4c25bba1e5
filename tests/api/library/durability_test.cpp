// What the phone is told is kept is on the disk: an answer waits for the flush of the saves made
// before it, and a flush that fails turns the answer into an error.

#include "api/library/harness.h"

#include <QFile>
#include <chrono>
#include <future>

using namespace testing_support;

namespace {

class Durability : public HarnessTest {
protected:
    void SetUp() override {
        HarnessTest::SetUp();
        gate = m_gates.file(QStringLiteral("flush-gate"));
        extraArguments = {QStringLiteral("--log-flush-gate"), gate};
    }
    void TearDown() override {
        QFile::remove(gate);
        HarnessTest::TearDown();
    }
    void openGate(const QByteArray& content = "ok") {
        QFile file(gate + QStringLiteral(".part"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        ASSERT_TRUE(QFile::rename(gate + QStringLiteral(".part"), gate));
    }
    TempFolder m_gates;
    QString gate;
};

}  // namespace

TEST_F(Durability, TheUploadIsAnsweredOnlyOnceItsSavesAreFlushed) {
    start();
    const QUuid id = QUuid::createUuid();
    auto answer = std::async(std::launch::async, [&] { return upload(id); });
    // The recording is saved at once; its answer waits for the held flush.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    openGate();
    const Reply reply = answer.get();
    EXPECT_EQ(reply.status, 202) << reply.body.toStdString();
    EXPECT_EQ(reply.object().value(QStringLiteral("id")).toString(), text(id));
    // A field edit waits the same way; an answer with nothing unflushed does not wait at all.
    EXPECT_EQ(json("PATCH", QStringLiteral("/api/v1/recordings/%1").arg(text(id)), QJsonObject{{QStringLiteral("title"), QStringLiteral("Kept")}}).status, 200);
    EXPECT_EQ(detail(id).value(QStringLiteral("title")).toString(), QStringLiteral("Kept"));
}

TEST_F(Durability, AFailedFlushTurnsTheAnswerIntoAnErrorAndTheRecordingStaysForTheRetry) {
    start();
    openGate("fail");
    const QUuid id = QUuid::createUuid();
    const Reply reply = upload(id);
    EXPECT_EQ(reply.status, 500) << reply.body.toStdString();
    EXPECT_EQ(reply.error(), QStringLiteral("save_failed"));
    EXPECT_TRUE(reply.object().value(QStringLiteral("message")).toString().contains(QStringLiteral("dauerhaft"))) << reply.body.toStdString();
    // The disk may have lost what it acknowledged: the program keeps saying so.
    EXPECT_EQ(get(QStringLiteral("/api/v1/recordings")).status, 500);
    EXPECT_EQ(stop(), 0);

    // A start with a working disk: the upload, made again, finds the recording stored and is answered.
    QFile::remove(gate);
    extraArguments.clear();
    start();
    const Reply again = upload(id);
    EXPECT_EQ(again.status, 202) << again.body.toStdString();
    EXPECT_EQ(detail(id).value(QStringLiteral("id")).toString(), text(id));
}
