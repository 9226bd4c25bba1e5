#pragma once
// What a host plugs into the Markdown view: a code highlighter, a mathematics renderer, and
// whether formulas are typeset at all. The defaults highlight nothing and typeset nothing.

#include "markdown/attributes.h"
#include "markdown/code_regions.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <exception>
#include <memory>
#include <optional>

namespace markdown {

struct MarkdownRenderingOptions {
    bool renderMath = true;  // false: formulas are shown as text
    bool operator==(const MarkdownRenderingOptions& o) const = default;
};

// Colours code. May take as long as it likes, run where it likes, and throw.
class SyntaxHighlighter {
public:
    virtual ~SyntaxHighlighter() = default;
    virtual QCoro::Task<AttributedText> highlight(QString code, std::optional<QString> language) const = 0;
};

// The code as it is, without formatting.
class PlainTextHighlighter : public SyntaxHighlighter {
public:
    QCoro::Task<AttributedText> highlight(QString code, std::optional<QString> language) const override;
};

// What the rendered document's highlighting awaits: a highlighted text, or none to offer.
class MarkdownCodeHighlighting {
public:
    virtual ~MarkdownCodeHighlighting() = default;
    virtual QCoro::Task<std::optional<AttributedText>> highlight(QString code, std::optional<QString> language) const = 0;
};

// A SyntaxHighlighter serving as MarkdownCodeHighlighting; its errors are passed on.
class SyntaxHighlighterAdapter : public MarkdownCodeHighlighting {
public:
    explicit SyntaxHighlighterAdapter(std::shared_ptr<const SyntaxHighlighter> base) : m_base(std::move(base)) {}
    QCoro::Task<std::optional<AttributedText>> highlight(QString code, std::optional<QString> language) const override;
    const std::shared_ptr<const SyntaxHighlighter>& base() const { return m_base; }

private:
    std::shared_ptr<const SyntaxHighlighter> m_base;
};

// Text in runs of their own formatting, concatenated; never parsed as markup.
struct StyledText {
    struct Run {
        QString text;
        QTextCharFormat format;
    };
    QList<Run> runs;

    static StyledText verbatim(QString text, QTextCharFormat format = QTextCharFormat());
    StyledText& operator+=(const StyledText& other);
};

// Typesets formulas: as pictures for the rendered document (renderAttachment) and as styled
// text for MathText.
class MathRenderer : public MarkdownAttachmentRendering {
public:
    virtual StyledText render(const QString& latex, std::optional<qreal> fontSize, const QColor& color) const = 0;
};

// "$", the formula, "$" in a monospaced font; draws no pictures.
class PlainMathRenderer : public MathRenderer {
public:
    std::optional<MarkdownRenderedImage> renderAttachment(const MarkdownAttachment& kind, const MarkdownTextTheme& theme) const override;
    bool drawsMathematics() const override { return false; }
    StyledText render(const QString& latex, std::optional<qreal> fontSize, const QColor& color) const override;
};

// Keeps formulas away from a renderer when typesetting is off; images still reach it.
class MathSuppressingAttachmentRenderer : public MarkdownAttachmentRendering {
public:
    explicit MathSuppressingAttachmentRenderer(std::shared_ptr<const MarkdownAttachmentRendering> base) : m_base(std::move(base)) {}
    std::optional<MarkdownRenderedImage> renderAttachment(const MarkdownAttachment& kind, const MarkdownTextTheme& theme) const override;
    bool drawsMathematics() const override { return false; }

private:
    std::shared_ptr<const MarkdownAttachmentRendering> m_base;
};

// The state of one highlighting run of HighlightedCodeView.
class HighlightState {
public:
    enum class Kind { Idle, Loading, Success, Failure };
    static HighlightState idle() { return HighlightState(Kind::Idle); }
    static HighlightState loading() { return HighlightState(Kind::Loading); }
    static HighlightState success(AttributedText text);
    static HighlightState failure(std::exception_ptr error);

    Kind kind() const { return m_kind; }
    bool isLoading() const { return m_kind == Kind::Loading; }
    std::optional<AttributedText> attributedString() const;
    std::exception_ptr error() const { return m_error; }
    // Two failures are equal whatever their errors; successes compare their texts.
    bool operator==(const HighlightState& o) const;

private:
    explicit HighlightState(Kind k) : m_kind(k) {}
    Kind m_kind;
    AttributedText m_text;
    std::exception_ptr m_error;
};

// A short description of an exception for the log.
QString describeError(std::exception_ptr error);

}  // namespace markdown
