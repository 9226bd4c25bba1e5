#pragma once
// The map widget of the place card and of the recordings map: Web Mercator tiles from a tile
// source, panned by dragging, zoomed by the wheel, a double click or the two zoom buttons, with a
// scale bar from the latitude and zoom, a north arrow (the map never turns, so north is always
// up), the source's attribution in a corner, and pins drawn at their coordinates, anchored at
// their bottom centre. Without a tile source it draws a neutral grid under the pins and one line
// saying where the tile address is set.
//
// The camera is a centre on the Mercator plane and a zoom level (0 to 19, fractions allowed; the
// tiles come from the nearest whole level). A region given to the map is fitted whole into the
// widget. 250 ms after the last change of the camera (a pan, a zoom, a region set, a new size) the
// map says cameraSettled with what it shows; cameraMoved comes with every change.
//
// Bound to the main thread.

#include "ui/places/geo.h"
#include "ui/places/tile_source.h"

#include <QList>
#include <QMargins>
#include <QRect>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QToolButton;

namespace ui::kit {
class Timer;
}

namespace ui::places {

inline constexpr int kSettleDelayMs = 250;
// The hover text of a map inside a scrolling page.
inline constexpr const char* kScrollingPageZoomHint = "Zum Zoomen Strg gedrückt halten und das Mausrad drehen";

struct PinPicture;

class MapView : public QWidget {
    Q_OBJECT
public:
    // One pin: where it stands, the title under it (may be empty; see setPinTitles), whether it
    // is the selected one.
    struct Pin {
        MapPoint point;
        QString title;
        bool selected = false;
    };

    // `source` null: the neutral grid. The source is not owned.
    explicit MapView(TileSource* source, QWidget* parent = nullptr);
    ~MapView() override;

    void setTileSource(TileSource* source);
    TileSource* tileSource() const { return m_source; }
    // Shows the program's shared source from now on, also after its settings changed.
    void followSharedSource();

    // ---- Camera ----
    // Shows the region whole (its spans limited to what the map can show). Until the person moves
    // the map, a new size fits the same region again. With `insets`, the region is fitted into the
    // part of the map inside them (what lies over the map's edges, its own buttons, stays clear).
    void setRegion(const Region& region, QMargins insets = {});
    void setCamera(MapPoint center, double zoom);
    MapPoint center() const { return m_center; }
    double zoom() const { return m_zoom; }
    Region visibleRegion() const;
    MapRect visibleRect() const;
    // The widget position of a point of the plane, and the other way round.
    QPointF pixelOf(MapPoint p) const;
    MapPoint pointAt(QPointF pixel) const;
    // Moves the camera by that many pixels, as a drag does.
    void panBy(QPointF pixels);
    // Zooms by that many levels around a widget position (the centre when none).
    void zoomBy(double levels, std::optional<QPointF> anchor = std::nullopt);
    // Whether the camera moved and cameraSettled is still to come.
    bool isSettling() const;

    // ---- Pins ----
    void setPins(std::vector<Pin> pins);
    const std::vector<Pin>& pins() const { return m_pins; }
    // The indices of the pins inside the visible rectangle, in pin order: one pass over all pins.
    std::vector<int> visiblePinIndices() const;
    // The pin drawn under a widget position, the topmost first; -1 for none.
    int pinAt(QPointF pixel) const;
    // The rectangle a pin is drawn in.
    QRectF pinRect(int index) const;
    // How far a pin's picture reaches above its point.
    static int pinHeight();
    // The lowest row the map's own controls (the north arrow, the zoom buttons) cover.
    int controlsBottom() const;
    // Whether the pins' titles are drawn beneath them (on for a few pins).
    void setShowsPinTitles(bool shows) { m_showsTitles = shows; update(); }
    // One title the map draws under its pin, or under the pins at one place with their number
    // ("3 Aufnahmen"); `box` is where it is drawn, its halo included.
    struct PinLabel {
        QRectF box;
        QString text;
        QList<int> pins;
    };
    // The labels the map draws as it stands: from the selected pin, then in pin order, each one
    // left out that would overlap one before it (its pin stays, and its title shows on hover), so
    // no two labels ever lie over one another. None with more than a few hundred pins in view.
    std::vector<PinLabel> pinLabels() const;
    // The pins drawn at one place (within a few pixels of one another), of the given ones: a
    // group per place, in the order of the first pin of each.
    QList<QList<int>> pinsByPlace(const std::vector<int>& indices) const;
    // The titles of the pins drawn at the place of pin `index`, one a line (at most a dozen, then
    // how many more): what hovering over that pin shows.
    QString placeTitles(int index) const;
    // What hovering shows at a widget position: the titles of the pins at the place under it
    // (one a line), else, for a map inside a scrolling page, how it zooms there.
    QString toolTipAt(QPointF pixel) const;
    // Whether the map stands inside a scrolling page: the wheel scrolls the page then, and zooms
    // the map only while Ctrl is held.
    bool insideScrollArea() const;
    // Where the titles come from instead of the pins' own: asked only for the pins whose titles
    // are drawn (a few, zoomed in), so that thousands of pins need not each hold a copy. Empty:
    // each pin's `title`.
    void setPinTitles(std::function<QString(int index)> titleOf) { m_titleOf = std::move(titleOf); update(); }
    QString pinTitle(int index) const { return m_titleOf ? m_titleOf(index) : m_pins[size_t(index)].title; }
    // Whether a pin wholly hidden under pins drawn over it is left out of the drawing (on). The
    // picture is the same either way; off draws every pin, as a reference.
    void setSkipsCoveredPins(bool skips) { m_skipsCoveredPins = skips; update(); }

