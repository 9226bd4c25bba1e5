#include "markdown/attributed_builder.h"

#include "markdown/attachment_object.h"
#include "markdown/parser.h"
#include "markdown/system_colors.h"

#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QUrl>
#include <functional>

namespace markdown {

namespace {

constexpr QChar kLineSeparator(0x2028);
constexpr QChar kZeroWidthSpace(0x200B);
constexpr qreal kTableColumnGap = 18;
constexpr qreal kLastTabStop = 16384;  // pixels from the row's start

QString insideBlock(QString text, QChar lineFeed) {
    // A line feed inside a block must not start a new one.
    text.replace(QLatin1Char('\n'), lineFeed);
    text.replace(QChar(QChar::ParagraphSeparator), lineFeed);
    return text;
}

QString objectCharacter() { return QString(QChar(QChar::ObjectReplacementCharacter)); }

QTextBlockFormat withDecoration(QTextBlockFormat f, const MarkdownBlockDecoration& decoration) {
    setBlockDecoration(f, decoration);
    return f;
}

void setLineHeight(QTextBlockFormat& f, qreal multiple) {
    if (multiple == 1.0) f.setLineHeight(100, QTextBlockFormat::SingleHeight);
    else f.setLineHeight(multiple * 100, QTextBlockFormat::ProportionalHeight);
}

// Ranges of the document are changed after their blocks are written: quotes recolour their
// body text and mark all their blocks.
void recolour(QTextDocument* doc, int first, int last, const QColor& from, const QColor& to) {
    if (first > last) return;
    struct Range {
        int position, length;
    };
    std::vector<Range> ranges;
    for (QTextBlock b = doc->findBlockByNumber(first); b.isValid() && b.blockNumber() <= last; b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat f = fragment.charFormat();
            if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().color() == from)
                ranges.push_back({fragment.position(), fragment.length()});
        }
    }
    QTextCharFormat change;
    change.setForeground(to);
    QTextCursor cursor(doc);
    for (const auto& r : ranges) {
        cursor.setPosition(r.position);
        cursor.setPosition(r.position + r.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(change);
    }
}

void decorate(QTextDocument* doc, int first, int last, const MarkdownBlockDecoration& decoration, const QColor& bar = QColor()) {
    QTextCursor cursor(doc);
    for (QTextBlock b = doc->findBlockByNumber(first); b.isValid() && b.blockNumber() <= last; b = b.next()) {
        QTextBlockFormat f = withDecoration(b.blockFormat(), decoration);
        if (bar.isValid()) f.setProperty(DecorationBarProperty, bar);
        cursor.setPosition(b.position());
        cursor.setBlockFormat(f);
    }
}

}  // namespace

// ---- Writer

DocumentWriter::DocumentWriter(QTextCursor cursor) : m_cursor(std::move(cursor)) {
    const QTextBlock above = m_cursor.block().previous();
    if (above.isValid()) m_previousBottom = above.blockFormat().bottomMargin();
}

DocumentWriter::~DocumentWriter() { flush(); }

void DocumentWriter::flush() {
    if (m_pending.isEmpty()) return;
    m_cursor.insertText(m_pending, m_pendingFormat);
    m_pending.clear();
}

void DocumentWriter::beginBlock(const QTextBlockFormat& format, const QTextCharFormat& blockChar) {
    flush();
    QTextBlockFormat f = format;
    // The layout takes the larger of two neighbouring margins; space before a block adds to the
    // space after the one above it.
    if (f.topMargin() > 0 && m_previousBottom >= 0) f.setTopMargin(f.topMargin() + m_previousBottom);
    if (m_pendingSeparator) {
        m_cursor.insertBlock(f, blockChar);
        m_pendingSeparator = false;
    } else {
        m_cursor.setBlockFormat(f);
        m_cursor.setBlockCharFormat(blockChar);
    }
    m_previousBottom = f.bottomMargin();
    m_unbroken = 0;
}

void DocumentWriter::insert(const QString& text, const QTextCharFormat& format) {
    const QString written = withBreakOpportunities(insideBlock(text, m_lineFeedsAsSpaces ? QChar(u' ') : kLineSeparator));
    if (written.isEmpty()) return;
    if (!m_pending.isEmpty() && format != m_pendingFormat) flush();
    if (m_pending.isEmpty()) m_pendingFormat = format;
    m_pending += written;
}

