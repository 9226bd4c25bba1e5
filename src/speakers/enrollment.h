#pragma once
// Enrolment: one transcript segment whose speaker the user confirmed becomes a voice sample of a
// named person, filed as confirmed evidence in that person's profile and taken out of every
// other profile of the model.

#include "platform/async.h"
#include "platform/result.h"
#include "records/transcript.h"
#include "speakers/profile_store.h"
#include "speakers/profiler_settings.h"
#include "speakers/reconciliation.h"

#include <QCoroTask>
#include <QUuid>
#include <optional>

namespace speakers {

// "<start ms>-<end ms>-<speaker>-<text>".
QString segmentEvidencePart(const records::TranscriptSegmentPayload& segment);
// "<RECORDING-ID>|<model or transcript>|confirmed|<segment part>".
QString confirmedEvidenceKey(const QUuid& recordingID, const records::TranscriptSegmentPayload& segment);
QMap<QString, VoiceVector> removeSegmentEvidence(const QMap<QString, VoiceVector>& evidence, const QString& prefix, const QString& segmentPart,
                                                 const QString& confirmedKey);

// True when the sample was enrolled and saved; false when profiling is off, the name is blank,
// the segment's length is outside the limits, no audio could be read, or the stores changed
// while the vector was computed. Fails with the audio's, the embedding's or the store's error.
// The store is read, changed and written on the profile service once the vector is there.
QCoro::Task<platform::Expected<bool>> runEnrollment(QString audioPath, QUuid recordingID, records::TranscriptSegmentPayload segment, QString profileName,
                                                    std::optional<SpeakerProfilerConfiguration> configuration,
                                                    platform::CancellationToken cancel = {}, VoiceEmbedder embed = {});

}  // namespace speakers
