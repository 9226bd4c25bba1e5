// Mermaid diagrams drawn by the real web engine offscreen, and the text shown when they cannot be.

#include "common/fake_http_server.h"
#include "common/testing.h"
#include "markdown/attachment_object.h"
#include "markdown/attributed_builder.h"
#include "markdown/environment.h"
#include "markdown/markdown_view.h"
#include "markdown/mermaid_engine.h"
#include "markdown/parser.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace markdown;

namespace {

struct MissingScript : MermaidScriptProvider {
    MermaidScriptSource scriptSource() const override { return MermaidScriptSource::localFile(QStringLiteral("/nicht/da/mermaid.min.js")); }
};

// A view in a window of its own, waited for until its diagrams are done.
struct Diagrams {
    QWidget window;
    MarkdownView* view;

    explicit Diagrams(std::shared_ptr<const MermaidScriptProvider> provider = nullptr) {
        if (provider) {
            ViewerEnvironment env;
            env.mermaidScriptProvider = std::move(provider);
            ViewerEnvironment::set(&window, env);
        }
        view = new MarkdownView(&window);
        view->resize(600, 400);
    }
    bool show(const QString& markdown) {
        QSignalSpy finished(&view->selectableText(), &MarkdownSelectableText::finished);
        view->setMarkdown(markdown);
        return !view->selectableText().isBusy() || finished.wait(40000);
    }
    QStringList texts() const {
        QStringList out;
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) out << b.text();
        return out;
    }
    QTextCharFormat formatAt(int position) const {
        QTextCursor c(view->document());
        c.setPosition(position + 1);
        return c.charFormat();
    }
};

// Skips unless this build and machine can draw diagrams at all.
#define REQUIRE_ENGINE()                                                                                     \
    do {                                                                                                     \
        if (!MermaidRenderer::engineBuiltIn()) GTEST_SKIP() << "built without QtWebEngine: diagrams show as text"; \
        if (!BundledMermaidScriptProvider::create()) GTEST_SKIP() << "the Mermaid script is missing (scripts/bootstrap installs it)"; \
    } while (0)

}  // namespace

TEST(Mermaid, WithoutTheScriptTheDiagramStaysText) {
    Diagrams d(std::make_shared<MissingScript>());
    ASSERT_TRUE(d.show(QStringLiteral("Vorher\n\n> ```mermaid\n> graph TD\n> A-->B\n> ```\n\nNachher")));
    EXPECT_EQ(d.texts(), (QStringList{QStringLiteral("Vorher"), QStringLiteral("graph TD\u2028A-->B"),
                                      QStringLiteral("Diagramm nicht gezeichnet: Das Mermaid-Skript fehlt."), QStringLiteral("Nachher")}));
    // Still inside its quote, the code selectable as code.
    for (int i : {1, 2}) EXPECT_EQ(blockDecoration(d.view->document()->findBlockByNumber(i).blockFormat()), MarkdownBlockDecoration::blockQuote(1)) << i;
    EXPECT_EQ(d.formatAt(d.view->document()->findBlockByNumber(1).position()).property(CodeLanguageProperty).toString(), QStringLiteral("mermaid"));
    EXPECT_EQ(d.formatAt(d.view->document()->findBlockByNumber(1).position()).font().family(),
              d.view->selectableText().theme.codeFont.family());
}

TEST(Mermaid, ABuildWithoutTheEngineShowsTheText) {
    if (MermaidRenderer::engineBuiltIn()) GTEST_SKIP() << "this build has the web engine";
    Diagrams d;
    ASSERT_TRUE(d.show(QStringLiteral("```mermaid\ngraph TD\nA-->B\n```")));
    EXPECT_EQ(d.texts(), (QStringList{QStringLiteral("graph TD\u2028A-->B"), QStringLiteral("Diagramm nicht gezeichnet: Die Web-Engine ist nicht verfügbar.")}));
}

