// The profile service as the one executor of the voice-profile files: pieces asked for from the
// main thread and from workers (as the archives ask) run one at a time, in order, on real store
// files, and the main thread goes on while one is held.

#include "common/testing.h"
#include "platform/keychain/keychain.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "speakers/profile_service.h"
#include "speakers/profile_store.h"

#include <QDateTime>
#include <QSemaphore>
#include <QTimer>
#include <QUuid>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

const QString kModel = QStringLiteral("campplus");

class ProfileServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Keychain::useInMemory();
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
        platform::paths::overrideAppDataFolder(folder.path() + QStringLiteral("/app"));
        ASSERT_TRUE(platform::paths::ensureAppDataFolder());
    }
    void TearDown() override {
        speakers::ProfileService::shared().setOperationHookForTesting({});
        ASSERT_TRUE(testing_support::pumpUntil([] { return speakers::ProfileService::shared().pendingOperations() == 0; }));
        platform::paths::overrideAppDataFolder(QString());
    }
    testing_support::TempFolder folder;
};

// One read-change-write of the store that adds a person; `inside` counts the pieces that are in
// the middle of one, `most` the most that ever were at once.
struct Adder {
    QString name;
    std::atomic<int>* inside;
    std::atomic<int>* most;
    bool operator()() const {
        const int now = inside->fetch_add(1) + 1;
        int seen = most->load();
        while (now > seen && !most->compare_exchange_weak(seen, now)) {
        }
        auto store = speakers::loadProfiles(kModel);
        bool ok = store.ok();
        if (ok) {
            // Long enough between the read and the write that a second piece running beside it
            // would read the same store and one of the two additions would be lost.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            speakers::StoredVoiceProfile p;
            p.id = QUuid::createUuid();
            p.name = name;
            p.updatedAt = QDateTime::currentDateTimeUtc();
            store->insert(name.toLower(), p);
            ok = speakers::saveModelProfiles(kModel, *store).ok();
        }
        inside->fetch_sub(1);
        return ok;
    }
};

TEST_F(ProfileServiceTest, PiecesFromEveryThreadRunOneAtATimeInOrderAndLoseNoChange) {
    auto& service = speakers::ProfileService::shared();
    std::atomic<int> inside{0}, most{0};
    QStringList expected;
    QList<int> finished;  // the main thread's pieces, in the order their awaits came back

    std::vector<QCoro::Task<void>> awaits;
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("Haupt %1").arg(i);
        expected << name.toLower();
        awaits.push_back([](speakers::ProfileService& s, Adder adder, int index, QList<int>* order) -> QCoro::Task<void> {
            EXPECT_TRUE(co_await s.run(adder));
            order->append(index);
        }(service, Adder{name, &inside, &most}, i, &finished));
    }
    // The archives wait for their turn from a worker.
    std::vector<std::thread> workers;
    std::atomic<int> workerFailures{0};
    for (int t = 0; t < 3; ++t) {
        for (int i = 0; i < 6; ++i) expected << QStringLiteral("arbeiter %1-%2").arg(t).arg(i);
        workers.emplace_back([&, t] {
            for (int i = 0; i < 6; ++i)
                if (!service.runAndWait(Adder{QStringLiteral("Arbeiter %1-%2").arg(t).arg(i), &inside, &most})) ++workerFailures;
        });
    }
    ASSERT_TRUE(testing_support::pumpUntil([&] { return finished.size() == 12; }));
    for (auto& w : workers) w.join();

    EXPECT_EQ(most.load(), 1) << "two pieces ran at once";
    EXPECT_EQ(workerFailures.load(), 0);
    EXPECT_EQ(finished, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    auto store = speakers::loadProfiles(kModel);
    ASSERT_TRUE(store.ok()) << store.errorMessage().toStdString();
    expected.sort();
    EXPECT_EQ(store->keys(), expected) << "a change was lost";

    // Work that is on the service already does not wait for itself.
    auto nested = [&service] { return service.runAndWait([] { return speakers::ProfileService::onServiceThread(); }); };
    EXPECT_TRUE(testing_support::run(service.run(nested)));
    EXPECT_FALSE(speakers::ProfileService::onServiceThread());
}

// The people list is changed on the service (enrolment, renames, adding) and by the library's
// operations on the main thread: each change reads and writes the list as one step.
TEST_F(ProfileServiceTest, PeopleListChangesFromTheServiceAndTheMainThreadAreAllKept) {
    auto& service = speakers::ProfileService::shared();
    QStringList expected;
    std::vector<QCoro::Task<void>> adds;
    for (int i = 0; i < 40; ++i) {
        expected << QStringLiteral("Dienst %1").arg(i, 2, 10, QLatin1Char('0')) << QStringLiteral("Haupt %1").arg(i, 2, 10, QLatin1Char('0'));
        adds.push_back(service.addPerson(QStringLiteral("Dienst %1").arg(i, 2, 10, QLatin1Char('0'))));
    }
    for (int i = 0; i < 40; ++i)
        speakers::updatePersonNames([i](QStringList people) { return people << QStringLiteral("Haupt %1").arg(i, 2, 10, QLatin1Char('0')); });
    ASSERT_TRUE(testing_support::pumpUntil([&] { return service.pendingOperations() == 0; }));
    expected.sort();
    QStringList people = speakers::speakerProfilerPeople();
    people.sort();
    EXPECT_EQ(people, expected);
}

TEST_F(ProfileServiceTest, TheMainThreadGoesOnWhileAPieceIsHeld) {
    auto& service = speakers::ProfileService::shared();
    QSemaphore gate;
    std::atomic<bool> holdNext{true};
    service.setOperationHookForTesting([&] {
        if (holdNext.exchange(false)) gate.acquire();
    });
    bool deleted = false, done = false;
    auto task = [](speakers::ProfileService& s, bool* removed, bool* finished) -> QCoro::Task<void> {
        auto result = co_await s.deletePerson(QStringLiteral("Anna"));
        *removed = result.ok() && *result;
        *finished = true;
    }(service, &deleted, &done);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return ticks >= 5; }, 5000)) << "the main thread waited for the service";
    EXPECT_FALSE(done);
    EXPECT_EQ(service.pendingOperations(), 1);
    gate.release();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return done; }));
    EXPECT_FALSE(deleted);  // nobody had a profile
}

}  // namespace
