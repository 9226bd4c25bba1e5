#pragma once
// The speaker-profile settings that the speaker edits read and write: whether automatic speaker
// naming is on (the stored profiler configuration's first field, or the consent when no valid
// configuration is stored) and the list of named people.

#include "platform/coding_fields.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QJsonValue;

namespace speakers {

inline constexpr const char* kCommunityModel = "ripplevox-community1-coreml-v1";
// The models that have profile stores, thresholds and archive entries, in archive order; only
// the first can be configured, the others keep older profiles.
const QStringList& knownSpeakerEmbeddingModels();

// The profiler configuration: automatic naming on or off, the model, and the limits of speech
// groups, matching and calibration.
struct SpeakerProfilerConfiguration {
    bool enabled = false;
    QString model = QString::fromLatin1(kCommunityModel);
    double minimumSampleSeconds = 4;
    double maximumSegmentSeconds = 18;
    double joinGapSeconds = 0.4;
    double overlapToleranceSeconds = 0.12;
    double calibrationImpostorOffset = 0.05;
    double minimumMatchMargin = 0.1;
    int cpuThreads = 2;

    static constexpr auto codingFields() {
        using S = SpeakerProfilerConfiguration;
        return std::tuple{coding::field("enabled", &S::enabled),
                          coding::field("model", &S::model),
                          coding::field("minimumSampleSeconds", &S::minimumSampleSeconds),
                          coding::field("maximumSegmentSeconds", &S::maximumSegmentSeconds),
                          coding::field("joinGapSeconds", &S::joinGapSeconds),
                          coding::field("overlapToleranceSeconds", &S::overlapToleranceSeconds),
                          coding::field("calibrationImpostorOffset", &S::calibrationImpostorOffset),
                          coding::field("minimumMatchMargin", &S::minimumMatchMargin),
                          coding::field("cpuThreads", &S::cpuThreads)};
    }
    bool operator==(const SpeakerProfilerConfiguration& o) const { return coding::fieldsEqual(*this, o); }
};

// The stored configuration normalised, or the defaults with the consent flag as `enabled`.
SpeakerProfilerConfiguration speakerProfilerConfiguration();
// Every number clamped into its range; the model is always the community model.
SpeakerProfilerConfiguration normalizeSpeakerProfilerConfiguration(SpeakerProfilerConfiguration configuration);
// Stores the normalised configuration and its `enabled` as the consent flag.
void encodeSpeakerProfilerConfiguration(const SpeakerProfilerConfiguration& configuration);
// A configuration document as the API receives it: all nine fields with their types, or none.
std::optional<SpeakerProfilerConfiguration> decodeSpeakerProfilerConfiguration(const QJsonValue& json);

// What the profiling service reports about itself.
struct SpeakerProfilerStatus {
    bool running = true;
    bool calibrated = false;
    std::optional<QDateTime> lastRunAt;
    std::optional<QString> message;
    QStringList profileNames;

    static constexpr auto codingFields() {
        using S = SpeakerProfilerStatus;
        return std::tuple{coding::field("running", &S::running), coding::field("calibrated", &S::calibrated),
                          coding::field("lastRunAt", &S::lastRunAt), coding::field("message", &S::message),
                          coding::field("profileNames", &S::profileNames)};
    }
    bool operator==(const SpeakerProfilerStatus& o) const { return coding::fieldsEqual(*this, o); }
};

QString thresholdKey(const QString& model);
inline constexpr const char* kLegacyThresholdKey = "speakerProfiling.threshold.rudore-macclient";
inline constexpr const char* kLastRunKey = "speakerProfiling.lastRun.rudore-macclient";
inline constexpr const char* kProfileGenerationKey = "speakerProfiling.profileGeneration.rudore-macclient";
QString lastAnalysisMessageKey(const QString& model);

// The calibrated threshold of a model; a threshold of the time before per-model thresholds moves
// to the first model asked for.
std::optional<float> storedSpeakerThreshold(const QString& model);
void storeSpeakerThreshold(const QString& model, float threshold);
// Stores the message for the model (the configured one when none is given).
void storeLastAnalysisMessage(const QString& message, const std::optional<QString>& model = std::nullopt);
std::optional<QString> lastAnalysisMessage(const QString& model);
std::optional<QDateTime> lastMatchingRun();
void storeLastMatchingRun(const std::optional<QDateTime>& at);
// The generation counter of the profile stores; enrolment and matching drop their result when it
// changed while they ran.
qint64 profileGeneration();
void bumpProfileGeneration();

inline constexpr const char* kConfigurationKey = "rudoreSpeakerProfiler.configuration";
inline constexpr const char* kConsentKey = "speakerProfilingConsent";
inline constexpr const char* kPeopleKey = "rudoreSpeakerProfiler.people";

// `enabled` of the stored configuration when the stored data is a complete configuration (all
// nine fields with their types); otherwise the consent flag (false when never given).
bool speakerProfilingEnabled();

// A person's name key: trimmed, then folded for case and diacritics (Zoë, zoe and ZOE are one).
QString personNameKey(const QString& name);
// The names trimmed, without empty ones and without a second name of the same key (the first
// wins), sorted by the user's locale without regard to case.
QStringList normalizedPersonNames(const QStringList& names);
// The stored people, normalised (a stored value that is no list of texts reads as empty).
QStringList speakerProfilerPeople();
// Normalises the names and stores them as the people list.
void normalizePersonNames(const QStringList& names);
// Reads the people list, changes it and stores it normalised, with no other change of the list
// in between (the profile service changes it on its own thread).
void updatePersonNames(const std::function<QStringList(QStringList people)>& change);

}  // namespace speakers
