#pragma once
// The state of the audio edit sheet apart from its widgets: the marked range, the chosen edit
// and the rules that keep the range valid, the slider bounds, the drag rule of the range strip
// and whether the edit may be applied.

#include "platform/audio/audio_edit.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace ui::audio {

// What the detail view hands the sheet: the recording's current audio and its waveform.
struct AudioEditRequest {
    QUuid id = QUuid::createUuid();
    QUuid recordingID;
    QString audioPath;
    double duration = 0;
    QList<double> samples;  // may be empty
};

class AudioEditRange {
public:
    explicit AudioEditRange(double duration);

    double duration() const { return m_duration; }
    double start() const { return m_start; }
    double end() const { return m_end; }
    platform::audio::AudioEditOperation operation() const { return m_operation; }
    void setOperation(platform::audio::AudioEditOperation operation) { m_operation = operation; }

    // The smaller of 0.25 s and the duration.
    double minimumLength() const;
    // What the edit would leave.
    double resultingDuration() const;
    bool canApply() const;

    // Bounds of the "Von" and "Bis" sliders.
    double startSliderMaximum() const;
    double endSliderMinimum() const;

    // A boundary set to a value (held to its slider's bounds when `bySlider`), with the rules
    // that keep the range valid applied afterwards, each once more for a change the other made.
    void setStart(double seconds, bool bySlider = true);
    void setEnd(double seconds, bool bySlider = true);
    // A drag of a line or handle to x on a strip of width W (0.25 s flat between the lines).
    void dragStart(double x, double width);
    void dragEnd(double x, double width);

    // "00:05 – 01:20 · markiert: 01:15"
    QString summary() const;

    platform::audio::AudioEditSelection selection() const { return {m_start, m_end, m_operation}; }

private:
    void startChanged(double s, int depth);
    void endChanged(double e, int depth);

    double m_duration;
    double m_start = 0;
    double m_end;
    platform::audio::AudioEditOperation m_operation = platform::audio::AudioEditOperation::trimBefore;
};

// "Davor kürzen", "Danach kürzen", "Bereich entfernen"
QString audioEditOperationLabel(platform::audio::AudioEditOperation operation);
// "Alles vor dem markierten Bereich wird entfernt." and the others.
QString audioEditOperationDescription(platform::audio::AudioEditOperation operation);

}  // namespace ui::audio
