#include "ui/detail/summary_view.h"

#include "llm/summary_sources.h"
#include "markdown/parser.h"
#include "markdown/text_view.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "ui/detail/contents_list.h"
#include "ui/kit/clock.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/menu_button.h"
#include "ui/kit/search_field.h"
#include "ui/kit/share_menu.h"
#include "ui/kit/symbols.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QToolButton>
#include <QVBoxLayout>

using llm::MarkdownBlock;

namespace ui::detail {

// The one read-only document of the summary. It reports right clicks to its owner and draws the
// orange frame of the active match over the text.
class SummaryTextView : public markdown::MarkdownTextView {
public:
    using markdown::MarkdownTextView::MarkdownTextView;
    // Where the menu was asked for (in the viewport) and whether by the keyboard.
    std::function<void(const QPoint&, bool fromKeyboard)> onContextMenu;
    std::optional<std::pair<int, int>> framedRange;
    // The marked ranges of a search, in document order. They are painted under the text for the
    // part in view only: marking a thousand blocks neither walks nor lays out the document.
    struct Mark {
        int start = 0, end = 0;
        bool active = false;
    };
    QList<Mark> marks;

    // The full-screen layout's table of contents: a child of the viewport above the first block
    // that scrolls with the text (the document leaves room for it at its top), so the whole
    // summary scrolls as one and the view keeps the size it is given.
    QPointer<QWidget> header;
    void placeHeader() {
        if (header) header->setGeometry(0, -verticalScrollBar()->value(), viewport()->width(), header->height());
    }

    QRectF rangeRect(int start, int end) const {
        QTextDocument* doc = document();
        QRectF rect;
        for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() < std::max(end, start + 1); b = b.next())
            rect = rect.united(doc->documentLayout()->blockBoundingRect(b));
        return rect;
    }

protected:
    void scrollContentsBy(int dx, int dy) override {
        markdown::MarkdownTextView::scrollContentsBy(dx, dy);
        placeHeader();
    }
    void resizeEvent(QResizeEvent* event) override {
        markdown::MarkdownTextView::resizeEvent(event);
        placeHeader();
    }
    // A text edit brings its cursor into view when first shown; here the cursor rests at the
    // first block, below the table of contents, and the summary opens at its top.
    void showEvent(QShowEvent* event) override {
        const int scrolled = verticalScrollBar()->value();
        markdown::MarkdownTextView::showEvent(event);
        verticalScrollBar()->setValue(scrolled);
    }
    // A click reaches the viewport, the Menu key the view itself: both are told in the
    // viewport's coordinates.
    void contextMenuEvent(QContextMenuEvent* event) override {
        const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
        if (onContextMenu) onContextMenu(keyboard ? viewport()->mapFrom(this, event->pos()) : event->pos(), keyboard);
        event->accept();
    }
    void paintEvent(QPaintEvent* event) override {
        paintMarks(event->rect());
        markdown::MarkdownTextView::paintEvent(event);
        if (!framedRange) return;
        QRectF r = rangeRect(framedRange->first, framedRange->second).adjusted(-5, -5, 5, 5);
        r.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 149, 0), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 7, 7);
    }

private:
    void paintMarks(const QRect& exposed) {
        if (marks.isEmpty()) return;
        const int dx = horizontalScrollBar()->value(), dy = verticalScrollBar()->value();
        const int top = document()->documentLayout()->hitTest(QPointF(0, exposed.top() + dy), Qt::FuzzyHit);
        auto it = std::lower_bound(marks.cbegin(), marks.cend(), top, [](const Mark& m, int position) { return m.end < position; });
        if (it != marks.cbegin()) --it;  // its padding may reach into view
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        for (; it != marks.cend(); ++it) {
            const QRectF r = rangeRect(it->start, it->end).adjusted(-5, -5, 5, 5).translated(-dx, -dy);
            if (r.top() > exposed.bottom()) break;
            if (r.bottom() < exposed.top()) continue;
            QColor yellow(255, 204, 0);
            yellow.setAlphaF(it->active ? 0.34 : 0.14);
            QPainterPath path;
            path.addRoundedRect(r, 7, 7);
            p.fillPath(path, yellow);
        }
    }
};

