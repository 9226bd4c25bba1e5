/*
 * Describes a recording's audio versions and works out which kind of audio a file holds. Detection
 * has two independent ways, by leading bytes and by file-name extension, and both yield the same
 * normalised pairs of extension and MIME type. The functions that serve or name a file try the
 * bytes first and the extension second, so a misleading name does not override recognised content.
 * Each ends in a fallback, so they always return a value.
 */
#include "records/audio.h"

#include "records/recording_status.h"

#include "platform/dates.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

using records::AudioFileType;
using records::AudioVersionPayload;
using records::StoredAudioVersion;

namespace {
constexpr QLatin1StringView kWavMime{"audio/wav"};
constexpr QLatin1StringView kAiffMime{"audio/aiff"};

// Tells whether the signature stands at the offset; false when the data ends before it would. The
// length comes from qstrlen, so a signature cannot contain a zero byte.
bool at(const QByteArray& d, qsizetype offset, const char* sig) {
    const qsizetype n = static_cast<qsizetype>(qstrlen(sig));
    return d.size() >= offset + n && d.mid(offset, n) == QByteArray(sig, n);
}
}  // namespace

StoredAudioVersion StoredAudioVersion::original(const QUuid& id, const QString& audioFilename, const QDateTime& startedAt,
                                                     const std::optional<QDateTime>& endedAt, const QDateTime& createdAt,
                                                     const QList<records::MarkerPayload>& markers) {
    double duration = endedAt ? platform::dates::secondsBetween(startedAt, *endedAt) : 0.001;
    // An end before the start gives a negative difference, such as -5, and is raised to 0.001 as
    // well.
    if (!(duration >= 0.001)) duration = 0.001;  // also for a not-a-number difference
    // The values are matched to the struct's fields by position, so reordering those fields means
    // changing this line too.
    return StoredAudioVersion{id, 1, audioFilename, duration, startedAt, createdAt, true, markers};
}

// Uses the highest number, not the count: versions 1 and 3 give 4, while counting would give 3
// again.
qint64 StoredAudioVersion::nextVersionNumber(const QList<StoredAudioVersion>& versions) {
    qint64 highest = 0;
    for (const auto& v : versions) highest = std::max(highest, v.versionNumber);
    return highest + 1;
}

AudioVersionPayload AudioVersionPayload::make(const StoredAudioVersion& v, const std::optional<QUuid>& activeID,
                                                    const QString& recordingStatus) {
    AudioVersionPayload p;
    p.id = v.id;
    p.versionNumber = v.versionNumber;
    p.durationSeconds = v.durationSeconds;
    p.startedAt = v.startedAt;
    p.createdAt = v.createdAt;
    p.isOriginal = v.isOriginal;
    p.isActive = activeID && *activeID == v.id;
    const bool busy = records::RecordingStatus::isPending(recordingStatus);
    // Only the active version can be "queued"; the others stay "ready" while the recording is
    // being processed.
    p.status = (p.isActive && busy) ? QStringLiteral("queued") : QStringLiteral("ready");
    return p;
}

std::optional<AudioFileType> audioMIMETypeSniff(const QByteArray& leadingBytes) {
    const QByteArray d = leadingBytes.left(16);
    const qsizetype n = d.size();
    // Guarantees that the first two bytes can be read by index below.
    if (n < 4) return std::nullopt;
    // RIFF is a general container, so the form type at offset 8 must also say WAVE.
    if (at(d, 0, "RIFF") && n >= 12 && at(d, 8, "WAVE")) return AudioFileType{QStringLiteral("wav"), kWavMime};
    if (at(d, 0, "ID3")) return AudioFileType{QStringLiteral("mp3"), QStringLiteral("audio/mpeg")};
    // An MP3 without an ID3 tag starts with a frame header whose first 11 bits are set: FF FB
    // passes, FF D8 does not. The casts matter because plain char may be signed, and 0xFF would
    // then compare as -1.
    if (static_cast<unsigned char>(d[0]) == 0xFF && static_cast<unsigned char>(d[1]) >= 0xE0) {
        return AudioFileType{QStringLiteral("mp3"), QStringLiteral("audio/mpeg")};
    }
    if (at(d, 0, "caff")) return AudioFileType{QStringLiteral("caf"), QStringLiteral("audio/x-caf")};
    if (n >= 12 && at(d, 0, "FORM") && (at(d, 8, "AIFF") || at(d, 8, "AIFC"))) return AudioFileType{QStringLiteral("aiff"), kAiffMime};
    if (n < 8) return std::nullopt;
    // The signature is at offset 4 because an MP4 file opens with a four-byte box size.
    if (at(d, 4, "ftyp")) return AudioFileType{QStringLiteral("m4a"), QStringLiteral("audio/mp4")};
    return std::nullopt;
}

std::optional<AudioFileType> audioMIMETypeForFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray head = f.read(16);  // a failed read gives no bytes
    f.close();
    return audioMIMETypeSniff(head);
}

// Several spellings lead to one normalised extension: "MP4" and "aac" both give "m4a".
std::optional<AudioFileType> audioMIMETypeForExtension(const QString& extension) {
    const QString e = extension.toLower();
    if (e == QLatin1String("wav") || e == QLatin1String("wave")) return AudioFileType{QStringLiteral("wav"), kWavMime};
    if (e == QLatin1String("mp3")) return AudioFileType{QStringLiteral("mp3"), QStringLiteral("audio/mpeg")};
    if (e == QLatin1String("m4a") || e == QLatin1String("mp4") || e == QLatin1String("aac")) {
        return AudioFileType{QStringLiteral("m4a"), QStringLiteral("audio/mp4")};
    }
    if (e == QLatin1String("caf")) return AudioFileType{QStringLiteral("caf"), QStringLiteral("audio/x-caf")};
    if (e == QLatin1String("aif") || e == QLatin1String("aiff") || e == QLatin1String("aifc")) {
        return AudioFileType{QStringLiteral("aiff"), kAiffMime};
    }
    return std::nullopt;
}

namespace records {

AudioResponseHeaders audioResponseHeaders(const QString& path) {
    auto type = audioMIMETypeForFile(path);
    if (!type) type = audioMIMETypeForExtension(QFileInfo(path).suffix());
    // The pair holds the extension first, the headers struct the content type first, hence the
    // swapped order.
    if (type) return AudioResponseHeaders{type->second, type->first};
    // The phone always gets the header: the path's own extension in lower case, as long as it is
    // letters and digits alone, so that no other text of a file name reaches a header.
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Only ASCII letters and digits pass: "talk.OGG" gives "ogg", while "talk.a-b" gives an empty
    // extension. An empty suffix passes and stays empty.
    const bool plain = std::all_of(suffix.cbegin(), suffix.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    });
    return AudioResponseHeaders{QStringLiteral("application/octet-stream"), plain ? suffix : QString()};
}

// The result is always one of the fixed normalised extensions; the uploaded name only helps to
// choose it and its text is never returned.
QString uploadedAudioExtension(const QByteArray& leadingBytes, const QString& uploadedFileName) {
    if (auto t = audioMIMETypeSniff(leadingBytes)) return t->first;
    if (auto t = audioMIMETypeForExtension(QFileInfo(uploadedFileName).suffix())) return t->first;
    return QStringLiteral("m4a");
}

}  // namespace records
