// The page-delta file: its byte layout, the header checks and the chain rebuild.

#include "backup/protection/backups.h"
#include "backup/protection/delta.h"
#include "backup/protection/inspection.h"
#include "store_fixture.h"

#include <QFile>
#include <gtest/gtest.h>
#include <random>

namespace MDP = backup;
using Kind = MDP::ProtectionError::Kind;
using namespace backup_test;

namespace {

// 47 characters, all ASCII, so 47 bytes in UTF-8. The offsets and sizes that the layout tests
// expect (83, 130, 138, 4234) are worked out from this length; a longer or shorter name moves them
// all.
const QString kBase = QStringLiteral("QuillbergcastMacBase-20240102-030405-678.sqlite");

// A file that looks like an SQLite database to the page-size reader: `pages` pages of
// `pageSize` bytes, filled from `seed`, with the page size at offset 16.
QByteArray synthetic(int pageSize, int pages, unsigned seed) {
    // The sequence of mt19937 is fixed by the C++ standard, so the same size, count and seed give
    // the same bytes on each call. The test of identical files relies on this when it builds its
    // two files from two calls.
    std::mt19937 rng(seed);
    QByteArray bytes(pageSize * pages, Qt::Uninitialized);
    for (char& b : bytes) b = static_cast<char>(rng());
    // The header field is 16 bits wide, big-endian, and cannot hold 65536, so SQLite stores 1 for
    // that size. 4096 becomes the bytes 0x10 0x00. The two bytes are set after the random fill,
    // which would otherwise leave a meaningless size there.
    const int field = pageSize == 65536 ? 1 : pageSize;
    bytes[16] = static_cast<char>(field >> 8);
    bytes[17] = static_cast<char>(field & 0xff);
    return bytes;
}

// Little-endian, lowest byte first: le(4096, 4) gives 00 10 00 00. Bits of v above the requested
// width are dropped without notice, so the width has to fit the value.
QByteArray le(quint64 v, int bytes) {
    QByteArray out;
    for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
}

// A changed page as the delta stores it: its number, counted from 1, then its content. Nothing
// here ties the length of the content to the page size; the caller has to pass exactly one page.
struct Record {
    quint64 page;
    QByteArray bytes;
};

// Puts a delta together by hand, independently of the writer, and checks nothing, so that tests
// can build files the writer would refuse. The order is magic, page size (4), page count (8),
// record count (8), the two name lengths (4 each), both names, then the records in the order
// given. The fixed part is 36 bytes. The record count is always the true one; a test that wants a
// false count has to patch offset 20 itself.
QByteArray craftDelta(quint32 pageSize, quint64 pageCount, const std::vector<Record>& records, const QByteArray& base,
                      const QByteArray& parent) {
    QByteArray out("MCDLT001");
    out += le(pageSize, 4) + le(pageCount, 8) + le(records.size(), 8) + le(base.size(), 4) + le(parent.size(), 4) + base + parent;
    for (const Record& r : records) out += le(r.page, 8) + r.bytes;
    return out;
}

// The inverse of le(): it starts at the highest byte and shifts down to the lowest. The cast to
// unsigned char is needed because a plain char may be signed, and a byte such as 0xff would then
// fill all the upper bits of v.
quint64 readLe(const QByteArray& b, int offset, int bytes) {
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(offset + i));
    return v;
}

// Base, deltas and rebuilt files of a test share one folder, since a delta names its parent only
// by file name and the chain is looked up in the folder passed along with it. Each test gets a
// folder of its own.
class DeltaChain : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.file(name); }
    // The number is padded to three digits, so 1 gives "-001-X.delta". Numbers up to 999 keep
    // names of equal length.
    QString deltaName(int i) const { return QStringLiteral("QuillbergcastMacDelta-20240102-030405-%1-X.delta").arg(i, 3, 10, QLatin1Char('0')); }
    testing_support::TempFolder dir;
};

}  // namespace

