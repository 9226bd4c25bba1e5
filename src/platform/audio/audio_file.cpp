/*
 * Reads audio files as interleaved float samples at a chosen rate, and reports their format and
 * length. probe() and PcmReader::open() first try the WAV reader and otherwise go through FFmpeg,
 * where openInput() finds the first audio stream. On that path read() hands out samples from a
 * pending buffer; when it is empty, fillPending() moves packets through the decoder, convert()
 * resamples the frames, and take() drops what lies before the start and stops at the wanted
 * length. The end passes through the same chain: demuxer, then decoder, then resampler.
 */
#include "platform/audio/audio_file.h"

#include "platform/audio/ffmpeg_support.h"
#include "platform/audio/wave_reader.h"
#include "platform/failures.h"
#include "platform/files.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace platform::audio {

using namespace ffmpeg;  // NOLINT: local to this file

namespace {

QString cannotOpen(const QString& path, const QString& reason) {
    return QStringLiteral("Die Audiodatei %1 kann nicht geöffnet werden: %2").arg(fileNameInMessages(path), reason);
}

// An opened container with its chosen audio stream. The streams belong to format, so stream
// pointers taken from it are valid only while format lives.
struct OpenedInput {
    InputPtr format;
    int streamIndex = -1;
    AudioInfo info;
};

Expected<OpenedInput> openInput(const QString& path) {
    // isFile() is also false for folders, so they are reported as not found too.
    if (!QFileInfo(path).isFile()) return fail(cannotOpen(path, QStringLiteral("Datei nicht gefunden.")));
    if (auto loaded = load(); !loaded) return fail(cannotOpen(path, loaded.error().message), loaded.error().code);
    AVFormatContext* raw = nullptr;
    int rc = ff().avformat_open_input(&raw, encodedPath(path).constData(), nullptr, nullptr);
    if (rc < 0) return fail(cannotOpen(path, failures::systemText(rc)));
    OpenedInput input;
    // avformat_open_input frees the context itself when it fails, so ownership is taken only after
    // success. From here on the early returns close the file through input.
    input.format.reset(raw);
    rc = ff().avformat_find_stream_info(raw, nullptr);
    if (rc < 0) return fail(cannotOpen(path, failures::systemText(rc)));
    input.streamIndex = firstAudioStream(raw);
    if (input.streamIndex < 0) return fail(cannotOpen(path, QStringLiteral("Keine Tonspur vorhanden.")));

    const AVStream* stream = raw->streams[input.streamIndex];
    const AVCodecParameters* par = stream->codecpar;
    AudioInfo& info = input.info;
    info.sampleRate = par->sample_rate;
    info.channels = par->ch_layout.nb_channels;
    info.codecName = QString::fromLatin1(ff().avcodec_get_name(par->codec_id));
    info.formatName = QString::fromLatin1(raw->iformat->name);
    // The stream's own rate is preferred; the fallback is the rate of the whole container, which
    // can include other streams. 0 means unknown.
    info.bitRate = par->bit_rate > 0 ? par->bit_rate : std::max<int64_t>(raw->bit_rate, 0);
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        // Priming before time zero is not part of the audio (see streamOrigin).
        const int64_t priming = stream->start_time != AV_NOPTS_VALUE && stream->start_time < 0 ? -stream->start_time : 0;
        // Example: a duration of 442,024 in units of 1/44,100 s with start_time -1,024 gives
        // 441,000 units, which is 10 s.
        info.durationSeconds = static_cast<double>(std::max<int64_t>(0, stream->duration - priming)) * av_q2d(stream->time_base);
    } else if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0)
        info.durationSeconds = static_cast<double>(raw->duration) / AV_TIME_BASE;
    return input;
}

// Where the file's time line starts: its first time stamp, but never before zero.
int64_t streamOrigin(const AVStream* stream) {
    // A start_time of 2,048 is the origin, so that stamp counts as second 0. For -1,024 the origin
    // stays 0 and the first frames keep negative times, which fillPending() then skips.
    return stream->start_time != AV_NOPTS_VALUE && stream->start_time > 0 ? stream->start_time : 0;
}

}  // namespace

