#pragma once
// FFmpeg for the decoders, encoders and transforms of this layer: the table of its functions,
// opened at the first use (its codecs bring some hundred libraries that most sessions never
// need; platform/library_group.h), and small owning wrappers around its objects. Not part of the
// public interface: other folders use audio_file.h and the other headers of this folder.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/tx.h>
#include <libswresample/swresample.h>
}

#include "platform/audio/audio_file.h"
#include "platform/result.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace platform::audio::ffmpeg {

// Every FFmpeg function this layer calls; each is called through the table as ff().name(...).
#define QBC_FFMPEG_FUNCTIONS(X) \
    X(av_channel_layout_copy) \
    X(av_channel_layout_default) \
    X(av_channel_layout_uninit) \
    X(av_dict_free) \
    X(av_dict_set) \
    X(av_dict_set_int) \
    X(av_find_best_stream) \
    X(av_frame_alloc) \
    X(av_frame_free) \
    X(av_frame_get_buffer) \
    X(av_frame_make_writable) \
    X(av_frame_unref) \
    X(av_guess_format) \
    X(av_interleaved_write_frame) \
    X(av_log_format_line2) \
    X(av_log_set_callback) \
    X(av_max_alloc) \
    X(av_packet_alloc) \
    X(av_packet_free) \
    X(av_packet_rescale_ts) \
    X(av_packet_unref) \
    X(av_read_frame) \
    X(av_seek_frame) \
    X(av_tx_init) \
    X(av_tx_uninit) \
    X(av_write_frame) \
    X(av_write_trailer) \
    X(avcodec_alloc_context3) \
    X(avcodec_find_decoder) \
    X(avcodec_find_encoder_by_name) \
    X(avcodec_flush_buffers) \
    X(avcodec_free_context) \
    X(avcodec_get_name) \
    X(avcodec_open2) \
    X(avcodec_parameters_copy) \
    X(avcodec_parameters_from_context) \
    X(avcodec_parameters_to_context) \
    X(avcodec_receive_frame) \
    X(avcodec_receive_packet) \
    X(avcodec_send_frame) \
    X(avcodec_send_packet) \
    X(avformat_alloc_output_context2) \
    X(avformat_close_input) \
    X(avformat_find_stream_info) \
    X(avformat_free_context) \
    X(avformat_new_stream) \
    X(avformat_open_input) \
    X(avformat_seek_file) \
    X(avformat_write_header) \
    X(avio_closep) \
    X(avio_flush) \
    X(avio_open) \
    X(avio_seek) \
    X(swr_alloc_set_opts2) \
    X(swr_convert) \
    X(swr_free) \
    X(swr_get_out_samples) \
    X(swr_init) \
    X(swr_set_matrix)

struct Functions {
#define QBC_FFMPEG_SLOT(name) decltype(&::name) name = nullptr;
    QBC_FFMPEG_FUNCTIONS(QBC_FFMPEG_SLOT)
#undef QBC_FFMPEG_SLOT
};

// Opens FFmpeg's libraries on the first call (on the calling thread; a second thread waits for
// it) and binds the table. An error with the code kAudioUnavailable and the German reason when a
// library or function is missing; asked again, the answer stays the same.
Status load();

// The bound table. Only behind a successful load(): every entry of this layer calls load() first,
// and an FFmpeg object that exists was made through it.
const Functions& ff();

struct InputDeleter {
    void operator()(AVFormatContext* c) const { ff().avformat_close_input(&c); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { ff().avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { ff().av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { ff().av_frame_free(&f); }
};
struct ResamplerDeleter {
    void operator()(SwrContext* s) const { ff().swr_free(&s); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;

// The file name as FFmpeg wants it (local 8-bit encoding of the path).
QByteArray encodedPath(const QString& path);

// The index of the file's first audio stream, or a negative number when it has none. Playback,
// the waveform and editing take the first one, not the one a container flags as its default or
// FFmpeg would rank best, so that all of them hear the same audio.
int firstAudioStream(const AVFormatContext* format);

}  // namespace platform::audio::ffmpeg
