// The editor with its modes: the mode switch, the toolbar's presence, the owned and an injected
// controller, and the preview following the text.

#include "ui/editor/controller.h"
#include "ui/editor/markdown_editor.h"
#include "ui/editor/preview_pane.h"
#include "ui/editor/source_text_view.h"
#include "widget_testing.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QToolButton>

using namespace ui::editor;
using namespace editor_testing;
using Mode = MarkdownEditorMode;

namespace {

QToolButton* modeButton(QWidget* root, Mode mode) { return findByName<QToolButton>(root, editor_mode::title(mode)); }

TEST(EditorModes, Values) {
    EXPECT_EQ(editor_mode::allModes(), (QList<Mode>{Mode::Edit, Mode::Preview, Mode::Split}));
    EXPECT_EQ(editor_mode::fromRawValue(QStringLiteral("split")), Mode::Split);
    EXPECT_EQ(editor_mode::fromRawValue(QStringLiteral("Edit")), std::nullopt);
    EXPECT_EQ(editor_mode::rawValue(Mode::Preview), QStringLiteral("preview"));
    EXPECT_EQ(editor_mode::title(Mode::Edit), QStringLiteral("Edit"));
}

TEST(EditorView, TheToolbarShowsOnlyWithItemsAndWhileEditing) {
    auto* editor = new MarkdownEditor;
    Window window(editor);
    QWidget* root = window.widget();
    EXPECT_NE(findByName<QToolButton>(root, QStringLiteral("Bold")), nullptr);
    QTest::mouseClick(modeButton(root, Mode::Preview), Qt::LeftButton);
    EXPECT_EQ(findByName<QToolButton>(root, QStringLiteral("Bold")), nullptr);
    EXPECT_EQ(editor->sourceView(), nullptr);
    QTest::mouseClick(modeButton(root, Mode::Split), Qt::LeftButton);
    EXPECT_NE(findByName<QToolButton>(root, QStringLiteral("Bold")), nullptr);

    MarkdownEditor::Options bare;
    bare.toolbarItems = {};
    auto* plain = new MarkdownEditor(bare);
    Window other(plain);
    for (Mode mode : editor_mode::allModes()) {
        plain->setMode(mode);
        EXPECT_EQ(plain->toolbar(), nullptr);
        EXPECT_TRUE(other.widget()->findChildren<MarkdownFormattingToolbar*>().isEmpty());
        EXPECT_EQ(findByName<QToolButton>(other.widget(), QStringLiteral("Bold")), nullptr);
    }
    editor->setText(QStringLiteral("# Plan\n\n- one *item*\n- [x] done\n\n```\nlet x = 1\n```\n"));
    grabAndKeep(root, QStringLiteral("editor-split"));
}

TEST(EditorView, AnInjectedModeSwitchesBothWays) {
    MarkdownEditor::Options options;
    options.mode = Mode::Split;
    auto* editor = new MarkdownEditor(options);
    Window window(editor);
    QSignalSpy chosen(editor, &MarkdownEditor::modeChanged);
    EXPECT_TRUE(modeButton(window.widget(), Mode::Split)->isChecked());
    EXPECT_NE(findByName<PreviewPane>(window.widget(), QStringLiteral("Rendered preview")), nullptr);
    QTest::mouseClick(modeButton(window.widget(), Mode::Edit), Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.first().first().value<Mode>(), Mode::Edit);
    EXPECT_EQ(findByName<PreviewPane>(window.widget(), QStringLiteral("Rendered preview")), nullptr);
    // The caller changes its value: the content follows, and nothing is reported back.
    editor->setMode(Mode::Preview);
    EXPECT_TRUE(modeButton(window.widget(), Mode::Preview)->isChecked());
    EXPECT_EQ(editor->sourceView(), nullptr);
    EXPECT_EQ(editor->controller()->textView(), nullptr);
    EXPECT_EQ(chosen.count(), 1);
}

TEST(EditorView, CommandsReachTheSourceViewThroughTheOwnedOrInjectedController) {
    auto* editor = new MarkdownEditor;
    Window window(editor);
    editor->setText(QStringLiteral("word"));
    editor->sourceView()->select(Selection(0, 4));
    QSignalSpy edits(editor, &MarkdownEditor::textEdited);
    QTest::mouseClick(findByName<QToolButton>(window.widget(), QStringLiteral("Italic")), Qt::LeftButton);
    EXPECT_EQ(editor->text(), QStringLiteral("*word*"));
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.first().first().toString(), QStringLiteral("*word*"));

