// The view configured by its environment: themes from the defaults and the nearest values,
// rebuilding only when something that shows has changed, highlighting that survives a failing
// block, and the formula text and code views.

#include "common/pictures.h"
#include "markdown/environment.h"
#include "markdown/highlighted_code_view.h"
#include "markdown/markdown_view.h"
#include "markdown/math_text.h"
#include "markdown/system_colors.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace markdown;

namespace {

struct OneColour : MarkdownPalette {
    QColor c;
    explicit OneColour(QColor colour) : c(colour) {}
    QColor textColor(const QPalette&) const override { return c; }
    QColor secondaryColor(const QPalette&) const override { return c; }
    QColor headingColor(const QPalette&) const override { return c; }
    QColor linkColor(const QPalette&) const override { return c; }
    QColor codeBackgroundColor(const QPalette&) const override { return c; }
    QColor ruleColor(const QPalette&) const override { return c; }
};

struct Tight : MarkdownMetrics {
    qreal paragraphSpacing() const override { return 4; }
    qreal indentStep() const override { return 10; }
};

struct FewHeadings : MarkdownTypeScale {
    qreal bodySize() const override { return 12; }
    std::vector<qreal> headingSizes() const override { return {20, 14}; }
};

// Draws every formula as a small picture.
struct DrawingMath : MathRenderer {
    std::optional<MarkdownRenderedImage> renderAttachment(const MarkdownAttachment& kind, const MarkdownTextTheme&) const override {
        if (kind.kind == MarkdownAttachment::Kind::Image) return std::nullopt;
        QImage image(10, 10, QImage::Format_ARGB32);
        image.fill(Qt::black);
        return MarkdownRenderedImage{image, QSizeF(10, 10), 0};
    }
    StyledText render(const QString& latex, std::optional<qreal> size, const QColor& color) const override {
        QTextCharFormat f;
        f.setForeground(color);
        if (size) f.setProperty(QTextFormat::UserProperty, *size);
        return StyledText::verbatim(QStringLiteral("[") + latex + QStringLiteral("]"), f);
    }
};

// Colours code red, and throws for the language "kaputt".
struct RedOrBroken : SyntaxHighlighter {
    QCoro::Task<AttributedText> highlight(QString code, std::optional<QString> language) const override {
        if (language == QStringLiteral("kaputt") || code == QStringLiteral("wirft")) throw std::runtime_error("kaputt");
        QTextCharFormat red;
        red.setForeground(Qt::red);
        co_return AttributedText{code, {{0, static_cast<int>(code.size()), red}}};
    }
};

QPalette darkPalette() {
    QPalette p = QGuiApplication::palette();
    p.setColor(QPalette::Window, QColor(20, 20, 20));
    p.setColor(QPalette::WindowText, Qt::white);
    return p;
}

QColor colourAt(QTextDocument* doc, int position) {
    QTextCursor c(doc);
    c.setPosition(position + 1);
    return c.charFormat().foreground().color();
}

}  // namespace

TEST(Environment, DefaultsAndTheNearestValues) {
    const ViewerEnvironment d = ViewerEnvironment::defaults();
    const QPalette palette = QGuiApplication::palette();
    const MarkdownTextTheme t = themeFrom(*d.palette, *d.metrics, *d.typeScale, palette);
    EXPECT_DOUBLE_EQ(pixelSize(t.baseFont), 17);
    EXPECT_NEAR(pixelSize(t.codeFont), 15.64, 1e-9);
    EXPECT_EQ(t.headingSizes, (std::vector<qreal>{32, 28, 24, 22, 20, 17}));
    EXPECT_EQ(t.headingWeight, QFont::DemiBold);
    EXPECT_EQ(t.paragraphSpacing, 16);
    EXPECT_EQ(t.indentStep, 32);
    EXPECT_EQ(t.textColor, palette.color(QPalette::Text));
    EXPECT_EQ(t.secondaryColor, palette.color(QPalette::PlaceholderText));
    EXPECT_EQ(t.linkColor, palette.color(QPalette::Link));
    EXPECT_EQ(t.inlineCodeForeground, t.secondaryColor);
    EXPECT_NEAR(t.codeBlockBackground.alphaF(), t.secondaryColor.alphaF() * 0.12, 0.01);
    EXPECT_NEAR(t.ruleColor.alphaF(), t.secondaryColor.alphaF() * 0.4, 0.01);
    EXPECT_TRUE(d.renderingOptions->renderMath);
    EXPECT_EQ(*d.imagePolicy, MarkdownImagePolicy::standard());
    EXPECT_TRUE(dynamic_cast<const PlainTextHighlighter*>(d.syntaxHighlighter.get()));
    EXPECT_TRUE(dynamic_cast<const PlainMathRenderer*>(d.mathRenderer.get()));

    // One colour for everything reaches all eleven colours of the theme.
    const MarkdownTextTheme one = themeFrom(OneColour(Qt::magenta), Tight(), FewHeadings(), palette);
    for (const QColor& c : {one.textColor, one.secondaryColor, one.headingColor, one.linkColor, one.inlineCodeForeground, one.inlineCodeBackground,
                            one.codeBlockBackground, one.quoteBarColor, one.ruleColor})
        EXPECT_EQ(c, QColor(Qt::magenta));
    EXPECT_EQ(one.headingSizes, (std::vector<qreal>{20, 14}));  // short lists reach the theme as they are
    EXPECT_DOUBLE_EQ(pixelSize(one.headingFont(5)), 14);

    // Per value, the nearest widget that sets it wins.
    QWidget outer;
    auto* inner = new QWidget(&outer);
    auto* leaf = new QWidget(inner);
    ViewerEnvironment outerValues;
    outerValues.palette = std::make_shared<OneColour>(Qt::red);
    outerValues.metrics = std::make_shared<Tight>();
    ViewerEnvironment::set(&outer, outerValues);
    ViewerEnvironment innerValues;
    innerValues.palette = std::make_shared<OneColour>(Qt::blue);
    ViewerEnvironment::set(inner, innerValues);
    const ViewerEnvironment seen = ViewerEnvironment::of(leaf);
    EXPECT_EQ(seen.palette->textColor(palette), QColor(Qt::blue));
    EXPECT_EQ(seen.metrics->indentStep(), 10);
    EXPECT_EQ(seen.typeScale->bodySize(), 17);
    EXPECT_EQ(ViewerEnvironment::of(&outer).palette->textColor(palette), QColor(Qt::red));
}

