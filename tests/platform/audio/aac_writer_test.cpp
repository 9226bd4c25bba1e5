// The AAC writer in both layouts, what a fragmented file holds while it is being written (or
// when its writer dies), and the joiner that lays such files end to end.

#include "common/small_disk.h"
#include "common/testing.h"
#include "platform/audio/aac_writer.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/segment_joiner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <sys/stat.h>

using namespace platform::audio;
using testing_support::TempFolder;

namespace {

constexpr int kRate = 44100;

// Gives interleaved samples with the same value in each channel, so a mono decode can be compared
// with a one-channel tone. `offset` is the position of the first frame in the whole tone:
// consecutive pieces that pass their running total join without a phase jump.
std::vector<float> tone(double hz, qint64 frames, int channels, qint64 offset = 0) {
    std::vector<float> out;
    out.reserve(static_cast<size_t>(frames * channels));
    for (qint64 i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i + offset) / kRate));
        for (int c = 0; c < channels; ++c) out.push_back(v);
    }
    return out;
}

AacWriterOptions options(int channels, AacWriterOptions::Layout layout) {
    AacWriterOptions o;
    o.channels = channels;
    o.layout = layout;
    return o;
}

// Writes `frames` frames of a 440 Hz tone in pieces of 0.1 s.
std::unique_ptr<AacWriter> writeTone(const QString& path, const AacWriterOptions& o, qint64 frames) {
    auto writer = AacWriter::create(path, o);
    EXPECT_TRUE(writer.ok()) << writer.errorMessage().toStdString();
    if (!writer) return nullptr;
    // For 132423 frames this makes 30 pieces of 4410 and a last one of 123. Passing `done` as the
    // offset keeps the sine continuous across pieces.
    for (qint64 done = 0; done < frames;) {
        const qint64 n = std::min<qint64>(4410, frames - done);
        const auto piece = tone(440, n, o.channels, done);
        EXPECT_TRUE((*writer)->write(piece.data(), n));
        done += n;
    }
    // The writer comes back still open; the caller has to call finish() before it treats the file
    // as complete.
    return std::move(*writer);
}

// Decodes the whole file to mono, where one sample is one frame. An undecodable file gives -1,
// which no valid count equals and which fails the lower bounds in the tests.
qint64 framesIn(const QString& path) {
    auto samples = decodePcm(path, 0, std::nullopt, kRate, true);
    if (!samples) return -1;
    return static_cast<qint64>(samples->size());
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Offsets of the top-level boxes of type `type`.
QList<qint64> boxOffsets(const QByteArray& bytes, const char* type) {
    QList<qint64> offsets;
    qint64 pos = 0;
    // A box starts with its size as a big-endian 32-bit number, then four type characters. The
    // size counts from the box's own start, so a 28-byte box at 0 puts the next one at 28. Fewer
    // than 8 remaining bytes cannot hold this header.
    while (pos + 8 <= bytes.size()) {
        const auto size = static_cast<qint64>(qFromBigEndian<quint32>(bytes.constData() + pos));
        if (bytes.mid(pos + 4, 4) == type) offsets << pos;
        // Sizes below 8 are not plain lengths, and 0 would keep the loop on the same spot for
        // good. The box itself is already recorded, so a match in this last place still counts.
        if (size < 8) break;
        pos += size;
    }
    return offsets;
}

}  // namespace

