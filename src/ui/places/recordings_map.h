#pragma once
// The map of the listed recordings: each recording with both coordinates is a pin; a click on a
// pin selects it and shows its card with a button that opens the recording; "Alle Aufnahmen"
// fits the camera to all pins, "Aktuelle Position" moves it to where the computer is (the fitting
// region when that is not known). Whenever the camera comes to rest the map reports the pins in
// view.
//
// The lasting state (selection, camera, last region, the first-fit flag, the centring request)
// belongs to the owner (the main window), which hands it in with every update; the view changes
// it only through the rules below and says so with stateEdited.

#include "records/recording_payload.h"
#include "ui/places/geo.h"

#include <QList>
#include <QMargins>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QFrame;

namespace ui::kit {
class EmptyStateView;
}

namespace ui::places {

class MapView;
class PositionSource;
class TileSource;

// One recording with a place.
struct MapPin {
    records::RecordingPayload recording;
    Coordinate coordinate;
    QUuid id() const { return recording.id; }
};

// The pins of the recordings, in their order: those with both a latitude and a longitude.
QList<MapPin> mapPins(const QList<records::RecordingPayload>& recordings);

// Texts of a pin: the title under the pin ("Aufnahme" without a title; an empty title stays
// empty), the card's and the pin list's title ("Aufnahme" also for an empty one), the pin's
// accessible name, and the start as the user's short date and time.
QString annotationTitle(const records::RecordingPayload& recording);
QString pinTitle(const records::RecordingPayload& recording);
QString pinAccessibleName(const records::RecordingPayload& recording);
QString pinStartText(const QDateTime& startedAt);

// The span a centring uses before the map has reported any region.
inline constexpr double kFirstCentreSpan = 0.04;

// How long after they are made the map and the pin list prepare what their first frame draws
// (the window stands idle by then, and a person has not yet opened the map mode).
inline constexpr int kFirstFramePreparationDelayMs = 1000;

struct RecordingsMapState {
    std::optional<QUuid> selectedPinID;
    std::optional<Region> position;       // where the map looks; none: the owner's first view
    std::optional<Region> currentRegion;  // what it showed when the camera last came to rest
    bool viewportInitialized = false;
    QUuid centerRequestID;
    bool operator==(const RecordingsMapState&) const = default;
};

// The rules of the camera and the selection, apart from any widget.
namespace maprules {
QList<Coordinate> coordinatesOf(const QList<MapPin>& pins);
// The first fit: once, and only when there are pins. True when it fitted.
bool fitInitialViewport(RecordingsMapState& state, const QList<MapPin>& pins);
// "Alle Aufnahmen": no selection, the fitting region.
void fitAll(RecordingsMapState& state, const QList<MapPin>& pins);
// "Aktuelle Position": no selection; the known position with the current span (0.04 before any
// report), else the fitting region.
void goToCurrentPosition(RecordingsMapState& state, const QList<MapPin>& pins, const std::optional<Coordinate>& here);
// A centring request: the selected pin's coordinate with the current span (0.04 before any
// report). False when nothing is selected or the selection has no pin.
bool centerOnSelectedPin(RecordingsMapState& state, const QList<MapPin>& pins);
// The end of a camera movement: the region is kept, the ids of the pins inside the rectangle are
// returned (empty and unchanged sets too), and a selected pin out of sight loses its selection.
QSet<QUuid> reportVisiblePins(RecordingsMapState& state, const QList<MapPin>& pins, const Region& region, const MapRect& rect);
}  // namespace maprules

class RecordingsMapView : public QWidget {
    Q_OBJECT
public:
    explicit RecordingsMapView(TileSource* source, QWidget* parent = nullptr);

    // Where the computer is. Without a source, or while it knows no position, "Aktuelle Position"
    // fits all pins; a position that arrives after the click moves the map there. Not owned.
    void setPositionSource(PositionSource* source);

    // The pins in the owner's order and the owner's state; called at every update.
    void setContent(const QList<MapPin>& pins, const RecordingsMapState& state);
    const RecordingsMapState& state() const { return m_state; }
    const QList<MapPin>& pins() const { return m_pins; }
    MapView* map() const { return m_map; }
    // The card of the selected pin while it shows.
    QFrame* card() const { return m_card; }

Q_SIGNALS:
    void stateEdited(const ui::places::RecordingsMapState& state);
    void pinSelected(const QUuid& id);
    void visiblePinsChanged(const QSet<QUuid>& ids);
    void openRecording(const QUuid& id);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void edit(const RecordingsMapState& state);
    void applyPosition();
    QMargins fitInsets() const;
    void settled(const Region& region, const MapRect& rect);
    void placeOverlays();
    void rebuildCard();
    void rebuildPinButtons();
    void clearPinButtons();
    void prepareFirstFrame();

    MapView* m_map;
    QStackedWidget* m_stack;
    kit::EmptyStateView* m_empty;
    QWidget* m_mapPage;
    QWidget* m_buttons;
    QFrame* m_card = nullptr;
    QList<QWidget*> m_pinButtons;
    bool m_pinButtonsStale = false;  // the pins changed since the buttons were built
    QList<MapPin> m_pins;
    RecordingsMapState m_state;
    std::optional<Region> m_appliedPosition;
    bool m_hasContent = false;
    QPointer<PositionSource> m_here;
    bool m_awaitingPosition = false;
};

}  // namespace ui::places