TEST(Rendering, BuildsOnlyWhenWhatShowsHasChanged) {
    QWidget window;
    ViewerEnvironment fixed;
    fixed.palette = std::make_shared<OneColour>(Qt::darkGreen);  // the theme stays the same in the dark
    ViewerEnvironment::set(&window, fixed);
    auto* layout = new QVBoxLayout(&window);
    auto* view = new MarkdownView;
    layout->addWidget(view);
    MarkdownSelectableText& text = view->selectableText();
    const int start = text.rebuildCount();

    view->setMarkdown(QStringLiteral("# Titel\n\nText"));
    EXPECT_EQ(text.rebuildCount(), start + 1);
    view->setMarkdown(QStringLiteral("# Titel\n\nText"));
    EXPECT_EQ(text.rebuildCount(), start + 1) << "equal inputs build once";

    struct Case {
        const char* what;
        const char* markdown;
        std::shared_ptr<const MathRenderer> math;
        bool rebuildsInTheDark;
    };
    const Case cases[] = {
        {"plain text", "Nur Text", nullptr, false},
        {"formulas no one draws", "Formel $x^2$", nullptr, false},
        {"formulas drawn as pictures", "Formel $x^2$", std::make_shared<DrawingMath>(), true},
        {"a diagram", "```mermaid\ngraph TD\nA-->B\n```", nullptr, true},
    };
    for (const auto& c : cases) {
        window.setPalette(QGuiApplication::palette());
        ViewerEnvironment math;
        math.mathRenderer = c.math ? c.math : std::make_shared<PlainMathRenderer>();
        ViewerEnvironment::set(&window, math);
        view->setMarkdown(QString::fromUtf8(c.markdown));
        const int before = text.rebuildCount();
        window.setPalette(darkPalette());
        ASSERT_TRUE(view->selectableText().appearanceIsDark) << c.what;
        EXPECT_EQ(text.rebuildCount() - before, c.rebuildsInTheDark ? 1 : 0) << c.what;
    }
    window.setPalette(QGuiApplication::palette());

    // With typesetting off, formulas stay text even with a renderer that draws.
    ViewerEnvironment off;
    off.mathRenderer = std::make_shared<DrawingMath>();
    off.renderingOptions = MarkdownRenderingOptions{false};
    ViewerEnvironment::set(&window, off);
    view->setMarkdown(QStringLiteral("a $x$ b"));
    EXPECT_EQ(view->document()->toPlainText(), QStringLiteral("a $x$ b"));
    ViewerEnvironment on;
    on.renderingOptions = MarkdownRenderingOptions{true};
    ViewerEnvironment::set(&window, on);
    EXPECT_EQ(view->document()->toPlainText(), QStringLiteral("a \uFFFC b"));
}

TEST(Rendering, AThrowingHighlighterStillColoursTheNextBlock) {
    QWidget window;
    ViewerEnvironment env;
    env.syntaxHighlighter = std::make_shared<RedOrBroken>();
    ViewerEnvironment::set(&window, env);
    auto* view = new MarkdownView(&window);
    QSignalSpy finished(&view->selectableText(), &MarkdownSelectableText::finished);
    static QStringList logged;
    logged.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { logged << m; });
    view->setMarkdown(QStringLiteral("```kaputt\nerst\n```\n\n```\nzweit\n```\n\n```\nwirft\n```\n\n```swift\ndritt\n```\n"));
    if (view->selectableText().isBusy()) {
        ASSERT_TRUE(finished.wait(2000));
    }
    qInstallMessageHandler(previous);
    QTextDocument* doc = view->document();
    EXPECT_NE(colourAt(doc, doc->findBlockByNumber(0).position()), QColor(Qt::red));
    EXPECT_EQ(colourAt(doc, doc->findBlockByNumber(1).position()), QColor(Qt::red));
    EXPECT_NE(colourAt(doc, doc->findBlockByNumber(2).position()), QColor(Qt::red));
    EXPECT_EQ(colourAt(doc, doc->findBlockByNumber(3).position() + 3), QColor(Qt::red));
    EXPECT_EQ(logged, (QStringList{QStringLiteral("Could not highlight a code block [language=kaputt]: kaputt"),
                                   QStringLiteral("Could not highlight a code block [language=(none)]: kaputt")}));
}

