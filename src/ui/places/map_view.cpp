#include "ui/places/map_view.h"

#include "ui/kit/clock.h"
#include "ui/kit/raster_bands.h"
#include "ui/places/tile_source.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHash>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace ui::places {

namespace {
constexpr double kEarthRadius = 6378137.0;
constexpr int kPinSize = 26;        // the pin's circle, in pixels
constexpr int kPinShadowDrop = 2;   // the shadow lies this far below it
constexpr int kTitleLimit = 200;    // more visible pins than this draw no titles
constexpr int kZoomButtonsTop = 34;  // below the north arrow
constexpr int kZoomButtonSize = 26;
constexpr int kCompassBottom = 31;
constexpr int kTitleWidth = 160;    // the widest a title is drawn
constexpr int kPlaceCell = 4;       // pins within one cell of this many pixels stand at one place
constexpr int kMostHoverTitles = 12;  // a place's hover text names at most this many pins
constexpr int kCoverTestFrom = 64;  // fewer pins than this are drawn without looking for hidden ones
static_assert(kPinSize + 4 <= 64, "a pin picture's row fits in a word");
const QColor kLand(236, 233, 226);
const QColor kGridLine(214, 210, 200);

QImage pinImage(const QColor& fill, qreal ratio) {
    QImage pm(QSize(kPinSize + 4, kPinSize + 4 + kPinShadowDrop) * ratio, QImage::Format_ARGB32_Premultiplied);
    pm.setDevicePixelRatio(ratio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(2, 2, kPinSize, kPinSize);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 71));  // black at 28 %
    p.drawEllipse(circle.translated(0, kPinShadowDrop));
    p.setBrush(Qt::white);
    p.drawEllipse(circle);
    p.setBrush(fill);
    p.drawEllipse(circle.adjusted(2, 2, -2, -2));
    // The pin's head and needle in white, as the symbol draws them.
    p.setBrush(Qt::white);
    const QPointF c = circle.center();
    p.drawEllipse(QPointF(c.x(), c.y() - 3), 4.5, 4.5);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x(), c.y() - 1), QPointF(c.x(), c.y() + 7));
    return pm;
}

const QColor kPinFill(255, 59, 48);

// The fonts of what a map draws over its tiles: the compass's "N", the scale and the hint and
// attribution, the pins' titles.
QFont compassFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(8);
    f.setBold(true);
    return f;
}
QFont smallFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(10);
    return f;
}
QFont titleFont(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(f.pointSizeF() * 0.85);
    f.setWeight(QFont::DemiBold);
    return f;
}
constexpr QLatin1StringView kTileHint{"Kartenkacheln: Adresse in den Einstellungen eintragen"};
}  // namespace

// A pin's picture and its pixels, a bit per pixel and a word per row: any paint, and fully
// opaque (empty at a pixel ratio whose rows do not fit in a word).
struct PinPicture {
    QColor fill;
    qreal ratio = 1;
    QImage image;
    std::vector<quint64> painted, opaque;
};

namespace {
// The pictures made so far, for each fill and pixel ratio; the same for every map, so made once
// per process. Main thread only, as the maps are.
const PinPicture& pinPicture(const QColor& fill, qreal ratio) {
    static std::vector<std::unique_ptr<PinPicture>> made;
    for (const auto& picture : made)
        if (picture->fill == fill && picture->ratio == ratio) return *picture;
    auto picture = std::make_unique<PinPicture>();
    picture->fill = fill;
    picture->ratio = ratio;
    picture->image = pinImage(fill, ratio);
    const QImage& image = picture->image;
    if (image.width() <= 64) {
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            quint64 painted = 0, opaque = 0;
            for (int x = 0; x < image.width(); ++x) {
                const int alpha = qAlpha(line[x]);
                if (alpha > 0) painted |= quint64(1) << x;
                if (alpha == 255) opaque |= quint64(1) << x;
            }
            picture->painted.push_back(painted);
            picture->opaque.push_back(opaque);
        }
    }
    made.push_back(std::move(picture));
    return *made.back();
}
}  // namespace

