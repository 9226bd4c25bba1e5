/*
 * Cuts an audio file by decoding the stretches to keep and encoding them back to back into a new
 * M4A. exportAudioEdit() probes the source, checks the range, lets audioEditKeptRanges() turn the
 * operation into tick ranges, and then streams each range from its own PcmReader into one
 * AacWriter. The old output is removed only after the checks; once the writer exists, a failure
 * discards the new file.
 */
#include "platform/audio/audio_edit.h"

#include "platform/audio/aac_writer.h"
#include "platform/audio/audio_file.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>

namespace platform::audio {

QString audioEditInvalidRangeText() { return QStringLiteral("Der markierte Bereich ist ungültig oder zu kurz."); }
QString audioEditNoAudioTrackText() { return QStringLiteral("Die Aufnahme enthält keine bearbeitbare Audiospur."); }

bool audioEditRangeIsValid(double duration, double start, double end) {
    return std::isfinite(duration) && std::isfinite(start) && std::isfinite(end) && start >= 0 && end <= duration &&
           end - start >= kAudioEditMinimumLength;
}

namespace {
// Kept ranges are computed in whole ticks so that lengths add up without floating-point drift. The
// minimum length of 0.25 s is 150 ticks.
constexpr qint64 kTicksPerSecond = 600;
qint64 ticks(double seconds) { return static_cast<qint64>(std::llround(seconds * kTicksPerSecond)); }
}  // namespace

std::vector<std::pair<qint64, qint64>> audioEditKeptRanges(double duration, double start, double end,
                                                           AudioEditOperation operation) {
    std::vector<std::pair<qint64, qint64>> kept;
    const auto keep = [&kept](double from, double length) {
        const qint64 t = ticks(length);
        if (t > 0) kept.emplace_back(ticks(from), t);
    };
    // For a 10 s file with the selection 2 to 3 s: trimBefore keeps (1200, 4800) and ignores end,
    // trimAfter keeps (0, 1800) and ignores start, removeSelection keeps (0, 1200) and (1800,
    // 4200). A selection that touches the file's start or end leaves a single range, because
    // keep() drops empty ones.
    switch (operation) {
    case AudioEditOperation::trimBefore: keep(start, duration - start); break;
    case AudioEditOperation::trimAfter: keep(0, end); break;
    case AudioEditOperation::removeSelection:
        keep(0, start);
        keep(end, duration - end);
        break;
    }
    return kept;
}

Expected<double> exportAudioEdit(const QString& sourcePath, double start, double end, AudioEditOperation operation,
                                 const QString& outputPath) {
    auto info = probe(sourcePath);
    // The missing-track case is recognised by message text: "Keine Tonspur" must stay part of the
    // message openInput() builds in audio_file.cpp, or this error loses its own code.
    if (!info) {
        // A file FFmpeg opens but finds no audio in is one without an editable track.
        if (QFileInfo::exists(sourcePath) && info.error().message.contains(QStringLiteral("Keine Tonspur")))
            return fail(audioEditNoAudioTrackText(), QLatin1String(kAudioEditNoAudioTrack));
        return info.error();
    }
    const double duration = info->durationSeconds;
    if (!audioEditRangeIsValid(duration, start, end)) return fail(audioEditInvalidRangeText(), QLatin1String(kAudioEditInvalidRange));
    if (info->sampleRate <= 0 || info->channels <= 0) return fail(audioEditNoAudioTrackText(), QLatin1String(kAudioEditNoAudioTrack));
    if (auto plausible = checkPlausibleFormat(sourcePath, info->sampleRate, info->channels); !plausible) return plausible.error();

    const auto kept = audioEditKeptRanges(duration, start, end, operation);
    qint64 cursor = 0;
    for (const auto& range : kept) cursor += range.second;
    // A valid selection can still leave too little: removing the whole file gives no ranges and a
    // sum of 0. At least 150 ticks must remain.
    if (cursor < ticks(kAudioEditMinimumLength)) return fail(audioEditInvalidRangeText(), QLatin1String(kAudioEditInvalidRange));

    // Every check has passed: the output may be replaced now.
    QFile::remove(outputPath);
    const int inChannels = info->channels;
    const int outChannels = inChannels == 1 ? 1 : 2;
    AacWriterOptions options;
    options.channels = outChannels;
    options.sampleRate = info->sampleRate;
    options.layout = AacWriterOptions::Layout::Faststart;
    auto writer = AacWriter::create(outputPath, options);
    if (!writer) return fail(QStringLiteral("Der Audioexport konnte nicht gestartet werden."), QLatin1String(kAudioEditExportFailed));

    // Replaces the detailed reader or writer error with one general message. It dereferences the
    // writer, so it may be called only after create() has succeeded.
    const auto failed = [&writer]() -> Error {
        (*writer)->discard();
        return fail(QStringLiteral("Der Audioexport ist fehlgeschlagen."), QLatin1String(kAudioEditExportFailed));
    };
    std::vector<float> block;
    std::vector<float> mixed;
    for (const auto& [from, length] : kept) {
        const double fromSeconds = static_cast<double>(from) / kTicksPerSecond;
        const double lengthSeconds = static_cast<double>(length) / kTicksPerSecond;
        // Asking for the source's own rate avoids a rate conversion. Tick borders need not fall on
        // frames: at 44,100 Hz a tick is 73.5 frames, so tick 1201 is 88,273.5 and the reader
        // begins at frame 88,274.
        auto reader = PcmReader::open(sourcePath, fromSeconds, lengthSeconds, info->sampleRate, false);
        if (!reader) return failed();
        for (;;) {
            block.clear();
            auto n = (*reader)->read(block, 8192);
            if (!n) return failed();
            if (*n == 0) break;
            const float* samples = block.data();
            if (inChannels > 2) {
                // Down-mix: the even channels to the left, the odd ones to the right, each as
                // their mean so the level stays.
                mixed.assign(static_cast<size_t>(*n) * 2, 0.0f);
                // The number of channels summed into each side. With 5 channels, 0, 2 and 4 go
                // left and are divided by 3, while 1 and 3 go right and are divided by 2.
                const int left = (inChannels + 1) / 2;
                const int right = inChannels / 2;
                for (qint64 i = 0; i < *n; ++i) {
                    for (int c = 0; c < inChannels; ++c) {
                        mixed[static_cast<size_t>(i * 2 + c % 2)] += block[static_cast<size_t>(i * inChannels + c)];
                    }
                    mixed[static_cast<size_t>(i * 2)] /= static_cast<float>(left);
                    mixed[static_cast<size_t>(i * 2 + 1)] /= static_cast<float>(right);
                }
                samples = mixed.data();
            }
            if (!(*writer)->write(samples, *n)) return failed();
        }
    }
    if (!(*writer)->finish()) return failed();
    // The length comes from the ticks of the kept ranges, not from the frames written.
    return static_cast<double>(cursor) / kTicksPerSecond;
}

}  // namespace platform::audio
