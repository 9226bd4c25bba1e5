#include "speakers/profiler_settings.h"

#include "platform/coding.h"
#include "platform/settings.h"
#include "platform/text.h"

#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace speakers {

namespace {

// Whether a stored configuration document is complete: every field present with its type. A
// document that is not is ignored as a whole.
std::optional<bool> storedEnabledFlag() {
    const auto data = platform::Settings::shared().data(QString::fromLatin1(kConfigurationKey));
    if (!data) return std::nullopt;
    const auto json = coding::parse(*data);
    if (!json || !json->isObject()) return std::nullopt;
    const QJsonObject o = json->toObject();
    if (!o.value(QStringLiteral("enabled")).isBool() || !o.value(QStringLiteral("model")).isString()) return std::nullopt;
    for (const char* key : {"minimumSampleSeconds", "maximumSegmentSeconds", "joinGapSeconds", "overlapToleranceSeconds",
                            "calibrationImpostorOffset", "minimumMatchMargin"}) {
        if (!o.value(QLatin1String(key)).isDouble()) return std::nullopt;
    }
    const QJsonValue threads = o.value(QStringLiteral("cpuThreads"));
    if (!threads.isDouble() || threads.toDouble() != std::trunc(threads.toDouble())) return std::nullopt;
    return o.value(QStringLiteral("enabled")).toBool();
}

}  // namespace

bool speakerProfilingEnabled() {
    if (const auto stored = storedEnabledFlag()) return *stored;
    return platform::Settings::shared().boolean(QString::fromLatin1(kConsentKey), false);
}

const QStringList& knownSpeakerEmbeddingModels() {
    static const QStringList models{QString::fromLatin1(kCommunityModel), QStringLiteral("ripplevox-wespeaker-coreml-v1"),
                                    QStringLiteral("campplus"), QStringLiteral("ecapa-tdnn512-lm")};
    return models;
}

SpeakerProfilerConfiguration normalizeSpeakerProfilerConfiguration(SpeakerProfilerConfiguration c) {
    auto clampTo = [](double v, double lo, double hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); };
    c.model = QString::fromLatin1(kCommunityModel);
    c.minimumSampleSeconds = clampTo(c.minimumSampleSeconds, 2, 12);
    c.maximumSegmentSeconds = clampTo(c.maximumSegmentSeconds, 8, 30);
    c.joinGapSeconds = clampTo(c.joinGapSeconds, 0.1, 1.0);
    c.overlapToleranceSeconds = clampTo(c.overlapToleranceSeconds, 0, 0.5);
    c.calibrationImpostorOffset = clampTo(c.calibrationImpostorOffset, 0, 0.2);
    c.minimumMatchMargin = clampTo(c.minimumMatchMargin, 0.05, 0.3);
    c.cpuThreads = std::clamp(c.cpuThreads, 1, 8);
    return c;
}

std::optional<SpeakerProfilerConfiguration> decodeSpeakerProfilerConfiguration(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    auto decoded = coding::decode<SpeakerProfilerConfiguration>(json);
    if (!decoded) return std::nullopt;
    return *decoded;
}

SpeakerProfilerConfiguration speakerProfilerConfiguration() {
    if (const auto data = platform::Settings::shared().data(QString::fromLatin1(kConfigurationKey))) {
        if (const auto json = coding::parse(*data)) {
            if (auto decoded = decodeSpeakerProfilerConfiguration(*json)) return normalizeSpeakerProfilerConfiguration(*decoded);
        }
    }
    SpeakerProfilerConfiguration defaults;
    defaults.enabled = platform::Settings::shared().boolean(QString::fromLatin1(kConsentKey), false);
    return defaults;
}

void encodeSpeakerProfilerConfiguration(const SpeakerProfilerConfiguration& configuration) {
    const SpeakerProfilerConfiguration c = normalizeSpeakerProfilerConfiguration(configuration);
    auto bytes = coding::encodeBytes(c);
    if (!bytes) return;
    platform::Settings::shared().setData(QString::fromLatin1(kConfigurationKey), *bytes);
    // The consent flag follows the configuration; while nobody gave or withdrew consent it stays
    // unset, which already means none.
    platform::Settings::shared().setBoolean(QString::fromLatin1(kConsentKey), c.enabled, false);
}