// Breaking a line, the layout looks for the last place to break before the width is full and
// scans on to the end of the run when there is none: a 1 MB word takes minutes to lay out, with
// the window blocked. A zero-width space now and then bounds every such scan; it shows as
// nothing, and copying leaves it out. Runs that long never fit on one line, so only where the
// layout breaks them changes.
QString DocumentWriter::withBreakOpportunities(const QString& text) {
    qsizetype run = m_unbroken;
    QString out;
    qsizetype copied = 0;
    std::optional<QTextBoundaryFinder> characters;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool noBreakSpace = c == QChar(QChar::Nbsp) || c == QChar(0x2007) || c == QChar(0x202F);
        if ((c.isSpace() && !noBreakSpace) || c == kZeroWidthSpace || c == QLatin1Char('-')) {
            run = 0;
            continue;
        }
        if (++run <= kMaxUnbrokenRun) continue;
        // Only between whole characters, never inside a letter with its marks or an emoji (nor
        // at the start of the text, which may continue the character before it).
        if (!characters) characters.emplace(QTextBoundaryFinder::Grapheme, text);
        characters->setPosition(i);
        if (i == 0 || !characters->isAtBoundary()) continue;
        out.append(QStringView(text).mid(copied, i - copied));
        out.append(kZeroWidthSpace);
        copied = i;
        run = 1;
    }
    m_unbroken = run;
    if (copied == 0 && out.isEmpty()) return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

void DocumentWriter::endBlock() {
    flush();
    m_pendingSeparator = true;
}

int DocumentWriter::nextBlockNumber() const { return m_cursor.blockNumber() + (m_pendingSeparator ? 1 : 0); }

int DocumentWriter::lastEndedBlockNumber() const { return m_cursor.blockNumber() - (m_pendingSeparator ? 0 : 1); }

// ---- Builder

MarkdownAttributedBuilder::MarkdownAttributedBuilder(MarkdownTextTheme t, const MarkdownAttachmentRendering* renderer)
    : theme(std::move(t)), attachmentRenderer(renderer) {}

std::unique_ptr<QTextDocument> MarkdownAttributedBuilder::build(const MarkdownContent& content) const {
    m_rendered.clear();
    m_runs.clear();
    auto doc = std::make_unique<QTextDocument>();
    doc->setUndoRedoEnabled(false);
    doc->setDocumentMargin(0);
    doc->setDefaultFont(theme.baseFont);
    DocumentWriter out{QTextCursor(doc.get())};
    out.cursor().beginEditBlock();
    for (const auto& block : content.blocks) renderBlock(block, 0, out);
    // The last block's line feed is never written: the document ends with that block.
    out.cursor().endEditBlock();
    m_rendered.clear();
    m_runs.clear();
    // The layout is made last, so building does not lay out every insertion; and the document has
    // no width until the view gives it its own, so that making the layout lays out nothing. Laid
    // out without a width, every table row is one endless line, which for a row of many columns
    // costs many times its layout at any real width.
    doc->setPageSize(QSizeF(0, 0));
    registerAttachmentHandler(doc.get());
    return doc;
}

bool MarkdownAttributedBuilder::darkTheme() const { return theme.textColor.lightnessF() > 0.5; }

QTextBlockFormat MarkdownAttributedBuilder::blockStyle(int depth) const {
    QTextBlockFormat f;
    f.setBottomMargin(theme.paragraphSpacing);
    f.setTopMargin(0);
    setLineHeight(f, theme.lineHeightMultiple);
    f.setLeftMargin(depth * theme.indentStep);
    f.setTextIndent(0);
    f.setProperty(BlockDepthProperty, depth);
    return f;
}

QTextCharFormat MarkdownAttributedBuilder::runAttributes(const QFont& font, const QColor& color, const InlineStyle& style) const {
    const RunKey key{font, color, (style.bold ? 1 : 0) | (style.italic ? 2 : 0) | (style.strikethrough ? 4 : 0) | (style.underline ? 8 : 0),
                     style.linkHref};
    if (auto it = m_runs.constFind(key); it != m_runs.constEnd()) return *it;
    QTextCharFormat f;
    f.setFont(withTraits(font, style.bold, style.italic), QTextCharFormat::FontPropertiesAll);
    f.setForeground(color);
    if (style.strikethrough) f.setFontStrikeOut(true);
    if (style.underline) f.setFontUnderline(true);
    if (!style.linkHref.isEmpty()) {
        f.setAnchor(true);
        f.setAnchorHref(style.linkHref);
    }
    m_runs.insert(key, f);
    return f;
}

