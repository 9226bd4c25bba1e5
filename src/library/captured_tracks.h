#pragma once
// Tracks of captures that the phone started and stopped on this computer: each finished track
// becomes a recording of its own, queued for processing.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}

namespace library {

struct CapturedTrack {
    QUuid trackID;
    QDateTime startedAt;
    QDateTime endedAt;
    QList<records::MarkerPayload> markers;
    QString title;
    QString source;
    std::optional<QString> sourceURL;
    std::optional<QString> notes;
    std::optional<QList<records::TranscriptionModelSelectionPayload>> transcriptionModels;
    std::optional<QString> primaryTranscriptionModel;
    QStringList tags;
    std::optional<QUuid> sessionID;
    std::optional<QString> label;
    QString recordingKind;
    std::optional<QString> audioLanguage;
    std::optional<QString> summaryLanguage;
    std::optional<QString> summaryModelOverride;
    std::optional<QString> summaryReasoningEffortOverride;
};
// The new or already stored recording's list entry; nothing on any failure.
std::optional<records::RecordingPayload> saveCapturedTrack(store::LibraryStore& store, const CapturedTrack& track);

}  // namespace library
