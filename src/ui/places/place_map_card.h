#pragma once
// The small map of one recording's place: one marker titled with the place name as typed (or
// "Aufnahmestandort" while the name is blank), a north arrow and a scale, and a button in the top
// corner that brings the camera back to the place. 160 pixels high, with rounded corners.
//
// A new coordinate is a new place: the camera starts again on it with a 0.012-degree span. A new
// name alone keeps the camera where the person moved it.

#include "ui/places/geo.h"

#include <QWidget>

class QToolButton;

namespace ui::places {

class MapView;
class TileSource;

inline constexpr double kPlaceSpan = 0.012;

class PlaceMapCard : public QWidget {
    Q_OBJECT
public:
    explicit PlaceMapCard(TileSource* source, QWidget* parent = nullptr);

    // The marker's title for a typed name.
    static QString markerTitle(const QString& name);

    void showPlace(Coordinate place, const QString& name);
    // Back to the place with the starting span.
    void recentre();

    Coordinate place() const { return m_place; }
    QString identity() const { return m_identity; }
    QString title() const;
    MapView* map() const { return m_map; }
    QToolButton* scopeButton() const { return m_scope; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    MapView* m_map;
    QToolButton* m_scope;
    Coordinate m_place;
    QString m_identity;
};

}  // namespace ui::places