namespace {

using markdown::MarkdownInline;

// The style of a run of text: the block it stands in (0 a body block, else the heading level)
// and what its inline Markdown adds.
struct RunStyle {
    int heading = 0;
    bool bold = false, italic = false, strikeOut = false, monospace = false, link = false;
    QString href;
    bool operator==(const RunStyle&) const = default;
};
size_t qHash(const RunStyle& s, size_t seed = 0) {
    return qHashMulti(seed, s.heading, s.bold, s.italic, s.strikeOut, s.monospace, s.link, s.href);
}

// The formats of a summary's runs, made once per style and shared by every run of it: the
// document finds a shared format in its collection by the hash the format keeps, where a new
// copy of one is hashed again at each insertion.
class RunFormats {
public:
    RunFormats(const QFont& body, qreal scale) : m_body(body), m_scale(scale) {}

    const QTextCharFormat& operator()(const RunStyle& style) {
        if (const auto it = m_formats.constFind(style); it != m_formats.cend()) return *it;
        QTextCharFormat f;
        if (style.heading > 0) {
            const HeadingStyle h = headingStyle(style.heading);
            QFont hf = m_body;
            hf.setPointSizeF(h.size * m_scale);
            hf.setBold(true);
            f.setFont(hf);
            f.setForeground(h.color);
        } else {
            f.setFont(m_body);
        }
        if (style.monospace) f.setFontFamilies({QStringLiteral("monospace")});
        if (style.italic) f.setFontItalic(true);
        if (style.bold) f.setFontWeight(QFont::Bold);
        if (style.strikeOut) f.setFontStrikeOut(true);
        if (style.link) {
            f.setAnchor(true);
            f.setAnchorHref(style.href);
            f.setFontUnderline(true);
        }
        return *m_formats.insert(style, f);
    }

private:
    QFont m_body;
    qreal m_scale;
    QHash<RunStyle, QTextCharFormat> m_formats;
};

// Writes parsed inline Markdown with its formats.
void writeInlines(QTextCursor& cursor, const std::vector<MarkdownInline>& inlines, RunFormats& formats, const RunStyle& base) {
    for (const MarkdownInline& in : inlines) {
        RunStyle style = base;
        switch (in.kind) {
        case MarkdownInline::Kind::Text: cursor.insertText(in.text, formats(base)); break;
        case MarkdownInline::Kind::SoftBreak: cursor.insertText(QStringLiteral(" "), formats(base)); break;
        case MarkdownInline::Kind::HardBreak: cursor.insertText(QString(QChar::LineSeparator), formats(base)); break;
        case MarkdownInline::Kind::Code:
        case MarkdownInline::Kind::InlineMath:
            style.monospace = true;
            cursor.insertText(in.text, formats(style));
            break;
        case MarkdownInline::Kind::Emphasis:
            style.italic = true;
            writeInlines(cursor, in.children, formats, style);
            break;
        case MarkdownInline::Kind::Strong:
            style.bold = true;
            writeInlines(cursor, in.children, formats, style);
            break;
        case MarkdownInline::Kind::Strikethrough:
            style.strikeOut = true;
            writeInlines(cursor, in.children, formats, style);
            break;
        case MarkdownInline::Kind::Link:
            style.link = true;
            style.href = in.text;
            writeInlines(cursor, in.children, formats, style);
            break;
        case MarkdownInline::Kind::Image: cursor.insertText(in.alt, formats(base)); break;
        }
    }
}

// What a passage's Markdown gives when it is one plain paragraph: its inline pieces; nothing when
// it is anything else (then it is written verbatim).
using PassageInlines = std::optional<std::vector<MarkdownInline>>;

PassageInlines paragraphInlines(markdown::MarkdownContent content) {
    if (content.blocks.size() == 1 && content.blocks.front().kind == markdown::MarkdownBlock::Kind::Paragraph)
        return std::move(content.blocks.front().inlines);
    return std::nullopt;
}

// Every passage of a summary parsed in one run of the Markdown parser: the passages joined by a
// paragraph of a marker no summary holds, the result split again at those paragraphs. Passages
// that could reach into each other that way (a link definition is seen by every passage; an
// unclosed fence or formula swallows the markers) are parsed one by one, as they are when the
// split does not give one part per passage.
std::vector<PassageInlines> parsePassages(const QStringList& raws) {
    static const QString marker = QStringLiteral("\uE000\uE001");
    const auto oneByOne = [&raws] {
        std::vector<PassageInlines> out;
        out.reserve(raws.size());
        for (const QString& raw : raws) out.push_back(paragraphInlines(markdown::MarkdownModel::parse(raw)));
        return out;
    };
    for (const QString& raw : raws)
        if (raw.contains(marker) || raw.contains(QStringLiteral("]:"))) return oneByOne();
    const QString separator = QStringLiteral("\n\n") + marker + QStringLiteral("\n\n");
    markdown::MarkdownContent whole = markdown::MarkdownModel::parse(raws.join(separator));
    std::vector<PassageInlines> out;
    out.reserve(raws.size());
    std::vector<markdown::MarkdownBlock> part;
    const auto close = [&] {
        markdown::MarkdownContent c;
        c.blocks = std::move(part);
        out.push_back(paragraphInlines(std::move(c)));
        part = {};
    };
    for (markdown::MarkdownBlock& block : whole.blocks) {
        const bool isMarker = block.kind == markdown::MarkdownBlock::Kind::Paragraph && block.inlines.size() == 1 &&
                              block.inlines.front().kind == MarkdownInline::Kind::Text && block.inlines.front().text == marker;
        if (isMarker) close();
        else part.push_back(std::move(block));
    }
    close();
    if (qsizetype(out.size()) != raws.size()) return oneByOne();
    return out;
}

// Writes a passage: styled when it was one plain paragraph, else verbatim.
void writePassage(QTextCursor& cursor, const QString& raw, const PassageInlines& inlines, RunFormats& formats, const RunStyle& base) {
    if (inlines) writeInlines(cursor, *inlines, formats, base);
    else cursor.insertText(raw, formats(base));
}

template <typename Button = QToolButton>
Button* toolButton(const QString& symbol, const QString& name, QWidget* parent) {
    auto* b = new Button(parent);
    b->setIcon(kit::symbolIcon(symbol));
    b->setIconSize(QSize(18, 18));
    b->setAccessibleName(name);
    b->setToolTip(name);
    return b;
}

}  // namespace

