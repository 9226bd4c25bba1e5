/*
 * Compares the speakers of one recording with the stored profiles and maintains the evidence
 * behind those comparisons. The vectors are computed first, one speaker at a time; a closure on
 * the profile service then files those of named speakers, derives the threshold, scores the
 * unnamed speakers and saves. The order matters, because threshold and candidates both come from
 * the profiles as just changed. Evidence keys begin with the recording's ID, which lets a
 * recording's own samples be pruned, left out of its candidates and kept from being paired with
 * each other in calibration.
 */
#include "speakers/matching.h"

#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "speakers/embedding_runtime.h"
#include "speakers/profile_service.h"
#include "speakers/speaker_logging.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>

using records::TranscriptSegmentPayload;

namespace speakers {

// The same groups in the same order give the same identity, so a repeated run finds the evidence
// it filed before. When the grouping changes, so does the digest, and the entry under the old
// identity is pruned by `addTranscriptEvidence`. Eight digest bytes make the 16 hex digits.
QString sampleIdentity(const QString& label, const QList<SpeechGroup>& groups) {
    QStringList identities;
    for (const SpeechGroup& g : groups) identities.append(g.identity);
    const QByteArray digest = platform::crypto::sha256(identities.join(QLatin1Char('\n')).toUtf8());
    return QStringLiteral("speaker-") + label + QLatin1Char('-') + QString::fromLatin1(digest.left(8).toHex());
}

QString recordingTranscriptPrefix(const QUuid& recordingID, const std::optional<QString>& transcriptionModel) {
    return platform::uuid::toText(recordingID) + QLatin1Char('|') + transcriptionModel.value_or(QStringLiteral("transcript")) + QLatin1Char('|');
}

// Parsing the ID and writing it back in lower case lets callers compare it as plain text, whatever
// case the key was stored in.
std::optional<QString> evidenceRecordingID(const QString& key) {
    const QStringList parts = key.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return std::nullopt;
    const auto id = platform::uuid::parse(parts.first());
    if (!id) return std::nullopt;
    return platform::uuid::toText(*id).toLower();
}

// Averages the vectors and scales the mean to length 1: {6, 0} and {0, 8} average to {3, 4}, whose
// length is 5, which gives {0.6, 0.8}. The first vector sets the dimension and vectors of another
// size are skipped, so `count` is at least 1 when it divides. No vectors, an empty first one or a
// mean of zero give an empty result, which `matchSpeakerGroup` scores as -1.
VoiceVector normalizedEmbedding(const QList<VoiceVector>& vectors) {
    if (vectors.isEmpty() || vectors.first().isEmpty()) return {};
    const qsizetype n = vectors.first().size();
    VoiceVector sum(n, 0.0f);
    int count = 0;
    for (const VoiceVector& v : vectors) {
        if (v.size() != n) continue;
        for (qsizetype i = 0; i < n; ++i) sum[i] += v[i];
        ++count;
    }
    float squared = 0;
    for (float& x : sum) {
        x /= float(count);
        squared += x * x;
    }
    // Catches a zero sum, which would divide by zero below, and a NaN, for which the comparison is
    // false.
    if (!(squared > 0)) return {};
    const float length = std::sqrt(squared);
    for (float& x : sum) x /= length;
    return sum;
}

// Counts the base as `weight` samples next to the new vectors: base {1, 0} with weight 3 and one
// vector {0, 4} sum to {3, 4} and give {0.6, 0.8}. The sum isn't divided by the count, because
// scaling to length 1 cancels any common factor. If the first vector differs in size from the
// base, the base is dropped and the vectors alone decide.
VoiceVector profileEmbedding(const VoiceVector& base, int weight, const QList<VoiceVector>& vectors) {
    if (vectors.isEmpty()) return normalizedEmbedding(vectors);
    if (vectors.first().size() != base.size()) return normalizedEmbedding(vectors);
    const qsizetype n = base.size();
    if (n == 0) return {};
    const float w = weight >= 2 ? float(weight) : 1.0f;
    VoiceVector sum(n);
    for (qsizetype i = 0; i < n; ++i) sum[i] = base[i] * w;
    for (const VoiceVector& v : vectors) {
        if (v.size() != n) continue;
        for (qsizetype i = 0; i < n; ++i) sum[i] += v[i];
    }
    float squared = 0;
    for (float x : sum) squared += x * x;
    if (!(squared > 0)) return {};
    const float length = std::sqrt(squared);
    for (float& x : sum) x /= length;
    return sum;
}

// For a converted profile the vector is worked out from the fixed legacy vector and the evidence,
// not from its own last result, so repeated calls don't count a sample twice. A legacy count of 5
// with two evidence entries gives a count of 7. If neither a weighted base nor evidence is left,
// the vector stays as it was and the count becomes 0.
void refreshProfileEmbedding(StoredVoiceProfile& p) {
    std::optional<VoiceVector> base;
    if (p.legacyEmbedding) base = p.legacyEmbedding;
    else if (!p.evidence) base = p.embedding;
    int weight = 0;
    QMap<QString, VoiceVector> evidence;
    if (p.legacySampleCount) {
        weight = *p.legacySampleCount;
        evidence = p.evidence.value_or(QMap<QString, VoiceVector>());
    } else if (p.evidence) {
        evidence = *p.evidence;
    } else {
        weight = p.sampleCount;
    }
    const QList<VoiceVector> vectors = evidence.values();
    if (base && weight > 0) p.embedding = vectors.isEmpty() ? *base : profileEmbedding(*base, weight, vectors);
    else if (!vectors.isEmpty()) p.embedding = normalizedEmbedding(vectors);
    p.sampleCount = static_cast<int>(vectors.size()) + (weight > 0 ? weight : 0);
}

void convertToEvidence(StoredVoiceProfile& p) {
    // The early return keeps a second call from replacing the legacy values with a blend that
    // already includes evidence.
    if (p.evidence) return;
    p.legacyEmbedding = p.embedding;
    p.legacySampleCount = p.sampleCount;
    p.evidence = QMap<QString, VoiceVector>();
}

// The prefix names the transcription model as well, so evidence from the same recording under
// another model is outside it and stays.
QMap<QString, VoiceVector> pruneRecordingEvidence(const QMap<QString, VoiceVector>& evidence, const QString& prefix, const QSet<QString>& keep) {
    QMap<QString, VoiceVector> out;
    for (auto it = evidence.begin(); it != evidence.end(); ++it) {
        if (!it.key().startsWith(prefix) || keep.contains(it.key()) || it.key().contains(QLatin1String("|confirmed|"))) out.insert(it.key(), it.value());
    }
    return out;
}

// Prefers the mean of evidence from other recordings, then the legacy vector if its count is above
// 0. A profile whose evidence comes only from this recording gives no candidate, since its stored
// vector was built from the voice being matched and would score too well. The stored vector is
// used only when there is neither evidence nor a legacy vector.
std::optional<MatchCandidate> profileCandidateEmbedding(const StoredVoiceProfile& p, const QUuid& recordingID) {
    const QString own = platform::uuid::toText(recordingID).toLower();
    QList<VoiceVector> others;
    if (p.evidence) {
        for (auto it = p.evidence->begin(); it != p.evidence->end(); ++it) {
            const auto rec = evidenceRecordingID(it.key());
            // A key without a readable recording ID can't be tied to this recording, so it counts
            // as foreign evidence.
            if (!rec || *rec != own) others.append(it.value());
        }
    }
    if (!others.isEmpty()) return MatchCandidate{p.name, normalizedEmbedding(others)};
    if (p.legacyEmbedding && p.legacySampleCount.value_or(0) > 0) return MatchCandidate{p.name, *p.legacyEmbedding};
    if (p.legacyEmbedding || (p.evidence && !p.evidence->isEmpty())) return std::nullopt;
    return MatchCandidate{p.name, p.embedding};
}

// The margin is measured between names, not candidates, so several candidates with one name share
// their best score and don't compete. With a threshold of 0.78 and a margin of 0.05, scores of
// 0.85 and 0.82 give no name, as the lead is only 0.03, while 0.85 and 0.75 give the first.
std::optional<QString> matchSpeakerGroup(const VoiceVector& vector, const QList<MatchCandidate>& candidates, float threshold, float minimumMargin) {
    QStringList names;
    QHash<QString, float> scores;
    for (const MatchCandidate& c : candidates) {
        // Vectors that can't be compared score -1 but remain in the ranking, so their person can
        // still be the runner-up.
        const float score = (!vector.isEmpty() && vector.size() == c.vector.size()) ? voiceSimilarity(vector, c.vector) : -1.0f;
        auto it = scores.find(c.name);
        if (it == scores.end()) {
            names.append(c.name);
            // With -1 as the first argument, `std::max` also turns a NaN into -1. The update below
            // refuses a NaN too, so none reaches the sort, whose ordering it would break.
            scores.insert(c.name, std::max(-1.0f, score));
        } else if (*it <= score) {
            *it = score;
        }
    }
    if (names.isEmpty()) return std::nullopt;
    // Equal scores keep the order of the candidates. Such a tie has a lead of 0, so it gives a
    // name only if the margin is 0 or less.
    std::stable_sort(names.begin(), names.end(), [&](const QString& a, const QString& b) { return scores[a] > scores[b]; });
    const float best = scores[names.first()];
    if (!(best >= threshold)) return std::nullopt;
    // A single person is measured against -1, the score of a vector that can't be compared: a best
    // of 0.8 leads by 1.8.
    const float margin = names.size() == 1 ? best + 1.0f : best - scores[names.at(1)];
    if (margin >= minimumMargin) return names.first();
    return std::nullopt;
}

QList<EvidenceSample> profileEvidenceSamples(const StoredVoiceProfile& p) {
    QList<EvidenceSample> out;
    if (!p.evidence) return out;
    for (auto it = p.evidence->begin(); it != p.evidence->end(); ++it) {
        const QStringList parts = it.key().split(QLatin1Char('|'), Qt::SkipEmptyParts);
        if (parts.isEmpty()) continue;
        const auto id = platform::uuid::parse(parts.first());
        if (!id) continue;
        out.append({p.name, platform::uuid::toText(*id).toLower(), it.value()});
    }
    return out;
}

// Scores each pair of samples from different recordings, as genuine when the names agree and as
// impostor otherwise. The threshold is the highest impostor score plus the offset, and it holds
// only if the lowest genuine score is above it. With impostors up to 0.60 and an offset of 0.05 it
// is 0.65: a lowest genuine score of 0.70 accepts it, one of 0.64 gives `NotSeparable`.
CalibrationOutcome calibrateSpeakerThreshold(const QList<EvidenceSample>& samples, float impostorOffset) {
    QList<float> genuine, impostor;
    QStringList keys;
    for (const EvidenceSample& s : samples) keys.append(platform::text::trimmed(platform::text::foldForSearch(s.name)));
    for (qsizetype i = 0; i < samples.size(); ++i) {
        for (qsizetype j = i + 1; j < samples.size(); ++j) {
            if (samples[i].recordingID == samples[j].recordingID) continue;
            const VoiceVector& a = samples[i].embedding;
            const VoiceVector& b = samples[j].embedding;
            const float score = (!a.isEmpty() && a.size() == b.size()) ? voiceSimilarity(a, b) : -1.0f;
            (keys[i] == keys[j] ? genuine : impostor).append(score);
        }
    }
    // Two people with two recordings each, all different, are enough: their six pairs split into 2
    // genuine and 4 impostor scores. The check also guarantees that the minimum and maximum below
    // run over lists that aren't empty.
    if (genuine.size() < 2 || impostor.size() < 3) return TooFewSamples{};
    const float t = impostorOffset + *std::max_element(impostor.begin(), impostor.end());
    if (*std::min_element(genuine.begin(), genuine.end()) > t) return t;
    return NotSeparable{};
}

// The two failures are treated differently. Overlapping scores contradict any stored threshold, so
// it is removed and the default applies; too few samples say nothing about it, so the stored one
// is returned and kept.
ThresholdUpdate calibratedThreshold(const ProfileStore& profiles, const SpeakerProfilerConfiguration& configuration) {
    QList<EvidenceSample> samples;
    for (const StoredVoiceProfile& p : profiles) samples.append(profileEvidenceSamples(p));
    const CalibrationOutcome outcome = calibrateSpeakerThreshold(samples, static_cast<float>(configuration.calibrationImpostorOffset));
    if (const float* t = std::get_if<float>(&outcome)) return {*t, ThresholdUpdate::Write::store};
    if (std::holds_alternative<NotSeparable>(outcome)) return {std::nullopt, ThresholdUpdate::Write::remove};
    return {storedSpeakerThreshold(configuration.model), ThresholdUpdate::Write::keep};
}

void applyThresholdUpdate(const QString& model, const ThresholdUpdate& update) {
    if (update.write == ThresholdUpdate::Write::store && update.threshold) storeSpeakerThreshold(model, *update.threshold);
    else if (update.write == ThresholdUpdate::Write::remove) platform::Settings::shared().remove(thresholdKey(model));
}

// Works in two passes. The first drops, from every profile, unconfirmed evidence of this recording
// and model whose identity isn't among the current vectors; the second files the vectors of
// speakers who have a name. Unnamed speakers add no evidence, but their identities are in `keep`
// as well.
void addTranscriptEvidence(const QList<SpeakerVector>& vectors, const QMap<QString, QString>& speakerNames, const QUuid& recordingID,
                           const std::optional<QString>& transcriptionModel, ProfileStore& profiles) {
    const QString prefix = recordingTranscriptPrefix(recordingID, transcriptionModel);
    QSet<QString> keep;
    for (const SpeakerVector& v : vectors) keep.insert(prefix + v.sampleIdentity);
    for (StoredVoiceProfile& p : profiles) {
        convertToEvidence(p);
        p.evidence = pruneRecordingEvidence(*p.evidence, prefix, keep);
        refreshProfileEmbedding(p);
    }
    for (const SpeakerVector& v : vectors) {
        const QString name = platform::text::trimmed(speakerNames.value(v.label));
        if (name.isEmpty()) continue;
        const QString key = personNameKey(name);
        const QString evidenceKey = prefix + v.sampleIdentity;
        auto it = profiles.find(key);
        if (it != profiles.end()) {
            convertToEvidence(*it);
            // Unchanged groups give the same key, so a repeated run neither adds a sample nor
            // moves `updatedAt`.
            if (it->evidence->contains(evidenceKey)) continue;
            it->evidence->insert(evidenceKey, v.vector);
            refreshProfileEmbedding(*it);
            it->updatedAt = QDateTime::currentDateTimeUtc();
        } else {
            StoredVoiceProfile p;
            p.id = QUuid::createUuid();
            p.name = name;
            p.embedding = v.vector;
            p.sampleCount = 0;
            p.updatedAt = QDateTime::currentDateTimeUtc();
            // Starting with an evidence map means that no legacy values are ever set for this
            // profile; the refresh scales the vector to length 1 and sets the count to 1.
            p.evidence = QMap<QString, VoiceVector>{{evidenceKey, v.vector}};
            refreshProfileEmbedding(p);
            profiles.insert(key, p);
        }
    }
}

VoiceEmbedder runtimeEmbedder() {
    return [](QVector<float> samples, platform::CancellationToken cancel) {
        return SpeakerEmbeddingRuntime::shared().embeddings(std::move(samples), cancel);
    };
}

namespace {

QString matchingMessage(const ProfileStore& profiles, int matched, bool calibrated) {
    // Judged after this run's evidence was filed, so a person first named in this recording
    // already counts as a profile.
    if (profiles.isEmpty()) return QStringLiteral("Die Analyse ist abgeschlossen, aber es wurden noch keine benannten Stimmprofile gefunden.");
    if (matched == 0 && !calibrated)
        return QStringLiteral("Die Profile wurden mit einer konservativen Standardschwelle geprüft. Für eine individuell kalibrierte Schwelle werden "
                              "weitere benannte Aufnahmen benötigt.");
    if (matched == 0) return QStringLiteral("Die Profile wurden geprüft; es gab keine Treffer, die Sicherheitsschwelle und Mindestabstand erfüllen.");
    if (!calibrated)
        return QString::number(matched) +
               QStringLiteral(" Sprecher anhand der gespeicherten Stimmprofile zugeordnet. Es wurde die konservative Standardschwelle verwendet; weitere "
                              "benannte Aufnahmen ermöglichen eine individuelle Kalibrierung.");
    return QString::number(matched) + QStringLiteral(" Sprecher anhand der gespeicherten Stimmprofile zugeordnet.");
}

}  // namespace

QCoro::Task<platform::Expected<QMap<QString, QString>>> runMatching(QString audioPath, QUuid recordingID,
                                                                    QList<TranscriptSegmentPayload> segments,
                                                                    std::optional<QString> transcriptionModel,
                                                                    QMap<QString, QString> speakerNames,
                                                                    std::optional<SpeakerProfilerConfiguration> configuration,
                                                                    platform::CancellationToken cancel, VoiceEmbedder embed) {
    if (cancel.isCancelled()) co_return platform::cancelled();
    if (!embed) embed = runtimeEmbedder();
    // Read before the audio work, so that the closure can tell whether the stores changed during
    // the awaits.
    const qint64 generation = profileGeneration();
    const SpeakerProfilerConfiguration config = normalizeSpeakerProfilerConfiguration(configuration.value_or(speakerProfilerConfiguration()));
    if (!config.enabled) co_return speakerNames;

    QList<TranscriptSegmentPayload> selected;
    for (const TranscriptSegmentPayload& s : segments) {
        // A segment is left out only when both models are known and differ; one without a model
        // belongs to any transcript.
        if (transcriptionModel && s.model && *s.model != *transcriptionModel) continue;
        // A name set by hand on a segment may differ from its label's speaker, so its audio stays
        // out of that label's sample.
        if (s.manualSpeakerName) continue;
        selected.append(s);
    }
    const SpeechGroupLimits limits{config.minimumSampleSeconds, config.maximumSegmentSeconds, config.joinGapSeconds, config.overlapToleranceSeconds};
    const QList<SpeechGroup> groups = buildSpeechGroups(selected, limits);
    // A run with nothing to compare still records its time and a message, but leaves the profiles
    // untouched.
    if (groups.isEmpty()) {
        storeLastMatchingRun(QDateTime::currentDateTimeUtc());
        storeLastAnalysisMessage(QStringLiteral("Keine ausreichend langen, überschneidungsfreien Sprachproben für den Profilabgleich gefunden."), config.model);
        co_return speakerNames;
    }

    QElapsedTimer timer;
    timer.start();
    QMap<QString, QList<SpeechGroup>> bySpeaker;  // ordered by label
    for (const SpeechGroup& g : groups) bySpeaker[g.speaker].append(g);
    QList<SpeakerVector> vectors;
    for (auto it = bySpeaker.begin(); it != bySpeaker.end(); ++it) {
        if (cancel.isCancelled()) co_return platform::cancelled();
        auto samples = co_await speechGroupSamplesAsync(audioPath, it.value(), 10.0);
        if (!samples) co_return samples.error();
        // A speaker without usable audio is passed over and stays as named or unnamed as before;
        // the others go on.
        if (!samples->has_value()) continue;
        auto vector = co_await embed(std::move(**samples), cancel);
        if (!vector) co_return vector.error();
        if (cancel.isCancelled()) co_return platform::cancelled();
        vectors.append({it.key(), sampleIdentity(it.key(), it.value()), *vector});
    }
    if (cancel.isCancelled()) co_return platform::cancelled();
    qCInfo(lcSpeakerProfiles, "Ripplevox speaker embeddings complete; groups=%ld, speakers=%ld, elapsed=%.1fs", long(groups.size()),
           long(vectors.size()), timer.elapsed() / 1000.0);

    // The read-change-write of the store runs on the profile service, after the vectors are done;
    // a change of the stores since the run began drops its result.
    using Outcome = platform::Expected<std::optional<QMap<QString, QString>>>;
    auto file = [generation, config, vectors, speakerNames, recordingID, transcriptionModel]() -> Outcome {
        // The empty optional tells the caller that the result was dropped, as distinct from an
        // error or a map without new names.
        if (profileGeneration() != generation) return std::optional<QMap<QString, QString>>();
        auto profiles = loadProfiles(config.model);
        if (!profiles) return profiles.error();
        addTranscriptEvidence(vectors, speakerNames, recordingID, transcriptionModel, *profiles);
        const ThresholdUpdate update = calibratedThreshold(*profiles, config);
        const float threshold = update.threshold.value_or(kDefaultSpeakerThreshold);
        const bool calibrated = update.threshold.has_value();

        QMap<QString, QString> names = speakerNames;
        int matched = 0;
        for (const SpeakerVector& v : vectors) {
            // A speaker who already has a name supplied evidence above and is never renamed here.
            if (!platform::text::trimmed(speakerNames.value(v.label)).isEmpty()) continue;
            QList<MatchCandidate> candidates;
            for (const StoredVoiceProfile& p : std::as_const(*profiles))
                if (auto c = profileCandidateEmbedding(p, recordingID)) candidates.append(*c);
            if (auto name = matchSpeakerGroup(v.vector, candidates, threshold, static_cast<float>(config.minimumMatchMargin))) {
                // A match doesn't take the person off the list, so two labels of one recording can
                // get the same name.
                names.insert(v.label, *name);
                ++matched;
            }
        }
        // The threshold follows the profiles it was calibrated from: it is written once they are.
        if (auto saved = saveModelProfiles(config.model, *profiles); !saved) return saved.error();
        applyThresholdUpdate(config.model, update);
        storeLastMatchingRun(QDateTime::currentDateTimeUtc());
        storeLastAnalysisMessage(matchingMessage(*profiles, matched, calibrated), config.model);
        return std::optional<QMap<QString, QString>>(names);
    };
    Outcome outcome = co_await ProfileService::shared().run(file);
    if (!outcome) co_return outcome.error();
    if (!outcome->has_value()) co_return speakerNames;
    QMap<QString, QString> names = **outcome;
    co_return names;
}

}  // namespace speakers