QString fileNameInMessages(const QString& path) { return QFileInfo(path).fileName(); }

// Both limits are inclusive. Buffer sizes are multiplied by these values and frame counts divided
// by the channel count, so openWithFfmpeg() checks them before it sets up a decoder. probe()
// itself does not run this check.
Status checkPlausibleFormat(const QString& path, int sampleRate, int channels) {
    if (sampleRate <= 0 || sampleRate > kMaxSampleRate)
        return fail(QStringLiteral("Die Audiodatei %1 hat eine ungültige Abtastrate (%2 Hz); unterstützt werden 1 bis %3 Hz.")
                        .arg(fileNameInMessages(path))
                        .arg(sampleRate)
                        .arg(kMaxSampleRate));
    if (channels <= 0 || channels > kMaxChannels)
        return fail(QStringLiteral("Die Audiodatei %1 hat eine ungültige Zahl von Kanälen (%2); unterstützt werden 1 bis %3.")
                        .arg(fileNameInMessages(path))
                        .arg(channels)
                        .arg(kMaxChannels));
    return {};
}

Expected<AudioInfo> probe(const QString& path) {
    // A file without a layout the WAV reader understands falls through to FFmpeg, so a failure
    // reported by this function comes from openInput().
    if (const auto layout = wave::readLayout(path)) {
        AudioInfo info;
        info.durationSeconds = static_cast<double>(layout->frames) / layout->sampleRate;
        info.sampleRate = layout->sampleRate;
        info.channels = layout->channels;
        info.codecName = layout->codecName;
        info.formatName = QStringLiteral("wav");
        info.bitRate = layout->bitRate;
        return info;
    }
    return probeWithFfmpeg(path);
}

// Only the info is copied out; the container is closed again when input goes out of scope.
Expected<AudioInfo> probeWithFfmpeg(const QString& path) {
    auto input = openInput(path);
    if (!input) return input.error();
    return input->info;
}

// Holds one of two kinds of reader: when wave is set, channels() and read() go to it, otherwise
// the FFmpeg objects do the work. Reading moves forward only; there is no way back to an earlier
// position.
struct PcmReader::State {
    QString path;
    // Set when the file is a plain WAV file at the rate asked for: it is read without FFmpeg, and
    // nothing below is used.
    std::optional<wave::Reader> wave;
    OpenedInput input;
    CodecPtr codec;
    ResamplerPtr resampler;
    PacketPtr packet;
    FramePtr frame;
    int outRate = 0;
    int outChannels = 0;
    double start = 0;
    // Tells fillPending() where the first frame probably lies when that frame carries no time
    // stamp: at start after a seek, otherwise at 0.
    bool seeked = false;
    bool startKnown = false;     // the skip below has been worked out from the first frame
    qint64 skipFrames = 0;       // output frames before the start that are still to be dropped
    qint64 remainingFrames = -1; // output frames still to deliver; -1 for "to the end"
    // The next three flags turn true in this order and stay so: no more packets, no more frames
    // from the decoder, and the resampler's held-back samples fetched.
    bool demuxEnded = false;
    bool decoderDrained = false;
    bool resamplerFlushed = false;
    // pending is empty in the sense used below when pendingPos equals its size, not when the
    // vector itself is empty.
    std::vector<float> pending;  // converted frames not yet handed out
    size_t pendingPos = 0;       // in floats
    std::vector<float> scratch;

    Status fillPending();
    Status convert(const AVFrame* in);
    void take(const float* data, qint64 frames);
};

// Skipping comes before the length limit, so dropped frames don't count against the wanted
// duration. With skipFrames 1,000, remainingFrames 5,000 and 4,096 frames coming in, 3,096 are
// kept and 1,904 remain.
void PcmReader::State::take(const float* data, qint64 frames) {
    if (skipFrames > 0) {
        const qint64 dropped = std::min(skipFrames, frames);
        skipFrames -= dropped;
        data += dropped * outChannels;
        frames -= dropped;
    }
    if (remainingFrames >= 0) frames = std::min(frames, remainingFrames);
    if (frames <= 0) return;
    // Once the buffer has been handed out completely it starts again at 0; without this it would
    // grow with the length of the file.
    if (pendingPos > 0 && pendingPos == pending.size()) {
        pending.clear();
        pendingPos = 0;
    }
    const size_t from = pending.size();
    pending.insert(pending.end(), data, data + frames * outChannels);
    // Only the newly added samples are treated; the ones before from have been through this
    // already.
    for (size_t i = from; i < pending.size(); ++i) pending[i] = fullScale(pending[i]);
    if (remainingFrames >= 0) remainingFrames -= frames;
}

