#pragma once
// A finished video-link download becomes a library recording: the audio is copied into the
// recordings folder as "<ID>.m4a", its duration measured, and a recording of its own session is
// saved with the marks of an imported video (tags "youtube" and "video", the link, the video's
// description as notes, the lists "Eingang" and "Ungeöffnet") and queued for processing. The
// downloaded file stays where it is. After any failure neither the copy nor a recording is left.

#include "platform/result.h"
#include "records/records.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}

namespace importing {

struct YouTubeRecordingRequest {
    QString audioPath;
    QString title;
    QString sourceURL;
    std::optional<QString> description;
    QDateTime startedAt;
    std::optional<QList<records::TranscriptionModelSelectionPayload>> transcriptionModels;
    std::optional<QString> primaryTranscriptionModel;
};

// The new recording's id.
QCoro::Task<platform::Expected<QUuid>> createYouTubeRecording(store::LibraryStore& store, YouTubeRecordingRequest request);

}  // namespace importing
