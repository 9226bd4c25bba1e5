#pragma once
// A style for tall scroll bars that draws them without Qt's fill threads, to the same pixels.
//
// Qt's raster engine hands every fill of about a hundred rows or more to its global thread pool,
// in slices, and waits until all of them are done. For a scroll bar, a few pixels wide and a
// window high, that hand-over costs more than the filling itself, and on a busy machine each
// slice waits for a pool thread to be scheduled: the bar's five fills can then hold a frame up
// for milliseconds. This style lets the base style draw a tall bar into a picture of its own, in
// bands of 64 rows (so each fill stays on the painting thread), and copies the picture in bands.
// A wide bar (cut into columns its pixels would change), a bar the base style does not paint
// wholly opaque (the picture would then depend on what lies under it), and a bar drawn by a
// painter that scales, turns, fades or draws at another pixel ratio are drawn by the base style
// directly, as without this style.
//
// Set it on the scroll bar itself (QWidget::setStyle); it owns its base style, as QProxyStyle
// does: copyOf() makes it over a copy of a widget's own style. Main thread only.

#include <QImage>
#include <QProxyStyle>

namespace ui::kit {

class BandedScrollBarStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit BandedScrollBarStyle(QStyle* base);
    // Over a new copy of `like`'s style (made by its name), owned by `owner` (which should outlive
    // the widgets that use it); null when that style cannot be made by its name as the same class.
    static BandedScrollBarStyle* copyOf(const QWidget& like, QObject* owner);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

    // The rows each band holds: fewer than the runs of pixels from which Qt hands a fill to its
    // pool.
    static constexpr int kBand = 64;

private:
    mutable QImage m_picture;  // reused from frame to frame
};

}  // namespace ui::kit
