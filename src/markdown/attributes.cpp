/*
 * Stores decorations and attachments as custom values in text formats, reads them back, and builds
 * fonts from pixel sizes. Each mark is written as a pair, the value and an integer hash of it, so
 * marks should be set through the setters here to keep the two in step. Font sizes pass through
 * the logical DPI in both directions, so a size converts back correctly only while that DPI stays
 * the same.
 */
#include "markdown/attributes.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace markdown {

// The alt text counts for images only; two formulas with the same kind and source are equal
// whatever their alt.
bool MarkdownAttachment::operator==(const MarkdownAttachment& o) const {
    if (kind != o.kind || source != o.source) return false;
    return kind != Kind::Image || alt == o.alt;
}

bool MarkdownBlockDecoration::operator==(const MarkdownBlockDecoration& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
    case Kind::CodeBlock: return language == o.language;
    case Kind::BlockQuote: return level == o.level;
    case Kind::Table: return columns == o.columns;
    case Kind::ThematicBreak: return true;
    }
    return false;
}

// Reads just the fields that equality compares for the kind, so equal decorations hash alike. An
// absent language takes the hash of -1, as it is unequal to an empty one.
size_t qHash(const MarkdownBlockDecoration& d, size_t seed) {
    switch (d.kind) {
    case MarkdownBlockDecoration::Kind::CodeBlock: return d.language ? ::qHash(*d.language, seed) : ::qHash(-1, seed);
    case MarkdownBlockDecoration::Kind::BlockQuote: return ::qHash(d.level, seed);
    case MarkdownBlockDecoration::Kind::Table: return ::qHash(d.columns, seed) ^ 0x7AB1E;
    case MarkdownBlockDecoration::Kind::ThematicBreak: return 0x7B12EAC;
    }
    return seed;
}

void setBlockDecoration(QTextFormat& format, const MarkdownBlockDecoration& decoration) {
    format.setProperty(BlockDecorationProperty, QVariant::fromValue(decoration));
    format.setProperty(BlockDecorationKeyProperty, static_cast<int>(qHash(decoration) ^ static_cast<size_t>(decoration.kind)));
}

void setAttachment(QTextFormat& format, const MarkdownAttachment& a) {
    format.setProperty(AttachmentProperty, QVariant::fromValue(a));
    format.setProperty(AttachmentKeyProperty, static_cast<int>(qHashMulti(0, a.source, a.alt, static_cast<int>(a.kind))));
}

std::optional<MarkdownBlockDecoration> blockDecoration(const QTextFormat& format) {
    const QVariant v = format.property(BlockDecorationProperty);
    // An unset property yields an invalid variant, caught here; converting it regardless would
    // give a default value, which is a code block decoration.
    if (v.metaType() != QMetaType::fromType<MarkdownBlockDecoration>()) return std::nullopt;
    return v.value<MarkdownBlockDecoration>();
}

std::optional<MarkdownAttachment> attachment(const QTextFormat& format) {
    const QVariant v = format.property(AttachmentProperty);
    if (v.metaType() != QMetaType::fromType<MarkdownAttachment>()) return std::nullopt;
    return v.value<MarkdownAttachment>();
}

qreal logicalDpi() {
    // The cast gives null without a GUI application, and there may be no screen; both end at 96.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* screen = app->primaryScreen()) return screen->logicalDotsPerInchY();
    return 96.0;
}

// At 96 DPI, 16 pixels become 16 * 72 / 96 = 12 points.
qreal pointSizeForPixels(qreal pixels) { return pixels * 72.0 / logicalDpi(); }

qreal pixelSize(const QFont& font) {
    // Qt reports -1 here for a font sized in points, which then needs converting.
    if (font.pixelSize() > 0) return font.pixelSize();
    return font.pointSizeF() * logicalDpi() / 72.0;
}

// False leaves a trait as it is: an already italic font stays italic.
QFont withTraits(const QFont& font, bool bold, bool italic) {
    if (!bold && !italic) return font;
    QFont f = font;
    if (bold) f.setWeight(QFont::Bold);
    if (italic) f.setItalic(true);
    return f;
}

QFont markdownSystemFont(qreal size, QFont::Weight weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Latin text needs no shaping (kerning pairs only); skipping it halves the layout of a long
    // document. Scripts that need shaping are still shaped.
    f.setStyleStrategy(QFont::PreferNoShaping);
    f.setPointSizeF(pointSizeForPixels(size));
    f.setWeight(weight);
    return f;
}

QFont markdownMonospacedFont(qreal size, QFont::Weight weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::Monospace);
    f.setStyleStrategy(QFont::PreferNoShaping);
    f.setPointSizeF(pointSizeForPixels(size));
    f.setWeight(weight);
    return f;
}

}  // namespace markdown
