/*
 * Turns editor commands into edits of the attached view and reports when its undo history moves. A
 * formatting command goes through run, which hands the view's text and selection to a function in
 * formatting and applies the transform it returns. Document signals lead to noticeUndoHistory,
 * which compares step counts with the last ones noticed and emits changed() only on a difference.
 * The view may disappear at any time, so the methods check the weak pointer before using it.
 */
#include "ui/editor/controller.h"

#include "ui/editor/core/formatting.h"
#include "ui/editor/source_text_view.h"

#include <QTextDocument>

namespace ui::editor {

MarkdownEditorController::MarkdownEditorController(QObject* parent) : QObject(parent) {}

MarkdownEditorController::~MarkdownEditorController() {
    // The connected lambdas use members, and those are destroyed before QObject's own destructor
    // would drop the connections.
    for (const auto& connection : std::as_const(m_connections)) disconnect(connection);
}

void MarkdownEditorController::attach(MarkdownSourceTextView* view) {
    // The old document may live on after the switch; without this its signals would keep
    // triggering checks against the new view.
    for (const auto& connection : std::as_const(m_connections)) disconnect(connection);
    m_connections.clear();
    m_view = view;
    if (!view) return;
    QTextDocument* doc = view->document();
    // The starting point for comparisons: steps the document already has are not reported as a
    // change, and attaching itself emits nothing.
    m_history = {doc->availableUndoSteps(), doc->availableRedoSteps()};
    const auto notice = [this] { noticeUndoHistory(); };
    // A step is complete when its command is added or its change (also an undo or a redo) is
    // finished; the availability signals can come from inside an edit block, so they are looked
    // at once the block is over.
    const auto later = [this] { QMetaObject::invokeMethod(this, [this] { noticeUndoHistory(); }, Qt::QueuedConnection); };
    m_connections << connect(doc, &QTextDocument::undoCommandAdded, this, notice)
                  << connect(doc, &QTextDocument::contentsChanged, this, notice)
                  << connect(doc, &QTextDocument::undoAvailable, this, later)
                  << connect(doc, &QTextDocument::redoAvailable, this, later);
}

MarkdownSourceTextView* MarkdownEditorController::textView() const { return m_view; }

void MarkdownEditorController::noticeUndoHistory() {
    // A queued check can arrive after the view was detached or destroyed.
    if (!m_view) return;
    const QTextDocument* doc = m_view->document();
    const std::pair<int, int> history{doc->availableUndoSteps(), doc->availableRedoSteps()};
    // One step can raise several signals. If an edit takes the counts from {3, 0} to {4, 0}, the
    // first notice emits and the others find equal pairs and stop. An undo then gives {3, 1},
    // which differs again.
    if (history == m_history) return;
    m_history = history;
    Q_EMIT changed();
}

// Text and selection are read together, with no edit in between, because the command computes
// offsets into exactly this text. The command only returns a transform; the view is changed by
// applyEdit alone.
template <class Command>
void MarkdownEditorController::run(Command command) {
    const QPointer<MarkdownSourceTextView> view = m_view;
    if (!view) return;
    const Selection selection = view->selection();
    view->applyEdit(command(view->text(), selection));
}

void MarkdownEditorController::toggleWrap(const QString& delimiter) {
    run([&](const QString& text, Selection s) { return formatting::toggleWrap(text, s, delimiter); });
}
void MarkdownEditorController::toggleLinePrefix(const QString& prefix) {
    run([&](const QString& text, Selection s) { return formatting::toggleLinePrefix(text, s, prefix); });
}
void MarkdownEditorController::insertLink() {
    // The inserted "url" ends up selected, so typing replaces it with the real address.
    run([](const QString& text, Selection s) { return formatting::insertLink(text, s, QStringLiteral("url")); });
}
void MarkdownEditorController::toggleBold() { toggleWrap(QStringLiteral("**")); }
void MarkdownEditorController::toggleItalic() { toggleWrap(QStringLiteral("*")); }
void MarkdownEditorController::toggleInlineCode() { toggleWrap(QStringLiteral("`")); }
void MarkdownEditorController::toggleStrikethrough() { toggleWrap(QStringLiteral("~~")); }
void MarkdownEditorController::toggleHeading() { toggleLinePrefix(QStringLiteral("# ")); }
void MarkdownEditorController::toggleBlockquote() { toggleLinePrefix(QStringLiteral("> ")); }
void MarkdownEditorController::toggleBulletList() { toggleLinePrefix(QStringLiteral("- ")); }

void MarkdownEditorController::undo() {
    if (m_view) m_view->undo();
}

void MarkdownEditorController::redo() {
    if (m_view) m_view->redo();
}

bool MarkdownEditorController::canUndo() const { return m_view && m_view->document()->isUndoAvailable(); }
bool MarkdownEditorController::canRedo() const { return m_view && m_view->document()->isRedoAvailable(); }

bool MarkdownEditorController::focus() {
    if (!m_view || !m_view->isVisible()) return false;
    m_view->setFocus(Qt::OtherFocusReason);
    // Asked back from the widget, since setFocus does not guarantee focus, for example while the
    // window is inactive.
    return m_view->hasFocus();
}

std::optional<EditorState> MarkdownEditorController::currentState() const {
    // An empty optional means there is no view, which differs from a view with empty text.
    if (!m_view) return std::nullopt;
    return EditorState(m_view->text(), m_view->selection());
}

void MarkdownEditorController::apply(const EditTransform& transform) {
    if (m_view) m_view->applyEdit(transform);
}

}  // namespace ui::editor
