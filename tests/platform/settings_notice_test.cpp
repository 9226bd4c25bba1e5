// The change notice of the shared settings: one per key a write or removal changed.

#include "common/testing.h"
#include "platform/settings.h"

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
