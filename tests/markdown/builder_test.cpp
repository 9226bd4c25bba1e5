// The built document read back as data: block texts and formats, char formats, the marks of
// decorations, code languages and attachments, and where the layout puts columns and markers.

#include "common/pictures.h"
#include "markdown/attributed_builder.h"
#include "markdown/code_regions.h"
#include "markdown/system_colors.h"
#include "model_values.h"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <cmath>
#include <gtest/gtest.h>

using namespace markdown_test;
using Named = AsideKind::Named;
using Deco = MarkdownBlockDecoration;

namespace {

// QTextDocument keeps a line break inside a block as U+2028, and QTextBlock::text() returns it
// unchanged. Expected block texts therefore use this character, while toPlainText() turns it back
// into a line feed.
const QChar kLs(0x2028);
// U+FFFC is the one character a text document holds in place of an inline object, so a picture
// counts as a single position in block texts and offsets.
const QChar kObject(QChar::ObjectReplacementCharacter);

// Fixes the colours that the tests tell apart, so that a heading, body text, a link and code
// cannot pass for one another whatever palette the platform has. Both build() and the expectations
// call it, so each call has to give the same values.
MarkdownTextTheme testTheme() {
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, QColor(10, 10, 10));
    palette.setColor(QPalette::PlaceholderText, QColor(120, 120, 120));
    palette.setColor(QPalette::Link, QColor(0, 0, 200));
    // The palette must be filled before this call, because the standard theme is made from it. The
    // two colours below are then set on the theme itself.
    MarkdownTextTheme t = MarkdownTextTheme::standard(palette);
    t.headingColor = QColor(20, 0, 0);
    t.inlineCodeForeground = QColor(0, 90, 0);
    return t;
}

// Owns a built document that is already laid out, and reads it by block number. The accessors
// return Qt handles into the document, so a QTextBlock taken from here must not outlive the Built.
struct Built {
    std::unique_ptr<QTextDocument> doc;

    explicit Built(std::unique_ptr<QTextDocument> d, qreal width = 800) : doc(std::move(d)) {
        // The width has to come first, as it decides where lines wrap. Asking for the document
        // size then makes Qt finish a layout it otherwise does lazily; without it xOf() could find
        // blocks that have no lines yet.
        doc->setTextWidth(width);
        doc->documentLayout()->documentSize();
    }
    int count() const { return doc->blockCount(); }
    // A number past the end gives an invalid block whose text is empty, not an error. That is why
    // tests assert the block count or the full list of texts before they index.
    QTextBlock block(int i) const { return doc->findBlockByNumber(i); }
    QString text(int i) const { return block(i).text(); }
    QTextBlockFormat format(int i) const { return block(i).blockFormat(); }
    std::optional<Deco> decoration(int i) const { return blockDecoration(format(i)); }
    // The format of the character at a position of block i.
    QTextCharFormat charAt(int i, int offset) const {
        // QTextCursor::charFormat() describes the character before the cursor, hence the + 1: for
        // offset 0 in a block at position 5 the cursor goes to 6 and reads character 5. An empty
        // block has no such character, so its format is read through block(i).charFormat()
        // instead.
        QTextCursor c(doc.get());
        c.setPosition(block(i).position() + offset + 1);
        return c.charFormat();
    }
    QStringList texts() const {
        QStringList out;
        // Even an empty document has one block, so the list has at least one entry, and an empty
        // last block shows up as an empty string.
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) out << b.text();
        return out;
    }
    // Where the layout puts the character at a position of block i.
    qreal xOf(int i, int offset) const {
        // cursorToX() is relative to the layout, so the layout's own position is added to get
        // document coordinates. An offset equal to the text length is allowed and gives the right
        // edge of the last character.
        const QTextBlock b = block(i);
        const QTextLine line = b.layout()->lineForTextPosition(offset);
        return b.layout()->position().x() + line.cursorToX(offset);
    }
};

// Lays out at the default width of 800. Without a renderer, formulas stay readable text instead of
// becoming pictures.
Built build(const MarkdownContent& content, const MarkdownAttachmentRendering* renderer = nullptr) {
    return Built(MarkdownAttributedBuilder(testTheme(), renderer).build(content));
}

qreal px(const QFont& f) { return pixelSize(f); }

// Draws every image and formula as a 40×12 picture with baseline offset −3, and counts asks.
struct CountingRenderer : MarkdownAttachmentRendering {
    // Mutable because renderAttachment() is const in the interface but still has to count its
    // calls.
    mutable int asked = 0;
    std::optional<MarkdownRenderedImage> renderAttachment(const MarkdownAttachment&, const MarkdownTextTheme&) const override {
        ++asked;
        // The picture does not depend on the attachment or the theme, so a size of 40×12 found in
        // the document can only have come through the renderer.
        QImage image(40, 12, QImage::Format_ARGB32);
        image.fill(Qt::red);
        return MarkdownRenderedImage{image, QSizeF(40, 12), -3};
    }
};

}  // namespace

