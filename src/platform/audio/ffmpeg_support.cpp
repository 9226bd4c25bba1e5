#include "platform/audio/ffmpeg_support.h"

#include "platform/library_group.h"
#include "platform/logging.h"

#include <QFile>
#include <cstdarg>
#include <cstdio>

namespace platform::audio::ffmpeg {

namespace {

// The libraries by the names of the versions the program was built against (the loader's names
// for them: a newer FFmpeg with another major version is another library).
#define QBC_FFMPEG_LIBRARY(name, major) "lib" #name ".so." AV_STRINGIFY(major)

void bind(LibraryBinder& binder, Functions& f) {
#define QBC_FFMPEG_BIND(name) binder.bind(f.name, #name);
    QBC_FFMPEG_FUNCTIONS(QBC_FFMPEG_BIND)
#undef QBC_FFMPEG_BIND
}

LibraryGroup<Functions>& group() {
    // The container library first: it names what is missing (it brings the others along).
    static LibraryGroup<Functions> g({QBC_FFMPEG_LIBRARY(avformat, LIBAVFORMAT_VERSION_MAJOR),
                                      QBC_FFMPEG_LIBRARY(avcodec, LIBAVCODEC_VERSION_MAJOR),
                                      QBC_FFMPEG_LIBRARY(swresample, LIBSWRESAMPLE_VERSION_MAJOR),
                                      QBC_FFMPEG_LIBRARY(avutil, LIBAVUTIL_VERSION_MAJOR)},
                                     bind);
    return g;
}

constexpr size_t kLargestAllocation = size_t{256} << 20;

// FFmpeg's log goes to our logging category.
void logCallback(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    int printPrefix = 1;
    ff().av_log_format_line2(avcl, level, format, args, line, sizeof line, &printPrefix);
    const QString text = QString::fromUtf8(line).trimmed();
    if (text.isEmpty()) return;
    if (level <= AV_LOG_ERROR)
        qCInfo(lcAudio).noquote() << "ffmpeg:" << text;
    else
        qCDebug(lcAudio).noquote() << "ffmpeg:" << text;
}

}  // namespace

Status load() {
    static std::once_flag configured;
    QString failure;
    const Functions* table = group().get(&failure);
    if (!table) return Error(failure, QString::fromLatin1(kAudioUnavailable));
    std::call_once(configured, [table] {
        table->av_log_set_callback(logCallback);
        // Demuxers allocate what a file's size fields claim before they read it: a WAV file of a
        // hundred bytes whose metadata chunk claims 1.8 GB had that much allocated and zeroed.
        // No buffer that reading, decoding or encoding sound needs comes near this bound (a
        // long video's index of frames takes tens of megabytes), so a claim beyond it fails
        // the open with FFmpeg's memory error instead.
        table->av_max_alloc(kLargestAllocation);
    });
    return {};
}

const Functions& ff() { return *group().get(); }

QByteArray encodedPath(const QString& path) { return QFile::encodeName(path); }

int firstAudioStream(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
    }
    return AVERROR_STREAM_NOT_FOUND;
}

}  // namespace platform::audio::ffmpeg

namespace platform::audio {

Status openAudioLibraries() { return ffmpeg::load(); }

bool audioLibrariesTried() { return ffmpeg::group().tried(); }

}  // namespace platform::audio
