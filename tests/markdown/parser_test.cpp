// Markdown text to the document model through cmark-gfm, with formulas hidden and restored.

#include "markdown/attributed_builder.h"
#include "markdown/parser.h"
#include "markdown/readable_text.h"
#include "model_values.h"

#include <QGuiApplication>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace markdown_test;
using Named = AsideKind::Named;

namespace {

struct Case {
    const char* what;
    const char* markdown;
    MarkdownContent expected;
};

void expectParses(const Case& c) {
    const auto got = MarkdownModel::parse(QString::fromUtf8(c.markdown));
    EXPECT_EQ(got, c.expected) << c.what << "\ngot:" << describe(got) << "expected:" << describe(c.expected);
}

AsideKind kind(Named n) { return AsideKind::named(n); }

}  // namespace

TEST(Parser, BlocksAndWhatIsLeftOut) {
    const Case cases[] = {
        {"empty text", "", doc({})},
        {"blank lines only", "\n\n   \n", doc({})},
        {"HTML block only", "<div>\n<p>x</p>\n</div>\n", doc({})},
        {"inline HTML and blanks only", "<span> </span>\n", doc({})},
        {"hard break and blanks only", "&#32;\\\n&#32;", doc({})},
        {"one visible character keeps its breaks", "a  \nb\nc", doc({para({txt("a"), hard(), txt("b"), soft(), txt("c")})})},
        {"heading levels and an empty heading", "# Eins\n###### Sechs\n##\n",
         doc({heading(1, {txt("Eins")}), heading(6, {txt("Sechs")}), heading(2, {})})},
        {"fenced Mermaid in capitals", "```MERMAID\ngraph TD\n```\n", doc({mermaid("graph TD\n")})},
        {"Mermaid with more words is code", "```mermaid theme\nx\n```\n", doc({codeBlock(QStringLiteral("mermaid theme"), "x\n")})},
        {"math fence trimmed", "```Math\n\n  x^2  \n\n```\n", doc({mathBlock("x^2")})},
        {"indented code has no language", "    let x = 1\n", doc({codeBlock(std::nullopt, "let x = 1\n")})},
        {"fence keeps the info string's capitals", "```Swift\nx\n```\n", doc({codeBlock(QStringLiteral("Swift"), "x\n")})},
        {"fence without info string", "```\n\n```\n", doc({codeBlock(std::nullopt, "\n")})},
        {"task boxes", "- [x] erledigt\n- [ ] offen\n- normal\n",
         doc({bullets({item({para({txt("erledigt")})}, true), item({para({txt("offen")})}, false), item({para({txt("normal")})})})})},
        {"ordered from 3", "3. a\n4. b\n", doc({numbered(3, {item({para({txt("a")})}), item({para({txt("b")})})})})},
        {"ordered from 0", "0. a\n", doc({numbered(0, {item({para({txt("a")})})})})},
        {"table alignments center then none", "| a | b |\n|:-:|---|\n| 1 | 2 |\n",
         doc({table(row({{txt("a")}, {txt("b")}}), {row({{txt("1")}, {txt("2")}})}, {TableAlignment::Center, TableAlignment::None})})},
        {"ragged body rows keep the cells the parser gives", "| a | b |\n|---|--:|\n| 1 |\n",
         doc({table(row({{txt("a")}, {txt("b")}}), {row({{txt("1")}, {}})}, {TableAlignment::None, TableAlignment::Right})})},
        {"thematic break", "a\n\n***\n", doc({para({txt("a")}), rule()})},
        {"footnote syntax stays text", "x[^1] y\n", doc({para({txt("x[^1] y")})})},
    };
    for (const auto& c : cases) expectParses(c);
}

