#pragma once
// Drawing a tall shape without Qt's fill threads, to the same pixels.
//
// Qt's raster engine (seen on Qt 6.4) hands every fill of about a hundred runs of pixels or more to
// its global thread pool, in slices, and waits until all of them are done. For the shapes of a
// screen (a row's rounded frame, a coloured bar, a line a window high) that hand-over costs more
// than the filling itself, and on a busy machine each slice waits for a pool thread to be
// scheduled: a frame of a few such shapes is then held up for many milliseconds. drawInRowBands
// draws a shape once for each band of a few rows, clipped to that band, so that every fill stays on
// the painting thread; as each pixel lies in exactly one band, the pixels are those of drawing it
// whole. A painter whose device pixels bands of whole logical rows would not cut along whole rows
// (it turns, shears or scales by a fraction) draws the shape whole, as before.

#include <QPainter>
#include <QRect>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace ui::kit {

// Device rows in a band: few enough that even a shape of several edges in each row makes fewer
// runs of pixels than the raster engine hands to its pool.
constexpr int kRowBand = 12;

// Whether bands of whole logical rows cut this painter's device along whole rows of pixels: the
// painter only moves by whole pixels and scales by a whole factor, alike in both directions.
inline bool cutsAlongRows(const QPainter& p) {
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() != t.m22() || t.m11() < 1) return false;
    const auto whole = [](double v) { return v == std::floor(v); };
    return whole(t.m11()) && whole(t.dx()) && whole(t.dy());
}

// Calls `draw` so that what it paints inside `bounds` (logical coordinates; every pixel it touches,
// its pen included) reaches the device in bands of rows, or once when the bands would not help.
template <class Draw>
void drawInRowBands(QPainter& p, const QRectF& bounds, Draw&& draw) {
    if (bounds.isEmpty() || !cutsAlongRows(p)) {
        draw();
        return;
    }
    const int scale = int(p.deviceTransform().m22());
    const int band = std::max(1, kRowBand / scale);
    const int top = int(std::floor(bounds.top()));
    const int bottom = int(std::ceil(bounds.bottom()));
    if (bottom - top <= band) {
        draw();
        return;
    }
    const int left = int(std::floor(bounds.left())) - 1;
    const int width = int(std::ceil(bounds.right())) + 1 - left;
    for (int y = top; y < bottom; y += band) {
        p.save();
        p.setClipRect(QRect(left, y, width, std::min(band, bottom - y)), Qt::IntersectClip);
        draw();
        p.restore();
    }
}

}  // namespace ui::kit
