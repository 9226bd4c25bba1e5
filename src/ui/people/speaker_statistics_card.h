#pragma once
// The speaking shares of one transcript: per named speaker its share as a number and a bar, its
// speaking time, contributions and their mean length, and up to three topics; then the time no
// speaker was assigned to, the overlaps and a fixed note. Read-only; the owner computes the
// statistics (off the main thread) and hands them in, or nothing while they are being computed.
//
// Two styles: `card` stands on its own (title, margin, rounded background), `inline` sits in a
// surrounding section.

#include "speakers/speaker_statistics.h"

#include <QString>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace ui::people {

// The whole percent nearest to share × 100, halves away from zero ("42%"); a share that is not
// a number reads 0%.
QString speakerSharePercent(double share);
// "12:34 · 12 Beiträge · Ø 1:03" (a mean of 0:00 without contributions).
QString speakerDetailLine(const speakers::SpeakerTimeMetric& metric);
// "Themen: A (40%) · B (25%) · C (10%)" of the first three; "" without topics.
QString speakerTopicsLine(const QList<speakers::SpeakerTopicMetric>& topics);

class SpeakerStatisticsCard : public QWidget {
    Q_OBJECT
public:
    enum class Style { card, inlined };
    explicit SpeakerStatisticsCard(Style style, QWidget* parent = nullptr);
    void setStatistics(const std::optional<speakers::TranscriptSpeakerStatistics>& statistics);
    Style style() const { return m_style; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    Style m_style;
    std::optional<speakers::TranscriptSpeakerStatistics> m_statistics;
    QVBoxLayout* m_content = nullptr;
};

}  // namespace ui::people
