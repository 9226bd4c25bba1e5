#pragma once
// Media files made by the ffmpeg program for the import tests, and a look into M4A files through
// FFmpeg's libraries.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <vector>

namespace import_testing {

// Runs `ffmpeg -nostdin -v error -y ARGS OUTPUT`; true when it wrote the file.
inline bool makeMedia(const QString& output, const QStringList& args) {
    QProcess p;
    p.setProgram(QStringLiteral("ffmpeg"));
    p.setArguments(QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                   args + QStringList{output});
    p.start();
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg failed for " << output.toStdString() << ": " << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// A sine tone of `seconds` at `rate` with `channels`, as lavfi input arguments.
inline QStringList tone(double seconds, int rate = 48000, int channels = 2) {
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds), QStringLiteral("-ac"),
            QString::number(channels)};
}
// A small test picture of `seconds`, as lavfi input arguments.
inline QStringList picture(double seconds) {
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=160x120:rate=10:duration=%1").arg(seconds)};
}

struct StreamFacts {
    int audioStreams = 0;
    int otherStreams = 0;
    QString codec;
    int sampleRate = 0;
    int channels = 0;
    QString format;
};

inline StreamFacts streams(const QString& path) {
    StreamFacts facts;
    AVFormatContext* c = nullptr;
    if (avformat_open_input(&c, path.toLocal8Bit().constData(), nullptr, nullptr) < 0) return facts;
    avformat_find_stream_info(c, nullptr);
    facts.format = QString::fromLatin1(c->iformat->name);
    for (unsigned i = 0; i < c->nb_streams; ++i) {
        const AVCodecParameters* p = c->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++facts.audioStreams;
            facts.codec = QString::fromLatin1(avcodec_get_name(p->codec_id));
            facts.sampleRate = p->sample_rate;
            facts.channels = p->ch_layout.nb_channels;
        } else {
            ++facts.otherStreams;
        }
    }
    avformat_close_input(&c);
    return facts;
}

// The payloads of the first audio stream's packets, in file order.
inline std::vector<QByteArray> audioPackets(const QString& path) {
    std::vector<QByteArray> out;
    AVFormatContext* c = nullptr;
    if (avformat_open_input(&c, path.toLocal8Bit().constData(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(c, nullptr);
    const int index = av_find_best_stream(c, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    while (index >= 0 && av_read_frame(c, packet) >= 0) {
        if (packet->stream_index == index) out.emplace_back(reinterpret_cast<const char*>(packet->data), packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&c);
    return out;
}

}  // namespace import_testing
