/*
 * Wraps one MapView in a card and keeps its single pin and the remembered place in step.
 * showPlace() redraws the pin on every call but moves the camera only when the coordinate's
 * identity changes; recentre() serves both that path and the corner button.
 */
#include "ui/kit/layout_marks.h"
#include "ui/places/place_map_card.h"

#include "platform/text.h"
#include "ui/kit/symbols.h"
#include "ui/places/map_view.h"

#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui::places {

PlaceMapCard::PlaceMapCard(TileSource* source, QWidget* parent) : QWidget(parent) {
    setFixedHeight(160);
    setAccessibleName(QStringLiteral("Karte des Aufnahmestandorts"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_map = new MapView(source, this);
    m_map->setFrameRadius(9);
    layout->addWidget(m_map);
    m_scope = new QToolButton(this);
    m_scope->setIcon(kit::textIcon(QStringLiteral("scope"), palette()));
    m_scope->setText(QStringLiteral("⌖"));
    m_scope->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_scope->setToolTip(QStringLiteral("Karte auf den Standort zentrieren"));
    m_scope->setAccessibleName(QStringLiteral("Karte auf den Standort zentrieren"));
    // It stands over the map's corner on purpose.
    kit::markAsOverlay(m_scope);
    m_scope->setFixedSize(28, 28);
    connect(m_scope, &QToolButton::clicked, this, &PlaceMapCard::recentre);
}

QString PlaceMapCard::markerTitle(const QString& name) {
    return platform::text::isBlank(name) ? QStringLiteral("Aufnahmestandort") : name;
}

QString PlaceMapCard::title() const { return m_map->pins().empty() ? QString() : m_map->pins().front().title; }

void PlaceMapCard::showPlace(Coordinate place, const QString& name) {
    const QString identity = coordinateIdentity(place);
    m_map->setPins({MapView::Pin{mapPoint(place), markerTitle(name), false}});
    // The pin was already replaced above, so a renamed place shows its new title although the
    // camera stays. For a new place m_place has to be set before recentre(), which reads it.
    if (identity == m_identity) return;
    m_identity = identity;
    m_place = place;
    recentre();
}

void PlaceMapCard::recentre() { m_map->setRegion(regionAround(m_place, kPlaceSpan)); }

void PlaceMapCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // In a card 300 pixels wide the 28-pixel button lands at x = 300 - 28 - 8 = 264.
    m_scope->move(width() - m_scope->width() - 8, 8);
    m_scope->raise();
}

}  // namespace ui::places
