#include "common/testing.h"
#include "store/entities.h"
#include "store_testing.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

using store::RecordingEntity;
using store::RecordingKindEntity;

using testing_support::TempFolder;

namespace {

QStringList tablesOf(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    QStringList out;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

RecordingEntity newRecording(const QUuid& id = QUuid::createUuid()) {
    return RecordingEntity(id, std::nullopt, QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC), std::nullopt,
                               QStringLiteral("a.m4a"), std::nullopt, QStringLiteral("mac"), QStringLiteral("Titel"));
}

}  // namespace

TEST(Entities, SchemaHasTheFiveTablesAndTheRecordingItsSeventyTwoAttributes) {
    const auto& e = RecordingEntity::entitySpec();
    ASSERT_EQ(e.attributeCount(), 72);
    ASSERT_EQ(RecordingEntity::A::count, 72);
    QStringList required;
    for (int i = 0; i < e.attributeCount(); ++i) {
        if (!e.attribute(i).optional) required << QString::fromLatin1(e.attribute(i).name);
    }
    EXPECT_EQ(required, (QStringList{"id", "createdAt", "startedAt", "audioFilename", "status", "processingPhase",
                                     "processingCurrent", "processingTotal", "source", "tagsJSON", "lifecycleState"}));
    EXPECT_EQ(QString::fromLatin1(e.attribute(RecordingEntity::A::importedFromAssistant).name), QStringLiteral("importedFromAssistant"));
    EXPECT_EQ(e.column(RecordingEntity::A::startedAt), QByteArray("ZSTARTEDAT"));

    TempFolder t;
    const QString path = t.file(QStringLiteral("default.store"));
    ASSERT_TRUE(store::openContainer(path).ok());
    // Beside the five, one table for each long text of a recording.
    QStringList tables{"ZMACBACKENDLIST", "ZMACBACKENDLOCATIONRULE", "ZMACBACKENDRECORDING", "ZMACBACKENDRECORDINGKIND",
                       "ZMACBACKENDSTANDALONENOTE", "Z_METADATA"};
    for (const char* column : {"ZVERSIONSJSON", "ZAUDIOVERSIONSJSON", "ZMARKERTOPICSJSON", "ZSUMMARYBLOCKSOURCESJSON", "ZACTIONITEMSJSON",
                               "ZCONTEXTDOCUMENTSJSON", "ZCHATMESSAGESJSON", "ZPROCESSINGLOGJSON", "ZTRANSCRIPT", "ZTRANSCRIPTSJSON", "ZSEGMENTSJSON"})
        tables << QStringLiteral("ZMACBACKENDRECORDING_VALUE_") + QLatin1String(column);
    tables.sort();
    EXPECT_EQ(tablesOf(path), tables);
    auto c = store::openContainer(path);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(*(*c)->recordedVersion(), QStringLiteral("1.1.0"));
    // The long texts are the last columns, so that reading a list entry never steps over them.
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2((*c)->handle(), "PRAGMA table_info(ZMACBACKENDRECORDING)", -1, &s, nullptr), SQLITE_OK);
    QStringList columns;
    while (sqlite3_step(s) == SQLITE_ROW) columns << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    sqlite3_finalize(s);
    ASSERT_EQ(columns.size(), 75);
    EXPECT_EQ(columns.last(), QStringLiteral("ZSEGMENTSJSON"));
    EXPECT_LT(columns.indexOf(QStringLiteral("ZAUDIOPERMANENTLYDELETED")), columns.indexOf(QStringLiteral("ZVERSIONSJSON")));
}

