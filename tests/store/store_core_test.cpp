#include "store_fixture.h"

#include "platform/dates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using store::LibraryStore;
using store::RecordingEntity;

using namespace store_testing;

class StoreCore : public StoreTest {};

TEST_F(StoreCore, FailedSaveKeepsTheCachesAndTheFileAndTheNextSaveSucceeds) {
    RecordingEntity first = add(QStringLiteral("Erste"), 10);
    save();
    ASSERT_EQ(titles(store->allRecordingPayloads()), QStringList{"Erste"});
    ASSERT_TRUE(store->cacheState().recordings);

    // A change together with an insert whose id is taken: the save fails as a whole.
    first.setTitle(QStringLiteral("Geändert"));
    auto failed = failingSave(first.id());
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(failed.errorMessage().isEmpty());
    EXPECT_TRUE(store->cacheState().recordings);
    EXPECT_EQ(titles(store->allRecordingPayloads()), QStringList{"Erste"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM ZMACBACKENDRECORDING"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ZMACBACKENDRECORDING WHERE ZTITLE = 'Erste'"), 1);
    // The context is back at the stored state, so the rejected change is gone too.
    EXPECT_EQ(first.title(), QStringLiteral("Erste"));
    EXPECT_FALSE(store->context().hasChanges());

    add(QStringLiteral("Zweite"), 20);
    save();
    EXPECT_FALSE(store->cacheState().recordings);
    EXPECT_EQ(titles(store->allRecordingPayloads()), (QStringList{"Zweite", "Erste"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM ZMACBACKENDRECORDING"), 2);
}

TEST_F(StoreCore, SuccessfulSaveEmptiesAllFiveCachesEvenWithNothingPending) {
    RecordingEntity r = add(QStringLiteral("Projekt"), 10);
    save();
    store->listsPayload();  // first: setting up the system lists saves
    store->allRecordingPayloads();
    ASSERT_TRUE(store->recordingDetail(r.id()).has_value());
    store->displayRecordings(std::nullopt, QStringLiteral("projekt"), std::nullopt);
    const auto filled = store->cacheState();
    EXPECT_TRUE(filled.recordings);
    EXPECT_TRUE(filled.lists);
    EXPECT_EQ(filled.details, 1);
    EXPECT_EQ(filled.displayLists, 1);
    EXPECT_EQ(filled.searchableTexts, 1);
    ASSERT_FALSE(store->context().hasChanges());
    save();
    EXPECT_TRUE(store->cacheState().isEmpty());
}

TEST_F(StoreCore, DisplayListKeysTrimTheSearchButKeepTheSortAsPassed) {
    add(QStringLiteral("Projekt Alpha"), 10);
    save();
    store->displayRecordings(std::nullopt, QStringLiteral("alpha"), std::nullopt);
    store->displayRecordings(std::nullopt, QStringLiteral("  alpha \n"), std::nullopt);
    EXPECT_EQ(store->cacheState().displayLists, 1);
    store->displayRecordings(std::nullopt, QStringLiteral("alpha"), QString());
    EXPECT_EQ(store->cacheState().displayLists, 2);
    store->displayRecordings(std::nullopt, QStringLiteral("alpha"), QStringLiteral("newest"));
    EXPECT_EQ(store->cacheState().displayLists, 3);

    using Key = LibraryStore::DisplayRecordingsKey;
    EXPECT_FALSE((Key{std::nullopt, QString(), std::nullopt} == Key{std::nullopt, QString(), QString()}));
    EXPECT_NE(qHash(Key{std::nullopt, QString(), std::nullopt}), qHash(Key{std::nullopt, QString(), QString()}));
}

TEST_F(StoreCore, ResultsOfAFailedFetchAreNotCached) {
    add(QStringLiteral("Eins"), 10);
    save();
    // Another connection takes the table away: every fetch of recordings now fails.
    sql("ALTER TABLE ZMACBACKENDRECORDING RENAME TO ZHIDDEN");
    EXPECT_TRUE(store->allRecordingPayloads().isEmpty());
    EXPECT_TRUE(store->displayRecordings(std::nullopt, std::nullopt, QStringLiteral("oldest")).isEmpty());
    EXPECT_FALSE(store->cacheState().recordings);
    EXPECT_EQ(store->cacheState().displayLists, 0);
    sql("ALTER TABLE ZHIDDEN RENAME TO ZMACBACKENDRECORDING");
    EXPECT_EQ(titles(store->allRecordingPayloads()), QStringList{"Eins"});
    EXPECT_EQ(titles(store->displayRecordings(std::nullopt, std::nullopt, QStringLiteral("oldest"))), QStringList{"Eins"});
}

// Encoded answers live and die with the caches: a failed save keeps them, a successful one
// empties them, one built across a failed fetch is never kept, and past the limit the oldest go.
TEST_F(StoreCore, EncodedAnswersFollowTheCaches) {
    RecordingEntity first = add(QStringLiteral("Erste"), 10);
    save();
    const qint64 clean = store->fetchFailureCount();
    store->keepEncodedResponse(QStringLiteral("a"), "[1]", clean);
    EXPECT_EQ(store->encodedResponse(QStringLiteral("a")), QByteArray("[1]"));
    EXPECT_EQ(store->cacheState().encodedResponses, 1);

    first.setTitle(QStringLiteral("Geändert"));
    ASSERT_FALSE(failingSave(first.id()).ok());
    EXPECT_EQ(store->encodedResponse(QStringLiteral("a")), QByteArray("[1]"));
    save();
    EXPECT_FALSE(store->encodedResponse(QStringLiteral("a")).has_value());
    EXPECT_TRUE(store->cacheState().isEmpty());

    sql("ALTER TABLE ZMACBACKENDRECORDING RENAME TO ZHIDDEN");
    const qint64 before = store->fetchFailureCount();
    store->allRecordingPayloads();
    store->keepEncodedResponse(QStringLiteral("b"), "[]", before);
    EXPECT_FALSE(store->encodedResponse(QStringLiteral("b")).has_value());
    sql("ALTER TABLE ZHIDDEN RENAME TO ZMACBACKENDRECORDING");

    const qsizetype third = LibraryStore::kEncodedResponseBytesLimit / 3 + 1;
    const qint64 now = store->fetchFailureCount();
    for (const char* key : {"x", "y", "z"}) store->keepEncodedResponse(QString::fromLatin1(key), QByteArray(third, 'j'), now);
    EXPECT_FALSE(store->encodedResponse(QStringLiteral("x")).has_value());
    EXPECT_TRUE(store->encodedResponse(QStringLiteral("y")).has_value());
    EXPECT_TRUE(store->encodedResponse(QStringLiteral("z")).has_value());
    store->keepEncodedResponse(QStringLiteral("huge"), QByteArray(LibraryStore::kEncodedResponseBytesLimit + 1, 'j'), now);
    EXPECT_FALSE(store->encodedResponse(QStringLiteral("huge")).has_value());
    EXPECT_TRUE(store->encodedResponse(QStringLiteral("z")).has_value());
}

TEST_F(StoreCore, PairedPhoneItemsOfTheLastDayAreLoadedAndTheSettingIsLeftAsItWas) {
    const QDateTime now = platform::dates::now();
    const auto item = [&](const char* id, double ageSeconds) {
        return QJsonObject{{"id", id},
                           {"title", "T"},
                           {"kind", "processing"},
                           {"state", "running"},
                           {"phase", "transcribing"},
                           {"startedAt", platform::dates::toReferenceSeconds(now) - ageSeconds - 10},
                           {"updatedAt", platform::dates::toReferenceSeconds(now) - ageSeconds},
                           {"sourceDevice", "iphone"}};
    };
    // One second of slack for the time between writing the setting and opening the store.
    const QByteArray stored = QJsonDocument(QJsonArray{item("fresh", 86'399), item("old", 86'402)}).toJson(QJsonDocument::Compact);
    platform::Settings::shared().setData(QStringLiteral("macBackend.pairedPhoneActivities"), stored);
    reopen();
    ASSERT_EQ(store->pairedPhoneItems().size(), 1);
    EXPECT_EQ(store->pairedPhoneItems().first().id, QStringLiteral("fresh"));
    EXPECT_EQ(platform::Settings::shared().data(QStringLiteral("macBackend.pairedPhoneActivities")), stored);

    platform::Settings::shared().setData(QStringLiteral("macBackend.pairedPhoneActivities"), R"({"id":"x"})");
    reopen();
    EXPECT_TRUE(store->pairedPhoneItems().isEmpty());
}

TEST_F(StoreCore, StartupTaskRunsOnceTheMainThreadIsFreeAfterTheMigrations) {
    reopen();
    QSignalSpy finished(store.get(), &LibraryStore::startupTaskFinished);
    // The migrations have run in the constructor (the built-in kinds exist); the task has not.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ZMACBACKENDRECORDINGKIND"), 8);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(finished.wait(2000));
    // A store that is gone before the task runs does not run it.
    reopen();
    QSignalSpy gone(store.get(), &LibraryStore::startupTaskFinished);
    store.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(gone.count(), 0);
}

TEST_F(StoreCore, StartupStepsRunInTheOrderAddedAndNoneAddedLaterRuns) {
    reopen();
    QStringList ran;
    store->addStartupStep([&](LibraryStore&) { ran << QStringLiteral("first"); });
    store->addStartupStep([&](LibraryStore& s) {
        ran << QStringLiteral("second");
        EXPECT_EQ(&s, store.get());
    });
    QSignalSpy finished(store.get(), &LibraryStore::startupTaskFinished);
    EXPECT_TRUE(ran.isEmpty());
    ASSERT_TRUE(finished.wait(2000));
    EXPECT_EQ(ran, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

    store->addStartupStep([&](LibraryStore&) { ran << QStringLiteral("late"); });
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.size(), 2);
}
