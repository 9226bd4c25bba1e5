#include "platform/audio/aac_writer.h"

#include "platform/audio/audio_file.h"
#include "platform/audio/ffmpeg_support.h"
#include "platform/failures.h"
#include "platform/logging.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
}

namespace platform::audio {

using namespace ffmpeg;  // NOLINT: local to this file

namespace {

struct OutputDeleter {
    void operator()(AVFormatContext* c) const {
        if (c->pb) ff().avio_closep(&c->pb);
        ff().avformat_free_context(c);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

// The file as the messages name it.
QString named(const QString& path, const AacWriterOptions& options) {
    return options.nameInMessages.isEmpty() ? fileNameInMessages(path) : options.nameInMessages;
}

QString cannotCreate(const QString& name, const QString& reason) {
    return QStringLiteral("Die Audiodatei %1 kann nicht angelegt werden: %2").arg(name, reason);
}

QString cannotWrite(const QString& name, const QString& reason) {
    return QStringLiteral("Die Audiodatei %1 kann nicht geschrieben werden: %2").arg(name, reason);
}

// Creates or truncates the file with its final permissions and without following a link, so
// FFmpeg's own open (which would use the umask and follow links) only ever finds our file.
Status prepareFile(const QString& path, const QString& shownName, int mode) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return fail(cannotCreate(shownName, failures::systemText(errno)));
    const int rc = ::fchmod(fd, static_cast<mode_t>(mode));
    ::close(fd);
    if (rc != 0) return fail(cannotCreate(shownName, failures::systemText(errno)));
    return {};
}

// Writes what the system holds of the file to the disk (any descriptor of a file syncs all of it).
Status syncToDisk(const QString& path, const QString& shownName) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(cannotWrite(shownName, failures::systemText(errno)));
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (rc != 0 && error != EINVAL) return fail(cannotWrite(shownName, failures::systemText(error)));
    return {};
}

}  // namespace

struct AacWriter::State {
    QString path;
    QString name;  // as the messages call it
    AacWriterOptions options;
    OutputPtr output;
    CodecPtr codec;
    FramePtr frame;
    PacketPtr packet;
    AVStream* stream = nullptr;
    int frameSize = 1024;
    int filled = 0;          // frames in `frame` not yet sent to the encoder
    qint64 nextPts = 0;      // in samples
    qint64 framesWritten = 0;
    // Fragmented layout: packets handed to the muxer, and the file's size and frames at the end
    // of its last fragment that reached the file whole.
    qint64 framesMuxed = 0;
    int64_t wholeBytes = 0;
    qint64 wholeFrames = 0;
    bool closed = false;
    std::optional<QString> failure;

