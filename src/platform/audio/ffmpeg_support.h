#pragma once
// Small owning wrappers around FFmpeg objects, shared by the decoders and encoders of this layer.
// Not part of the public interface: other folders use audio_file.h.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <QByteArray>
#include <QString>
#include <memory>

namespace platform::audio::ffmpeg {

struct InputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ResamplerDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;

// FFmpeg's own text for an error code.
QString errorText(int code);

// Routes FFmpeg's log to our logging category (once per process).
void installLogHandler();

// The file name as FFmpeg wants it (local 8-bit encoding of the path).
QByteArray encodedPath(const QString& path);

// The index of the file's first audio stream, or a negative number when it has none. Playback,
// the waveform and editing take the first one, not the one a container flags as its default or
// FFmpeg would rank best, so that all of them hear the same audio.
int firstAudioStream(const AVFormatContext* format);

}  // namespace platform::audio::ffmpeg