TEST(MathText, FormulasDrawnInlineByTheRenderer) {
    QWidget window;
    ViewerEnvironment env;
    env.mathRenderer = std::make_shared<DrawingMath>();
    env.palette = std::make_shared<OneColour>(Qt::darkBlue);
    ViewerEnvironment::set(&window, env);
    auto* text = new MathText(&window);
    struct Case {
        const char* source;
        const char* shown;
    };
    const Case cases[] = {{"", ""}, {"ohne Formeln *so*", "ohne Formeln *so*"}, {"a $x$ b \\[y\\] c $$z$$", "a [x] b [y] c [z]"}, {"`$k$`", "`$k$`"}};
    for (const auto& c : cases) {
        text->setSource(QString::fromUtf8(c.source), 21);
        EXPECT_EQ(text->document()->toPlainText(), QString::fromUtf8(c.shown)) << c.source;
        EXPECT_EQ(text->document()->blockCount(), 1) << "inline, also in display delimiters";
    }
    text->setSource(QStringLiteral("a $x$"), 21);
    QTextCursor c(text->document());
    c.setPosition(4);
    EXPECT_EQ(c.charFormat().foreground().color(), QColor(Qt::darkBlue));
    EXPECT_EQ(c.charFormat().property(QTextFormat::UserProperty).toReal(), 21);
    ViewerEnvironment red;
    red.palette = std::make_shared<OneColour>(Qt::red);
    ViewerEnvironment::set(&window, red);
    c = QTextCursor(text->document());
    c.setPosition(4);
    EXPECT_EQ(c.charFormat().foreground().color(), QColor(Qt::red)) << "a new palette recolours the formulas";
    c.setPosition(1);
    EXPECT_FALSE(c.charFormat().hasProperty(QTextFormat::ForegroundBrush)) << "plain runs keep the text colour";

    ViewerEnvironment off;
    off.renderingOptions = MarkdownRenderingOptions{false};
    ViewerEnvironment::set(&window, off);
    EXPECT_EQ(text->document()->toPlainText(), QStringLiteral("a $x$"));

    // The default renderer writes the formula between dollars, monospaced, at 17 when no size.
    const StyledText plain = PlainMathRenderer().render(QStringLiteral("50% *x*"), std::nullopt, Qt::green);
    ASSERT_EQ(plain.runs.size(), 1);
    EXPECT_EQ(plain.runs[0].text, QStringLiteral("$50% *x*$"));
    EXPECT_DOUBLE_EQ(pixelSize(plain.runs[0].format.font()), 17);
    EXPECT_TRUE(testing_support::drawsMonospaced(plain.runs[0].format.font())) << QFontInfo(plain.runs[0].format.font()).family().toStdString();
}

TEST(HighlightedCodeView, RunsPerCodeAndLanguage) {
    QWidget window;
    auto counting = std::make_shared<RedOrBroken>();
    ViewerEnvironment env;
    env.syntaxHighlighter = counting;
    ViewerEnvironment::set(&window, env);
    auto* view = new HighlightedCodeView(&window);
    EXPECT_EQ(view->state(), HighlightState::idle());
    QSignalSpy changed(view, &HighlightedCodeView::stateChanged);

    view->setCode(QStringLiteral("let x = 1"), QStringLiteral("swift"));
    EXPECT_EQ(view->state().kind(), HighlightState::Kind::Success);
    EXPECT_EQ(view->document()->toPlainText(), QStringLiteral("let x = 1"));
    EXPECT_EQ(colourAt(view->document(), 0), QColor(Qt::red));
    const int runs = changed.count();
    view->setCode(QStringLiteral("let x = 1"), QStringLiteral("swift"));
    EXPECT_EQ(changed.count(), runs) << "the same code and language start no run";
    view->setCode(QStringLiteral("let x = 1"), QStringLiteral("kaputt"));
    EXPECT_EQ(view->state().kind(), HighlightState::Kind::Failure);
    EXPECT_EQ(view->document()->toPlainText(), QStringLiteral("let x = 1"));
    EXPECT_NE(colourAt(view->document(), 0), QColor(Qt::red));
    view->setCode(QStringLiteral("let y = 2"), std::nullopt);
    EXPECT_EQ(view->state().kind(), HighlightState::Kind::Success);
    EXPECT_EQ(HighlightState::failure(std::make_exception_ptr(std::runtime_error("a"))),
              HighlightState::failure(std::make_exception_ptr(std::logic_error("b"))));
    EXPECT_NE(HighlightState::loading(), HighlightState::idle());
}