// Pins the format byte by byte, so that a change of layout shows up even if writer and reader
// change together. The sizes add up as 36 fixed bytes, two names of 47, a page number of 8 and one
// page of 4096: 4234.
TEST(DeltaFile, ByteLayoutOfOneChangedPage) {
    testing_support::TempFolder dir;
    QByteArray parent = synthetic(4096, 3, 1);
    QByteArray current = parent;
    // An XOR with a nonzero value is certain to change the byte. Offset 4106 lies in the second
    // page, which the record has to number 2, and leaves the page-size field in the first page
    // alone.
    current[4096 + 10] = static_cast<char>(current[4096 + 10] ^ 0x5a);
    writeBytes(dir.file(QStringLiteral("parent")), parent);
    writeBytes(dir.file(QStringLiteral("current")), current);

    auto changed = MDP::writeDelta(dir.file(QStringLiteral("parent")), dir.file(QStringLiteral("current")), kBase, kBase,
                                   dir.file(QStringLiteral("out.delta")));
    ASSERT_TRUE(changed.ok()) << changed.error().description().toStdString();
    EXPECT_EQ(*changed, 1u);
    const QByteArray d = readBytes(dir.file(QStringLiteral("out.delta")));
    ASSERT_EQ(d.size(), 4234);
    EXPECT_EQ(d.left(8), QByteArray("\x4D\x43\x44\x4C\x54\x30\x30\x31"));
    EXPECT_EQ(readLe(d, 8, 4), 4096u);
    EXPECT_EQ(readLe(d, 12, 8), 3u);
    EXPECT_EQ(readLe(d, 20, 8), 1u);
    EXPECT_EQ(readLe(d, 28, 4), 47u);
    EXPECT_EQ(readLe(d, 32, 4), 47u);
    EXPECT_EQ(d.mid(36, 47), kBase.toUtf8());
    EXPECT_EQ(d.mid(83, 47), kBase.toUtf8());
    EXPECT_EQ(readLe(d, 130, 8), 2u);
    // mid(138) runs to the end of the file, so this also shows that nothing follows the one
    // record.
    EXPECT_EQ(d.mid(138), current.mid(4096, 4096));

    auto header = MDP::readDeltaHeader(dir.file(QStringLiteral("out.delta")));
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->pageSize, 4096);
    EXPECT_EQ(header->pageCount, 3u);
    EXPECT_EQ(header->changedPageCount, 1u);
    EXPECT_EQ(header->baseName, kBase);
    EXPECT_EQ(header->parentName, kBase);
}

TEST(DeltaFile, IdenticalFilesGiveAnEmptyDelta) {
    testing_support::TempFolder dir;
    writeBytes(dir.file(QStringLiteral("a")), synthetic(1024, 5, 7));
    writeBytes(dir.file(QStringLiteral("b")), synthetic(1024, 5, 7));
    // The parent's name is only written into the header: no p.delta exists in the folder, and the
    // write still succeeds. Its 7 bytes explain the size expected below, 36 + 47 + 7 = 90, with no
    // record after the names.
    auto changed = MDP::writeDelta(dir.file(QStringLiteral("a")), dir.file(QStringLiteral("b")), kBase, QStringLiteral("p.delta"),
                                   dir.file(QStringLiteral("out.delta")));
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(*changed, 0u);
    const QByteArray d = readBytes(dir.file(QStringLiteral("out.delta")));
    EXPECT_EQ(d.size(), 36 + 47 + 7);
    EXPECT_EQ(readLe(d, 20, 8), 0u);
}

TEST(DeltaFile, WriterRefusals) {
    testing_support::TempFolder dir;
    writeBytes(dir.file(QStringLiteral("db512")), synthetic(512, 4, 1));
    writeBytes(dir.file(QStringLiteral("db1024")), synthetic(1024, 4, 1));
    writeBytes(dir.file(QStringLiteral("empty")), {});
    QByteArray ragged = synthetic(512, 4, 2);
    // Leaves 2045 bytes: three full pages of 512 and a torn fourth. The page-size field at the
    // start is still valid, so it is the length that gets the file refused.
    ragged.chop(3);
    writeBytes(dir.file(QStringLiteral("ragged")), ragged);
    // One byte over the limit; the header test further down accepts a name of 4096 bytes.
    const QString longName(4097, QLatin1Char('n'));
    struct Case {
        const char* name;
        QString parent, current, baseName;
    };
    const std::vector<Case> cases = {
        {"parent of length 0", QStringLiteral("empty"), QStringLiteral("db512"), kBase},
        {"different page sizes", QStringLiteral("db1024"), QStringLiteral("db512"), kBase},
        {"current not whole pages", QStringLiteral("db512"), QStringLiteral("ragged"), kBase},
        {"name of 4,097 bytes", QStringLiteral("db512"), QStringLiteral("db512"), longName},
    };
    for (const auto& c : cases) {
        auto r = MDP::writeDelta(dir.file(c.parent), dir.file(c.current), c.baseName, kBase, dir.file(QStringLiteral("o.delta")));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().kind, Kind::invalidBackupFormat) << c.name;
    }
    // Both inputs are sound here and the output folder is missing, so the failure comes from
    // creating the file. The test compares the whole German message, which means that rewording it
    // breaks this check.
    auto r = MDP::writeDelta(dir.file(QStringLiteral("db512")), dir.file(QStringLiteral("db512")), kBase, kBase,
                             dir.file(QStringLiteral("no/such/folder/o.delta")));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().description(),
              QStringLiteral("SQLite-Fehler: Die inkrementelle Sicherungsdatei konnte nicht erstellt werden."));
}

