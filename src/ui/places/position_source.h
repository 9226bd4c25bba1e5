#pragma once
// Where the computer is, from the desktop's positioning service (GeoClue, through Qt Positioning)
// where one answers; nothing where none does or the program was built without Qt Positioning. The
// service is first asked when the person asks for the current position, never before.
//
// Bound to the main thread.

#include "ui/places/geo.h"

#include <QObject>
#include <optional>

class QGeoPositionInfoSource;

namespace ui::places {

class PositionSource : public QObject {
    Q_OBJECT
public:
    PositionSource() = default;
    static PositionSource& shared();
    // The last position the service reported, if any.
    std::optional<Coordinate> lastKnown() const { return m_last; }
    // Asks the service once for the present position; `updated` follows when it answers.
    virtual void request();

Q_SIGNALS:
    void updated(const ui::places::Coordinate& position);

protected:
    void setLastKnown(const Coordinate& position) { m_last = position; }

private:
    QGeoPositionInfoSource* m_source = nullptr;
    bool m_tried = false;
    std::optional<Coordinate> m_last;
};

}  // namespace ui::places
