#pragma once
// Application data folders for the archive tests: a real store with recordings, a recordings
// folder with every kind of file a library keeps, speaker profile files and settings; and a
// picture of all of it to compare byte for byte.

#include <QByteArray>
#include <QMap>
#include <QString>

namespace archive_test {

// Makes `folder` the application data folder and `folder`/settings.ini the settings file, with
// the folder stand-in as the archives' speaker profiles.
void useDataFolder(const QString& folder);

struct Content {
    int recordings = 3;
    QByteArray seed = "A";        // varies the file contents between data sets
    qint64 largeFileBytes = 0;    // one extra file of this size (to get several records)
};
// Fills the current data folder.
void populate(const Content& content);

// Every file below "Recordings" and "SpeakerProfiles" (path -> bytes), the recording count of the
// store and the speaker settings, as one comparable value.
struct Picture {
    QMap<QString, QByteArray> files;
    qint64 recordings = -1;
    QMap<QString, QString> speakerSettings;
    bool operator==(const Picture&) const = default;
};
Picture picture();

QByteArray fileBytes(const QString& path);
bool hasStagingFolder();

inline const QString kPassphrase = QStringLiteral("richtig langes Passwort");

}  // namespace archive_test
