// The notices at the end of a processing job, against a notification service of the test's own
// on a private session bus: their texts, one notice per recording, a click opening the recording,
// and the push to the phone after the notice (failing, as without a paired phone, on one line of
// the standard output).

#include "common/testing.h"
#include "platform/notifications/notification_service.h"
#include "processing/notification_router.h"
#include "processing/notifications.h"
#include "processing/processing_push.h"
#include "store/library_store.h"

#include "platform/uuid.h"

#include <algorithm>
#include <gtest/gtest.h>

using store::RecordingEntity;

using notifications_testing::NotificationService;
using notifications_testing::PrivateBus;
using processing::ProcessingNotificationRouter;
using testing_support::pumpUntil;

static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Records each push and what the notification service had been given by then.
class RecordingPush final : public processing::ProcessingPush {
public:
    RecordingPush(const NotificationService& service, platform::Status answer) : m_service(service), m_answer(std::move(answer)) {}
    QCoro::Task<platform::Status> send(QUuid recordingID, QString eventType) override {
        sent.append({recordingID, eventType, m_service.calls().size()});
        co_return m_answer;
    }
    struct Sent {
        QUuid recordingID;
        QString eventType;
        qsizetype noticesBefore;
    };
    QList<Sent> sent;

private:
    const NotificationService& m_service;
    platform::Status m_answer;
};

RecordingEntity recording(const std::optional<QString>& title) {
    const QUuid id = platform::uuid::make();
    return RecordingEntity(id, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt, platform::uuid::toText(id) + QStringLiteral(".m4a"),
                           std::nullopt, QStringLiteral("mac"), title);
}

}  // namespace

class ProcessingNotices : public ::testing::Test {
protected:
    // One bus for the whole program: the process's notices stay on the session bus they found.
    static void SetUpTestSuite() {
        bus = new PrivateBus;
        QString reason;
        if (!bus->start(&reason)) skipped = reason;
    }
    static void TearDownTestSuite() {
        delete bus;
        bus = nullptr;
    }
    void SetUp() override {
        if (!skipped.isEmpty()) GTEST_SKIP() << skipped.toStdString();
        ASSERT_TRUE(service.registerOn(*bus));
        // Bursts are counted on a clock of the test's own, fresh for each test.
        ProcessingNotificationRouter::shared().setClock([this] { return nowMs; });
        auto c = store::openContainer();
        ASSERT_TRUE(c.ok());
        store = std::make_unique<store::LibraryStore>(*c);
    }
    void TearDown() override {
        processing::installProcessingPush(nullptr);
        ProcessingNotificationRouter::shared().setOnOpenRecording(nullptr);
        ProcessingNotificationRouter::shared().setOnShowActivity(nullptr);
        ProcessingNotificationRouter::shared().setClock(nullptr);
        service.unregister();
    }
    bool noticesArrive(qsizetype count) { return pumpUntil([&] { return service.calls().size() >= count; }, 5000); }

    static inline PrivateBus* bus = nullptr;
    static inline QString skipped;
    NotificationService service;
    std::unique_ptr<store::LibraryStore> store;
    qint64 nowMs = 1'000'000;
};

TEST_F(ProcessingNotices, TextsOfTheTwoEnds) {
    struct Case {
        std::optional<QString> title;
        bool failed;
        QString wantTitle, wantBody;
    };
    const QList<Case> cases = {
        {QStringLiteral("Budgetrunde"), false, QStringLiteral("Aufnahme fertig"), QStringLiteral("Budgetrunde wurde vollständig verarbeitet.")},
        {std::nullopt, false, QStringLiteral("Aufnahme fertig"), QStringLiteral("Aufnahme wurde vollständig verarbeitet.")},
        // An empty title is a title.
        {QString(""), false, QStringLiteral("Aufnahme fertig"), QStringLiteral(" wurde vollständig verarbeitet.")},
        {std::nullopt, true, QStringLiteral("Verarbeitung fehlgeschlagen"), QStringLiteral("Aufnahme: Die lokale Audiodatei ist nicht vorhanden.")},
        // Placeholders in the title are not filled in again.
        {QStringLiteral("Plan %2 %1"), true, QStringLiteral("Verarbeitung fehlgeschlagen"), QStringLiteral("Plan %2 %1: Die lokale Audiodatei ist nicht vorhanden.")},
    };
    qsizetype n = 0;
    for (const Case& c : cases) {
        const RecordingEntity r = recording(c.title);
        if (c.failed) processing::notifyProcessingFailed(*store, r, QStringLiteral("Die lokale Audiodatei ist nicht vorhanden."));
        else processing::notifyProcessingFinished(*store, r);
        ASSERT_TRUE(noticesArrive(++n));
        const NotificationService::Call& call = service.calls().last();
        EXPECT_EQ(call.title, c.wantTitle);
        EXPECT_EQ(call.body, c.wantBody);
        EXPECT_EQ(call.replacesID, 0u);
    }
}

