#pragma once
// Audio versions of a recording, the tracks of a capture session, and the detection of an
// audio file's kind from its first bytes or its name's extension.

#include "records/transcript.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>
#include <utility>

namespace records {

struct StoredAudioVersion {
    QUuid id;
    qint64 versionNumber = 0;
    QString audioFilename;
    double durationSeconds = 0;
    QDateTime startedAt;
    QDateTime createdAt;
    bool isOriginal = false;
    QList<MarkerPayload> markers;

    static constexpr auto codingFields() {
        using S = StoredAudioVersion;
        return std::tuple{coding::field("id", &S::id), coding::field("versionNumber", &S::versionNumber),
                          coding::field("audioFilename", &S::audioFilename), coding::field("durationSeconds", &S::durationSeconds),
                          coding::field("startedAt", &S::startedAt), coding::field("createdAt", &S::createdAt),
                          coding::field("isOriginal", &S::isOriginal), coding::field("markers", &S::markers)};
    }

    // Version 1 of a recording that has none yet: its audio file, start and creation time, and a
    // duration of end minus start (0.001 s when the end is unknown, never below 0.001 s).
    static StoredAudioVersion original(const QUuid& id, const QString& audioFilename, const QDateTime& startedAt,
                                          const std::optional<QDateTime>& endedAt, const QDateTime& createdAt,
                                          const QList<MarkerPayload>& markers);
    // One more than the highest version number of the list; 1 for an empty list.
    static qint64 nextVersionNumber(const QList<StoredAudioVersion>& versions);
};

struct AudioVersionPayload {
    QUuid id;
    qint64 versionNumber = 0;
    double durationSeconds = 0;
    QDateTime startedAt;
    QDateTime createdAt;
    bool isOriginal = false;
    bool isActive = false;
    std::optional<QString> status;  // "queued" or "ready"

    static constexpr auto codingFields() {
        using S = AudioVersionPayload;
        return std::tuple{coding::field("id", &S::id), coding::field("versionNumber", &S::versionNumber),
                          coding::field("durationSeconds", &S::durationSeconds), coding::field("startedAt", &S::startedAt),
                          coding::field("createdAt", &S::createdAt), coding::field("isOriginal", &S::isOriginal),
                          coding::field("isActive", &S::isActive), coding::field("status", &S::status)};
    }

    // The view of a stored version: active when the recording's active version is this one;
    // "queued" while that active version waits for or undergoes processing, else "ready".
    static AudioVersionPayload make(const StoredAudioVersion& version, const std::optional<QUuid>& activeAudioVersionID,
                                       const QString& recordingStatus);
};

struct SessionRecordingPayload {
    QUuid id;
    QString source;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> endedAt;

    static constexpr auto codingFields() {
        using S = SessionRecordingPayload;
        return std::tuple{coding::field("id", &S::id), coding::field("source", &S::source),
                          coding::field("startedAt", &S::startedAt), coding::field("endedAt", &S::endedAt)};
    }
    bool operator==(const SessionRecordingPayload& o) const { return coding::fieldsEqual(*this, o); }
};

inline size_t qHash(const SessionRecordingPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }

// (normalised extension, MIME type), e.g. ("wav", "audio/wav").
using AudioFileType = std::pair<QString, QString>;

}  // namespace records

// The kind of an audio file from its leading bytes (at most the first 16 are looked at).
std::optional<records::AudioFileType> audioMIMETypeSniff(const QByteArray& leadingBytes);
// Reads up to 16 bytes of the file and sniffs them; nothing when the file cannot be opened.
std::optional<records::AudioFileType> audioMIMETypeForFile(const QString& path);
// The kind from a file-name extension without the dot, compared in lower case.
std::optional<records::AudioFileType> audioMIMETypeForExtension(const QString& extension);

namespace records {

// The values of the "Content-Type" and "X-Audio-File-Extension" headers for serving an audio
// file: the file's content first, then its extension. When neither detection gives a result the
// type is "application/octet-stream" and the extension the path's own in lower case, or empty
// when that holds anything but letters and digits (no line break of a name reaches a header).
struct AudioResponseHeaders {
    QString contentType;
    QString fileExtension;
};
AudioResponseHeaders audioResponseHeaders(const QString& path);

// The extension to name an uploaded audio file with: from its first bytes, else from the
// uploaded file name's extension, else "m4a".
QString uploadedAudioExtension(const QByteArray& leadingBytes, const QString& uploadedFileName);

}  // namespace records
