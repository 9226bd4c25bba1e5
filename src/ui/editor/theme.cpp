#include "ui/editor/theme.h"

#include "markdown/system_colors.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPaintDevice>
#include <QPalette>
#include <QScreen>

namespace ui::editor {

namespace {

qreal logicalDpi(const QPaintDevice* device) {
    if (device) return device->logicalDpiY();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) return screen->logicalDotsPerInchY();
    return 96;
}

}  // namespace

qreal pointsForPixels(qreal pixels, const QPaintDevice* device) { return pixels * 72.0 / logicalDpi(device); }

QFont systemFont(qreal pixels, const QPaintDevice* device) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(pointsForPixels(pixels, device));
    return font;
}

QFont monospaceFont(qreal pixels, const QPaintDevice* device) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(pointsForPixels(pixels, device));
    return font;
}

MarkdownEditorTheme MarkdownEditorTheme::standard(qreal baseFontSize, const QColor& text, const QColor& background,
                                                  const QColor& secondary, const QColor& accent, const QColor& code) {
    using K = MarkdownToken::Kind;
    const auto style = [](const QColor& color, bool bold, bool italic, bool monospace, bool strikethrough) {
        return TokenStyle{color, bold, italic, monospace, strikethrough};
    };
    MarkdownEditorTheme theme;
    theme.baseFontSize = baseFontSize;
    theme.textColor = text;
    theme.backgroundColor = background;
    theme.tintColor = accent;
    theme.styles = {
        {K::HeadingMarker, style(secondary, true, false, false, false)},
        {K::Heading, style(text, true, false, false, false)},
        {K::Emphasis, style(secondary, false, true, false, false)},
        {K::Strong, style(secondary, true, false, false, false)},
        {K::Strikethrough, style(secondary, false, false, false, true)},
        {K::InlineCode, style(code, false, false, true, false)},
        {K::CodeFence, style(secondary, false, false, true, false)},
        {K::CodeBlock, style(code, false, false, true, false)},
        {K::ListMarker, style(accent, true, false, false, false)},
        {K::TaskMarker, style(accent, false, false, false, false)},
        {K::Blockquote, style(secondary, false, false, false, false)},
        {K::ThematicBreak, style(secondary, false, false, false, false)},
        {K::LinkText, style(accent, false, false, false, false)},
        {K::LinkUrl, style(secondary, false, false, false, false)},
    };
    return theme;
}

MarkdownEditorTheme MarkdownEditorTheme::defaultTheme() {
    const QPalette palette = QApplication::palette();
    const bool dark = markdown::isDarkPalette(palette);
    return standard(16, palette.color(QPalette::Text), palette.color(QPalette::Base), palette.color(QPalette::PlaceholderText),
                    markdown::systemColor(markdown::SystemColor::Blue, dark), markdown::systemColor(markdown::SystemColor::Pink, dark));
}

std::optional<TokenStyle> MarkdownEditorTheme::style(MarkdownToken::Kind kind) const {
    const auto it = styles.find(kind);
    if (it == styles.end()) return std::nullopt;
    return *it;
}

QTextCharFormat tokenFormat(MarkdownToken::Kind kind, const QMap<MarkdownToken::Kind, TokenStyle>& styles,
                            qreal baseFontSize, const QPaintDevice* device) {
    const TokenStyle style = styles.value(kind);
    QTextCharFormat format;
    if (style.monospace) {
        QFont font = monospaceFont(baseFontSize, device);
        font.setWeight(style.bold ? QFont::DemiBold : QFont::Normal);
        format.setFont(font);
    } else {
        QFont font = systemFont(baseFontSize, device);
        font.setBold(style.bold);
        font.setItalic(style.italic);
        format.setFont(font);
    }
    if (style.color) format.setForeground(*style.color);
    if (style.strikethrough) format.setFontStrikeOut(true);
    return format;
}

}  // namespace ui::editor
