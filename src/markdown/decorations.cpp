#include "markdown/decorations.h"

#include "markdown/attributes.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <vector>

namespace markdown {

namespace {

struct LineBox {
    qreal top;
    qreal bottom;
    int start;   // document position
    int length;  // characters in the line
    QTextLine line;
};

qreal lineHeightFactor(const QTextBlockFormat& f) {
    if (f.lineHeightType() == QTextBlockFormat::ProportionalHeight) return f.lineHeight() / 100.0;
    return 1.0;
}

// The lines of a block in document coordinates; a line reaches down to where the next starts.
std::vector<LineBox> lineBoxes(const QTextBlock& block) {
    std::vector<LineBox> boxes;
    const QTextLayout* layout = block.layout();
    if (!layout) return boxes;
    const QPointF origin = layout->position();
    const qreal factor = lineHeightFactor(block.blockFormat());
    const int count = layout->lineCount();
    for (int i = 0; i < count; ++i) {
        const QTextLine line = layout->lineAt(i);
        const qreal top = origin.y() + line.y();
        const qreal bottom = i + 1 < count ? origin.y() + layout->lineAt(i + 1).y() : top + line.height() * factor;
        boxes.push_back({top, bottom, block.position() + line.textStart(), line.textLength(), line});
    }
    return boxes;
}

// Visits the blocks that may draw into `exposed` (decorations reach `slack` beyond their text).
template <class F>
void forVisibleBlocks(const DecorationContext& context, const QRectF& exposed, qreal slack, F visit) {
    const QTextDocument* doc = context.document;
    if (!doc) return;
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const int start = layout->hitTest(QPointF(0, std::max<qreal>(0, exposed.top() - slack)), Qt::FuzzyHit);
    for (QTextBlock b = doc->findBlock(std::max(0, start)); b.isValid(); b = b.next()) {
        const QRectF r = layout->blockBoundingRect(b);
        if (r.top() > exposed.bottom() + slack) break;
        visit(b);
    }
}

std::optional<MarkdownBlockDecoration> decorationOf(const QTextBlock& b) { return b.isValid() ? blockDecoration(b.blockFormat()) : std::nullopt; }

struct CodeArea {
    QRectF background;
    std::vector<LineBox> lines;  // the lines with text (an empty last line left out)
};

std::optional<CodeArea> codeArea(const QTextBlock& block, const DecorationContext& context, const MarkdownDecorationPalette& palette) {
    const auto decoration = decorationOf(block);
    if (!decoration || decoration->kind != MarkdownBlockDecoration::Kind::CodeBlock) return std::nullopt;
    auto lines = lineBoxes(block);
    if (lines.empty()) return std::nullopt;
    // The empty line after a final line break gets no background.
    if (lines.size() >= 2 && lines.back().length == 0) lines.pop_back();
    const qreal top = lines.front().top, bottom = lines.back().bottom;
    const QRectF background(0, top - palette.codeVerticalPadding, context.containerWidth, bottom - top + 2 * palette.codeVerticalPadding);
    return CodeArea{background, std::move(lines)};
}

void paintCodeBackground(QPainter& p, const QTextBlock& block, const DecorationContext& context, const MarkdownDecorationPalette& palette) {
    const auto area = codeArea(block, context, palette);
    if (!area) return;
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(area->background);
    // Where text is selected the background has a hole, so the selection looks as it does
    // everywhere else.
    const int selStart = context.selectionStart, selEnd = context.selectionEnd;
    if (selStart < selEnd) {
        for (const LineBox& l : area->lines) {
            const int lineEnd = l.start + l.length;
            const int from = std::max(selStart, l.start), to = std::min(selEnd, lineEnd);
            if (from >= to && !(selStart <= l.start && selEnd > lineEnd)) continue;
            const qreal x1 = l.line.cursorToX(from - block.position());
            const qreal x2 = selEnd > lineEnd ? l.line.x() + l.line.naturalTextWidth() : l.line.cursorToX(to - block.position());
            const qreal originX = block.layout()->position().x();
            // A hole as tall as the line: the selection drawn over it replaces the background
            // exactly, and the padding above and below stays.
            const QRectF hole = QRectF(QPointF(originX + std::min(x1, x2), l.top), QPointF(originX + std::max(x1, x2), l.bottom)).intersected(area->background);
            if (!hole.isEmpty()) path.addRect(hole);
        }
    }
    p.fillPath(path, palette.codeBackground);
}

void paintRules(QPainter& p, const QTextBlock& block, const DecorationContext& context, const MarkdownDecorationPalette& palette) {
    const auto decoration = decorationOf(block);
    if (!decoration) return;
    if (decoration->kind == MarkdownBlockDecoration::Kind::ThematicBreak) {
        for (const auto& l : lineBoxes(block)) {
            const qreal middle = l.top + l.line.height() / 2;
            p.fillRect(QRectF(0, middle - 0.5, context.containerWidth, 1), palette.rule);
        }
    } else if (decoration->kind == MarkdownBlockDecoration::Kind::Table) {
        for (const auto& l : lineBoxes(block)) p.fillRect(QRectF(0, l.top + l.line.height() - 0.5, context.containerWidth, 0.5), palette.rule);
    }
}

void paintQuoteBars(QPainter& p, const QTextBlock& block, const MarkdownDecorationPalette& palette) {
    const auto decoration = decorationOf(block);
    if (!decoration || decoration->kind != MarkdownBlockDecoration::Kind::BlockQuote) return;
    const QVariant bar = block.blockFormat().property(DecorationBarProperty);
    const QColor color = bar.metaType() == QMetaType::fromType<QColor>() ? bar.value<QColor>() : palette.quoteBar;
    const auto lines = lineBoxes(block);
    if (lines.empty()) return;
    const int level = std::max(decoration->level, 1);
    // Bars run on through the spacing to the next block of the same quote, so a quote of several
    // paragraphs has one unbroken bar per level.
    int nextLevel = 0;
    qreal nextTop = lines.back().bottom;
    const QTextBlock next = block.next();
    if (const auto nd = decorationOf(next); nd && nd->kind == MarkdownBlockDecoration::Kind::BlockQuote) {
        const auto nextLines = lineBoxes(next);
        if (!nextLines.empty()) {
            nextLevel = std::max(nd->level, 1);
            nextTop = nextLines.front().top;
        }
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        for (int j = 0; j < level; ++j) {
            const qreal bottom = i + 1 == lines.size() && j < nextLevel ? std::max(nextTop, lines[i].bottom) : lines[i].bottom;
            p.fillRect(QRectF(j * palette.indentStep + 0.25 * palette.indentStep, lines[i].top, palette.quoteBarWidth, bottom - lines[i].top), color);
        }
    }
}

}  // namespace

MarkdownDecorationPalette MarkdownDecorationPalette::fromTheme(const MarkdownTextTheme& theme) {
    return {theme.codeBlockBackground, theme.ruleColor, theme.quoteBarColor, theme.indentStep, theme.quoteBarWidth,
            theme.codeBlockCornerRadius, theme.codeBlockVerticalPadding};
}

void paintBackgrounds(QPainter& painter, const QRectF& exposed, const DecorationContext& context, const MarkdownDecorationPalette& palette) {
    painter.save();
    forVisibleBlocks(context, exposed, palette.codeVerticalPadding + 1, [&](const QTextBlock& b) { paintCodeBackground(painter, b, context, palette); });
    painter.restore();
}

void paintOverlays(QPainter& painter, const QRectF& exposed, const DecorationContext& context, const MarkdownDecorationPalette& palette) {
    painter.save();
    // Row lines are half a pixel: drawn with antialiasing they come out as a faint line.
    painter.setRenderHint(QPainter::Antialiasing);
    forVisibleBlocks(context, exposed, 1, [&](const QTextBlock& b) {
        paintRules(painter, b, context, palette);
        paintQuoteBars(painter, b, palette);
    });
    painter.restore();
}

}  // namespace markdown