TEST(Entities, NewRecordingStartsWithTheFixedValuesAndEverythingElseAbsent) {
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const QUuid id = QUuid::createUuid();
    RecordingEntity r = newRecording(id);
    EXPECT_EQ(r.id(), id);
    EXPECT_GE(r.createdAt(), before);
    EXPECT_NE(r.createdAt(), r.startedAt());
    EXPECT_EQ(r.status(), QStringLiteral("uploaded"));
    EXPECT_EQ(r.processingPhase(), QStringLiteral("queued"));
    EXPECT_EQ(r.processingCurrent(), 0);
    EXPECT_EQ(r.processingTotal(), 0);
    EXPECT_EQ(r.summaryConfigurationMigrated(), true);
    EXPECT_EQ(r.includeNotesInSummary(), true);
    EXPECT_EQ(r.tagsJSON(), QStringLiteral("[]"));
    EXPECT_EQ(r.listIDsJSON(), QStringLiteral("[]"));
    EXPECT_EQ(r.lifecycleState(), QStringLiteral("active"));
    EXPECT_EQ(r.summaryOutdated(), false);
    EXPECT_EQ(r.recordingKindRawValue(), QStringLiteral("general"));
    EXPECT_EQ(r.deleteAudioAfterProcessing(), false);
    EXPECT_EQ(r.audioPermanentlyDeleted(), false);
    EXPECT_EQ(r.importedFromAssistant(), false);
    EXPECT_EQ(r.sessionKey(), id);
    // Every other optional attribute, the JSON columns among them, is absent.
    const QSet<int> set{RecordingEntity::A::title, RecordingEntity::A::summaryConfigurationMigrated,
                        RecordingEntity::A::includeNotesInSummary, RecordingEntity::A::summaryOutdated, RecordingEntity::A::listIDsJSON,
                        RecordingEntity::A::recordingKindRawValue, RecordingEntity::A::deleteAudioAfterProcessing,
                        RecordingEntity::A::audioPermanentlyDeleted, RecordingEntity::A::importedFromAssistant};
    const auto& e = RecordingEntity::entitySpec();
    for (int i = 0; i < e.attributeCount(); ++i) {
        if (!e.attribute(i).optional || set.contains(i)) continue;
        EXPECT_TRUE(persistence::isAbsent(r.value(i))) << e.attribute(i).name;
    }
}

TEST(Entities, TwoRowsWithOneIdCannotBothBeStoredAndOneWriteChangesOneAttribute) {
    TempFolder t;
    auto c = store::openContainer(t.file(QStringLiteral("default.store")));
    ASSERT_TRUE(c.ok());
    persistence::Context context(*c);
    const QUuid id = QUuid::createUuid();
    ASSERT_TRUE(context.insert(newRecording(id)));
    ASSERT_TRUE(context.save());
    ASSERT_TRUE(context.insert(newRecording(id)));
    EXPECT_FALSE(context.save().ok());

    auto rows = context.fetch<RecordingEntity>();
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1);
    RecordingEntity r = rows->first();
    r.setStatus(QStringLiteral("completed"));
    ASSERT_TRUE(context.save());
    EXPECT_EQ(r.processingPhase(), QStringLiteral("queued"));
    EXPECT_EQ(r.processingCurrent(), 0);

    // Kind ids are texts compared exactly.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(context.insert(RecordingKindEntity(QStringLiteral("general"), QStringLiteral("Allgemein"), QString(), true, true, now, now)));
    ASSERT_TRUE(context.insert(RecordingKindEntity(QStringLiteral("General"), QStringLiteral("Other"), QString(), false, true, now, now)));
    ASSERT_TRUE(context.save());
    auto kinds = context.fetch<RecordingKindEntity>({persistence::Predicate::equals(RecordingKindEntity::A::id, QStringLiteral("General")), {}, {}, {}});
    ASSERT_EQ(kinds->size(), 1);
    EXPECT_EQ(kinds->first().title(), QStringLiteral("Other"));

    // A list made without a slug reads back without one, not with an empty text.
    ASSERT_TRUE(context.insert(store::ListEntity(QUuid::createUuid(), QStringLiteral("L"), QStringLiteral("manual"), std::nullopt, false, 6, QStringLiteral("{}"))));
    ASSERT_TRUE(context.save());
    persistence::Context fresh(*c);
    auto lists = fresh.fetch<store::ListEntity>();
    ASSERT_EQ(lists->size(), 1);
    EXPECT_FALSE(lists->first().slug().has_value());
}
