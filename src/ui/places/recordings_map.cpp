/*
 * Draws the recordings that have coordinates as pins, with a card over the selected one and
 * buttons that move the camera. The maprules functions change a RecordingsMapState and touch no
 * widget; the view runs them on a copy, takes the result over and reports it through stateEdited.
 * The owner's data enters through setContent(), and the camera's resting place comes back through
 * settled(). The drawn pins, the pin buttons and m_pins are matched by index, so they have to
 * change together.
 */
#include "ui/places/recordings_map.h"

#include "ui/kit/clock.h"
#include "ui/kit/formats.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/places/map_view.h"
#include "ui/places/position_source.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

using records::RecordingPayload;

namespace ui::places {

QList<MapPin> mapPins(const QList<RecordingPayload>& recordings) {
    QList<MapPin> out;
    // A recording with only one of the two values gets no pin. The order is kept, and a pin's
    // place in this list is the index the view uses for it.
    for (const RecordingPayload& r : recordings)
        if (r.latitude && r.longitude) out << MapPin{r, Coordinate{*r.latitude, *r.longitude}};
    return out;
}

QString annotationTitle(const RecordingPayload& r) { return r.title ? *r.title : QStringLiteral("Aufnahme"); }

QString pinTitle(const RecordingPayload& r) {
    // An empty title counts as missing here, while annotationTitle() passes it through as it is.
    return r.title && !r.title->isEmpty() ? *r.title : QStringLiteral("Aufnahme");
}

QString pinAccessibleName(const RecordingPayload& r) {
    return QStringLiteral("Aufnahme ") + (r.title ? *r.title : QStringLiteral("ohne Titel")) + QStringLiteral(" auswählen");
}

QString pinStartText(const QDateTime& startedAt) { return kit::dateTimeText(startedAt); }

namespace maprules {

QList<Coordinate> coordinatesOf(const QList<MapPin>& pins) {
    QList<Coordinate> out;
    out.reserve(pins.size());
    for (const MapPin& p : pins) out << p.coordinate;
    return out;
}

bool fitInitialViewport(RecordingsMapState& state, const QList<MapPin>& pins) {
    // An empty list leaves the flag unset, so the first list that has pins still gets its fit.
    // After that the function returns false and the camera is left to the person and the owner.
    if (state.viewportInitialized || pins.isEmpty()) return false;
    state.position = fittingRegion(coordinatesOf(pins));
    state.viewportInitialized = true;
    return true;
}

void fitAll(RecordingsMapState& state, const QList<MapPin>& pins) {
    state.selectedPinID.reset();
    state.position = fittingRegion(coordinatesOf(pins));
}

void goToCurrentPosition(RecordingsMapState& state, const QList<MapPin>& pins, const std::optional<Coordinate>& here) {
    state.selectedPinID.reset();
    // Without a known position the map falls back to showing all pins. The selection is gone in
    // both cases.
    if (!here) {
        state.position = fittingRegion(coordinatesOf(pins));
        return;
    }
    // The zoom last reported by the map is kept. Only before the first report does
    // kFirstCentreSpan stand in for it, and centerOnSelectedPin() follows the same rule.
    const Span span = state.currentRegion ? state.currentRegion->span : Span{kFirstCentreSpan, kFirstCentreSpan};
    state.position = Region{*here, span};
}

bool centerOnSelectedPin(RecordingsMapState& state, const QList<MapPin>& pins) {
    if (!state.selectedPinID) return false;
    for (const MapPin& pin : pins) {
        if (pin.id() != *state.selectedPinID) continue;
        const Span span = state.currentRegion ? state.currentRegion->span : Span{kFirstCentreSpan, kFirstCentreSpan};
        state.position = Region{pin.coordinate, span};
        return true;
    }
    // The selected recording is not among the pins, for instance because it has no coordinate. The
    // state is unchanged, so the caller has nothing to report.
    return false;
}

QSet<QUuid> reportVisiblePins(RecordingsMapState& state, const QList<MapPin>& pins, const Region& region, const MapRect& rect) {
    state.currentRegion = region;
    QSet<QUuid> visible;
    for (const MapPin& pin : pins)
        if (rect.contains(mapPoint(pin.coordinate))) visible.insert(pin.id());
    // The selection is dropped when its pin has left the view, and also when its recording is no
    // longer in the list, since the visible set holds neither.
    if (state.selectedPinID && !visible.contains(*state.selectedPinID)) state.selectedPinID.reset();
    return visible;
}

}  // namespace maprules

namespace {

// The click target and accessible handle of one pin the map draws; hovering shows the titles
// of the pins at its place, as the map does where it has no button.
class PinButton : public QAbstractButton {
public:
    PinButton(const QString& name, bool selected, MapView* map, int index) : QAbstractButton(map), m_map(map), m_index(index) {
        setAccessibleName(name);
        setCheckable(false);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setProperty("selectedPin", selected);
        // placeOverlays() reads this property to find the pin again when the camera moves.
        setProperty("pinIndex", index);
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            // The titles are asked for at each hover, not stored, since other pins can share this
            // place.
            const QString titles = m_map->placeTitles(m_index);
            auto* help = static_cast<QHelpEvent*>(event);
            if (titles.isEmpty()) QToolTip::hideText();
            else QToolTip::showText(help->globalPos(), titles, this);
            return true;
        }
        return QAbstractButton::event(event);
    }
    void paintEvent(QPaintEvent*) override {
        if (!hasFocus()) return;  // the map draws the pin; only the keyboard focus is shown here
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

private:
    MapView* m_map;
    int m_index;
};

constexpr int kMostPinButtons = 400;
constexpr int kOverlayMargin = 12;   // the buttons' distance from the map's top and trailing edges
constexpr int kFitSideInset = 16;    // half a pin
constexpr int kFitGap = 6;           // between the lowest button and the highest pin
constexpr int kFitBottomInset = 36;  // a title under a pin, and the scale and attribution below it

QLabel* line(const QString& text, QWidget* parent, double scale, QFont::Weight weight, bool secondary) {
    auto* l = new QLabel(text, parent);
    // Titles and place names are free text; as plain text, something like "<b>" in them is shown
    // and not taken as markup.
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    f.setWeight(weight);
    l->setFont(f);
    if (secondary) kit::setTextColour(l, kit::secondaryTextColour(l->palette()));
    l->setAccessibleName(text);
    return l;
}

}  // namespace

RecordingsMapView::RecordingsMapView(TileSource* source, QWidget* parent) : QWidget(parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Aufnahmen auf der Karte"), this);
    QFont tf = title->font();
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    title->setContentsMargins(12, 8, 12, 8);
    title->setAccessibleName(title->text());
    v->addWidget(title);

    m_stack = new QStackedWidget(this);
    m_empty = new kit::EmptyStateView(QStringLiteral("map"), QStringLiteral("Keine Standorte"),
                                      QStringLiteral("Für die aktuell angezeigten Aufnahmen sind keine Koordinaten gespeichert."), m_stack);
    m_mapPage = new QWidget(m_stack);
    auto* mv = new QVBoxLayout(m_mapPage);
    mv->setContentsMargins(0, 0, 0, 0);
    m_map = new MapView(source, m_mapPage);
    m_map->setAccessibleName(QStringLiteral("Karte der Aufnahmen"));
    // The map's pins stand for m_pins, index for index (setContent hands both over together).
    m_map->setPinTitles([this](int index) { return index < m_pins.size() ? annotationTitle(m_pins.at(index).recording) : QString(); });
    mv->addWidget(m_map);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_mapPage);
    v->addWidget(m_stack, 1);

