#include "records/versions.h"

#include "platform/coding.h"
#include "records/recording_status.h"

#include <QSet>
#include <algorithm>
#include <cmath>

using records::VersionTranscriptPayload;
using records::VersionTranscriptSegmentPayload;

namespace {

// Reads an optional number; "present" tells whether a number was there (a wrong type fails).
bool readOptionalNumber(const QJsonObject& o, const QString& key, std::optional<double>& out, coding::Context& c) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) { out.reset(); return true; }
    double d = 0;
    c.push(key);
    if (!coding::Codec<double>::decode(v, d, c)) return false;
    c.pop();
    out = d;
    return true;
}

bool readOptionalString(const QJsonObject& o, const QString& key, std::optional<QString>& out, coding::Context& c) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) { out.reset(); return true; }
    QString s;
    c.push(key);
    if (!coding::Codec<QString>::decode(v, s, c)) return false;
    c.pop();
    out = std::move(s);
    return true;
}

}  // namespace

bool coding::Codec<VersionTranscriptSegmentPayload>::encode(const VersionTranscriptSegmentPayload& v, QJsonValue& out,
                                                               Context& c) {
    QJsonObject o;
    QJsonValue n;
    c.push(QStringLiteral("startSeconds"));
    if (!Codec<double>::encode(v.startSeconds, n, c)) return false;
    c.pop();
    o.insert(QStringLiteral("startSeconds"), n);
    if (v.endSeconds) {
        c.push(QStringLiteral("endSeconds"));
        if (!Codec<double>::encode(*v.endSeconds, n, c)) return false;
        c.pop();
        o.insert(QStringLiteral("endSeconds"), n);
    }
    o.insert(QStringLiteral("text"), v.text);
    if (v.speaker) o.insert(QStringLiteral("speaker"), *v.speaker);
    if (v.manualSpeakerName) o.insert(QStringLiteral("manualSpeakerName"), *v.manualSpeakerName);
    out = o;
    return true;
}

bool coding::Codec<VersionTranscriptSegmentPayload>::decode(const QJsonValue& in, VersionTranscriptSegmentPayload& out,
                                                               Context& c) {
    if (!in.isObject()) return c.fail(QStringLiteral("expected an object"));
    const QJsonObject o = in.toObject();
    VersionTranscriptSegmentPayload r;

    std::optional<double> start;
    if (!readOptionalNumber(o, QStringLiteral("startSeconds"), start, c)) return false;
    if (!start) {
        const QJsonValue s = o.value(QStringLiteral("start"));
        c.push(QStringLiteral("start"));
        if (s.isUndefined()) return c.fail(QStringLiteral("required key is missing"));
        if (s.isNull()) return c.fail(QStringLiteral("required value is null"));
        double d = 0;
        if (!Codec<double>::decode(s, d, c)) return false;
        c.pop();
        start = d;
    }
    r.startSeconds = *start;

    if (!readOptionalNumber(o, QStringLiteral("endSeconds"), r.endSeconds, c)) return false;
    if (!r.endSeconds && !readOptionalNumber(o, QStringLiteral("end"), r.endSeconds, c)) return false;

    const QJsonValue text = o.value(QStringLiteral("text"));
    c.push(QStringLiteral("text"));
    if (text.isUndefined()) return c.fail(QStringLiteral("required key is missing"));
    if (text.isNull()) return c.fail(QStringLiteral("required value is null"));
    if (!Codec<QString>::decode(text, r.text, c)) return false;
    c.pop();

    if (!readOptionalString(o, QStringLiteral("speaker"), r.speaker, c)) return false;
    if (!readOptionalString(o, QStringLiteral("manualSpeakerName"), r.manualSpeakerName, c)) return false;
    out = std::move(r);
    return true;
}

VersionTranscriptPayload VersionTranscriptPayload::fromLive(const records::TranscriptPayload& transcript,
                                                                  const QList<records::TranscriptSegmentPayload>& segments) {
    VersionTranscriptPayload p;
    p.plainText = transcript.text;
    p.raw = transcript.raw;
    QList<VersionTranscriptSegmentPayload> own;
    for (const auto& s : segments) {
        if (!s.model || *s.model == transcript.model) own.append(VersionTranscriptSegmentPayload::fromLive(s));
    }
    if (!own.isEmpty()) p.segments = std::move(own);
    return p;
}

namespace records::versions {

QMap<QString, VersionTranscriptPayload> snapshotTranscripts(const QList<TranscriptPayload>& transcripts,
                                                               const QList<TranscriptSegmentPayload>& segments) {
    QMap<QString, VersionTranscriptPayload> map;
    for (const auto& t : transcripts) {
        if (map.contains(t.model)) continue;
        map.insert(t.model, VersionTranscriptPayload::fromLive(t, segments));
    }
    return map;
}

QList<VersionTranscriptionRunPayload> transcriptionRuns(const QStringList& modelIDs,
                                                           const QList<TranscriptionModelSelectionPayload>& selections,
                                                           const QList<ProcessingLogEntry>& log) {
    QStringList ids = modelIDs;
    std::sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) { return platform::text::compareCanonical(a, b) < 0; });
    QList<VersionTranscriptionRunPayload> runs;
    for (const QString& id : ids) {
        VersionTranscriptionRunPayload run;
        run.modelID = id;
        for (const auto& s : selections) {
            if (s.modelID == id) { run.language = s.language; break; }
        }
        for (const auto& e : log) {
            if (e.phase != ProcessingPhase::transcribing || e.modelID != id) continue;
            if (!e.durationSeconds) {
                if (!run.startedAt) run.startedAt = e.timestamp;
            } else {
                run.endedAt = e.timestamp;
            }
        }
        runs.append(run);
    }
    return runs;
}