// Resamples one decoded frame into scratch and passes the result to take(). A null frame flushes
// the resampler, which hands over samples it held back for its filter.
Status PcmReader::State::convert(const AVFrame* in) {
    const int inSamples = in ? in->nb_samples : 0;
    // An upper bound that includes samples still inside the resampler, so scratch can be larger
    // than what swr_convert really produces. Only the produced frames go on.
    const int capacity = ff().swr_get_out_samples(resampler.get(), inSamples);
    if (capacity < 0) return fail(QStringLiteral("Die Audiodatei %1 kann nicht umgerechnet werden: %2")
                                      .arg(fileNameInMessages(path), failures::systemText(capacity)));
    if (capacity == 0) return {};
    scratch.resize(static_cast<size_t>(capacity) * outChannels);
    // The output format is packed float, so a single plane takes all channels interleaved.
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(scratch.data())};
    const int produced = ff().swr_convert(resampler.get(), outPlanes, capacity,
                                     in ? const_cast<const uint8_t**>(in->extended_data) : nullptr, inSamples);
    if (produced < 0)
        return fail(QStringLiteral("Die Audiodatei %1 kann nicht umgerechnet werden: %2").arg(fileNameInMessages(path), failures::systemText(produced)));
    take(scratch.data(), produced);
    return {};
}

// Runs until at least one frame is pending, the wanted length is reached, or the decoder is empty.
// The last two also return success, with nothing pending; read() takes that as the end.
Status PcmReader::State::fillPending() {
    AVFormatContext* fmt = input.format.get();
    const AVStream* stream = fmt->streams[input.streamIndex];
    while (pending.size() == pendingPos && remainingFrames != 0) {
        // Frames the decoder already holds come first.
        const int got = ff().avcodec_receive_frame(codec.get(), frame.get());
        if (got == 0) {
            // Worked out once, from the first decoded frame. With start 1.0 s at 44,100 Hz and a
            // first frame at 43,008, 44,100 - 43,008 = 1,092 frames are dropped. A first frame at
            // -1,024 with start 0 drops 1,024. The 1e-6 keeps a rounding error just above a whole
            // frame number from moving the start one frame on. A first frame after the start drops
            // nothing.
            if (!startKnown) {
                startKnown = true;
                int64_t pts = frame->best_effort_timestamp;
                if (pts == AV_NOPTS_VALUE) pts = frame->pts;
                double frameStart = seeked ? start : 0;
                if (pts != AV_NOPTS_VALUE) {
                    // Time before zero is the encoder's priming (fragmented M4A files mark it
                    // so): it is dropped like the part before the start.
                    const int64_t origin = streamOrigin(stream);
                    frameStart = static_cast<double>(pts - origin) * av_q2d(stream->time_base);
                }
                // The first sample delivered is the first one at or after the start.
                const auto wanted = static_cast<qint64>(std::ceil(start * outRate - 1e-6));
                const qint64 first = std::llround(frameStart * outRate);
                skipFrames = std::max<qint64>(0, wanted - first);
            }
            const Status converted = convert(frame.get());
            // The frame is released before the status is looked at, so it is empty on the error
            // path as well.
            ff().av_frame_unref(frame.get());
            if (!converted) return converted;
            continue;
        }
        if (got == AVERROR_EOF) {
            decoderDrained = true;
            // The resampler may still hold the last few frames of the file; they would be lost
            // without this one flush.
            if (!resamplerFlushed) {
                resamplerFlushed = true;
                const Status flushed = convert(nullptr);
                if (!flushed) return flushed;
            }
            return {};
        }
        if (got != AVERROR(EAGAIN))
            return fail(QStringLiteral("Die Audiodatei %1 kann nicht dekodiert werden: %2").arg(fileNameInMessages(path), failures::systemText(got)));

        // The decoder wants input.
        if (demuxEnded) {
            // A null packet tells the decoder that no more input comes. It then gives out the
            // frames it holds back and finally AVERROR_EOF, which ends the loop above.
            const int rc = ff().avcodec_send_packet(codec.get(), nullptr);
            if (rc < 0 && rc != AVERROR_EOF)
                return fail(QStringLiteral("Die Audiodatei %1 kann nicht dekodiert werden: %2").arg(fileNameInMessages(path), failures::systemText(rc)));
            continue;
        }
        const int rc = ff().av_read_frame(fmt, packet.get());
        if (rc == AVERROR_EOF) {
            demuxEnded = true;
            continue;
        }
        if (rc < 0)
            return fail(QStringLiteral("Die Audiodatei %1 kann nicht gelesen werden: %2").arg(fileNameInMessages(path), failures::systemText(rc)));
        // A packet cut short (the file ends inside it) is not decoded: the file is read up to
        // its last whole packet.
        if (packet->stream_index == input.streamIndex && !(packet->flags & AV_PKT_FLAG_CORRUPT)) {
            const int sent = ff().avcodec_send_packet(codec.get(), packet.get());
            // A damaged packet in the middle is dropped, as players do; the rest still decodes.
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
                ff().av_packet_unref(packet.get());
                return fail(
                    QStringLiteral("Die Audiodatei %1 kann nicht dekodiert werden: %2").arg(fileNameInMessages(path), failures::systemText(sent)));
            }
        }
        // Each packet read has to be released before the next av_read_frame, including those of
        // other streams and the damaged ones.
        ff().av_packet_unref(packet.get());
    }
    return {};
}