TEST(Parser, Inlines) {
    const Case cases[] = {
        {"smart quotes and dashes", "\"Wort\" -- x --- y...", doc({para({txt("\xe2\x80\x9cWort\xe2\x80\x9d \xe2\x80\x93 x \xe2\x80\x94 y\xe2\x80\xa6")})})},
        {"bare address stays text", "see https://example.org now", doc({para({txt("see https://example.org now")})})},
        {"angle brackets make a link", "<https://example.org>",
         doc({para({link("https://example.org", {txt("https://example.org")})})})},
        {"link without destination or title", "[x]()", doc({para({link("", {txt("x")})})})},
        {"link with title", "[x](u \"T\")", doc({para({link("u", {txt("x")}, QStringLiteral("T"))})})},
        {"empty title is absent", "[x](u \"\")", doc({para({link("u", {txt("x")})})})},
        {"image description with code, emphasis and breaks", "![a `b` *c*\nd](i.png)", doc({para({image("i.png", "a `b` c d")})})},
        {"nested emphasis, strike-through, code", "***x*** ~~y~~ `z`",
         doc({para({em({strong({txt("x")})}), txt(" "), strike({txt("y")}), txt(" "), code("z")})})},
        {"inline HTML is dropped, its neighbours stay", "a <b>c</b> d", doc({para({txt("a "), txt("c"), txt(" d")})})},
    };
    for (const auto& c : cases) expectParses(c);
}

TEST(Parser, QuotesBecomeAsides) {
    const Case cases[] = {
        {"kind before a colon, blank removed", "> Warning: Vorsicht\n",
         doc({aside(kind(Named::Warning), {para({txt("Vorsicht")})})})},
        {"a sentence with a colon names a custom kind", "> Das Ergebnis lautet: 42\n",
         doc({aside(AsideKind::custom(QStringLiteral("Das Ergebnis lautet")), {para({txt("42")})})})},
        {"just Note and a colon", "> Note:\n", doc({aside(kind(Named::Note), {})})},
        {"Warning and a colon, then more lines", "> Warning:\n> mehr\n",
         doc({aside(kind(Named::Warning), {para({txt(""), soft(), txt("mehr")})})})},
        {"bold text with a colon first", "> **A: b** c\n", doc({quote({para({strong({txt("A: b")}), txt(" c")})})})},
        {"no colon", "> einfach\n", doc({quote({para({txt("einfach")})})})},
        {"only the first line is examined", "> erste\n> zweite: x\n", doc({quote({para({txt("erste"), soft(), txt("zweite: x")})})})},
        {"alert marker skips the colon rule", "> [!WARNING] Achtung: heiß\n",
         doc({quote({para({txt("[!WARNING] Achtung: hei\xc3\x9f")})})})},
        {"a broken marker does not", "> [!WAR-NING] Achtung: x\n",
         doc({aside(AsideKind::custom(QStringLiteral("[!WAR-NING] Achtung")), {para({txt("x")})})})},
        {"empty quote", ">\n", doc({quote({})})},
        {"nested quote", "> > innen\n", doc({quote({quote({para({txt("innen")})})})})},
    };
    for (const auto& c : cases) expectParses(c);
}

TEST(Parser, FormulasSurviveTheMarkdownParser) {
    const Case cases[] = {
        {"underscores and asterisks in a formula", "a $x_1*y_2*$ b", doc({para({txt("a "), math("x_1*y_2*"), txt(" b")})})},
        {"pipe inside a formula in a table row", "| a |\n|---|\n| $x|y$ |\n",
         doc({table(row({{txt("a")}}), {row({{math("x|y")}})}, {TableAlignment::None})})},
        {"display formula splits its paragraph", "vor\n$$x$$\nnach",
         doc({para({txt("vor"), soft()}), mathBlock("x"), para({soft(), txt("nach")})})},
        {"a paragraph of one display formula", "$$\\frac{a}{b}$$", doc({mathBlock("\\frac{a}{b}")})},
        {"two display formulas on consecutive lines", "$$a$$\n$$b$$", doc({mathBlock("a"), para({soft()}), mathBlock("b")})},
        {"display formula in a heading is inline", "# T $$x$$", doc({heading(1, {txt("T "), math("x")})})},
        {"display formula in emphasis and link text", "*$$x$$* [$$y$$](u)", doc({para({em({math("x")}), txt(" "), link("u", {math("y")})})})},
        {"formula in a link destination and an image description", "[a](u$x$) ![$y$](i.png)",
         doc({para({link("u$x$", {txt("a")}), txt(" "), image("i.png", "$y$")})})},
        {"backslash forms", "\\( a \\) und \\[ b \\]", doc({para({math("a"), txt(" und ")}), mathBlock("b")})},
        {"placeholder look-alikes written as references stay text", "&#xE000;7&#xE001; $x$",
         doc({para({txt("\xee\x80\x80" "7" "\xee\x80\x81 "), math("x")})})},
        {"private-use characters leave a text with formulas", "a\xee\x80\x80z $x$", doc({para({txt("az "), math("x")})})},
        {"private-use characters stay in a text without formulas", "a\xee\x80\x80z", doc({para({txt("a\xee\x80\x80z")})})},
        {"prices are no formulas", "Kostet $5 und $10.", doc({para({txt("Kostet $5 und $10.")})})},
        {"indented code in a quote shows its formula as written", "> a\n>\n>     $x$ code\n",
         doc({quote({para({txt("a")}), codeBlock(std::nullopt, "$x$ code\n")})})},
        {"math in a quote and a list", "> $a$\n\n- $$b$$\n", doc({quote({para({math("a")})}), bullets({item({mathBlock("b")})})})},
    };
    for (const auto& c : cases) expectParses(c);
}

