#pragma once
// Drawing a tall shape without Qt's fill threads, to the same pixels: the one work-around of the
// screens for Qt's raster engine (the transcript's row frames and bars, the banded scroll bar, the
// map's compass).
//
// Qt's raster engine, as measured on Qt 6.4.2 (kRasterPoolMeasuredOn), hands every fill of about
// a hundred runs of pixels or more to its global thread pool, in slices, and waits until all of
// them are done. For the shapes of a screen (a row's rounded frame, a coloured bar, a scroll bar a
// window high, a small disc with its soft edge) that hand-over costs more than the filling itself,
// and on a busy machine each slice waits for a pool thread to be scheduled: a frame of a few such
// shapes is then held up for many milliseconds. drawInRowBands draws a shape once for each band of
// a few rows, clipped to that band, so that every fill stays on the painting thread; as each pixel
// lies in exactly one band, the pixels are those of drawing it whole. A painter whose device
// pixels bands of whole logical rows would not cut along whole rows (it turns, shears or scales by
// a fraction) draws the shape whole, as without the bands. Drawing code that sets clips of its own
// (a style's) cannot be banded by a clip: drawThroughBandedPicture gives it a device of a band's
// rows at a time instead.
//
// When the program is built against another Qt, measure again (the screen benches under load) and
// update kRasterPoolMeasuredOn, or drop the bands if that Qt no longer hands small fills to its pool.

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <functional>

namespace ui::kit {

// The Qt version on which the hand-over above was seen and the bands were measured.
inline constexpr const char* kRasterPoolMeasuredOn = "6.4.2";

// Device rows in a band by default: few enough that even a shape of several edges in each row
// makes fewer runs of pixels than the raster engine hands to its pool.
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
// its pen included) reaches the device in bands of at most `deviceRows` rows, or once when the
// bands would not help. `draw` may change the painter's state; each band gets it as it was.
template <class Draw>
void drawInRowBands(QPainter& p, const QRectF& bounds, Draw&& draw, int deviceRows = kRowBand) {
    if (bounds.isEmpty() || !cutsAlongRows(p)) {
        draw();
        return;
    }
    const int scale = int(p.deviceTransform().m22());
    const int band = std::max(1, deviceRows / scale);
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

// For drawing code that sets clips of its own: lets `draw` paint the device rectangle `rect` into
// `picture` (resized as needed, kept by the caller from frame to frame) one band of `deviceRows`
// rows at a time, each band a device of its own that gets the painter's font, pen, brush,
// background, direction and hints, and copies the picture onto the painter in bands. Returns false
// and paints nothing when this cannot give the same pixels as `draw` on the painter itself: a
// painter that does more than move by whole pixels, at another pixel ratio, fading or composing
// otherwise than over, a rectangle no taller than a band, or a picture not opaque in every pixel
// (what lies under it would show through). The caller then draws directly.
bool drawThroughBandedPicture(QPainter& painter, const QRect& rect, QImage* picture, const std::function<void(QPainter&)>& draw,
                              int deviceRows);

}  // namespace ui::kit
