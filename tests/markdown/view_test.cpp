// The view as a person sees it: grabbed offscreen and read by pixel, with colour tolerance.

#include "markdown/attributed_builder.h"
#include "markdown/parser.h"
#include "markdown/text_view.h"
#include "model_values.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace markdown_test;

namespace {

// Turns Markdown content into a laid-out text view and checks it by pixels, layout positions,
// clipboard text and signals. Shown takes the content through the builder into the view and shows
// the window; a test then picks a block, gets a row from lineTop and reads the grabbed image
// there. The three colours lie far apart, so near can tell background, bar and code from each
// other. Events must be handled after showing, before positions or pixels are read. The scrolling
// test builds its own window, because lineTop takes no account of a scroll offset.
const QColor kBackground(255, 255, 255);
const QColor kBar(200, 0, 0);
const QColor kCode(0, 0, 200);

// Starts from the standard theme and then replaces the values the tests read back. With a step of
// 32, the tests expect bars at 8, 40 and 72 and a margin of 512 for sixteen levels, so changing a
// value here moves numbers further down.
MarkdownTextTheme theme() {
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Window, kBackground);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    MarkdownTextTheme t = MarkdownTextTheme::standard(palette);
    t.quoteBarColor = kBar;
    t.codeBlockBackground = kCode;
    t.indentStep = 32;
    return t;
}

// Compares channel by channel, so the largest difference decides; alpha is left out. At the
// default tolerance kCode and kBar differ by 200 in red and fail, while a blended pixel up to 24
// off still matches.
bool near(QColor a, QColor b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance && std::abs(a.blue() - b.blue()) <= tolerance;
}

// A view on a white window, laid out at a width, as the user would see it.
struct Shown {
    QWidget window;
    // Belongs to the window once the layout has taken it in, so it is not deleted here.
    markdown::MarkdownTextView* view;

    explicit Shown(const MarkdownContent& content, int width = 500, const MarkdownTextTheme& t = theme()) {
        window.setAutoFillBackground(true);
        QPalette p = window.palette();
        p.setColor(QPalette::Window, kBackground);
        // At alpha 128 the ground shows through: over white this gives about (127, 187, 235), over
        // kCode about (0, 60, 208). The test of selected code depends on that gap.
        p.setColor(QPalette::Highlight, QColor(0, 120, 215, 128));
        p.setColor(QPalette::HighlightedText, Qt::black);
        window.setPalette(p);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new markdown::MarkdownTextView;
        layout->addWidget(view);
        // Takes up the spare height when the text is lower than the window, which is at least 100
        // high.
        layout->addStretch();
        view->showDocument(MarkdownAttributedBuilder(t).build(content));
        view->setDecorationPalette(MarkdownDecorationPalette::fromTheme(t));
        window.resize(width, 100);
        // The height follows from the width through the layout, so the document must already be in
        // the view. Text that needs 60 pixels gets a window of 100, text that needs 340 gets 340.
        window.resize(width, std::max(100, window.heightForWidth(width)));
        window.show();
        QCoreApplication::processEvents();
    }
    QImage grab() { return window.grab().toImage(); }
    QTextBlock block(int i) const { return view->document()->findBlockByNumber(i); }
    // Top of line `line` of block i in view coordinates.
    qreal lineTop(int i, int line) const {
        const QTextBlock b = block(i);
        // Adding the view's top within the window makes the result usable as a row of grab(). It
        // holds for an unscrolled view, and the line must exist, so check lineCount before asking
        // for a later one.
        return view->geometry().top() + b.layout()->position().y() + b.layout()->lineAt(line).y();
    }
};

}  // namespace