TEST(DeltaFile, PageSizeFieldOfTheDatabaseHeader) {
    testing_support::TempFolder dir;
    struct Case {
        int field;
        qint64 expected;  // 0: refused
    };
    for (const Case c : {Case{1, 65536}, Case{512, 512}, Case{4096, 4096}, Case{32768, 32768}, Case{1000, 0}, Case{256, 0},
                         Case{0, 0}}) {
        // All other bytes stay zero, even where a real database carries its signature, so the
        // accepted cases show that the size field alone decides. Sizes must be powers of two from
        // 512 to 65536: 1000 fails the first condition, 256 the second. 32768 has 0x80 as its high
        // byte, which would come out negative if it were read as a signed char.
        QByteArray bytes(100, '\0');
        bytes[16] = static_cast<char>(c.field >> 8);
        bytes[17] = static_cast<char>(c.field & 0xff);
        writeBytes(dir.file(QStringLiteral("h")), bytes);
        auto size = MDP::sqlitePageSize(dir.file(QStringLiteral("h")));
        if (c.expected) {
            ASSERT_TRUE(size.ok()) << c.field;
            EXPECT_EQ(*size, c.expected);
        } else {
            ASSERT_FALSE(size.ok()) << c.field;
            EXPECT_EQ(size.error().kind, Kind::invalidBackupFormat);
        }
    }
    // With 17 bytes the last offset is 16, so the file ends between the two bytes of the size
    // field.
    writeBytes(dir.file(QStringLiteral("short")), QByteArray(17, '\0'));
    EXPECT_EQ(MDP::sqlitePageSize(dir.file(QStringLiteral("short"))).error().kind, Kind::invalidBackupFormat);
}

TEST(DeltaFile, HeaderChecks) {
    testing_support::TempFolder dir;
    // A complete header with no records, 130 bytes long. Each bad file differs from a header like
    // this in one respect, so a refusal can be put down to that one check.
    const QByteArray good = craftDelta(512, 2, {}, kBase.toUtf8(), kBase.toUtf8());
    std::vector<std::pair<const char*, QByteArray>> bad;
    for (int i = 0; i < 8; ++i) {
        QByteArray b = good;
        b[i] = static_cast<char>(b[i] ^ 0x01);
        bad.emplace_back("magic byte changed", b);
    }
    bad.emplace_back("page size 256", craftDelta(256, 2, {}, kBase.toUtf8(), kBase.toUtf8()));
    bad.emplace_back("page size 131072", craftDelta(131072, 2, {}, kBase.toUtf8(), kBase.toUtf8()));
    bad.emplace_back("page size 1000", craftDelta(1000, 2, {}, kBase.toUtf8(), kBase.toUtf8()));
    bad.emplace_back("page count 0", craftDelta(512, 0, {}, kBase.toUtf8(), kBase.toUtf8()));
    // The first value that no longer fits 32 bits. The accepted header at the end of this test
    // carries 0xffffffff, one less, so the two fix the limit from both sides.
    bad.emplace_back("page count 2^32", craftDelta(512, quint64(1) << 32, {}, kBase.toUtf8(), kBase.toUtf8()));
    bad.emplace_back("empty base name", craftDelta(512, 2, {}, QByteArray(), kBase.toUtf8()));
    bad.emplace_back("name of 4,097 bytes", craftDelta(512, 2, {}, QByteArray(4097, 'n'), kBase.toUtf8()));
    bad.emplace_back("name with a slash", craftDelta(512, 2, {}, "../x.sqlite", kBase.toUtf8()));
    bad.emplace_back("name not UTF-8", craftDelta(512, 2, {}, "a\xff\xfe", kBase.toUtf8()));
    bad.emplace_back("ends inside the names", good.left(good.size() - 3));
    // 20 bytes hold the magic, the page size and the page count, and stop just where the number of
    // changed pages would begin.
    bad.emplace_back("ends inside the fixed header", good.left(20));
    {
        QByteArray b = good;  // changedPageCount 3 > pageCount 2
        // craftDelta() writes the true number of records, so the false count is put over it at
        // offset 20, the 8-byte field that follows the page count.
        b.replace(20, 8, le(3, 8));
        bad.emplace_back("more changed pages than pages", b);
    }
    for (const auto& [name, bytes] : bad) {
        writeBytes(dir.file(QStringLiteral("h.delta")), bytes);
        auto h = MDP::readDeltaHeader(dir.file(QStringLiteral("h.delta")));
        ASSERT_FALSE(h.ok()) << name;
        EXPECT_EQ(h.error().kind, Kind::invalidBackupFormat) << name;
    }
    // The largest allowed values together: page size 65536, 2^32 - 1 pages and a name of 4096
    // bytes, next to a parent name of a single byte. The file is only 4133 bytes long and neither
    // named file exists, so reading a header depends on neither the pages nor the parents.
    writeBytes(dir.file(QStringLiteral("h.delta")), craftDelta(65536, 0xffffffffULL, {}, QByteArray(4096, 'n'), "p"));
    EXPECT_TRUE(MDP::readDeltaHeader(dir.file(QStringLiteral("h.delta"))).ok());
}

