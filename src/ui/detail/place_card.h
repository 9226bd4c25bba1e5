#pragma once
// The inspector's "Standort" card: the place editor on the detail state's place drafts, with the
// address search of this recording. Its alerts open over the detail view.

#include <QFrame>
#include <memory>

namespace ui::kit {
class AlertPresenter;
}
namespace ui::places {
class PlaceEditor;
class PlaceSearchController;
}  // namespace ui::places

namespace ui::detail {

class DetailState;

class PlaceCard : public QFrame {
    Q_OBJECT
public:
    PlaceCard(DetailState& state, QWidget* alertParent);
    ~PlaceCard() override;

    // Draws the drafts and the search anew.
    void redraw();

private:
    DetailState& m_state;
    places::PlaceEditor* m_editor = nullptr;
    places::PlaceSearchController* m_search = nullptr;
    std::unique_ptr<kit::AlertPresenter> m_alert;
};

}  // namespace ui::detail
