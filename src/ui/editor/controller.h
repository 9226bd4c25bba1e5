#pragma once
// Drives one source view from buttons, menus and the surrounding screen: formatting commands,
// undo and redo with their availability, keyboard focus, the current text and selection. It
// holds the view weakly and sends changed() once per change of the view's undo history, so that
// whatever shows its state can read it again.

#include "ui/editor/core/text_model.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <optional>

namespace ui::editor {

class MarkdownSourceTextView;

class MarkdownEditorController : public QObject {
    Q_OBJECT

public:
    explicit MarkdownEditorController(QObject* parent = nullptr);
    ~MarkdownEditorController() override;

    // Attaches a view, replacing the previous one and its notifications.
    void attach(MarkdownSourceTextView* view);
    MarkdownSourceTextView* textView() const;

    void toggleBold();
    void toggleItalic();
    void toggleInlineCode();
    void toggleStrikethrough();
    void toggleWrap(const QString& delimiter);
    void toggleHeading();
    void toggleBlockquote();
    void toggleBulletList();
    void toggleLinePrefix(const QString& prefix);
    void insertLink();

    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    // Gives the view the keyboard focus; true when it then has it (false without a view or
    // while the view is not shown).
    bool focus();
    std::optional<EditorState> currentState() const;
    // Applies a transform as one undo step; the input rules do not see it.
    void apply(const EditTransform& transform);

Q_SIGNALS:
    void changed();

private:
    template <class Command>
    void run(Command command);
    void noticeUndoHistory();

    QPointer<MarkdownSourceTextView> m_view;
    QList<QMetaObject::Connection> m_connections;
    // The undo history as last noticed: steps that can be undone and redone.
    std::pair<int, int> m_history{0, 0};
};

}  // namespace ui::editor
