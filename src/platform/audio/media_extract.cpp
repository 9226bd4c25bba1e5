#include "platform/audio/media_extract.h"

#include "platform/audio/aac_writer.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/ffmpeg_support.h"
#include "platform/failures.h"
#include "platform/files.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <unistd.h>
#include <vector>

namespace platform::audio {

using namespace ffmpeg;  // NOLINT: local to this file

namespace {

using Failure = ExtractionFailure;

constexpr int kSampleRate = 44100;
constexpr int kBitRatePerChannel = 64000;
// Decoded frames are converted and handed to the encoder in blocks of this many frames.
constexpr int kBlockFrames = 8192;

Failure failed(QString message) { return {Failure::Kind::failed, std::move(message)}; }

struct OutputDeleter {
    void operator()(AVFormatContext* c) const {
        if (c->pb) ff().avio_closep(&c->pb);
        ff().avformat_free_context(c);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

// The target, created by this call; removed unless the call completes.
class CreatedTarget {
public:
    explicit CreatedTarget(QString path) : m_path(std::move(path)) {}
    ~CreatedTarget() {
        if (m_created && !m_kept) ::unlink(QFile::encodeName(m_path).constData());
    }
    CreatedTarget(const CreatedTarget&) = delete;
    CreatedTarget& operator=(const CreatedTarget&) = delete;

    std::optional<Failure> create() {
        auto fd = files::createExclusive(m_path, 0600);
        if (!fd) return failed(fd.errorMessage());
        ::close(*fd);
        m_created = true;
        return std::nullopt;
    }
    void keep() { m_kept = true; }
    const QString& path() const { return m_path; }

private:
    QString m_path;
    bool m_created = false;
    bool m_kept = false;
};

// The container's duration of the stream in seconds: the stream's own length without the
// priming before time zero, else the file's.
double containerDuration(const AVFormatContext* format, const AVStream* stream) {
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        const int64_t priming = stream->start_time != AV_NOPTS_VALUE && stream->start_time < 0 ? -stream->start_time : 0;
        return static_cast<double>(stream->duration - priming) * av_q2d(stream->time_base);
    }
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) return static_cast<double>(format->duration) / AV_TIME_BASE;
    return 0;
}

// `copiedEnd`: where the last copied packet ends, in seconds of the stream's time line.
std::optional<Failure> copyPackets(AVFormatContext* input, int streamIndex, CreatedTarget& target, double& copiedEnd) {
    const AVOutputFormat* format = ff().av_guess_format("ipod", nullptr, nullptr);
    if (!format) return Failure{Failure::Kind::encoderUnavailable, {}};
    if (auto f = target.create()) return f;

    AVFormatContext* raw = nullptr;
    int rc = ff().avformat_alloc_output_context2(&raw, format, nullptr, encodedPath(target.path()).constData());
    if (rc < 0 || !raw) return failed(failures::systemText(rc < 0 ? rc : AVERROR(ENOMEM)));
    OutputPtr output(raw);
    const AVStream* in = input->streams[streamIndex];
    AVStream* out = ff().avformat_new_stream(raw, nullptr);
    if (!out) return failed(failures::systemText(AVERROR(ENOMEM)));
    rc = ff().avcodec_parameters_copy(out->codecpar, in->codecpar);
    if (rc < 0) return failed(failures::systemText(rc));
    out->codecpar->codec_tag = 0;
    out->time_base = in->time_base;
    rc = ff().avio_open(&raw->pb, encodedPath(target.path()).constData(), AVIO_FLAG_WRITE);
    if (rc < 0) return failed(failures::systemText(rc));
    AVDictionary* options = nullptr;
    ff().av_dict_set(&options, "movflags", "+faststart", 0);
    rc = ff().avformat_write_header(raw, &options);
    ff().av_dict_free(&options);
    if (rc < 0) return failed(failures::systemText(rc));

    PacketPtr packet(ff().av_packet_alloc());
    if (!packet) return failed(failures::systemText(AVERROR(ENOMEM)));
    for (;;) {
        rc = ff().av_read_frame(input, packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return failed(failures::systemText(rc));
        if (packet->stream_index != streamIndex) {
            ff().av_packet_unref(packet.get());
            continue;
        }
        if (packet->pts != AV_NOPTS_VALUE)
            copiedEnd = std::max(copiedEnd, static_cast<double>(packet->pts + std::max<int64_t>(packet->duration, 0)) * av_q2d(in->time_base));
        ff().av_packet_rescale_ts(packet.get(), in->time_base, out->time_base);
        packet->stream_index = 0;
        packet->pos = -1;
        rc = ff().av_interleaved_write_frame(raw, packet.get());
        if (rc < 0) return failed(failures::systemText(rc));
    }
    rc = ff().av_write_trailer(raw);
    if (rc < 0) return failed(failures::systemText(rc));
    rc = ff().avio_closep(&raw->pb);
    if (rc < 0) return failed(failures::systemText(rc));
    return std::nullopt;
}

struct Transcoder {
    CodecPtr decoder;
    ResamplerPtr resampler;
    std::unique_ptr<AacWriter> writer;
    std::vector<float> block;
    int channels = 2;

    std::optional<Failure> convert(const AVFrame* frame) {
        const int inSamples = frame ? frame->nb_samples : 0;
        for (;;) {
            const int capacity = ff().swr_get_out_samples(resampler.get(), inSamples);
            if (capacity < 0) return failed(failures::systemText(capacity));
            const int room = std::max(capacity, kBlockFrames);
            block.resize(static_cast<size_t>(room) * channels);
            auto* out = reinterpret_cast<uint8_t*>(block.data());
            const uint8_t** in = frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr;
            const int got = ff().swr_convert(resampler.get(), &out, room, in, inSamples);
            if (got < 0) return failed(failures::systemText(got));
            if (got > 0) {
                if (auto s = writer->write(block.data(), got); !s) return failed(s.errorMessage());
            }
            // A flush may hold more than one block; a frame is converted in one call.
            if (frame || got == 0) return std::nullopt;
        }
    }

    std::optional<Failure> drain(FramePtr& frame) {
        for (;;) {
            const int rc = ff().avcodec_receive_frame(decoder.get(), frame.get());
            // A damaged packet (a file cut off in the middle of one, say) costs its samples only.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF || rc == AVERROR_INVALIDDATA) return std::nullopt;
            if (rc < 0) return failed(failures::systemText(rc));
            auto f = convert(frame.get());
            ff().av_frame_unref(frame.get());
            if (f) return f;
        }
    }
};

std::optional<Failure> encode(AVFormatContext* input, int streamIndex, CreatedTarget& target, qint64& framesWritten) {
    if (!ff().avcodec_find_encoder_by_name("aac") || !ff().av_guess_format("ipod", nullptr, nullptr))
        return Failure{Failure::Kind::encoderUnavailable, {}};
    const AVStream* stream = input->streams[streamIndex];
    const AVCodec* codec = ff().avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return failed(QStringLiteral("Kein Decoder für %1.").arg(QString::fromLatin1(ff().avcodec_get_name(stream->codecpar->codec_id))));

    Transcoder t;
    t.decoder.reset(ff().avcodec_alloc_context3(codec));
    if (!t.decoder) return failed(failures::systemText(AVERROR(ENOMEM)));
    int rc = ff().avcodec_parameters_to_context(t.decoder.get(), stream->codecpar);
    if (rc < 0) return failed(failures::systemText(rc));
    t.decoder->pkt_timebase = stream->time_base;
    rc = ff().avcodec_open2(t.decoder.get(), codec, nullptr);
    if (rc < 0) return failed(failures::systemText(rc));

    AVChannelLayout inLayout{};
    if (t.decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || t.decoder->ch_layout.nb_channels <= 0)
        ff().av_channel_layout_default(&inLayout, std::max(1, t.decoder->ch_layout.nb_channels));
    else
        ff().av_channel_layout_copy(&inLayout, &t.decoder->ch_layout);
    t.channels = inLayout.nb_channels == 1 ? 1 : 2;
    AVChannelLayout outLayout{};
    ff().av_channel_layout_default(&outLayout, t.channels);
    SwrContext* swr = nullptr;
    rc = ff().swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, kSampleRate, &inLayout, t.decoder->sample_fmt,
                             t.decoder->sample_rate, 0, nullptr);
    ff().av_channel_layout_uninit(&inLayout);
    ff().av_channel_layout_uninit(&outLayout);
    if (rc < 0 || !swr) return failed(failures::systemText(rc < 0 ? rc : AVERROR(ENOMEM)));
    t.resampler.reset(swr);
    rc = ff().swr_init(swr);
    if (rc < 0) return failed(failures::systemText(rc));

    if (auto f = target.create()) return f;
    AacWriterOptions options;
    options.channels = t.channels;
    options.sampleRate = kSampleRate;
    options.bitRatePerChannel = kBitRatePerChannel;
    auto writer = AacWriter::create(target.path(), options);
    if (!writer) return failed(writer.errorMessage());
    t.writer = std::move(*writer);

    PacketPtr packet(ff().av_packet_alloc());
    FramePtr frame(ff().av_frame_alloc());
    if (!packet || !frame) return failed(failures::systemText(AVERROR(ENOMEM)));
    for (;;) {
        rc = ff().av_read_frame(input, packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return failed(failures::systemText(rc));
        if (packet->stream_index == streamIndex) {
            rc = ff().avcodec_send_packet(t.decoder.get(), packet.get());
            // A damaged packet costs its samples, not the whole file.
            if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
                ff().av_packet_unref(packet.get());
                return failed(failures::systemText(rc));
            }
            if (auto f = t.drain(frame)) {
                ff().av_packet_unref(packet.get());
                return f;
            }
        }
        ff().av_packet_unref(packet.get());
    }
    rc = ff().avcodec_send_packet(t.decoder.get(), nullptr);
    if (rc < 0 && rc != AVERROR_EOF) return failed(failures::systemText(rc));
    if (auto f = t.drain(frame)) return f;
    if (auto f = t.convert(nullptr)) return f;
    if (t.writer->framesWritten() == 0) return failed(QStringLiteral("Die Datei enthält keine lesbaren Audiodaten."));
    if (auto s = t.writer->finish(); !s) return failed(s.errorMessage());
    framesWritten = t.writer->framesWritten();
    return std::nullopt;
}

}  // namespace

Expected<ExtractionResult, ExtractionFailure> extractAudioToM4A(const QString& source, const QString& target) {
    if (auto loaded = load(); !loaded) return Failure{Failure::Kind::unavailable, loaded.error().message};
    AVFormatContext* raw = nullptr;
    int rc = ff().avformat_open_input(&raw, encodedPath(source).constData(), nullptr, nullptr);
    if (rc < 0) return failed(failures::systemText(rc));
    InputPtr input(raw);
    rc = ff().avformat_find_stream_info(raw, nullptr);
    if (rc < 0) return failed(failures::systemText(rc));
    const int streamIndex = ff().av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex < 0) return Failure{Failure::Kind::noAudioStream, {}};
    AVStream* stream = raw->streams[streamIndex];
    // Before anything is decoded or copied: a damaged header's rate would be believed.
    if (auto plausible = checkPlausibleFormat(source, stream->codecpar->sample_rate, stream->codecpar->ch_layout.nb_channels); !plausible)
        return failed(plausible.errorMessage());
    const double seconds = containerDuration(raw, stream);
    if (!std::isfinite(seconds) || !(seconds > 0)) return Failure{Failure::Kind::invalidDuration, {}};
    // Only the chosen stream is read.
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        raw->streams[i]->discard = static_cast<int>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    CreatedTarget created(target);
    const bool copy = stream->codecpar->codec_id == AV_CODEC_ID_AAC;
    qint64 frames = 0;
    double copiedEnd = 0;
    if (auto f = copy ? copyPackets(raw, streamIndex, created, copiedEnd) : encode(raw, streamIndex, created, frames)) return *f;
    created.keep();
    // The container's figure decides whether there is anything to write. A file that was
    // decoded reports the length it was found to have: containers count encoder delay and
    // padding (MP3 frames) or only guess from the bit rate, and the recording's end must match
    // its audio.
    double length = seconds;
    if (!copy && frames > 0) length = static_cast<double>(frames) / kSampleRate;
    // A file cut off after its index promises more packets than it holds.
    const double origin = stream->start_time != AV_NOPTS_VALUE && stream->start_time > 0 ? stream->start_time * av_q2d(stream->time_base) : 0;
    if (copy && copiedEnd > 0 && copiedEnd - origin < length) length = copiedEnd - origin;
    return ExtractionResult{length, copy ? ExtractionMode::copied : ExtractionMode::encoded};
}

}  // namespace platform::audio