TEST_F(DeltaChain, GrowingByZeroPagesAndShrinkingRebuildExactly) {
    const QByteArray base = synthetic(512, 4, 3);
    writeBytes(path(kBase), base);
    // Grown by two zero pages and one changed page: the zero pages are not recorded.
    QByteArray grown = base + QByteArray(1024, '\0');
    // Page 1 is the only page that needs a record. The file grows from 4 to 6 pages, and the page
    // count in the header is enough to bring back the two zero pages.
    grown[100] = 'G';
    writeBytes(path(QStringLiteral("grown")), grown);
    ASSERT_EQ(*MDP::writeDelta(path(kBase), path(QStringLiteral("grown")), kBase, kBase, path(deltaName(1))), 1u);
    EXPECT_EQ(readLe(readBytes(path(deltaName(1))), 12, 8), 6u);
    ASSERT_TRUE(MDP::restoreChain(path(deltaName(1)), dir.path(), path(QStringLiteral("r1"))).ok());
    EXPECT_EQ(readBytes(path(QStringLiteral("r1"))), grown);

    // Shrunk to two pages: the rebuild cuts the parent.
    const QByteArray shrunk = grown.left(1024);
    writeBytes(path(QStringLiteral("shrunk")), shrunk);
    // The file that is compared and the parent name that is recorded are separate arguments: the
    // bytes come from the rebuilt r1, while the header names the delta r1 was rebuilt from. Both
    // remaining pages are equal, so the shrinking is carried by the page count alone, with 0
    // records.
    ASSERT_EQ(*MDP::writeDelta(path(QStringLiteral("r1")), path(QStringLiteral("shrunk")), kBase, deltaName(1), path(deltaName(2))), 0u);
    EXPECT_EQ(readLe(readBytes(path(deltaName(2))), 12, 8), 2u);
    ASSERT_TRUE(MDP::restoreChain(path(deltaName(2)), dir.path(), path(QStringLiteral("r2"))).ok());
    EXPECT_EQ(readBytes(path(QStringLiteral("r2"))), shrunk);
    // A destination that exists already is refused.
    EXPECT_EQ(MDP::restoreChain(path(deltaName(2)), dir.path(), path(QStringLiteral("r2"))).error().kind, Kind::fileSystem);
}

// Chains that grow, cut and grow again across levels, and a base that ends in a partial page:
// reading a chain in place gives exactly the bytes its rebuild writes, a delta written against
// the chain is the delta written against the rebuilt file, and the comparison with a file sees
// a single changed byte and a missing or extra page.
TEST_F(DeltaChain, ReadingAChainInPlaceGivesTheBytesOfItsRebuild) {
    const int ps = 512;
    QByteArray base = synthetic(ps, 4, 11);
    writeBytes(path(kBase), base);
    const QByteArray b = kBase.toUtf8();
    // p1 is the base's own first page, so its record in the first delta changes nothing, and the
    // page-size field stays valid in all states of the chain. The writer needs that field when it
    // gets these states further down.
    const QByteArray p5(ps, '5'), p4(ps, '4'), p1 = base.left(ps);
    writeBytes(path(deltaName(1)), craftDelta(ps, 6, {{1, p1}, {5, p5}}, b, b));                      // grows to 6
    // The cut must also hide older content from later levels. When the next delta grows to 5
    // pages, pages 3 and 5 have no record there and must read as zeros, not as the base's page 3
    // or the '5' page of the first delta.
    writeBytes(path(deltaName(2)), craftDelta(ps, 2, {}, b, deltaName(1).toUtf8()));                   // cut to 2
    writeBytes(path(deltaName(3)), craftDelta(ps, 5, {{4, p4}}, b, deltaName(2).toUtf8()));            // grows to 5
    const QString partialBase = QStringLiteral("QuillbergcastMacBase-20240102-030405-999.sqlite");
    writeBytes(path(partialBase), base + QByteArray(100, 'x'));

    for (const QString& top : {kBase, deltaName(1), deltaName(2), deltaName(3), partialBase}) {
        SCOPED_TRACE(top.toStdString());
        const QString rebuilt = path(QStringLiteral("rebuilt-") + top);
        ASSERT_TRUE(MDP::restoreChain(path(top), dir.path(), rebuilt).ok());
        const QByteArray expected = readBytes(rebuilt);

        auto reader = MDP::ChainReader::open(path(top), dir.path());
        ASSERT_TRUE(reader.ok()) << reader.error().description().toStdString();
        ASSERT_EQ((*reader)->stateSize(), expected.size());
        // Rounds up, so that the partial page at the end of the odd base is read too: 2148 bytes
        // make 5 pages. The buffer holds whole pages, and only the part within the state's size is
        // compared; what lies behind it is left open.
        const quint64 pages = (expected.size() + ps - 1) / ps;
        QByteArray read(static_cast<qsizetype>(pages * ps), Qt::Uninitialized);
        ASSERT_TRUE((*reader)->readPages(0, pages, read.data()).ok());
        EXPECT_EQ(read.left(expected.size()), expected);

        EXPECT_TRUE(*MDP::chainEqualsFile(**reader, rebuilt));
        QByteArray changed = expected;
        changed[changed.size() - 1] = static_cast<char>(changed[changed.size() - 1] ^ 1);
        writeBytes(path(QStringLiteral("changed")), changed);
        EXPECT_FALSE(*MDP::chainEqualsFile(**reader, path(QStringLiteral("changed"))));
        // The extra page is all zeros, so its content looks just like a page that no record
        // describes. The difference in length has to be noticed on its own.
        writeBytes(path(QStringLiteral("longer")), expected + QByteArray(ps, '\0'));
        EXPECT_FALSE(*MDP::chainEqualsFile(**reader, path(QStringLiteral("longer"))));
        writeBytes(path(QStringLiteral("shorter")), expected.left(expected.size() - ps));
        EXPECT_FALSE(*MDP::chainEqualsFile(**reader, path(QStringLiteral("shorter"))));

        if (top == partialBase) continue;  // not whole pages: the writer refuses such a parent either way
        // Combines growth by two pages with a change in page 2, a page that even the shortest
        // state of the chain has. Both ways of writing must record the same pages in the same
        // order to give equal files.
        QByteArray next = expected + synthetic(ps, 2, 12);
        next[ps + 3] = 'n';
        writeBytes(path(QStringLiteral("next")), next);
        auto fromFile = MDP::writeDelta(rebuilt, path(QStringLiteral("next")), kBase, top, path(QStringLiteral("a.delta")));
        auto fromChain = MDP::writeDelta(**reader, path(QStringLiteral("next")), kBase, top, path(QStringLiteral("b.delta")));
        ASSERT_TRUE(fromFile.ok() && fromChain.ok());
        EXPECT_EQ(*fromChain, *fromFile);
        EXPECT_EQ(readBytes(path(QStringLiteral("b.delta"))), readBytes(path(QStringLiteral("a.delta"))));
    }
}