PcmReader::PcmReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// Defined here because unique_ptr needs the complete State to delete it, and the type is only
// complete in this file.
PcmReader::~PcmReader() = default;

int PcmReader::channels() const { return m_state->wave ? m_state->wave->channels() : m_state->outChannels; }

namespace {

// Refuses a rate or range no reader can give, and cuts times beyond any file to a year, which
// every file ends before, so that the frame numbers and time stamps made of them stay in range.
Status checkRange(double& startSeconds, std::optional<double>& durationSeconds, int targetSampleRate) {
    if (targetSampleRate <= 0 || targetSampleRate > 768000)
        return fail(QStringLiteral("Ungültige Abtastrate: %1").arg(targetSampleRate));
    // NaN and infinity are refused here because clamp would let NaN through and the later rounding
    // to integers has no defined result for it.
    if (!std::isfinite(startSeconds) || (durationSeconds && !std::isfinite(*durationSeconds)))
        return fail(QStringLiteral("Ungültiger Ausschnitt der Audiodatei."));
    // 31,536,000 s; even at 768,000 Hz that is about 2.4e13 frames, far inside 64 bits. Negative
    // starts and durations become 0, and a duration of 0 delivers no frames.
    constexpr double kYear = 365.0 * 24 * 3600;
    startSeconds = std::clamp(startSeconds, 0.0, kYear);
    if (durationSeconds) durationSeconds = std::clamp(*durationSeconds, 0.0, kYear);
    return {};
}

}  // namespace

Expected<std::unique_ptr<PcmReader>> PcmReader::open(const QString& path, double startSeconds,
                                                     std::optional<double> durationSeconds, int targetSampleRate,
                                                     bool mono) {
    if (auto range = checkRange(startSeconds, durationSeconds, targetSampleRate); !range) return range.error();
    // The WAV shortcut does no rate conversion, so a WAV file at another rate goes through FFmpeg.
    if (const auto layout = wave::readLayout(path); layout && layout->sampleRate == targetSampleRate) {
        // The same frames as the decoder below gives: the first at or after the start, and the
        // duration's worth of them.
        const auto first = static_cast<qint64>(std::ceil(startSeconds * targetSampleRate - 1e-6));
        // -1 stands for "to the end", as with remainingFrames. 0.5 s at 44,100 Hz is 22,050
        // frames.
        const qint64 count = durationSeconds ? std::llround(*durationSeconds * targetSampleRate) : -1;
        auto reader = wave::Reader::open(path, *layout, first, count, mono);
        if (!reader) return reader.error();
        auto state = std::make_unique<State>();
        state->path = path;
        state->wave.emplace(std::move(*reader));
        return std::unique_ptr<PcmReader>(new PcmReader(std::move(state)));
    }
    return openWithFfmpeg(path, startSeconds, durationSeconds, targetSampleRate, mono);
}

