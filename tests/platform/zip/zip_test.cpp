/*
 * Exercises the ZIP code from both sides: one class packs an archive into a file, another produces
 * it as a stream to be read piece by piece, and the reader opens the results and checks their
 * bytes. Archives that a regular writer would not produce, with false sizes, false checksums or
 * links, are built by hand with a support helper. Besides content, the tests hold the failure
 * rules: a source that changes after it was added ends the job, and a refused extraction leaves no
 * file behind. The last part compares the CRC-32 with zlib's and covers entries whose bytes the
 * consumer writes itself.
 */
#include "common/raw_zip.h"
#include "common/testing.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/zip/crc32.h"
#include "platform/zip/stored_zip_stream.h"
#include "platform/zip/zip_reader.h"
#include "platform/zip/zip_writer.h"

#include <QFile>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <zlib.h>

using namespace platform::zip;
using testing_support::RawZipEntry;
using testing_support::TempFolder;

namespace {

// ASSERT macros need a function returning void, and they leave that function alone: after a failed
// write the calling test goes on and fails at its next check.
void writeFile(const QString& path, const QByteArray& data) { ASSERT_TRUE(platform::files::writeAtomically(path, data).ok()); }

// Returns the entry's bytes, or one of two marker texts, so that a single EXPECT_EQ against the
// content also reports a missing entry or a failed read.
QByteArray readEntry(const ZipReader& zip, const QString& path) {
    const auto* e = zip.find(path);
    if (!e) return "<missing>";
    QByteArray all;
    // Each piece is appended as it arrives, so the result does not depend on how the reader cuts
    // the entry. Pieces already collected are thrown away if the read fails at the end, for
    // example on a wrong checksum.
    const auto s = zip.read(*e, 7, [&](QByteArrayView piece) -> platform::Status {
        all += piece.toByteArray();
        return {};
    });
    return s ? all : QByteArray("<failed>");
}

}  // namespace

// Files watched while they are packed (their hash taken as they pass), memory and a stream: one
// read of every file, in the order of adding, UTF-8 names, all stored.
TEST(Zip, WriterPacksEverySourceOnceInOrder) {
    TempFolder dir;
    // Three MiB and 17 bytes: the odd rest makes the last piece a short one for any power-of-two
    // buffer above 16 bytes.
    const QByteArray big(3 * 1024 * 1024 + 17, 'x');
    writeFile(dir.file("big.bin"), big);
    writeFile(dir.file("empty"), {});
    platform::crypto::Hasher hasher;
    qint64 seen = 0;
    auto writer = ZipWriter::create(dir.file("out.zip"));
    ASSERT_TRUE(writer.ok());
    // The callback sees the file's bytes while they are being packed. The hash and the count at
    // the end of the test would both be off if the writer read the file twice or skipped a part.
    ASSERT_TRUE((*writer)->addFile(QStringLiteral("data/big.bin"), dir.file("big.bin"), [&](QByteArrayView p) {
        hasher.add(p);
        seen += p.size();
    }).ok());
    // An empty file under a name with non-ASCII letters covers two edge cases in one entry.
    ASSERT_TRUE((*writer)->addFile(QString::fromUtf8("data/Ärger ü.txt"), dir.file("empty")).ok());
    ASSERT_TRUE((*writer)->addData(QStringLiteral("memory"), "abc").ok());
    qint64 produced = 0;
    ASSERT_TRUE((*writer)->addStream(QStringLiteral("stream"), 10, [&](char* into, qsizetype cap) -> platform::Expected<qsizetype> {
        // Hands out at most 3 bytes per call although more may be asked for, so the 10 announced
        // bytes come as 3, 3, 3 and then whatever capacity the writer still offers. The writer
        // must keep calling until the announced length is reached.
        const qsizetype n = std::min<qsizetype>(cap, 3);
        for (qsizetype i = 0; i < n; ++i) into[i] = static_cast<char>('0' + (produced + i));
        // Raised after the loop, because the digits written above are computed from the count
        // before this call: the second call starts at '3'.
        produced += n;
        return n;
    }).ok());
    ASSERT_TRUE((*writer)->close().ok());

    auto reader = ZipReader::open(dir.file("out.zip"));
    ASSERT_TRUE(reader.ok());
    QStringList names;
    for (const auto& e : (*reader)->entries()) names << e.path;
    EXPECT_EQ(names, (QStringList{"data/big.bin", QString::fromUtf8("data/Ärger ü.txt"), "memory", "stream"}));
    EXPECT_EQ(readEntry(**reader, "data/big.bin"), big);
    EXPECT_EQ(readEntry(**reader, QString::fromUtf8("data/Ärger ü.txt")), QByteArray());
    EXPECT_EQ(readEntry(**reader, "stream"), QByteArray("0123456789"));
    // Read after close(), when the file's bytes have certainly passed the callback.
    EXPECT_EQ(hasher.finish(), platform::crypto::sha256(big));
    EXPECT_EQ(seen, big.size());
}

