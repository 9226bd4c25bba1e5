// Formatting commands: wrap and unwrap, line prefixes over blocks, links.

#include "editor_testing.h"
#include "ui/editor/core/formatting.h"

#include <gtest/gtest.h>

using namespace ui::editor;

namespace {

struct Case {
    const char* name;
    QString text;
    Selection selection;
    QString argument;
    QString expectedText;
    Selection expectedSelection;
};

void check(const Case& c, EditTransform (*command)(const QString&, Selection, const QString&)) {
    SCOPED_TRACE(c.name);
    const EditTransform t = command(c.text, c.selection, c.argument);
    EXPECT_EQ(t.change.applied(c.text), c.expectedText);
    EXPECT_EQ(t.selection, c.expectedSelection);
}

TEST(Formatting, ToggleWrap) {
    const Case cases[] = {
        {"caret inserts a pair", "hello", Selection::caret(2), "**", "he****llo", Selection::caret(4)},
        {"selection wraps", "hello", Selection(0, 5), "**", "**hello**", Selection(2, 7)},
        {"backwards selection", "hello", Selection(5, 0), "**", "**hello**", Selection(2, 7)},
        {"wrapped selection unwraps", "**hello**", Selection(0, 9), "**", "hello", Selection(0, 5)},
        {"inner text wraps again", "**hello**", Selection(2, 7), "**", "****hello****", Selection(4, 9)},
        {"too short to unwrap", "*a*", Selection(0, 3), "**", "***a***", Selection(2, 5)},
        {"delimiters only unwrap to nothing", "x**y", Selection(1, 3), "*", "xy", Selection(1, 1)},
        {"single delimiter wraps", "*", Selection(0, 1), "*", "***", Selection(1, 2)},
        {"half an emoji takes the whole", "a\U0001F600", Selection(1, 2), "`", "a`\U0001F600`", Selection(2, 4)},
    };
    for (const Case& c : cases) check(c, formatting::toggleWrap);
}

TEST(Formatting, ToggleWrapInsideALongCharacter) {
    // A letter with 28 combining marks is one character of 29 units; a selection or caret inside
    // it counts from where the character starts, in a 37-unit text as in any other.
    const QString marks = QString(28, QChar(0x0301));
    const QString text = QStringLiteral("Vorher: e") + marks;  // 8 + 29 units
    ASSERT_EQ(text.size(), 37);
    const Case cases[] = {
        {"selection inside it takes it whole", text, Selection(29, 33), "*", "Vorher: *e" + marks + "*", Selection(9, 38)},
        {"backwards selection inside it", text, Selection(33, 29), "*", "Vorher: *e" + marks + "*", Selection(9, 38)},
        {"selection from before into it", text, Selection(0, 20), "**", "**Vorher: e" + marks + "**", Selection(2, 39)},
        {"caret inside it puts the pair before it", text, Selection::caret(20), "`", "Vorher: ``e" + marks, Selection::caret(9)},
        {"inside delimiters it wraps again", "*e" + marks + "*", Selection(1, 10), "*", "**e" + marks + "**", Selection(2, 31)},
        {"selected with its delimiters it unwraps", "x*e" + marks + "*", Selection(1, 32), "*", "xe" + marks, Selection(1, 30)},
    };
    for (const Case& c : cases) {
        check(c, formatting::toggleWrap);
        const EditTransform t = formatting::toggleWrap(c.text, c.selection, c.argument);
        const QString after = t.change.applied(c.text);
        EXPECT_LE(t.selection.range().upperBound, after.size()) << c.name;
    }
}

TEST(Formatting, ToggleLinePrefix) {
    const Case cases[] = {
        {"heading added at a caret", "Title", Selection::caret(3), "# ", "# Title", Selection::caret(5)},
        {"heading removed at a caret", "# Title", Selection::caret(5), "# ", "Title", Selection::caret(3)},
        {"caret kept on the line", "# Title", Selection::caret(1), "# ", "Title", Selection::caret(0)},
        {"no prefix without its space", "#Title", Selection::caret(0), "# ", "# #Title", Selection::caret(2)},
        {"deeper heading gets a prefix", "## Title", Selection::caret(0), "# ", "# ## Title", Selection::caret(2)},
        {"empty lines kept in a block", "a\n\nb", Selection(0, 4), "- ", "- a\n\n- b", Selection(0, 8)},
        {"mixed block completed", "- a\nb", Selection(0, 5), "- ", "- a\n- b", Selection(0, 7)},
        {"full block removed", "- a\n- b", Selection(0, 7), "- ", "a\nb", Selection(0, 3)},
        {"removal keeps empty lines", "- a\n\n- b", Selection(0, 8), "- ", "a\n\nb", Selection(0, 4)},
        {"blank block unchanged", "x\n\n\n", Selection(2, 4), "- ", "x\n\n\n", Selection(2, 4)},
        {"empty line at a caret", "", Selection::caret(0), "> ", "> ", Selection::caret(2)},
        {"selection ending at a line start", "a\nb\nc", Selection(0, 2), "> ", "> a\n> b\nc", Selection(0, 7)},
        {"only the selected lines", "a\nb\nc", Selection(3, 2), "- ", "a\n- b\nc", Selection(2, 5)},
        {"CR LF keeps its line feed", "a\r\nb", Selection::caret(0), "# ", "# a\r\nb", Selection::caret(2)},
    };
    for (const Case& c : cases) check(c, formatting::toggleLinePrefix);
}

TEST(Formatting, InsertLink) {
    const Case cases[] = {
        {"at a caret", "hello", Selection::caret(5), "url", "hello[](url)", Selection(8, 11)},
        {"over a selection", "a site", Selection(6, 2), "url", "a [site](url)", Selection(9, 12)},
        {"inside a letter with its marks", "a e\u0301\u0301\u0301", Selection(3, 4), "url", "a [e\u0301\u0301\u0301](url)", Selection(9, 12)},
        {"at a caret inside it", "a e\u0301\u0301\u0301", Selection::caret(4), "url", "a [](url)e\u0301\u0301\u0301", Selection(5, 8)},
    };
    for (const Case& c : cases) check(c, formatting::insertLink);
}

}  // namespace