QString thresholdKey(const QString& model) { return QString::fromLatin1(kLegacyThresholdKey) + QLatin1Char('.') + model; }
QString lastAnalysisMessageKey(const QString& model) { return QStringLiteral("speakerProfiling.lastAnalysisMessage.rudore-macclient.") + model; }

std::optional<float> storedSpeakerThreshold(const QString& model) {
    auto& settings = platform::Settings::shared();
    if (const auto v = settings.number(thresholdKey(model))) return static_cast<float>(*v);
    if (const auto legacy = settings.number(QString::fromLatin1(kLegacyThresholdKey))) {
        settings.setNumber(thresholdKey(model), *legacy);
        settings.remove(QString::fromLatin1(kLegacyThresholdKey));
        return static_cast<float>(*legacy);
    }
    return std::nullopt;
}

void storeSpeakerThreshold(const QString& model, float threshold) {
    // The float as written, not its nearest double, so the settings file reads as the value.
    platform::Settings::shared().setNumber(thresholdKey(model), QString::number(threshold, 'g', 9).toDouble());
}

void storeLastAnalysisMessage(const QString& message, const std::optional<QString>& model) {
    platform::Settings::shared().setString(lastAnalysisMessageKey(model.value_or(speakerProfilerConfiguration().model)), message);
}

std::optional<QString> lastAnalysisMessage(const QString& model) { return platform::Settings::shared().string(lastAnalysisMessageKey(model)); }

std::optional<QDateTime> lastMatchingRun() {
    const auto v = platform::Settings::shared().string(QString::fromLatin1(kLastRunKey));
    if (!v) return std::nullopt;
    QDateTime d = QDateTime::fromString(*v, Qt::ISODateWithMs);
    if (!d.isValid()) return std::nullopt;
    return d;
}

void storeLastMatchingRun(const std::optional<QDateTime>& at) {
    if (at)
        platform::Settings::shared().setString(QString::fromLatin1(kLastRunKey), at->toUTC().toString(Qt::ISODateWithMs));
    else
        platform::Settings::shared().remove(QString::fromLatin1(kLastRunKey));
}

qint64 profileGeneration() { return platform::Settings::shared().integer(QString::fromLatin1(kProfileGenerationKey), 0); }
void bumpProfileGeneration() { platform::Settings::shared().setInteger(QString::fromLatin1(kProfileGenerationKey), profileGeneration() + 1); }

QString personNameKey(const QString& name) { return platform::text::trimmed(platform::text::foldForSearch(platform::text::trimmed(name))); }

QStringList normalizedPersonNames(const QStringList& names) {
    QStringList kept;
    QSet<QString> keys;
    for (const QString& name : names) {
        const QString trimmed = platform::text::trimmed(name);
        const QString key = personNameKey(trimmed);
        if (key.isEmpty() || keys.contains(key)) continue;
        keys.insert(key);
        kept.append(trimmed);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const QString& a, const QString& b) { return platform::text::localizedCaseInsensitiveCompare(a, b) < 0; });
    return kept;
}

QStringList speakerProfilerPeople() {
    return normalizedPersonNames(platform::Settings::shared().stringList(QString::fromLatin1(kPeopleKey)).value_or(QStringList()));
}

namespace {
std::mutex peopleMutex;
}

void normalizePersonNames(const QStringList& names) {
    const std::lock_guard lock(peopleMutex);
    platform::Settings::shared().setStringList(QString::fromLatin1(kPeopleKey), normalizedPersonNames(names));
}

void updatePersonNames(const std::function<QStringList(QStringList people)>& change) {
    const std::lock_guard lock(peopleMutex);
    const QStringList changed = change(speakerProfilerPeople());
    platform::Settings::shared().setStringList(QString::fromLatin1(kPeopleKey), normalizedPersonNames(changed));
}

}  // namespace speakers