TEST(AacWriter, BothLayoutsInMonoAndStereoDecodeToTheFramesWritten) {
    struct Case {
        int channels;
        AacWriterOptions::Layout layout;
    };
    for (const Case c : {Case{1, AacWriterOptions::Layout::Faststart}, Case{2, AacWriterOptions::Layout::Faststart},
                         Case{1, AacWriterOptions::Layout::Fragmented}, Case{2, AacWriterOptions::Layout::Fragmented}}) {
        const bool fragmented = c.layout == AacWriterOptions::Layout::Fragmented;
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << (fragmented ? "fragmented" : "faststart"));
        TempFolder t;
        const QString path = t.file(QStringLiteral("tone.m4a"));
        const qint64 frames = 3 * kRate + 123;  // not a whole number of encoder frames
        auto writer = writeTone(path, options(c.channels, c.layout), frames);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->finish());
        if (fragmented) {
            // Completed with silence to whole encoder frames, and exactly that many decode.
            EXPECT_EQ(writer->framesWritten(), (frames + 1023) / 1024 * 1024);
            // The 132423 frames written round up to 130 encoder frames of 1024, which is 133120,
            // so 697 frames of silence were added and counted.
            EXPECT_EQ(framesIn(path), writer->framesWritten());
        } else {
            EXPECT_EQ(writer->framesWritten(), frames);
            // In this layout the writer reports the exact count, while decoding may return the
            // padding of the last encoder frame too, hence a surplus of less than 1024.
            EXPECT_GE(framesIn(path), frames);
            EXPECT_LT(framesIn(path), frames + 1024);
        }
        const auto info = probe(path);
        ASSERT_TRUE(info.ok());
        EXPECT_EQ(info->codecName, "aac");
        EXPECT_EQ(info->sampleRate, kRate);
        EXPECT_EQ(info->channels, c.channels);
        // The padding is at most 1023 frames, about 0.023 s, which fits in this tolerance.
        EXPECT_NEAR(info->durationSeconds, static_cast<double>(frames) / kRate, 0.03);
        // The expected rate is 64 kbit/s per channel, give or take a quarter: 48000 to 80000 for
        // mono and double that for stereo.
        EXPECT_NEAR(static_cast<double>(info->bitRate), 64000.0 * c.channels, 16000.0 * c.channels);
        const QByteArray head = bytesOf(path).left(12);
        EXPECT_EQ(head.mid(4, 8), QByteArray("ftypM4A ", 8));  // the M4A brand of the "ipod" muxer
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Only the owner may read or write the file; the mask drops the file type bits that
        // st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // The priming is gone: the tone lines up with what was written.
        const auto decoded = decodePcm(path, 0, 1.0, kRate, true);
        ASSERT_TRUE(decoded.ok());
        const auto original = tone(440, kRate, 1);
        double error = 0, energy = 0;
        // The first two encoder frames, about 46 ms, are left out so that the onset of the tone
        // does not weigh on the comparison.
        for (int i = 2048; i < kRate; ++i) {
            error += std::pow((*decoded)[i] - original[i], 2);
            energy += std::pow(original[i], 2);
        }
        // The ratio reacts to small shifts: at 440 Hz a shift of two frames is 0.125 rad and gives
        // about 0.016, already too much, while one frame gives about 0.004. Leftover priming of
        // 1024 frames would fail clearly.
        EXPECT_LT(error / energy, 0.01);
    }
}

TEST(AacWriter, AFragmentedFileHoldsEveryFinishedFragmentWhileItIsWritten) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("live.m4a"));
    auto writer = AacWriter::create(path, options(2, AacWriterOptions::Layout::Fragmented));
    ASSERT_TRUE(writer.ok());
    const auto second = tone(440, kRate / 2, 2);
    ASSERT_TRUE((*writer)->write(second.data(), kRate / 2));
    EXPECT_EQ(QFileInfo(path).size(), 0) << "nothing before the first fragment";
    // Together with the first write this makes seven halves, 3.5 s, the upper bound below. The
    // lower bound of 2 s allows up to 1.5 s to be still in memory when the copy is taken.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE((*writer)->write(second.data(), kRate / 2));

    // What a process killed now leaves: the writer is still open, the bytes are on disk.
    const QByteArray onDisk = bytesOf(path);
    const QString copy = t.file(QStringLiteral("killed.m4a"));
    writeBytes(copy, onDisk);
    const qint64 whole = framesIn(copy);
    EXPECT_GE(whole, 2 * kRate);
    EXPECT_LE(whole, static_cast<qint64>(3.5 * kRate));

    // Cut inside the last fragment: read up to its last whole packet, more than the fragment before.
    const QList<qint64> fragments = boxOffsets(onDisk, "moof");
    // With three fragments, the file cut before the last one still holds two to decode.
    ASSERT_GE(fragments.size(), 3);
    const QString torn = t.file(QStringLiteral("torn.m4a"));
    const qint64 lastStart = fragments.last();
    // Keeps half of the bytes from the last moof to the end, so the cut falls inside that
    // fragment. The decoded length must then lie strictly between the file without it and the
    // whole file.
    writeBytes(torn, onDisk.left(lastStart + (onDisk.size() - lastStart) / 2));
    writeBytes(t.file(QStringLiteral("before.m4a")), onDisk.left(lastStart));
    const qint64 before = framesIn(t.file(QStringLiteral("before.m4a")));
    EXPECT_GT(framesIn(torn), before);
    EXPECT_LT(framesIn(torn), whole);
    EXPECT_FALSE(holdsNoAudioFrame(torn));
}