TEST(Mermaid, WhileDrawingADiagramTakesItsBox) {
    auto doc = MarkdownAttributedBuilder(MarkdownTextTheme::standard(QGuiApplication::palette()))
                   .build(MarkdownModel::parse(QStringLiteral("```mermaid\ngraph TD\n```\n\n```mermaid\ngraph LR\n```")));
    AttachmentHandler handler;
    auto sizeAt = [&](int position) {
        QTextCursor c(doc.get());
        c.setPosition(position + 1);
        return handler.intrinsicSize(doc.get(), position, c.charFormat());
    };
    EXPECT_EQ(sizeAt(0), QSizeF(0, 0)) << "a placeholder takes no room";
    const auto marked = MarkdownSelectableText::insertMermaidAttachments(doc.get(), Qt::gray);
    ASSERT_EQ(marked.size(), 2u);
    EXPECT_TRUE(MarkdownSelectableText::insertMermaidAttachments(doc.get(), Qt::gray).empty()) << "marked once";
    doc->setTextWidth(50);
    EXPECT_EQ(sizeAt(0), QSizeF(80, 280));
    doc->setTextWidth(500);
    EXPECT_EQ(sizeAt(2), QSizeF(500, 280));
}

TEST(Mermaid, AFlowchartBecomesAPictureOfItsSize) {
    REQUIRE_ENGINE();
    Diagrams d;
    ASSERT_TRUE(d.show(QStringLiteral("```mermaid\ngraph TD\n  A[Start] --> B[Ende]\n```\n\nDanach")));
    const QTextCharFormat f = d.formatAt(0);
    if (d.texts().value(1).startsWith(QStringLiteral("Diagramm nicht gezeichnet: Die Web-Engine")))
        GTEST_SKIP() << "the web engine cannot run on this machine";
    ASSERT_EQ(d.texts(), (QStringList{QString(QChar::ObjectReplacementCharacter), QStringLiteral("Danach")}));
    EXPECT_EQ(static_cast<DiagramState>(f.intProperty(DiagramStateProperty)), DiagramState::Drawn);
    const QImage image = f.property(AttachmentImageProperty).value<QImage>();
    const QSizeF size = f.property(AttachmentSizeProperty).toSizeF();
    ASSERT_FALSE(image.isNull());
    // Two boxes one above the other with an arrow, and the page's padding.
    EXPECT_GT(size.width(), 60);
    EXPECT_LT(size.width(), 400);
    EXPECT_GT(size.height(), 120);
    EXPECT_LT(size.height(), 500);
    EXPECT_GT(size.height(), size.width());
    EXPECT_NEAR(image.width(), 2 * size.width(), 2);
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::white)) << "the light page background";

    // Kept by text and appearance: the same diagram again is not drawn again.
    MermaidRenderer& renderer = MermaidRenderer::instance();
    const int drawn = renderer.drawnCount();
    ASSERT_TRUE(d.show(QStringLiteral("```mermaid\ngraph TD\n  A[Start] --> B[Ende]\n```\n\nDanach noch")));
    EXPECT_EQ(renderer.drawnCount(), drawn);
    const auto script = MermaidScript::fromSource(BundledMermaidScriptProvider::create()->scriptSource());
    const MermaidResult dark = testing_support::run(renderer.render(QStringLiteral("graph TD\n  A[Start] --> B[Ende]"), true, *script));
    ASSERT_TRUE(std::holds_alternative<MermaidPicture>(dark));
    EXPECT_EQ(renderer.drawnCount(), drawn + 1);
    EXPECT_EQ(std::get<MermaidPicture>(dark).image.pixelColor(2, 2), QColor(0x1c, 0x1c, 0x1e)) << "the dark page background";
}