    // The buttons are children of the map but in none of its layouts, so placeOverlays() has to
    // size, move and raise them itself.
    m_buttons = new QWidget(m_map);
    auto* bv = new QVBoxLayout(m_buttons);
    bv->setContentsMargins(0, 0, 0, 0);
    bv->setSpacing(8);
    const auto button = [this, bv](const QString& text, const QString& symbol, const QString& help) {
        auto* b = new QPushButton(kit::textIcon(symbol, palette()), text, m_buttons);
        b->setToolTip(help);
        b->setAccessibleName(text);
        b->setAutoDefault(false);
        bv->addWidget(b, 0, Qt::AlignRight);
        return b;
    };
    auto* all = button(QStringLiteral("Alle Aufnahmen"), QStringLiteral("arrow.up.left.and.arrow.down.right"),
                       QStringLiteral("Kartenausschnitt auf alle Aufnahmen erweitern"));
    auto* here = button(QStringLiteral("Aktuelle Position"), QStringLiteral("location.fill"),
                        QStringLiteral("Karte auf deine aktuelle Position zentrieren"));
    connect(all, &QPushButton::clicked, this, [this] {
        RecordingsMapState s = m_state;
        maprules::fitAll(s, m_pins);
        edit(s);
    });
    connect(here, &QPushButton::clicked, this, [this] {
        RecordingsMapState s = m_state;
        // The last known position is used at once, so the map reacts before the service does.
        // Without one it shows all pins for the moment, and the answer to the request below then
        // centres it.
        maprules::goToCurrentPosition(s, m_pins, m_here ? m_here->lastKnown() : std::nullopt);
        edit(s);
        if (m_here) {
            // Set before the request, so that an answer arriving during the call is not ignored.
            m_awaitingPosition = true;
            m_here->request();
        }
    });

