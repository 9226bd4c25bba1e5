/*
 * Holds the marked range of an audio edit and works out what a cut would leave of the recording. A
 * new boundary is stored first; startChanged() or endChanged() then moves the opposite one when
 * the two have come closer than the minimum length. Slider values and strip drags both go through
 * that pair, but a drag stops short of the other line beforehand. The two functions at the end
 * supply the German texts for the edits.
 */
#include "ui/audio/audio_edit_range.h"

#include "ui/audio/audio_geometry.h"

#include <algorithm>
#include <cmath>

namespace ui::audio {

using platform::audio::AudioEditOperation;

AudioEditRange::AudioEditRange(double duration) : m_duration(duration), m_end(duration) {}

double AudioEditRange::minimumLength() const { return std::min(0.25, m_duration); }

// For 10 s with 2 to 5 s marked, trimBefore leaves 8 s, trimAfter 5 s and removeSelection 7 s.
double AudioEditRange::resultingDuration() const {
    switch (m_operation) {
    case AudioEditOperation::trimBefore: return m_duration - m_start;
    case AudioEditOperation::trimAfter: return m_end;
    case AudioEditOperation::removeSelection: return m_duration - (m_end - m_start);
    }
    return 0;
}

// A new range covers the whole recording, so removeSelection would leave 0 s and is refused until
// a boundary moves.
bool AudioEditRange::canApply() const {
    const double m = minimumLength();
    // Written so that a value that is not a number refuses too.
    return m_duration > 0.25 && m_end - m_start >= m && resultingDuration() >= m;
}

double AudioEditRange::startSliderMaximum() const { return std::max(0.0, m_end - minimumLength()); }
double AudioEditRange::endSliderMinimum() const { return std::min(m_start + minimumLength(), m_duration); }

void AudioEditRange::setStart(double seconds, bool bySlider) {
    if (bySlider) seconds = std::clamp(seconds, 0.0, startSliderMaximum());
    m_start = seconds;
    startChanged(seconds, 0);
}

void AudioEditRange::setEnd(double seconds, bool bySlider) {
    if (bySlider) seconds = std::clamp(seconds, std::min(endSliderMinimum(), m_duration), m_duration);
    m_end = seconds;
    endChanged(seconds, 0);
}

// With 10 s, the end at 4 and a start set to 9.9 without slider bounds, the end goes to 10, which
// is still too close, so endChanged() pulls the start back to 9.75. The depth lets each side
// answer once, which ends the mutual calls.
void AudioEditRange::startChanged(double s, int depth) {
    const double m = minimumLength();
    if (s > m_end - m) {
        m_end = std::min(s + m, m_duration);
        if (depth == 0) endChanged(m_end, depth + 1);
    }
}

void AudioEditRange::endChanged(double e, int depth) {
    const double m = minimumLength();
    if (e < m_start + m) {
        m_start = std::max(e - m, 0.0);
        if (depth == 0) startChanged(m_start, depth + 1);
    }
}

void AudioEditRange::dragStart(double x, double width) {
    if (width <= 0 || m_duration <= 0) return;
    const double t = std::clamp(x / width * m_duration, 0.0, m_duration);
    // The dragged line stops 0.25 s before the end instead of pushing it: with the end at 4 s, a
    // drag to 6 s gives 3.75. The inner max keeps recordings under 0.25 s at 0.
    m_start = std::min(t, std::max(m_end - 0.25, 0.0));
    startChanged(m_start, 0);
}

void AudioEditRange::dragEnd(double x, double width) {
    if (width <= 0 || m_duration <= 0) return;
    const double t = std::clamp(x / width * m_duration, 0.0, m_duration);
    m_end = std::max(t, std::min(m_start + 0.25, m_duration));
    endChanged(m_end, 0);
}

QString AudioEditRange::summary() const {
    return formatClock(m_start) + QStringLiteral(" – ") + formatClock(m_end) + QStringLiteral(" · markiert: ") +
           formatClock(m_end - m_start);
}

QString audioEditOperationLabel(AudioEditOperation operation) {
    switch (operation) {
    case AudioEditOperation::trimBefore: return QStringLiteral("Davor kürzen");
    case AudioEditOperation::trimAfter: return QStringLiteral("Danach kürzen");
    case AudioEditOperation::removeSelection: return QStringLiteral("Bereich entfernen");
    }
    return {};
}

QString audioEditOperationDescription(AudioEditOperation operation) {
    switch (operation) {
    case AudioEditOperation::trimBefore: return QStringLiteral("Alles vor dem markierten Bereich wird entfernt.");
    case AudioEditOperation::trimAfter: return QStringLiteral("Alles nach dem markierten Bereich wird entfernt.");
    case AudioEditOperation::removeSelection: return QStringLiteral("Nur der markierte Bereich wird entfernt.");
    }
    return {};
}

}  // namespace ui::audio