TEST(Zip, WriterFailsForAFileThatChangesOrAShortStreamAndLeavesNoArchive) {
    TempFolder dir;
    writeFile(dir.file("a"), QByteArray(100, 'a'));
    {
        auto writer = ZipWriter::create(dir.file("changed.zip"));
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE((*writer)->addFile("a", dir.file("a")).ok());
        // One byte longer than at addFile, so the change shows in the size even if both writes
        // fall into the same clock tick.
        writeFile(dir.file("a"), QByteArray(101, 'b'));  // replaced after it was added
        const auto closed = (*writer)->close();
        ASSERT_FALSE(closed.ok());
        EXPECT_TRUE(closed.errorMessage().contains(QStringLiteral("verändert"))) << qPrintable(closed.errorMessage());
        // Checked while the writer still exists: the failed close() itself must leave nothing
        // under the target name, without waiting for the destructor.
        EXPECT_FALSE(QFile::exists(dir.file("changed.zip")));
    }
    {
        auto writer = ZipWriter::create(dir.file("short.zip"));
        // Returning 0 means the source has ended, here 10 bytes short of what was announced. The
        // entry's length is fixed when it is added, so this has to be a failure and not a shorter
        // entry.
        ASSERT_TRUE((*writer)->addStream("s", 10, [](char*, qsizetype) -> platform::Expected<qsizetype> { return qsizetype(0); }).ok());
        EXPECT_FALSE((*writer)->close().ok());
        EXPECT_FALSE(QFile::exists(dir.file("short.zip")));
    }
    writeFile(dir.file("exists.zip"), "keep");
    // create() refuses a path that is already taken, and the check below makes sure it did not
    // empty the file on the way.
    EXPECT_FALSE(ZipWriter::create(dir.file("exists.zip")).ok());
    EXPECT_EQ(*platform::files::readAll(dir.file("exists.zip")), QByteArray("keep"));
}

