#pragma once
// Fonts, colours and measures of rendered Markdown. Measures and font sizes are device-independent
// pixels. Themes are values: an unequal theme means the document is built again.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <vector>

namespace markdown {

struct MarkdownTextTheme {
    QFont baseFont;
    QFont codeFont;
    QColor textColor;
    QColor secondaryColor;
    QColor headingColor;
    QColor linkColor;
    QColor inlineCodeForeground;
    QColor inlineCodeBackground;
    QColor codeBlockBackground;
    QColor quoteBarColor;
    QColor ruleColor;
    qreal paragraphSpacing = 12;
    qreal lineHeightMultiple = 1.2;
    qreal indentStep = 22;
    qreal codeBlockPadding = 12;
    qreal codeBlockVerticalPadding = 8;
    qreal codeBlockCornerRadius = 8;
    qreal quoteBarWidth = 3;
    std::vector<qreal> headingSizes;  // levels 1 to 6
    QFont::Weight headingWeight = QFont::Bold;

    // The standard theme: 16 px system font, 14.72 px monospaced code, the palette's text,
    // secondary text and link colours and the label shades of the system colour table.
    static MarkdownTextTheme standard(const QPalette& palette);

    // Base size times 1.7, 1.45, 1.28, 1.15, 1.07 and 1.0.
    static std::vector<qreal> headingSizesForBaseSize(qreal baseSize);
    // Sets headingSizes from the base font's size (what the initialiser does when none are given).
    void deriveHeadingSizes();

    // The heading font of a level clamped to 1…6.
    QFont headingFont(int level) const;
    qreal baseFontSize() const;

    bool operator==(const MarkdownTextTheme& o) const;
    bool operator!=(const MarkdownTextTheme& o) const { return !(*this == o); }
};

}  // namespace markdown