Expected<std::unique_ptr<PcmReader>> PcmReader::openWithFfmpeg(const QString& path, double startSeconds,
                                                               std::optional<double> durationSeconds,
                                                               int targetSampleRate, bool mono) {
    // A range that comes from open() has been cut already and passes unchanged; the check is for
    // direct calls.
    if (auto range = checkRange(startSeconds, durationSeconds, targetSampleRate); !range) return range.error();
    auto input = openInput(path);
    if (!input) return input.error();
    if (auto plausible = checkPlausibleFormat(path, input->info.sampleRate, input->info.channels); !plausible)
        return plausible.error();

    auto state = std::make_unique<State>();
    state->path = path;
    state->input = std::move(*input);
    state->outRate = targetSampleRate;
    state->start = startSeconds;
    if (durationSeconds) state->remainingFrames = std::llround(*durationSeconds * targetSampleRate);

    AVFormatContext* fmt = state->input.format.get();
    AVStream* stream = fmt->streams[state->input.streamIndex];
    const AVCodec* decoder = ff().avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return fail(cannotOpen(path, QStringLiteral("Kein Decoder für %1.").arg(state->input.info.codecName)));
    state->codec.reset(ff().avcodec_alloc_context3(decoder));
    if (!state->codec) return fail(cannotOpen(path, failures::systemText(AVERROR(ENOMEM))));
    int rc = ff().avcodec_parameters_to_context(state->codec.get(), stream->codecpar);
    if (rc < 0) return fail(cannotOpen(path, failures::systemText(rc)));
    // Lets the decoder interpret packet times, which are counted in the stream's time base. It has
    // to be set before decoding starts.
    state->codec->pkt_timebase = stream->time_base;
    rc = ff().avcodec_open2(state->codec.get(), decoder, nullptr);
    if (rc < 0) return fail(cannotOpen(path, failures::systemText(rc)));

    AVChannelLayout inLayout{};  // zeroed: av_channel_layout_copy frees what the target holds
    // Some files give only a number of channels and no arrangement. The resampler needs one, so
    // the usual layout for that number is assumed.
    if (state->codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || state->codec->ch_layout.nb_channels <= 0) {
        ff().av_channel_layout_default(&inLayout, std::max(1, state->codec->ch_layout.nb_channels));
    } else {
        ff().av_channel_layout_copy(&inLayout, &state->codec->ch_layout);
    }
    state->outChannels = mono ? 1 : inLayout.nb_channels;
    AVChannelLayout outLayout{};
    ff().av_channel_layout_default(&outLayout, state->outChannels);
    SwrContext* swr = nullptr;
    rc = ff().swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, targetSampleRate, &inLayout,
                             state->codec->sample_fmt, state->codec->sample_rate, 0, nullptr);
    // Kept aside because the uninit below resets the layout, and the mono matrix still needs the
    // count.
    const int inChannels = inLayout.nb_channels;
    ff().av_channel_layout_uninit(&inLayout);
    ff().av_channel_layout_uninit(&outLayout);
    state->resampler.reset(swr);
    if (rc < 0 || !swr) return fail(cannotOpen(path, failures::systemText(rc < 0 ? rc : AVERROR(ENOMEM))));
    if (mono && inChannels > 1) {
        // The mean of all channels: equal channels keep their level (the default matrix would
        // add them at -3 dB each and make the mix louder).
        std::vector<double> matrix(static_cast<size_t>(inChannels), 1.0 / inChannels);
        // A matrix of one row: for two channels 0.5 and 0.5, so a sample of 0.8 on both stays 0.8.
        // It has to be set before swr_init, which builds the conversion from it.
        rc = ff().swr_set_matrix(swr, matrix.data(), inChannels);
        if (rc < 0) return fail(cannotOpen(path, failures::systemText(rc)));
    }
    rc = ff().swr_init(swr);
    if (rc < 0) return fail(cannotOpen(path, failures::systemText(rc)));

    state->packet.reset(ff().av_packet_alloc());
    state->frame.reset(ff().av_frame_alloc());
    if (!state->packet || !state->frame) return fail(cannotOpen(path, failures::systemText(AVERROR(ENOMEM))));

    if (state->start > 0) {
        const int64_t origin = streamOrigin(stream);
        // The start counts from the origin, so the origin is added back to get a container time
        // stamp. Rounding down keeps the target from lying after the start: 2.5 s at a time base
        // of 1/1,000 and origin 2,000 gives 4,500.
        const int64_t target = origin + static_cast<int64_t>(std::floor(state->start / av_q2d(stream->time_base)));
        // Land on or before the start; the decoded samples before it are dropped in take().
        rc = ff().avformat_seek_file(fmt, state->input.streamIndex, std::numeric_limits<int64_t>::min(), target, target, 0);
        // Second attempt with the older call, which also looks for a point at or before the
        // target.
        if (rc < 0) rc = ff().av_seek_frame(fmt, state->input.streamIndex, target, AVSEEK_FLAG_BACKWARD);
        if (rc >= 0) {
            state->seeked = true;
            ff().avcodec_flush_buffers(state->codec.get());
        }
        // When the container cannot seek we decode from the beginning and drop up to the start.
    }
    return std::unique_ptr<PcmReader>(new PcmReader(std::move(state)));
}

