#pragma once
// The capture draft: everything about a capture that is needed to finish or resume it after a
// crash, mirrored in ".active-mac-capture.json" in the recordings folder and rewritten after
// every change. Dates are seconds since 2001-01-01 as JSON numbers, UUIDs upper-case text,
// absent optionals left out; a file with a required key missing or of the wrong type is no
// draft at all.

#include "platform/coding_fields.h"
#include "platform/result.h"
#include "records/transcript.h"
#include "records/transcription_models.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace capture {

// A running application whose sound can be recorded.
struct AudioCaptureApplication {
    qint32 processIdentifier = 0;
    QString bundleIdentifier;  // on Linux the client's "application.id", else its program name
    QString name;

    // "<bundleIdentifier>:<processIdentifier>"
    QString id() const;

    static constexpr auto codingFields() {
        using S = AudioCaptureApplication;
        return std::tuple{coding::field("processIdentifier", &S::processIdentifier),
                          coding::field("bundleIdentifier", &S::bundleIdentifier), coding::field("name", &S::name)};
    }
    bool operator==(const AudioCaptureApplication& o) const { return coding::fieldsEqual(*this, o); }
};

struct CaptureTrackDraft {
    QUuid id;  // also the id of the recording made of it and the base name of its track file
    QString label;
    bool microphone = false;
    std::optional<AudioCaptureApplication> application;
    QStringList segmentFilenames;  // oldest first; one name per segment start

    static constexpr auto codingFields() {
        using S = CaptureTrackDraft;
        return std::tuple{coding::field("id", &S::id), coding::field("label", &S::label),
                          coding::field("microphone", &S::microphone), coding::field("application", &S::application),
                          coding::field("segmentFilenames", &S::segmentFilenames)};
    }
    bool operator==(const CaptureTrackDraft& o) const { return coding::fieldsEqual(*this, o); }
};

struct CaptureDraft {
    QUuid sessionID;
    std::optional<QString> recordingKind;
    std::optional<QString> audioLanguage;
    std::optional<QString> summaryLanguage;
    std::optional<QList<records::TranscriptionModelSelectionPayload>> transcriptionModels;
    std::optional<QString> primaryTranscriptionModel;
    std::optional<QString> summaryModelOverride;
    std::optional<QString> summaryReasoningEffortOverride;
    QDateTime startedAt;
    QList<CaptureTrackDraft> tracks;
    QList<records::MarkerPayload> markers;
    double elapsedBeforeCurrentSegment = 0;
    bool paused = false;

    static constexpr auto codingFields() {
        using S = CaptureDraft;
        return std::tuple{coding::field("sessionID", &S::sessionID),
                          coding::field("recordingKind", &S::recordingKind),
                          coding::field("audioLanguage", &S::audioLanguage),
                          coding::field("summaryLanguage", &S::summaryLanguage),
                          coding::field("transcriptionModels", &S::transcriptionModels),
                          coding::field("primaryTranscriptionModel", &S::primaryTranscriptionModel),
                          coding::field("summaryModelOverride", &S::summaryModelOverride),
                          coding::field("summaryReasoningEffortOverride", &S::summaryReasoningEffortOverride),
                          coding::field("startedAt", &S::startedAt),
                          coding::field("tracks", &S::tracks),
                          coding::field("markers", &S::markers),
                          coding::field("elapsedBeforeCurrentSegment", &S::elapsedBeforeCurrentSegment),
                          coding::field("paused", &S::paused)};
    }
    bool operator==(const CaptureDraft& o) const { return coding::fieldsEqual(*this, o); }
};

// ".active-mac-capture.json"
inline constexpr const char* kDraftFileName = ".active-mac-capture.json";

// ".capture-<session>-<track index>-<random UUID>.m4a"
QString segmentFileName(const QUuid& sessionID, int trackIndex);
// "<track id>.m4a"
QString trackFileName(const QUuid& trackID);

// The draft's JSON text.
platform::Expected<QByteArray> encodeDraft(const CaptureDraft& draft);
platform::Expected<CaptureDraft> decodeDraft(const QByteArray& bytes);

// Writes the draft file in `folder` atomically, 0600 from its creation on.
platform::Status writeDraftFile(const QString& folder, const CaptureDraft& draft);
// The draft in `folder`, or absent when the file is missing, unreadable or no valid draft (the
// file is left as it is).
std::optional<CaptureDraft> readDraftFile(const QString& folder);
// Removes the draft file; a missing file is no error.
platform::Status removeDraftFile(const QString& folder);

}  // namespace capture
