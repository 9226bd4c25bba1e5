#pragma once
// A store over a real file in the test's own application data folder.

#include "common/testing.h"
#include "store/library_store.h"
#include "store_testing.h"

#include "platform/settings.h"
#include "platform/uuid.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace store_testing {

inline QDateTime at(qint64 secondsSince2023 = 0) { return QDateTime::fromSecsSinceEpoch(1'672'531'200 + secondsSince2023, Qt::UTC); }

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }

    void open() {
        store.reset();
        auto c = store::openContainer();
        ASSERT_TRUE(c.ok()) << c.errorMessage().toStdString();
        store = std::make_unique<store::LibraryStore>(*c);
    }
    // A fresh store object over the same file, as after a restart.
    void reopen() { open(); }

    store::RecordingEntity add(const QString& title, qint64 startedAt = 0, std::optional<qint64> endedAt = std::nullopt,
                            std::optional<QUuid> session = std::nullopt, QUuid id = QUuid::createUuid()) {
        store::RecordingEntity r(id, session, at(startedAt), endedAt ? std::optional<QDateTime>(at(*endedAt)) : std::nullopt,
                              platform::uuid::toText(id) + QStringLiteral(".m4a"), std::nullopt, QStringLiteral("mac"),
                              title.isNull() ? std::nullopt : std::optional<QString>(title));
        EXPECT_TRUE(store->context().insert(r));
        return r;
    }
    void save() {
        auto s = store->save();
        ASSERT_TRUE(s.ok()) << s.errorMessage().toStdString();
    }
    // A save that fails: a second recording with an id that is taken.
    platform::Status failingSave(const QUuid& takenID) {
        add(QStringLiteral("duplicate"), 0, std::nullopt, std::nullopt, takenID);
        return store->save();
    }
    // Runs SQL on the file over a connection of its own (to break or inspect it).
    static void sql(const char* statement) {
        testing_support::execSql(store::defaultStorePath(), statement);
    }
    static qint64 count(const char* query) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(store::defaultStorePath()).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        qint64 n = -1;
        if (sqlite3_prepare_v2(db, query, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(db);
        return n;
    }
    static QStringList titles(const QList<records::RecordingPayload>& entries) {
        QStringList out;
        for (const auto& e : entries) out << e.title.value_or(QStringLiteral("-"));
        return out;
    }

    std::unique_ptr<store::LibraryStore> store;
};

}  // namespace store_testing