QTextCharFormat MarkdownAttributedBuilder::attachmentFormat(const QImage& image, const MarkdownAttachment& kind, const QSizeF& size, qreal baselineOffset) {
    QTextCharFormat f;
    f.setObjectType(AttachmentObjectType);
    setAttachment(f, kind);
    f.setProperty(AttachmentImageProperty, image);
    f.setProperty(AttachmentSizeProperty, size);
    if (baselineOffset != 0) f.setProperty(AttachmentBaselineProperty, baselineOffset);
    return f;
}

std::optional<MarkdownRenderedImage> MarkdownAttributedBuilder::rendered(const MarkdownInline& element, const MarkdownAttachment& kind) const {
    if (!attachmentRenderer) return std::nullopt;
    auto it = m_rendered.find(&element);
    if (it == m_rendered.end()) it = m_rendered.insert(&element, attachmentRenderer->renderAttachment(kind, theme));
    return *it;
}

void MarkdownAttributedBuilder::renderInlines(const Inlines& inlines, const QFont& font, const QColor& color, const InlineStyle& style,
                                              DocumentWriter& out) const {
    using K = MarkdownInline::Kind;
    for (const auto& el : inlines) {
        switch (el.kind) {
        case K::Text: out.insert(el.text, runAttributes(font, color, style)); break;
        case K::Emphasis:
        case K::Strong:
        case K::Strikethrough: {
            // Nested elements only ever add a style.
            InlineStyle s = style;
            s.italic = s.italic || el.kind == K::Emphasis;
            s.bold = s.bold || el.kind == K::Strong;
            s.strikethrough = s.strikethrough || el.kind == K::Strikethrough;
            renderInlines(el.children, font, color, s, out);
            break;
        }
        case K::Code: {
            QTextCharFormat f = runAttributes(font, color, style);
            f.setFont(theme.codeFont, QTextCharFormat::FontPropertiesAll);
            if (style.strikethrough) f.setFontStrikeOut(true);
            if (style.underline) f.setFontUnderline(true);
            f.setForeground(theme.inlineCodeForeground);
            f.setBackground(theme.inlineCodeBackground);
            out.insert(el.text, f);
            break;
        }
        case K::Link: {
            InlineStyle s = style;
            s.underline = true;
            const QUrl url(el.text, QUrl::StrictMode);
            if (!el.text.isEmpty() && url.isValid()) s.linkHref = el.text;
            renderInlines(el.children, font, theme.linkColor, s, out);
            break;
        }
        case K::Image: {
            const auto kind = MarkdownAttachment::image(el.text, el.alt);
            QTextCharFormat f;
            if (auto r = rendered(el, kind)) f = attachmentFormat(r->image, kind, r->size);
            else if (!el.text.isEmpty()) f = attachmentFormat(QImage(), kind, QSizeF(0, 0));
            else {
                out.insert(QLatin1Char('[') + el.alt + QLatin1Char(']'), runAttributes(font, color, style));
                break;
            }
            if (!style.linkHref.isEmpty()) {
                f.setAnchor(true);
                f.setAnchorHref(style.linkHref);
            }
            out.insert(objectCharacter(), f);
            break;
        }
        case K::InlineMath: {
            const auto kind = MarkdownAttachment::inlineMath(el.text);
            if (auto r = rendered(el, kind)) {
                out.insert(objectCharacter(), attachmentFormat(r->image, kind, r->size, r->baselineOffset));
            } else {
                QTextCharFormat f = runAttributes(theme.codeFont, theme.inlineCodeForeground, style);
                setAttachment(f, kind);
                out.insert(QLatin1Char('$') + el.text + QLatin1Char('$'), f);
            }
            break;
        }
        case K::SoftBreak: out.insert(QStringLiteral(" "), runAttributes(font, color, style)); break;
        case K::HardBreak: out.insert(QStringLiteral("\n"), runAttributes(font, color, style)); break;
        }
    }
}

