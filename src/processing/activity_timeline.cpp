#include "processing/activity_timeline.h"

#include "records/columns.h"
#include "records/model_choice.h"
#include "records/recording_status.h"
#include "store/processing_state.h"

#include "platform/text.h"

#include <algorithm>
#include <functional>

using records::ActivityItem;
using records::ProcessingLogEntry;
using records::ProcessingPhase;
using records::RecordingStatus;
using records::TranscriptionModelSelectionPayload;

namespace processing {

namespace {

using records::activity::recordingItemID;

// The stage log texts the items are read from. A stage's start says "gestartet"; the ends of the
// transcription and of speaker recognition are matched exactly, the summary's end and its start
// ignoring letter case.
constexpr QLatin1StringView kStarted{"gestartet"};
constexpr QLatin1StringView kTranscriptionDone{"Transkription abgeschlossen"};
constexpr QLatin1StringView kDone{"abgeschlossen"};
constexpr QLatin1StringView kSummaryWritten{"erstellt"};
QString summarySkippedText() { return QStringLiteral("übersprungen"); }

bool containsIgnoringCase(const QString& text, const QString& part) {
    return platform::text::localizedLowercase(text).contains(platform::text::localizedLowercase(part));
}

const ProcessingLogEntry* first(const QList<ProcessingLogEntry>& entries, const std::function<bool(const ProcessingLogEntry&)>& test) {
    for (const auto& e : entries) {
        if (test(e)) return &e;
    }
    return nullptr;
}

const ProcessingLogEntry* last(const QList<ProcessingLogEntry>& entries, const std::function<bool(const ProcessingLogEntry&)>& test) {
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (test(*it)) return &*it;
    }
    return nullptr;
}

QList<ProcessingLogEntry> inPhase(const QList<ProcessingLogEntry>& log, const QString& phase) {
    QList<ProcessingLogEntry> out;
    for (const auto& e : log) {
        if (e.phase == phase) out.append(e);
    }
    return out;
}

// The models the run transcribes with: the recording's enabled selections in order; without any,
// the effective selection built from its primary model (or the default selection).
QStringList runModels(const store::RecordingEntity& r) {
    QStringList models;
    const auto selections = records::columns::decodeOrEmpty<QList<TranscriptionModelSelectionPayload>>(r.transcriptionModelsJSON());
    for (const auto& s : selections) {
        if (s.enabled) models.append(s.modelID);
    }
    if (!models.isEmpty()) return models;
    std::optional<QList<TranscriptionModelSelectionPayload>> primary;
    if (r.primaryTranscriptionModel()) primary = QList<TranscriptionModelSelectionPayload>{{*r.primaryTranscriptionModel(), std::nullopt, true}};
    for (const auto& s : records::models::effectiveTranscriptionModels(primary)) models.append(s.modelID);
    return models;
}

// A stage's state from its own entries: done, else running while it is the current stage, else
// waiting while the recording is, else done (a stage the run went past or never needed).
// A stage of a failed run that has no done entry did not finish: it failed with the run, whatever
// the run's last phase says (a failed run's phase is "failed", not the stage it stopped in).
QString stageState(bool done, bool current, bool active, bool runFailed) {
    if (done) return QStringLiteral("completed");
    if (runFailed) return QStringLiteral("failed");
    if (current) return QStringLiteral("running");
    if (active) return QStringLiteral("queued");
    return QStringLiteral("completed");
}

}  // namespace

