// The protection on the store file the application itself writes: inspected, backed up while
// the store holds its connection open, damaged, restored and opened again.

#include "backup/protection/backups.h"
#include "backup/protection/guard.h"
#include "backup/protection/inspection.h"
#include "backup/protection/locations.h"
#include "store/entities.h"
#include "store_fixture.h"

#include <QDir>
#include <gtest/gtest.h>

namespace MDP = backup;
using namespace backup_test;

namespace {
void addRecordings(persistence::Context& context, int count) {
    for (int i = 0; i < count; ++i) {
        const QUuid id = QUuid::createUuid();
        ASSERT_TRUE(context.insert(store::RecordingEntity(id, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt,
                                                       id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".m4a"),
                                                       std::nullopt, QStringLiteral("mac"), QStringLiteral("Aufnahme"))));
    }
    ASSERT_TRUE(context.save().ok());
}
}  // namespace

TEST(RealStore, BackedUpWhileOpenRestoredAfterDamageAndOpenedAgain) {
    IsolatedData data;
    const QString store = MDP::storePath();
    {
        auto container = store::openContainer(store);
        ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
        persistence::Context context(*container);
        addRecordings(context, 3);
        EXPECT_TRUE(MDP::inspect(store).isHealthyWithExactly(3));

        backup::RecordingAlertPresenter presenter;
        ASSERT_TRUE(MDP::prepareStoreForLaunch(store, std::nullopt, presenter).ok());
        EXPECT_TRUE(presenter.alerts().empty());
        ASSERT_EQ(MDP::listBackupsByDate().size(), 1u);  // the launch backup

        addRecordings(context, 2);
        auto delta = MDP::writeBackup(store, MDP::backupsFolder(), false);
        ASSERT_TRUE(delta.ok()) << delta.error().description().toStdString();
        EXPECT_EQ(delta->kind, MDP::BackupOutcome::Kind::delta);
    }

    writeBytes(store, QByteArray(20000, '\x33'));
    QFile::remove(store + QStringLiteral("-wal"));
    QFile::remove(store + QStringLiteral("-shm"));
    backup::RecordingAlertPresenter presenter({0});
    ASSERT_TRUE(MDP::prepareStoreForLaunch(store, std::nullopt, presenter).ok());
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_TRUE(presenter.alerts()[0].informativeText.contains(QStringLiteral("mit 5 Aufnahmen")));

    auto container = store::openContainer(store);
    ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
    persistence::Context context(*container);
    auto rows = context.fetch<store::RecordingEntity>();
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows->size(), 5);
}
