/*
 * Creates the desktop's positioning source on the first request, keeps the last valid position and
 * passes each new one on through updated().
 */
#include "ui/places/position_source.h"

#include <QCoreApplication>

#ifdef QBC_HAVE_POSITIONING
#include <QGeoPositionInfoSource>
#endif

namespace ui::places {

PositionSource& PositionSource::shared() {
    static PositionSource* source = new PositionSource;
    return *source;
}

void PositionSource::request() {
#ifdef QBC_HAVE_POSITIONING
    if (!m_tried) {
        // Set even if no source can be created, so the attempt is made once and later requests
        // simply do nothing.
        m_tried = true;
        m_source = QGeoPositionInfoSource::createDefaultSource(this);
        if (m_source) {
            connect(m_source, &QGeoPositionInfoSource::positionUpdated, this, [this](const QGeoPositionInfo& info) {
                const QGeoCoordinate c = info.coordinate();
                if (!c.isValid()) return;
                m_last = Coordinate{c.latitude(), c.longitude()};
                Q_EMIT updated(*m_last);
            });
            // This only fills lastKnown(); no signal is sent for it.
            if (const QGeoPositionInfo known = m_source->lastKnownPosition(); known.coordinate().isValid())
                m_last = Coordinate{known.coordinate().latitude(), known.coordinate().longitude()};
        }
    }
    if (m_source) m_source->requestUpdate(15000);
#endif
}

}  // namespace ui::places