// Long enough that every read spans several 1 MiB chunks, with changes on chunk borders.
TEST_F(DeltaChain, ChainsReadInPlaceAcrossManyChunks) {
    // 256 pages of 4096 bytes make 1 MiB, so the 1000 pages cover three full chunks and part of a
    // fourth.
    const int ps = 4096, pages = 1000;
    QByteArray state = synthetic(ps, pages, 21);
    writeBytes(path(kBase), state);
    std::mt19937 rng(22);
    QString parent = kBase;
    for (int level = 1; level <= 4; ++level) {
        SCOPED_TRACE(level);
        // Byte 100 of a page is clear of the size field at bytes 16 and 17, so the file stays
        // readable as a database even when page 0 is drawn. A page may be drawn more than once, so
        // the number of records is not fixed at 40; the test compares the two counts with each
        // other instead.
        for (int k = 0; k < 40; ++k) state[static_cast<qsizetype>((rng() % pages) * ps + 100)] = static_cast<char>(rng());
        // Counted from 0, pages 255 and 511 end a chunk and 256 and 512 start the next one.
        // Writing the level's number gives them a new value at each further level.
        for (int border : {255, 256, 511, 512}) state[border * ps + 7] = static_cast<char>(level);
        writeBytes(path(QStringLiteral("current")), state);
        const QString rebuilt = path(QStringLiteral("parent-state-%1").arg(level));
        ASSERT_TRUE(MDP::restoreChain(path(parent), dir.path(), rebuilt).ok());
        auto reader = MDP::ChainReader::open(path(parent), dir.path());
        ASSERT_TRUE(reader.ok()) << reader.error().description().toStdString();
        ASSERT_TRUE(*MDP::chainEqualsFile(**reader, rebuilt));

        auto fromFile = MDP::writeDelta(rebuilt, path(QStringLiteral("current")), kBase, parent, path(QStringLiteral("a.delta")));
        // This delta, written from the chain, is stored under the name the next level uses as its
        // parent. Later levels therefore build on the chain writer's own output, and the copy
        // written from the rebuilt file serves only for comparison.
        auto fromChain = MDP::writeDelta(**reader, path(QStringLiteral("current")), kBase, parent, path(deltaName(level)));
        ASSERT_TRUE(fromFile.ok() && fromChain.ok());
        EXPECT_EQ(*fromChain, *fromFile);
        EXPECT_EQ(readBytes(path(deltaName(level))), readBytes(path(QStringLiteral("a.delta"))));
        auto next = MDP::ChainReader::open(path(deltaName(level)), dir.path());
        ASSERT_TRUE(next.ok());
        EXPECT_TRUE(*MDP::chainEqualsFile(**next, path(QStringLiteral("current"))));
        parent = deltaName(level);
    }
}

TEST_F(DeltaChain, ChainOf255DeltasRebuildsAndOneMoreIsRefused) {
    QByteArray state = synthetic(512, 2, 9);
    writeBytes(path(kBase), state);
    QString parent = kBase;
    for (int i = 1; i <= 256; ++i) {
        // The index runs from 101 to 356 and so stays in page 1. Each delta carries that page
        // whole, so the newest one decides its content, while all the levels still have to be
        // walked to reach the base.
        state[100 + i] = static_cast<char>(i);
        const QByteArray bytes = craftDelta(512, 2, {{1, state.left(512)}}, kBase.toUtf8(), parent.toUtf8());
        writeBytes(path(deltaName(i)), bytes);
        parent = deltaName(i);
        if (i == 255) {
            ASSERT_TRUE(MDP::restoreChain(path(deltaName(255)), dir.path(), path(QStringLiteral("ok"))).ok());
            EXPECT_EQ(readBytes(path(QStringLiteral("ok"))).left(512), state.left(512));
        }
    }
    // The 256th delta is as well formed as the others and its parent was rebuilt without error, so
    // only the length of the chain can be the reason for the refusal.
    auto r = MDP::restoreChain(path(deltaName(256)), dir.path(), path(QStringLiteral("too-long")));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::invalidBackupChain);
}

