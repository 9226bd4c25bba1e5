#pragma once
// The place editor: the place name, the address search with its results, the map card of the
// typed coordinate (or a placeholder while it is not valid), the coordinate fields behind
// "Koordinaten bearbeiten", and the owner's status line. It owns no data: the owner hands it
// every value with setInputs() and hears each edit and request through the signals. Values the
// owner sets never come back as edits.

#include "ui/places/place_search.h"

#include <QList>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace ui::kit {
class DisclosureGroup;
class EmptyStateView;
}  // namespace ui::kit

namespace ui::places {

class PlaceMapCard;
class TileSource;

struct PlaceEditorInputs {
    QString locationName;
    QString searchQuery;
    QList<PlaceSearchResult> searchResults;
    bool isSearching = false;
    bool didSearch = false;
    QString latitude, longitude;
    std::optional<QString> message;
};

class PlaceEditor : public QWidget {
    Q_OBJECT
public:
    explicit PlaceEditor(TileSource* source, QWidget* parent = nullptr);

    void setInputs(const PlaceEditorInputs& inputs);
    const PlaceEditorInputs& inputs() const { return m_inputs; }

    // The map card while the coordinate is valid, else null.
    PlaceMapCard* mapCard() const;
    // The map card shows the program's shared tile source, also after its settings changed.
    void followSharedTileSource();
    bool showsMap() const;

Q_SIGNALS:
    void locationNameEdited(const QString& text);
    void searchQueryEdited(const QString& text);
    void latitudeEdited(const QString& text);
    void longitudeEdited(const QString& text);
    void searchRequested();
    void resultChosen(const ui::places::PlaceSearchResult& result);

private:
    void rebuildResults();
    static void setText(QLineEdit* field, const QString& text);

    PlaceEditorInputs m_inputs;
    QLineEdit* m_name;
    QLineEdit* m_query;
    QPushButton* m_search;
    QProgressBar* m_spinner;
    QWidget* m_results;
    QVBoxLayout* m_resultsLayout;
    QLabel* m_noResults;
    QStackedWidget* m_mapBlock;
    PlaceMapCard* m_card;
    kit::EmptyStateView* m_noMap;
    kit::DisclosureGroup* m_coordinates;
    QLineEdit* m_latitude;
    QLineEdit* m_longitude;
    QLabel* m_message;
    QList<PlaceSearchResult> m_shownResults;
    bool m_resultsShownOnce = false;
};

}  // namespace ui::places
