// The profile service as the one executor of the voice-profile files: pieces asked for from the
// main thread and from workers (as the archives ask) run one at a time, in order, on real store
// files, and the main thread goes on while one is held.

#include "common/memory_keychain.h"
#include "common/testing.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "speakers/held_profile_service.h"
#include "speakers/profile_service.h"
#include "platform/files.h"
#include "speakers/profile_management.h"
#include "speakers/profile_store.h"

#include <QDateTime>
#include <QDir>
#include <QSemaphore>
#include <QTimer>
#include <QRegularExpression>
#include <QUuid>
#include <atomic>
#include <optional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

const QString kModel = QStringLiteral("campplus");

class ProfileServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::useInMemoryKeychain();
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
        platform::paths::overrideAppDataFolder(folder.path() + QStringLiteral("/app"));
        ASSERT_TRUE(platform::paths::ensureAppDataFolder());
    }
    void TearDown() override {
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
    std::optional<testing_support::HeldProfileService> held(std::in_place);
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
    EXPECT_EQ(service.pendingOperations(), 2);  // the held piece and the deletion behind it
    held.reset();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return done; }));
    EXPECT_FALSE(deleted);  // nobody had a profile
}


// The backups of a model's store, by name, with their bytes.
QMap<QString, QByteArray> backupsOf(const QString& model) {
    QMap<QString, QByteArray> found;
    const QDir folder(speakers::profileStoreFolder(model));
    for (const QString& name : folder.entryList({QStringLiteral("profiles-backup-*")}, QDir::Files)) found.insert(name, *platform::files::readAll(folder.filePath(name)));
    return found;
}

void storeOnePerson(const QString& name) {
    speakers::StoredVoiceProfile p;
    p.id = QUuid::createUuid();
    p.name = name;
    p.updatedAt = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(speakers::saveModelProfiles(kModel, speakers::ProfileStore{{name.toLower(), p}}));
}

TEST_F(ProfileServiceTest, ResetsAskedForTogetherAreOneAndResetsInOneSecondEachKeepTheirBackup) {
    auto& service = speakers::ProfileService::shared();
    storeOnePerson(QStringLiteral("Anna"));
    const QByteArray before = *platform::files::readAll(*speakers::profileStorePath(kModel));

    // Sixteen resets while the service is busy (the phone's repeated taps on "rebuild"): every
    // one succeeds, and they are one reset with one backup.
    std::optional<testing_support::HeldProfileService> held(std::in_place);
    auto reset = [](speakers::ProfileService& s, int* succeeded, int* finished) -> QCoro::Task<void> {
        const platform::Status done = co_await s.resetProfilesWithBackup();
        if (done) ++*succeeded;
        ++*finished;
    };
    int succeeded = 0, finished = 0;
    for (int i = 0; i < 16; ++i) reset(service, &succeeded, &finished);
    EXPECT_EQ(service.pendingOperations(), 2);  // the held piece and one reset
    held.reset();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return finished == 16; }));
    EXPECT_EQ(succeeded, 16);
    auto backups = backupsOf(kModel);
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(backups.first(), before);
    EXPECT_TRUE(speakers::loadProfiles(kModel)->isEmpty());

    // A reset asked for after other work is a reset of its own, even in the same second: its
    // backup gets a name of its own and no earlier backup is replaced. Backups named by this
    // second and the next ten stand in for earlier resets, so the new one cannot fall elsewhere.
    storeOnePerson(QStringLiteral("Bernd"));
    const QByteArray second = *platform::files::readAll(*speakers::profileStorePath(kModel));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString folder = speakers::profileStoreFolder(kModel);
    for (qint64 s = now; s <= now + 10; ++s) {
        ASSERT_TRUE(platform::files::writeAtomically(folder + QStringLiteral("/profiles-backup-%1.enc").arg(s), "earlier " + QByteArray::number(s)));
    }
    backups = backupsOf(kModel);
    succeeded = finished = 0;
    reset(service, &succeeded, &finished);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return finished == 1; }));
    EXPECT_EQ(succeeded, 1);
    const auto after = backupsOf(kModel);
    ASSERT_EQ(after.size(), backups.size() + 1);
    for (auto it = backups.cbegin(); it != backups.cend(); ++it) EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
    QString added;
    for (const QString& name : after.keys())
        if (!backups.contains(name)) added = name;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^profiles-backup-\\d+-2\\.enc$")).match(added).hasMatch()) << added.toStdString();
    EXPECT_EQ(after.value(added), second);
}

}  // namespace