MapView::MapView(TileSource* source, QWidget* parent) : QWidget(parent), m_settle(kit::Clock::shared().makeTimer()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    setMinimumSize(120, 100);
    setFocusPolicy(Qt::StrongFocus);
    m_settle->setSingleShot(true);
    m_settle->setCallback([this] { Q_EMIT cameraSettled(visibleRegion(), visibleRect()); });
    const auto button = [this](const QString& text, const QString& name) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setAccessibleName(name);
        b->setToolTip(name);
        b->setAutoRaise(false);
        b->setFixedSize(kZoomButtonSize, kZoomButtonSize);
        b->setCursor(Qt::ArrowCursor);
        return b;
    };
    m_zoomIn = button(QStringLiteral("+"), QStringLiteral("Vergrößern"));
    m_zoomOut = button(QStringLiteral("−"), QStringLiteral("Verkleinern"));
    connect(m_zoomIn, &QToolButton::clicked, this, [this] { zoomBy(1); });
    connect(m_zoomOut, &QToolButton::clicked, this, [this] { zoomBy(-1); });
    setTileSource(source);
}

MapView::~MapView() = default;

void MapView::setTileSource(TileSource* source) {
    if (m_source) m_source->disconnect(this);
    m_source = source;
    if (m_source) connect(m_source, &TileSource::tileArrived, this, &MapView::tileArrived);
    update();
}

void MapView::followSharedSource() {
    setTileSource(TileSource::shared());
    if (m_followsShared) return;
    m_followsShared = true;
    connect(&SharedTileSourceNotice::shared(), &SharedTileSourceNotice::replaced, this, [this] { setTileSource(TileSource::shared()); });
}

double MapView::worldSize() const { return kTileSize * std::exp2(m_zoom); }

void MapView::changed() {
    update();
    Q_EMIT cameraMoved();
    m_settle->start(std::chrono::milliseconds(kSettleDelayMs));
}

void MapView::setRegion(const Region& region, QMargins insets) {
    m_fittedRegion = clampedRegion(region);
    m_fittedInsets = insets;
    applyRegion(*m_fittedRegion, insets);
    changed();
}

void MapView::applyRegion(const Region& r, QMargins insets) {
    // The part of the map the region is fitted into; insets that leave too little are dropped.
    if (width() - insets.left() - insets.right() < width() / 3 || height() - insets.top() - insets.bottom() < height() / 3) insets = {};
    const double w = std::max(1, width() - insets.left() - insets.right());
    const double h = std::max(1, height() - insets.top() - insets.bottom());
    const double lonSpan = std::max(r.span.longitudeDelta, 1e-9);
    const double zoomLon = std::log2(w * 360.0 / (kTileSize * lonSpan));
    const double top = mapPoint(Coordinate{r.center.latitude + r.span.latitudeDelta / 2, r.center.longitude}).y;
    const double bottom = mapPoint(Coordinate{r.center.latitude - r.span.latitudeDelta / 2, r.center.longitude}).y;
    const double dy = std::max(bottom - top, 1e-12);
    const double zoomLat = std::log2(h / (kTileSize * dy));
    m_zoom = std::clamp(std::min(zoomLon, zoomLat), 0.0, double(kLargestZoom));
    // The region's centre goes to the middle of that part, the camera's centre moving with it.
    const MapPoint c = mapPoint(r.center);
    const double ws = worldSize();
    m_center = MapPoint{c.x - (insets.left() - insets.right()) / 2.0 / ws, std::clamp(c.y - (insets.top() - insets.bottom()) / 2.0 / ws, 0.0, 1.0)};
}

void MapView::setCamera(MapPoint center, double zoom) {
    m_fittedRegion.reset();
    m_center = MapPoint{center.x, std::clamp(center.y, 0.0, 1.0)};
    m_zoom = std::clamp(zoom, 0.0, double(kLargestZoom));
    changed();
}