TEST(View, ReadOnlyTransparentAndSizedByItsText) {
    markdown::MarkdownTextView view;
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_FALSE(view.isUndoRedoEnabled());
    EXPECT_EQ(view.frameShape(), QFrame::NoFrame);
    EXPECT_EQ(view.document()->documentMargin(), 0);
    EXPECT_EQ(view.palette().color(QPalette::Base).alpha(), 0);
    EXPECT_TRUE(view.textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(view.textInteractionFlags() & Qt::LinksAccessibleByMouse);
    EXPECT_TRUE(view.hasHeightForWidth());
    EXPECT_EQ(view.heightForWidth(0), -1);
    EXPECT_EQ(view.heightForWidth(-3), -1);

    // A document 100.2 pixels high asks for 101.
    QTextDocument probe;
    probe.setDocumentMargin(0);
    // An empty document is one line high in whatever font the machine has, so the margin below is
    // worked out from a measured height.
    const qreal line = probe.documentLayout()->documentSize().height();
    auto tall = std::make_unique<QTextDocument>();
    tall->setDocumentMargin(0);
    QTextBlockFormat f;
    f.setBottomMargin(100.2 - 2 * line);  // two empty lines and the space between them
    QTextCursor cursor(tall.get());
    cursor.setBlockFormat(f);
    // The plain format is passed because insertBlock without an argument would copy the current
    // one, large margin included.
    cursor.insertBlock(QTextBlockFormat());
    ASSERT_NEAR(tall->documentLayout()->documentSize().height(), 100.2, 0.02);
    // The view takes ownership, and tall is empty from here on. Rounding down to 100 would leave
    // the last line short of room, so the three queries must agree on 101.
    view.showDocument(std::move(tall));
    EXPECT_EQ(view.heightForWidth(300), 101);
    EXPECT_EQ(view.fittingHeight(300), 101);
    EXPECT_EQ(view.sizeHint().height(), 101);

    // Narrower is never lower.
    markdown::MarkdownTextView text;
    text.showDocument(MarkdownAttributedBuilder(theme()).build(doc({para({txt("Ein Absatz, der bei schmaler Breite auf mehrere Zeilen umbricht.")})})));
    const int narrow = text.fittingHeight(120);
    const int wide = text.fittingHeight(400);
    EXPECT_GT(narrow, wide);
    // fittingHeight leaves the view at the width it was asked about, so the order of the two calls
    // above matters.
    EXPECT_EQ(text.width(), 400);

    text.setScrolling(true);
    EXPECT_FALSE(text.hasHeightForWidth());
    EXPECT_EQ(text.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

TEST(View, QuoteBarsStepByLevel) {
    // A quote inside a list item inside a list item is at depth 2: three bars.
    Shown shown(doc({bullets({item({para({txt("a")}), bullets({item({para({txt("b")}), quote({para({txt("tief zitiert")})})})})})})}));
    // Blocks are numbered in reading order through the nesting: a is 0, b is 1, the quote is 2.
    const QTextBlock quote = shown.block(2);
    ASSERT_EQ(quote.text(), QStringLiteral("tief zitiert"));
    const QImage image = shown.grab();
    const int y = static_cast<int>(shown.lineTop(2, 0)) + 5;
    // Bars start at 8 plus 32 per level and are 3 wide, so the first covers 8 to 10. Checking the
    // pixel on either side pins down both edges.
    for (int bar : {8, 40, 72}) {
        for (int x = bar; x < bar + 3; ++x) EXPECT_TRUE(near(image.pixelColor(x, y), kBar)) << "x " << x << " " << image.pixelColor(x, y).name().toStdString();
        EXPECT_TRUE(near(image.pixelColor(bar - 1, y), kBackground)) << "left of " << bar;
        EXPECT_TRUE(near(image.pixelColor(bar + 3, y), kBackground)) << "right of " << bar;
    }
    EXPECT_TRUE(near(image.pixelColor(90, y), kBackground));
}

TEST(View, ANoteOfNineThousandNestedQuotesShowsItsWordsInsideTheWindow) {
    // A 9 KB note of ">" nests 9,000 quotes deep in the Markdown parser. It renders like a quote
    // sixteen levels deep: the quote's bar, and the words sixteen steps in on one line, inside
    // the window (at one step per level they would start 288,000 pixels to the right).
    const QString note = QString(9000, QLatin1Char('>')) + QStringLiteral(" tief zitiert\n");
    // The margin of 512 would lie outside the default width of 500; at 700 there are 188 pixels
    // left for the words.
    Shown shown(MarkdownModel::parse(note), 700);
    ASSERT_EQ(shown.view->document()->blockCount(), 1);
    EXPECT_EQ(shown.view->document()->toPlainText(), QStringLiteral("tief zitiert"));
    const QTextBlock block = shown.block(0);
    EXPECT_EQ(block.blockFormat().leftMargin(), 16 * 32);
    EXPECT_EQ(block.layout()->lineCount(), 1);
    const QImage image = shown.grab();
    // Saves the picture for a person to look at if the variable names a folder. When it is unset
    // or empty nothing is written, and the checks are the same.
    if (const QString out = qEnvironmentVariable("QBC_TEST_PICTURES"); !out.isEmpty()) image.save(out + QStringLiteral("/nested-quotes.png"));
    const int y = static_cast<int>(shown.lineTop(0, 0)) + 5;
    for (int x = 8; x < 11; ++x) EXPECT_TRUE(near(image.pixelColor(x, y), kBar)) << "x " << x;
    // Counts pixels clearly darker than the background in 14 rows, from 1 to 14 below the line's
    // top, starting at the margin. The wide tolerance of 60 skips faint glyph edges, and more than
    // 20 hits mean that words were drawn there.
    int ink = 0;
    for (int x = 16 * 32; x < image.width(); ++x)
        for (int dy = -4; dy < 10; ++dy)
            if (!near(image.pixelColor(x, y + dy), kBackground, 60)) ++ink;
    EXPECT_GT(ink, 20);
}

TEST(View, CodeBackgroundStopsAtTheLastLineWithText) {
    Shown shown(doc({para({txt("davor")}), codeBlock(std::nullopt, "eins\nzwei\n\n"), para({txt("danach")})}));
    const QTextBlock code = shown.block(1);
    // The code is a single block that its line feeds split into eins, zwei and an empty third
    // line. This is asserted because lineTop(1, 2) below needs the third line.
    ASSERT_EQ(code.layout()->lineCount(), 3);
    ASSERT_EQ(code.layout()->lineAt(2).textLength(), 0);
    const QImage image = shown.grab();
    const int x = 400;  // right of the text: only the background is there
    EXPECT_TRUE(near(image.pixelColor(x, static_cast<int>(shown.lineTop(1, 0)) + 4), kCode));
    EXPECT_TRUE(near(image.pixelColor(x, static_cast<int>(shown.lineTop(1, 1)) + 4), kCode));
    // The padding reaches 8 below the second line, not over the empty third one.
    const qreal thirdTop = shown.lineTop(1, 2);
    EXPECT_TRUE(near(image.pixelColor(x, static_cast<int>(thirdTop) + 4), kCode));
    // Eleven pixels down is past the 8 of padding, whereas the 4 checked before is still within
    // it.
    EXPECT_TRUE(near(image.pixelColor(x, static_cast<int>(thirdTop) + 11), kBackground));
    // A one-line block keeps its whole line and the padding above it.
    EXPECT_TRUE(near(image.pixelColor(x, static_cast<int>(shown.lineTop(1, 0)) - 6), kCode));
}

TEST(View, AScrolledPreviewDrawsItsDecorationsWithTheText) {
    Blocks blocks;
    // These take block numbers 0 to 29, which makes the code block 30 and the quote 31.
    for (int i = 0; i < 30; ++i) blocks.push_back(para({txt("Absatz")}));
    blocks.push_back(codeBlock(std::nullopt, "weit unten"));
    blocks.push_back(quote({para({txt("zitiert")})}));
    for (int i = 0; i < 10; ++i) blocks.push_back(para({txt("danach")}));
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette p = window.palette();
    p.setColor(QPalette::Window, kBackground);
    window.setPalette(p);
    auto* view = new markdown::MarkdownTextView(&window);
    view->setScrolling(true);
    const MarkdownTextTheme t = theme();
    view->showDocument(MarkdownAttributedBuilder(t).build(doc(blocks)));
    view->setDecorationPalette(MarkdownDecorationPalette::fromTheme(t));
    view->setGeometry(0, 0, 400, 200);
    window.resize(400, 200);
    window.show();
    QCoreApplication::processEvents();
    const QTextBlock code = view->document()->findBlockByNumber(30);
    // Aims to put the code 50 pixels below the top edge. The scroll bar limits a value to its
    // range, so the value is read back and the rows below are worked out from that.
    view->verticalScrollBar()->setValue(static_cast<int>(code.layout()->position().y()) - 50);
    QCoreApplication::processEvents();
    const int scrolled = view->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    const QImage image = window.grab().toImage();
    // Layout positions count from the top of the document, the image from the top of the window.
    // With the code at 900 and the bar at 850, row 54 is read.
    const int codeY = static_cast<int>(code.layout()->position().y()) - scrolled + 4;
    EXPECT_TRUE(near(image.pixelColor(300, codeY), kCode)) << codeY;
    const QTextBlock quoted = view->document()->findBlockByNumber(31);
    const int quoteY = static_cast<int>(quoted.layout()->position().y()) - scrolled + 5;
    EXPECT_TRUE(near(image.pixelColor(9, quoteY), kBar)) << quoteY;

    // Built again (the user typed in the editor), the preview stays where it was.
    blocks.push_back(para({txt("neu am Ende")}));
    view->showDocument(MarkdownAttributedBuilder(t).build(doc(blocks)));
    QCoreApplication::processEvents();
    // The added paragraph is at the end, so nothing above it moves and the same value still shows
    // the same text.
    EXPECT_EQ(view->verticalScrollBar()->value(), scrolled);
}

TEST(View, SelectedCodeLooksLikeSelectedText) {
    Shown shown(doc({para({txt("Text oben")}), codeBlock(std::nullopt, "code unten")}));
    shown.view->selectAll();
    QCoreApplication::processEvents();
    const QImage image = shown.grab();
    // One pixel below the top of the first character's line: highlight, no glyph.
    auto sample = [&](int blockNumber) {
        const QTextBlock b = shown.block(blockNumber);
        const QTextLine line = b.layout()->lineAt(0);
        // The x of cursor position 1 is where the first character ends, so one less is its last
        // column.
        const int x = static_cast<int>(b.layout()->position().x() + line.cursorToX(1)) - 1;
        return image.pixelColor(x, static_cast<int>(shown.lineTop(blockNumber, 0)) + 1);
    };
    const QColor text = sample(0), code = sample(1);
    // First proves that the selection is painted at all. The next check then fails if the
    // highlight is merely blended over the blue, as red alone would be off by more than 100.
    EXPECT_FALSE(near(text, kBackground, 8)) << text.name().toStdString();
    EXPECT_TRUE(near(text, code, 6)) << text.name().toStdString() << " " << code.name().toStdString();
    // Outside the selected characters the background stays.
    EXPECT_TRUE(near(image.pixelColor(480, static_cast<int>(shown.lineTop(1, 0)) + 4), kCode));
}

TEST(View, CopiedTextHasLineFeedsAndNoPictureCharacters) {
    Shown shown(doc({para({txt("a"), image("bild.png", "B"), txt("b"), hard(), txt("c")}), codeBlock(std::nullopt, "x\ny")}));
    shown.view->selectAll();
    shown.view->copy();
    // The image leaves nothing between a and b, not even its text B. The hard break, the border
    // between the blocks and the line feed in the code give one line feed apiece.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ab\nc\nx\ny"));
}

TEST(View, AMegabyteWordIsLaidOutAndCopiedAsWritten) {
    // The places to break a line that the builder adds to a very long word show as nothing
    // and stay out of the copy.
    const QString word = QStringLiteral("abcdefghij").repeated(100 * 1024 + 1).left(1 << 20);
    Shown shown(MarkdownModel::parse(word), 600);
    const QTextBlock block = shown.block(0);
    EXPECT_GT(block.layout()->lineCount(), 1000);
    EXPECT_LE(block.layout()->boundingRect().width(), 600);
    shown.view->selectAll();
    shown.view->copy();
    // Compared with the very string that was parsed, so a single leftover break character among a
    // million letters fails the test.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), word);
}

TEST(View, LinksOpenOnlyForWebAndMail) {
    struct Case {
        const char* url;
        bool opens;
    };
    // The cases differ by scheme. QUrl lowers its case, so HTTP counts as http, and a relative
    // address has no scheme and is refused.
    const Case cases[] = {{"https://example.org", true}, {"HTTP://example.org", true}, {"mailto:a@b.de", true},
                          {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"ftp://x.org", false}, {"relativ.html", false}};
    for (const auto& c : cases) EXPECT_EQ(markdown::MarkdownTextView::isOpenableLink(QUrl(QString::fromUtf8(c.url))), c.opens) << c.url;

    Shown shown(doc({para({txt("Hier "), link("https://example.org/x", {txt("klicken")}), txt(" bitte")})}));
    // Opening is switched off before the click, and the signal must come all the same.
    shown.view->setOpensLinks(false);
    QSignalSpy activated(shown.view, &markdown::MarkdownTextView::linkActivated);
    const QTextBlock b = shown.block(0);
    const QTextLine line = b.layout()->lineAt(0);
    // "Hier " fills positions 0 to 4, so position 7 is inside the word klicken. With no document
    // margin and no scrolling, line coordinates serve as viewport coordinates.
    const QPoint onLink(static_cast<int>(line.cursorToX(7)), static_cast<int>(line.y() + line.height() / 2));
    QTest::mouseClick(shown.view->viewport(), Qt::LeftButton, {}, onLink);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toUrl(), QUrl(QStringLiteral("https://example.org/x")));
    // Position 1 is in the plain text before the link, so the count must stay at 1.
    QTest::mouseClick(shown.view->viewport(), Qt::LeftButton, {}, QPoint(static_cast<int>(line.cursorToX(1)), onLink.y()));
    EXPECT_EQ(activated.count(), 1);
}
