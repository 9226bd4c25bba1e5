// The source view driven as a person would: typed keys through the input rules, undo and redo,
// an input method, paste, loading text from outside, and the find bar.

#include "ui/editor/source_text_view.h"
#include "widget_testing.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTextBlock>

using namespace ui::editor;
using namespace editor_testing;

namespace {

class SourceView : public ::testing::Test {
protected:
    SourceView() : view(new MarkdownSourceTextView), window(view) { view->setFocus(); }

    void type(const QString& keys) { QTest::keyClicks(view, keys); }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(view, k, modifiers); }
    qint64 caret() const { return view->textCursor().position(); }

    MarkdownSourceTextView* view;
    Window window;
};

TEST_F(SourceView, ReturnContinuesAndEndsAList) {
    QSignalSpy edits(view, &MarkdownSourceTextView::textEdited);
    type("- a");
    key(Qt::Key_Return);
    EXPECT_EQ(view->text(), QStringLiteral("- a\n- "));
    EXPECT_EQ(caret(), 6);
    EXPECT_EQ(edits.last().first().toString(), QStringLiteral("- a\n- "));
    key(Qt::Key_Return);  // in the empty item: the list ends
    EXPECT_EQ(view->text(), QStringLiteral("- a\n"));
    EXPECT_EQ(caret(), 4);
}

TEST_F(SourceView, ContinuationsTypedByKeys) {
    struct Case {
        QString typed;
        Qt::KeyboardModifiers modifiers;
        QString expected;
    };
    const Case cases[] = {
        {"3. x", Qt::NoModifier, "3. x\n4. "},
        {"- [x] done", Qt::NoModifier, "- [x] done\n- [ ] "},
        {"* a", Qt::ShiftModifier, "* a\n* "},   // Shift+Return types a line feed too
        {"x", Qt::NoModifier, "x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        view->setText(QString());
        type(c.typed);
        key(Qt::Key_Return, c.modifiers);
        EXPECT_EQ(view->text(), c.expected);
        EXPECT_EQ(caret(), c.expected.size());
        EXPECT_EQ(view->document()->blockCount(), c.expected.count(QLatin1Char('\n')) + 1);  // no line separator
    }
    view->setText(QString());
    type("1. a");
    QTest::keyClick(view, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(view->text(), QStringLiteral("1. a\n2. "));
}

TEST_F(SourceView, OneUndoStepPerContinuation) {
    type("- a");
    key(Qt::Key_Return);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->text(), QStringLiteral("- a"));
    EXPECT_EQ(caret(), 3);
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->text(), QStringLiteral("- a\n- "));
}

TEST_F(SourceView, ADelimiterTypedOverASelectionWraps) {
    type("say word");
    view->select(Selection(4, 8));
    type("*");
    EXPECT_EQ(view->text(), QStringLiteral("say *word*"));
    EXPECT_EQ(view->selection(), Selection(5, 9));
    type("*");
    EXPECT_EQ(view->text(), QStringLiteral("say **word**"));
    EXPECT_EQ(view->selection(), Selection(6, 10));
    EXPECT_EQ(view->textCursor().selectedText(), QStringLiteral("word"));
    type("~");  // not a delimiter of the rule: replaces the selection
    EXPECT_EQ(view->text(), QStringLiteral("say **~**"));
    // Each wrap is one undo step.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->text(), QStringLiteral("say **word**"));
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->text(), QStringLiteral("say *word*"));
}

TEST_F(SourceView, APreeditRunsNoRuleAndEmitsNothing) {
    type("- a");
    QSignalSpy edits(view, &MarkdownSourceTextView::textEdited);
    QInputMethodEvent composing(QStringLiteral("\n"), {});
    QApplication::sendEvent(view, &composing);
    EXPECT_EQ(edits.count(), 0);
    EXPECT_EQ(view->text(), QStringLiteral("- a"));
    // The committed text goes in as it is, without a rule, and is handed out once.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u00e9"));
    QApplication::sendEvent(view, &commit);
    EXPECT_EQ(view->text(), QStringLiteral("- a\u00e9"));
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.first().first().toString(), QStringLiteral("- a\u00e9"));
    // A commit without a composition goes through the rules like typing.
    view->select(Selection(2, 4));
    QInputMethodEvent star;
    star.setCommitString(QStringLiteral("*"));
    QApplication::sendEvent(view, &star);
    EXPECT_EQ(view->text(), QStringLiteral("- *a\u00e9*"));
}