// The page's call is made in one step: a "%1" or "%3" in the diagram's own text reaches the page
// as written and is not taken for the call's other arguments.
TEST(Mermaid, PercentSignsInTheDiagramsTextStayAsWritten) {
    REQUIRE_ENGINE();
    const auto script = MermaidScript::fromSource(BundledMermaidScriptProvider::create()->scriptSource());
    ASSERT_TRUE(script);
    const MermaidResult result =
        testing_support::run(MermaidRenderer::instance().render(QStringLiteral("graph TD\n  A[Zu 100%1 sicher] --> B[Ende %3]"), false, *script));
    if (const auto* failure = std::get_if<MermaidFailure>(&result); failure && failure->kind == MermaidFailure::Kind::EngineMissing)
        GTEST_SKIP() << "the web engine cannot run on this machine";
    ASSERT_TRUE(std::holds_alternative<MermaidPicture>(result)) << std::get<MermaidFailure>(result).text().toStdString();
    EXPECT_GT(std::get<MermaidPicture>(result).size.height(), 120) << "both boxes are drawn";
}

TEST(Mermaid, ASyntaxErrorShowsTheTextAndMermaidsMessage) {
    REQUIRE_ENGINE();
    Diagrams d;
    ASSERT_TRUE(d.show(QStringLiteral("```mermaid\ngraph TD\n  A -->\n```")));
    const QStringList texts = d.texts();
    ASSERT_EQ(texts.size(), 2);
    if (texts[1].startsWith(QStringLiteral("Diagramm nicht gezeichnet: Die Web-Engine"))) GTEST_SKIP() << "the web engine cannot run on this machine";
    EXPECT_EQ(texts[0], QStringLiteral("graph TD\u2028  A -->"));
    EXPECT_EQ(blockDecoration(d.view->document()->begin().blockFormat()), MarkdownBlockDecoration::codeBlock(QStringLiteral("mermaid")));
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("Diagramm fehlerhaft: Parse error on line"))) << texts[1].toStdString();
    EXPECT_TRUE(texts[1].contains(QStringLiteral("Expecting"))) << texts[1].toStdString();
}

TEST(Mermaid, NothingADiagramNamesIsFetched) {
    REQUIRE_ENGINE();
    testing_support::FakeHttpServer server;
    ASSERT_TRUE(server.listen());
    const QString base = server.baseUrl().toString();
    Diagrams d;
    const QString diagram = QStringLiteral(
        "```mermaid\n"
        "%%{init: {\"themeCSS\": \"@import url('%1/css'); .node rect { fill: url('%1/fill'); }\"}}%%\n"
        "graph TD\n"
        "  A[\"<img src='%1/img.png'>\"] --> B[Ziel]\n"
        "  click A \"%1/click\"\n"
        "  classDef bild fill:#fff\n"
        "```\n\n"
        "```mermaid\n"
        "%%{init: {\"htmlLabels\": true, \"flowchart\": {\"htmlLabels\": true}, \"securityLevel\": \"loose\"}}%%\n"
        "graph LR\n"
        "  C[\"<a href='%1/link'>Link</a> <iframe src='%1/frame'></iframe>\"] --> D\n"
        "```").arg(base);
    ASSERT_TRUE(d.show(diagram));
    QTest::qWait(500);
    EXPECT_TRUE(server.requests().isEmpty()) << server.requests().value(0).target.toStdString();
    EXPECT_EQ(d.texts().size(), 2) << d.texts().join(QLatin1Char('|')).toStdString();
}

TEST(Mermaid, NoPictureInTimeIsATimeOut) {
    REQUIRE_ENGINE();
    MermaidRenderer& renderer = MermaidRenderer::instance();
    const auto previous = renderer.timeout();
    renderer.setTimeout(std::chrono::milliseconds(1));
    Diagrams d;
    const bool shown = d.show(QStringLiteral("```mermaid\nsequenceDiagram\n  Anna->>Ben: Hallo %1\n```").arg(QDateTime::currentMSecsSinceEpoch()));
    renderer.setTimeout(previous);
    ASSERT_TRUE(shown);
    EXPECT_EQ(d.texts().value(1), QStringLiteral("Diagramm nicht gezeichnet: Zeitüberschreitung."));
}