Region MapView::visibleRegion() const {
    const double ws = worldSize();
    Region r;
    r.center = coordinateOf(m_center);
    r.span.longitudeDelta = width() / ws * 360.0;
    const double top = m_center.y - height() / 2.0 / ws;
    const double bottom = m_center.y + height() / 2.0 / ws;
    r.span.latitudeDelta = coordinateOf(MapPoint{0, top}).latitude - coordinateOf(MapPoint{0, bottom}).latitude;
    return r;
}

MapRect MapView::visibleRect() const {
    const double ws = worldSize();
    return MapRect{m_center.x - width() / 2.0 / ws, m_center.y - height() / 2.0 / ws, width() / ws, height() / ws};
}

QPointF MapView::pixelOf(MapPoint p) const {
    const double ws = worldSize();
    return QPointF((p.x - m_center.x) * ws + width() / 2.0, (p.y - m_center.y) * ws + height() / 2.0);
}

MapPoint MapView::pointAt(QPointF pixel) const {
    const double ws = worldSize();
    return MapPoint{m_center.x + (pixel.x() - width() / 2.0) / ws, m_center.y + (pixel.y() - height() / 2.0) / ws};
}

void MapView::panBy(QPointF pixels) {
    const double ws = worldSize();
    setCamera(MapPoint{m_center.x - pixels.x() / ws, m_center.y - pixels.y() / ws}, m_zoom);
}

void MapView::zoomBy(double levels, std::optional<QPointF> anchor) {
    const QPointF at = anchor.value_or(QPointF(width() / 2.0, height() / 2.0));
    const MapPoint fixed = pointAt(at);
    const double zoom = std::clamp(m_zoom + levels, 0.0, double(kLargestZoom));
    const double ws = kTileSize * std::exp2(zoom);
    // The point under the anchor stays under it.
    setCamera(MapPoint{fixed.x - (at.x() - width() / 2.0) / ws, fixed.y - (at.y() - height() / 2.0) / ws}, zoom);
}

bool MapView::isSettling() const { return m_settle->isActive(); }

void MapView::setPins(std::vector<Pin> pins) {
    m_pins = std::move(pins);
    update();
}

std::vector<int> MapView::visiblePinIndices() const {
    const MapRect rect = visibleRect();
    std::vector<int> out;
    for (size_t i = 0; i < m_pins.size(); ++i)
        if (rect.contains(m_pins[i].point)) out.push_back(int(i));
    return out;
}

QRectF MapView::pinRect(int index) const {
    const QPointF at = pixelOf(m_pins[size_t(index)].point);
    // Anchored at the bottom centre: the circle stands on the coordinate.
    return QRectF(at.x() - kPinSize / 2.0, at.y() - kPinSize, kPinSize, kPinSize);
}

int MapView::pinHeight() { return kPinSize + 2; }

int MapView::controlsBottom() const { return showsZoomButtons() ? kZoomButtonsTop + 2 * kZoomButtonSize + 2 - 1 : kCompassBottom; }

int MapView::pinAt(QPointF pixel) const {
    // The selected pin is drawn last, so it is the topmost.
    for (size_t i = 0; i < m_pins.size(); ++i)
        if (m_pins[i].selected && pinRect(int(i)).contains(pixel)) return int(i);
    for (size_t i = m_pins.size(); i-- > 0;)
        if (pinRect(int(i)).contains(pixel)) return int(i);
    return -1;
}

void MapView::setFrameRadius(double radius) {
    m_frameRadius = radius;
    setAttribute(Qt::WA_OpaquePaintEvent, radius <= 0);
    update();
}

double MapView::metresPerPixel(double latitude, double zoom) {
    return std::cos(latitude * std::numbers::pi / 180.0) * 2.0 * std::numbers::pi * kEarthRadius / (kTileSize * std::exp2(zoom));
}

QRect MapView::scaleRect() const {
    const QFontMetrics fm(smallFont(font()));
    // Its line 10 pixels above the bottom, its length at most 90, its text above the line.
    return QRect(10, height() - 10 - 6 - fm.ascent(), std::max(90, fm.horizontalAdvance(QStringLiteral("5000 km"))), 6 + fm.ascent() + 2);
}

