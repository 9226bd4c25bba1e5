#pragma once
// How the source view draws Markdown: the base size (in device-independent pixels), the text,
// background and caret colours, and a highlighting style per token kind.

#include "ui/editor/core/tokenizer.h"

#include <QColor>
#include <QMap>
#include <QTextCharFormat>

#include <optional>

class QPaintDevice;

namespace ui::editor {

struct TokenStyle {
    std::optional<QColor> color;  // none keeps the text colour
    bool bold = false;            // with monospace: the semibold weight
    bool italic = false;          // ignored with monospace
    bool monospace = false;
    bool strikethrough = false;
};

struct MarkdownEditorTheme {
    qreal baseFontSize = 16;
    QColor textColor;
    QColor backgroundColor;
    QColor tintColor;  // the caret
    QMap<MarkdownToken::Kind, TokenStyle> styles;

    // The standard style table over three role colours; the caret takes the accent colour.
    static MarkdownEditorTheme standard(qreal baseFontSize, const QColor& text, const QColor& background,
                                        const QColor& secondary, const QColor& accent, const QColor& code);
    // Size 16 with the application palette's colours (text, base, placeholder text) and the
    // system blue and pink.
    static MarkdownEditorTheme defaultTheme();

    std::optional<TokenStyle> style(MarkdownToken::Kind kind) const;
};

// Point size of a font that is `pixels` high on the device (logical DPI); fonts are sized in
// pixels throughout the editor.
qreal pointsForPixels(qreal pixels, const QPaintDevice* device = nullptr);

QFont systemFont(qreal pixels, const QPaintDevice* device = nullptr);
QFont monospaceFont(qreal pixels, const QPaintDevice* device = nullptr);

// The character format of one token kind in source highlighting: font, optional colour,
// optional strikethrough. A kind without a style keeps the base font and colour.
QTextCharFormat tokenFormat(MarkdownToken::Kind kind, const QMap<MarkdownToken::Kind, TokenStyle>& styles,
                            qreal baseFontSize, const QPaintDevice* device = nullptr);

}  // namespace ui::editor