TEST(Parser, DeepNestingDoesNotBreakTheParse) {
    // Pathological nesting must give a document, not a crash, and one that can be shown.
    const QString quotes = QString(5000, QLatin1Char('>')) + QStringLiteral(" tief\n");
    const auto content = MarkdownModel::parse(quotes);
    ASSERT_EQ(content.blocks.size(), 1u);
    EXPECT_EQ(content, MarkdownModel::parse(quotes));
    const auto doc = MarkdownAttributedBuilder(MarkdownTextTheme::standard(QGuiApplication::palette())).build(content);
    EXPECT_EQ(doc->toPlainText(), QStringLiteral("tief"));
    QString bullets;
    for (int i = 0; i < 2000; ++i) bullets += QString(i * 2, QLatin1Char(' ')) + QStringLiteral("- x\n");
    EXPECT_EQ(MarkdownModel::parse(bullets).blocks.size(), 1u);
    EXPECT_EQ(MarkdownModel::parse(QString(20000, QLatin1Char('*')) + QStringLiteral("a")).blocks.size(), 1u);
}

// How deep quotes and list items nest in a document, how deep inline styles and links nest, and
// all its text in order.
struct Shape {
    int blocks = 0;
    int inlines = 0;
    QString text;
};

void measureInlines(const Inlines& inlines, int depth, Shape& shape) {
    for (const auto& in : inlines) {
        shape.text += in.kind == MarkdownInline::Kind::Image ? in.alt : in.text;
        if (!in.children.empty()) {
            shape.inlines = std::max(shape.inlines, depth + 1);
            measureInlines(in.children, depth + 1, shape);
        }
    }
}

void measureBlocks(const Blocks& blocks, int depth, Shape& shape) {
    shape.blocks = std::max(shape.blocks, depth);
    for (const auto& b : blocks) {
        measureInlines(b.inlines, 0, shape);
        if (b.kind == MarkdownBlock::Kind::Aside) measureBlocks(b.blocks, depth + 1, shape);
        for (const auto& item : b.items) measureBlocks(item.blocks, depth + 1, shape);
    }
}

