#pragma once
// The wheel never changes a choice by the way: over a combo box it never changes the choice,
// focused or not; a spin box or slider turns only while it has the keyboard focus and the person
// gave it that focus (a click, Tab, a key in it; not the focus a sheet's first control gets as the
// sheet opens, nor one the program sets), and the pointer is over it. A wheel a control does not
// take scrolls the area under it on, as if the control were not there; in a sheet or dialog that
// does not scroll it does nothing. Without this, a page scrolled with the wheel changes (and
// saves) whatever control comes under the pointer on the way, and a combo box clicked once keeps
// taking the wheel.
//
// The rule is one event filter on the application, installed when the application object is made
// in every program that links the kit (nothing for a screen to remember); installWheelRule() is
// idempotent and may be called again. The wheel never gives such a control the focus either.

class QObject;
class QWidget;

namespace ui::kit {

void installWheelRule();
// Whether the application's wheel rule is in place.
bool wheelRuleInstalled();
// Whether `control` is one the rule guards: a combo box, spin box or slider (not a scroll bar).
bool wheelGuarded(const QWidget* control);

}  // namespace ui::kit