void MarkdownAttributedBuilder::renderBlock(const MarkdownBlock& block, int depth, DocumentWriter& out) const {
    using K = MarkdownBlock::Kind;
    switch (block.kind) {
    case K::Paragraph:
        out.beginBlock(blockStyle(depth), runAttributes(theme.baseFont, theme.textColor, {}));
        renderInlines(block.inlines, theme.baseFont, theme.textColor, {}, out);
        out.endBlock();
        break;
    case K::Heading: {
        const QFont font = theme.headingFont(block.level());
        QTextBlockFormat f = blockStyle(depth);
        f.setTopMargin(0.5 * theme.paragraphSpacing);
        f.setHeadingLevel(std::clamp(block.level(), 1, 6));
        out.beginBlock(f, runAttributes(font, theme.headingColor, {}));
        renderInlines(block.inlines, font, theme.headingColor, {}, out);
        out.endBlock();
        break;
    }
    case K::CodeBlock: renderCodeBlock(block, depth, out); break;
    case K::Aside: renderAside(block.aside, block.blocks, depth, out); break;
    case K::UnorderedList:
        for (const auto& item : block.items) renderListItem(item, QStringLiteral("\u2022\t"), depth, out);
        break;
    case K::OrderedList:
        for (size_t i = 0; i < block.items.size(); ++i)
            renderListItem(block.items[i], QString::number(static_cast<qint64>(block.start()) + static_cast<qint64>(i)) + QStringLiteral(".\t"),
                           depth, out);
        break;
    case K::Table: renderTable(block.table, depth, out); break;
    case K::Mermaid:
        out.beginBlock(blockStyle(depth));
        out.insert(objectCharacter(), attachmentFormat(QImage(), MarkdownAttachment::mermaid(block.text), QSizeF(0, 0)));
        out.endBlock();
        break;
    case K::Math: renderDisplayMath(block.text, depth, out); break;
    case K::ThematicBreak: {
        const QTextCharFormat f = runAttributes(theme.baseFont, theme.ruleColor, {});
        out.beginBlock(withDecoration(blockStyle(depth), MarkdownBlockDecoration::thematicBreak()), f);
        out.insert(QStringLiteral(" "), f);
        out.endBlock();
        break;
    }
    }
}

void MarkdownAttributedBuilder::renderCodeBlock(const MarkdownBlock& block, int depth, DocumentWriter& out) const {
    QTextBlockFormat style;
    style.setBottomMargin(theme.paragraphSpacing);
    style.setTopMargin(0);
    setLineHeight(style, 1.0);
    style.setLeftMargin(depth * theme.indentStep + theme.codeBlockPadding);
    style.setRightMargin(theme.codeBlockPadding);
    style.setProperty(BlockDepthProperty, depth);
    style = withDecoration(style, MarkdownBlockDecoration::codeBlock(block.language));

    QString code = block.text;
    if (code.endsWith(QLatin1Char('\n'))) code.chop(1);
    QTextCharFormat closing;
    closing.setFont(theme.codeFont, QTextCharFormat::FontPropertiesAll);
    closing.setForeground(theme.inlineCodeForeground);
    out.beginBlock(style, closing);
    if (!code.isEmpty()) {
        QTextCharFormat text = closing;
        text.setProperty(CodeLanguageProperty, block.language.value_or(QString()));
        out.insert(code, text);
    }
    out.endBlock();
}

void MarkdownAttributedBuilder::renderDisplayMath(const QString& latex, int depth, DocumentWriter& out) const {
    const auto kind = MarkdownAttachment::displayMath(latex);
    std::optional<MarkdownRenderedImage> r;
    if (attachmentRenderer) r = attachmentRenderer->renderAttachment(kind, theme);
    out.beginBlock(blockStyle(depth));
    if (r) {
        out.insert(objectCharacter(), attachmentFormat(r->image, kind, r->size, r->baselineOffset));
    } else {
        QTextCharFormat f = runAttributes(theme.codeFont, theme.inlineCodeForeground, {});
        setAttachment(f, kind);
        out.insert(latex, f);
    }
    out.endBlock();
}