TEST_F(DeltaChain, BrokenChainsAndRecords) {
    const QByteArray base = synthetic(512, 3, 4);
    const QString otherBase = QStringLiteral("QuillbergcastMacBase-20240101-000000-000.sqlite");
    writeBytes(path(kBase), base);
    // Both bases hold the same bytes. A mix-up between them can therefore be noticed only by name,
    // not by content.
    writeBytes(path(otherBase), base);
    const QByteArray page(512, 'p');
    const QByteArray b = kBase.toUtf8();
    // A delta of the other base, as a parent for a mismatching child.
    writeBytes(path(deltaName(1)), craftDelta(512, 3, {{1, page}}, otherBase.toUtf8(), otherBase.toUtf8()));
    // A valid delta of 650 bytes, the starting point for the two cases with a wrong length. One
    // byte more is refused like one byte less, so the file has to end exactly where its last
    // record does.
    const QByteArray sound = craftDelta(512, 3, {{2, page}}, b, b);

    struct Case {
        const char* name;
        QByteArray bytes;
        Kind expected;
    };
    // Each case is written under the name deltaName(90), which is how the first one comes to name
    // itself as parent. Faults in how files refer to each other give invalidBackupChain, faults
    // within the data invalidBackupFormat. Page numbers must rise strictly: 3, 3 fails as a
    // repeat, and 5, 2 has a page count of 6 so that both numbers are in range and only their
    // order is wrong.
    const std::vector<Case> cases = {
        {"names itself as parent", craftDelta(512, 3, {{1, page}}, b, deltaName(90).toUtf8()), Kind::invalidBackupChain},
        {"parent delta of another base", craftDelta(512, 3, {{1, page}}, b, deltaName(1).toUtf8()), Kind::invalidBackupChain},
        {"base not in the folder", craftDelta(512, 3, {{1, page}}, "QuillbergcastMacBase-20230101-000000-000.sqlite",
                                              "QuillbergcastMacBase-20230101-000000-000.sqlite"),
         Kind::invalidBackupChain},
        {"parent is another sqlite file", craftDelta(512, 3, {{1, page}}, b, otherBase.toUtf8()), Kind::invalidBackupChain},
        {"one byte longer", sound + QByteArray(1, '\0'), Kind::invalidBackupFormat},
        {"one byte shorter", sound.left(sound.size() - 1), Kind::invalidBackupFormat},
        {"records 3, 3", craftDelta(512, 3, {{3, page}, {3, page}}, b, b), Kind::invalidBackupFormat},
        {"records 5, 2", craftDelta(512, 6, {{5, page}, {2, page}}, b, b), Kind::invalidBackupFormat},
        {"page number 0", craftDelta(512, 3, {{0, page}}, b, b), Kind::invalidBackupFormat},
        {"page number above pageCount", craftDelta(512, 3, {{4, page}}, b, b), Kind::invalidBackupFormat},
        {"page size of the base differs", craftDelta(1024, 3, {{1, QByteArray(1024, 'q')}}, b, b), Kind::invalidBackupFormat},
    };
    for (const auto& c : cases) {
        writeBytes(path(deltaName(90)), c.bytes);
        // Each case gets a destination of its own, because an existing file is refused with a
        // fileSystem error, which would hide the error under test.
        const QString out = path(QStringLiteral("out-") + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        auto r = MDP::restoreChain(path(deltaName(90)), dir.path(), out);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().kind, c.expected) << c.name << ": " << r.error().description().toStdString();
        // Reading the chain in place refuses it for the same reason.
        auto reader = MDP::ChainReader::open(path(deltaName(90)), dir.path());
        ASSERT_FALSE(reader.ok()) << c.name;
        EXPECT_EQ(reader.error().kind, c.expected) << c.name;
    }
    // The content is that of a sound base, so it is the name that gets the file refused.
    writeBytes(path(QStringLiteral("QuillbergcastMacBase-x.txt")), base);
    EXPECT_EQ(MDP::restoreChain(path(QStringLiteral("QuillbergcastMacBase-x.txt")), dir.path(), path(QStringLiteral("o"))).error().kind,
              Kind::invalidBackupFormat);
}

