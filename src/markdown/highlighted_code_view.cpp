#include "markdown/highlighted_code_view.h"

#include "markdown/environment.h"

#include <QFontDatabase>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>

namespace markdown {

HighlightedCodeView::HighlightedCodeView(QWidget* parent) : MarkdownTextView(parent) {
    setAccessibleName(QStringLiteral("Code"));
    display();
}

void HighlightedCodeView::setCode(const QString& code, std::optional<QString> language) {
    if (m_started && code == m_code && language == m_language) return;
    m_code = code;
    m_language = std::move(language);
    m_started = true;
    run(++m_generation);
}

void HighlightedCodeView::environmentChanged() { display(); }

QCoro::Task<void> HighlightedCodeView::run(int generation) {
    QPointer<HighlightedCodeView> self = this;
    m_state = HighlightState::loading();
    display();
    Q_EMIT stateChanged();
    const auto highlighter = ViewerEnvironment::of(this).syntaxHighlighter;
    HighlightState outcome = HighlightState::idle();
    try {
        QCoro::Task<AttributedText> asked = highlighter->highlight(m_code, m_language);
        outcome = HighlightState::success(co_await asked);
    } catch (...) {
        outcome = HighlightState::failure(std::current_exception());
    }
    // A newer run, or a view that has gone, takes no outcome of this one.
    if (!self || self->m_generation != generation) co_return;
    self->m_state = std::move(outcome);
    self->display();
    Q_EMIT self->stateChanged();
}

void HighlightedCodeView::display() {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto doc = std::make_unique<QTextDocument>();
    doc->setDefaultFont(mono);
    QTextCharFormat plain;
    plain.setFont(mono, QTextCharFormat::FontPropertiesAll);
    plain.setForeground(ViewerEnvironment::of(this).palette->textColor(palette()));
    QTextCursor cursor(doc.get());
    const auto highlighted = m_state.attributedString();
    const QString text = highlighted ? highlighted->text : m_code;
    QString inBlock = text;
    inBlock.replace(QLatin1Char('\n'), QChar(0x2028));
    cursor.insertText(inBlock, plain);
    if (highlighted) {
        for (const auto& range : highlighted->formats) {
            cursor.setPosition(std::clamp(range.start, 0, static_cast<int>(text.size())));
            cursor.setPosition(std::clamp(range.start + range.length, 0, static_cast<int>(text.size())), QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(range.format);
        }
    }
    showDocument(std::move(doc));
}

}  // namespace markdown