qreal MarkdownAttributedBuilder::measure(const Inlines& inlines, const QFontMetricsF& metrics, QHash<QString, qreal>& widths) const {
    // The width of a cell's plain text in the row's font; pictures count with their own width.
    QString plain;
    qreal pictures = 0;
    std::function<void(const Inlines&)> walk = [&](const Inlines& items) {
        for (const auto& el : items) {
            switch (el.kind) {
            case MarkdownInline::Kind::Text:
            case MarkdownInline::Kind::Code: plain += el.text; break;
            case MarkdownInline::Kind::SoftBreak:
            case MarkdownInline::Kind::HardBreak: plain += QLatin1Char(' '); break;
            case MarkdownInline::Kind::Emphasis:
            case MarkdownInline::Kind::Strong:
            case MarkdownInline::Kind::Strikethrough:
            case MarkdownInline::Kind::Link: walk(el.children); break;
            case MarkdownInline::Kind::Image:
                if (auto r = rendered(el, MarkdownAttachment::image(el.text, el.alt))) pictures += r->size.width();
                else if (el.text.isEmpty()) plain += QLatin1Char('[') + el.alt + QLatin1Char(']');
                break;
            case MarkdownInline::Kind::InlineMath:
                if (auto r = rendered(el, MarkdownAttachment::inlineMath(el.text))) pictures += r->size.width();
                else plain += QLatin1Char('$') + el.text + QLatin1Char('$');
                break;
            }
        }
    };
    walk(inlines);
    plain.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Columns repeat their texts (numbers, names, yes and no): each is measured once.
    auto known = widths.constFind(plain);
    if (known == widths.constEnd()) known = widths.insert(plain, metrics.horizontalAdvance(plain));
    return *known + pictures;
}

void MarkdownAttributedBuilder::renderTable(const TableData& table, int depth, DocumentWriter& out) const {
    std::vector<const TableRow*> rows{&table.headerRow};
    for (const auto& r : table.bodyRows) rows.push_back(&r);
    size_t columns = 0;
    for (const auto* r : rows) columns = std::max(columns, r->cells.size());
    if (columns == 0) return;

    const QFont headerFont = withTraits(theme.baseFont, true, false);
    const QFontMetricsF headerMetrics(headerFont), bodyMetrics(theme.baseFont);
    std::vector<qreal> widths(columns, 0);
    QHash<QString, qreal> headerWidths, bodyWidths;
    for (size_t r = 0; r < rows.size(); ++r) {
        const QFontMetricsF& metrics = r == 0 ? headerMetrics : bodyMetrics;
        QHash<QString, qreal>& measured = r == 0 ? headerWidths : bodyWidths;
        for (size_t j = 0; j < columns && j < rows[r]->cells.size(); ++j)
            widths[j] = std::max(widths[j], measure(rows[r]->cells[j], metrics, measured));
    }
    // A column marked right ("---:") or centred (":---:") sets its cells so within its width.
    const auto alignment = [&](size_t j) { return j < table.columnAlignments.size() ? table.columnAlignments[j] : TableAlignment::None; };
    const auto aligned = [&](size_t j) { return alignment(j) == TableAlignment::Right || alignment(j) == TableAlignment::Center; };

    QTextBlockFormat rowStyle;
    setLineHeight(rowStyle, theme.lineHeightMultiple);
    const qreal x0 = depth * theme.indentStep;
    rowStyle.setLeftMargin(x0);
    rowStyle.setTextIndent(0);
    rowStyle.setTopMargin(0);
    rowStyle.setBottomMargin(0);
    rowStyle.setProperty(BlockDepthProperty, depth);
    // Left-aligned stops. The layout measures, at every left tab, the whole rest of its paragraph
    // (which only a right, centred or delimiter tab needs): a row of many columns would cost time
    // in the square of its columns. A delimiter tab whose delimiter never occurs in the row is
    // placed exactly as a left tab is, without that measure; the delimiter is NUL, which no text
    // of a document holds (the parser replaces it). The layout looks a tab's stop up from the
    // first one on; stops further right than any window is wide are left out, since a line that
    // long breaks before it reaches them (a row of 24,000 columns looked up 24,000 stops a tab).
    // A right or centred column's stop is at its end or its middle: the layout measures only the
    // cell up to the next tab there. A row's first cell has no tab before it: an aligned first
    // column moves the row's start by what its cell lacks of the column's width, and the row's
    // stops count from there.
    const auto tabsFrom = [&](qreal shift) {
        QList<QTextOption::Tab> tabs;
        tabs.reserve(static_cast<qsizetype>(columns));
        qreal x = 0;
        for (size_t j = 0; j + 1 < columns; ++j) {
            x += widths[j] + kTableColumnGap;
            if (x > kLastTabStop) break;
            // Tab positions count from the start of the line.
            switch (alignment(j + 1)) {
            case TableAlignment::Right: tabs.append(QTextOption::Tab(x + widths[j + 1] - shift, QTextOption::RightTab)); break;
            case TableAlignment::Center: tabs.append(QTextOption::Tab(x + widths[j + 1] / 2 - shift, QTextOption::CenterTab)); break;
            default: tabs.append(QTextOption::Tab(x - shift, QTextOption::DelimiterTab, QChar(QChar::Null))); break;
            }
        }
        return tabs;
    };
    rowStyle.setTabPositions(tabsFrom(0));
    rowStyle = withDecoration(rowStyle, MarkdownBlockDecoration::table(static_cast<int>(columns)));

    for (size_t r = 0; r < rows.size(); ++r) {
        const QFont& font = r == 0 ? headerFont : theme.baseFont;
        const QTextCharFormat plain = runAttributes(font, theme.textColor, {});
        QTextBlockFormat f = rowStyle;
        if (aligned(0)) {
            QHash<QString, qreal>& measured = r == 0 ? headerWidths : bodyWidths;
            const qreal cell = rows[r]->cells.empty() ? 0 : measure(rows[r]->cells[0], r == 0 ? headerMetrics : bodyMetrics, measured);
            const qreal shift = (widths[0] - cell) / (alignment(0) == TableAlignment::Right ? 1 : 2);
            f.setTextIndent(shift);
            f.setTabPositions(tabsFrom(shift));
        }
        if (r + 1 == rows.size()) f.setBottomMargin(theme.paragraphSpacing);
        out.beginBlock(f, plain);
        for (size_t j = 0; j < columns; ++j) {
            if (j > 0) out.insert(QStringLiteral("\t"), plain);
            if (j < rows[r]->cells.size()) {
                // A line feed inside a cell (a hard break) becomes a space: a row is one line.
                out.setLineFeedsAsSpaces(true);
                renderInlines(rows[r]->cells[j], font, theme.textColor, {}, out);
                out.setLineFeedsAsSpaces(false);
            }
        }
        out.endBlock();
    }
}

