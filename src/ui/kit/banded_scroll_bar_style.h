#pragma once
// A style for tall scroll bars that draws them without Qt's fill threads, to the same pixels.
//
// A scroll bar is a few pixels wide and a window high: each of its fills is one that Qt's raster
// engine hands to its thread pool (see raster_bands.h, the screens' one work-around for that, with
// the Qt version it was measured on). This style lets the base style draw a tall bar in bands of
// kBand rows through drawThroughBandedPicture. A wide bar (cut into columns its pixels would
// change), a bar the base style does not paint wholly opaque (the picture would then depend on
// what lies under it), and a bar drawn by a painter that scales, turns, fades or draws at another
// pixel ratio are drawn by the base style directly, as without this style.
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
