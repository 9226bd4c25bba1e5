/*
 * Turns one confirmed segment into a voice vector and files it under the named person. Settings,
 * name and length are checked first, then the audio and the vector are awaited, and only after
 * that does a closure on the profile service load, change and save the store. Evidence keys start
 * with the recording and model prefix that matching uses too, and their "confirmed" marker keeps
 * them from being pruned there.
 */
#include "speakers/enrollment.h"

#include "platform/errors.h"
#include "platform/text.h"
#include "speakers/matching.h"
#include "speakers/profile_service.h"
#include "speakers/speech_groups.h"

using records::TranscriptSegmentPayload;

namespace speakers {

// Times, speaker and text all enter the key, so evidence filed before an edit of the text is no
// longer found afterwards. A missing end repeats the start: 1.5 s, speaker "A", text "Hi" gives
// "1500-1500-A-Hi".
QString segmentEvidencePart(const TranscriptSegmentPayload& s) {
    return QString::number(roundedMilliseconds(s.start)) + QLatin1Char('-') + QString::number(roundedMilliseconds(s.end.value_or(s.start))) +
           QLatin1Char('-') + s.speaker.value_or(QString()) + QLatin1Char('-') + s.text;
}

QString confirmedEvidenceKey(const QUuid& recordingID, const TranscriptSegmentPayload& segment) {
    return recordingTranscriptPrefix(recordingID, segment.model) + QStringLiteral("confirmed|") + segmentEvidencePart(segment);
}

QMap<QString, VoiceVector> removeSegmentEvidence(const QMap<QString, VoiceVector>& evidence, const QString& prefix, const QString& segmentPart,
                                                 const QString& confirmedKey) {
    QMap<QString, VoiceVector> out = evidence;
    out.remove(prefix + segmentPart);
    out.remove(confirmedKey);
    return out;
}

QCoro::Task<platform::Expected<bool>> runEnrollment(QString audioPath, QUuid recordingID, TranscriptSegmentPayload segment, QString profileName,
                                                    std::optional<SpeakerProfilerConfiguration> configuration, platform::CancellationToken cancel,
                                                    VoiceEmbedder embed) {
    if (!embed) embed = runtimeEmbedder();
    // Taken before the first await, so that the closure can notice a change made while the audio
    // was read or the vector computed.
    const qint64 generation = profileGeneration();
    const SpeakerProfilerConfiguration config = normalizeSpeakerProfilerConfiguration(configuration.value_or(speakerProfilerConfiguration()));
    const QString name = platform::text::trimmed(profileName);
    if (!config.enabled || name.isEmpty() || !segment.end) co_return false;
    const double length = *segment.end - segment.start;
    // The negated form also turns away a NaN length, since both comparisons are false for it.
    if (!(length >= config.minimumSampleSeconds && length <= config.maximumSegmentSeconds)) co_return false;

    const SpeechGroup group{segment.speaker.value_or(QStringLiteral("confirmed")), segment.start, *segment.end,
                            QStringLiteral("confirmed-") + QString::number(roundedMilliseconds(segment.start))};
    const QList<SpeechGroup> groups{group};
    auto samples = co_await speechGroupSamplesAsync(audioPath, groups, 10.0);
    if (!samples) co_return samples.error();
    if (!samples->has_value()) co_return false;
    auto vector = co_await embed(std::move(**samples), cancel);
    if (!vector) co_return vector.error();
    if (cancel.isCancelled()) co_return platform::cancelled();
    // The read-change-write of the store runs on the profile service; a change of the stores
    // since the run began drops the sample.
    auto file = [generation, config, recordingID, segment, name, sample = *vector]() -> platform::Expected<bool> {
        if (profileGeneration() != generation) return false;
        auto profiles = loadProfiles(config.model);
        if (!profiles) return profiles.error();
        const QString prefix = recordingTranscriptPrefix(recordingID, segment.model);
        const QString part = segmentEvidencePart(segment);
        const QString confirmed = prefix + QStringLiteral("confirmed|") + part;
        // The segment is taken out of every profile, the target included, so confirming it again
        // under another name moves the sample instead of counting it for two people.
        for (StoredVoiceProfile& p : *profiles) {
            convertToEvidence(p);
            p.evidence = removeSegmentEvidence(*p.evidence, prefix, part, confirmed);
            refreshProfileEmbedding(p);
        }
        const QString key = personNameKey(name);
        StoredVoiceProfile profile;
        if (auto it = profiles->find(key); it != profiles->end()) {
            profile = *it;
        } else {
            profile.id = QUuid::createUuid();
            profile.name = name;
            profile.embedding = sample;
            // With a count of 0 and an evidence map already present, the conversion below leaves
            // the profile alone and the refresh counts just the new sample, giving 1.
            profile.sampleCount = 0;
            profile.updatedAt = QDateTime::currentDateTimeUtc();
            profile.evidence = QMap<QString, VoiceVector>();
        }
        convertToEvidence(profile);
        // Has to follow the loop above, which removes this very key.
        profile.evidence->insert(confirmed, sample);
        profile.updatedAt = QDateTime::currentDateTimeUtc();
        refreshProfileEmbedding(profile);
        profiles->insert(key, profile);
        if (auto saved = saveModelProfiles(config.model, *profiles); !saved) return saved.error();
        // Reached only after a successful save. Enrolment and matching runs that took the earlier
        // number then file nothing.
        bumpProfileGeneration();
        updatePersonNames([&name](QStringList people) { return people << name; });
        return true;
    };
    co_return co_await ProfileService::shared().run(file);
}

}  // namespace speakers