TEST_F(SourceView, PasteIsNoContinuation) {
    type("- a");
    QApplication::clipboard()->setText(QStringLiteral("\n\n"));
    view->paste();
    EXPECT_EQ(view->text(), QStringLiteral("- a\n\n"));
    // Pasted CR LF text arrives with line feeds; a pasted delimiter over a selection wraps.
    QApplication::clipboard()->setText(QStringLiteral("b\r\nc"));
    view->paste();
    EXPECT_EQ(view->text(), QStringLiteral("- a\n\nb\nc"));
    view->select(Selection(7, 8));
    QApplication::clipboard()->setText(QStringLiteral("_"));
    view->paste();
    EXPECT_EQ(view->text(), QStringLiteral("- a\n\nb\n_c_"));
}

TEST_F(SourceView, LoadingTextFromOutside) {
    QSignalSpy edits(view, &MarkdownSourceTextView::textEdited);
    view->setText(QStringLiteral("0123456789abcdef"));
    view->select(Selection(10, 15));
    view->setText(QStringLiteral("0123456789ab"));
    EXPECT_EQ(view->selection(), Selection(10, 12));
    view->select(Selection::caret(12));
    view->setText(QStringLiteral("xy"));
    EXPECT_EQ(view->selection(), Selection::caret(2));
    EXPECT_EQ(edits.count(), 0);
    EXPECT_FALSE(view->document()->isUndoAvailable());

    // No-break spaces and a final line feed come back as they were.
    const QString note = QStringLiteral("a\u00a0b\u00a0\u00a0c\n");
    view->setText(note);
    EXPECT_EQ(view->text(), note);
    // CR LF is shown as LF, so the same text in either form loads once.
    view->setText(QStringLiteral("one\r\ntwo"));
    EXPECT_EQ(view->text(), QStringLiteral("one\ntwo"));
    key(Qt::Key_End, Qt::ControlModifier);
    type("!");
    EXPECT_TRUE(view->document()->isUndoAvailable());
    view->setText(QStringLiteral("one\r\ntwo!"));  // what the caller got back, in its own form
    EXPECT_TRUE(view->document()->isUndoAvailable());  // not reloaded
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.first().first().toString(), QStringLiteral("one\ntwo!"));
}

// While the text control replaces its document it has no cursor of its own; whoever watches the
// document meanwhile (the view's own styling among them) still reads a selection within the text.
TEST_F(SourceView, WhileATextLoadsTheSelectionLiesInTheText) {
    view->setText(QStringLiteral("# Titel\n\nText *kursiv*"));
    view->select(Selection::caret(12));
    QList<Selection> seen;
    QObject::connect(view->document(), &QTextDocument::contentsChange, view, [&] { seen.append(view->selection()); });
    view->setText(QStringLiteral("# Neu\n\nMehr Text"));
    ASSERT_FALSE(seen.isEmpty());
    for (const Selection& s : seen) {
        EXPECT_GE(s.anchor, 0);
        EXPECT_GE(s.head, 0);
    }
    EXPECT_EQ(view->selection(), Selection::caret(12));
}

TEST_F(SourceView, ASelectionAfterARefusedChangeIsClamped) {
    view->setText(QStringLiteral("abc"));
    view->setEditable(false);
    view->applyEdit({TextChange::insertion(QStringLiteral("long text"), 3), Selection(5, 9)});
    EXPECT_EQ(view->text(), QStringLiteral("abc"));
    EXPECT_EQ(view->selection(), Selection(3, 3));
    type("x");  // read-only: keys change nothing
    EXPECT_EQ(view->text(), QStringLiteral("abc"));
}

TEST_F(SourceView, FindBar) {
    view->setText(QStringLiteral("alpha beta alpha gamma"));
    view->select(Selection::caret(0));
    key(Qt::Key_F, Qt::ControlModifier);
    QLineEdit* field = findByName<QLineEdit>(window.widget(), QStringLiteral("Find"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("alp"));  // searches as one types
    EXPECT_EQ(view->selection(), Selection(0, 3));
    QTest::keyClicks(field, QStringLiteral("ha"));
    EXPECT_EQ(view->selection(), Selection(0, 5));
    QTest::keyClick(field, Qt::Key_Return);  // next hit
    EXPECT_EQ(view->selection(), Selection(11, 16));
    QTest::keyClick(field, Qt::Key_Return);  // wraps to the first
    EXPECT_EQ(view->selection(), Selection(0, 5));
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);  // backwards, wrapping
    EXPECT_EQ(view->selection(), Selection(11, 16));
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->isVisible());
    EXPECT_TRUE(view->hasFocus());
    EXPECT_EQ(view->text(), QStringLiteral("alpha beta alpha gamma"));
}

}  // namespace