    kit::Clock::shared().singleShot(std::chrono::milliseconds(kFirstFramePreparationDelayMs), this, [this] { prepareFirstFrame(); });

    connect(m_map, &MapView::cameraMoved, this, &RecordingsMapView::placeOverlays);
    connect(m_map, &MapView::cameraSettled, this, &RecordingsMapView::settled);
    connect(m_map, &MapView::pinClicked, this, [this](int index) {
        if (index >= 0 && index < m_pins.size()) Q_EMIT pinSelected(m_pins.at(index).id());
    });
}

// Does costly first-time work ahead of the first visible frame. The buttons are drawn into an
// image that is thrown away, at least 1 by 1 pixel because nothing can be painted on a null image.
// The date text is made once per process, however many views there are.
void RecordingsMapView::prepareFirstFrame() {
    m_map->prepareFirstFrame();
    // "Alle Aufnahmen" and "Aktuelle Position": their frames and symbols at their sizes.
    QImage scratch(m_buttons->sizeHint().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    m_buttons->render(&scratch);
    // The first date text loads the time zone and the locale's formats (the card and the list).
    static const QString warm = pinStartText(QDateTime::currentDateTime());
    Q_UNUSED(warm);
}

void RecordingsMapView::setPositionSource(PositionSource* source) {
    if (m_here) m_here->disconnect(this);
    m_here = source;
    if (!source) return;
    connect(source, &PositionSource::updated, this, [this](const Coordinate& here) {
        // The source may also report positions this view did not ask for. One click on "Aktuelle
        // Position" accepts one answer, so later updates do not pull the camera away from where
        // the person has moved it.
        if (!m_awaitingPosition) return;
        m_awaitingPosition = false;
        RecordingsMapState s = m_state;
        maprules::goToCurrentPosition(s, m_pins, here);
        edit(s);
    });
}

// The common way out for changes made in the view. The state is stored and the camera and card
// follow it before the signal goes out, so an owner that answers with setContent() meets a view
// that already agrees with the state.
void RecordingsMapView::edit(const RecordingsMapState& state) {
    m_state = state;
    applyPosition();
    rebuildCard();
    Q_EMIT stateEdited(m_state);
}

void RecordingsMapView::applyPosition() {
    // The owner hands the same position in again with every setContent(). Without this check each
    // of those calls would set the camera anew, even while the person is moving it.
    if (m_state.position == m_appliedPosition) return;
    m_appliedPosition = m_state.position;
    if (!m_state.position) return;
    // The region of all pins (the first fit, "Alle Aufnahmen") keeps every pin clear of the
    // map's own buttons; a centring keeps the zoom and so takes the whole map.
    if (!m_pins.isEmpty() && *m_state.position == fittingRegion(maprules::coordinatesOf(m_pins))) m_map->setRegion(*m_state.position, fitInsets());
    else m_map->setRegion(*m_state.position);
}

QMargins RecordingsMapView::fitInsets() const {
    // Below the buttons in both top corners ("Alle Aufnahmen" and "Aktuelle Position" on the
    // right, the north arrow and the zoom buttons on the left) by a whole pin, which stands above
    // its point, and above the scale and the attribution by a pin's title, which stands below it.
    const int controlsBottom = std::max(kOverlayMargin + m_buttons->sizeHint().height(), m_map->controlsBottom());
    return QMargins(kFitSideInset, controlsBottom + MapView::pinHeight() + kFitGap, kFitSideInset, kFitBottomInset);
}

void RecordingsMapView::setContent(const QList<MapPin>& pins, const RecordingsMapState& state) {
    // These three comparisons need the old m_pins and m_state, so they come before both are
    // overwritten.
    const bool countChanged = !m_hasContent || pins.size() != m_pins.size();
    // The first content only sets the starting value of the request number, so a request from
    // before this view existed does not move the camera.
    const bool centreRequested = m_hasContent && state.centerRequestID != m_state.centerRequestID;
    // Compared place by place, so the same pins in another order count as changed: each button
    // holds an index. The title belongs to the comparison because the button's accessible name is
    // made from it.
    const bool pinsChanged = !m_hasContent || pins.size() != m_pins.size() ||
                             !std::equal(pins.cbegin(), pins.cend(), m_pins.cbegin(), [](const MapPin& a, const MapPin& b) {
                                 return a.id() == b.id() && a.coordinate == b.coordinate && a.recording.title == b.recording.title;
                             });
    m_hasContent = true;
    // Shared with the owner's list (and the pin list's): every read below is a const one, so that
    // none copies the thousands of records.
    m_pins = pins;
    m_state = state;
    m_stack->setCurrentWidget(pins.isEmpty() ? static_cast<QWidget*>(m_empty) : m_mapPage);

    RecordingsMapState s = m_state;
    bool edited = false;
    // A hidden view leaves the first fit to showEvent().
    if (countChanged && isVisible()) edited |= maprules::fitInitialViewport(s, m_pins);
    if (centreRequested) edited |= maprules::centerOnSelectedPin(s, m_pins);
    m_state = s;
    // Has to follow the assignment of m_pins, which it compares the position with, and come before
    // the isSettling() question below, because it may set the camera moving.
    applyPosition();

    std::vector<MapView::Pin> drawn;
    drawn.reserve(size_t(m_pins.size()));
    // The title stays empty here, as the map gets its titles through the function given to
    // setPinTitles().
    for (const MapPin& pin : std::as_const(m_pins))
        drawn.push_back(MapView::Pin{mapPoint(pin.coordinate), QString(), m_state.selectedPinID == pin.id()});
    m_map->setPins(std::move(drawn));
    if (pinsChanged) {
        // The buttons stand for the pins in view. While the map is hidden, or its camera is still
        // to come to rest (a first fit, a centring), they are built once it shows or rests; until
        // then the map answers clicks on its pins itself.
        if (isVisible() && !m_map->isSettling()) {
            rebuildPinButtons();
        } else {
            clearPinButtons();
            m_pinButtonsStale = true;
        }
    }
    rebuildCard();
    // Sent only if a rule changed the state, so the owner does not get its own values back as an
    // edit. It comes last because the owner may call setContent() again from the signal.
    if (edited) Q_EMIT stateEdited(m_state);
}

void RecordingsMapView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    RecordingsMapState s = m_state;
    // Catches up on the fit that setContent() skipped while the view was hidden. It runs before
    // the buttons are considered, since it can set the camera moving; in that case settled()
    // builds them.
    if (maprules::fitInitialViewport(s, m_pins)) edit(s);
    if (m_pinButtonsStale && !m_map->isSettling()) rebuildPinButtons();
}

void RecordingsMapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

// Runs when the camera has come to rest. It records the region, drops a selection that has left
// the view, rebuilds the buttons for the pins now visible and reports both the state and the
// visible recordings.
void RecordingsMapView::settled(const Region& region, const MapRect& rect) {
    // No pins: the placeholder shows and nothing is reported.
    if (m_pins.isEmpty()) return;
    RecordingsMapState s = m_state;
    const QSet<QUuid> visible = maprules::reportVisiblePins(s, m_pins, region, rect);
    // The camera stays where it came to rest: that is now the owner's position too.
    s.position = region;
    // Marked as applied as well, so that the owner handing this region back does not move the
    // camera again.
    m_appliedPosition = region;
    const bool deselected = s.selectedPinID != m_state.selectedPinID;
    m_state = s;
    if (deselected) {
        std::vector<MapView::Pin> drawn = m_map->pins();
        for (auto& pin : drawn) pin.selected = false;
        m_map->setPins(std::move(drawn));
        rebuildCard();
    }
    rebuildPinButtons();
    Q_EMIT stateEdited(m_state);
    Q_EMIT visiblePinsChanged(visible);
}

void RecordingsMapView::clearPinButtons() {
    for (QWidget* b : m_pinButtons) {
        // Hidden at once but deleted later, because the call can come from the click of one of
        // these very buttons, by way of pinSelected and the owner's setContent().
        b->hide();
        b->deleteLater();
    }
    m_pinButtons.clear();
}

void RecordingsMapView::rebuildPinButtons() {
    clearPinButtons();
    m_pinButtonsStale = false;
    const std::vector<int> visible = m_map->visiblePinIndices();
    for (int index : visible) {
        if (m_pinButtons.size() >= kMostPinButtons) break;  // more pins than this: clicks are hit-tested by the map
        const MapPin& pin = m_pins.at(index);
        auto* b = new PinButton(pinAccessibleName(pin.recording), m_state.selectedPinID == pin.id(), m_map, index);
        // The id is copied for the click handler, because the reference into m_pins may not
        // outlive the next setContent().
        const QUuid id = pin.id();
        connect(b, &QAbstractButton::clicked, this, [this, id] { Q_EMIT pinSelected(id); });
        // Placed before it shows: moving a shown button repaints where it was and where it goes.
        b->setGeometry(m_map->pinRect(index).toAlignedRect());
        b->show();
        m_pinButtons << b;
    }
    placeOverlays();
}

