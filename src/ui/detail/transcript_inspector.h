#pragma once
// The options beside the transcript: the track and the transcript model shown, the speaking
// shares, a new transcription with other models, the speakers with their samples, names and a
// new speaker recognition, and the markers. It draws the detail view's state and keeps what
// only it needs: the speaker sample last started, the run of a speaker recognition and its
// message, and the statistics with the key they were computed for.
//
// The statistics are computed on the work pool on copies, and only when their key (track, model,
// segments, names, summary, sources) changed; a result for an older key, or one arriving after
// the view has gone, is dropped. A speaker recognition that ends after the view has gone writes
// nothing to it (the store's work completes).
//
// Main thread.

#include "records/transcription_models.h"
#include "speakers/speaker_statistics.h"
#include "ui/detail/detail_state.h"
#include "ui/people/speaker_assignment_sheet.h"

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ui::audio {
class AudioPlayerController;
}
namespace ui::people {
class SpeakerStatisticsCard;
}

namespace ui::detail {

class SpeakerInspector;

// What the statistics of a track depend on, copied for the work pool.
struct SpeakerStatisticsInputs {
    QList<records::TranscriptSegmentPayload> segments;
    QMap<QString, QString> speakerNames;
    std::optional<QString> detailedSummary;
    QList<records::SummaryBlockProvenance> summaryBlockSources;
    std::optional<QString> model;
};
SpeakerStatisticsInputs speakerStatisticsInputs(const QString& selectedModel, const records::RecordingDetailPayload& detail,
                                                const QMap<QString, QString>& speakerNames);
speakers::TranscriptSpeakerStatistics computeSpeakerStatistics(const SpeakerStatisticsInputs& inputs);
// track | model or "all" | segments hash | sorted "label=name" pairs | summary hash | sources hash.
QString speakerStatisticsKey(const QUuid& trackID, const SpeakerStatisticsInputs& inputs);
// The distinct speaker labels of the displayed segments, numbered ones first by their number.
QStringList transcriptSpeakerLabels(const QString& selectedModel, const records::RecordingDetailPayload& detail);
// The model rows of the display picker: the distinct models of the transcripts, in code-point order.
QStringList transcriptModelRows(const records::RecordingDetailPayload* detail);

class TranscriptInspector : public QWidget {
    Q_OBJECT
public:
    using StatisticsWorker = std::function<speakers::TranscriptSpeakerStatistics(const SpeakerStatisticsInputs&)>;

    TranscriptInspector(DetailState& state, audio::AudioPlayerController* player, QWidget* parent = nullptr);
    ~TranscriptInspector() override;

    // The on-device models offered for a new transcription, in the program's order.
    void setTranscriptionCatalogue(const QList<records::TranscriptionModelOption>& catalogue);
    // Tests count the computations through their own worker (it runs on the work pool).
    void setStatisticsWorker(StatisticsWorker worker) { m_worker = std::move(worker); }

    void redraw();

    // ---- Actions ----
    void toggleSpeakerSample(const QString& label);
    void stepSpeakerSample(int offset);
    void assignSpeaker(const QString& label);
    void startSpeakerRedetection();
    void seekToMarker(double seconds);
    void refreshSpeakerStatistics();

    const std::optional<speakers::TranscriptSpeakerStatistics>& speakerStatistics() const { return m_statistics; }
    const std::optional<QString>& speakerStatisticsKeyShown() const { return m_statisticsKey; }
    bool isReanalyzingSpeakers() const { return m_reanalyzing; }
    const std::optional<QString>& speakerReanalysisMessage() const { return m_reanalysisMessage; }
    people::SpeakerAssignmentSheet* assignmentSheet() const { return m_sheet; }
    SpeakerInspector* speakerInspector() const { return m_speakers; }

Q_SIGNALS:
    // A statistics result was applied or dropped (for tests that await it).
    void statisticsSettled();

private:
    QWidget* card(const QString& title, const QString& symbol, QWidget* content);
    void redrawRetranscription();
    void redrawMarkers();
    void redrawSpeakers();
    QMap<QString, QList<records::TranscriptSegmentPayload>> clipsByLabel(const QStringList& labels) const;

    DetailState& m_state;
    QPointer<audio::AudioPlayerController> m_player;
    QList<records::TranscriptionModelOption> m_catalogue;
    StatisticsWorker m_worker;

    // The speaker sample last started.
    std::optional<QString> m_sampleSpeakerID;
    std::optional<QUuid> m_sampleRecordingID;
    QList<records::TranscriptSegmentPayload> m_sampleSegments;
    bool m_reanalyzing = false;
    std::optional<QString> m_reanalysisMessage;
    std::optional<speakers::TranscriptSpeakerStatistics> m_statistics;
    std::optional<QString> m_statisticsKey;
    QPointer<people::SpeakerAssignmentSheet> m_sheet;

    QWidget* m_trackCard = nullptr;
    QComboBox* m_trackPicker = nullptr;
    QComboBox* m_modelPicker = nullptr;
    people::SpeakerStatisticsCard* m_statisticsCard = nullptr;
    QVBoxLayout* m_modelToggles = nullptr;
    QWidget* m_modelTogglesBox = nullptr;
    QComboBox* m_primaryPicker = nullptr;
    QPushButton* m_retranscribe = nullptr;
    QLabel* m_transcriptionMessage = nullptr;
    SpeakerInspector* m_speakers = nullptr;
    QPushButton* m_redetect = nullptr;
    QLabel* m_redetectMessage = nullptr;
    QVBoxLayout* m_markers = nullptr;
    QWidget* m_markersBox = nullptr;
};

}  // namespace ui::detail