TEST_F(ProcessingNotices, UnpairedPushWritesOneLineForTheSameReason) {
    const RecordingEntity done = recording(QStringLiteral("Eins"));
    const RecordingEntity broken = recording(QStringLiteral("Zwei"));
    const RecordingEntity again = recording(QStringLiteral("Drei"));
    ::testing::internal::CaptureStdout();
    processing::notifyProcessingFinished(*store, done);
    ASSERT_TRUE(noticesArrive(1));
    processing::notifyProcessingFailed(*store, broken, QStringLiteral("kaputt"));
    ASSERT_TRUE(noticesArrive(2));
    processing::notifyProcessingFailed(*store, again, QStringLiteral("kaputt"));
    ASSERT_TRUE(noticesArrive(3));
    pumpUntil([] { return false; }, 200);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Every job without a paired phone fails its push for the same reason: the log says it once.
    EXPECT_EQ(out, "APNs completion notification failed: Es ist kein iPhone mit diesem Computer gekoppelt.\n");
}

TEST_F(ProcessingNotices, PushFollowsTheNoticeEvenWhenNoneCanBeShown) {
    auto push = std::make_shared<RecordingPush>(service, platform::Status());
    processing::installProcessingPush(push);
    const RecordingEntity r = recording(QStringLiteral("Eins"));
    ::testing::internal::CaptureStdout();
    processing::notifyProcessingFinished(*store, r);
    ASSERT_TRUE(pumpUntil([&] { return push->sent.size() == 1; }, 5000));
    EXPECT_EQ(push->sent[0].recordingID, r.id());
    EXPECT_EQ(push->sent[0].eventType, "completed");
    EXPECT_EQ(push->sent[0].noticesBefore, 1);

    // The notification service refuses, then is gone: the push is still sent.
    service.failNext();
    processing::notifyProcessingFailed(*store, r, QStringLiteral("kaputt"));
    ASSERT_TRUE(pumpUntil([&] { return push->sent.size() == 2; }, 5000));
    service.unregister();
    processing::notifyProcessingFailed(*store, r, QStringLiteral("kaputt"));
    ASSERT_TRUE(pumpUntil([&] { return push->sent.size() == 3; }, 5000));
    EXPECT_EQ(push->sent[2].eventType, "failed");
    // A push that succeeds writes nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(ProcessingNotices, OneNoticePerRecordingAndAClickOpensIt) {
    ProcessingNotificationRouter& router = ProcessingNotificationRouter::shared();
    const RecordingEntity r = recording(QStringLiteral("Eins"));
    const RecordingEntity other = recording(QStringLiteral("Zwei"));
    processing::notifyProcessingFailed(*store, r, QStringLiteral("kaputt"));
    ASSERT_TRUE(noticesArrive(1));
    processing::notifyProcessingFinished(*store, other);
    ASSERT_TRUE(noticesArrive(2));
    // Reprocessed: the success replaces the failure's notice.
    processing::notifyProcessingFinished(*store, r);
    ASSERT_TRUE(noticesArrive(3));
    const auto& calls = service.calls();
    EXPECT_EQ(calls[1].replacesID, 0u);
    EXPECT_EQ(calls[2].replacesID, calls[0].id);
    EXPECT_EQ(calls[2].title, "Aufnahme fertig");

    // Before the window set the callback a click does nothing.
    QList<QUuid> opened;
    service.click(calls[1].id);
    pumpUntil([] { return false; }, 200);
    router.setOnOpenRecording([&](const QUuid& id) { opened.append(id); });
    // The recording may be gone from the store by now: the id is opened all the same.
    service.click(calls[2].id);
    ASSERT_TRUE(pumpUntil([&] { return opened.size() == 1; }, 5000));
    EXPECT_EQ(opened[0], r.id());
    EXPECT_EQ(ProcessingNotificationRouter::requestIdentifier(r.id()),
              QStringLiteral("recording-") + platform::uuid::toText(r.id()) + QStringLiteral("-processing"));
}

