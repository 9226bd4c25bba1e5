/*
 * Decodes the placed files block by block, adds them into one float buffer at their start frames
 * and encodes the sum once through a single AacWriter. compose() probes the inputs and refuses an
 * occupied target, composeInto() runs the block loop with mixInto() as its inner step, and
 * moveWithoutReplacing() gives the finished file its real name. What lasts from block to block
 * sits in the Input entries. Positions are counted in frames at kSampleRate, so the readers are
 * opened at that rate.
 */
#include "platform/audio/audio_composer.h"

#include "platform/audio/aac_writer.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/ffmpeg_support.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/uuid.h"
#include "platform/failures.h"

extern "C" {
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace platform::audio {

namespace {

constexpr qint64 kBlockFrames = 1 << 14;

// One placed file and its progress. The reader stays null until the block loop reaches startFrame;
// done is set once a read returns no frames. startFrame + framesRead is where the input ends on
// the output time line.
struct Input {
    QString path;
    qint64 startFrame = 0;
    bool monoSource = true;
    std::unique_ptr<PcmReader> reader;
    qint64 framesRead = 0;
    bool done = false;
};

// Moves `from` to `to` unless something is at `to`; never replaces.
Status moveWithoutReplacing(const QString& from, const QString& to) {
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    // The kernel tests for an existing name and renames in one step, so a file that appears after
    // compose()'s own check makes this fail instead of being overwritten.
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) {
        files::syncFolder(QFileInfo(to).absolutePath());
        return {};
    }
    // EINVAL and ENOSYS are taken as "flag or call not supported". Other errors, such as EEXIST
    // for an occupied target, are final and skip the fallback.
    if (errno != EINVAL && errno != ENOSYS) return fail(platform::failures::systemText(errno), QString::fromLatin1(AudioComposer::kFileSystem));
    // A file system without the no-replace rename: a hard link fails the same way on an existing name.
    if (::link(a.constData(), b.constData()) != 0) return fail(platform::failures::systemText(errno), QString::fromLatin1(AudioComposer::kFileSystem));
    ::unlink(a.constData());
    files::syncFolder(QFileInfo(to).absolutePath());
    return {};
}

// Keeps the message but swaps the code, so callers of compose() see the composer's codes in place
// of those from reader or writer.
Error withCode(const Error& error, const char* code) { return Error(error.message, QString::fromLatin1(code)); }

// Reads exactly `frames` frames of `input` (fewer at its end) and adds them into `mix` from
// frame `at` on, as `channels` output channels.
Status mixInto(Input& input, std::vector<float>& mix, qint64 at, qint64 frames, int channels, std::vector<float>& scratch) {
    qint64 left = frames;
    qint64 cursor = at;
    while (left > 0 && !input.done) {
        scratch.clear();
        auto n = input.reader->read(scratch, left);
        if (!n) return withCode(n.error(), AudioComposer::kDecodeFailed);
        if (*n == 0) {
            input.done = true;
            break;
        }
        const int from = input.reader->channels();
        for (qint64 i = 0; i < *n; ++i) {
            for (int ch = 0; ch < channels; ++ch) {
                // Adding rather than assigning is what mixes overlaps. min(ch, from - 1) repeats
                // the last source channel: with a mono source, index 0 feeds both output channels.
                mix[static_cast<size_t>((cursor + i) * channels + ch)] += scratch[static_cast<size_t>(i * from + std::min(ch, from - 1))];
            }
        }
        cursor += *n;
        left -= *n;
        input.framesRead += *n;
    }
    return {};
}

Expected<ComposedAudio> composeInto(std::vector<Input>& inputs, const QString& partial) {
    ComposedAudio result;
    result.sampleRate = AudioComposer::kSampleRate;
    // A single input with more than one channel makes the output stereo. This is settled before
    // the loop because the writer gets its channel count at creation.
    result.channels = std::all_of(inputs.begin(), inputs.end(), [](const Input& i) { return i.monoSource; }) ? 1 : 2;

    AacWriterOptions options;
    options.channels = result.channels;
    options.sampleRate = result.sampleRate;
    options.bitRatePerChannel = AudioComposer::kBitRatePerChannel;
    options.layout = AacWriterOptions::Layout::Faststart;
    auto created = AacWriter::create(partial, options);
    if (!created) return withCode(created.error(), AudioComposer::kFileSystem);
    std::unique_ptr<AacWriter> writer = std::move(*created);

    std::vector<float> mix;
    std::vector<float> scratch;
    qint64 pos = 0;
    for (;;) {
        mix.assign(static_cast<size_t>(kBlockFrames * result.channels), 0.0f);
        for (Input& input : inputs) {
            if (input.done || input.startFrame >= pos + kBlockFrames) continue;
            if (!input.reader) {
                // Only the mono decision is the reader's: a stereo output takes stereo inputs as
                // they are and spreads mono (and down-mixed wider) inputs over both channels.
                const bool mono = result.channels == 1 || input.monoSource;
                auto opened = PcmReader::open(input.path, 0, std::nullopt, result.sampleRate, mono);
                if (!opened) return withCode(opened.error(), AudioComposer::kDecodeFailed);
                input.reader = std::move(*opened);
                if (input.reader->channels() > 2) {
                    auto narrowed = PcmReader::open(input.path, 0, std::nullopt, result.sampleRate, true);
                    if (!narrowed) return withCode(narrowed.error(), AudioComposer::kDecodeFailed);
                    input.reader = std::move(*narrowed);
                }
            }
            // Example: startFrame 20,000 is skipped in the block at 0. In the block at 16,384,
            // from is 20,000, so mixing begins at offset 3,616 and asks for 12,768 frames. In
            // later blocks from equals pos.
            const qint64 from = std::max(pos, input.startFrame);
            if (auto mixed = mixInto(input, mix, from - pos, pos + kBlockFrames - from, result.channels, scratch); !mixed) {
                return mixed.error();
            }
        }
        const bool allDone = std::all_of(inputs.begin(), inputs.end(), [](const Input& i) { return i.done; });
        qint64 valid = kBlockFrames;
        // The last block is cut at the latest input end. An input that gave no frames counts as 0,
        // so its position adds no trailing silence. An input ending exactly on a block border is
        // noticed one block later; if it is the last one, end equals pos and valid is 0.
        if (allDone) {
            qint64 end = 0;
            for (const Input& i : inputs) end = std::max(end, i.framesRead > 0 ? i.startFrame + i.framesRead : 0);
            valid = std::clamp<qint64>(end - pos, 0, kBlockFrames);
        }
        // Overlapping inputs can add up beyond full scale: 0.7 + 0.6 gives 1.3 and is cut to 1.0.
        for (float& s : mix) s = std::clamp(s, -1.0f, 1.0f);
        if (valid > 0) {
            if (auto written = writer->write(mix.data(), valid); !written) return withCode(written.error(), AudioComposer::kEncodeFailed);
        }
        pos += valid;
        if (allDone) break;
    }
    if (pos == 0) return fail(QStringLiteral("no audio frame in the inputs"), QString::fromLatin1(AudioComposer::kDecodeFailed));
    if (auto finished = writer->finish(); !finished) return withCode(finished.error(), AudioComposer::kEncodeFailed);
    result.frames = pos;
    return result;
}

}  // namespace

bool AudioComposer::encoderAvailable() { return ffmpeg::load() && ffmpeg::ff().avcodec_find_encoder_by_name("aac") != nullptr; }

// Staying in the target's folder keeps the later rename within one file system, and the UUID keeps
// two runs for the same target apart.
QString AudioComposer::partialPathFor(const QString& targetPath) {
    const QFileInfo target(targetPath);
    return target.absolutePath() + QStringLiteral("/.") + target.fileName() + QLatin1Char('.') + uuid::toText(uuid::make()) +
           QStringLiteral(".partial.m4a");
}

Expected<ComposedAudio> AudioComposer::compose(const QList<AudioPlacement>& placements, const QString& targetPath) {
    if (auto loaded = ffmpeg::load(); !loaded) return loaded.error();
    if (!encoderAvailable()) return fail(QStringLiteral("FFmpeg bietet keinen AAC-Encoder."), QString::fromLatin1(kNoEncoder));
    std::vector<Input> inputs;
    inputs.reserve(static_cast<size_t>(placements.size()));
    for (const AudioPlacement& p : placements) {
        auto info = probe(p.path);
        if (!info) return withCode(info.error(), kDecodeFailed);
        Input input;
        input.path = p.path;
        const double position = std::isfinite(p.positionSeconds) ? std::max(0.0, p.positionSeconds) : 0.0;
        input.startFrame = std::llround(position * kSampleRate);
        input.monoSource = info->channels <= 1;
        inputs.push_back(std::move(input));
    }
    if (inputs.empty()) return fail(QStringLiteral("no audio to compose"), QString::fromLatin1(kDecodeFailed));
    // exists() follows links, so a dangling symbolic link is caught by the second test. Checking
    // here spares the encoding when the name is already taken.
    if (QFileInfo::exists(targetPath) || QFileInfo(targetPath).isSymLink()) {
        return fail(QStringLiteral("%1 exists already").arg(targetPath), QString::fromLatin1(kFileSystem));
    }
    const QString partial = partialPathFor(targetPath);
    auto composed = composeInto(inputs, partial);
    if (!composed) {
        // composeInto() has returned, so its writer is destroyed and the partial file closed
        // before the removal.
        files::removeFile(partial);
        return composed;
    }
    if (auto moved = moveWithoutReplacing(partial, targetPath); !moved) {
        files::removeFile(partial);
        return moved.error();
    }
    return composed;
}

}  // namespace platform::audio
