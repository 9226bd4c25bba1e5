#pragma once
// What the rendered document says beyond ordinary text formatting: which decoration a block takes,
// which language a code run holds, which attachment an object character stands for, and which
// accent colour a callout's bar takes. The builder marks; the view, the image loader, the diagram
// insertion and the highlighter read the marks.

#include <QColor>
#include <QFont>
#include <QHashFunctions>
#include <QImage>
#include <QMetaType>
#include <QSizeF>
#include <QString>
#include <QTextFormat>
#include <optional>

namespace markdown {

struct MarkdownTextTheme;

// Properties of the rendered QTextDocument's formats.
enum Property : int {
    // Block format: a MarkdownBlockDecoration.
    BlockDecorationProperty = QTextFormat::UserProperty + 0x4D00,
    // Block format: the QColor of a callout's side bar (plain quotes have none).
    DecorationBarProperty,
    // Block format: the rendering depth of the block (0 for the document's own blocks).
    BlockDepthProperty,
    // Char format: the code block's language, the empty string when it names none (code text only).
    CodeLanguageProperty,
    // Char format: a MarkdownAttachment, on the object character or on the fallback text of
    // mathematics that was not drawn.
    AttachmentProperty,
    // Char format of an attachment object: its QImage (null for a placeholder) and QSizeF size.
    AttachmentImageProperty,
    AttachmentSizeProperty,
    // Char format of an attachment object: the vertical offset from the baseline (mathematics).
    AttachmentBaselineProperty,
    // Char format of a diagram attachment: a DiagramState.
    DiagramStateProperty,
    // Char format of a diagram attachment: the colour of the text shown while it is drawn.
    DiagramTextColorProperty,
    // Hashes of the two values above, so that formats differing in them hash apart (Qt hashes
    // values of its own types only).
    BlockDecorationKeyProperty,
    AttachmentKeyProperty,
};

// The object type of attachment characters (one handler draws them all).
constexpr int AttachmentObjectType = QTextFormat::UserObject + 1;

enum class DiagramState { Placeholder = 0, Drawing = 1, Drawn = 2 };

// What an attachment character (or a mathematics fallback text) stands for.
struct MarkdownAttachment {
    enum class Kind { Image, InlineMath, DisplayMath, Mermaid };
    Kind kind = Kind::Image;
    QString source;  // image reference or Mermaid text; for mathematics the LaTeX
    QString alt;     // image only

    static MarkdownAttachment image(QString source, QString alt) { return {Kind::Image, std::move(source), std::move(alt)}; }
    static MarkdownAttachment inlineMath(QString latex) { return {Kind::InlineMath, std::move(latex), {}}; }
    static MarkdownAttachment displayMath(QString latex) { return {Kind::DisplayMath, std::move(latex), {}}; }
    static MarkdownAttachment mermaid(QString source) { return {Kind::Mermaid, std::move(source), {}}; }
    const QString& latex() const { return source; }

    bool operator==(const MarkdownAttachment& o) const;
    bool operator!=(const MarkdownAttachment& o) const { return !(*this == o); }
};

// A decoration the view draws behind or beside a block.
struct MarkdownBlockDecoration {
    enum class Kind { CodeBlock, BlockQuote, Table, ThematicBreak };
    Kind kind = Kind::CodeBlock;
    std::optional<QString> language;  // code block
    int level = 0;                    // block quote: rendering depth + 1
    int columns = 0;                  // table

    static MarkdownBlockDecoration codeBlock(std::optional<QString> language) { return {Kind::CodeBlock, std::move(language), 0, 0}; }
    static MarkdownBlockDecoration blockQuote(int level) { return {Kind::BlockQuote, std::nullopt, level, 0}; }
    static MarkdownBlockDecoration table(int columns) { return {Kind::Table, std::nullopt, 0, columns}; }
    static MarkdownBlockDecoration thematicBreak() { return {Kind::ThematicBreak, std::nullopt, 0, 0}; }

    bool operator==(const MarkdownBlockDecoration& o) const;
    bool operator!=(const MarkdownBlockDecoration& o) const { return !(*this == o); }
};
size_t qHash(const MarkdownBlockDecoration& d, size_t seed = 0);

// A picture an attachment renderer draws, with the size it is laid out at (device-independent
// pixels) and, for mathematics, its offset from the baseline.
struct MarkdownRenderedImage {
    QImage image;
    QSizeF size;
    qreal baselineOffset = 0;
};

// Draws images and mathematics into pictures while the document is built. No answer means this
// renderer does not draw the kind; the builder then falls back to a placeholder or to text.
class MarkdownAttachmentRendering {
public:
    virtual ~MarkdownAttachmentRendering() = default;
    virtual std::optional<MarkdownRenderedImage> renderAttachment(const MarkdownAttachment& kind, const MarkdownTextTheme& theme) const = 0;
    // Whether formulas may come back as pictures (drawn for a light or a dark background, so a
    // change of appearance means building again).
    virtual bool drawsMathematics() const { return true; }
};

// Writing the marks (with their hash keys) and reading them back.
void setBlockDecoration(QTextFormat& format, const MarkdownBlockDecoration& decoration);
void setAttachment(QTextFormat& format, const MarkdownAttachment& attachment);
std::optional<MarkdownBlockDecoration> blockDecoration(const QTextFormat& format);
std::optional<MarkdownAttachment> attachment(const QTextFormat& format);

// ---- Fonts. Sizes are device-independent pixels; Qt fonts take points at the logical DPI.

qreal logicalDpi();
qreal pointSizeForPixels(qreal pixels);
qreal pixelSize(const QFont& font);

// The font itself without traits; otherwise bold first, then italic.
QFont withTraits(const QFont& font, bool bold, bool italic);
QFont markdownSystemFont(qreal size, QFont::Weight weight = QFont::Normal);
QFont markdownMonospacedFont(qreal size, QFont::Weight weight = QFont::Normal);

}  // namespace markdown

Q_DECLARE_METATYPE(markdown::MarkdownAttachment)
Q_DECLARE_METATYPE(markdown::MarkdownBlockDecoration)