// Link entries are links by their mode, whatever the name; extraction creates only new regular
// files, never follows a link at the target and stops an entry that yields more than it says.
TEST(Zip, ReaderTypesEntriesAndExtractsOnlyWhatIsDeclared) {
    TempFolder dir;
    RawZipEntry lying;
    lying.name = "lying";
    lying.data = QByteArray(5000, 'z');
    lying.deflate = true;
    // The data inflates to 5000 bytes while the header promises 10; extraction must go by the
    // promise and stop, or a small archive could fill the disk.
    lying.declaredSize = 10;
    RawZipEntry plain;
    plain.name = "plain.txt";
    plain.data = "hello";
    RawZipEntry badCrc;
    badCrc.name = "bad";
    badCrc.data = "hello";
    // Size and content are right and the checksum is not, so nothing but the CRC check can reject
    // this entry.
    badCrc.crc = 1234;
    writeFile(dir.file("in.zip"), testing_support::rawZip({plain, testing_support::rawLink("link", "/etc/passwd"),
                                                          testing_support::rawFolder("folder/"), lying, badCrc, plain}));
    auto reader = ZipReader::open(dir.file("in.zip"));
    ASSERT_TRUE(reader.ok());
    const auto& e = (*reader)->entries();
    // The positions used below follow the order given to rawZip: 0 plain, 1 link, 2 folder, 3
    // lying, 4 bad, 5 plain again. The repeated name is kept as an entry of its own and reported
    // through duplicatePath().
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[1].type, ZipReader::EntryType::SymbolicLink);
    EXPECT_EQ(e[2].type, ZipReader::EntryType::Directory);
    EXPECT_EQ((*reader)->duplicatePath(), std::optional<QString>("plain.txt"));

    ASSERT_TRUE((*reader)->extractTo(e[0], dir.file("plain.out"), 16384).ok());
    EXPECT_EQ(*platform::files::readAll(dir.file("plain.out")), QByteArray("hello"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("plain.out")).constData(), &st), 0);
    // The mask drops the file-type bits. What remains is read and write for the owner and nothing
    // for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_FALSE((*reader)->extractTo(e[1], dir.file("link.out"), 16384).ok());
    EXPECT_FALSE(QFile::exists(dir.file("link.out")));
    EXPECT_FALSE((*reader)->extractTo(e[3], dir.file("lying.out"), 16384).ok());
    // The failure comes after bytes have been produced, so the extraction also has to remove what
    // it has already written.
    EXPECT_FALSE(QFile::exists(dir.file("lying.out")));
    EXPECT_FALSE((*reader)->extractTo(e[4], dir.file("bad.out"), 16384).ok());
    EXPECT_FALSE(QFile::exists(dir.file("bad.out")));

    // An existing target, or a link planted there, is never written through.
    writeFile(dir.file("victim"), "untouched");
    // symlink takes the link's destination first and the new link second: "planted" points to
    // "victim".
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("victim")).constData(), QFile::encodeName(dir.file("planted")).constData()), 0);
    EXPECT_FALSE((*reader)->extractTo(e[0], dir.file("planted"), 16384).ok());
    // plain.out exists from the extraction above; even the same content is not written over it.
    EXPECT_FALSE((*reader)->extractTo(e[0], dir.file("plain.out"), 16384).ok());
    EXPECT_EQ(*platform::files::readAll(dir.file("victim")), QByteArray("untouched"));
}

TEST(Zip, ReaderRefusesWhatIsNoArchive) {
    TempFolder dir;
    writeFile(dir.file("text"), "no archive at all");
    EXPECT_FALSE(ZipReader::open(dir.file("text")).ok());
    EXPECT_FALSE(ZipReader::open(dir.file("missing")).ok());
}

namespace {

// Writes the whole stream to `path` in pieces of `piece` bytes; blocks of zeros are skipped, so a
// sparse input gives a sparse archive. The error of the first failing read, if any.
platform::Status drain(StoredZipStream& stream, const QString& path, qsizetype piece) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return platform::fail(QStringLiteral("no output"));
    // Left uninitialised because read() fills it. The comparison with zeros further down therefore
    // looks at it just when a full piece has arrived.
    QByteArray buffer(piece, Qt::Uninitialized);
    const QByteArray zeros(piece, '\0');
    qint64 written = 0;
    for (;;) {
        auto n = stream.read(buffer.data(), piece);
        // An error ends the copy at once; what was written until then stays in the output file.
        if (!n) return n.error();
        if (*n == 0) break;
        // After a short read the end of the buffer still holds older bytes, so the whole buffer is
        // compared only for full pieces. Seeking past the end leaves a hole that reads as zeros,
        // and the next write continues behind it.
        if (*n == piece && buffer == zeros) out.seek(written + *n);
        else out.write(buffer.constData(), *n);
        written += *n;
    }
    // A seek alone does not lengthen a file. If the last piece was skipped, this sets the size to
    // what the stream delivered.
    out.resize(written);
    if (written != stream.size()) return platform::fail(QStringLiteral("%1 bytes written, %2 announced").arg(written).arg(stream.size()));
    return {};
}

}  // namespace

