#include "ui/editor/source_text_view.h"

#include "ui/editor/source_highlighter.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace ui::editor {

namespace {

// Space around the text: 8 px at the sides (the document margin), 12 above and below.
constexpr int sideInset = 8;
constexpr int extraVerticalInset = 12 - sideInset;

}  // namespace

MarkdownSourceTextView::MarkdownSourceTextView(QWidget* parent)
    : MarkdownSourceTextView(MarkdownEditorTheme::defaultTheme(), InputRuleProcessor(defaultInputRules()), true, true,
                             parent) {}

MarkdownSourceTextView::MarkdownSourceTextView(const MarkdownEditorTheme& theme, InputRuleProcessor rules, bool editable,
                                               bool livePreview, QWidget* parent)
    : QPlainTextEdit(parent), m_theme(theme), m_rules(std::move(rules)), m_livePreview(livePreview) {
    setAccessibleName(QStringLiteral("Markdown source"));
    setReadOnly(!editable);
    setUndoRedoEnabled(true);
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(sideInset);
    document()->clearUndoRedoStacks();  // the margin is a frame format, which the stack records
    setViewportMargins(0, extraVerticalInset, 0, extraVerticalInset);

    QPalette colours = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, theme.backgroundColor);
        colours.setColor(group, QPalette::Window, theme.backgroundColor);
        colours.setColor(group, QPalette::Text, theme.textColor);
    }
    setPalette(colours);
    setAutoFillBackground(true);
    // The caret is drawn with the viewport painter's own pen, the viewport's foreground colour;
    // the text takes its colours from the view's palette.
    QPalette caret = viewport()->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        caret.setColor(group, QPalette::WindowText, theme.tintColor);
        caret.setColor(group, QPalette::Text, theme.tintColor);
    }
    viewport()->setPalette(caret);
    setFont(systemFont(theme.baseFontSize, this));

    // Connected before the highlighter exists, so that the formats are computed for the new text
    // before the highlighter lays out the changed blocks.
    connect(document(), &QTextDocument::contentsChange, this, [this] { onContentsChange(); });
    m_highlighter = new SourceHighlighter(document(), this);
    m_highlighter->setStyle(m_livePreview, m_theme);
    connect(document(), &QTextDocument::contentsChanged, this, [this] { onContentsChanged(); });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] { restyle(false); });
    connect(this, &QPlainTextEdit::selectionChanged, this, [this] { restyle(false); });
    m_appliedSignature = signature();

    m_findField = new QLineEdit(this);
    m_findField->setAccessibleName(QStringLiteral("Find"));
    m_findField->setPlaceholderText(QStringLiteral("Find"));
    m_findField->setClearButtonEnabled(true);
    m_findField->hide();
    m_findField->installEventFilter(this);
    connect(m_findField, &QLineEdit::textEdited, this, [this] { find(false, true); });
}

MarkdownSourceTextView::~MarkdownSourceTextView() = default;

QString MarkdownSourceTextView::normalized(const QString& text) {
    QString result = text;
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (QChar& c : result) {
        // Each of these starts a new block in the document, which reads back as a line feed.
        if (c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1)) c = u'\n';
    }
    return result;
}

QString MarkdownSourceTextView::text() const { return m_text; }

void MarkdownSourceTextView::setText(const QString& text) {
    const QString wanted = normalized(text);
    if (wanted == m_text) return;
    const QTextCursor before = textCursor();
    const qint64 location = before.selectionStart();
    const qint64 length = before.selectionEnd() - location;
    m_loading = true;
    setPlainText(wanted);
    m_loading = false;
    m_emitted = m_text;
    const qint64 size = m_text.size();
    const qint64 start = std::clamp<qint64>(location, 0, size);
    select(Selection(start, start + std::clamp<qint64>(length, 0, size - start)));
    restyle(true);
    m_appliedSignature = signature();
}

void MarkdownSourceTextView::setLivePreview(bool livePreview) {
    m_livePreview = livePreview;
    restyleIfSignatureChanged();
}

void MarkdownSourceTextView::setEditable(bool editable) {
    setReadOnly(!editable);
    restyleIfSignatureChanged();
}

void MarkdownSourceTextView::restyleIfSignatureChanged() {
    if (signature() == m_appliedSignature) return;
    m_appliedSignature = signature();
    m_highlighter->setStyle(m_livePreview, m_theme);
    setFont(systemFont(m_theme.baseFontSize, this));
    restyle(true);
}

