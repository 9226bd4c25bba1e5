#include "markdown/highlighting.h"

#include "markdown/attributes.h"

namespace markdown {

QCoro::Task<AttributedText> PlainTextHighlighter::highlight(QString code, std::optional<QString>) const {
    co_return AttributedText{std::move(code), {}};
}

QCoro::Task<std::optional<AttributedText>> SyntaxHighlighterAdapter::highlight(QString code, std::optional<QString> language) const {
    QCoro::Task<AttributedText> running = m_base->highlight(std::move(code), std::move(language));
    co_return co_await running;
}

StyledText StyledText::verbatim(QString text, QTextCharFormat format) {
    StyledText t;
    if (!text.isEmpty()) t.runs.append({std::move(text), std::move(format)});
    return t;
}

StyledText& StyledText::operator+=(const StyledText& other) {
    runs += other.runs;
    return *this;
}

std::optional<MarkdownRenderedImage> PlainMathRenderer::renderAttachment(const MarkdownAttachment&, const MarkdownTextTheme&) const {
    return std::nullopt;
}

StyledText PlainMathRenderer::render(const QString& latex, std::optional<qreal> fontSize, const QColor& color) const {
    QTextCharFormat f;
    f.setFont(markdownMonospacedFont(fontSize.value_or(17)), QTextCharFormat::FontPropertiesAll);
    f.setForeground(color);
    return StyledText::verbatim(QLatin1Char('$') + latex + QLatin1Char('$'), f);
}

std::optional<MarkdownRenderedImage> MathSuppressingAttachmentRenderer::renderAttachment(const MarkdownAttachment& kind,
                                                                                         const MarkdownTextTheme& theme) const {
    if (kind.kind == MarkdownAttachment::Kind::InlineMath || kind.kind == MarkdownAttachment::Kind::DisplayMath) return std::nullopt;
    return m_base ? m_base->renderAttachment(kind, theme) : std::nullopt;
}

HighlightState HighlightState::success(AttributedText text) {
    HighlightState s(Kind::Success);
    s.m_text = std::move(text);
    return s;
}

HighlightState HighlightState::failure(std::exception_ptr error) {
    HighlightState s(Kind::Failure);
    s.m_error = std::move(error);
    return s;
}

std::optional<AttributedText> HighlightState::attributedString() const {
    if (m_kind != Kind::Success) return std::nullopt;
    return m_text;
}

bool HighlightState::operator==(const HighlightState& o) const {
    if (m_kind != o.m_kind) return false;
    return m_kind != Kind::Success || m_text == o.m_text;
}

QString describeError(std::exception_ptr error) {
    if (!error) return QStringLiteral("(no error)");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace markdown