TEST(Parser, NestingPastTheDeepestLevelJoinsTheDeepestLevel) {
    // Quotes and list items nest sixteen levels at most, and so do emphasis, strike-through and
    // links; deeper ones give their content to the deepest level, so all the text stays.
    auto quotes = [](int levels, Blocks inner) {
        for (int i = 0; i < levels; ++i) inner = {quote(std::move(inner))};
        return doc(std::move(inner));
    };
    const QString a(QStringLiteral(" a"));
    const struct {
        const char* what;
        QString markdown;
        MarkdownContent expected;
    } exact[] = {
        {"16 quotes stay", QString(16, QLatin1Char('>')) + a, quotes(16, {para({txt("a")})})},
        {"17 quotes are 16", QString(17, QLatin1Char('>')) + a, quotes(16, {para({txt("a")})})},
        {"9,000 quotes are 16", QString(9000, QLatin1Char('>')) + a, quotes(16, {para({txt("a")})})},
        {"the deepest level keeps the order of its blocks", QString(20, QLatin1Char('>')) + QStringLiteral(" a\n") + QString(18, QLatin1Char('>')) +
             QStringLiteral("\n") + QString(18, QLatin1Char('>')) + QStringLiteral(" b\n\nc"),
         [&] {
             MarkdownContent d = quotes(16, {para({txt("a")}), para({txt("b")})});
             d.blocks.push_back(para({txt("c")}));
             return d;
         }()},
        {"images inside images keep the innermost text", QStringLiteral("![").repeated(3000) + QStringLiteral("x") + QStringLiteral("](u)").repeated(3000),
         doc({para({image("u", "x")})})},
    };
    for (const auto& c : exact) {
        SCOPED_TRACE(c.what);
        const MarkdownContent got = MarkdownModel::parse(c.markdown);
        EXPECT_EQ(got, c.expected) << describe(got);
    }

    QString list, words;
    for (int i = 0; i < 40; ++i) {
        list += QString(i * 2, QLatin1Char(' ')) + QStringLiteral("- w%1\n").arg(i);
        words += QStringLiteral("w%1").arg(i);
    }
    const struct {
        const char* what;
        QString markdown;
        int blocks, inlines;
        QString text;
    } deep[] = {
        {"a list 40 deep", list, 16, 0, words},
        {"a list inside 30 quotes", QString(30, QLatin1Char('>')) + QStringLiteral(" - a\n") + QString(30, QLatin1Char('>')) + QStringLiteral("   - b"), 16,
         0, QStringLiteral("ab")},
        {"emphasis 5,000 deep", QStringLiteral("*x ").repeated(5000) + QStringLiteral("y*").repeated(5000), 0, 16,
         QStringLiteral("x ").repeated(5000) + QStringLiteral("y").repeated(5000)},
        {"strike-through 3,000 deep", QStringLiteral("~~z ").repeated(3000) + QStringLiteral("z~~").repeated(3000), 0, 16,
         QStringLiteral("z ").repeated(3000) + QStringLiteral("z").repeated(3000)},
    };
    for (const auto& c : deep) {
        SCOPED_TRACE(c.what);
        const MarkdownContent got = MarkdownModel::parse(c.markdown);
        Shape shape;
        measureBlocks(got.blocks, 0, shape);
        EXPECT_EQ(shape.blocks, c.blocks);
        EXPECT_EQ(shape.inlines, c.inlines);
        EXPECT_EQ(shape.text, c.text);
        // What the parser gives can be built and compared.
        EXPECT_EQ(got, MarkdownModel::parse(c.markdown));
        EXPECT_FALSE(MarkdownAttributedBuilder(MarkdownTextTheme::standard(QGuiApplication::palette())).build(got)->isEmpty());
    }
}

namespace {

// A table row of `cells` cells of one letter each, written with outer pipes.
QString wideRow(int cells, QChar letter) {
    QString out;
    for (int c = 0; c < cells; ++c) out += QLatin1Char('|') + letter;
    return out + QLatin1String("|\n");
}

// The text of a paragraph as written: soft breaks are the line feeds they were.
QString paragraphText(const MarkdownBlock& b) {
    QString out;
    for (const auto& in : b.inlines) out += in.kind == MarkdownInline::Kind::SoftBreak ? QStringLiteral("\n") : in.text;
    return out;
}

}  // namespace