// A store that grows and shrinks at random, backed up after every change: rebuilding any
// backup from its base and chain gives the snapshot it was taken from, byte for byte.
TEST(DeltaProperty, RebuiltChainsAreByteIdenticalToTheirSnapshots) {
    IsolatedData data;
    testing_support::TempFolder dir;
    const QString store = dir.file(QStringLiteral("default.store"));
    const QString folder = dir.file(QStringLiteral("DatabaseBackups"));
    // A fixed seed keeps the choice of actions the same from run to run, so a failure can be found
    // again by the round and step in its message.
    std::mt19937 rng(20240607);
    for (int round = 0; round < 3; ++round) {
        QFile::remove(store);
        // The backup folder is kept between rounds while the store starts anew, and the page size
        // goes from 4096 to 1024 and back. The first backup of a later round thus meets older
        // files made from a different store with another page size.
        StoreFile live(store, {.wal = true, .pageSize = round == 1 ? 1024 : 4096});
        live.addRecordings(3);
        for (int step = 0; step < 12; ++step) {
            const int action = static_cast<int>(rng() % 4);
            if (action == 0) live.addRecordings(1 + static_cast<int>(rng() % 30), 50 + static_cast<int>(rng() % 3000));
            if (action == 1) live.removeRecordings(static_cast<int>(rng() % 20));
            if (action == 2) live.addNotes(static_cast<int>(rng() % 10), static_cast<int>(rng() % 9000));
            // VACUUM rewrites the database file without changing its rows, so pages can move and
            // the file can shrink although no recording was touched.
            if (action == 3) live.exec(QStringLiteral("VACUUM"));
            // A removal asks for up to 19 recordings and can empty the store; one is added back so
            // that the backup always sees a store with recordings.
            if (live.recordingCount() == 0) live.addRecordings(1);

            const QString snapshot = dir.file(QStringLiteral("expected-%1-%2.sqlite").arg(round).arg(step));
            // Taken right before the backup, with no change to the store in between, so both copy
            // the same state and can be compared byte for byte.
            ASSERT_TRUE(MDP::snapshot(store, snapshot).ok());
            auto outcome = MDP::writeBackup(store, folder, false);
            ASSERT_TRUE(outcome.ok()) << outcome.error().description().toStdString();
            if (outcome->kind == MDP::BackupOutcome::Kind::unchanged) continue;
            const QString rebuilt = dir.file(QStringLiteral("rebuilt-%1-%2.sqlite").arg(round).arg(step));
            ASSERT_TRUE(MDP::restoreChain(outcome->file, folder, rebuilt).ok());
            ASSERT_EQ(readBytes(rebuilt), readBytes(snapshot)) << "round " << round << " step " << step;
        }
    }
}

// A large state is compared in stretches side by side: one changed byte in any stretch, at its
// first or last byte, or in a page a delta brings, makes the comparison false; the same bytes
// make it true.
TEST_F(DeltaChain, AComparisonInStretchesSeesOneChangedByteAnywhere) {
    const int ps = 4096;
    // 20480 pages of 4096 bytes. A smaller number can bring the size below what is split into four
    // stretches, and the positions tested below would then no longer lie on their borders.
    const int pages = 80 * 256;  // 80 MiB: four stretches
    const QByteArray base = synthetic(ps, pages, 21);
    writeBytes(path(kBase), base);
    const QByteArray b = kBase.toUtf8();
    const QByteArray brought(ps, 'd');
    // Record numbers count from 1 and offsets from 0, so record 10241 is the page at index 10240,
    // which starts at 40 MiB. That is the first page of the third quarter, and the replace below
    // puts the same bytes at the same place in the file.
    writeBytes(path(deltaName(1)), craftDelta(ps, pages, {{pages / 2 + 1, brought}}, b, b));
    QByteArray state = base;
    state.replace(qsizetype(pages / 2) * ps, ps, brought);
    writeBytes(path(QStringLiteral("same")), state);

    auto reader = MDP::ChainReader::open(path(deltaName(1)), dir.path());
    ASSERT_TRUE(reader.ok()) << reader.error().description().toStdString();
    EXPECT_TRUE(*MDP::chainEqualsFile(**reader, path(QStringLiteral("same"))));
    const qsizetype quarter = state.size() / 4;
    // With a quarter of 20 MiB these are the first byte of the file, both sides of the first
    // border, two bytes within the page the delta brings, the start of the last quarter and the
    // last byte of the file.
    for (const qsizetype at : {qsizetype(0), quarter - 1, quarter, 2 * quarter + 5, qsizetype(pages / 2) * ps + 7, 3 * quarter,
                               state.size() - 1}) {
        SCOPED_TRACE(at);
        QByteArray changed = state;
        changed[at] = static_cast<char>(changed[at] ^ 0x40);
        writeBytes(path(QStringLiteral("changed")), changed);
        const auto equal = MDP::chainEqualsFile(**reader, path(QStringLiteral("changed")));
        // An error and an answer of "not equal" are different results. Without this check, a
        // comparison that failed to read could not be told from one that found the change.
        ASSERT_TRUE(equal.ok());
        EXPECT_FALSE(*equal);
    }
}

