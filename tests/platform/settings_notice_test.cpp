// The change notice of the shared settings: one per key a write or removal changed; and what a
// write leaves in the file.

#include "common/small_disk.h"
#include "common/testing.h"
#include "platform/settings.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

TEST(SettingsNotice, OneNoticePerChangedKey) {
    testing_support::TempFolder folder;
    platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
    auto& settings = platform::Settings::shared();
    QStringList keys;
    QObject receiver;
    QObject::connect(&platform::SettingsNotice::shared(), &platform::SettingsNotice::changed, &receiver,
                     [&keys](const QString& key) { keys << key; });

    settings.setString(QStringLiteral("macClient.connectionMode"), QStringLiteral("local"));
    settings.setString(QStringLiteral("macClient.connectionMode"), QStringLiteral("local"));  // unchanged: no notice
    settings.setBoolean(QStringLiteral("speakerProfilingConsent"), true);
    settings.setData(QStringLiteral("blob"), QByteArray("x"));
    settings.remove(QStringLiteral("blob"));
    settings.remove(QStringLiteral("blob"));  // already gone: no notice
    EXPECT_EQ(keys, (QStringList{"macClient.connectionMode", "speakerProfilingConsent", "blob", "blob"}));

    // A settings file opened on its own is not the program's and says nothing.
    platform::Settings other(folder.file(QStringLiteral("other.ini")));
    other.setString(QStringLiteral("macClient.connectionMode"), QStringLiteral("relay"));
    EXPECT_EQ(keys.size(), 4);
}

// A write that would leave "@Invalid()" in the file (an empty list) removes the key, which reads
// back the same; a value equal to what an unset key means leaves the key unset.
TEST(Settings, NoInvalidValueAndNoUnchosenDefaultIsWritten) {
    testing_support::TempFolder folder;
    const QString file = folder.file(QStringLiteral("settings.ini"));
    platform::Settings::useFile(file);
    auto& settings = platform::Settings::shared();
    const QString people = QStringLiteral("rudoreSpeakerProfiler.people");
    settings.setStringList(people, {QStringLiteral("Anna")});
    settings.setStringList(people, {});
    EXPECT_FALSE(settings.contains(people));
    EXPECT_FALSE(settings.stringList(people));
    settings.setStringList(people, {});  // nothing stored: stays so
    settings.sync();
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_FALSE(written.readAll().contains("@Invalid()"));

    const QString mode = QStringLiteral("macClient.connectionMode");
    settings.setString(mode, QStringLiteral("relay"), QStringLiteral("relay"));
    EXPECT_FALSE(settings.contains(mode)) << "the default while unset stays unset";
    settings.setString(mode, QStringLiteral("local"), QStringLiteral("relay"));
    EXPECT_EQ(settings.string(mode), QStringLiteral("local"));
    settings.setString(mode, QStringLiteral("relay"), QStringLiteral("relay"));
    EXPECT_EQ(settings.string(mode), QStringLiteral("relay")) << "a stored choice goes back to the default when chosen";
    const QString consent = QStringLiteral("speakerProfilingConsent");
    settings.setBoolean(consent, false, false);
    EXPECT_FALSE(settings.contains(consent));
    settings.setBoolean(consent, true, false);
    EXPECT_EQ(settings.boolean(consent), true);
}

// A save now that the file cannot take (its folder read-only) is told as failed, though every
// QSettings of this process on that file would give the unwritten value back; one it takes, and
// one that leaves a key unset as the file has it, succeed.
TEST(Settings, ASaveNowTheFileDidNotTakeFails) {
    testing_support::TempFolder folder;
    const QString dir = folder.file(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(dir));
    platform::Settings settings(dir + QStringLiteral("/settings.ini"));
    const QString key = QStringLiteral("macBackend.startListID");
    settings.setString(key, QStringLiteral("A"));
    EXPECT_TRUE(settings.saveNow(key).ok());

    testing_support::SmallDisk readOnly(dir, 64 * 1024, true);
    if (!readOnly.mounted()) GTEST_SKIP() << readOnly.error.toStdString();
    settings.setString(key, QStringLiteral("B"));
    const auto refused = settings.saveNow(key);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.errorMessage().startsWith(QStringLiteral("Die Änderungen konnten nicht gespeichert werden: "))) << refused.errorMessage().toStdString();
    settings.remove(key);
    EXPECT_TRUE(settings.saveNow(key).ok()) << "the file (hidden by the mount) has no such key either";
}