// Files, an empty file, a UTF-8 name and an entry built last: the stream is as long as announced
// before its first byte, and the application's reader finds every entry with its bytes.
TEST(StoredZipStream, AnnouncesItsLengthAndIsReadBackEntryByEntry) {
    TempFolder dir;
    const QByteArray big(3 * 1024 * 1024 + 17, 'x');
    writeFile(dir.file("big.bin"), big);
    writeFile(dir.file("empty"), {});
    // Seven bytes split headers across reads, and 4 MiB is more than the whole 3 MiB file, so one
    // read may span several entries. The archive must come out the same way for each size.
    for (const qsizetype piece : {qsizetype(7), qsizetype(4096), qsizetype(4 << 20)}) {
        StoredZipStream stream;
        platform::crypto::Hasher hasher;
        ASSERT_TRUE(stream.addFile("data/big.bin", dir.file("big.bin"), [&](QByteArrayView p) { hasher.add(p); }).ok());
        ASSERT_TRUE(stream.addFile(QString::fromUtf8("data/Ärger ü.txt"), dir.file("empty")).ok());
        QByteArray digest;
        // The entry's length, 64, is announced now, because size() has to be known before the
        // first byte; the content is asked for when the stream gets there. By then the big file in
        // front has passed through the hasher. A SHA-256 is 32 bytes, or 64 hex digits.
        ASSERT_TRUE(stream.addDeferred("manifest.json", 64, [&]() -> platform::Expected<QByteArray> {
            digest = hasher.finish().toHex();
            return digest;
        }).ok());
        const QString out = dir.file(QStringLiteral("stream-%1.zip").arg(piece));
        ASSERT_TRUE(drain(stream, out, piece).ok());
        // size() is compared with the file on disk, in addition to drain's own comparison with the
        // bytes it counted.
        EXPECT_EQ(QFileInfo(out).size(), stream.size());

        auto reader = ZipReader::open(out);
        ASSERT_TRUE(reader.ok()) << reader.errorMessage().toStdString();
        QStringList names;
        for (const auto& e : (*reader)->entries()) names << e.path;
        EXPECT_EQ(names, (QStringList{"data/big.bin", QString::fromUtf8("data/Ärger ü.txt"), "manifest.json"}));
        EXPECT_EQ(readEntry(**reader, "data/big.bin"), big);
        EXPECT_EQ(readEntry(**reader, QString::fromUtf8("data/Ärger ü.txt")), QByteArray());
        EXPECT_EQ(readEntry(**reader, "manifest.json"), platform::crypto::sha256(big).toHex());
        EXPECT_EQ(digest, platform::crypto::sha256(big).toHex());
    }
}

TEST(StoredZipStream, AChangedFileOrAnEntryOfAnotherLengthEndsTheStream) {
    TempFolder dir;
    writeFile(dir.file("a"), QByteArray(100, 'a'));
    StoredZipStream changed;
    ASSERT_TRUE(changed.addFile("a", dir.file("a")).ok());
    writeFile(dir.file("a"), QByteArray(101, 'b'));
    const auto failed = drain(changed, dir.file("changed.zip"), 4096);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.errorMessage().contains(QStringLiteral("verändert"))) << qPrintable(failed.errorMessage());
    // After the error the stream must keep failing. A read that returned 0 instead would look like
    // a regular end to the consumer.
    char byte;
    EXPECT_FALSE(changed.read(&byte, 1).ok());  // and stays ended

    StoredZipStream longer;
    // Four bytes for an announced 3: the total length is already promised, so the surplus can be
    // neither sent nor cut off silently.
    ASSERT_TRUE(longer.addDeferred("m", 3, [] { return platform::Expected<QByteArray>(QByteArray("four")); }).ok());
    EXPECT_FALSE(drain(longer, dir.file("longer.zip"), 4096).ok());
    EXPECT_FALSE(StoredZipStream().addFile("x", dir.file("missing")).ok());
}

