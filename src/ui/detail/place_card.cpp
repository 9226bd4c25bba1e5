/*
 * Binds the place editor to the detail state's place drafts and runs an address search beside
 * them. What a person types goes into the state or the search controller, and redraw() reads both
 * back and hands the editor one complete set of inputs. Name and coordinates live in the state,
 * results and search progress in the controller. A change in the controller triggers redraw()
 * through its signal, while after a change of the drafts the card's owner has to call it.
 */
#include "ui/detail/place_card.h"

#include "ui/detail/detail_state.h"
#include "ui/kit/alert.h"
#include "ui/kit/views.h"
#include "ui/places/place_editor.h"
#include "ui/places/place_search_controller.h"
#include "ui/places/tile_source.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ui::detail {

PlaceCard::PlaceCard(DetailState& state, QWidget* alertParent) : m_state(state) {
    setFrameShape(QFrame::StyledPanel);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(13, 13, 13, 13);
    // The card's heading: the plain label in the semibold weight.
    auto* heading = kit::textLabel(QStringLiteral("Standort"), this, false);
    QFont f = heading->font();
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    v->addWidget(heading);
    m_alert = std::make_unique<kit::AlertPresenter>(alertParent);
    m_search = new places::PlaceSearchController(nullptr, this);
    m_search->setSubject(m_state.recording().id);
    m_editor = new places::PlaceEditor(places::TileSource::shared(), this);
    m_editor->followSharedTileSource();
    v->addWidget(m_editor);
    using places::PlaceEditor;
    // setLocationDrafts takes the three texts together, so an edit of one field passes the other
    // two on as the state holds them. Nothing is parsed here: a half-typed coordinate stays plain
    // text.
    connect(m_editor, &PlaceEditor::locationNameEdited, this, [this](const QString& t) {
        const auto& s = m_state.state();
        m_state.setLocationDrafts(t, s.latitudeDraft, s.longitudeDraft);
    });
    connect(m_editor, &PlaceEditor::latitudeEdited, this, [this](const QString& t) {
        const auto& s = m_state.state();
        m_state.setLocationDrafts(s.locationNameDraft, t, s.longitudeDraft);
    });
    connect(m_editor, &PlaceEditor::longitudeEdited, this, [this](const QString& t) {
        const auto& s = m_state.state();
        m_state.setLocationDrafts(s.locationNameDraft, s.latitudeDraft, t);
    });
    connect(m_editor, &PlaceEditor::searchQueryEdited, this, [this](const QString& t) {
        // The state first: a redraw brings the search to the same text.
        m_state.setLocationSearchQuery(t);
        m_search->setQuery(t);
    });
    connect(m_editor, &PlaceEditor::searchRequested, m_search, &places::PlaceSearchController::search);
    connect(m_editor, &PlaceEditor::resultChosen, this, [this](const places::PlaceSearchResult& result) {
        m_state.setLocationSearchQuery(result.address);
        const auto chosen = m_search->select(result);
        m_state.setLocationDrafts(chosen.name, chosen.latitude, chosen.longitude);
    });
    connect(m_search, &places::PlaceSearchController::changed, this, &PlaceCard::redraw);
}

// Defined here, where AlertPresenter is a complete type; the header only declares it, and the
// unique_ptr needs the full definition to delete it.
PlaceCard::~PlaceCard() = default;

void PlaceCard::redraw() {
    const auto& s = m_state.state();
    // A load fills the search text from the place name: the search starts from it.
    if (m_search->state().query != s.locationSearchQuery) m_search->setQuery(s.locationSearchQuery);
    const auto& search = m_search->state();
    places::PlaceEditorInputs in;
    in.locationName = s.locationNameDraft;
    in.searchQuery = search.query;
    in.searchResults = search.results;
    in.isSearching = search.isSearching;
    in.didSearch = search.didSearch;
    in.latitude = s.latitudeDraft;
    in.longitude = s.longitudeDraft;
    in.message = s.locationMessage;
    m_editor->setInputs(in);
    // The error stays in the controller until dismissError() runs, so a redraw in the meantime
    // calls present() with it again.
    if (search.error) {
        m_alert->present(kit::informationAlert(QStringLiteral("Adresssuche"), *search.error), [this] { m_search->dismissError(); });
    } else if (m_alert->isOpen()) {
        m_alert->dismiss();  // editing the search text withdraws it
    }
}

}  // namespace ui::detail
