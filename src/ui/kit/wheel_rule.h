#pragma once
// The wheel inside a scrolling page: a combo box, spin box or slider there takes the wheel only
// while it has the keyboard focus; otherwise the wheel scrolls the page on. Without this, a page
// scrolled with the wheel changes (and saves) whatever control comes under the pointer on the way.
//
// The rule is one event filter on the application, installed when the application object is made
// in every program that links the kit (nothing for a screen to remember); installWheelRule() is
// idempotent and may be called again. The wheel never gives such a control the focus either.

class QObject;

namespace ui::kit {

void installWheelRule();
// Whether the application's wheel rule is in place.
bool wheelRuleInstalled();

}  // namespace ui::kit
