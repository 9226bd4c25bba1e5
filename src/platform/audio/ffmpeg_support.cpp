#include "platform/audio/ffmpeg_support.h"

#include "platform/logging.h"

#include <QFile>
#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace platform::audio::ffmpeg {

QString errorText(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

namespace {
void logCallback(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    int printPrefix = 1;
    av_log_format_line2(avcl, level, format, args, line, sizeof line, &printPrefix);
    const QString text = QString::fromUtf8(line).trimmed();
    if (text.isEmpty()) return;
    if (level <= AV_LOG_ERROR)
        qCInfo(lcAudio).noquote() << "ffmpeg:" << text;
    else
        qCDebug(lcAudio).noquote() << "ffmpeg:" << text;
}
}  // namespace

void installLogHandler() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logCallback); });
}

QByteArray encodedPath(const QString& path) { return QFile::encodeName(path); }

int firstAudioStream(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
    }
    return AVERROR_STREAM_NOT_FOUND;
}

}  // namespace platform::audio::ffmpeg