// Appends to out without clearing it. On the FFmpeg path fewer than maxFrames frames come back
// only at the end, and 0 for a positive maxFrames means that nothing is left. After an error, out
// may already hold frames from this call.
Expected<qint64> PcmReader::read(std::vector<float>& out, qint64 maxFrames) {
    State& s = *m_state;
    if (s.wave) return s.wave->read(out, maxFrames);
    qint64 delivered = 0;
    while (delivered < maxFrames) {
        if (s.pending.size() == s.pendingPos) {
            // Once the decoder has reported its end it is not asked again; the samples from the
            // final flush have been handed out by then.
            if (s.decoderDrained) break;
            const Status filled = s.fillPending();
            if (!filled) return filled.error();
            if (s.pending.size() == s.pendingPos) break;
        }
        // pending counts floats, the interface counts frames: 2,048 pending floats in stereo are
        // 1,024 frames.
        const qint64 available = static_cast<qint64>(s.pending.size() - s.pendingPos) / s.outChannels;
        const qint64 n = std::min(available, maxFrames - delivered);
        const float* from = s.pending.data() + s.pendingPos;
        out.insert(out.end(), from, from + n * s.outChannels);
        s.pendingPos += static_cast<size_t>(n * s.outChannels);
        delivered += n;
    }
    return delivered;
}

Expected<std::vector<float>> decodePcm(const QString& path, double startSeconds, std::optional<double> durationSeconds,
                                       int targetSampleRate, bool mono) {
    auto reader = PcmReader::open(path, startSeconds, durationSeconds, targetSampleRate, mono);
    if (!reader) return reader.error();
    std::vector<float> samples;
    if (durationSeconds)
        samples.reserve(static_cast<size_t>(std::max(0.0, *durationSeconds) * targetSampleRate) *
                        (*reader)->channels());
    // read() appends, so the pieces join up in samples without copying. The loop ends with the
    // first read of 0 frames; an error throws away what was decoded so far.
    for (;;) {
        auto n = (*reader)->read(samples, 1 << 16);
        if (!n) return n.error();
        if (*n == 0) break;
    }
    return samples;
}

// Needs the first 12 bytes: "RIFF" at 0 and "WAVE" at 8. The four size bytes between them are not
// looked at, and a shorter head gives false.
bool looksLikeWave(const QByteArray& head) {
    return head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE";
}

}  // namespace platform::audio
