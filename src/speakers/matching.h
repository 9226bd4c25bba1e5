#pragma once
// Recognising the speakers of a recording against the voice profiles. One run computes a voice
// vector per diarized speaker, files the vectors of speakers that already carry a name as
// evidence in that person's profile, recalibrates the matching threshold from all evidence and
// names each unnamed speaker after the best profile when it is clearly above the threshold and
// clearly ahead of the second person. Also the profile arithmetic that enrolment shares.

#include "platform/async.h"
#include "platform/result.h"
#include "records/transcript.h"
#include "speakers/profile_store.h"
#include "speakers/profiler_settings.h"
#include "speakers/reconciliation.h"
#include "speakers/speech_groups.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QUuid>
#include <optional>
#include <variant>

namespace speakers {

inline constexpr float kDefaultSpeakerThreshold = 0.78f;

// "speaker-<label>-" and 16 hex digits of the SHA-256 of the groups' identities joined by "\n".
QString sampleIdentity(const QString& label, const QList<SpeechGroup>& groups);
// "<RECORDING-ID>|<model or transcript>|".
QString recordingTranscriptPrefix(const QUuid& recordingID, const std::optional<QString>& transcriptionModel);
// The lower-case UUID before the first "|", or none.
std::optional<QString> evidenceRecordingID(const QString& key);

VoiceVector normalizedEmbedding(const QList<VoiceVector>& vectors);
VoiceVector profileEmbedding(const VoiceVector& base, int weight, const QList<VoiceVector>& vectors);
// The profile's vector and count from its legacy vector and evidence.
void refreshProfileEmbedding(StoredVoiceProfile& profile);
// A profile without evidence map gets one; its vector and count become the legacy ones.
void convertToEvidence(StoredVoiceProfile& profile);
// Keeps entries outside the prefix, listed in `keep`, or confirmed.
QMap<QString, VoiceVector> pruneRecordingEvidence(const QMap<QString, VoiceVector>& evidence, const QString& prefix, const QSet<QString>& keep);

struct MatchCandidate {
    QString name;
    VoiceVector vector;
};
// The vector a profile is compared with when this recording is matched (its own evidence never
// takes part), or none.
std::optional<MatchCandidate> profileCandidateEmbedding(const StoredVoiceProfile& profile, const QUuid& recordingID);
// The best person's name when its score reaches the threshold and leads the next by the margin.
std::optional<QString> matchSpeakerGroup(const VoiceVector& vector, const QList<MatchCandidate>& candidates, float threshold, float minimumMargin);

struct EvidenceSample {
    QString name;
    QString recordingID;  // lower-case
    VoiceVector embedding;
};
QList<EvidenceSample> profileEvidenceSamples(const StoredVoiceProfile& profile);
struct TooFewSamples {};
struct NotSeparable {};
using CalibrationOutcome = std::variant<float, NotSeparable, TooFewSamples>;
CalibrationOutcome calibrateSpeakerThreshold(const QList<EvidenceSample>& samples, float impostorOffset);
// The threshold that the profiles give, and what it means for the model's stored threshold.
struct ThresholdUpdate {
    std::optional<float> threshold;  // none: the default applies
    enum class Write { store, remove, keep } write = Write::keep;
};
ThresholdUpdate calibratedThreshold(const ProfileStore& profiles, const SpeakerProfilerConfiguration& configuration);
void applyThresholdUpdate(const QString& model, const ThresholdUpdate& update);

struct SpeakerVector {
    QString label;
    QString sampleIdentity;
    VoiceVector vector;
};
void addTranscriptEvidence(const QList<SpeakerVector>& vectors, const QMap<QString, QString>& speakerNames, const QUuid& recordingID,
                           const std::optional<QString>& transcriptionModel, ProfileStore& profiles);

// The matching run: the speaker names with the recognised ones added. Fails with the
// cancellation error, the audio's or the embedding's error, or the store's; returns the names
// unchanged when profiling is off, nothing usable was spoken or the stores changed meanwhile. The
// vectors are computed first; the store is then read, changed and written on the profile service.
QCoro::Task<platform::Expected<QMap<QString, QString>>> runMatching(QString audioPath, QUuid recordingID,
                                                                    QList<records::TranscriptSegmentPayload> segments,
                                                                    std::optional<QString> transcriptionModel,
                                                                    QMap<QString, QString> speakerNames,
                                                                    std::optional<SpeakerProfilerConfiguration> configuration,
                                                                    platform::CancellationToken cancel = {}, VoiceEmbedder embed = {});

// The voice vector of samples from the shared runtime (the default embedder of the runs).
VoiceEmbedder runtimeEmbedder();

}  // namespace speakers