// A delta written from the digests that the comparison of the parent's chain left is byte for
// byte the delta written from the chain itself: changes in the first page, on the borders of
// chunks and of the stretches read side by side, in the last page, growth by zero pages and by
// others, a cut, every page changed, and nothing changed at all.
TEST_F(DeltaChain, ADeltaFromTheDigestsOfTheParentIsTheDeltaFromItsChain) {
    const int ps = 4096;
    const int pages = 40 * 256;  // 40 MiB: two stretches
    const QByteArray parent = synthetic(ps, pages, 31);
    writeBytes(path(kBase), parent);
    auto reader = MDP::ChainReader::open(path(kBase), dir.path());
    ASSERT_TRUE(reader.ok());
    MDP::PageDigests digests;
    {
        auto state = MDP::FileState::open(path(kBase));
        ASSERT_TRUE(state.ok());
        // The digests are a by-product of the comparison, which reads the whole state anyway. They
        // are used after this block has ended and its file state is gone, so they must not depend
        // on it.
        ASSERT_TRUE(*MDP::chainEquals(**reader, *state, &digests));
    }
    ASSERT_EQ(digests.pages.size(), size_t(pages));
    {
        // Read back as it is (a new base), the file gives the same digests.
        auto state = MDP::FileState::open(path(kBase));
        auto readBack = MDP::pageDigestsOf(*state, ps);
        ASSERT_TRUE(readBack.ok());
        EXPECT_EQ(readBack->pages, digests.pages);
        EXPECT_EQ(readBack->stateSize, digests.stateSize);
    }

    // Takes the state by value, so the parent stays as it was for the other cases. Page indexes
    // count from 0, and byte 99 is clear of the page-size field.
    const auto flipped = [ps](QByteArray s, std::initializer_list<qsizetype> pagesToChange) {
        for (const qsizetype p : pagesToChange) s[p * ps + 99] = static_cast<char>(s[p * ps + 99] ^ 0x20);
        return s;
    };
    const QByteArray zeros(3 * ps, '\0');
    QByteArray other = synthetic(ps, pages, 32);
    // The last member is the number of records expected. In the borders case, 255 and 256 meet at
    // a chunk border, 5119 and 5120 at the border between the two stretches, and 10239 is the last
    // page: 5 records. Growth by three zero pages and a random one, with page 3 flipped, gives 2,
    // since zero pages past the parent's end are not recorded.
    const struct {
        const char* name;
        QByteArray state;
        quint64 changed;
    } cases[] = {
        {"nothing", parent, 0},
        {"first page", flipped(parent, {0}), 1},
        {"borders", flipped(parent, {255, 256, 20 * 256 - 1, 20 * 256, pages - 1}), 5},
        {"grown by zero pages", parent + zeros, 0},
        {"grown by zero pages and one other", flipped(parent + zeros + synthetic(ps, 1, 33), {3}), 2},
        {"cut", flipped(parent.left(qsizetype(pages / 3) * ps), {7}), 1},
        {"every page", other, quint64(pages)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path(QStringLiteral("current")), c.state);
        auto current = MDP::FileState::open(path(QStringLiteral("current")));
        ASSERT_TRUE(current.ok());
        auto fromChain = MDP::writeDelta(**reader, *current, kBase, kBase, path(QStringLiteral("a.delta")));
        auto fromDigests = MDP::writeDelta(digests, *current, kBase, kBase, path(QStringLiteral("b.delta")));
        ASSERT_TRUE(fromChain.ok() && fromDigests.ok());
        // Equal files alone would also come from two writers that make the same mistake, so both
        // counts are held against the expected number too.
        EXPECT_EQ(*fromChain, c.changed);
        EXPECT_EQ(*fromDigests, c.changed);
        EXPECT_EQ(readBytes(path(QStringLiteral("b.delta"))), readBytes(path(QStringLiteral("a.delta"))));
    }

    // Digests of another page size are refused; a state that ends in a partial page leaves none.
    writeBytes(path(QStringLiteral("small-pages")), synthetic(512, 8, 34));
    auto small = MDP::FileState::open(path(QStringLiteral("small-pages")));
    // The digests were taken over pages of 4096 bytes and this file has pages of 512, so there is
    // nothing to compare them with page by page.
    EXPECT_EQ(MDP::writeDelta(digests, *small, kBase, kBase, path(QStringLiteral("c.delta"))).error().kind, Kind::invalidBackupFormat);
    const QString partialBase = QStringLiteral("QuillbergcastMacBase-20240102-030405-999.sqlite");
    writeBytes(path(partialBase), parent.left(8 * ps) + QByteArray(100, 'x'));
    auto partialReader = MDP::ChainReader::open(path(partialBase), dir.path());
    auto partial = MDP::FileState::open(path(partialBase));
    MDP::PageDigests none;
    // The state is 8 pages and 100 bytes long. The comparison still answers true, but it leaves
    // the digests empty, so a caller has to look at them before using them; asking for the digests
    // directly is an error.
    ASSERT_TRUE(*MDP::chainEquals(**partialReader, *partial, &none));
    EXPECT_TRUE(none.pages.empty());
    EXPECT_EQ(MDP::pageDigestsOf(*partial, ps).error().kind, Kind::invalidBackupFormat);
}