// No table a person writes has a thousand columns, and the parser's time for a row grows with the
// square of its cells: a wider table shows as the text it is written in, and nothing of any text
// is lost or changed on the way.
TEST(Parser, TablesOfMoreThanAThousandColumnsShowAsTheirText) {
    const QString widest = wideRow(1000, u'a') + wideRow(1000, u'-') + wideRow(1000, u'b');
    const auto table = MarkdownModel::parse(widest);
    ASSERT_EQ(table.blocks.size(), 1u);
    ASSERT_EQ(table.blocks[0].kind, MarkdownBlock::Kind::Table);
    EXPECT_EQ(table.blocks[0].table.headerRow.cells.size(), 1000u);
    EXPECT_EQ(table.blocks[0].table.bodyRows.at(0).cells.at(999), Inlines{txt("b")});

    struct Wide {
        const char* what;
        QString markdown;
    };
    const QString noncharacter(QChar(0xFDD0));
    QString noncharacters;
    for (char16_t c = 0xFDD0; c <= 0xFDEF; ++c) noncharacters += QChar(c);
    const Wide cases[] = {
        {"one column more", wideRow(1001, u'a') + wideRow(1001, u'-') + wideRow(1001, u'b')},
        {"a head of 24,000", wideRow(24000, u'a') + wideRow(24000, u'-')},
        {"escaped pipes are no separators", QStringLiteral("\\|") + wideRow(1500, u'a') + wideRow(1500, u'-')},
        {"a text holding the first stand-in", noncharacter + wideRow(3000, u'a') + wideRow(3000, u'-')},
        {"a text holding every stand-in", noncharacters + wideRow(3000, u'a') + wideRow(3000, u'-')},
    };
    for (const auto& c : cases) {
        const auto got = MarkdownModel::parse(c.markdown);
        ASSERT_EQ(got.blocks.size(), 1u) << c.what;
        ASSERT_EQ(got.blocks[0].kind, MarkdownBlock::Kind::Paragraph) << c.what;
        QString expected = c.markdown.chopped(1);
        expected.replace(QStringLiteral("\\|"), QStringLiteral("|"));
        EXPECT_EQ(paragraphText(got.blocks[0]), expected) << c.what;
    }

    // A row longer than its table: the cells past the table's width are left out, as always.
    const QString longRow = QStringLiteral("|a|b|\n|-|-|\n|x|y") + wideRow(5000, u'z');
    EXPECT_EQ(MarkdownModel::parse(longRow), MarkdownModel::parse(QStringLiteral("|a|b|\n|-|-|\n|x|y|\n")));

    // Code keeps every pipe as written, in a block and in a span.
    const QString pipes(3000, u'|');
    EXPECT_EQ(MarkdownModel::parse(QStringLiteral("```\n") + pipes + QStringLiteral("\n```\n")), doc({MarkdownBlock::makeCodeBlock(std::nullopt, pipes + QLatin1Char('\n'))}));
    EXPECT_EQ(MarkdownModel::parse(QStringLiteral("x `") + pipes + QStringLiteral("`\n")),
              doc({para({txt("x "), MarkdownInline::makeCode(pipes)})}));

    // Rendered, the whole text is there.
    const QString head = wideRow(24000, u'a') + wideRow(24000, u'-');
    const auto rendered = MarkdownAttributedBuilder(MarkdownTextTheme::standard(QGuiApplication::palette())).build(MarkdownModel::parse(head));
    QString plain = rendered->toPlainText();
    plain.remove(QChar(0x200B));
    EXPECT_EQ(plain, QString(head).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed());
}

// A text as read once rendered: the markers go, each block is a line of its own, a link reads
// as its text and an image as its description.
TEST(ReadableText, TheWordsWithoutTheirMarkersOneBlockALine) {
    const std::pair<const char*, const char*> rows[] = {
        {"am Montag\n\n## Ergebnis\n\nAnna **übernimmt** das *Protokoll*.", "am Montag\nErgebnis\nAnna übernimmt das Protokoll."},
        {"- Eins\n- Zwei mit `code`\n\n1. Drei", "Eins\nZwei mit code\nDrei"},
        {"Siehe [die Seite](https://example.org) und ![ein Bild](bild.png).", "Siehe die Seite und ein Bild."},
        {"eine Zeile\nweiter im Absatz", "eine Zeile weiter im Absatz"},
        {"| Name | Punkte |\n|---|---:|\n| Anna | 3 |", "Name Punkte\nAnna 3"},
        {"> Zitat\n\n---\n\n```\nlet x = 1\n```", "Zitat\nlet x = 1"},
        {"~~weg~~ bleibt", "weg bleibt"},
        {"", ""},
    };
    for (const auto& [markdown, text] : rows) {
        EXPECT_EQ(markdown::readableText(QString::fromUtf8(markdown)), QString::fromUtf8(text)) << markdown;
    }
}
