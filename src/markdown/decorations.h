#pragma once
// Drawing the block decorations of a rendered document: code backgrounds beneath the text (with
// holes where text is selected), thematic-break rules, quote bars and table row lines above it.

#include "markdown/text_theme.h"

#include <QColor>
#include <QRectF>

class QPainter;
class QTextBlock;
class QTextDocument;

namespace markdown {

struct MarkdownDecorationPalette {
    QColor codeBackground;
    QColor rule;
    QColor quoteBar;  // when the text names no bar colour
    qreal indentStep = 22;
    qreal quoteBarWidth = 3;
    qreal codeCornerRadius = 8;  // carried, not drawn: backgrounds are plain rectangles
    qreal codeVerticalPadding = 8;

    static MarkdownDecorationPalette fromTheme(const MarkdownTextTheme& theme);
    bool operator==(const MarkdownDecorationPalette& o) const = default;
};

struct DecorationContext {
    const QTextDocument* document = nullptr;
    qreal containerWidth = 0;  // the text width; decorations span it from x = 0
    int selectionStart = 0;    // the view's selection; equal ends: none
    int selectionEnd = 0;
};

// Painter in document coordinates; `exposed` limits the blocks visited.
void paintBackgrounds(QPainter& painter, const QRectF& exposed, const DecorationContext& context, const MarkdownDecorationPalette& palette);
void paintOverlays(QPainter& painter, const QRectF& exposed, const DecorationContext& context, const MarkdownDecorationPalette& palette);

}  // namespace markdown