    MarkdownEditorController mine;
    MarkdownEditor::Options options;
    options.controller = &mine;
    auto* injected = new MarkdownEditor(options);
    Window second(injected);
    EXPECT_EQ(injected->controller(), &mine);
    EXPECT_EQ(mine.textView(), injected->sourceView());
    injected->setText(QStringLiteral("x"));
    injected->sourceView()->select(Selection(0, 1));
    mine.toggleStrikethrough();
    EXPECT_EQ(injected->text(), QStringLiteral("~~x~~"));
    // Back from the preview, a new source view is attached.
    injected->setMode(Mode::Preview);
    EXPECT_EQ(mine.textView(), nullptr);
    injected->setMode(Mode::Edit);
    EXPECT_EQ(mine.textView(), injected->sourceView());
    EXPECT_EQ(injected->sourceView()->text(), QStringLiteral("~~x~~"));
}

TEST(EditorView, TypedTextShowsInTheSplitPreviewAfterTheDelay) {
    MarkdownEditor::Options options;
    options.mode = Mode::Split;
    auto* editor = new MarkdownEditor(options);
    Window window(editor);
    auto* preview = findByName<PreviewPane>(window.widget(), QStringLiteral("Rendered preview"));
    ASSERT_NE(preview, nullptr);
    editor->sourceView()->setFocus();
    QTest::keyClicks(editor->sourceView(), QStringLiteral("# Hi *there"));
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(editor->sourceView(), Qt::Key_Asterisk);
    EXPECT_EQ(preview->toPlainText(), QString());  // not yet: parsed after the last change settles
    // The preview shows the rendered text, without the markup, once the typing has paused.
    // A coarse timer may fire up to 5 % early, and its deadline drops the fraction of a
    // millisecond before it is rounded: the earliest it can fire is just over 94 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview->toPlainText() == QStringLiteral("Hi there"); }, 2000));
    EXPECT_GE(clock.elapsed(), 94);
    EXPECT_EQ(preview->content(), document(EditorState(editor->text())));
    // Text set by the caller shows at once, as does the text when the preview comes back.
    editor->setText(QStringLiteral("- plain"));
    EXPECT_EQ(preview->toPlainText(), QStringLiteral("\u2022\tplain"));
    editor->setMode(Mode::Edit);
    editor->setText(QStringLiteral("**later**"));
    editor->setMode(Mode::Preview);
    auto* again = findByName<PreviewPane>(window.widget(), QStringLiteral("Rendered preview"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->toPlainText(), QStringLiteral("later"));
}

TEST(EditorView, TheDocumentOfAStateIsItsParsedText) {
    using markdown::MarkdownBlock;
    EXPECT_TRUE(document(EditorState(QString())).blocks.empty());
    const markdown::MarkdownContent parsed = document(EditorState(QStringLiteral("## Plan\n\n```\ncode\n```"), Selection(0, 0)));
    ASSERT_EQ(parsed.blocks.size(), 2u);
    EXPECT_EQ(parsed.blocks[0].kind, MarkdownBlock::Kind::Heading);
    EXPECT_EQ(parsed.blocks[0].level(), 2);
    EXPECT_EQ(parsed.blocks[1].kind, MarkdownBlock::Kind::CodeBlock);
    EXPECT_EQ(parsed.blocks[1].text, QStringLiteral("code\n"));
}

TEST(EditorView, TheThemeSetsTheBackground) {
    MarkdownEditor::Options options;
    options.theme = MarkdownEditorTheme::standard(16, QColor(230, 230, 230), QColor(30, 40, 50), QColor(150, 150, 160),
                                                  QColor(10, 132, 255), QColor(255, 55, 95));
    auto* editor = new MarkdownEditor(options);
    Window window(editor);
    editor->setText(QStringLiteral("# Dark\n\n- one\n- two"));
    const QImage image = grabAndKeep(window.widget(), QStringLiteral("editor-dark"));
    EXPECT_GT(pixelsNear(image, QRect(0, image.height() / 2, image.width(), image.height() / 2), QColor(30, 40, 50), 6),
              image.width() * image.height() / 4);
    // The preview writes on that background in the theme's text colour.
    editor->setMode(Mode::Split);
    const QImage split = grabAndKeep(window.widget(), QStringLiteral("editor-dark-split"));
    const QRect previewHalf(split.width() / 2, 0, split.width() / 2, split.height());
    EXPECT_GT(pixelsNear(split, previewHalf, QColor(230, 230, 230), 30), 50);
}

}  // namespace
