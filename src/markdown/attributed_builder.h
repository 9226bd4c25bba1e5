#pragma once
// Turns a parsed document into a QTextDocument the view shows and decorates. Every block is one
// QTextBlock (a line feed inside it, from a hard break or a multi-line code block, is U+2028);
// blocks carry their decoration in the block format, runs their code language and attachments in
// the char format.

#include "markdown/attributes.h"
#include "markdown/model.h"
#include "markdown/text_theme.h"

#include <QFontMetricsF>
#include <QHash>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <memory>
#include <optional>

class QTextDocument;

namespace markdown {

struct InlineStyle {
    bool bold = false;
    bool italic = false;
    bool strikethrough = false;
    bool underline = false;
    QString linkHref;  // set inside a link whose destination is a URL
};

// Writes blocks at a cursor: beginBlock, its text, endBlock. A block's closing line feed is only
// written when another block follows, so the last block written ends without one.
class DocumentWriter {
public:
    static constexpr qsizetype kMaxUnbrokenRun = 256;

    explicit DocumentWriter(QTextCursor cursor);
    ~DocumentWriter();
    DocumentWriter(const DocumentWriter&) = delete;
    DocumentWriter& operator=(const DocumentWriter&) = delete;

    // Starts a block with its paragraph style; `blockChar` is the format of its line feed (and
    // the height of the block when it stays empty).
    void beginBlock(const QTextBlockFormat& format, const QTextCharFormat& blockChar = QTextCharFormat());
    // Text of the current block; '\n' becomes a line separator inside the block. A run of more
    // than kMaxUnbrokenRun units with no place to break a line gets a zero-width space in it.
    // Text of the format of the text before it is collected and goes into the document with it
    // (at the end of the block, or when the cursor is asked for).
    void insert(const QString& text, const QTextCharFormat& format);
    void endBlock();

    // The number of the block the next text goes into, and of the last block ended (-1: none).
    int nextBlockNumber() const;
    int lastEndedBlockNumber() const;
    QTextCursor& cursor() {
        flush();
        return m_cursor;
    }
    // Table rows are one line: line feeds written meanwhile become spaces.
    void setLineFeedsAsSpaces(bool on) { m_lineFeedsAsSpaces = on; }

private:
    QString withBreakOpportunities(const QString& text);
    void flush();

    QTextCursor m_cursor;
    // Text not yet in the document, all of one format: a table row of a thousand cells is one
    // insertion, not two thousand (each looks its format up and moves every cursor).
    QString m_pending;
    QTextCharFormat m_pendingFormat;
    qsizetype m_unbroken = 0;  // units at the end of the current block since the last place a line can break
    bool m_pendingSeparator = false;
    bool m_lineFeedsAsSpaces = false;
    qreal m_previousBottom = -1;  // of the block above the next one; -1: none
};

class MarkdownAttributedBuilder {
public:
    explicit MarkdownAttributedBuilder(MarkdownTextTheme theme, const MarkdownAttachmentRendering* attachmentRenderer = nullptr);

    MarkdownTextTheme theme;
    const MarkdownAttachmentRendering* attachmentRenderer = nullptr;

    // A new document holding the rendered content, ready to be laid out and shown.
    std::unique_ptr<QTextDocument> build(const MarkdownContent& content) const;

    void renderBlock(const MarkdownBlock& block, int depth, DocumentWriter& out) const;
    void renderInlines(const Inlines& inlines, const QFont& font, const QColor& color, const InlineStyle& style, DocumentWriter& out) const;
    void renderListItem(const ListItem& item, const QString& marker, int depth, DocumentWriter& out) const;
    void renderAside(const AsideKind& kind, const Blocks& content, int depth, DocumentWriter& out) const;
    void renderBlockQuote(const Blocks& content, int depth, DocumentWriter& out) const;

    // The same arguments give the same (shared) format, so building does not make one per run.
    QTextCharFormat runAttributes(const QFont& font, const QColor& color, const InlineStyle& style) const;
    QTextBlockFormat blockStyle(int depth) const;
    // The format of an attachment character: an object with an optional picture and its size.
    static QTextCharFormat attachmentFormat(const QImage& image, const MarkdownAttachment& kind, const QSizeF& size, qreal baselineOffset = 0);

    struct Alert {
        AsideKind kind;
        Inlines inlines;  // the paragraph without the marker
    };
    static std::optional<Alert> alertMarker(const Inlines& inlines);

    struct Appearance {
        QColor accent;
        QString title;
    };
    Appearance asideAppearance(const AsideKind& kind) const;

    // Whether the theme is one for a dark background (light text).
    bool darkTheme() const;

private:
    void renderCodeBlock(const MarkdownBlock& block, int depth, DocumentWriter& out) const;
    void renderTable(const TableData& table, int depth, DocumentWriter& out) const;
    void renderDisplayMath(const QString& latex, int depth, DocumentWriter& out) const;
    void renderBlocksInside(const Blocks& content, int depth, int firstBlock, DocumentWriter& out) const;
    std::optional<MarkdownRenderedImage> rendered(const MarkdownInline& element, const MarkdownAttachment& kind) const;
    // The width of a cell's text in the metrics' font; `widths` keeps the widths of texts measured.
    qreal measure(const Inlines& inlines, const QFontMetricsF& metrics, QHash<QString, qreal>& widths) const;

    // The renderer is asked once per element, also when a table cell is measured first.
    mutable QHash<const MarkdownInline*, std::optional<MarkdownRenderedImage>> m_rendered;
    struct RunKey {
        QFont font;
        QColor color;
        int flags;
        QString href;
        bool operator==(const RunKey& o) const = default;
        friend size_t qHash(const RunKey& k, size_t seed) { return qHashMulti(seed, k.font, k.color.rgba(), k.flags, k.href); }
    };
    mutable QHash<RunKey, QTextCharFormat> m_runs;
};

}  // namespace markdown
