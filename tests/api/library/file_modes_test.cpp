// What the program writes is its user's alone: the program runs with every XDG folder (and the
// temporary folder) under a fresh root, stores a recording, searches, changes a setting, and then
// every file it left there is 0600 and every folder 0700, while it runs (with SQLite's side files
// present) and after it has stopped.

#include "api/library/harness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QFileInfo>
#include <QThread>
#include <sys/stat.h>

using namespace testing_support;

namespace {

// Every entry below `root` that is not one of `given` (the folders the test made itself), with
// its mode where it differs from 0600 for files and 0700 for folders.
QStringList wrongModes(const QString& root, const QStringList& given, int* seen) {
    QStringList wrong;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (given.contains(path)) continue;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;  // gone since it was listed
        ++*seen;
        const int mode = static_cast<int>(st.st_mode & 07777);
        bool fine = false;
        if (S_ISDIR(st.st_mode)) fine = mode == 0700;
        else if (S_ISREG(st.st_mode)) fine = mode == 0600;
        else fine = (mode & 077) == 0 || S_ISLNK(st.st_mode);  // sockets: nobody else's
        if (!fine) wrong << QStringLiteral("%1 %2").arg(QString::number(mode, 8), QDir(root).relativeFilePath(path));
    }
    return wrong;
}

}  // namespace

class FileModes : public HarnessTest {
protected:
    void SetUp() override {
        HarnessTest::SetUp();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The user's own folders exist beforehand at the usual 0755; what the program puts in
        // them is what is checked.
        const QStringList vars{"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "HOME", "TMPDIR"};
        for (const QString& var : vars) {
            const QString folder = root.file(var.toLower());
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                          QFileDevice::ExeOther));
            env.insert(var, folder);
            given << folder;
        }
        const QString runtime = root.file(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_TRUE(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        given << runtime;
        environment = env;
    }

    void expectPrivate(const char* when) {
        int seen = 0;
        const QStringList wrong = wrongModes(root.path(), given, &seen) + wrongModes(dataFolder(), {}, &seen);
        EXPECT_TRUE(wrong.isEmpty()) << when << ":\n" << wrong.join(QLatin1Char('\n')).toStdString();
        EXPECT_GT(seen, 0) << when;
    }

    TempFolder root;
    QStringList given;
};

TEST_F(FileModes, EverythingTheProgramWritesIsPrivate) {
    start();
    const QUuid id = QUuid::createUuid();
    ASSERT_EQ(upload(id, {}, {FormPart::field(QStringLiteral("title"), QStringLiteral("Vertrauliche Besprechung"))}).status, 202);
    const QJsonArray found = get(QStringLiteral("/api/v1/recordings?search=vertraulich")).array();
    ASSERT_EQ(found.size(), 1);
    ASSERT_EQ(json("PUT", QStringLiteral("/api/v1/speaker-profiles/consent"), QJsonObject{{"enabled", true}}).status, 200);
    // The settings reach their file in a later turn of the program's event loop than the answer
    // (with a lock file beside it meanwhile): the files are looked at once the write is done.
    const QString settings = root.file(QStringLiteral("xdg_config_home/org.quillbergcast.app/settings.ini"));
    const QDeadlineTimer written(5000);
    auto consentWritten = [&] {
        QFile file(settings);
        return !QFileInfo::exists(settings + QStringLiteral(".lock")) && file.open(QIODevice::ReadOnly) &&
               file.readAll().contains("speakerProfilingConsent=true");
    };
    while (!consentWritten() && !written.hasExpired()) QThread::msleep(5);
    ASSERT_TRUE(consentWritten());

    const QString index = root.file(QStringLiteral("xdg_cache_home/org.quillbergcast.app/SearchIndex"));
    const QStringList indexes = QDir(index).entryList({QStringLiteral("*.sqlite")}, QDir::Files);
    ASSERT_EQ(indexes.size(), 1) << "the search went through the index";
    EXPECT_TRUE(QFileInfo::exists(index + QLatin1Char('/') + indexes[0] + QStringLiteral("-wal")));
    expectPrivate("while it runs");

    EXPECT_EQ(stop(), 0);
    EXPECT_TRUE(QFileInfo::exists(root.file(QStringLiteral("xdg_config_home/org.quillbergcast.app/settings.ini"))));
    expectPrivate("after it stopped");
}