void MarkdownSourceTextView::applyBaseLook() {
    // The base attributes: the text colour of the theme as it is now.
    if (palette().color(QPalette::Text) == m_theme.textColor) return;
    QPalette colours = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        colours.setColor(group, QPalette::Text, m_theme.textColor);
    setPalette(colours);
}

Selection MarkdownSourceTextView::selection() const { return cursorSelection().value_or(Selection::caret(0)); }

std::optional<Selection> MarkdownSourceTextView::cursorSelection() const {
    // While the text control replaces its document (setPlainText), it has no cursor of its own,
    // and a null cursor's positions are -1; the new document's caret starts at 0.
    const QTextCursor cursor = textCursor();
    if (cursor.isNull()) return std::nullopt;
    return Selection(cursor.selectionStart(), cursor.selectionEnd());
}

void MarkdownSourceTextView::select(Selection selection) {
    const TextSpan range = selection.range();
    qsizetype lower = stringPosition(range.lowerBound, AssociationBias::Left, m_text);
    qsizetype upper = range.isEmpty() ? lower : stringPosition(range.upperBound, AssociationBias::Right, m_text);
    QTextCursor cursor(document());
    cursor.setPosition(int(lower));
    cursor.setPosition(int(std::max(lower, upper)), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

bool MarkdownSourceTextView::revealsMarkup() const {
    const QWidget* focused = window()->focusWidget();
    return focused && (focused == this || isAncestorOf(focused));
}

QList<std::pair<TextSpan, QTextCharFormat>> MarkdownSourceTextView::lineFormats(int line) const {
    return m_highlighter->lineFormats(line);
}

// --- Changes

void MarkdownSourceTextView::replace(const TextChange& change, const QString& text) {
    const auto [lower, upper] = stringRange(change.range, text);
    // The edit block starts at the user's caret, so that undoing it puts the caret back there.
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.setPosition(int(lower));
    cursor.setPosition(int(upper), QTextCursor::KeepAnchor);
    if (change.replacement.isEmpty())
        cursor.removeSelectedText();
    else
        cursor.insertText(change.replacement);
    cursor.endEditBlock();
}

void MarkdownSourceTextView::applyEdit(const EditTransform& transform) {
    if (!isReadOnly()) replace(transform.change, m_text);
    select(transform.selection);
    ensureCursorVisible();
}

bool MarkdownSourceTextView::runRules(const QString& replacement) {
    if (isReadOnly() || m_composing || m_rules.rules().isEmpty()) return false;
    const Selection selected = selection();
    const EditorState state(m_text, selected);
    const auto transform = m_rules.transform(state, replacement, selected.range());
    if (!transform) return false;
    replace(transform->change, state.text);
    select(transform->selection);
    ensureCursorVisible();
    return true;
}

void MarkdownSourceTextView::insertTyped(const QString& text) {
    QTextCursor cursor = textCursor();
    cursor.insertText(text);
    setTextCursor(cursor);
    ensureCursorVisible();
}

bool MarkdownSourceTextView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+F searches the note while the editor has the keyboard.
        if (key->matches(QKeySequence::Find)) {
            event->accept();
            return true;
        }
        // The formatting commands around the view win over the editing keys that share their
        // shortcuts (Ctrl+K and Ctrl+E edit and move on some desktops).
        const QKeySequence pressed(key->keyCombination());
        for (const QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            for (const QAction* action : w->actions()) {
                if (action->property(formattingActionProperty).toBool() && action->isEnabled() &&
                    action->shortcuts().contains(pressed)) {
                    event->ignore();
                    return true;
                }
            }
        }
    }
    return QPlainTextEdit::event(event);
}