// ZIP64 where it is needed: more than 65,535 entries, an entry over 4 GiB and an entry that
// begins beyond 4 GiB (a sparse file keeps the disk out of it).
TEST(StoredZipStream, Zip64RecordsWhereSizesOffsetsOrTheCountNeedThem) {
    TempFolder dir;
    {
        StoredZipStream many;
        // 70,000 is above 65,535, the largest count the classic 16-bit field can hold. One byte
        // per entry keeps the archive small.
        for (int i = 0; i < 70'000; ++i) {
            ASSERT_TRUE(many.addDeferred(QStringLiteral("f%1").arg(i), 1, [] { return platform::Expected<QByteArray>(QByteArray("x")); }).ok());
        }
        ASSERT_TRUE(drain(many, dir.file("many.zip"), 1 << 20).ok());
        auto reader = ZipReader::open(dir.file("many.zip"));
        ASSERT_TRUE(reader.ok()) << reader.errorMessage().toStdString();
        ASSERT_EQ((*reader)->entries().size(), 70'000u);
        EXPECT_EQ(readEntry(**reader, "f69999"), QByteArray("x"));
    }
    // 2^32 + 5 = 4,294,967,301, a little above the 32-bit limit of 4,294,967,295.
    const qint64 large = (qint64(1) << 32) + 5;
    {
        QFile sparse(dir.file("large"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // Resizing an empty file upwards writes no data; on file systems with sparse files the new
        // range takes no blocks.
        ASSERT_TRUE(sparse.resize(large));
    }
    writeFile(dir.file("after"), "after the large one");
    StoredZipStream stream;
    ASSERT_TRUE(stream.addFile("large", dir.file("large")).ok());
    ASSERT_TRUE(stream.addFile("after", dir.file("after")).ok());
    // Pieces of 4 MiB: those that lie wholly inside the large entry are all zeros and drain seeks
    // over them, so the archive becomes sparse as well.
    ASSERT_TRUE(drain(stream, dir.file("large.zip"), 4 << 20).ok());
    auto reader = ZipReader::open(dir.file("large.zip"));
    ASSERT_TRUE(reader.ok()) << reader.errorMessage().toStdString();
    ASSERT_EQ((*reader)->entries().size(), 2u);
    EXPECT_EQ((*reader)->entries()[0].declaredSize, static_cast<quint64>(large));
    // Found behind the large one, at its offset beyond 4 GiB, with its CRC-32.
    EXPECT_EQ(readEntry(**reader, "after"), QByteArray("after the large one"));
}

// The fast CRC-32 is zlib's CRC-32 for every length and alignment, continued piece by piece, and
// the CRC-32s of pieces taken apart combine into that of the whole.
TEST(ZipCrc32, MatchesZlibInPiecesAndCombined) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // The 77 spare bytes cover the furthest access below: length 3 MiB + 5 at offset 13 ends at 3
    // MiB + 18.
    QByteArray data(3 * 1024 * 1024 + 77, Qt::Uninitialized);
    for (char& c : data) c = static_cast<char>(rng());
    const auto* bytes = reinterpret_cast<const Bytef*>(data.constData());
    // Lengths just below, at and above 16, 64, 256 and 4096 hit the places where block-wise code
    // hands over to its remainder loop; 0 must return the starting value.
    for (const qint64 length : {0, 1, 7, 15, 16, 17, 63, 64, 65, 255, 256, 4095, 4096, 4097, 65536 + 3, 1048576, 3 * 1048576 + 5}) {
        for (const qint64 offset : {0, 1, 3, 8, 13}) {
            const quint32 expected = static_cast<quint32>(::crc32_z(0, bytes + offset, static_cast<size_t>(length)));
            EXPECT_EQ(crc32(0, data.constData() + offset, length), expected) << length << " at " << offset;
            // For lengths 0 and 1 the split is 0, so continuing from and combining with an empty
            // first piece is covered too. Length 7 splits into 2 and 5.
            const qint64 split = length / 3;
            const quint32 first = crc32(0, data.constData() + offset, split);
            EXPECT_EQ(crc32(first, data.constData() + offset + split, length - split), expected) << length << " continued";
            // Starts from 0 again, unlike the continued call above, so it knows nothing of the
            // first piece. Joining the two needs the second piece's length, because the first CRC
            // has to be carried forward over that many bytes.
            const quint32 second = crc32(0, data.constData() + offset + split, length - split);
            EXPECT_EQ(crc32Combine(first, second, length - split), expected) << length << " combined";
        }
    }
}

// A pass-through entry between others: the stream stops before its bytes, the consumer writes
// them itself and hands over their CRC-32, and the reader (which checks every CRC-32) finds all
// entries with their bytes. A wrong CRC-32 is caught by the reader; passing through where the
// stream is not waiting fails.
TEST(StoredZipStream, APassThroughEntryIsWrittenByTheConsumer) {
    TempFolder dir;
    writeFile(dir.file("after.txt"), "behind the passed bytes");
    QByteArray passed(5 * 1024 * 1024 + 3, Qt::Uninitialized);
    // A repeatable pattern without long runs of one value. The product grows to about 4.15e10,
    // beyond 32 bits; i is a qsizetype, which holds that on a 64-bit build.
    for (qsizetype i = 0; i < passed.size(); ++i) passed[i] = static_cast<char>((i * 7919) >> 3);
    for (const bool rightCrc : {true, false}) {
        StoredZipStream stream;
        ASSERT_TRUE(stream.addDeferred("manifest.json", 5, [] { return platform::Expected<QByteArray>(QByteArray("{...}")); }).ok());
        ASSERT_TRUE(stream.addPassThrough("payload.enc", passed.size()).ok());
        ASSERT_TRUE(stream.addFile("after.txt", dir.file("after.txt")).ok());
        // Nothing has been read yet, so the stream is still in front of manifest.json and has to
        // refuse the call.
        EXPECT_FALSE(stream.passedThrough(0).ok());  // not there yet

        const QString out = dir.file(rightCrc ? "right.zip" : "wrong.zip");
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        char buffer[100];
        int stops = 0;
        for (;;) {
            auto n = stream.read(buffer, sizeof buffer);
            ASSERT_TRUE(n.ok()) << n.errorMessage().toStdString();
            if (*n > 0) {
                file.write(buffer, *n);
                continue;
            }
            // A read of 0 has two meanings here: the stream has ended, or it waits for bytes from
            // outside. atPassThrough() tells them apart, and a consumer that leaves it out would
            // cut the archive off at this point.
            if (!stream.atPassThrough()) break;
            ++stops;
            EXPECT_EQ(stream.read(buffer, sizeof buffer).value(), 0);  // waits until the bytes are in place
            // The bytes go straight into the output at the current position, between the entry's
            // header and what the stream delivers next. Their number must match the size given to
            // addPassThrough, since the offsets behind them count on it.
            file.write(passed);
            const quint32 crc = crc32(0, passed.constData(), passed.size());
            // Flipping the lowest bit gives a checksum that is certainly different. The stream
            // accepts it, as it never sees the bytes it belongs to.
            ASSERT_TRUE(stream.passedThrough(rightCrc ? crc : crc ^ 1).ok());
            EXPECT_FALSE(stream.atPassThrough());
        }
        file.close();
        EXPECT_EQ(stops, 1);
        // size() includes the passed bytes, although the stream did not deliver them.
        EXPECT_EQ(QFileInfo(out).size(), stream.size());

        auto reader = ZipReader::open(out);
        ASSERT_TRUE(reader.ok()) << reader.errorMessage().toStdString();
        QStringList names;
        for (const auto& e : (*reader)->entries()) names << e.path;
        EXPECT_EQ(names, (QStringList{"manifest.json", "payload.enc", "after.txt"}));
        EXPECT_EQ(readEntry(**reader, "manifest.json"), QByteArray("{...}"));
        EXPECT_EQ(readEntry(**reader, "after.txt"), QByteArray("behind the passed bytes"));
        // The wrong checksum spoils this one entry; its neighbours above are read correctly in
        // both rounds.
        EXPECT_EQ(readEntry(**reader, "payload.enc"), rightCrc ? passed : QByteArray("<failed>"));
    }
}
