#pragma once
// The fake yt-dlp of these tests and the settings that point the downloader at it.

#include "import/youtube_downloader.h"

#include "common/testing.h"
#include "platform/paths.h"
#include "platform/settings.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace import_testing {

inline QString fakeYtDlp() { return testing_support::sourcePath(QStringLiteral("tests/import/fake_yt_dlp.py")); }

// Points the three settings at the fake, this machine's ffmpeg and (when given) a deno.
inline void useDownloader(const QString& ytDlp = fakeYtDlp(), const QString& deno = {}) {
    auto& s = platform::Settings::shared();
    s.setString(QString::fromLatin1(importing::kYtDlpPathKey), ytDlp);
    s.setString(QString::fromLatin1(importing::kFfmpegPathKey), QStandardPaths::findExecutable(QStringLiteral("ffmpeg")));
    s.setString(QString::fromLatin1(importing::kDenoPathKey), deno);
}

// An executable file that does nothing, standing in for a program that is only passed on.
inline QString idleProgram(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// The downloader's working folders that exist now.
inline QStringList workingFolders() {
    return QDir(platform::paths::privateTempFolder())
        .entryList({importing::kWorkingFolderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace import_testing
