#include "store_fixture.h"

#include <QDir>
#include <QSignalSpy>

using store::LibraryStore;
using store::RecordingEntity;

using namespace store_testing;

class Migrations : public StoreTest {
protected:
    static qint64 writes() {
        return count("SELECT (SELECT TOTAL(Z_OPT) FROM ZMACBACKENDRECORDING) + (SELECT TOTAL(Z_OPT) FROM ZMACBACKENDRECORDINGKIND)");
    }
};

TEST_F(Migrations, OlderRowsAreBroughtUpToDateOnceAndASecondStartChangesNothing) {
    RecordingEntity old = add(QStringLiteral("alt"), 1);
    old.setSummaryConfigurationMigrated(std::nullopt);
    old.setCodexModel(QStringLiteral("openai::gpt"));
    old.setCodexReasoningEffort(QStringLiteral("low"));
    RecordingEntity overridden = add(QStringLiteral("eigen"), 2);
    overridden.setSummaryConfigurationMigrated(false);
    overridden.setCodexModel(QStringLiteral("openai::gpt"));
    overridden.setSummaryModelOverride(QStringLiteral("anthropic::claude"));
    RecordingEntity empty = add(QStringLiteral("leer"), 3);
    empty.setSummaryConfigurationMigrated(false);

    const QUuid versionID = QUuid::createUuid();
    RecordingEntity inlineSnapshot = add(QStringLiteral("inline"), 4);
    inlineSnapshot.setVersionsJSON(QStringLiteral(R"([{"id":"%1","versionNumber":1,"versionType":"summary","createdAt":"2023-01-01T00:00:00Z",)"
                                                  R"("isCurrent":true,"snapshot":{"transcripts":{},"summary":{"title":"Innen"}}}])")
                                       .arg(versionID.toString(QUuid::WithoutBraces)));

    const auto video = [&](const char* url, const char* tags) {
        RecordingEntity r = add(QString::fromLatin1(url), 5);
        r.setSourceURL(QString::fromLatin1(url));
        r.setTagsJSON(QString::fromLatin1(tags));
        return r;
    };
    RecordingEntity capital = video("https://www.youtube.com/watch?v=abc", R"(["Video"," Team "])");
    RecordingEntity current = video("https://youtu.be/abc", R"(["video","youtube"])");
    RecordingEntity playlist = video("https://www.youtube.com/watch?v=abc&list=x", R"(["Video"])");
    RecordingEntity damaged = video("https://youtu.be/abc", R"(["Video",1])");
    save();
    sql("UPDATE ZMACBACKENDRECORDINGKIND SET ZTITLE = 'Besprechung' WHERE ZID = 'meeting'");
    sql("DELETE FROM ZMACBACKENDRECORDINGKIND WHERE ZID = 'lesson'");
    // A file of an older program has none of the marks of finished migrations.
    sql("PRAGMA user_version = 0");

    reopen();
    const auto get = [&](const RecordingEntity& r) { return *store->recording(r.id()); };
    EXPECT_EQ(get(old).summaryModelOverride(), QStringLiteral("openai::gpt"));
    EXPECT_EQ(get(old).summaryReasoningEffortOverride(), QStringLiteral("low"));
    EXPECT_EQ(get(old).summaryConfigurationMigrated(), true);
    EXPECT_EQ(get(overridden).summaryModelOverride(), QStringLiteral("anthropic::claude"));
    EXPECT_EQ(get(empty).summaryConfigurationMigrated(), true);
    EXPECT_FALSE(get(empty).summaryModelOverride().has_value());

    QHash<QString, store::RecordingKind> kinds;
    for (const auto& k : store->recordingKinds(true)) kinds.insert(k.id, k);
    EXPECT_EQ(kinds.size(), 8);
    EXPECT_EQ(kinds.value(QStringLiteral("meeting")).title, QStringLiteral("Besprechung"));
    EXPECT_EQ(kinds.value(QStringLiteral("lesson")).title, QStringLiteral("Unterricht"));

    EXPECT_FALSE(get(inlineSnapshot).versionsJSON()->contains(QStringLiteral("snapshot")));
    EXPECT_EQ(store->version(inlineSnapshot.id(), versionID)->snapshot->summary.title, QStringLiteral("Innen"));

    EXPECT_EQ(get(capital).tagsJSON(), QStringLiteral(R"(["Team","video","youtube"])"));
    EXPECT_EQ(get(current).tagsJSON(), QStringLiteral(R"(["video","youtube"])"));
    EXPECT_EQ(get(playlist).tagsJSON(), QStringLiteral(R"(["Video"])"));
    EXPECT_EQ(get(damaged).tagsJSON(), QStringLiteral(R"(["Video",1])"));

    const qint64 before = writes();
    const QStringList snapshotFiles = QDir(store->versionSnapshotsDirectory() + QLatin1Char('/') + platform::uuid::toText(inlineSnapshot.id()))
                                          .entryList(QDir::Files);
    reopen();
    EXPECT_EQ(writes(), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ZMACBACKENDRECORDINGKIND"), 8);
    EXPECT_EQ(QDir(store->versionSnapshotsDirectory() + QLatin1Char('/') + platform::uuid::toText(inlineSnapshot.id())).entryList(QDir::Files),
              snapshotFiles);
}

TEST_F(Migrations, AMigratedStoreIsNotReadForThemAgainButAnOlderFileIs) {
    // The empty store this test began with was migrated at its first start.
    EXPECT_EQ(count("PRAGMA user_version"), LibraryStore::summaryConfigurationMark | LibraryStore::versionSnapshotsMark);

    // Rows in the old forms that no path of this program writes: a start that skips the two
    // migrations leaves them as they are.
    RecordingEntity old = add(QStringLiteral("alt"), 1);
    old.setSummaryConfigurationMigrated(std::nullopt);
    old.setCodexModel(QStringLiteral("openai::gpt"));
    const QUuid versionID = QUuid::createUuid();
    old.setVersionsJSON(QStringLiteral(R"([{"id":"%1","versionNumber":1,"versionType":"summary","createdAt":"2023-01-01T00:00:00Z",)"
                                       R"("isCurrent":true,"snapshot":{"transcripts":{},"summary":{"title":"Innen"}}}])")
                            .arg(versionID.toString(QUuid::WithoutBraces)));
    // The tag rule judges every start: a video recording whose link tag was taken away gets it back.
    RecordingEntity video = add(QStringLiteral("video"), 2);
    video.setSourceURL(QStringLiteral("https://youtu.be/abc"));
    video.setTagsJSON(QStringLiteral(R"(["video"])"));
    save();
    const qint64 before = count("SELECT TOTAL(Z_OPT) FROM ZMACBACKENDRECORDING WHERE ZTITLE = 'alt'");

    reopen();
    EXPECT_EQ(count("SELECT TOTAL(Z_OPT) FROM ZMACBACKENDRECORDING WHERE ZTITLE = 'alt'"), before);
    EXPECT_FALSE(store->recording(old.id())->summaryConfigurationMigrated().has_value());
    EXPECT_TRUE(store->recording(old.id())->versionsJSON()->contains(QStringLiteral("\"snapshot\"")));
    EXPECT_EQ(store->recording(video.id())->tagsJSON(), QStringLiteral(R"(["video","youtube"])"));

    // The same rows in a file without the marks are migrated, and the marks are set again.
    sql("PRAGMA user_version = 0");
    reopen();
    EXPECT_EQ(store->recording(old.id())->summaryConfigurationMigrated(), true);
    EXPECT_EQ(store->recording(old.id())->summaryModelOverride(), QStringLiteral("openai::gpt"));
    EXPECT_FALSE(store->recording(old.id())->versionsJSON()->contains(QStringLiteral("\"snapshot\"")));
    EXPECT_EQ(store->version(old.id(), versionID)->snapshot->summary.title, QStringLiteral("Innen"));
    EXPECT_EQ(count("PRAGMA user_version"), LibraryStore::summaryConfigurationMark | LibraryStore::versionSnapshotsMark);
}

// With the rows read ahead at opening (the program's start), the same read of the table judges
// the stored tags: the verdict is carried out where the start asks for it, or else by the
// start-up task's first step, and after a save made in between as well; a store whose tags keep
// the rule is written nothing.
TEST_F(Migrations, TagsJudgedWithTheRowsReadAheadAreBroughtUpToDateWhereTheVerdictIsTaken) {
    struct Ahead {
        Ahead() { LibraryStore::setReadListsAheadAtOpening(true); }
        ~Ahead() { LibraryStore::setReadListsAheadAtOpening(false); }
    } ahead;
    RecordingEntity video = add(QStringLiteral("video"), 1);
    video.setSourceURL(QStringLiteral("https://youtu.be/abc"));
    video.setTagsJSON(QStringLiteral(R"(["video"])"));
    add(QStringLiteral("ohne Link"), 2);
    save();
    const auto fixed = [&] { return count("SELECT COUNT(*) FROM ZMACBACKENDRECORDING WHERE ZTAGSJSON = '[\"video\",\"youtube\"]'"); };
    const auto takeAway = [&] { sql("UPDATE ZMACBACKENDRECORDING SET ZTAGSJSON = '[\"video\"]' WHERE ZSOURCEURL IS NOT NULL"); };

    reopen();
    store->finishOpeningChecks();
    EXPECT_EQ(fixed(), 1);
    EXPECT_EQ(store->recording(video.id())->tagsJSON(), QStringLiteral(R"(["video","youtube"])"));
    const qint64 once = writes();
    store->finishOpeningChecks();
    EXPECT_EQ(writes(), once);

    // Nobody asks: the start-up task takes it, first.
    takeAway();
    reopen();
    {
        QSignalSpy finished(store.get(), &LibraryStore::startupTaskFinished);
        ASSERT_TRUE(finished.wait(5000));
    }
    EXPECT_EQ(fixed(), 1);

    // A save between the opening and the verdict: the rows are read again, and judge again.
    takeAway();
    reopen();
    add(QStringLiteral("neu"), 3);
    save();
    store->finishOpeningChecks();
    EXPECT_EQ(fixed(), 1);

    // Tags that keep the rule: nothing is written.
    const qint64 kept = writes();
    reopen();
    store->finishOpeningChecks();
    EXPECT_EQ(writes(), kept);
}
