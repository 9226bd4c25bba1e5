/*
 * Converts times and waveform samples into clock texts, bar rectangles and x positions, with no
 * state of its own. The player and the edit strip have separate pairs of bar and position
 * functions, as their bar widths, margins and limits differ. Values that are not finite are caught
 * before a conversion to an integer.
 */
#include "ui/audio/audio_geometry.h"

#include <algorithm>
#include <cmath>

namespace ui::audio {

namespace {
// Expects t >= 0. Two digits are a minimum and not a limit: 3725 gives "62:05".
QString minutesAndSeconds(long long t) {
    return QStringLiteral("%1:%2").arg(t / 60, 2, 10, QLatin1Char('0')).arg(t % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace

QString formatPlayerTime(double seconds) {
    // The upper limit keeps the value inside long long; a cast beyond that range is undefined.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 9.0e15) return minutesAndSeconds(0);
    return minutesAndSeconds(static_cast<long long>(std::trunc(seconds)));
}

QString formatClock(double seconds) {
    if (!std::isfinite(seconds) || seconds > 9.0e15) return minutesAndSeconds(0);
    return minutesAndSeconds(std::max(0LL, static_cast<long long>(std::floor(seconds))));
}

QString percentText(double fraction) {
    if (!std::isfinite(fraction)) fraction = 0;
    return QStringLiteral("%1 %").arg(static_cast<long long>(std::round(fraction * 100)));
}

QList<QRectF> playerBars(const QList<double>& samples, double width, double height) {
    QList<QRectF> bars;
    const auto n = samples.size();
    if (n == 0) return bars;
    const double barWidth = std::max(1.0, width / static_cast<double>(n) * 0.62);
    for (qsizetype i = 0; i < n; ++i) {
        // Silence still shows as a 2 pixel bar. A sample of 0.5 at height 100 gives 43, starting
        // at 28.5.
        const double h = std::max(2.0, samples[i] * height * 0.86);
        bars << QRectF(static_cast<double>(i) / static_cast<double>(n) * width, (height - h) / 2, barWidth, h);
    }
    return bars;
}

double playerSpan(double duration) { return std::isfinite(duration) ? std::max(1.0, duration) : 1.0; }

double playerX(double seconds, double span, double width) {
    const double ratio = span > 0 && std::isfinite(seconds) ? seconds / span : 0;
    return width * std::clamp(ratio, 0.0, 1.0);
}

QList<QRectF> rangeBars(const QList<double>& samples, double duration, double width, double height) {
    QList<QRectF> bars;
    const auto n = samples.size();
    // Written as a negation so that a duration that is not a number also gives no bars.
    if (n == 0 || !(duration > 0)) return bars;
    const double slot = width / static_cast<double>(n);
    const double b = std::max(0.58 * slot, 1.0);
    for (qsizetype i = 0; i < n; ++i) {
        const double h = std::max(samples[i] * (height - 8), 3.0);
        // At width 560 with 100 samples a slot is 5.6 and a bar 3.248 wide, so half the rest,
        // 1.176, goes on either side.
        bars << QRectF(static_cast<double>(i) * slot + (slot - b) / 2, (height - h) / 2, b, h);
    }
    return bars;
}

double rangeX(double seconds, double duration, double width) {
    if (!(duration > 0)) return 0;
    return std::clamp(seconds / duration * width, 0.0, width);
}

}  // namespace ui::audio