// Builds the card anew for the selected pin, or just removes it when nothing is selected. The
// pointer found here leads into m_pins and is used only within this call.
void RecordingsMapView::rebuildCard() {
    const MapPin* selected = nullptr;
    for (const MapPin& pin : std::as_const(m_pins))
        if (m_state.selectedPinID == pin.id()) selected = &pin;
    if (m_card) {
        m_card->hide();
        // Deleted later, since the card's own button may be what led here through openRecording.
        m_card->deleteLater();
        m_card = nullptr;
    }
    if (!selected) return;
    m_card = new QFrame(m_map);
    m_card->setObjectName(QStringLiteral("pinCard"));
    m_card->setAccessibleName(QStringLiteral("Karte der Aufnahme"));
    m_card->setAutoFillBackground(false);
    // The object name in the selector keeps the border off the labels inside, as QLabel is a
    // QFrame too.
    m_card->setStyleSheet(QStringLiteral("QFrame#pinCard { background: palette(window); border: 1px solid rgba(0,0,0,31); border-radius: 12px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setColor(QColor(0, 0, 0, 46));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    m_card->setGraphicsEffect(shadow);
    auto* v = new QVBoxLayout(m_card);
    v->setContentsMargins(12, 12, 12, 12);
    v->setSpacing(8);
    const RecordingPayload& r = selected->recording;
    auto* title = line(pinTitle(r), m_card, 1.05, QFont::DemiBold, false);
    title->setWordWrap(true);
    title->setMaximumWidth(260);
    v->addWidget(title);
    if (r.locationName && !r.locationName->isEmpty()) {
        auto* row = new QWidget(m_card);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(4);
        auto* icon = new QLabel(row);
        icon->setPixmap(kit::tintedPixmap(QStringLiteral("location"), palette().color(QPalette::WindowText), 12));
        h->addWidget(icon);
        h->addWidget(line(*r.locationName, row, 0.85, QFont::Normal, true), 1);
        v->addWidget(row);
    }
    if (r.startedAt) v->addWidget(line(pinStartText(*r.startedAt), m_card, 0.8, QFont::Normal, true));
    auto* open = new QPushButton(kit::textIcon(QStringLiteral("arrow.up.right.square"), palette()), QStringLiteral("Aufnahme öffnen"), m_card);
    open->setAccessibleName(QStringLiteral("Aufnahme öffnen"));
    open->setAutoDefault(false);
    QFont of = open->font();
    of.setWeight(QFont::Medium);
    open->setFont(of);
    const QUuid id = selected->id();
    connect(open, &QPushButton::clicked, this, [this, id] { Q_EMIT openRecording(id); });
    v->addWidget(open, 0, Qt::AlignLeft);
    m_card->setMinimumWidth(190);
    // The card needs its final size before placeOverlays() can centre it over the pin.
    m_card->adjustSize();
    m_card->show();
    placeOverlays();
}

// Puts everything that floats over the map back in its place. It runs on each camera movement, so
// it moves the existing widgets and creates none. On a map 800 wide, buttons 160 wide go to x =
// 800 - 160 - 12 = 628.
void RecordingsMapView::placeOverlays() {
    m_buttons->adjustSize();
    m_buttons->move(m_map->width() - m_buttons->width() - kOverlayMargin, kOverlayMargin);
    m_buttons->raise();
    for (QWidget* b : m_pinButtons) {
        const int index = b->property("pinIndex").toInt();
        // A button whose index lies beyond the drawn pins has no place to go to and stays where it
        // is.
        if (index >= int(m_map->pins().size())) continue;
        b->setGeometry(m_map->pinRect(index).toAlignedRect());
    }
    if (m_card) {
        for (int i = 0; i < m_pins.size(); ++i) {
            if (m_state.selectedPinID != m_pins.at(i).id()) continue;
            const QRectF pin = m_map->pinRect(i);
            // Centred over the pin with a gap of 7 pixels: for a pin centred at x = 400 with its
            // top at 200, a card of 190 by 120 goes to x = 400 - 95 = 305 and y = 200 - 7 - 120 =
            // 73.
            m_card->move(int(pin.center().x() - m_card->width() / 2.0), int(pin.top() - 7 - m_card->height()));
            m_card->raise();
        }
    }
}

}  // namespace ui::places
