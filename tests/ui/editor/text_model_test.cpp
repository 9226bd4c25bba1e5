// The text model: line tables, offset conversion at character boundaries, mapping through
// changes, and the round trip of a change and its inverse over random texts.

#include "editor_testing.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace ui::editor;

namespace {

const QString emoji = QStringLiteral("\U0001F600");          // two UTF-16 units
const QString eAcute = QStringLiteral("e\u0301");            // a letter with a combining mark
const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one character, 8 units

TEST(TextModel, LineTables) {
    struct Case {
        QString text;
        QList<qint64> starts, ends;
    };
    const Case cases[] = {
        {"", {0}, {0}},
        {"a\n", {0, 2}, {1, 2}},
        {"a\r\nb", {0, 3}, {2, 4}},
        {"ab\n\ncd", {0, 3, 4}, {2, 3, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const LineIndex index(c.text);
        EXPECT_EQ(index.lineStarts(), c.starts);
        EXPECT_EQ(index.lineEnds(), c.ends);
        // Every offset (also out of range) lies on the line that lineRange finds by scanning.
        for (qint64 offset = -2; offset <= c.text.size() + 2; ++offset) {
            const TextSpan scanned = lineRange(offset, c.text);
            EXPECT_EQ(index.lineRange(offset), scanned) << offset;
        }
    }
    const LineIndex twoLines(QStringLiteral("a\n"));
    EXPECT_EQ(twoLines.lineIndex(1), 0);  // the line feed belongs to the line it ends
    EXPECT_EQ(twoLines.lineIndex(2), 1);
    EXPECT_EQ(twoLines.lineIndex(99), 1);
    EXPECT_EQ(twoLines.lineIndex(-5), 0);
    EXPECT_EQ(lineText(5, QStringLiteral("ab\r\ncd\nef")), QStringLiteral("cd"));
    EXPECT_EQ(lineText(1, QStringLiteral("ab\r\ncd")), QStringLiteral("ab\r"));
}

TEST(TextModel, OffsetsMoveOntoCharacterBoundaries) {
    struct Case {
        QString text;
        TextSpan span;
        TextSpan expected;
    };
    const Case cases[] = {
        {"x" + emoji, {1, 2}, {1, 3}},             // half an emoji widens to the whole
        {"x" + emoji + "y", {2, 2}, {1, 3}},       // an empty span inside it too
        {"a" + eAcute + "b", {2, 3}, {1, 3}},      // the mark never leaves its letter
        {"a" + eAcute + "b", {1, 2}, {1, 3}},
        {family + "!", {3, 5}, {0, 8}},            // a joined sequence is one character
        {"abc", {1, 99}, {1, 3}},                  // clamped into the text
        {"abc", {5, 9}, {3, 3}},
        {"a\r\nb", {0, 2}, {0, 2}},                // a line ends between CR and LF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(snappedSpan(c.span, c.text), c.expected);
    }
    const QString text = "x" + emoji;
    EXPECT_EQ(stringPosition(2, AssociationBias::Left, text), 1);
    EXPECT_EQ(stringPosition(2, AssociationBias::Right, text), 3);
    EXPECT_EQ(stringPosition(-4, AssociationBias::Right, text), 0);
    EXPECT_EQ(stringPosition(40, AssociationBias::Left, text), 3);
    EXPECT_EQ(stringPosition(2, AssociationBias::Right, "a" + eAcute), 3);
}

TEST(TextModel, MappingThroughAChange) {
    const TextChange insertXY = TextChange::insertion(QStringLiteral("XY"), 2);
    EXPECT_EQ(insertXY.map(2, AssociationBias::Right), 4);
    EXPECT_EQ(insertXY.map(2, AssociationBias::Left), 2);
    EXPECT_EQ(EditorState(QStringLiteral("abcd"), Selection::caret(2)).applying(insertXY).selection, Selection::caret(4));

    const TextChange replace{TextSpan(1, 3), QStringLiteral("Z")};
    struct Case {
        qint64 offset;
        qint64 left, right;
    };
    for (const Case& c : {Case{0, 0, 0}, {1, 1, 2}, {2, 1, 2}, {3, 1, 2}, {4, 3, 3}}) {
        EXPECT_EQ(replace.map(c.offset, AssociationBias::Left), c.left) << c.offset;
        EXPECT_EQ(replace.map(c.offset, AssociationBias::Right), c.right) << c.offset;
    }
    EXPECT_EQ(replace.applied(QStringLiteral("abcd")), QStringLiteral("aZd"));
    EXPECT_EQ(Selection(3, 0).mapped(replace, AssociationBias::Left), Selection(1, 0));

    const TextChange deletion{TextSpan(1, 3), QString()};
    EXPECT_EQ(deletion.delta(), -2);
    EXPECT_EQ(deletion.replacementLength(), 0);
    EXPECT_EQ(deletion.insertedRange(), TextSpan(1, 1));
}

TEST(TextModel, EditorStates) {
    const EditorState abc(QStringLiteral("abc"));
    EXPECT_EQ(abc.selection, Selection::caret(3));
    EXPECT_EQ(abc.length(), 3);

    const EditorState backwards(QStringLiteral("abcd"), Selection(3, 1));
    const EditorState typed = backwards.replacingSelection(QStringLiteral("XYZ"));
    EXPECT_EQ(typed.text, QStringLiteral("aXYZd"));
    EXPECT_EQ(typed.selection, Selection::caret(4));

    const EditorState replaced = abc.replacing(TextSpan(0, 1), emoji);
    EXPECT_EQ(replaced.text, emoji + "bc");
    EXPECT_EQ(replaced.selection, Selection::caret(2));

    // An explicit selection wins over the mapped one.
    EXPECT_EQ(abc.applying(TextChange::insertion("!", 0), Selection(0, 1)).selection, Selection(0, 1));
}

TEST(TextModel, SpansAndSelections) {
    EXPECT_TRUE(TextSpan(0, 2).intersects(TextSpan(2, 4)));
    EXPECT_TRUE(TextSpan(2, 2).intersects(TextSpan(0, 2)));
    EXPECT_FALSE(TextSpan(0, 2).intersects(TextSpan(3, 4)));
    EXPECT_FALSE(TextSpan(0, 2).contains(2));
    EXPECT_FALSE(TextSpan(1, 1).contains(1));
    EXPECT_EQ(TextSpan::fromLocationLength(3, 4), TextSpan(3, 7));
    EXPECT_EQ(TextSpan(3, 7).locationLength(), std::make_pair(qint64(3), qint64(4)));
    EXPECT_EQ(Selection(5, 2).range(), TextSpan(2, 5));
    EXPECT_EQ(Selection(TextSpan(2, 5)), Selection(2, 5));
    EXPECT_EQ(qHash(Selection(1, 2)), qHash(Selection(1, 2)));
}

TEST(TextModel, AChangeOnUnsnappedOffsetsIsUndoneByItsInverse) {
    const QString text = "a" + emoji + "b";
    const TextChange change{TextSpan(2, 3), QStringLiteral("Q")};  // starts inside the emoji
    const QString changed = change.applied(text);
    EXPECT_EQ(changed, QStringLiteral("aQb"));
    EXPECT_EQ(change.inverted(text).applied(changed), text);
    EXPECT_EQ(change.normalized(text).range, TextSpan(1, 3));
}

TEST(TextModel, AnInverseGivesBackCharactersTheReplacementJoined) {
    // In the new text a replacement that starts with a combining mark or a joiner joins the
    // character before it, and a mark left at the start of the text after an insertion joins the
    // inserted text; undoing gives back both sides as they were.
    const QString mark = QStringLiteral("\u0301");
    const QString joiner = QStringLiteral("\u200D");
    const struct {
        const char* what;
        QString text;
        TextChange change;
        QString changed;
    } cases[] = {
        {"insertion before a leading mark", mark + "ab", TextChange::insertion("x", 0), "x" + mark + "ab"},
        {"insertion before a mark at a line start", "a\n" + mark, TextChange::insertion("x", 2), "a\nx" + mark},
        {"deletion that leaves a mark after a letter", "a\n" + mark + "b", {TextSpan(1, 2), ""}, "a" + mark + "b"},
        {"replacement starting with a mark", "ab", {TextSpan(1, 2), mark + "c"}, "a" + mark + "c"},
        {"replacement of a whole text by marks", "ab", {TextSpan(0, 2), mark + mark}, mark + mark},
        {"replacement ending in a joiner", emoji + "x" + emoji, {TextSpan(2, 3), joiner}, emoji + joiner + emoji},
        {"insertion of a mark inside a family", family, TextChange::insertion(mark, 8), family + mark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString changed = c.change.applied(c.text);
        EXPECT_EQ(changed, c.changed);
        const TextChange inverse = c.change.inverted(c.text);
        EXPECT_EQ(inverse.applied(changed), c.text);
        // The inverse's range lies on whole characters of the new text, so applying it replaces
        // exactly that range.
        EXPECT_EQ(snappedSpan(inverse.range, changed), inverse.range);
        // A selection mapped through the change stays inside the new text.
        const EditorState state = EditorState(c.text).applying(c.change);
        EXPECT_LE(state.selection.range().upperBound, state.length());
    }
}

// Random texts of ASCII, line feeds, emoji, combining sequences and joined sequences; random
// changes on them. Applying a change and then its inverse gives back the text.
TEST(TextModel, PropertyChangeThenInverseGivesBackTheText) {
    // Lone combining marks and joiners join whatever comes to stand before them.
    const QStringList pieces = {"a", "b", " ", "\n", "*", emoji, eAcute, family, "\u00e4", "\u00a0", "#", "\u0301", "\u200D"};
    QRandomGenerator random(27);
    const auto randomText = [&](int maxPieces) {
        QString s;
        const int count = random.bounded(maxPieces + 1);
        for (int i = 0; i < count; ++i) s += pieces[random.bounded(int(pieces.size()))];
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        const QString text = randomText(12);
        const qint64 a = random.bounded(int(text.size()) + 3);
        const qint64 b = random.bounded(int(text.size()) + 3);
        const TextChange change{TextSpan(qMin(a, b), qMax(a, b)), randomText(4)};
        const QString changed = change.applied(text);
        const QString back = change.inverted(text).applied(changed);
        ASSERT_EQ(back, text) << "round " << round;
        // Mapping stays inside the new text.
        for (qint64 offset = 0; offset <= text.size(); ++offset) {
            const qint64 mapped = change.normalized(text).map(offset, AssociationBias::Right);
            ASSERT_GE(mapped, 0);
            ASSERT_LE(mapped, changed.size());
        }
    }
}

}  // namespace