QList<ActivityItem> activityTimeline(const store::RecordingEntity& r, const QDateTime& cutoff, const QDateTime& now) {
    const QString status = r.status();
    const bool waiting = status == RecordingStatus::queued || status == RecordingStatus::uploaded;
    const bool running = status == RecordingStatus::processing;
    const bool active = waiting || running;
    const std::optional<QDateTime> endedAt = r.processingEndedAt();
    const bool recent = endedAt && endedAt->isValid() && *endedAt >= cutoff;
    if (!active && !(recent && (status == RecordingStatus::completed || status == RecordingStatus::failed))) return {};

    const QString title = records::activity::recordingItemTitle(r.title());
    const QDateTime startDate = r.processingStartedAt().value_or(r.startedAt());
    const QList<ProcessingLogEntry> log = store::processingLog(r);
    const QString phase = r.processingPhase();
    const std::optional<QUuid> runID = r.processingRunID();
    const bool runFailed = status == RecordingStatus::failed;

    QList<ActivityItem> items;
    auto item = [&](const QString& suffix, const QString& kind, const QString& itemPhase) {
        ActivityItem a;
        a.id = recordingItemID(r.id(), runID, suffix);
        a.recordingID = r.id();
        a.title = title;
        a.kind = kind;
        a.phase = itemPhase;
        a.sourceDevice = QStringLiteral("mac");
        return a;
    };

    // One item per model of the run.
    const QList<ProcessingLogEntry> transcribing = inPhase(log, ProcessingPhase::transcribing);
    const bool transcribed = first(transcribing, [](const ProcessingLogEntry& e) { return e.modelID.has_value(); }) != nullptr;
    if (waiting || transcribed) {
        const QStringList models = runModels(r);
        for (qsizetype i = 0; i < models.size(); ++i) {
            const QString& model = models[i];
            QList<ProcessingLogEntry> entries;
            for (const auto& e : transcribing) {
                if (e.modelID == model) entries.append(e);
            }
            const auto* start = first(entries, [](const ProcessingLogEntry& e) { return e.message.contains(kStarted); });
            const auto* done = last(entries, [](const ProcessingLogEntry& e) { return e.message.contains(kTranscriptionDone); });
            const bool current = running && phase == ProcessingPhase::transcribing && r.processingModel() == model;

            ActivityItem a = item(records::activity::transcriptionSuffix(model), QStringLiteral("transcription"), ProcessingPhase::transcribing);
            a.state = stageState(done, current, active, runFailed);
            if (runFailed && !done && start) a.errorMessage = r.errorMessage();
            if (current && r.processingTotal() > 0) a.progressCurrent = records::activity::transcriptionItemProgress(r.processingCurrent(), i);
            else if (done) a.progressCurrent = 100;
            if (a.state == QLatin1String("running") || done) a.progressTotal = 100;
            a.model = records::models::modelDisplayName(model);
            if (a.state == QLatin1String("running")) a.message = records::activity::transcriptionRunningMessage(*a.model);
            a.startedAt = start ? start->timestamp : startDate;
            if (done) a.updatedAt = done->timestamp;
            else if (current) a.updatedAt = log.isEmpty() ? startDate : log.last().timestamp;
            else a.updatedAt = start ? start->timestamp : startDate;
            items.append(a);
        }
    }

    // Speaker recognition.
    const QList<ProcessingLogEntry> diarizing = inPhase(log, ProcessingPhase::diarizing);
    if (waiting || !diarizing.isEmpty()) {
        const auto* start = first(diarizing, [](const ProcessingLogEntry& e) { return e.message.contains(kStarted); });
        const auto* done = last(diarizing, [](const ProcessingLogEntry& e) { return e.message.contains(kDone); });
        const bool current = running && phase == ProcessingPhase::diarizing;
        ActivityItem a = item(records::activity::kSpeakerRecognitionSuffix, QStringLiteral("speakerRecognition"), ProcessingPhase::diarizing);
        a.state = stageState(done, current, active, runFailed);
        if (runFailed && !done) a.errorMessage = r.errorMessage();
        if (current) {
            a.progressCurrent = r.processingCurrent();
            a.progressTotal = r.processingTotal();
        } else if (done) {
            a.progressCurrent = 100;
            a.progressTotal = 100;
        }
        a.model = records::activity::kSpeakerRecognitionModel;
        a.startedAt = start ? start->timestamp : startDate;
        a.updatedAt = done ? done->timestamp : (start ? start->timestamp : startDate);
        items.append(a);
    }

    // The summary.
    const QList<ProcessingLogEntry> summarizing = inPhase(log, ProcessingPhase::summarizing);
    const bool summaryCurrent = running && phase == ProcessingPhase::summarizing;
    if (waiting || !summarizing.isEmpty() || summaryCurrent) {
        const auto* start = first(summarizing, [](const ProcessingLogEntry& e) { return containsIgnoringCase(e.message, kStarted); });
        const auto* done = last(summarizing, [](const ProcessingLogEntry& e) {
            return e.severity != QLatin1String("error") &&
                   (containsIgnoringCase(e.message, kSummaryWritten) || containsIgnoringCase(e.message, summarySkippedText()));
        });
        const auto* error = last(summarizing, [](const ProcessingLogEntry& e) { return e.severity == QLatin1String("error"); });
        ActivityItem a = item(records::activity::kSummarySuffix, QStringLiteral("summary"), ProcessingPhase::summarizing);
        if (done) a.state = QStringLiteral("completed");
        else if (error) a.state = QStringLiteral("failed");
        else a.state = stageState(false, summaryCurrent, active, runFailed);
        if (error) a.errorMessage = error->message;
        else if (runFailed && !done) a.errorMessage = r.errorMessage();
        if (summaryCurrent) a.message = records::activity::kSummaryRunningMessage;
        a.model = r.codexModel();
        a.startedAt = start ? start->timestamp : startDate;
        if (done) a.updatedAt = done->timestamp;
        else if (error) a.updatedAt = error->timestamp;
        else if (summaryCurrent) a.updatedAt = now;
        else a.updatedAt = endedAt.value_or(startDate);
        items.append(a);
    }

    // A failed run whose failure no stage shows.
    const bool failureShown = std::any_of(items.cbegin(), items.cend(), [](const ActivityItem& a) { return a.state == QLatin1String("failed"); });
    if (status == RecordingStatus::failed && !failureShown) {
        ActivityItem a = item(records::activity::kProcessingSuffix, QStringLiteral("processing"), phase);
        a.state = QStringLiteral("failed");
        a.model = r.processingModel();
        a.errorMessage = r.errorMessage();
        a.startedAt = startDate;
        a.updatedAt = endedAt.value_or(startDate);
        items.append(a);
    }
    return items;
}

}  // namespace processing