VersionAudioTrackPayload audioTrack(const TrackSource& r) {
    VersionAudioTrackPayload t;
    t.recordingID = r.recordingID;
    t.source = r.source;
    const StoredAudioVersion* active = nullptr;
    if (r.activeAudioVersionID) {
        for (const auto& v : r.storedAudioVersions) {
            if (v.id == *r.activeAudioVersionID) { active = &v; break; }
        }
    }
    if (!active) {
        for (const auto& v : r.storedAudioVersions) {
            if (v.isOriginal) { active = &v; break; }
        }
    }
    if (active) {
        t.durationSeconds = active->durationSeconds;
    } else if (r.endedAt) {
        const double d = platform::dates::secondsBetween(r.startedAt, *r.endedAt);
        if (std::isfinite(d) && d > 0) t.durationSeconds = d;
    }
    if (!r.storedAudioVersions.isEmpty()) t.audioVersionCount = r.storedAudioVersions.size();
    else t.audioVersionCount = r.audioPermanentlyDeleted ? 0 : 1;
    if (active) t.activeAudioVersionNumber = active->versionNumber;
    else if (*t.audioVersionCount == 1) t.activeAudioVersionNumber = 1;
    return t;
}

QList<VersionAudioTrackPayload> audioTracks(QList<TrackSource> sessionRecordings) {
    std::stable_sort(sessionRecordings.begin(), sessionRecordings.end(),
                     [](const TrackSource& a, const TrackSource& b) { return a.startedAt < b.startedAt; });
    QList<VersionAudioTrackPayload> tracks;
    for (const auto& r : sessionRecordings) tracks.append(audioTrack(r));
    return tracks;
}

const QStringList& llmProviderRawValues() {
    static const QStringList v{QStringLiteral("codex"),   QStringLiteral("openai"),  QStringLiteral("anthropic"),
                               QStringLiteral("gemini"),  QStringLiteral("mistral"), QStringLiteral("deepseek"),
                               QStringLiteral("ollama"),  QStringLiteral("lmstudio"), QStringLiteral("mlx")};
    return v;
}

std::optional<QString> summaryProvider(const std::optional<QString>& model) {
    if (!model) return std::nullopt;
    const qsizetype sep = model->indexOf(QStringLiteral("::"));
    if (sep < 0) return QStringLiteral("codex");
    const QString key = model->left(sep);
    return llmProviderRawValues().contains(key) ? key : QStringLiteral("codex");
}

const VersionPayload* currentVersion(const QList<VersionPayload>& versions) {
    for (const auto& v : versions) {
        if (v.isCurrent) return &v;
    }
    return nullptr;
}

std::optional<VersionSummaryRunPayload> summaryRunFromCurrentVersion(const QList<VersionPayload>& versions,
                                                                        const std::optional<QString>& shortSummary,
                                                                        const std::optional<QString>& detailedSummary) {
    const VersionPayload* current = currentVersion(versions);
    if (!current || !current->snapshot) return std::nullopt;
    const VersionSnapshotPayload& s = *current->snapshot;
    if (!coding::valueEqual(s.summary.shortSummary, shortSummary) || !coding::valueEqual(s.summary.detailedSummary, detailedSummary)) {
        return std::nullopt;
    }
    if (!shortSummary && !detailedSummary) return std::nullopt;
    VersionSummaryRunPayload run;
    run.model = s.summaryModel;
    run.reasoningEffort = s.summaryReasoningEffort;
    run.startedAt = s.summaryStartedAt;
    run.endedAt = s.summaryEndedAt;
    return run;
}

void applySummaryRun(VersionSnapshotPayload& snapshot, const std::optional<VersionSummaryRunPayload>& run) {
    if (!run) {
        snapshot.summaryModel.reset();
        snapshot.summaryProvider.reset();
        snapshot.summaryReasoningEffort.reset();
        snapshot.summaryStartedAt.reset();
        snapshot.summaryEndedAt.reset();
        return;
    }
    snapshot.summaryModel = run->model;
    snapshot.summaryProvider = summaryProvider(run->model);
    snapshot.summaryReasoningEffort = run->reasoningEffort;
    snapshot.summaryStartedAt = run->startedAt;
    snapshot.summaryEndedAt = run->endedAt;
}

qint64 nextVersionNumber(const QList<VersionPayload>& versions) {
    qint64 highest = 0;
    for (const auto& v : versions) highest = std::max(highest, v.versionNumber);
    return highest + 1;
}

}  // namespace records::versions