MarkdownSummaryView::MarkdownSummaryView(SummaryViewOptions options, SummaryActions actions, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_actions(std::move(actions)) {
    setAccessibleName(QStringLiteral("Ausführliche Zusammenfassung"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, m_options.fullscreen ? 4 : 0);
    m_layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    m_copy = toolButton(QStringLiteral("doc.on.doc"), QStringLiteral("Zusammenfassung kopieren"), this);
    connect(m_copy, &QToolButton::clicked, this, &MarkdownSummaryView::copyAll);
    m_share = toolButton<kit::MenuButton>(QStringLiteral("square.and.arrow.up"), QStringLiteral("Zusammenfassung teilen"), this);
    auto* shareMenu = new kit::ShareMenu([this] { return m_markdown; }, summaryShareFileName(QDateTime::currentDateTimeUtc()), m_share,
                                         [this] { return writeShareFile(); });
    m_share->setMenu(shareMenu);
    header->addWidget(m_copy);
    header->addWidget(m_share);
    header->addStretch(1);
    m_layout->addLayout(header);

    if (m_options.fullscreen) {
        m_search = new kit::SearchField(QStringLiteral("Zusammenfassung durchsuchen"), this);
        connect(m_search, &kit::SearchField::textChanged, this, &MarkdownSummaryView::setSearchText);
        m_layout->addWidget(m_search);
        m_searchBar = new QWidget(this);
        auto* sb = new QHBoxLayout(m_searchBar);
        sb->setContentsMargins(10, 7, 10, 7);
        sb->setSpacing(8);
        auto* glass = new QLabel(m_searchBar);
        glass->setPixmap(kit::symbolIcon(QStringLiteral("magnifyingglass")).pixmap(14, 14));
        m_status = new QLabel(m_searchBar);
        m_status->setAccessibleName(QStringLiteral("Suchstatus"));
        m_previous = toolButton(QStringLiteral("chevron.up"), QStringLiteral("Vorheriger Treffer"), m_searchBar);
        m_next = toolButton(QStringLiteral("chevron.down"), QStringLiteral("Nächster Treffer"), m_searchBar);
        connect(m_previous, &QToolButton::clicked, this, &MarkdownSummaryView::previousMatch);
        connect(m_next, &QToolButton::clicked, this, &MarkdownSummaryView::nextMatch);
        sb->addWidget(glass);
        sb->addWidget(m_status);
        sb->addStretch(1);
        sb->addWidget(m_previous);
        sb->addWidget(m_next);
        m_layout->addWidget(m_searchBar);
    }

    m_contents = new QWidget(this);
    m_contents->setAccessibleName(QStringLiteral("Inhalt"));
    m_contentsLayout = new QVBoxLayout(m_contents);
    m_contentsLayout->setContentsMargins(0, 4, 0, 4);
    m_contentsLayout->setSpacing(8);
    m_contentsTitle = new QLabel(contentsTitle(m_options.language), m_contents);
    {
        QFont f = m_contentsTitle->font();
        const HeadingStyle style = headingStyle(2);
        f.setPointSizeF(f.pointSizeF() * style.size / 16.0);
        f.setBold(true);
        m_contentsTitle->setFont(f);
        QPalette p = m_contentsTitle->palette();
        p.setColor(QPalette::WindowText, style.color);
        m_contentsTitle->setPalette(p);
        // Inside the text's viewport the inherited role would be the text's.
        m_contentsTitle->setForegroundRole(QPalette::WindowText);
    }
    m_contentsLayout->addWidget(m_contentsTitle);
    m_contentsList = new ContentsList(m_contents);
    m_contentsList->setAccessibleName(QStringLiteral("Inhaltsverzeichnis"));
    connect(m_contentsList, &ContentsList::activated, this, [this](const QString& id) { scrollToBlock(id); });
    m_contentsLayout->addWidget(m_contentsList);

    m_text = new SummaryTextView(this);
    m_text->setAccessibleName(QStringLiteral("Zusammenfassungstext"));
    m_text->setScrolling(m_options.fullscreen);
    if (m_options.fullscreen) {
        // Above the blocks, inside their scrolling: a hundred headings do not push the text out
        // of a sheet's height, nor the sheet past the screen.
        m_contents->setParent(m_text->viewport());
        m_contents->setCursor(Qt::ArrowCursor);
        m_contents->installEventFilter(this);
        m_text->header = m_contents;
        // The entry the keyboard is on stays in view, though the contents scroll.
        connect(m_contentsList, &ContentsList::currentChanged, this, [this](int index) {
            if (!m_contentsList->hasFocus() || index < 0) return;
            const QRect r = m_contentsList->entryRect(index).translated(m_contentsList->mapTo(m_text->viewport(), QPoint(0, 0)));
            QScrollBar* bar = m_text->verticalScrollBar();
            if (r.top() < 0) bar->setValue(bar->value() + r.top());
            else if (r.bottom() >= m_text->viewport()->height()) bar->setValue(bar->value() + r.bottom() - m_text->viewport()->height() + 1);
        });
    } else {
        m_layout->addWidget(m_contents);
    }
    m_text->setDecorationPalette(std::nullopt);
    m_text->onContextMenu = [this](const QPoint& pos, bool fromKeyboard) { showContextMenu(pos, fromKeyboard); };
    m_text->setVisible(m_options.fullscreen || m_options.showsBlocks);
    m_layout->addWidget(m_text, m_options.fullscreen ? 1 : 0);
    if (!m_options.fullscreen) m_layout->addStretch(0);

    if (m_options.fullscreen && m_options.initialSearchQuery) {
        const QSignalBlocker block(m_search);
        m_search->setText(*m_options.initialSearchQuery);
        m_searchText = *m_options.initialSearchQuery;
        m_initialTargetPending = m_options.initialSearchTarget.has_value();
    }
    refreshMatches();
}

MarkdownSummaryView::~MarkdownSummaryView() = default;

int MarkdownSummaryView::headerRoom() const {
    return m_text->header ? m_contents->sizeHint().height() + std::max(0, m_layout->spacing()) : 0;
}

void MarkdownSummaryView::setHeaderRoom(QTextDocument* doc) {
    const int room = headerRoom();
    if (m_text->header) {
        m_contents->resize(m_text->viewport()->width(), room - std::max(0, m_layout->spacing()));
        m_text->placeHeader();
    }
    QTextFrame* root = doc->rootFrame();
    if (root->frameFormat().topMargin() == room) return;
    QTextFrameFormat f = root->frameFormat();
    f.setTopMargin(room);
    root->setFrameFormat(f);
}

bool MarkdownSummaryView::eventFilter(QObject* watched, QEvent* event) {
    // The contents grew or shrank (another font, other entries): the text moves with them.
    if (watched == m_contents && event->type() == QEvent::LayoutRequest && m_text->header) setHeaderRoom(m_text->document());
    return QWidget::eventFilter(watched, event);
}

markdown::MarkdownTextView* MarkdownSummaryView::textView() const { return m_text; }

void MarkdownSummaryView::setMarkdown(const QString& markdown) {
    if (m_hasMarkdown && markdown == m_markdown) return;
    m_hasMarkdown = true;
    m_markdown = markdown;
    m_document = llm::MarkdownDocument::parse(markdown);
    m_searchIndex.reset();
    rebuild();
    refreshMatches();
    if (m_initialTargetPending) {
        // The initial search meets its first summary here: the target picks its active match.
        m_initialTargetPending = false;
        const auto* target = std::get_if<TextSearchTarget::DetailedSummary>(&m_options.initialSearchTarget->value);
        for (int i = 0; target && i < m_matches.size(); ++i)
            if (m_matches[i].blockID == target->blockID && m_matches[i].occurrence == target->occurrence) {
                setActiveMatchIndex(i);
                break;
            }
    }
}

void MarkdownSummaryView::rebuild() {
    // The table of contents: an entry per heading in its colour, in one widget that paints them
    // all (a button each cost more than the whole summary's layout).
    QFont body = font();
    if (m_options.bodyPointSize > 0) body.setPointSizeF(m_options.bodyPointSize);
    QList<ContentsList::Entry> entries;
    entries.reserve(m_document.headings.size());
    for (const llm::MarkdownHeading& heading : m_document.headings)
        entries.append({heading.title, heading.id, contentsIndent(heading.level), headingStyle(heading.level).color});
    m_contentsList->setFont(body);
    m_contentsList->setEntries(entries);
    m_contents->setVisible(!m_document.headings.isEmpty());
    m_text->header = m_options.fullscreen && !m_document.headings.isEmpty() ? m_contents : nullptr;

    // The blocks, in one document, written as one edit with no undo steps (a read-only text
    // has nothing to undo, and each insertion would otherwise keep its own record).
    auto doc = std::make_unique<QTextDocument>();
    doc->setUndoRedoEnabled(false);
    doc->setDefaultFont(body);
    doc->setDocumentMargin(0);
    if (m_text->header) setHeaderRoom(doc.get());
    QTextCursor cursor(doc.get());
    cursor.beginEditBlock();
    const qreal scale = body.pointSizeF() / 16.0;
    RunFormats formats(body, scale);
    const QTextCharFormat bodyFormat = formats({});
    m_spans.clear();
    m_spanIndex.clear();
    bool first = true;
    // A handful of block formats, each made once (the spacing above and the indent).
    QHash<std::pair<qreal, qreal>, QTextBlockFormat> blockFormats;
    const auto startBlock = [&](qreal top, qreal indent = 0) {
        const std::pair<qreal, qreal> key{first ? 0 : top, indent};
        auto bf = blockFormats.find(key);
        if (bf == blockFormats.end()) {
            QTextBlockFormat f;
            f.setTopMargin(key.first);
            f.setLeftMargin(indent);
            f.setLineHeight(3 * scale * 1.333, QTextBlockFormat::LineDistanceHeight);
            bf = blockFormats.insert(key, f);
        }
        if (first) cursor.setBlockFormat(*bf);
        else cursor.insertBlock(*bf, bodyFormat);
        first = false;
    };
    // The passages in the order they are written, parsed together.
    QStringList raws;
    for (const MarkdownBlock& block : m_document.blocks) {
        if (const auto* heading = std::get_if<MarkdownBlock::Heading>(&block.kind)) raws << heading->title;
        else if (const auto* paragraph = std::get_if<MarkdownBlock::Paragraph>(&block.kind)) raws << paragraph->text;
        else if (const auto* ordered = std::get_if<MarkdownBlock::OrderedList>(&block.kind)) raws << ordered->items;
        else raws << std::get<MarkdownBlock::UnorderedList>(block.kind).items;
    }
    const std::vector<PassageInlines> parsed = parsePassages(raws);
    int next = 0;
    for (const MarkdownBlock& block : m_document.blocks) {
        BlockSpan span;
        span.id = block.id;
        if (const auto* heading = std::get_if<MarkdownBlock::Heading>(&block.kind)) {
            const HeadingStyle style = headingStyle(heading->level);
            startBlock(14 + style.topPadding);
            span.isHeading = true;
            span.raw = heading->title;
            span.start = cursor.position();
            writePassage(cursor, heading->title, parsed[next++], formats, RunStyle{.heading = heading->level});
            span.end = cursor.position();
        } else if (const auto* paragraph = std::get_if<MarkdownBlock::Paragraph>(&block.kind)) {
            startBlock(14);
            span.raw = paragraph->text;
            span.start = cursor.position();
            span.verbatim = !parsed[next].has_value();
            writePassage(cursor, paragraph->text, parsed[next++], formats, {});
            span.end = cursor.position();
        } else {
            const bool ordered = std::holds_alternative<MarkdownBlock::OrderedList>(block.kind);
            const QStringList& items = ordered ? std::get<MarkdownBlock::OrderedList>(block.kind).items
                                               : std::get<MarkdownBlock::UnorderedList>(block.kind).items;
            span.raw = items.join(QLatin1Char('\n'));
            for (int i = 0; i < items.size(); ++i) {
                startBlock(i == 0 ? 14 : 6, 4);
                if (i == 0) span.start = cursor.position();
                cursor.insertText((ordered ? QStringLiteral("%1.").arg(i + 1) : QStringLiteral("•")) + QStringLiteral("  "), bodyFormat);
                ItemSpan item;
                item.raw = items[i];
                item.start = cursor.position();
                item.verbatim = !parsed[next].has_value();
                writePassage(cursor, items[i], parsed[next++], formats, {});
                item.end = cursor.position();
                span.items.append(item);
            }
            span.end = cursor.position();
        }
        m_spanIndex.insert(span.id, int(m_spans.size()));
        m_spans.append(span);
    }
    cursor.endEditBlock();
    // No width until the view gives it its own, as the renderer's documents: making its layout
    // then lays out nothing, where without a width every paragraph would be laid out as one
    // endless line first.
    doc->setPageSize(QSizeF(0, 0));
    m_text->showDocument(std::move(doc));
    m_copy->setEnabled(true);
}

QString MarkdownSummaryView::plainTextOf(int start, int end, const QString& raw, bool verbatim) const {
    // A passage whose Markdown is not one paragraph was written verbatim and is its own plain text.
    if (verbatim) return raw;
    QTextCursor c(m_text->document());
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    return c.selectedText().replace(QChar::LineSeparator, QLatin1Char('\n')).replace(QChar::ParagraphSeparator, QLatin1Char('\n')).trimmed();
}

std::optional<SummaryPassage> MarkdownSummaryView::passage(const QString& blockID, int item) const {
    for (const BlockSpan& span : m_spans) {
        if (span.id != blockID || span.isHeading) continue;
        if (span.items.isEmpty()) {
            if (item >= 0) return std::nullopt;
            return SummaryPassage{span.id, -1, plainTextOf(span.start, span.end, span.raw, span.verbatim), span.raw};
        }
        if (item < 0 || item >= span.items.size()) return std::nullopt;
        const ItemSpan& it = span.items[item];
        return SummaryPassage{span.id, item, plainTextOf(it.start, it.end, it.raw, it.verbatim), it.raw};
    }
    return std::nullopt;
}

std::optional<SummaryPassage> MarkdownSummaryView::passageAt(const QPoint& viewportPoint) const {
    const QPointF inDocument(viewportPoint.x() + m_text->horizontalScrollBar()->value(), viewportPoint.y() + m_text->verticalScrollBar()->value());
    QAbstractTextDocumentLayout* layout = m_text->document()->documentLayout();
    const int pos = layout->hitTest(inDocument, Qt::FuzzyHit);
    if (pos < 0) return std::nullopt;
    // A passage answers anywhere in its block's box (which starts below the block's top
    // margin): the gap above a block and the space beside the text belong to no passage.
    const QTextBlock hit = m_text->document()->findBlock(pos);
    if (!layout->blockBoundingRect(hit).contains(inDocument)) return std::nullopt;
    return passageAtPosition(pos);
}

std::optional<SummaryPassage> MarkdownSummaryView::passageAtPosition(int position) const {
    const QTextBlock hit = m_text->document()->findBlock(position);
    if (!hit.isValid()) return std::nullopt;
    for (const BlockSpan& span : m_spans) {
        if (position < span.start || position > span.end) continue;
        if (span.isHeading) return std::nullopt;
        if (span.items.isEmpty()) return passage(span.id);
        for (int i = 0; i < span.items.size(); ++i)
            if (m_text->document()->findBlock(span.items[i].start) == hit) return passage(span.id, i);
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> MarkdownSummaryView::blockRange(const QString& blockID) const {
    const auto found = m_spanIndex.constFind(blockID);
    if (found == m_spanIndex.cend()) return std::nullopt;
    const BlockSpan& span = m_spans[*found];
    return std::pair{span.start, span.end};
}

void MarkdownSummaryView::runPassageAction(const SummaryPassage& p, const QString& entry) {
    const auto sources = [&] { return ::sourcesForBlockText(p.rawText, m_options.provenance); };
    if (entry == QStringLiteral("Aufgabe erstellen") || entry == QStringLiteral("Termin erstellen")) {
        if (!m_actions.createAction) return;
        m_actions.createAction(p.plainText, entry == QStringLiteral("Termin erstellen") ? QStringLiteral("event") : QStringLiteral("todo"),
                               m_options.versionID, sources());
    } else if (entry == QStringLiteral("Kontext anzeigen")) {
        if (m_actions.showContext) m_actions.showContext(p.plainText, sources());
    } else if (entry == QStringLiteral("Kopieren")) {
        if (m_actions.copyText) m_actions.copyText(p.plainText);
    } else if (entry == QStringLiteral("Teilen")) {
        if (m_actions.shareText) m_actions.shareText(p.plainText);
    }
}

void MarkdownSummaryView::showContextMenu(const QPoint& pos, bool fromKeyboard) {
    // From the keyboard the menu is the passage's that the text cursor is in, shown at the cursor.
    const auto p = fromKeyboard ? passageAtPosition(m_text->textCursor().position()) : passageAt(pos);
    if (!p) return;
    const QPoint at = fromKeyboard ? m_text->cursorRect().center() : pos;
    QMenu menu(this);
    menu.setAccessibleName(QStringLiteral("Abschnitt"));
    const QList<std::pair<QString, QString>> entries{{QStringLiteral("checklist"), QStringLiteral("Aufgabe erstellen")},
                                                     {QStringLiteral("calendar.badge.plus"), QStringLiteral("Termin erstellen")},
                                                     {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("Kontext anzeigen")},
                                                     {QString(), QString()},
                                                     {QStringLiteral("doc.on.doc"), QStringLiteral("Kopieren")},
                                                     {QStringLiteral("square.and.arrow.up"), QStringLiteral("Teilen")}};
    for (const auto& [icon, text] : entries) {
        if (text.isEmpty()) {
            menu.addSeparator();
            continue;
        }
        QAction* a = menu.addAction(kit::symbolIcon(icon), kit::literalControlText(text));
        a->setData(text);
    }
    QAction* chosen = menu.exec(m_text->viewport()->mapToGlobal(at));
    if (chosen) runPassageAction(*p, chosen->data().toString());
}

void MarkdownSummaryView::copyAll() {
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(m_markdown);
    m_copy->setIcon(kit::symbolIcon(QStringLiteral("checkmark")));
    m_copy->setAccessibleName(QStringLiteral("Kopiert"));
    // Each press starts its own reset; the first one to run ends the checkmark.
    kit::Clock::shared().singleShot(std::chrono::milliseconds(1200), this, [this] {
        m_copy->setIcon(kit::symbolIcon(QStringLiteral("doc.on.doc")));
        m_copy->setAccessibleName(QStringLiteral("Zusammenfassung kopieren"));
    });
}

QString MarkdownSummaryView::writeShareFile() {
    // A new private folder each time (the old one goes with its file): the name inside it is
    // fixed, but nobody else can have put anything at it.
    auto folder = std::make_unique<QTemporaryDir>(QDir(platform::paths::privateTempFolder()).filePath(QStringLiteral("share-XXXXXX")));
    if (!folder->isValid()) {
        platform::files::makeFolder(platform::paths::privateTempFolder());
        folder = std::make_unique<QTemporaryDir>(QDir(platform::paths::privateTempFolder()).filePath(QStringLiteral("share-XXXXXX")));
        if (!folder->isValid()) return {};
    }
    const QString path = folder->filePath(summaryShareFileName(QDateTime::currentDateTimeUtc()));
    if (!platform::files::writeAtomically(path, m_markdown.toUtf8()).ok()) return {};
    m_shareFolder = std::move(folder);
    m_sharedFile = path;
    return path;
}

void MarkdownSummaryView::setSearchText(const QString& text) {
    if (m_search && m_search->text() != text) {
        const QSignalBlocker block(m_search);
        m_search->setText(text);
    }
    if (text == m_searchText && !m_search) return;
    m_searchText = text;
    m_activeIndex = 0;
    refreshMatches();
    // The compact layout marks the matches where they stand; the page keeps its place (its search
    // field stays in view while the person types).
    if (m_options.fullscreen && activeMatch()) scrollToBlock(activeMatch()->blockID);
}

std::optional<SummarySearchMatch> MarkdownSummaryView::activeMatch() const {
    if (m_activeIndex >= 0 && m_activeIndex < m_matches.size()) return m_matches[m_activeIndex];
    return std::nullopt;
}

void MarkdownSummaryView::setActiveMatchIndex(int index) {
    if (index < 0 || index >= m_matches.size()) return;
    m_activeIndex = index;
    showMatches();
    scrollToBlock(m_matches[index].blockID);
}

void MarkdownSummaryView::nextMatch() {
    if (m_matches.isEmpty()) return;
    m_activeIndex = nextMatchIndex(m_activeIndex, int(m_matches.size()));
    showMatches();
    if (activeMatch()) scrollToBlock(activeMatch()->blockID);
}

void MarkdownSummaryView::previousMatch() {
    if (m_matches.isEmpty()) return;
    m_activeIndex = previousMatchIndex(m_activeIndex, int(m_matches.size()));
    showMatches();
    if (activeMatch()) scrollToBlock(activeMatch()->blockID);
}

QString MarkdownSummaryView::statusText() const { return matchStatusText(m_activeIndex, int(m_matches.size())); }

void MarkdownSummaryView::refreshMatches() {
    // The compact layout has no search field of its own: its owner's search text marks its blocks.
    m_matches.clear();
    if (!m_searchText.trimmed().isEmpty()) {
        // The blocks are folded once per document; each key searches the folded texts.
        if (!m_searchIndex) m_searchIndex = SummarySearchIndex::of(m_document);
        m_matches = searchMatches(*m_searchIndex, m_searchText);
    }
    showMatches();
}

void MarkdownSummaryView::showMatches() {
    if (m_searchBar) {
        m_searchBar->setVisible(!m_searchText.trimmed().isEmpty());
        m_status->setText(statusText());
        m_previous->setVisible(!m_matches.isEmpty());
        m_next->setVisible(!m_matches.isEmpty());
    }
    markMatches();
}

void MarkdownSummaryView::markMatches() {
    const auto active = activeMatch();
    QList<SummaryTextView::Mark> marks;
    QSet<QString> marked;
    m_text->framedRange.reset();
    for (const SummarySearchMatch& m : m_matches) {
        if (marked.contains(m.blockID)) continue;
        marked.insert(m.blockID);
        const auto range = blockRange(m.blockID);
        if (!range) continue;
        const bool isActive = active && active->blockID == m.blockID;
        marks.append({range->first, range->second, isActive});
        if (isActive) m_text->framedRange = *range;
    }
    std::sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    m_text->marks = std::move(marks);
    m_text->viewport()->update();
}

void MarkdownSummaryView::scrollToBlock(const QString& blockID) {
    const auto range = blockRange(blockID);
    if (!range) return;
    const QRectF rect = m_text->rangeRect(range->first, range->second);
    if (m_options.fullscreen) {
        // Matches come to the middle, headings to the top.
        const bool isMatch = activeMatch() && activeMatch()->blockID == blockID;
        const int viewport = m_text->viewport()->height();
        const int y = isMatch ? int(rect.center().y() - viewport / 2.0) : int(rect.top());
        m_text->verticalScrollBar()->setValue(std::max(0, y));
    } else {
        Q_EMIT scrollRequested(m_text->geometry().top() + int(rect.top()));
    }
}

}  // namespace ui::detail