QRect MapView::tileHintRect() const {
    const QFontMetrics fm(smallFont(font()));
    const QString& text = kTileHint;
    const int room = std::max(40, width() - 20);
    const QRect lines = fm.boundingRect(QRect(0, 0, room - 12, 1000), Qt::AlignCenter | Qt::TextWordWrap, text);
    const int w = lines.width() + 12;
    const int h = lines.height() + 4;
    return QRect((width() - w) / 2, scaleRect().top() - 4 - h, w, h);
}

void MapView::prepareFirstFrame() {
    if (m_prepared) return;
    m_prepared = true;
    const qreal ratio = screen() ? screen()->devicePixelRatio() : qApp->devicePixelRatio();
    pinPicture(kPinFill, ratio);
    pinPicture(palette().color(QPalette::Highlight), ratio);
    if (m_source) m_source->prepareFirstRequest();
    QImage scratch(QSize(320, 40) * ratio, QImage::Format_ARGB32_Premultiplied);
    scratch.setDevicePixelRatio(ratio);
    scratch.fill(Qt::transparent);
    // The buttons' frames and symbols are drawn and kept by the style on first use.
    m_zoomIn->render(&scratch);
    m_zoomOut->render(&scratch);
    // The fonts are found, loaded and their glyphs cached on first use: draw each once.
    static bool drewTexts = false;
    if (drewTexts) return;
    drewTexts = true;
    QPainter p(&scratch);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(compassFont(font()));
    p.drawText(QRectF(0, 0, 12, 10), Qt::AlignCenter, QStringLiteral("N"));
    const QFont small = smallFont(font());
    p.setFont(small);
    p.drawText(QPointF(0, 20), QStringLiteral("0123456789 km m ©"));
    const QFontMetrics fm(small);
    const QRect hint = fm.boundingRect(QRect(0, 0, 300, 1000), Qt::AlignCenter | Qt::TextWordWrap, kTileHint);
    p.drawText(hint, Qt::AlignCenter | Qt::TextWordWrap, kTileHint);
    p.setFont(titleFont(font()));
    p.drawText(QPointF(0, 30), QStringLiteral("Aufnahme"));
}

QString MapView::scaleText(double metres) {
    if (metres >= 1000) {
        const double km = metres / 1000.0;
        return QString::number(km, 'g', 6) + QStringLiteral(" km");
    }
    return QString::number(std::lround(metres)) + QStringLiteral(" m");
}

void MapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutButtons();
    if (m_fittedRegion) applyRegion(*m_fittedRegion, m_fittedInsets);
    changed();
}

bool MapView::showsZoomButtons() const { return height() >= 110; }

void MapView::layoutButtons() {
    const int x = 8;
    m_zoomIn->move(x, kZoomButtonsTop);
    m_zoomOut->move(x, kZoomButtonsTop + kZoomButtonSize + 2);
    m_zoomIn->setVisible(showsZoomButtons());
    m_zoomOut->setVisible(showsZoomButtons());
}

void MapView::tileArrived(const TileKey& key) {
    const int level = std::clamp(int(std::floor(m_zoom + 0.5)), 0, kLargestZoom);
    if (key.z == level) update();
}

void MapView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_frameRadius > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_frameRadius, m_frameRadius);
        p.setClipPath(clip);
    }
    p.fillRect(rect(), kLand);
    drawTiles(p);
    drawPins(p);
    drawControls(p);
    if (m_frameRadius > 0) {
        p.setClipping(false);
        QColor border = palette().color(QPalette::WindowText);
        border.setAlphaF(0.12f);
        p.setPen(QPen(border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_frameRadius, m_frameRadius);
    }
}

void MapView::drawGrid(QPainter& p, int level) {
    const double tile = worldSize() / std::exp2(level);
    const QPointF origin = pixelOf(MapPoint{0, 0});
    const double worldPx = worldSize();
    p.setPen(QPen(kGridLine, 1));
    const double left = std::max(0.0, origin.x()), right = std::min(double(width()), origin.x() + worldPx);
    const double top = std::max(0.0, origin.y()), bottom = std::min(double(height()), origin.y() + worldPx);
    // Lines no closer than 32 pixels, whatever the level.
    double step = tile;
    while (step < 32) step *= 2;
    for (double x = origin.x() + std::ceil((left - origin.x()) / step) * step; x <= right; x += step)
        p.drawLine(QPointF(x, top), QPointF(x, bottom));
    for (double y = origin.y() + std::ceil((top - origin.y()) / step) * step; y <= bottom; y += step)
        p.drawLine(QPointF(left, y), QPointF(right, y));
}