// A disk that fills under a fragmented file: the failure names the file as it was asked to and
// gives the system's reason in German; what reached the disk whole stays, cut at its last whole
// fragment, and decodes.
TEST(AacWriter, AFullDiskFailsInGermanAndKeepsTheWholeFragments) {
    TempFolder folder;
    const QString small = folder.file(QStringLiteral("klein"));
    // The folder has to exist before the small disk is mounted on it.
    ASSERT_TRUE(QDir().mkpath(small));
    testing_support::SmallDisk disk(small, 256 * 1024);
    // Where the mount is not possible, the test is skipped and not failed.
    if (!disk.mounted()) GTEST_SKIP() << disk.error.toStdString();
    const QString path = small + QStringLiteral("/.segment-0.m4a");
    AacWriterOptions o = options(2, AacWriterOptions::Layout::Fragmented);
    // This text takes the place of the path in the error message, which is compared word for word
    // below.
    o.nameInMessages = QStringLiteral("der Spur „Mikrofon“");
    auto writer = AacWriter::create(path, o);
    ASSERT_TRUE(writer) << writer.errorMessage().toStdString();
    // A few fragments, then no room left.
    const auto second = tone(440, kRate, 2);
    // Three seconds of stereo at about 128 kbit/s are some 48 KB, well within the 256 KiB, so
    // these writes must succeed before fill() takes the rest.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((*writer)->write(second.data(), kRate));
    ASSERT_TRUE(disk.fill());
    platform::Status failed;
    // A default Status counts as success, which lets the loop start. Audio reaches the disk
    // fragment by fragment, so a write can still succeed on a full disk; ten seconds are enough to
    // force one out.
    for (int i = 0; i < 10 && failed; ++i) failed = (*writer)->write(second.data(), kRate);
    ASSERT_FALSE(failed) << "writing never failed on a full disk";
    EXPECT_EQ(failed.errorMessage(),
              "Die Audiodatei der Spur „Mikrofon“ kann nicht geschrieben werden: Auf dem Datenträger ist nicht genug Platz frei.");
    EXPECT_FALSE((*writer)->finish()) << "a failed file is never finished as if whole";

    (*writer)->keepWritten();
    // Room comes back only after keepWritten(), so the cut to the last whole fragment has to work
    // while the disk is still full.
    disk.free();
    const qint64 kept = framesIn(path);
    EXPECT_GE(kept, 2 * kRate) << "the fragments before the failure are gone";
    EXPECT_LE(kept, 4 * kRate);
    // After keepWritten() the writer's own count must describe what was kept, not what was handed
    // to write(), to within one encoder frame.
    EXPECT_NEAR(static_cast<double>((*writer)->framesWritten()), static_cast<double>(kept), 1024.0);
    EXPECT_FALSE(holdsNoAudioFrame(path));
    // Nothing after the last whole fragment: the joiner reads all of it without a damaged part.
    TempFolder out;
    const auto joined = joinAudioSegments({path}, out.file(QStringLiteral("joined.m4a")), options(2, AacWriterOptions::Layout::Faststart));
    ASSERT_TRUE(joined) << joined.errorMessage().toStdString();
    EXPECT_EQ(joined->frames, kept);

}

