#pragma once
// A text field that loses the focus shows its text from the start again: a long title edited at
// its end does not stay scrolled there, with its first words out of sight, once the person has
// gone on. A popup of the field's own (its context menu, a completer) or another window becoming
// active leaves it as it is: the field stays its window's focus, and the person comes back to
// where they were typing.
//
// Like the wheel rule, one event filter on the application, installed when the application
// object is made in every program that links the kit; installFieldRule() is idempotent.

namespace ui::kit {

void installFieldRule();

}  // namespace ui::kit