    // ---- Look ----
    // A rounded outline for a map inside a card: clipped to the radius, with a thin border.
    void setFrameRadius(double radius);
    // The scale bar's text for a length in metres ("500 m", "2 km").
    static QString scaleText(double metres);
    // Where the scale is drawn (its line and its text), and the hint that the map's tiles need an
    // address (shown while none is set): the hint stands above the scale, never over it.
    QRect scaleRect() const;
    QRect tileHintRect() const;
    // The metres one pixel covers at the latitude and zoom.
    static double metresPerPixel(double latitude, double zoom);

    // Makes ahead what the map's first frame would otherwise make first: the pictures of its pins
    // (once per process, shared by every map), the fonts and glyphs of its compass, scale, hint
    // and pin titles, the look of its zoom buttons, and what its tile source's first request
    // loads (the TLS library for an https address; nothing is sent). It draws nothing the person sees and
    // changes no state; a frame without it makes the same itself, so it only saves time.
    void prepareFirstFrame();

Q_SIGNALS:
    void cameraMoved();
    void cameraSettled(const ui::places::Region& visibleRegion, const ui::places::MapRect& visibleRect);
    // The person clicked a pin drawn by the map (its index).
    void pinClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void changed();
    void applyRegion(const Region& region, QMargins insets);
    void drawTiles(QPainter& p);
    void drawGrid(QPainter& p, int level);
    void drawPins(QPainter& p);
    // Small, as there is one for each pin in view: its picture's corner and the part of the
    // picture that shows (a width of 0: all of it; a picture is at most 64 pixels wide here).
    struct PlacedPin {
        QPointF at;  // the picture's top left corner
        bool selected = false;
        bool shows = true;
        quint8 partX = 0, partY = 0, partWidth = 0, partHeight = 0;
    };
    void markCoveredPins(std::vector<PlacedPin>& placed);
    void drawControls(QPainter& p);
    double worldSize() const;
    void tileArrived(const TileKey& key);
    void layoutButtons();
    bool showsZoomButtons() const;

    QPointer<TileSource> m_source;
    bool m_followsShared = false;
    MapPoint m_center{0.5, 0.5};
    double m_zoom = 2;
    std::optional<Region> m_fittedRegion;  // refitted on resize until the person moves the map
    QMargins m_fittedInsets;
    std::vector<Pin> m_pins;
    bool m_showsTitles = true;
    std::function<QString(int)> m_titleOf;
    double m_frameRadius = 0;
    // The pictures of a pin and of the selected one, shared by every map (see map_view.cpp).
    const PinPicture* m_pin = nullptr;
    const PinPicture* m_selectedPin = nullptr;
    bool m_skipsCoveredPins = true;
    std::vector<PlacedPin> m_placed;  // reused from frame to frame
    std::vector<quint64> m_cover;
    std::unique_ptr<kit::Timer> m_settle;
    std::optional<QPointF> m_dragFrom;
    QPointF m_pressAt;
    bool m_dragged = false;
    bool m_prepared = false;
    QToolButton* m_zoomIn = nullptr;
    QToolButton* m_zoomOut = nullptr;
};

}  // namespace ui::places

Q_DECLARE_METATYPE(ui::places::Region)
Q_DECLARE_METATYPE(ui::places::MapRect)