void MarkdownAttributedBuilder::renderListItem(const ListItem& item, const QString& marker, int depth, DocumentWriter& out) const {
    QString text = marker;
    if (item.isChecked) text = (*item.isChecked ? QStringLiteral("\u2611") : QStringLiteral("\u2610")) + QStringLiteral("\t");
    QTextBlockFormat style;
    style.setBottomMargin(0.35 * theme.paragraphSpacing);
    style.setTopMargin(0);
    setLineHeight(style, theme.lineHeightMultiple);
    style.setLeftMargin((depth + 1) * theme.indentStep);
    style.setTextIndent(-theme.indentStep);
    style.setProperty(BlockDepthProperty, depth);
    // The marker's tab takes the text to the content column (positions count from the start of
    // the line, here the marker's).
    style.setTabPositions({QTextOption::Tab(theme.indentStep, QTextOption::LeftTab)});
    const QTextCharFormat markerFormat = runAttributes(theme.baseFont, theme.secondaryColor, {});

    size_t rest = 0;
    out.beginBlock(style, markerFormat);
    out.insert(text, markerFormat);
    if (!item.blocks.empty() && item.blocks.front().kind == MarkdownBlock::Kind::Paragraph) {
        renderInlines(item.blocks.front().inlines, theme.baseFont, theme.textColor, {}, out);
        rest = 1;
    }
    out.endBlock();
    for (size_t i = rest; i < item.blocks.size(); ++i) renderBlock(item.blocks[i], depth + 1, out);
}

void MarkdownAttributedBuilder::renderBlocksInside(const Blocks& content, int depth, int firstBlock, DocumentWriter& out) const {
    for (const auto& b : content) renderBlock(b, depth, out);
    recolour(out.cursor().document(), firstBlock, out.lastEndedBlockNumber(), theme.textColor, theme.secondaryColor);
}