    Status failWith(QString message) {
        if (!failure) failure = std::move(message);
        return fail(*failure);
    }
    Status sendFrame(AVFrame* f);
    Status drainPackets();
    void noteFragment();
    Status flushFrame();
    Status prepareFrame();
};

Status AacWriter::State::prepareFrame() {
    const int rc = ff().av_frame_make_writable(frame.get());
    if (rc < 0) return failWith(cannotWrite(name, failures::systemText(rc)));
    return {};
}

Status AacWriter::State::drainPackets() {
    for (;;) {
        int rc = ff().avcodec_receive_packet(codec.get(), packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
        if (rc < 0) return failWith(cannotWrite(name, failures::systemText(rc)));
        ff().av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        const qint64 packetFrames = packet->duration > 0 ? packet->duration : frameSize;
        rc = ff().av_write_frame(output.get(), packet.get());
        ff().av_packet_unref(packet.get());
        if (rc < 0) return failWith(cannotWrite(name, failures::systemText(rc)));
        if (options.layout == AacWriterOptions::Layout::Fragmented) noteFragment();
        framesMuxed += packetFrames;
    }
}

void AacWriter::State::noteFragment() {
    // Each packet goes to the file at once (flush_packets), and the muxer writes a fragment whole
    // when the packet after it arrives: when the file grew, it ends with the packets before.
    if (!output->pb || output->pb->error < 0) return;
    const int64_t position = ff().avio_seek(output->pb, 0, SEEK_CUR);
    if (position > wholeBytes) {
        wholeBytes = position;
        wholeFrames = framesMuxed;
    }
}

Status AacWriter::State::sendFrame(AVFrame* f) {
    const int rc = ff().avcodec_send_frame(codec.get(), f);
    if (rc < 0 && rc != AVERROR_EOF) return failWith(cannotWrite(name, failures::systemText(rc)));
    return drainPackets();
}

Status AacWriter::State::flushFrame() {
    if (filled == 0) return {};
    frame->nb_samples = filled;
    frame->pts = nextPts;
    nextPts += filled;
    filled = 0;
    return sendFrame(frame.get());
}

AacWriter::AacWriter(std::unique_ptr<State> state) : m_state(std::move(state)) {}

AacWriter::~AacWriter() = default;

Expected<std::unique_ptr<AacWriter>> AacWriter::create(const QString& path, const AacWriterOptions& options) {
    const QString shown = named(path, options);
    if (auto loaded = load(); !loaded) return fail(cannotCreate(shown, loaded.error().message), loaded.error().code);
    if (options.channels < 1 || options.channels > 2) return fail(cannotCreate(shown, QStringLiteral("nur ein oder zwei Kanäle")));
    if (options.sampleRate <= 0 || options.bitRatePerChannel <= 0 || !(options.fragmentSeconds > 0))
        return fail(cannotCreate(shown, QStringLiteral("ungültige Einstellungen")));

    auto state = std::make_unique<State>();
    state->path = path;
    state->name = shown;
    state->options = options;

    const AVCodec* encoder = ff().avcodec_find_encoder_by_name("aac");
    if (!encoder) return fail(cannotCreate(shown, QStringLiteral("kein AAC-Encoder vorhanden")));
    const AVOutputFormat* format = ff().av_guess_format("ipod", nullptr, nullptr);
    if (!format) return fail(cannotCreate(shown, QStringLiteral("kein M4A-Format vorhanden")));

    if (auto prepared = prepareFile(path, shown, options.fileMode); !prepared) return prepared.error();

    AVFormatContext* raw = nullptr;
    int rc = ff().avformat_alloc_output_context2(&raw, format, nullptr, encodedPath(path).constData());
    if (rc < 0 || !raw) return fail(cannotCreate(shown, failures::systemText(rc < 0 ? rc : AVERROR(ENOMEM))));
    state->output.reset(raw);

    state->codec.reset(ff().avcodec_alloc_context3(encoder));
    if (!state->codec) return fail(cannotCreate(shown, failures::systemText(AVERROR(ENOMEM))));
    AVCodecContext* c = state->codec.get();
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = options.sampleRate;
    ff().av_channel_layout_default(&c->ch_layout, options.channels);
    c->bit_rate = static_cast<int64_t>(options.bitRatePerChannel) * options.channels;
    c->profile = FF_PROFILE_AAC_LOW;
    c->time_base = AVRational{1, options.sampleRate};
    if (format->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = ff().avcodec_open2(c, encoder, nullptr);
    if (rc < 0) return fail(cannotCreate(shown, failures::systemText(rc)));
    state->frameSize = c->frame_size > 0 ? c->frame_size : 1024;

    state->stream = ff().avformat_new_stream(raw, nullptr);
    if (!state->stream) return fail(cannotCreate(shown, failures::systemText(AVERROR(ENOMEM))));
    state->stream->time_base = AVRational{1, options.sampleRate};
    rc = ff().avcodec_parameters_from_context(state->stream->codecpar, c);
    if (rc < 0) return fail(cannotCreate(shown, failures::systemText(rc)));

    rc = ff().avio_open(&raw->pb, encodedPath(path).constData(), AVIO_FLAG_WRITE);
    if (rc < 0) return fail(cannotCreate(shown, failures::systemText(rc)));

    AVDictionary* muxerOptions = nullptr;
    if (options.layout == AacWriterOptions::Layout::Fragmented) {
        // The index goes out with the first fragment rather than before any audio: it then
        // records the encoder's priming samples as negative time, so readers drop them and a
        // segment decodes to exactly the frames written. Until then the file stays empty.
        ff().av_dict_set(&muxerOptions, "movflags", "+delay_moov+default_base_moof", 0);
        ff().av_dict_set_int(&muxerOptions, "frag_duration", std::llround(options.fragmentSeconds * 1e6), 0);
        // Every finished fragment goes to the file at once, not when the I/O buffer is full.
        ff().av_dict_set(&muxerOptions, "flush_packets", "1", 0);
    } else {
        ff().av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
    }
    rc = ff().avformat_write_header(raw, &muxerOptions);
    ff().av_dict_free(&muxerOptions);
    if (rc < 0) return fail(cannotCreate(shown, failures::systemText(rc)));
    if (options.layout == AacWriterOptions::Layout::Fragmented) {
        ff().avio_flush(raw->pb);
        if (raw->pb->error < 0) return fail(cannotCreate(shown, failures::systemText(raw->pb->error)));
        state->wholeBytes = ff().avio_seek(raw->pb, 0, SEEK_CUR);
    }

    state->packet.reset(ff().av_packet_alloc());
    state->frame.reset(ff().av_frame_alloc());
    if (!state->packet || !state->frame) return fail(cannotCreate(shown, failures::systemText(AVERROR(ENOMEM))));
    AVFrame* f = state->frame.get();
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = options.sampleRate;
    f->nb_samples = state->frameSize;
    rc = ff().av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
    if (rc >= 0) rc = ff().av_frame_get_buffer(f, 0);
    if (rc < 0) return fail(cannotCreate(shown, failures::systemText(rc)));
    return std::unique_ptr<AacWriter>(new AacWriter(std::move(state)));
}

Status AacWriter::write(const float* interleaved, qint64 frames) {
    State& s = *m_state;
    if (s.failure) return fail(*s.failure);
    if (s.closed) return s.failWith(cannotWrite(s.name, QStringLiteral("die Datei ist bereits geschlossen")));
    const int channels = s.options.channels;
    while (frames > 0) {
        if (s.filled == 0) {
            if (auto ready = s.prepareFrame(); !ready) return ready;
        }
        const int n = static_cast<int>(std::min<qint64>(frames, s.frameSize - s.filled));
        for (int ch = 0; ch < channels; ++ch) {
            float* plane = reinterpret_cast<float*>(s.frame->extended_data[ch]) + s.filled;
            if (interleaved) {
                // FFmpeg's encoder does not end on samples far beyond full scale (a damaged
                // float file's 1e32).
                const float* from = interleaved + ch;
                for (int i = 0; i < n; ++i) plane[i] = fullScale(from[static_cast<qint64>(i) * channels]);
            } else {
                std::fill(plane, plane + n, 0.0f);
            }
        }
        s.filled += n;
        s.framesWritten += n;
        frames -= n;
        if (interleaved) interleaved += static_cast<qint64>(n) * channels;
        if (s.filled == s.frameSize) {
            if (auto sent = s.flushFrame(); !sent) return sent;
        }
    }
    return {};
}

Status AacWriter::writeSilence(qint64 frames) { return write(nullptr, frames); }

Status AacWriter::finish() {
    State& s = *m_state;
    if (s.failure) return fail(*s.failure);
    if (s.closed) return {};
    if (s.filled > 0) {
        if (s.options.layout == AacWriterOptions::Layout::Fragmented) {
            // Fragments cannot record a shorter last frame; complete it with silence so the
            // file decodes to exactly framesWritten() frames.
            if (auto padded = writeSilence(s.frameSize - s.filled); !padded) return padded;
        }
        // The faststart index records the shorter last frame's true length.
        if (auto sent = s.flushFrame(); !sent) return sent;
    }
    if (auto drained = s.sendFrame(nullptr); !drained) return drained;
    int rc = ff().av_write_trailer(s.output.get());
    if (rc < 0) return s.failWith(cannotWrite(s.name, failures::systemText(rc)));
    rc = ff().avio_closep(&s.output->pb);
    s.closed = true;
    if (rc < 0) return s.failWith(cannotWrite(s.name, failures::systemText(rc)));
    // A finished file is on the disk before anyone counts on it: a capture's segment when a
    // pause or stop is answered, a stored track before it is renamed into place and the segments
    // it was joined from are removed.
    if (auto synced = syncToDisk(s.path, s.name); !synced) return s.failWith(synced.errorMessage());
    return {};
}

void AacWriter::discard() {
    State& s = *m_state;
    if (s.output && s.output->pb) ff().avio_closep(&s.output->pb);
    s.closed = true;
    ::unlink(QFile::encodeName(s.path).constData());
}

void AacWriter::keepWritten() {
    State& s = *m_state;
    if (s.options.layout != AacWriterOptions::Layout::Fragmented) {
        discard();
        return;
    }
    // Closing may write the rest of the buffer (once the disk has room again): whatever it writes
    // lies past the last whole fragment and goes with the truncation.
    if (s.output && s.output->pb) ff().avio_closep(&s.output->pb);
    s.closed = true;
    const QByteArray name = QFile::encodeName(s.path);
    if (::truncate(name.constData(), s.wholeBytes) != 0) {
        qCWarning(lcAudio).noquote() << "a failed audio file was not cut at its last whole fragment:" << failures::systemText(errno);
    }
    (void)syncToDisk(s.path, s.name);
    s.framesWritten = s.wholeFrames;
}

qint64 AacWriter::framesWritten() const { return m_state->framesWritten; }

}  // namespace platform::audio