TEST_F(ProcessingNotices, AFloodBecomesOneNoticeThatCountsAndShowsTheActivities) {
    ProcessingNotificationRouter& router = ProcessingNotificationRouter::shared();
    int shownActivity = 0;
    QList<QUuid> opened;
    router.setOnShowActivity([&] { ++shownActivity; });
    router.setOnOpenRecording([&](const QUuid& id) { opened.append(id); });

    // 27 failures 60 ms apart, as on a first start without network, and two successes between.
    for (int i = 0; i < 27; ++i) {
        processing::notifyProcessingFailed(*store, recording(QStringLiteral("Nr. %1").arg(i)), QStringLiteral("offline"));
        if (i == 5 || i == 6) processing::notifyProcessingFinished(*store, recording(QStringLiteral("Fertig %1").arg(i)));
        nowMs += 60;
    }
    ASSERT_TRUE(noticesArrive(29));
    pumpUntil([] { return false; }, 200);
    const auto& calls = service.calls();
    ASSERT_EQ(calls.size(), 29) << "each post is one call; the burst's notice replaces itself";
    QStringList singles;
    QList<uint> burstIDs;
    for (const auto& c : calls) {
        if (c.body.contains(QStringLiteral("Aufnahmen konnten nicht verarbeitet werden"))) burstIDs.append(c.id);
        else singles.append(c.body);
    }
    EXPECT_EQ(singles, (QStringList{"Nr. 0: offline", "Nr. 1: offline", "Nr. 2: offline", "Fertig 5 wurde vollständig verarbeitet.",
                                    "Fertig 6 wurde vollständig verarbeitet."}))
        << "three of a kind one by one; the successes are counted apart";
    ASSERT_EQ(burstIDs.size(), 24);
    EXPECT_EQ(std::count(burstIDs.cbegin(), burstIDs.cend(), burstIDs[0]), 24) << "one notice on screen for the burst";
    EXPECT_EQ(calls.last().title, QStringLiteral("Verarbeitung fehlgeschlagen"));
    EXPECT_EQ(calls.last().body, QStringLiteral("27 Aufnahmen konnten nicht verarbeitet werden"));

    // Its click shows the activity centre and opens no recording.
    service.click(calls.last().id);
    ASSERT_TRUE(pumpUntil([&] { return shownActivity == 1; }, 5000));
    EXPECT_TRUE(opened.isEmpty());

    // After ten quiet seconds a failure is a notice of its own again.
    nowMs += ProcessingNotificationRouter::kBurstWindowMs + 1;
    processing::notifyProcessingFailed(*store, recording(QStringLiteral("Später")), QStringLiteral("offline"));
    ASSERT_TRUE(noticesArrive(30));
    EXPECT_EQ(service.calls().last().body, QStringLiteral("Später: offline"));
}

TEST(ProcessingNotificationRouter, ResponsesWithoutARecordingOpenNothing) {
    ProcessingNotificationRouter& router = ProcessingNotificationRouter::shared();
    QList<QUuid> opened;
    router.setOnOpenRecording([&](const QUuid& id) { opened.append(id); });
    const QUuid id = platform::uuid::make();
    const QList<QVariantMap> nothing = {
        {},
        {{QStringLiteral("recordingID"), 7}},
        {{QStringLiteral("recordingID"), QStringLiteral("keine-uuid")}},
        {{QStringLiteral("recordingID"), QVariant::fromValue(id)}},  // a UUID, but not as text
        {{QStringLiteral("recording"), platform::uuid::toText(id)}},
    };
    for (const QVariantMap& info : nothing) router.handleResponse(info);
    EXPECT_TRUE(opened.isEmpty());
    router.handleResponse({{QStringLiteral("recordingID"), platform::uuid::toText(id).toLower()}});
    EXPECT_EQ(opened, QList<QUuid>{id});
    router.setOnOpenRecording(nullptr);
}
