#pragma once
// What a finished capture hands to the code that stores it: one entry per track that has a
// track file ("<id>.m4a" in the recordings folder), and the capture's settings and markers.

#include "records/transcript.h"
#include "records/transcription_models.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace capture {

struct LocalAudioTrackResult {
    QUuid id;  // the track's id: the id of the recording to create and its audio file's base name
    QString label;
};

struct LocalRecordingResult {
    QUuid sessionID;
    std::optional<QString> recordingKind;
    QString audioLanguage;  // "auto" when the capture chose none
    std::optional<QString> summaryLanguage;
    std::optional<QList<records::TranscriptionModelSelectionPayload>> transcriptionModels;
    std::optional<QString> primaryTranscriptionModel;
    std::optional<QString> summaryModelOverride;
    std::optional<QString> summaryReasoningEffortOverride;
    QList<LocalAudioTrackResult> tracks;  // never empty, in the draft's order
    QDateTime startedAt;
    QDateTime endedAt;
    QList<records::MarkerPayload> markers;
    // Tracks of the draft that finalisation left out because not one of their segment files
    // holds audio. Once the other tracks are stored they are removed with them: they can never
    // give a recording, and left in the draft they would keep the capture from ever ending.
    QList<QUuid> tracksWithoutAudio;
};

}  // namespace capture
