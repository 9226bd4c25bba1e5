// Input rules: list continuation, wrapping a selection, the list prefix parser, and the order
// in which a processor asks its rules.

#include "editor_testing.h"

#include <gtest/gtest.h>

using namespace ui::editor;

namespace {

struct Typed {
    QString result;
    Selection selection;
};

// Types `replacement` over `range` as the text view would: through the default rules, or as plain
// typing when no rule answers.
Typed type(const QString& text, TextSpan range, const QString& replacement) {
    const EditorState state(text, Selection(range));
    const InputRuleProcessor rules(defaultInputRules());
    if (const auto t = rules.transform(state, replacement, range)) return {t->change.applied(text), t->selection};
    const EditorState plain = state.replacingSelection(replacement);
    return {plain.text, plain.selection};
}

Typed returnAt(const QString& text, qint64 caret) { return type(text, TextSpan(caret, caret), QStringLiteral("\n")); }

TEST(InputRules, ReturnInAList) {
    struct Case {
        const char* name;
        QString text;
        qint64 caret;
        QString expected;
        qint64 expectedCaret;
    };
    const qint64 end = -1;
    const Case cases[] = {
        {"bullet", "- item", end, "- item\n- ", end},
        {"indented star", "  * item", end, "  * item\n  * ", end},
        {"tab before the marker", "\t- item", end, "\t- item\n\t- ", end},
        {"plus", "+ a", end, "+ a\n+ ", end},
        {"ordered", "3. item", end, "3. item\n4. ", end},
        {"parenthesis", "9) x", end, "9) x\n10) ", end},
        {"caret inside a letter with its marks", "1. Ze\u0301\u0301\u0301", 6, "1. Z\n2. e\u0301\u0301\u0301", 8},
        {"ticked box continues open", "- [x] done", end, "- [x] done\n- [ ] ", end},
        {"open box", "1. [ ] a", end, "1. [ ] a\n2. [ ] ", end},
        {"split an item", "- abc", 3, "- a\n- bc", 6},
        {"empty item ends the list", "- a\n- ", end, "- a\n", end},
        {"indented empty item", "x\n  - ", end, "x\n", end},
        {"empty task item", "- [ ] ", end, "", 0},
        {"no-break space only counts as empty", "- \u00a0", end, "", 0},
        {"caret in the marker", "- item", 1, "-\n item", 2},
        {"caret before the marker", "- item", 0, "\n- item", 1},
        {"no space after the bullet", "-item", end, "-item\n", end},
        {"no space after the number", "1.item", end, "1.item\n", end},
        {"tab after the bullet", "-\tx", end, "-\tx\n", end},
        {"inside a fence", "```\n- a\n```", 7, "```\n- a\n\n```", 8},
        {"twenty digits", "12345678901234567890. x", end, "12345678901234567890. x\n2. ", end},
        {"largest number has no successor", "9223372036854775807. x", end, "9223372036854775807. x\n", end},
        {"second line of a text", "intro\n- a", end, "intro\n- a\n- ", end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 caret = c.caret == end ? c.text.size() : c.caret;
        const Typed typed = returnAt(c.text, caret);
        EXPECT_EQ(typed.result, c.expected);
        EXPECT_EQ(typed.selection, Selection::caret(c.expectedCaret == end ? c.expected.size() : c.expectedCaret));
    }
}

TEST(InputRules, NotAReturnAtACaret) {
    // A Return over a selection and a pasted "\n\n" are typed as they are.
    EXPECT_EQ(type("- abc", TextSpan(3, 5), "\n").result, QStringLiteral("- a\n"));
    EXPECT_EQ(type("- a", TextSpan(3, 3), "\n\n").result, QStringLiteral("- a\n\n"));
}

TEST(InputRules, WrapSelection) {
    struct Case {
        QString text;
        TextSpan range;
        QString typed;
        QString expected;
        Selection selection;
    };
    const Case cases[] = {
        {"hello", {0, 5}, "*", "*hello*", Selection(1, 6)},
        {"*hello*", {1, 6}, "*", "**hello**", Selection(2, 7)},
        {"a b", {2, 3}, "_", "a _b_", Selection(3, 4)},
        {"a b", {0, 1}, "`", "`a` b", Selection(1, 2)},
        {"hello", {0, 5}, "~", "~", Selection::caret(1)},    // not a wrap delimiter
        {"hello", {0, 5}, "x", "x", Selection::caret(1)},
        {"hello", {0, 5}, "**", "**", Selection::caret(2)},  // a pasted "**" is not "*"
        {"hello", {2, 2}, "*", "he*llo", Selection::caret(3)},
        {"```\nab\n```", {4, 6}, "*", "```\n*ab*\n```", Selection(5, 7)},  // code is not looked at
        // Inside a letter with 28 marks: the whole character, the selection counted from its start.
        {"Vorher: e" + QString(28, QChar(0x0301)), {29, 33}, "*", "Vorher: *e" + QString(28, QChar(0x0301)) + "*", Selection(9, 38)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " " + c.typed.toStdString());
        const Typed typed = type(c.text, c.range, c.typed);
        EXPECT_EQ(typed.result, c.expected);
        EXPECT_EQ(typed.selection, c.selection);
    }
}

// A rule that records that it was asked and answers with a fixed transform.
class Probe : public InputRule {
public:
    explicit Probe(bool answers) : m_answers(answers) {}
    std::optional<RuleTransform> transform(const EditorState&, const QString&, TextSpan) const override {
        ++asked;
        if (!m_answers) return std::nullopt;
        return RuleTransform{TextChange::insertion(QStringLiteral("!"), 0), Selection::caret(1)};
    }
    mutable int asked = 0;

private:
    bool m_answers;
};

TEST(InputRules, TheFirstAnsweringRuleWins) {
    const auto silent = std::make_shared<Probe>(false);
    const auto answering = std::make_shared<Probe>(true);
    const auto later = std::make_shared<Probe>(true);
    const InputRuleProcessor processor({silent, answering, later});
    EXPECT_TRUE(processor.transform(EditorState("x"), "y", TextSpan(1, 1)).has_value());
    EXPECT_EQ(silent->asked, 1);
    EXPECT_EQ(answering->asked, 1);
    EXPECT_EQ(later->asked, 0);
    EXPECT_FALSE(InputRuleProcessor().transform(EditorState("- a"), "\n", TextSpan(3, 3)).has_value());
    // The default list: a list rule, then a wrap rule over "*", "_" and the backtick.
    const InputRules defaults = defaultInputRules();
    ASSERT_EQ(defaults.size(), 2);
    EXPECT_NE(dynamic_cast<const ListContinuationRule*>(defaults[0].get()), nullptr);
    const auto* wrap = dynamic_cast<const WrapSelectionRule*>(defaults[1].get());
    ASSERT_NE(wrap, nullptr);
    EXPECT_EQ(wrap->delimiters(), (QSet<QString>{"*", "_", "`"}));
}

TEST(InputRules, ListPrefixes) {
    const auto bullet = ListPrefix::parse(QStringLiteral("  - [X] x"));
    ASSERT_TRUE(bullet);
    EXPECT_EQ(bullet->indentation, QStringLiteral("  "));
    EXPECT_EQ(bullet->kind, ListPrefix::Kind::Bullet);
    EXPECT_TRUE(bullet->hasCheckbox);
    EXPECT_EQ(bullet->contentStart, 8);
    const auto ordered = ListPrefix::parse(QStringLiteral("7) [ ]"));  // box without a space after it
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->number, 7);
    EXPECT_EQ(ordered->contentStart, 6);
    EXPECT_EQ(ordered->continuation(), QStringLiteral("8) [ ] "));
    for (const char* none : {"", "   ", "-", "12", "12.", "a. b"}) EXPECT_FALSE(ListPrefix::parse(QString::fromUtf8(none))) << none;
    EXPECT_TRUE(ListPrefix::parse(QStringLiteral("* ")));  // an empty item still has a prefix
}

}  // namespace
