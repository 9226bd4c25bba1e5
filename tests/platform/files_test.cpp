/*
 * Exercises the file helpers, the path functions and the settings store against real files, mostly
 * in temporary folders that belong to a single test. The file tests follow a write from its
 * temporary file to the final name, then look at what a failure or a broken-off write leaves
 * behind. Others cover names and paths that must be refused, deletion, and the fingerprint of a
 * file. The settings tests write through one object and read back through another, and check
 * permissions along the way. Modes are read from the file system itself, not from what a helper
 * reports.
 */
#include "common/small_disk.h"
#include "common/testing.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using testing_support::TempFolder;

namespace {
// Permission bits of the entry itself: lstat does not follow a link. A missing entry gives -1,
// which no real mode can equal because the mask leaves only values from 0 to 07777.
int modeOf(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return st.st_mode & 07777;
}
}  // namespace

// Without a third argument the file is private, 0600. The second write names 0644 and gets it, so
// the mode comes from the call and not from the file being replaced.
TEST(Files, AtomicWriteReplacesWithTheAskedPermissions) {
    TempFolder t;
    const QString target = t.file(QStringLiteral("state.json"));
    ASSERT_TRUE(files::writeAtomically(target, "first"));
    EXPECT_EQ(modeOf(target), 0600);
    ASSERT_TRUE(files::writeAtomically(target, "second", 0644));
    EXPECT_EQ(*files::readAll(target), QByteArray("second"));
    EXPECT_EQ(modeOf(target), 0644);
    // No temporary file is left beside the target.
    EXPECT_EQ(QDir(t.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// The write does not create the parent folder; it reports the failure with a text.
TEST(Files, AtomicWriteIntoAMissingFolderFailsAndLeavesNothing) {
    TempFolder t;
    auto s = files::writeAtomically(t.file(QStringLiteral("missing/x.json")), "x");
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(s.errorMessage().isEmpty());
}

// A write that fails names the folder and the reason in German, never the temporary file it
// went through (".state.json.tmp-…" means nothing to the person, and reaches the phone).
TEST(Files, AFailedAtomicWriteNamesItsFolderNotItsTemporaryFile) {
    TempFolder t;
    const QString readOnly = t.file(QStringLiteral("Nur-Lesen"));
    const QString full = t.file(QStringLiteral("Voll"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    ASSERT_TRUE(QDir().mkpath(full));
    // The third argument makes this disk read-only, as the expected text confirms. Mounting may
    // not be possible where the test runs, in which case it is skipped; once the first disk is
    // mounted, failing to mount the second counts as an error.
    testing_support::SmallDisk protectedDisk(readOnly, 64 * 1024, true);
    if (!protectedDisk.mounted()) GTEST_SKIP() << protectedDisk.error.toStdString();
    testing_support::SmallDisk fullDisk(full, 64 * 1024);
    ASSERT_TRUE(fullDisk.mounted()) << fullDisk.error.toStdString();
    ASSERT_TRUE(fullDisk.fill());
    // The two disks stop the write at different steps. On the read-only one the temporary file
    // cannot even be created ("nicht angelegt"); on the full one it is created, but its 16 KiB
    // find no room ("nicht geschrieben").
    const struct {
        QString folder;
        QString expected;
    } cases[] = {
        {readOnly, QStringLiteral("Datei im Ordner %1 nicht angelegt: Der Datenträger ist schreibgeschützt.").arg(readOnly)},
        {full, QStringLiteral("Datei im Ordner %1 nicht geschrieben: Auf dem Datenträger ist nicht genug Platz frei.").arg(full)},
    };
    for (const auto& c : cases) {
        const auto failed = files::writeAtomically(c.folder + QStringLiteral("/state.json"), QByteArray(16 * 1024, 'x'));
        ASSERT_FALSE(failed) << c.folder.toStdString();
        EXPECT_EQ(failed.errorMessage(), c.expected);
        // As the phone reads it: the folder's name alone.
        EXPECT_FALSE(platform::withoutLocalPaths(failed.errorMessage()).contains(QStringLiteral(".tmp-")));
        // The failed write must also clear away its temporary file. QDir::Hidden is needed because
        // these names begin with a dot and would otherwise be missing from the list even if they
        // were there.
        EXPECT_EQ(QDir(c.folder).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden), QStringList());
    }
}

// The folders created on the way are as private as the last one: both a and a/b/c have 0700. A
// path that leads through an ordinary file is an error.
TEST(Files, FoldersAreCreatedPrivate) {
    TempFolder t;
    const QString nested = t.file(QStringLiteral("a/b/c"));
    ASSERT_TRUE(files::makeFolder(nested));
    EXPECT_EQ(modeOf(nested), 0700);
    EXPECT_EQ(modeOf(t.file(QStringLiteral("a"))), 0700);
    QFile f(t.file(QStringLiteral("plain")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_FALSE(files::makeFolder(t.file(QStringLiteral("plain/sub"))).ok());
}

TEST(Files, ExclusiveCreateRefusesExistingFilesAndLinks) {
    TempFolder t;
    const QString p = t.file(QStringLiteral("body"));
    // On success the caller owns the descriptor and has to close it.
    auto fd = files::createExclusive(p, 0600);
    ASSERT_TRUE(fd.ok());
    ::close(*fd);
    EXPECT_FALSE(files::createExclusive(p, 0600).ok());
    // The name is taken by a link, whose target exists. The call must refuse the link and not open
    // what it points to.
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(t.file(QStringLiteral("link"))).constData()), 0);
    EXPECT_FALSE(files::createExclusive(t.file(QStringLiteral("link")), 0600).ok());
}

TEST(Files, LeftoverTemporariesAreRemovedAndNothingElse) {
    TempFolder t;
    // A write that never finished: its temporary file stays, the final name is untouched.
    auto unfinished = files::createTemporaryBeside(t.file(QStringLiteral("take.wav")));
    ASSERT_TRUE(unfinished);
    // Four bytes are written and the file is never moved to its final name, which is the state a
    // broken-off recording leaves.
    ASSERT_TRUE(files::writeAll(unfinished->fd, "half", 4));
    ::close(unfinished->fd);
    EXPECT_FALSE(QFile::exists(t.file(QStringLiteral("take.wav"))));
    const QString leftover = QFileInfo(unfinished->path).fileName();

    struct Keep {
        const char* name;
    };
    // Files of the same folder that are no temporaries of ours, hidden ones among them.
    for (const Keep& k : {Keep{"take.wav"}, Keep{".active-mac-capture.json"}, Keep{".track.m4a.finalizing.m4a"}, Keep{"x.tmp-abc"},
                          Keep{".tmp-abc"}, Keep{".note.tmp-ABC"}}) {
        // These writes go through temporaries of their own. Any that stayed behind would turn up
        // in the exact list and the count below.
        ASSERT_TRUE(files::writeAtomically(t.file(QString::fromLatin1(k.name)), "keep"));
    }
    const QString target = t.file(QStringLiteral("target"));
    ASSERT_TRUE(files::writeAtomically(target, "keep"));
    // The link and the folder after it have names that fit the pattern fully. They must stay
    // because of what they are, so the sweep has to check the type as well as the name.
    ASSERT_TRUE(QFile::link(target, t.file(QStringLiteral(".linked.tmp-abc"))));
    ASSERT_TRUE(QDir(t.path()).mkdir(QStringLiteral(".folder.tmp-abc")));

    // The result holds bare file names, not paths, and exactly the one that was removed.
    EXPECT_EQ(files::removeLeftoverTemporaries(t.path()), QStringList{leftover});
    EXPECT_FALSE(QFile::exists(unfinished->path));
    const QStringList left = QDir(t.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Nine entries remain: the six kept files, target, the link and the folder.
    EXPECT_EQ(left.size(), 9) << left.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(*files::readAll(target), QByteArray("keep"));
}

// What a sweep takes for a temporary of ours: "." and a final name, ".tmp-" and 1 to 13 of
// [0-9a-z] to the end, as createTemporaryBeside names them; nothing else.
TEST(Files, TemporaryNamesAreExactlyThoseOfUnfinishedWrites) {
    // Made only to learn a name that the helper really produces, then deleted. It ties the table
    // below to the generator: if the naming changes and the check does not, the first case fails.
    auto made = files::createTemporaryBeside(QDir::temp().filePath(QStringLiteral("take.wav")));
    ASSERT_TRUE(made);
    ::close(made->fd);
    const QString madeName = QFileInfo(made->path).fileName();
    QFile::remove(made->path);
    struct Case {
        QString name;
        bool temporary;
    } cases[] = {
        {madeName, true},
        {QStringLiteral(".take.wav.tmp-a"), true},
        {QStringLiteral(".a.tmp-0123456789abc"), true},   // 13 characters
        {QStringLiteral(".a.tmp-0123456789abcd"), false}, // 14
        {QStringLiteral(".a.tmp-"), false},
        {QStringLiteral("...tmp-a"), true},                // the final name is "."
        {QStringLiteral("..tmp-a"), false},                // no final name
        {QStringLiteral(".tmp-abc"), false},
        {QStringLiteral("x.tmp-abc"), false},
        {QStringLiteral(".note.tmp-ABC"), false},
        {QStringLiteral(".note.tmp-ab_c"), false},
        {QStringLiteral(".a.tmp-x.tmp-y"), true},
        {QStringLiteral(".a.tmp-x.bak"), false},
        {QStringLiteral(".a\nb.tmp-x"), false},
        {QStringLiteral(".a.tmp-x\n"), false},
        {QStringLiteral(".ä.tmp-x"), true},
    };
    // Two cases show how the name is split. In ".a.tmp-x.tmp-y" the last ".tmp-" counts, which
    // leaves "a.tmp-x" as the final name. The one that ends in a line break must fail, although a
    // regular expression closed with $ would accept it.
    for (const Case& c : cases) EXPECT_EQ(files::isTemporaryName(c.name), c.temporary) << c.name.toStdString();
}

// Works on the text of the paths; the folder need not exist. safeJoin takes a single name,
// safeJoinRelative also takes subfolders but refuses empty, "." and ".." parts.
TEST(Files, SafeJoinRefusesEverythingThatLeavesTheFolder) {
    const QString base = QStringLiteral("/data/Recordings");
    EXPECT_EQ(files::safeJoin(base, QStringLiteral("a.m4a")), QStringLiteral("/data/Recordings/a.m4a"));
    // Besides the ways out of the folder, the list has a name with a zero character, at which C
    // functions would cut it off, and one of 300 characters, longer than the 255 bytes a file name
    // may have.
    for (const QString& bad : QStringList{QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("/etc/passwd"),
                               QStringLiteral("a\\b"), QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QString(300, QLatin1Char('x'))}) {
        EXPECT_FALSE(files::safeJoin(base, bad)) << bad.toStdString();
    }
    EXPECT_EQ(files::safeJoinRelative(base, QStringLiteral("x/y.bin")), QStringLiteral("/data/Recordings/x/y.bin"));
    for (const char* bad : {"", "/abs", "a/../b", "a//b", "./a", "a\\b", "a/"}) {
        EXPECT_FALSE(files::safeJoinRelative(base, QString::fromLatin1(bad))) << bad;
    }
    EXPECT_TRUE(files::isInside(base, QStringLiteral("/data/Recordings/x")));
    // Shares all the letters of the base, so a plain prefix comparison would accept it; the match
    // has to end at a slash. The next path begins inside the folder but resolves to /data/x.
    EXPECT_FALSE(files::isInside(base, QStringLiteral("/data/Recordings2/x")));
    EXPECT_FALSE(files::isInside(base, QStringLiteral("/data/Recordings/../x")));
}

TEST(Files, FitFileNameKeepsTheExtensionWithin255Bytes) {
    // Each ä takes two bytes in UTF-8, so the name has 205 characters but 405 bytes. With five
    // bytes for ".docx", at most 250 are left, room for 125 of them.
    const QString longName = QString(200, QChar(0x00E4)) + QStringLiteral(".docx");  // 400 bytes of ä
    const QString fitted = files::fitFileName(longName);
    EXPECT_LE(fitted.toUtf8().size(), 255);
    EXPECT_TRUE(fitted.endsWith(QStringLiteral(".docx")));
    EXPECT_EQ(files::fitFileName(QStringLiteral("short.pdf")), QStringLiteral("short.pdf"));
}

TEST(Files, RemoveTreeDoesNotFollowLinks) {
    TempFolder outside, t;
    QFile keep(outside.file(QStringLiteral("keep.txt")));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("x");
    keep.close();
    ASSERT_TRUE(files::makeFolder(t.file(QStringLiteral("tree/sub"))));
    // The link sits inside the tree and points to a folder outside it. Removing the tree must
    // delete the link and leave keep.txt behind it alone.
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(t.file(QStringLiteral("tree/sub/out"))).constData()), 0);
    ASSERT_TRUE(files::removeTree(t.file(QStringLiteral("tree"))));
    EXPECT_FALSE(QFileInfo::exists(t.file(QStringLiteral("tree"))));
    EXPECT_TRUE(QFileInfo::exists(outside.file(QStringLiteral("keep.txt"))));
}

// The tests run with XDG folders below a root of their own, and no path may lead out of it. The
// private temporary folder has to lie inside the data folder, which is checked to be 0700.
TEST(Paths, EverythingLivesUnderTheXdgFolders) {
    const QString root = testing_support::xdgRoot();
    EXPECT_TRUE(paths::appDataFolder().startsWith(root));
    EXPECT_TRUE(paths::settingsFile().startsWith(root));
    EXPECT_TRUE(paths::cacheFolder().startsWith(root));
    EXPECT_TRUE(paths::privateTempFolder().startsWith(paths::appDataFolder()));
    ASSERT_TRUE(paths::ensureAppDataFolder());
    EXPECT_EQ(modeOf(paths::appDataFolder()), 0700);
}

// Each type is chosen for what text storage can lose: a slash in a string, an integer beyond 32
// bits, bytes with a zero among them, and a list of one entry, which in an INI file looks like a
// plain string. 0.25 is exact in binary, so it can be compared directly.
TEST(Settings, TypedValuesRoundTripThroughTheFile) {
    TempFolder t;
    const QString file = t.file(QStringLiteral("settings.ini"));
    {
        Settings s(file);
        s.setString(QStringLiteral("macBackend.capture.microphone"), QStringLiteral("Mikrofon / USB"));
        s.setBoolean(QStringLiteral("macBackend.flag"), true);
        s.setInteger(QStringLiteral("macBackend.count"), 1234567890123);
        s.setNumber(QStringLiteral("macBackend.ratio"), 0.25);
        // The length is given because the first byte is zero; without it the array would be empty.
        s.setData(QStringLiteral("macBackend.blob"), QByteArray("\x00\x01\xff", 3));
        s.setStringList(QStringLiteral("macBackend.list"), {QStringLiteral("one")});
        s.sync();
    }
    Settings s(file);
    EXPECT_EQ(s.string(QStringLiteral("macBackend.capture.microphone")), QStringLiteral("Mikrofon / USB"));
    EXPECT_EQ(s.boolean(QStringLiteral("macBackend.flag")), true);
    EXPECT_EQ(s.integer(QStringLiteral("macBackend.count")), 1234567890123);
    EXPECT_EQ(s.number(QStringLiteral("macBackend.ratio")), 0.25);
    EXPECT_EQ(s.data(QStringLiteral("macBackend.blob")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(s.stringList(QStringLiteral("macBackend.list")), QStringList{QStringLiteral("one")});
    // A missing key gives no value at all, unless the caller passes a default, which is then
    // returned.
    EXPECT_FALSE(s.string(QStringLiteral("missing")).has_value());
    EXPECT_EQ(s.integer(QStringLiteral("missing"), 7), 7);
}

TEST(Settings, TheFileIsTheUsersAloneThroughEveryWrite) {
    TempFolder t;
    // Written by QSettings on its own (when the object goes), never synced by hand.
    const QString fresh = t.file(QStringLiteral("fresh.ini"));
    {
        Settings s(fresh);
        s.setString(QStringLiteral("macBackend.a"), QStringLiteral("eins"));
    }
    EXPECT_EQ(Settings(fresh).string(QStringLiteral("macBackend.a")), QStringLiteral("eins"));
    EXPECT_EQ(modeOf(fresh), 0600);
    // A file an older build left at 0644 is narrowed and stays so.
    const QString old = t.file(QStringLiteral("old.ini"));
    ASSERT_TRUE(files::writeAtomically(old, "[General]\nmacBackend.b=zwei\n", 0644));
    {
        Settings s(old);
        // Narrowed by opening the file alone, before any value is set or written.
        EXPECT_EQ(modeOf(old), 0600);
        s.setString(QStringLiteral("macBackend.b"), QStringLiteral("drei"));
        s.sync();
        EXPECT_EQ(modeOf(old), 0600);
        // Removed behind QSettings' back: the next sync writes it private again.
        ASSERT_TRUE(QFile::remove(old));
        s.setString(QStringLiteral("macBackend.b"), QStringLiteral("vier"));
        s.sync();
    }
    EXPECT_EQ(modeOf(old), 0600);
    EXPECT_EQ(Settings(old).string(QStringLiteral("macBackend.b")), QStringLiteral("vier"));

    // The shared settings' folder is narrowed to 0700 as well.
    const QString folder = QFileInfo(paths::settingsFile()).absolutePath();
    // Widens the folder on purpose, so that the 0700 below can only come from constructing the
    // settings object.
    ASSERT_TRUE(files::makeFolder(folder, 0755, true));
    Settings own(paths::settingsFile());
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(paths::settingsFile()), 0600);
}

// The prefix is the first argument. An empty one fits everything, even empty data, and one longer
// than the data never fits.
TEST(Files, PrefixesOfBytes) {
    const struct {
        QByteArray prefix, data;
        bool result;
    } cases[] = {{"", "", true}, {"", "abc", true}, {"abc", "abc", true}, {"abcd", "abc", false}, {"abd", "abcd", false}, {"RIFF", "RIFF....WAVE", true}};
    for (const auto& c : cases) EXPECT_EQ(files::dataHasPrefix(c.prefix, c.data), c.result) << c.prefix.constData() << " / " << c.data.constData();
}

TEST(Files, SizeTimeAndFingerprint) {
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("audio.m4a"));
    // A missing file is told as an absent value here and as an error when it is opened. An empty
    // file, by contrast, is present with size 0.
    EXPECT_FALSE(files::fileSizeAndModificationDate(path).has_value());
    EXPECT_FALSE(files::openFileHandleForReading(path).ok());
    ASSERT_TRUE(files::writeAtomically(path, QByteArray()).ok());
    ASSERT_EQ(files::fileSizeAndModificationDate(path)->size, 0);
    ASSERT_TRUE(files::writeAtomically(path, "twelve bytes").ok());
    auto opened = files::openFileHandleForReading(path);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ((*opened)->pos(), 0);
    EXPECT_EQ((*opened)->readAll(), "twelve bytes");

    // The first entry is the access time, the second the modification time. A quarter of a second
    // is exact in binary, so the expected 1'700'000'000.25 carries no rounding.
    const timespec times[2] = {{1'700'000'000, 250'000'000}, {1'700'000'000, 250'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    const auto before = *files::fileSizeAndModificationDate(path);
    EXPECT_EQ(before.size, 12);
    EXPECT_DOUBLE_EQ(before.modificationTime, 1'700'000'000.25);
    const QString first = files::fileFingerprint(path, 220, before.size, before.modificationTime);
    EXPECT_TRUE(first.endsWith(QStringLiteral("-220")));
    // Four parts: the 64 characters for the path, the size, the time and the number passed in,
    // here 220. The comparisons below rely on this order, and on no part containing a hyphen.
    const QStringList parts = first.split(QLatin1Char('-'));
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[0].size(), 64);
    EXPECT_EQ(parts[1], QStringLiteral("12"));

    // A microsecond later: a nanosecond is below what a double holds at this magnitude.
    const timespec later[2] = {{1'700'000'000, 250'001'000}, {1'700'000'000, 250'001'000}};
    // Doubles near 1.7 billion lie about 0.24 microseconds apart, so one microsecond moves the
    // value by some four steps. Only the part for the time may change.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), later, 0), 0);
    const auto after = *files::fileSizeAndModificationDate(path);
    const QStringList changed = files::fileFingerprint(path, 220, after.size, after.modificationTime).split(QLatin1Char('-'));
    EXPECT_EQ(changed[0], parts[0]);
    EXPECT_EQ(changed[1], parts[1]);
    EXPECT_NE(changed[2], parts[2]) << "the time to its last bit";
    EXPECT_EQ(changed[3], parts[3]);
    // Goes one step further than a file time can be set here: nextafter gives the very next
    // double, and even that must change the text. A time printed with too few digits would fail.
    const QStringList lastBit =
        files::fileFingerprint(path, 220, before.size, std::nextafter(before.modificationTime, 2e9)).split(QLatin1Char('-'));
    EXPECT_NE(lastBit[2], parts[2]) << "the time to its last bit";

    // "./sub/.." is resolved although no folder sub exists, so both spellings of the path give the
    // same hash, while another file name gives a different one.
    EXPECT_EQ(files::standardizedPathSHA256(folder.path() + QStringLiteral("/./sub/../audio.m4a")), files::standardizedPathSHA256(path));
    EXPECT_NE(files::standardizedPathSHA256(folder.path() + QStringLiteral("/other.m4a")), files::standardizedPathSHA256(path));
}
