#pragma once
// A check of a screen's layout as a person sees it, for tests: texts that do not fit the room
// they have, children that stick out of their parent, sideways scrolling (no screen is meant to
// scroll sideways), and widgets that lie over one another.
//
// A text that wraps between words where it can and inside a word where it must (kit::WrappedText)
// may break a path or a link anywhere; a word of letters broken across two lines ("Kundenges" /
// "präch") means its column is narrower than the word, and is reported.
//
// What counts as a text that does not fit: a visible label, button, check box, radio button,
// combo box or line edit whose text needs more width (or, when it wraps, more height) than the
// widget gives it (of a line edit that can be edited only its placeholder: its value scrolls as
// in every editor). A text that is shortened on purpose ("…") is fine when the widget carries the
// whole text as its tooltip and its accessible name; one that is shortened without doing so is a
// problem of its own.
//
// The kit's marks (ui/kit/layout_marks.h) tell the check what a screen means to do: a widget laid
// over its siblings on purpose (a badge, a map's button) and a widget that measures its own text.

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace ui_testing {

struct LayoutProblem {
    enum class Kind {
        textCut,           // the text needs more width than the widget has
        textCutBelow,      // the wrapped text needs more height than the widget has
        elidedWithoutTip,  // a shortened text without the whole text as tooltip and accessible name
        sticksOut,         // a child reaches beyond its parent's area (`other`)
        sidewaysScroll,    // a horizontal scroll bar shows in a scroll area
        overlap,           // the widget lies over its sibling `other`
        wordBroken,        // a wrapping text breaks a word of letters across lines: `other` is the word
    };
    Kind kind = Kind::textCut;
    QString name;   // the widget: its accessible name, else its text or type, with where it is
    QString other;  // the parent or sibling it concerns, if any
    int needed = 0;     // the width (or height) it needs
    int available = 0;  // the width (or height) it has

    QString describe() const;
};

// Every problem below `root` (root included), in the order of the widget tree. Hidden widgets and
// their children, and other windows (dialogs, menus), are not looked at.
QList<LayoutProblem> layoutProblems(QWidget* root);
// The same as one line of text each, for a test's failure message.
QStringList layoutProblemTexts(QWidget* root);

}  // namespace ui_testing