void MarkdownSourceTextView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Find)) {
        showFindBar();
        return;
    }
    if (!isReadOnly()) {
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
        const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (isReturn && modifiers == Qt::NoModifier) {
            // Return, Enter and Shift+Return all type a line feed.
            if (!runRules(QStringLiteral("\n"))) insertTyped(QStringLiteral("\n"));
            event->accept();
            return;
        }
        const QString typed = event->text();
        const bool commandKey = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if (!commandKey && !typed.isEmpty() && typed.at(0).isPrint() && runRules(typed)) {
            event->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void MarkdownSourceTextView::inputMethodEvent(QInputMethodEvent* event) {
    const bool preedit = !event->preeditString().isEmpty();
    if (!preedit && !m_composing && !event->commitString().isEmpty() && event->replacementLength() == 0 &&
        runRules(event->commitString())) {
        event->accept();
        return;
    }
    const bool wasComposing = m_composing;
    if (preedit) m_composing = true;
    QPlainTextEdit::inputMethodEvent(event);
    if (preedit || !wasComposing) return;
    // The composition ended: what changed meanwhile is styled and handed out now.
    m_composing = false;
    restyle(true);
    if (m_pendingEdit) {
        m_pendingEdit = false;
        onContentsChanged();
    }
}

void MarkdownSourceTextView::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly() || !source || !source->hasText()) return;
    const QString text = normalized(source->text());
    if (text.isEmpty() || runRules(text)) return;
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

void MarkdownSourceTextView::onContentsChange() {
    m_text = document()->toRawText();
    std::replace(m_text.begin(), m_text.end(), QChar(QChar::ParagraphSeparator), QChar(u'\n'));
    ++m_revision;
    if (m_composing) {
        m_pendingEdit = true;
        return;
    }
    // The highlighter lays out the changed blocks right after this; the others follow in
    // onContentsChanged.
    // Without a cursor (a document being loaded) the text is styled as if no caret were in it;
    // the caret's move afterwards restyles it.
    const std::optional<Selection> selected = cursorSelection();
    m_highlighter->compute(m_text, selected, revealsMarkup());
    m_styledRevision = m_revision;
    m_styledSelection = selected;
    m_styledReveal = revealsMarkup();
}

void MarkdownSourceTextView::onContentsChanged() {
    if (m_composing) return;
    m_highlighter->refreshChangedBlocks();
    if (m_loading || m_text == m_emitted) return;
    m_emitted = m_text;
    Q_EMIT textEdited(m_text);
}

void MarkdownSourceTextView::restyle(bool force) {
    if (m_composing) return;
    const std::optional<Selection> selected = cursorSelection();
    const bool reveal = revealsMarkup();
    const bool sameText = m_styledRevision == m_revision;
    if (!force && sameText && (!m_livePreview || (selected == m_styledSelection && reveal == m_styledReveal))) return;
    applyBaseLook();
    m_highlighter->compute(m_text, selected, reveal);
    m_styledRevision = m_revision;
    m_styledSelection = selected;
    m_styledReveal = reveal;
    m_highlighter->refreshChangedBlocks();
}

void MarkdownSourceTextView::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    restyle(false);
}

void MarkdownSourceTextView::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    restyle(false);
}

// --- Find bar

void MarkdownSourceTextView::showFindBar() {
    m_findField->show();
    layoutFindBar();
    m_findField->setFocus(Qt::ShortcutFocusReason);
    m_findField->selectAll();
}

void MarkdownSourceTextView::hideFindBar() {
    if (m_findField->isHidden()) return;
    m_findField->hide();
    layoutFindBar();
    setFocus(Qt::OtherFocusReason);
}

void MarkdownSourceTextView::layoutFindBar() {
    const int top = m_findField->isVisible() ? m_findField->sizeHint().height() + 2 * sideInset : 0;
    setViewportMargins(0, extraVerticalInset + top, 0, extraVerticalInset);
    if (m_findField->isVisible()) {
        const int width = std::min(320, std::max(120, this->width() - 2 * sideInset));
        m_findField->setGeometry(this->width() - width - sideInset, sideInset, width, m_findField->sizeHint().height());
    }
}

void MarkdownSourceTextView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    layoutFindBar();
}

void MarkdownSourceTextView::find(bool backward, bool fromStart) {
    const QString needle = m_findField->text();
    if (needle.isEmpty()) return;
    QTextCursor from = textCursor();
    // Searching as one types starts at the current hit, so that it grows with the needle.
    if (fromStart) from.setPosition(from.selectionStart());
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    QTextCursor hit = document()->find(needle, from, flags);
    if (hit.isNull()) {
        QTextCursor wrap(document());
        wrap.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        hit = document()->find(needle, wrap, flags);
    }
    QPalette colours = m_findField->palette();
    colours.setColor(QPalette::Text, hit.isNull() ? QColor(200, 30, 30) : palette().color(QPalette::Text));
    m_findField->setPalette(colours);
    if (!hit.isNull()) {
        setTextCursor(hit);
        ensureCursorVisible();
    }
}

bool MarkdownSourceTextView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_findField && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            hideFindBar();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            find(key->modifiers() & Qt::ShiftModifier, false);
            return true;
        }
    }
    if (watched == m_findField && event->type() == QEvent::ShortcutOverride) {
        // Escape must reach the field rather than close a surrounding dialog.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) event->accept();
    }
    return QPlainTextEdit::eventFilter(watched, event);
}

}  // namespace ui::editor