// A link is refused even though its target is an ordinary writable file, and the target must keep
// its content: create() may not open or truncate through the link.
TEST(AacWriter, RefusesALinkAndAFolderAtThePath) {
    TempFolder t;
    const QString target = t.file(QStringLiteral("target"));
    writeBytes(target, "keep");
    const QString link = t.file(QStringLiteral("link.m4a"));
    ASSERT_TRUE(QFile::link(target, link));
    auto linked = AacWriter::create(link, options(1, AacWriterOptions::Layout::Fragmented));
    EXPECT_FALSE(linked.ok());
    EXPECT_EQ(bytesOf(target), "keep");

    auto folder = AacWriter::create(t.path(), options(1, AacWriterOptions::Layout::Faststart));
    ASSERT_FALSE(folder.ok());
    EXPECT_TRUE(folder.errorMessage().startsWith("Die Audiodatei")) << folder.errorMessage().toStdString();
}

TEST(SegmentJoiner, JoinsWhatHoldsAudioAndTellsWhatDidNot) {
    TempFolder t;
    const QString first = t.file(QStringLiteral("first.m4a"));
    const QString second = t.file(QStringLiteral("second.m4a"));
    auto a = writeTone(first, options(2, AacWriterOptions::Layout::Fragmented), 3 * kRate);
    ASSERT_TRUE(a && a->finish());
    auto b = writeTone(second, options(2, AacWriterOptions::Layout::Fragmented), 2 * kRate);
    ASSERT_TRUE(b && b->finish());

    // The damaged inputs are cut from a finished file, so they have genuine beginnings and differ
    // only in where they stop.
    const QByteArray whole = bytesOf(second);
    const QString empty = t.file(QStringLiteral("empty.m4a"));
    writeBytes(empty, {});
    const QString headerOnly = t.file(QStringLiteral("header.m4a"));
    // Everything before the first moof: the header is complete, but no fragment follows.
    writeBytes(headerOnly, whole.left(boxOffsets(whole, "moof").first()));
    const QString cutInHeader = t.file(QStringLiteral("cut-header.m4a"));
    writeBytes(cutInHeader, whole.left(20));
    const QString foreign = t.file(QStringLiteral("foreign.m4a"));
    writeBytes(foreign, QByteArray(5000, 'x'));
    const QString missing = t.file(QStringLiteral("missing.m4a"));

    // True is given for an empty file and for one that ends before its first fragment. False does
    // not promise audio: a foreign or missing file gets it too, so neither is mistaken for a
    // recording that stopped early.
    for (const QString& path : {empty, headerOnly, cutInHeader}) EXPECT_TRUE(holdsNoAudioFrame(path)) << path.toStdString();
    for (const QString& path : {first, foreign, missing}) EXPECT_FALSE(holdsNoAudioFrame(path)) << path.toStdString();

    const QString out = t.file(QStringLiteral("joined.m4a"));
    const auto joined = joinAudioSegments({first, empty, foreign, headerOnly, second}, out,
                                          options(2, AacWriterOptions::Layout::Faststart));
    ASSERT_TRUE(joined.ok()) << joined.errorMessage().toStdString();
    // The result has one entry per input in input order. An unreadable input is reported here and
    // skipped; the join still succeeds with the segments around it.
    EXPECT_EQ(joined->segments, (QList<SegmentContent>{SegmentContent::Joined, SegmentContent::NoAudio, SegmentContent::Unreadable,
                                                       SegmentContent::NoAudio, SegmentContent::Joined}));
    // The segments count with their padding: 3 s become 133120 frames and 2 s become 89088, so
    // 222208 are expected in the joined file.
    const qint64 together = a->framesWritten() + b->framesWritten();
    EXPECT_EQ(joined->frames, together);
    EXPECT_GE(framesIn(out), together);
    EXPECT_LT(framesIn(out), together + 1024);

    // Nothing to join: no output at all.
    const QString none = t.file(QStringLiteral("none.m4a"));
    // Having nothing to join is a success with zero frames, so callers must look at `frames`
    // before they expect a file at the path.
    const auto nothing = joinAudioSegments({empty, foreign}, none, options(2, AacWriterOptions::Layout::Faststart));
    ASSERT_TRUE(nothing.ok());
    EXPECT_EQ(nothing->frames, 0);
    EXPECT_FALSE(QFileInfo::exists(none));
}