void MapView::drawTiles(QPainter& p) {
    const int level = std::clamp(int(std::floor(m_zoom + 0.5)), 0, kLargestZoom);
    drawGrid(p, level);
    if (!m_source || !m_source->isConfigured()) return;
    const double tile = worldSize() / std::exp2(level);
    const MapRect view = visibleRect();
    const int count = 1 << level;
    const int x0 = std::max(0, int(std::floor(view.x * count)));
    const int y0 = std::max(0, int(std::floor(view.y * count)));
    const int x1 = std::min(count - 1, int(std::floor((view.x + view.width) * count - 1e-9)));
    const int y1 = std::min(count - 1, int(std::floor((view.y + view.height) * count - 1e-9)));
    p.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(tile - kTileSize) > 0.5);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const QImage* image = m_source->tile(TileKey{level, x, y});
            if (!image) continue;
            const QPointF at = pixelOf(MapPoint{double(x) / count, double(y) / count});
            p.drawImage(QRectF(at.x(), at.y(), tile, tile), *image);
        }
    }
}

void MapView::drawPins(QPainter& p) {
    // The pins are drawn at the device's own pixel ratio, so that no pin is scaled when drawn.
    const qreal ratio = p.device()->devicePixelRatioF();
    const QColor selectedFill = palette().color(QPalette::Highlight);
    if (!m_pin || m_pin->ratio != ratio) m_pin = &pinPicture(kPinFill, ratio);
    if (!m_selectedPin || m_selectedPin->ratio != ratio || m_selectedPin->fill != selectedFill)
        m_selectedPin = &pinPicture(selectedFill, ratio);
    const MapRect view = visibleRect();
    const double ws = worldSize();
    // A pin whose coordinate lies just outside still shows its head: widen the test a little.
    const double margin = kPinSize / ws;
    const MapRect wide{view.x - margin, view.y - margin, view.width + 2 * margin, view.height + 2 * margin * 2};
    const qreal dpr = m_pin->image.devicePixelRatio();
    const QSizeF pmSize = QSizeF(m_pin->image.size()) / dpr;
    // The pins in drawing order, the selected one last, so that it lies on top.
    m_placed.clear();
    m_placed.reserve(m_pins.size());
    std::optional<size_t> selected;
    const auto corner = [&](size_t i) {
        const QPointF at = pixelOf(m_pins[i].point);
        return QPointF(at.x() - pmSize.width() / 2.0, at.y() - kPinSize - 2);
    };
    for (size_t i = 0; i < m_pins.size(); ++i) {
        if (!wide.contains(m_pins[i].point)) continue;
        if (m_pins[i].selected) {
            selected = i;
            continue;
        }
        m_placed.push_back(PlacedPin{corner(i), false, true});
    }
    if (selected) m_placed.push_back(PlacedPin{corner(*selected), true, true});
    const int drawn = int(m_placed.size());
    // Thousands of pins overlap many times over; those that would end up wholly hidden under the
    // opaque parts of pins drawn later are left out. That needs the pictures' pixels to land on
    // whole device pixels without scaling, and no soft clip (a card's rounded frame blends its
    // edge pixels, so there a later pin does not wholly replace an earlier one).
    const QTransform device = p.deviceTransform();
    const bool wholePixels = dpr == 1 && device.type() <= QTransform::TxTranslate && device.dx() == std::floor(device.dx()) &&
                             device.dy() == std::floor(device.dy());
    if (m_skipsCoveredPins && wholePixels && !p.hasClipping() && !m_pin->painted.empty() && drawn > kCoverTestFrom)
        markCoveredPins(m_placed);
    for (const PlacedPin& pin : m_placed) {
        if (!pin.shows) continue;
        const QImage& picture = (pin.selected ? m_selectedPin : m_pin)->image;
        if (!wholePixels) p.drawImage(pin.at, picture);
        else if (!pin.partWidth) p.drawImage(QPoint(qRound(pin.at.x()), qRound(pin.at.y())), picture);
        else
            p.drawImage(QPoint(qRound(pin.at.x()) + pin.partX, qRound(pin.at.y()) + pin.partY), picture,
                        QRect(pin.partX, pin.partY, pin.partWidth, pin.partHeight));
    }
    if (!m_showsTitles || drawn > kTitleLimit) return;
    const QFont f = titleFont(font());
    p.setFont(f);
    for (const PinLabel& label : pinLabels()) {
        const QRectF box = label.box.adjusted(1, 1, -1, -1);
        // A light halo keeps the title readable over any tile.
        p.setPen(QColor(255, 255, 255, 220));
        for (const QPointF d : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
            p.drawText(box.translated(d), Qt::AlignHCenter | Qt::AlignTop, label.text);
        p.setPen(QColor(40, 40, 40));
        p.drawText(box, Qt::AlignHCenter | Qt::AlignTop, label.text);
    }
}

QList<QList<int>> MapView::pinsByPlace(const std::vector<int>& indices) const {
    QList<QList<int>> places;
    QHash<quint64, qsizetype> placeOfCell;
    placeOfCell.reserve(qsizetype(indices.size()));
    for (int index : indices) {
        const QPointF at = pixelOf(m_pins[size_t(index)].point);
        const auto cell = [](double v) { return quint64(quint32(qint32(std::floor(v / kPlaceCell)))); };
        const quint64 key = cell(at.x()) << 32 | cell(at.y());
        const auto found = placeOfCell.constFind(key);
        if (found != placeOfCell.cend()) {
            places[*found] << index;
        } else {
            placeOfCell.insert(key, places.size());
            places << QList<int>{index};
        }
    }
    return places;
}

std::vector<MapView::PinLabel> MapView::pinLabels() const {
    std::vector<PinLabel> labels;
    if (!m_showsTitles) return labels;
    const MapRect view = visibleRect();
    const double margin = kPinSize / worldSize();
    const MapRect wide{view.x - margin, view.y - margin, view.width + 2 * margin, view.height + 2 * margin * 2};
    // The selected pin's label comes first, then the others in pin order.
    std::vector<int> shown;
    for (size_t i = 0; i < m_pins.size(); ++i) {
        if (!wide.contains(m_pins[i].point)) continue;
        if (shown.size() >= size_t(kTitleLimit)) return labels;
        shown.push_back(int(i));
    }
    std::stable_partition(shown.begin(), shown.end(), [this](int i) { return m_pins[size_t(i)].selected; });
    const QFontMetricsF fm(titleFont(font()));
    for (const QList<int>& place : pinsByPlace(shown)) {
        const QString title = place.size() == 1 ? pinTitle(place.front()) : QStringLiteral("%1 Aufnahmen").arg(place.size());
        if (title.isEmpty()) continue;
        const QString text = fm.elidedText(title, Qt::ElideRight, kTitleWidth);
        const QPointF at = pixelOf(m_pins[size_t(place.front())].point);
        const double w = std::ceil(fm.horizontalAdvance(text)) + 2;
        const QRectF box(at.x() - w / 2, at.y() + 1, w, std::ceil(fm.height()) + 2);
        const bool overlaps = std::any_of(labels.cbegin(), labels.cend(), [&](const PinLabel& l) { return l.box.intersects(box); });
        if (!overlaps) labels.push_back(PinLabel{box, text, place});
    }
    return labels;
}

QString MapView::placeTitles(int index) const {
    if (index < 0 || size_t(index) >= m_pins.size()) return {};
    // Every pin drawn at that place, in pin order.
    std::vector<int> all(m_pins.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = int(i);
    QStringList titles;
    int more = 0;
    for (const QList<int>& place : pinsByPlace(all)) {
        if (!place.contains(index)) continue;
        for (int i : place) {
            const QString title = pinTitle(i);
            if (title.isEmpty()) continue;
            if (titles.size() < kMostHoverTitles) titles << title;
            else ++more;
        }
    }
    if (more > 0) titles << QStringLiteral("… und %1 weitere").arg(more);
    return titles.join(QLatin1Char('\n'));
}

QString MapView::toolTipAt(QPointF pixel) const {
    if (const QString titles = placeTitles(pinAt(pixel)); !titles.isEmpty()) return titles;
    return insideScrollArea() ? QString::fromUtf8(kScrollingPageZoomHint) : QString();
}

bool MapView::insideScrollArea() const {
    for (const QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(w)) return true;
    return false;
}

// From the topmost pin down: a pin shows when one of its painted pixels inside the map is not yet
// under an opaque pixel of a pin above it; the opaque pixels of each pin that shows then cover
// those below. Of a pin that shows, only the rows and columns holding such pixels are drawn. What
// is left out changes no pixel: each of its pixels gets fully overwritten by a pin drawn later.
void MapView::markCoveredPins(std::vector<PlacedPin>& placed) {
    const int w = width(), h = height();
    const int rows = int(m_pin->painted.size());
    const int columns = m_pin->image.width();
    const int stride = (w + 63) / 64 + 1;
    m_cover.assign(size_t(stride) * size_t(std::max(h, 0)), 0);
    for (size_t k = placed.size(); k-- > 0;) {
        PlacedPin& pin = placed[k];
        const PinPicture& mask = pin.selected ? *m_selectedPin : *m_pin;
        const int x0 = qRound(pin.at.x()), y0 = qRound(pin.at.y());
        pin.shows = false;
        if (x0 >= w || x0 + columns <= 0 || y0 >= h || y0 + rows <= 0) continue;  // wholly outside the map
        // Bit j of a pin's row is its column j; moved so that bit 0 is the first column inside.
        const int shift = std::max(0, -x0);
        const int start = std::max(0, x0);
        const int length = std::min(x0 + columns, w) - start;
        const quint64 inside = length >= 64 ? ~quint64(0) : (quint64(1) << length) - 1;
        const int word = start >> 6, bit = start & 63;
        const int r0 = std::max(0, -y0), r1 = std::min(rows, h - y0);
        quint64 shownColumns = 0;
        int firstRow = -1, lastRow = -1;
        for (int r = r0; r < r1; ++r) {
            const quint64 painted = (mask.painted[size_t(r)] >> shift) & inside;
            if (!painted) continue;
            const quint64* line = &m_cover[size_t(y0 + r) * size_t(stride)];
            const quint64 covered = (line[word] >> bit) | (bit ? line[word + 1] << (64 - bit) : 0);
            const quint64 shown = painted & ~covered;
            if (!shown) continue;
            shownColumns |= shown;
            if (firstRow < 0) firstRow = r;
            lastRow = r;
        }
        if (!shownColumns) continue;
        pin.shows = true;
        const int firstColumn = std::countr_zero(shownColumns) + shift;
        const int lastColumn = 63 - std::countl_zero(shownColumns) + shift;
        pin.partX = quint8(firstColumn);
        pin.partY = quint8(firstRow);
        pin.partWidth = quint8(lastColumn - firstColumn + 1);
        pin.partHeight = quint8(lastRow - firstRow + 1);
        for (int r = r0; r < r1; ++r) {
            const quint64 opaque = (mask.opaque[size_t(r)] >> shift) & inside;
            if (!opaque) continue;
            quint64* line = &m_cover[size_t(y0 + r) * size_t(stride)];
            line[word] |= opaque << bit;
            if (bit) line[word + 1] |= opaque >> (64 - bit);
        }
    }
}

void MapView::drawControls(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    // The north arrow: the map never turns, so it always points up.
    {
        const QRectF disc(8, 6, 26, 26);
        p.setPen(QPen(QColor(0, 0, 0, 40), 1));
        p.setBrush(QColor(255, 255, 255, 225));
        // Its soft edge makes so many runs of pixels that the raster engine would hand the fill
        // to its thread pool and wait for it: in bands (see raster_bands.h).
        kit::drawInRowBands(p, disc.adjusted(-1, -1, 1, 1), [&] { p.drawEllipse(disc); });
        const QPointF c = disc.center();
        QPainterPath north;
        north.moveTo(c.x(), c.y() - 9);
        north.lineTo(c.x() + 4.5, c.y() + 1);
        north.lineTo(c.x() - 4.5, c.y() + 1);
        north.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 59, 48));
        p.drawPath(north);
        p.setFont(compassFont(font()));
        p.setPen(QColor(60, 60, 60));
        p.drawText(QRectF(c.x() - 6, c.y() + 1, 12, 10), Qt::AlignCenter, QStringLiteral("N"));
    }
    // The scale bar (scaleRect): the longest round length (1, 2 or 5 times a power of ten)
    // within 90 pixels.
    {
        const double mpp = metresPerPixel(coordinateOf(m_center).latitude, m_zoom);
        double length = 1;
        for (double power = 1; power < 1e8; power *= 10) {
            for (double f : {1.0, 2.0, 5.0})
                if (f * power / mpp <= 90) length = f * power;
        }
        const double px = length / mpp;
        p.setFont(smallFont(font()));
        const double x = 10, y = height() - 10;
        p.setPen(QPen(QColor(255, 255, 255, 200), 4, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(x, y), QPointF(x + px, y));
        p.setPen(QPen(QColor(50, 50, 50), 2, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(x, y), QPointF(x + px, y));
        p.drawLine(QPointF(x, y - 4), QPointF(x, y + 1));
        p.drawLine(QPointF(x + px, y - 4), QPointF(x + px, y + 1));
        p.drawText(QPointF(x, y - 6), scaleText(length));
    }
    const QFont small = smallFont(font());
    p.setFont(small);
    const QFontMetrics fm(small);
    const bool configured = m_source && m_source->isConfigured();
    const QString corner = configured ? m_source->attribution() : QString();
    if (!corner.isEmpty()) {
        const QString text = fm.elidedText(corner, Qt::ElideLeft, std::max(40, width() - 120));
        const QRectF box(width() - fm.horizontalAdvance(text) - 10, height() - fm.height() - 4, fm.horizontalAdvance(text) + 8, fm.height() + 2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 190));
        p.drawRect(box);
        p.setPen(QColor(50, 50, 50));
        p.drawText(box, Qt::AlignCenter, text);
    }
    if (!configured) {
        // The hint wraps to the card's width and stands above the scale, which stays readable.
        const QString& text = kTileHint;
        const QRect box = tileHintRect();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 210));
        p.drawRoundedRect(box, 4, 4);
        p.setPen(QColor(70, 70, 70));
        p.drawText(box.adjusted(6, 2, -6, -2), Qt::AlignCenter | Qt::TextWordWrap, text);
    }
}

void MapView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_dragFrom = event->position();
    m_pressAt = event->position();
    m_dragged = false;
    setCursor(Qt::ClosedHandCursor);
}

void MapView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragFrom) return;
    const QPointF d = event->position() - *m_dragFrom;
    if (!m_dragged && (event->position() - m_pressAt).manhattanLength() < 4) return;
    m_dragged = true;
    m_dragFrom = event->position();
    panBy(d);
}

void MapView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_dragFrom) return QWidget::mouseReleaseEvent(event);
    m_dragFrom.reset();
    unsetCursor();
    if (m_dragged) return;
    const int pin = pinAt(event->position());
    if (pin >= 0) Q_EMIT pinClicked(pin);
}

void MapView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pinAt(event->position()) < 0) zoomBy(1, event->position());
}

void MapView::wheelEvent(QWheelEvent* event) {
    // On a scrolling page the wheel moves the page on; the map zooms only while Ctrl is held.
    if (!(event->modifiers() & Qt::ControlModifier) && insideScrollArea()) {
        event->ignore();
        return;
    }
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0) zoomBy(steps, event->position());
    event->accept();
}

bool MapView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = toolTipAt(help->pos());
        if (text.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

}  // namespace ui::places
