/*
 * Writes user edits of speaker names, single segments and session-wide transcription settings to
 * the store. An edit loads what it changes, sets the columns and saves; the speaker edits ask the
 * installed scheduler for voice matching only after a successful save. Their bool forms wrap the
 * Expected forms and fold an error into false. A segment is found by comparing its contents, since
 * callers pass no identifier.
 */
#include "processing/speaker_edits.h"

#include "records/columns.h"
#include "speakers/profiler_settings.h"
#include "store/library_store.h"

#include "platform/logging.h"
#include "platform/text.h"

#include <cmath>

using store::LibraryStore;
using store::RecordingEntity;

using records::TranscriptSegmentPayload;

namespace processing {

namespace {

SpeakerProfileAnalysisScheduler& installedScheduler() {
    static SpeakerProfileAnalysisScheduler scheduler;
    return scheduler;
}

// Strictly below this: 12.3454 matches 12.345, 12.347 does not.
constexpr double kTimeTolerance = 0.001;

bool sameTime(double a, double b) { return std::abs(a - b) < kTimeTolerance; }

// A segment without a model never matches, and an end must be present on both sides or absent on
// both. Text and label are compared exactly, with a missing label equal only to a missing one.
bool isTheSegment(const TranscriptSegmentPayload& s, const QString& model, double start, const std::optional<double>& end, const QString& text,
                  const std::optional<QString>& speaker) {
    if (!s.model || *s.model != model || !sameTime(s.start, start)) return false;
    if (s.end.has_value() != end.has_value() || (end && !sameTime(*s.end, *end))) return false;
    return s.text == text && s.speaker == speaker;
}

}  // namespace

void setSpeakerProfileAnalysisScheduler(SpeakerProfileAnalysisScheduler scheduler) { installedScheduler() = std::move(scheduler); }

// Without an installed scheduler this does nothing, so edits work before there is one.
void scheduleSpeakerProfileAnalysis(LibraryStore& store, const QUuid& recordingID) {
    if (const auto& scheduler = installedScheduler()) scheduler(store, recordingID);
}

bool updateSpeakerNames(LibraryStore& store, const QUuid& recordingID, const QMap<QString, QString>& names) {
    const auto saved = saveSpeakerNames(store, recordingID, names);
    return saved && *saved;
}

platform::Expected<bool> saveSpeakerNames(LibraryStore& store, const QUuid& recordingID, const QMap<QString, QString>& names) {
    auto r = store.recording(recordingID);
    // Turns an unknown recording into false and a failed read into its error.
    if (!r) return r.found();
    r->setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON(names));
    if (auto saved = store.save(); !saved) {
        qCWarning(lcProcessing) << "speaker names not saved:" << saved.errorMessage();
        return saved.error();
    }
    // The names of a recording whose audio goes away cannot be matched to voices later; they do
    // not become known people.
    if (!r->deleteAudioAfterProcessing().value_or(false) && !r->audioPermanentlyDeleted().value_or(false)) {
        // Reached only after the save, so a refused edit adds nobody to the known people.
        const QStringList named = names.values();
        speakers::updatePersonNames([&named](const QStringList& people) { return people + named; });
    }
    if (speakers::speakerProfilingEnabled()) scheduleSpeakerProfileAnalysis(store, recordingID);
    return true;
}

bool updateSpeakerSegment(LibraryStore& store, const QUuid& recordingID, const QString& model, double start,
                          const std::optional<double>& end, const QString& text, const std::optional<QString>& speaker,
                          const std::optional<QString>& manualSpeakerName) {
    const auto saved = saveSpeakerSegment(store, recordingID, model, start, end, text, speaker, manualSpeakerName);
    return saved && *saved;
}

platform::Expected<bool> saveSpeakerSegment(LibraryStore& store, const QUuid& recordingID, const QString& model, double start,
                                            const std::optional<double>& end, const QString& text, const std::optional<QString>& speaker,
                                            const std::optional<QString>& manualSpeakerName) {
    auto r = store.recording(recordingID);
    if (!r) return r.found();
    // Segments that cannot be decoded give an empty list, and the edit ends as not found.
    QList<TranscriptSegmentPayload> segments = records::columns::decodeOrEmpty<QList<TranscriptSegmentPayload>>(r->segmentsJSON());
    qsizetype found = -1;
    // The scan goes on after a hit to detect a second one; stopping at the first would name an
    // arbitrary twin. Nothing has been changed yet when it gives up.
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (!isTheSegment(segments[i], model, start, end, text, speaker)) continue;
        if (found >= 0) return false;  // two segments alike: which one is meant cannot be told
        found = i;
    }
    if (found < 0) return false;
    const QString name = platform::text::trimmed(manualSpeakerName.value_or(QString()));
    // A name of blanks is stored as absent, not as an empty string.
    segments[found].manualSpeakerName = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    if (auto written = LibraryStore::writeJSONColumn(*r, &RecordingEntity::setSegmentsJSON, LibraryStore::encodeSegmentsJSON(segments)); !written) {
        return written.error();
    }
    if (auto saved = store.save(); !saved) {
        qCWarning(lcProcessing) << "speaker segment not saved:" << saved.errorMessage();
        return saved.error();
    }
    scheduleSpeakerProfileAnalysis(store, recordingID);
    return true;
}

bool applyTranscriptionSettings(LibraryStore& store, const QUuid& recordingID, const std::optional<QMap<QString, QString>>& speakerNames,
                                const std::optional<QList<records::TranscriptionModelSelectionPayload>>& models,
                                const std::optional<QString>& primaryModel) {
    QList<RecordingEntity> session = store.sessionRecordings(recordingID);
    if (session.isEmpty()) return false;
    std::optional<QString> modelsText;
    // Encoded once before the loop, so a failure returns while no recording of the session has
    // been touched.
    if (models) {
        auto encoded = LibraryStore::encodeTranscriptionModelsJSON(*models);
        if (!encoded) {
            (void)LibraryStore::logEncodingFailure(encoded.error());
            return false;
        }
        modelsText = *encoded;
    }
    for (RecordingEntity& r : session) {
        if (speakerNames) r.setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON(*speakerNames));
        if (modelsText) r.setTranscriptionModelsJSON(*modelsText);
        // An empty primary model is skipped, whereas an empty name map that is present is written
        // and replaces the old names.
        if (primaryModel && !primaryModel->isEmpty()) r.setPrimaryTranscriptionModel(*primaryModel);
    }
    // One save covers the whole session.
    if (auto saved = store.save(); !saved) {
        qCWarning(lcProcessing) << "transcription settings not saved:" << saved.errorMessage();
        return false;
    }
    return true;
}

}  // namespace processing