void MarkdownAttributedBuilder::renderBlockQuote(const Blocks& content, int depth, DocumentWriter& out) const {
    const int first = out.nextBlockNumber();
    renderBlocksInside(content, depth + 1, first, out);
    if (out.lastEndedBlockNumber() < first) {
        out.beginBlock(blockStyle(depth + 1));
        out.endBlock();
    }
    decorate(out.cursor().document(), first, out.lastEndedBlockNumber(), MarkdownBlockDecoration::blockQuote(depth + 1));
}

void MarkdownAttributedBuilder::renderAside(const AsideKind& asideKind, const Blocks& content, int depth, DocumentWriter& out) const {
    AsideKind kind = asideKind;
    Blocks body;
    const Blocks* blocks = &content;
    std::optional<Alert> alert;
    if (!content.empty() && content.front().kind == MarkdownBlock::Kind::Paragraph) alert = alertMarker(content.front().inlines);
    if (alert) {
        kind = alert->kind;
        body = content;
        body.front() = MarkdownBlock::makeParagraph(alert->inlines);
        blocks = &body;
    } else if (kind == AsideKind::named(AsideKind::Named::Note)) {
        renderBlockQuote(content, depth, out);
        return;
    }

    const Appearance appearance = asideAppearance(kind);
    const int first = out.nextBlockNumber();
    QTextBlockFormat titleStyle;
    titleStyle.setBottomMargin(0.2 * theme.paragraphSpacing);
    titleStyle.setTopMargin(0);
    setLineHeight(titleStyle, theme.lineHeightMultiple);
    titleStyle.setLeftMargin((depth + 1) * theme.indentStep);
    titleStyle.setProperty(BlockDepthProperty, depth + 1);
    const QTextCharFormat titleFormat = runAttributes(withTraits(theme.baseFont, true, false), appearance.accent, {});
    out.beginBlock(titleStyle, titleFormat);
    out.insert(appearance.title, titleFormat);
    out.endBlock();
    renderBlocksInside(*blocks, depth + 1, out.nextBlockNumber(), out);
    decorate(out.cursor().document(), first, out.lastEndedBlockNumber(), MarkdownBlockDecoration::blockQuote(depth + 1), appearance.accent);
}

std::optional<MarkdownAttributedBuilder::Alert> MarkdownAttributedBuilder::alertMarker(const Inlines& inlines) {
    if (inlines.empty() || inlines.front().kind != MarkdownInline::Kind::Text) return std::nullopt;
    const auto marker = readAlertMarker(inlines.front().text);
    if (!marker) return std::nullopt;
    Inlines rest(inlines.begin() + 1, inlines.end());
    if (!marker->remainder.isEmpty()) {
        rest.insert(rest.begin(), MarkdownInline::makeText(marker->remainder));
    } else if (!rest.empty() && (rest.front().kind == MarkdownInline::Kind::SoftBreak || rest.front().kind == MarkdownInline::Kind::HardBreak)) {
        rest.erase(rest.begin());
    }
    return Alert{AsideKind::fromName(marker->name), std::move(rest)};
}

MarkdownAttributedBuilder::Appearance MarkdownAttributedBuilder::asideAppearance(const AsideKind& kind) const {
    using N = AsideKind::Named;
    const bool dark = darkTheme();
    auto sys = [dark](SystemColor c) { return systemColor(c, dark); };
    QColor accent = sys(SystemColor::Blue);
    switch (kind.kind()) {
    case N::Tip:
    case N::Experiment: accent = sys(SystemColor::Green); break;
    case N::Important:
    case N::Attention: accent = sys(SystemColor::Orange); break;
    case N::Warning:
    case N::Bug: accent = sys(SystemColor::Red); break;
    case N::Todo: accent = sys(SystemColor::Purple); break;
    case N::Custom: {
        const QString name = kind.customName().toLower();
        if (name == QLatin1String("caution") || name == QLatin1String("warning")) accent = sys(SystemColor::Red);
        else if (name == QLatin1String("tip")) accent = sys(SystemColor::Green);
        else if (name == QLatin1String("important")) accent = sys(SystemColor::Orange);
        else accent = theme.secondaryColor;
        break;
    }
    default: break;
    }
    return {accent, kind.displayName()};
}

}  // namespace markdown
