#pragma once
// The Markdown source view: a plain-text editor over a Markdown string that runs the input rules
// on what the user types, pastes or drops, and styles the whole text after every change, either
// as highlighted source or as a live preview that conceals the markup away from the caret.

#include "ui/editor/core/input_rules.h"
#include "ui/editor/core/text_model.h"
#include "ui/editor/theme.h"

#include <QPlainTextEdit>

#include <optional>

class QLineEdit;

namespace ui::editor {

class SourceHighlighter;

// Set on the actions of formatting commands: their shortcuts win over the view's own keys.
inline constexpr char formattingActionProperty[] = "qbcFormattingCommand";

class MarkdownSourceTextView : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit MarkdownSourceTextView(QWidget* parent = nullptr);
    MarkdownSourceTextView(const MarkdownEditorTheme& theme, InputRuleProcessor rules, bool editable, bool livePreview,
                           QWidget* parent = nullptr);
    ~MarkdownSourceTextView() override;

    // The text with line feeds (the document keeps paragraph separators; no-break spaces stay).
    QString text() const;
    // Loads a text that changed outside the editor: no undo step, the old undo history cleared,
    // the selection kept where the new text allows; nothing is emitted. A text equal to the
    // shown one (in the line-feed form below) changes nothing.
    void setText(const QString& text);
    // The form a text takes in the view: CR LF and lone CRs become line feeds.
    static QString normalized(const QString& text);

    const MarkdownEditorTheme& theme() const { return m_theme; }
    bool livePreview() const { return m_livePreview; }
    void setLivePreview(bool livePreview);
    bool isEditable() const { return !isReadOnly(); }
    void setEditable(bool editable);
    const InputRuleProcessor& inputRules() const { return m_rules; }
    void setInputRules(InputRuleProcessor rules) { m_rules = std::move(rules); }

    // anchor = selection start, head = selection end; while the document is being replaced,
    // the caret at the start.
    Selection selection() const;
    // Selects a range clamped into the text (and onto whole characters); anchor at the start.
    void select(Selection selection);
    // Applies a transform as one undo step, bypassing the input rules. A read-only view refuses
    // the change but still selects (clamped).
    void applyEdit(const EditTransform& transform);
    // Whether markup near the selection shows: the view (or its find bar) has its window's focus.
    bool revealsMarkup() const;

    // The formats computed for a line, for inspection.
    QList<std::pair<TextSpan, QTextCharFormat>> lineFormats(int line) const;

    void showFindBar();
    void hideFindBar();

Q_SIGNALS:
    // The text after a change by the user (typing, rules, commands, undo), never after setText.
    void textEdited(const QString& text);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct StyleSignature {
        bool livePreview;
        qreal baseFontSize;
        bool editable;
        friend bool operator==(const StyleSignature&, const StyleSignature&) = default;
    };
    StyleSignature signature() const { return {m_livePreview, m_theme.baseFontSize, isEditable()}; }

    // The cursor's selection, none while the text control has no cursor.
    std::optional<Selection> cursorSelection() const;
    bool runRules(const QString& replacement);
    void replace(const TextChange& change, const QString& text);
    void insertTyped(const QString& text);
    void onContentsChange();
    void onContentsChanged();
    void restyle(bool force);
    void applyBaseLook();
    void restyleIfSignatureChanged();
    void layoutFindBar();
    void find(bool backward, bool fromStart);

    MarkdownEditorTheme m_theme;
    InputRuleProcessor m_rules;
    bool m_livePreview = true;
    SourceHighlighter* m_highlighter = nullptr;
    QString m_text;           // the document's text with line feeds, kept current on every change
    QString m_emitted;        // the text last handed out by textEdited or setText
    bool m_loading = false;   // setText is replacing the document
    bool m_composing = false; // an input method shows a preedit
    bool m_pendingEdit = false;
    StyleSignature m_appliedSignature{};
    // What the styling was last computed for: a text revision, a selection, the reveal flag.
    quint64 m_revision = 0;
    quint64 m_styledRevision = ~quint64(0);
    std::optional<Selection> m_styledSelection;
    bool m_styledReveal = false;
    QLineEdit* m_findField = nullptr;
};

}  // namespace ui::editor