TEST(Theme, StandardFiguresDerivedSizesAndEquality) {
    const MarkdownTextTheme t = MarkdownTextTheme::standard(QGuiApplication::palette());
    EXPECT_DOUBLE_EQ(px(t.baseFont), 16);
    EXPECT_NEAR(px(t.codeFont), 14.72, 1e-9);
    // Checks what the font really draws rather than the family it asks for, since a missing family
    // is silently replaced. On failure the message names the family that was resolved.
    EXPECT_TRUE(testing_support::drawsMonospaced(t.codeFont)) << QFontInfo(t.codeFont).family().toStdString();
    EXPECT_EQ(t.paragraphSpacing, 12);
    EXPECT_EQ(t.lineHeightMultiple, 1.2);
    EXPECT_EQ(t.indentStep, 22);
    EXPECT_EQ(t.codeBlockPadding, 12);
    EXPECT_EQ(t.codeBlockVerticalPadding, 8);
    EXPECT_EQ(t.codeBlockCornerRadius, 8);
    EXPECT_EQ(t.quoteBarWidth, 3);
    EXPECT_EQ(t.headingWeight, QFont::Bold);
    // The base size 16 times 1.7, 1.45, 1.28, 1.15, 1.07 and 1.0, for levels 1 to 6.
    const std::vector<qreal> standardSizes{27.2, 23.2, 20.48, 18.4, 17.12, 16};
    // Asserted, not just expected, because the loop below indexes six entries.
    ASSERT_EQ(t.headingSizes.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(t.headingSizes[i], standardSizes[i], 1e-9);

    MarkdownTextTheme big = t;
    big.baseFont = markdownSystemFont(18);
    // Changing the base font does not touch the heading sizes; they follow only when this is
    // called. With 18 the first becomes 18 × 1.7 = 30.6.
    big.deriveHeadingSizes();
    const std::vector<qreal> expected{18 * 1.7, 18 * 1.45, 18 * 1.28, 18 * 1.15, 18 * 1.07, 18 * 1.0};
    EXPECT_EQ(big.headingSizes, expected);  // the exact double products
    // Given sizes stay when the base font changes later.
    MarkdownTextTheme given = t;
    given.headingSizes = {40, 30, 20, 10, 5, 1};
    given.baseFont = markdownSystemFont(30);
    EXPECT_EQ(given.headingSizes[0], 40);
    // Levels count from 1, so headingFont(1) uses headingSizes[0]. It returns 40 although the base
    // font is now 30, so the stored size is used as it is.
    EXPECT_DOUBLE_EQ(px(given.headingFont(1)), 40);

    // Two themes made separately from the same palette are equal, so the comparison goes by value.
    EXPECT_EQ(MarkdownTextTheme::standard(QGuiApplication::palette()), t);
    MarkdownTextTheme other = t;
    other.indentStep = 23;
    EXPECT_NE(other, t);
    other = t;
    other.ruleColor = Qt::red;
    EXPECT_NE(other, t);
    other = t;
    // NaN is unequal to itself, so a theme holding one differs even from itself. This shows that
    // the spacing is compared as a plain number, with no shortcut for the same object.
    other.paragraphSpacing = std::nan("");
    EXPECT_NE(other, other);
}

TEST(Builder, DocumentEndsWithoutItsLastLineFeed) {
    // No content still leaves the single empty block that a QTextDocument cannot be without.
    EXPECT_EQ(build(doc({})).texts(), QStringList{QString()});
    const Built word = build(doc({para({txt("Wort")})}));
    EXPECT_EQ(word.texts(), QStringList{QStringLiteral("Wort")});
    EXPECT_EQ(word.doc->toPlainText(), QStringLiteral("Wort"));
    // Only one line feed goes: a code block whose code ends with two keeps one inside it.
    const Built code = build(doc({para({txt("a")}), codeBlock(std::nullopt, "x\n\n")}));
    EXPECT_EQ(code.texts(), (QStringList{QStringLiteral("a"), QStringLiteral("x") + kLs}));
    // A line feed inside a block (hard break, multi-line code) stays in that block.
    const Built lines = build(doc({para({txt("a"), hard(), txt("b"), soft(), txt("c")}), codeBlock(std::nullopt, "1\n2\n")}));
    // The hard break becomes a U+2028 and the soft break a plain space, so "a", "b" and "c" share
    // one block. The code loses its final line feed and keeps the one between 1 and 2.
    EXPECT_EQ(lines.texts(), (QStringList{QStringLiteral("a") + kLs + QStringLiteral("b c"), QStringLiteral("1") + kLs + QStringLiteral("2")}));
}

TEST(Builder, ParagraphsAndHeadings) {
    const MarkdownTextTheme t = testTheme();
    // Levels outside 1 to 6 are clamped: 0 gets the size of level 1 (27.2) and 9 the size of level
    // 6 (16).
    const Built b = build(doc({heading(0, {txt("null")}), heading(9, {txt("neun")}), heading(3, {txt("drei")}), para({txt("p")})}));
    ASSERT_EQ(b.count(), 4);
    EXPECT_NEAR(px(b.charAt(0, 0).font()), 27.2, 1e-6);
    EXPECT_NEAR(px(b.charAt(1, 0).font()), 16, 1e-6);
    EXPECT_NEAR(px(b.charAt(2, 0).font()), 20.48, 1e-6);
    EXPECT_EQ(b.charAt(0, 0).fontWeight(), QFont::Bold);
    EXPECT_EQ(b.charAt(0, 0).foreground().color(), t.headingColor);
    for (int i = 0; i < 3; ++i) {
        // Space before a heading adds to the space after the block above (the layout would
        // take only the larger of the two).
        EXPECT_EQ(b.format(i).topMargin(), i == 0 ? 6 : 6 + 12) << i;
        // Headings keep the normal paragraph spacing of 12 below. Only the space above is special:
        // 6 for the first block, 18 for a heading that follows another block.
        EXPECT_EQ(b.format(i).bottomMargin(), 12) << i;
    }
    const QTextBlockFormat p = b.format(3);
    EXPECT_EQ(p.topMargin(), 0);
    EXPECT_EQ(p.bottomMargin(), 12);
    EXPECT_EQ(p.lineHeightType(), QTextBlockFormat::ProportionalHeight);
    // Qt takes proportional line height in percent, so the theme's factor of 1.2 arrives as 120.
    EXPECT_EQ(p.lineHeight(), 120);
    EXPECT_EQ(p.leftMargin(), 0);
    EXPECT_EQ(b.charAt(3, 0).foreground().color(), t.textColor);
    EXPECT_FALSE(b.decoration(3));
}

TEST(Builder, CodeBlocksCarryDecorationAndLanguage) {
    const MarkdownTextTheme t = testTheme();
    // One code block and the block text expected for it. The language distinguishes nullopt, where
    // no language was given, from an empty string.
    struct Case {
        const char* what;
        std::optional<QString> language;
        const char* code;
        QString text;
    };
    const Case cases[] = {
        {"with language", QStringLiteral("Swift"), "let x = 1\nlet y\n", QStringLiteral("let x = 1") + kLs + QStringLiteral("let y")},
        {"without language", std::nullopt, "plain", QStringLiteral("plain")},
        {"empty language", QString(), "x\n", QStringLiteral("x")},
        {"empty code", QStringLiteral("js"), "", QString()},
    };
    for (const auto& c : cases) {
        // The paragraph after the code keeps the code block from being the last one, so its final
        // line feed is dropped as part of the block and not by the trimming at the document's end.
        const Built b = build(doc({codeBlock(c.language, c.code), para({txt("after")})}));
        ASSERT_EQ(b.count(), 2) << c.what;
        EXPECT_EQ(b.text(0), c.text) << c.what;
        EXPECT_EQ(b.decoration(0), Deco::codeBlock(c.language)) << c.what;
        const QTextBlockFormat f = b.format(0);
        // At the outermost level the margins are just the code block padding. Inside a list the
        // indentation is added to it.
        EXPECT_EQ(f.leftMargin(), 12) << c.what;
        EXPECT_EQ(f.rightMargin(), 12) << c.what;
        EXPECT_EQ(f.bottomMargin(), 12) << c.what;
        // Code does not take the 1.2 line height that paragraphs have.
        EXPECT_EQ(f.lineHeightType(), QTextBlockFormat::SingleHeight) << c.what;
        if (c.text.isEmpty()) {
            // Only the line feed: the block is empty, takes the code font, and has no language.
            EXPECT_TRUE(b.block(0).begin().atEnd()) << c.what;
            EXPECT_EQ(b.block(0).charFormat().font().family(), t.codeFont.family()) << c.what;
        } else {
            const QTextCharFormat cf = b.charAt(0, 0);
            // The property is present even without a language and then holds an empty string. That
            // marks the characters as code, while the decoration keeps the language as it was
            // given.
            EXPECT_EQ(cf.property(CodeLanguageProperty), QVariant(c.language.value_or(QString()))) << c.what;
            EXPECT_EQ(cf.font().family(), t.codeFont.family()) << c.what;
            EXPECT_EQ(cf.foreground().color(), t.inlineCodeForeground) << c.what;
        }
        // The language belongs to the code's characters and must not spill onto the block's own
        // char format.
        EXPECT_FALSE(b.block(0).charFormat().hasProperty(CodeLanguageProperty)) << c.what;
        EXPECT_FALSE(b.decoration(1)) << c.what;
    }
    // Adjacent code blocks stay two regions; a block without a language has none.
    const Built two = build(doc({codeBlock(std::nullopt, "a\nb\n"), codeBlock(QStringLiteral("c"), "d"), codeBlock(std::nullopt, "")}));
    const auto regions = MarkdownSyntaxHighlighting::codeRegions(two.doc.get());
    ASSERT_EQ(regions.size(), 2u);
    // Positions and lengths count document characters: "a", the line separator and "b" fill 0 to
    // 2, the block separator is at 3, and "d" starts at 4. The region's text has a line feed where
    // the document holds U+2028.
    EXPECT_EQ(regions[0], (MarkdownCodeRegion{0, 3, std::nullopt, QStringLiteral("a\nb")}));
    EXPECT_EQ(regions[1], (MarkdownCodeRegion{4, 1, QStringLiteral("c"), QStringLiteral("d")}));
    // The temporary Built lives until the end of the whole expression, so the document pointer
    // stays valid during the call.
    EXPECT_TRUE(MarkdownSyntaxHighlighting::codeRegions(build(doc({para({txt("x")})})).doc.get()).empty());
}

TEST(Builder, RaggedTableNestedOnceHasItsColumnsWhereTheTabsSay) {
    const MarkdownTextTheme t = testTheme();
    // Header with one cell, body rows with three and two: three columns, missing cells empty.
    const B tbl = table(row({{txt("Kopf")}}), {row({{txt("a")}, {txt("lange Zelle"), hard(), txt("x")}, {txt("c")}}), row({{txt("dd")}, {txt("e")}})},
                        {TableAlignment::None});
    // Block 0 is the item's paragraph, 1 to 3 are the table's rows, and 4 is the paragraph after
    // the list.
    const Built b = build(doc({bullets({item({para({txt("Punkt")}), tbl})}), para({txt("danach")})}));
    ASSERT_EQ(b.count(), 5);
    // The widest row decides that there are three columns, so each row gets two tabs, also where
    // its cells are missing.
    EXPECT_EQ(b.text(1), QStringLiteral("Kopf\t\t"));
    // A row must stay on one line of its block, so the hard break inside the cell becomes a space.
    EXPECT_EQ(b.text(2), QStringLiteral("a\tlange Zelle x\tc"));
    EXPECT_EQ(b.text(3), QStringLiteral("dd\te\t"));
    // Header cells are set bold and are wider for it, so they have to be measured with the bold
    // font.
    const QFont bold = withTraits(t.baseFont, true, false);
    auto w = [](const QFont& f, const char* s) { return QFontMetricsF(f).horizontalAdvance(QString::fromUtf8(s)); };
    // The table belongs to a list item at the top level, so it starts one indent step of 22 in.
    const qreal x0 = 22;
    // A column is as wide as its widest cell, and the next one starts 18 after it. "Kopf" is
    // measured in bold against "a" and "dd" in the normal font.
    const qreal x1 = x0 + std::max({w(bold, "Kopf"), w(t.baseFont, "a"), w(t.baseFont, "dd")}) + 18;
    const qreal x2 = x1 + std::max(w(t.baseFont, "lange Zelle x"), w(t.baseFont, "e")) + 18;
    EXPECT_NEAR(b.xOf(2, 0), x0, 0.5);
    EXPECT_NEAR(b.xOf(2, 2), x1, 0.5);
    // Offset 16 is the "c": the "a" and its tab take 0 and 1, the 13 characters of "lange Zelle x"
    // take 2 to 14, and the second tab is at 15.
    EXPECT_NEAR(b.xOf(2, 16), x2, 0.5);
    EXPECT_NEAR(b.xOf(3, 3), x1, 0.5);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(b.decoration(i), Deco::table(3)) << i;
        EXPECT_EQ(b.format(i).leftMargin(), x0) << i;
        // Rows follow one another without a gap, and only the last one carries the paragraph
        // spacing, so that the table reads as one unit.
        EXPECT_EQ(b.format(i).bottomMargin(), i == 3 ? 12 : 0) << i;
    }
    EXPECT_EQ(b.charAt(1, 0).fontWeight(), QFont::Bold);
    EXPECT_EQ(b.charAt(2, 0).fontWeight(), QFont::Normal);
    // A table without cells renders nothing.
    EXPECT_EQ(build(doc({para({txt("a")}), table(row({}), {row({})}, {}), para({txt("b")})})).texts(),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

// "---:" ends a column's cells at the column's right edge and ":---:" centres them in it, the
// first column (which no tab precedes) among them; a column without a mark stays left-aligned,
// and the row's text is the same.
TEST(Builder, RightAlignedAndCentredColumnsSetTheirCellsSo) {
    const MarkdownTextTheme t = testTheme();
    const QFont bold = withTraits(t.baseFont, true, false);
    auto w = [](const QFont& f, const QString& s) { return QFontMetricsF(f).horizontalAdvance(s); };
    // Between them the cases put right, none and centre in the first column, which has no tab
    // before it to carry an alignment.
    const struct {
        const char* what;
        std::vector<TableAlignment> alignments;
    } cases[] = {
        {"right, centre, none", {TableAlignment::Right, TableAlignment::Center, TableAlignment::None}},
        {"none, right, centre", {TableAlignment::None, TableAlignment::Right, TableAlignment::Center}},
        {"centre, left, right", {TableAlignment::Center, TableAlignment::Left, TableAlignment::Right}},
    };
    // The long and short cells are spread over different rows, so a column's width cannot be read
    // off any single row.
    const QStringList header{QStringLiteral("Betrag"), QStringLiteral("Anteil"), QStringLiteral("Notiz")};
    const QStringList body{QStringLiteral("12.345,00 €"), QStringLiteral("7 %"), QStringLiteral("x")};
    const QStringList shortBody{QStringLiteral("5 €"), QStringLiteral("100 %"), QStringLiteral("eine längere Notiz")};
    for (const auto& c : cases) {
        const auto cells = [](const QStringList& texts) {
            std::vector<Inlines> out;
            for (const QString& s : texts) out.push_back({I::makeText(s)});
            return row(out);
        };
        const Built b = build(doc({table(cells(header), {cells(body), cells(shortBody)}, c.alignments)}));
        ASSERT_EQ(b.count(), 3) << c.what;
        // Alignment must come from the layout alone: no padding characters may end up in the row's
        // text.
        EXPECT_EQ(b.text(1), body.join(QLatin1Char('\t'))) << c.what;
        const QList<QStringList> rows{header, body, shortBody};
        // Works out the column widths independently of the builder, as the widest cell of each
        // column, with row 0 measured in bold.
        std::vector<qreal> widths(3, 0);
        for (int r = 0; r < 3; ++r)
            for (int j = 0; j < 3; ++j) widths[j] = std::max(widths[j], w(r == 0 ? bold : t.baseFont, rows[r][j]));
        qreal start = 0;
        for (int j = 0; j < 3; ++j) {
            for (int r = 0; r < 3; ++r) {
                int from = 0;
                // Offset of cell j in the row's text: the lengths of the cells before it plus one
                // tab for each. In the first body row the third cell starts at 11 + 1 + 3 + 1 =
                // 16.
                for (int k = 0; k < j; ++k) from += int(rows[r][k].size()) + 1;
                const qreal cell = w(r == 0 ? bold : t.baseFont, rows[r][j]);
                // The right edge is read at the offset just behind the cell's last character,
                // which is before the tab that follows, so the gap to the next column is not
                // counted.
                const qreal left = b.xOf(r, from), right = b.xOf(r, from + int(rows[r][j].size()));
                EXPECT_NEAR(right - left, cell, 1.0) << c.what << " row " << r << " column " << j;
                switch (c.alignments[j]) {
                case TableAlignment::Right: EXPECT_NEAR(right, start + widths[j], 1.0) << c.what << " row " << r << " column " << j; break;
                case TableAlignment::Center:
                    EXPECT_NEAR((left + right) / 2, start + widths[j] / 2, 1.0) << c.what << " row " << r << " column " << j;
                    break;
                // Covers both an explicit left alignment and none, which must look the same.
                default: EXPECT_NEAR(left, start, 1.0) << c.what << " row " << r << " column " << j; break;
                }
            }
            // The table is not nested, so the first column starts at 0 and each later one 18
            // behind the full width of the column before, however short a row's own cell is.
            start += widths[j] + 18;
        }
    }
}

// Laying a row of many columns out on one endless line costs many times its layout at a real
// width: a built document is laid out only once it is given one, and then wraps the row.
TEST(Builder, AWideTableIsLaidOutOnlyAtAWidth) {
    // The gaps between 2000 columns alone come to about 36,000 units on one line, against a width
    // of 800.
    std::vector<Inlines> cells;
    for (int c = 0; c < 2000; ++c) cells.push_back({MarkdownInline::makeText(QString(QChar(u'a' + c % 26)))});
    // The document is taken straight from the builder, because Built would set a width at once.
    // The local variable hides the helper doc(), which is why that one is called with its
    // namespace.
    auto doc = MarkdownAttributedBuilder(testTheme()).build(markdown_test::doc({table(row(cells), {row(cells)}, {})}));
    // No lines at all means that building did not trigger a layout.
    for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next()) EXPECT_EQ(b.layout()->lineCount(), 0);
    const Built b(std::move(doc), 800);
    const QTextLayout* head = b.block(0).layout();
    ASSERT_GT(head->lineCount(), 10);
    // The half unit allows for rounding in the line widths.
    EXPECT_LE(head->boundingRect().width(), 800.5);
    // Wrapping happens only in the layout: the text still has one tab between each pair of
    // neighbouring cells.
    EXPECT_EQ(b.text(1).count(QLatin1Char('\t')), 1999);
}

TEST(Builder, RunsWithoutAPlaceToBreakGetOneEveryRunLength) {
    // A zero-width space after every 256 units that offer no place to break a line, so that
    // laying out a very long word stays linear; never inside a character, never where a space,
    // a hyphen or a line break already offers one.
    const QChar zwsp(0x200B);
    const QString a256(256, QLatin1Char('a'));
    // A letter, then letters with a mark: the 257th unit is a mark.
    const QString marked = QStringLiteral("x") + QStringLiteral("e\u0301").repeated(200);
    // In the marked word index 256 is an accent, so a break after 256 units would part it from its
    // letter; the space goes in after 257. The remaining 144 units need none.
    const struct {
        const char* what;
        MarkdownContent content;
        QString text;  // with the spaces the builder adds
    } cases[] = {
        {"a run of exactly the length", doc({para({I::makeText(a256)})}), a256},
        {"longer runs", doc({para({I::makeText(a256 + a256 + "b")})}), a256 + zwsp + a256 + zwsp + "b"},
        {"counted across styles", doc({para({I::makeText(a256.left(200)), strong({I::makeText(a256.left(100))})})}),
         a256.left(200) + a256.left(56) + zwsp + a256.left(44)},
        {"spaces, hyphens and line breaks end a run",
         doc({para({I::makeText(a256 + " " + a256 + "-" + a256), hard(), I::makeText(a256)})}),
         a256 + " " + a256 + "-" + a256 + "\n" + a256},
        {"no-break spaces are no place to break", doc({para({I::makeText(a256 + QChar(QChar::Nbsp) + "b")})}), a256 + zwsp + " b"},
        {"never inside a letter with its mark", doc({para({I::makeText(marked)})}), marked.left(257) + zwsp + marked.mid(257)},
        {"each block counts anew", doc({para({I::makeText(a256)}), para({I::makeText(a256)})}), a256 + "\n" + a256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // toPlainText() returns line and block separators as line feeds and a no-break space as an
        // ordinary space, but keeps the zero-width ones. That is why the no-break case expects a
        // normal space before its "b".
        EXPECT_EQ(build(c.content).doc->toPlainText(), c.text);
    }
}

TEST(Builder, ListMarkersAndIndentation) {
    const MarkdownTextTheme t = testTheme();
    // Mixes the cases that affect markers: a start number other than 1, a task inside a numbered
    // list, an item with several blocks, one that starts with code, an empty one and a negative
    // number.
    const Built b = build(doc({
        numbered(3, {item({para({txt("drei")})}), item({para({txt("vier")})}, true), item({para({txt("fünf")})})}),
        bullets({item({para({txt("oben")}), para({txt("zweiter Absatz")}), bullets({item({para({txt("innen")})})})}),
                 item({codeBlock(QStringLiteral("sh"), "ls")}, false), item({})}),
        numbered(-1, {item({para({txt("minus")})})}),
    }));
    // The checkbox takes the place of the "4." but the item still counts, so the next one is 5. An
    // item that starts with code gets its marker on a line of its own, and an empty item still
    // shows its bullet.
    const QStringList expected{QStringLiteral("3.\tdrei"), QStringLiteral("\u2611\tvier"), QStringLiteral("5.\tf\u00fcnf"),
                               QStringLiteral("\u2022\toben"), QStringLiteral("zweiter Absatz"), QStringLiteral("\u2022\tinnen"),
                               QStringLiteral("\u2610\t"), QStringLiteral("ls"), QStringLiteral("\u2022\t"), QStringLiteral("-1.\tminus")};
    EXPECT_EQ(b.texts(), expected);
    // Markers at depth × 22, text at (depth + 1) × 22; later blocks of an item one level deeper.
    EXPECT_NEAR(b.xOf(0, 0), 0, 0.5);
    // Offset 3 is the first letter of the item, after "3." and the tab.
    EXPECT_NEAR(b.xOf(0, 3), 22, 0.5);
    EXPECT_NEAR(b.xOf(4, 0), 22, 0.5);
    EXPECT_NEAR(b.xOf(5, 0), 22, 0.5);
    EXPECT_NEAR(b.xOf(5, 2), 44, 0.5);
    EXPECT_EQ(b.format(7).leftMargin(), 22 + 12);  // the task's code block, one level in
    EXPECT_EQ(b.decoration(7), Deco::codeBlock(QStringLiteral("sh")));
    // List items stand closer together than paragraphs: 0.35 of 12 is 4.2.
    EXPECT_EQ(b.format(0).bottomMargin(), 0.35 * 12);
    EXPECT_EQ(b.charAt(0, 0).foreground().color(), t.secondaryColor);
    EXPECT_EQ(b.charAt(0, 3).foreground().color(), t.textColor);
    // A long item wraps at the content column.
    const Built wrap(MarkdownAttributedBuilder(t).build(doc({bullets({item({para({txt("ein recht langer Punkt, der umbricht")})})})})), 120);
    const QTextLayout* layout = wrap.block(0).layout();
    // Asserted because the next check reads the second line.
    ASSERT_GE(layout->lineCount(), 2);
    EXPECT_NEAR(layout->lineAt(1).x(), 22, 0.5);
}

TEST(Builder, QuotesRecolourAndCalloutsTakeTheirAccent) {
    const MarkdownTextTheme t = testTheme();
    // Picks the light variants of the system colours, in keeping with the white window colour of
    // testTheme().
    const bool dark = false;
    const Built b = build(doc({
        quote({para({txt("zitiert "), link("https://x.org", {txt("Link")})}), codeBlock(QStringLiteral("py"), "x")}),  // 0, 1
        quote({}),                                                                                                    // 2
        quote({para({txt("[!WARNING] Achtung")})}),                                                                   // 3 title, 4
        quote({para({txt("[!caution]")})}),                                                                            // 5 title, 6 (empty)
        quote({para({txt("[!TIP]"), soft(), txt("Zeile zwei")})}),                                                    // 7 title, 8
        quote({para({txt("[!WAR-NING] x")})}),                                                                         // 9
        quote({para({txt("[!] x")})}),                                                                                 // 10
        quote({para({txt("[! NOTE] x")})}),                                                                            // 11
        aside(AsideKind::named(Named::Todo), {}),                                                                     // 12
        aside(AsideKind::custom(QStringLiteral("Hinweis")), {para({txt("h")})}),                                       // 13, 14
        bullets({item({para({txt("p")}), quote({para({txt("tief")})})})}),                                            // 15, 16
    }));
    const QStringList expected{QStringLiteral("zitiert Link"), QStringLiteral("x"), QString(),
                               QStringLiteral("Warning"), QStringLiteral("Achtung"),
                               QStringLiteral("caution"), QString(),
                               QStringLiteral("Tip"), QStringLiteral("Zeile zwei"),
                               QStringLiteral("[!WAR-NING] x"), QStringLiteral("[!] x"), QStringLiteral("[! NOTE] x"),
                               QStringLiteral("To Do"), QStringLiteral("Hinweis"), QStringLiteral("h"),
                               QStringLiteral("\u2022\tp"), QStringLiteral("tief")};
    // The checks below go by block number, so the test stops here if a block is missing or extra.
    ASSERT_EQ(b.texts(), expected);
    // A plain quote: one level in, secondary text, links and code keep their colours, no bar.
    EXPECT_EQ(b.format(0).leftMargin(), 22);
    EXPECT_EQ(b.charAt(0, 0).foreground().color(), t.secondaryColor);
    // Offset 8 is the "L" of the link, since "zitiert " fills 0 to 7.
    EXPECT_EQ(b.charAt(0, 8).foreground().color(), t.linkColor);
    EXPECT_EQ(b.charAt(0, 8).anchorHref(), QStringLiteral("https://x.org"));
    EXPECT_EQ(b.decoration(0), Deco::blockQuote(1));
    EXPECT_FALSE(b.format(0).hasProperty(DecorationBarProperty));
    // Code inside keeps font and language but carries the quote's decoration.
    EXPECT_EQ(b.decoration(1), Deco::blockQuote(1));
    // The block carries the quote's decoration instead of a code block's, so the language can be
    // found only on the characters.
    EXPECT_EQ(b.charAt(1, 0).property(CodeLanguageProperty).toString(), QStringLiteral("py"));
    EXPECT_EQ(b.charAt(1, 0).foreground().color(), t.inlineCodeForeground);
    // An empty quote still takes a line.
    EXPECT_EQ(b.decoration(2), Deco::blockQuote(1));
    EXPECT_EQ(b.format(2).leftMargin(), 22);

    // The range of blocks that one callout covers, from its title to its last block, and the
    // colour expected for it. Without a body both numbers are the same.
    struct Callout {
        int title;
        int last;
        QColor accent;
    };
    // A custom kind has no colour of its own and uses the secondary text colour.
    const Callout callouts[] = {{3, 4, systemColor(SystemColor::Red, dark)},    {5, 6, systemColor(SystemColor::Red, dark)},
                                {7, 8, systemColor(SystemColor::Green, dark)}, {12, 12, systemColor(SystemColor::Purple, dark)},
                                {13, 14, t.secondaryColor}};
    for (const auto& c : callouts) {
        EXPECT_EQ(b.charAt(c.title, 0).foreground().color(), c.accent) << c.title;
        EXPECT_EQ(b.charAt(c.title, 0).fontWeight(), QFont::Bold) << c.title;
        // The title keeps close to its body: 0.2 of 12 is 2.4.
        EXPECT_EQ(b.format(c.title).bottomMargin(), 0.2 * 12) << c.title;
        for (int i = c.title; i <= c.last; ++i) {
            EXPECT_EQ(b.decoration(i), Deco::blockQuote(1)) << i;
            // The accent is stored on each block from title to last, the empty body included, and
            // plain quotes lack this property altogether.
            EXPECT_EQ(b.format(i).property(DecorationBarProperty).value<QColor>(), c.accent) << i;
        }
    }
    // Only the title takes the accent; the body keeps the text colour of a plain quote.
    EXPECT_EQ(b.charAt(4, 0).foreground().color(), t.secondaryColor);
    // Rejected markers leave plain quotes with their text.
    for (int i : {9, 10, 11}) {
        EXPECT_EQ(b.decoration(i), Deco::blockQuote(1)) << i;
        EXPECT_FALSE(b.format(i).hasProperty(DecorationBarProperty)) << i;
    }
    // A quote inside a list item: its blocks at depth 2, level 2.
    EXPECT_EQ(b.decoration(16), Deco::blockQuote(2));
    // The list item and the quote each add one step of 22.
    EXPECT_EQ(b.format(16).leftMargin(), 44);
}

TEST(Builder, InlineRunsAndAttachmentFallbacks) {
    const MarkdownTextTheme t = testTheme();
    const Built b = build(doc({
        para({link("https://a.b/c", {em({strong({txt("x")})}), code("k")})}),    // 0
        para({strong({code("c")}), strike({txt("s")})}),                          // 1
        para({image("", "Alt"), txt(" "), image("", ""), txt(" "), image("bild.png", "B")}),  // 2
        para({txt("a "), math("x^2"), txt(" b")}),                                // 3
        mathBlock("\\frac{1}{2}"),                                                // 4
        mermaid("graph TD"),                                                      // 5
        para({link("not a url", {txt("kein")})}),                                 // 6
    }));
    const QTextCharFormat x = b.charAt(0, 0);
    EXPECT_EQ(x.fontWeight(), QFont::Bold);
    EXPECT_TRUE(x.fontItalic());
    EXPECT_TRUE(x.fontUnderline());
    EXPECT_EQ(x.foreground().color(), t.linkColor);
    EXPECT_EQ(x.anchorHref(), QStringLiteral("https://a.b/c"));
    const QTextCharFormat k = b.charAt(0, 1);
    EXPECT_EQ(k.font().family(), t.codeFont.family());
    EXPECT_TRUE(k.fontUnderline());
    EXPECT_EQ(k.anchorHref(), QStringLiteral("https://a.b/c"));
    // Code inside a link keeps the code colour, but still gets the link's underline and target.
    EXPECT_EQ(k.foreground().color(), t.inlineCodeForeground);
    EXPECT_EQ(k.background().color(), t.inlineCodeBackground);
    EXPECT_EQ(b.charAt(1, 0).fontWeight(), QFont::Normal);  // code drops bold
    EXPECT_TRUE(b.charAt(1, 1).fontStrikeOut());

    // An image without a source can never be loaded, so its alternative text appears in brackets,
    // which stay empty if there is none. One with a source becomes an object character.
    EXPECT_EQ(b.text(2), QStringLiteral("[Alt] [] ") + kObject);
    // "[Alt]", a space, "[]" and a space fill offsets 0 to 8, so the placeholder is at 9. It has a
    // null image and no size, but already knows its source and alternative text.
    const QTextCharFormat placeholder = b.charAt(2, 9);
    EXPECT_EQ(placeholder.objectType(), AttachmentObjectType);
    EXPECT_TRUE(placeholder.property(AttachmentImageProperty).value<QImage>().isNull());
    EXPECT_EQ(placeholder.property(AttachmentSizeProperty).toSizeF(), QSizeF(0, 0));
    EXPECT_EQ(attachment(placeholder), MarkdownAttachment::image(QStringLiteral("bild.png"), QStringLiteral("B")));

    EXPECT_EQ(b.text(3), QStringLiteral("a $x^2$ b"));
    // The fallback "$x^2$" occupies offsets 2 to 6, and each of its characters, the dollar signs
    // included, carries the attachment, so the formula can be found from anywhere in it.
    for (int i = 2; i <= 6; ++i) {
        EXPECT_EQ(attachment(b.charAt(3, i)), MarkdownAttachment::inlineMath(QStringLiteral("x^2"))) << i;
        EXPECT_EQ(b.charAt(3, i).font().family(), t.codeFont.family());
    }
    EXPECT_FALSE(attachment(b.charAt(3, 0)));
    // A formula in a block of its own falls back to its bare source, without the dollar signs an
    // inline one has.
    EXPECT_EQ(b.text(4), QStringLiteral("\\frac{1}{2}"));
    EXPECT_EQ(attachment(b.charAt(4, 0)), MarkdownAttachment::displayMath(QStringLiteral("\\frac{1}{2}")));
    // A diagram has no text fallback: even without a renderer it is an object character that
    // carries its source.
    EXPECT_EQ(b.text(5), QString(kObject));
    EXPECT_EQ(attachment(b.charAt(5, 0)), MarkdownAttachment::mermaid(QStringLiteral("graph TD")));
    EXPECT_EQ(b.charAt(6, 0).anchorHref(), QString());
    // A link whose target is not a usable address gets no target but still looks like a link.
    EXPECT_TRUE(b.charAt(6, 0).fontUnderline());

    // With a renderer: pictures with their bounds, asked once per element (also in tables).
    CountingRenderer renderer;
    const Built r = build(doc({para({math("a"), image("i.png", "")}), mathBlock("b"), mermaid("m"),
                               table(row({{math("c")}}), {}, {TableAlignment::None})}),
                          &renderer);
    EXPECT_EQ(renderer.asked, 4);
    // With a renderer the formula is a single object character rather than "$a$", which puts the
    // image right behind it at offset 1.
    const QTextCharFormat inlineMath = r.charAt(0, 0);
    EXPECT_EQ(inlineMath.objectType(), AttachmentObjectType);
    EXPECT_EQ(inlineMath.property(AttachmentSizeProperty).toSizeF(), QSizeF(40, 12));
    EXPECT_EQ(inlineMath.property(AttachmentBaselineProperty).toReal(), -3);
    // The renderer returned a baseline of -3 for the image as well, but the builder keeps it only
    // for the formula; the image takes just the size.
    EXPECT_FALSE(r.charAt(0, 1).hasProperty(AttachmentBaselineProperty));
    EXPECT_EQ(r.charAt(0, 1).property(AttachmentSizeProperty).toSizeF(), QSizeF(40, 12));
    EXPECT_EQ(r.text(1), QString(kObject));
}

TEST(Builder, ImageRequestsFittingAndHighlightColours) {
    // Images without a source are bracketed text, so there is nothing to request.
    const Built none = build(doc({para({image("", "a"), image("", "b")})}));
    EXPECT_TRUE(MarkdownImageAttachments::requests(none.doc.get()).empty());
    // Equal images next to each other are two requests, each with its own character.
    const Built two = build(doc({para({txt("x"), image("a.png", "A"), image("a.png", "A"), image("b.png", "")})}));
    const auto requests = MarkdownImageAttachments::requests(two.doc.get());
    ASSERT_EQ(requests.size(), 3u);
    // The "x" is at position 0 and the three images follow at 1, 2 and 3.
    EXPECT_EQ(requests[0].position, 1);
    EXPECT_EQ(requests[1].position, 2);
    EXPECT_EQ(requests[2].source, QStringLiteral("b.png"));
    // The placeholder is a cursor that selects exactly the image's one character, so a loaded
    // picture can be put in its place.
    EXPECT_EQ(requests[1].placeholder.selectedText(), QString(kObject));

    struct Fit {
        QSizeF image;
        qreal maxWidth;
        QSizeF expected;
    };
    // Images are only ever shrunk, and a limit of 0 means no limit. The height is scaled along and
    // rounded: 5 × 2 / 3 = 3.33 gives 3, and 7 × 2 / 3 = 4.67 gives 5. A width of 0 already fits
    // and stays as it is.
    const Fit fits[] = {{{800, 600}, 300, {300, 225}}, {{800, 600}, 1000, {800, 600}}, {{800, 600}, 0, {800, 600}},
                        {{3, 5}, 2, {2, 3}},          {{3, 7}, 2, {2, 5}},           {{0, 5}, 2, {0, 5}}};
    for (const auto& f : fits) EXPECT_EQ(MarkdownImageAttachments::fittedBounds(f.image, f.maxWidth), f.expected) << f.maxWidth;

    const Built code = build(doc({codeBlock(QStringLiteral("js"), "let a")}));
    // Copies the region out of the temporary vector, so its position and length remain usable
    // below.
    const auto region = MarkdownSyntaxHighlighting::codeRegions(code.doc.get()).at(0);
    QTextCharFormat red;
    red.setForeground(Qt::red);
    QTextCharFormat boldOnly;
    boldOnly.setFontWeight(QFont::Black);
    // Each span is a start, a length and a format, with the start counted from the beginning of
    // the highlighted text. This text is one character longer than the code in the document.
    const AttributedText longer{QStringLiteral("let ab"), {{0, 3, red}}};
    // Highlighting that does not match the length of the region is refused as a whole: even the
    // span over "let", which would fit, is not applied.
    EXPECT_FALSE(MarkdownSyntaxHighlighting::apply(longer, code.doc.get(), region.position, region.length));
    EXPECT_NE(code.charAt(0, 0).foreground().color(), QColor(Qt::red));
    // The second span covers only the "a" and sets a weight but no colour.
    const AttributedText fitting{QStringLiteral("let a"), {{0, 3, red}, {4, 1, boldOnly}}};
    EXPECT_TRUE(MarkdownSyntaxHighlighting::apply(fitting, code.doc.get(), region.position, region.length));
    EXPECT_EQ(code.charAt(0, 2).foreground().color(), QColor(Qt::red));
    // A span without a foreground leaves the theme's code colour in place.
    EXPECT_EQ(code.charAt(0, 4).foreground().color(), testTheme().inlineCodeForeground);
    EXPECT_EQ(code.charAt(0, 4).fontWeight(), QFont::Normal);  // only colours are taken
    EXPECT_EQ(code.charAt(0, 0).font().family(), testTheme().codeFont.family());
}
