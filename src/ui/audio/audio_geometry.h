#pragma once
// The arithmetic of the audio screens, apart from any widget: clock texts, bar and marker
// positions of the waveforms, the range rules of the edit sheet and the percent of a load.

#include <QList>
#include <QRectF>
#include <QString>

namespace ui::audio {

// "%02d:%02d" of the truncated seconds, minutes unbounded (75 minutes: "75:00"); a value that
// is not finite or negative shows "00:00".
QString formatPlayerTime(double seconds);
// The edit sheet's clock: the floor, negative as 0.
QString formatClock(double seconds);
// The progress as a whole percent, halves away from zero: 0.125 -> "13 %".
QString percentText(double fraction);

// The player's waveform: bars of width max(1, W/n*0.62), height max(2, v*H*0.86), centred.
QList<QRectF> playerBars(const QList<double>& samples, double width, double height);
// The duration the player view uses: the player's, else the waveform's, at least 1 s.
double playerSpan(double duration);
// x of a time on a canvas of width W over the span D, held to 0 … W.
double playerX(double seconds, double span, double width);

// The edit sheet's strip: slot W/n, bar width max(0.58*slot, 1), height max(v*(H-8), 3).
QList<QRectF> rangeBars(const QList<double>& samples, double duration, double width, double height);
// x of a time on the strip: 0 for a duration <= 0, else t/duration*W held to 0 … W.
double rangeX(double seconds, double duration, double width);

}  // namespace ui::audio
