#include "markdown/text_theme.h"

#include "markdown/attributes.h"
#include "markdown/system_colors.h"

#include <algorithm>

namespace markdown {

MarkdownTextTheme MarkdownTextTheme::standard(const QPalette& palette) {
    const bool dark = isDarkPalette(palette);
    MarkdownTextTheme t;
    t.baseFont = markdownSystemFont(16);
    t.codeFont = markdownMonospacedFont(14.72);
    t.textColor = palette.color(QPalette::Text);
    t.secondaryColor = palette.color(QPalette::PlaceholderText);
    t.headingColor = t.textColor;
    t.linkColor = palette.color(QPalette::Link);
    t.inlineCodeForeground = t.textColor;
    t.inlineCodeBackground = systemColor(SystemColor::QuaternaryLabel, dark);
    t.codeBlockBackground = t.inlineCodeBackground;
    t.quoteBarColor = systemColor(SystemColor::TertiaryLabel, dark);
    t.ruleColor = systemColor(SystemColor::Separator, dark);
    t.deriveHeadingSizes();
    return t;
}

std::vector<qreal> MarkdownTextTheme::headingSizesForBaseSize(qreal baseSize) {
    return {baseSize * 1.7, baseSize * 1.45, baseSize * 1.28, baseSize * 1.15, baseSize * 1.07, baseSize * 1.0};
}

void MarkdownTextTheme::deriveHeadingSizes() { headingSizes = headingSizesForBaseSize(baseFontSize()); }

QFont MarkdownTextTheme::headingFont(int level) const {
    if (headingSizes.empty()) return markdownSystemFont(baseFontSize(), headingWeight);
    // With fewer than six sizes a deeper level takes the smallest one there is.
    const size_t index = std::min(static_cast<size_t>(std::clamp(level, 1, 6) - 1), headingSizes.size() - 1);
    return markdownSystemFont(headingSizes[index], headingWeight);
}

qreal MarkdownTextTheme::baseFontSize() const { return pixelSize(baseFont); }

bool MarkdownTextTheme::operator==(const MarkdownTextTheme& o) const {
    return baseFont == o.baseFont && codeFont == o.codeFont && textColor == o.textColor && secondaryColor == o.secondaryColor &&
           headingColor == o.headingColor && linkColor == o.linkColor && inlineCodeForeground == o.inlineCodeForeground &&
           inlineCodeBackground == o.inlineCodeBackground && codeBlockBackground == o.codeBlockBackground &&
           quoteBarColor == o.quoteBarColor && ruleColor == o.ruleColor && paragraphSpacing == o.paragraphSpacing &&
           lineHeightMultiple == o.lineHeightMultiple && indentStep == o.indentStep && codeBlockPadding == o.codeBlockPadding &&
           codeBlockVerticalPadding == o.codeBlockVerticalPadding && codeBlockCornerRadius == o.codeBlockCornerRadius &&
           quoteBarWidth == o.quoteBarWidth && headingSizes == o.headingSizes && headingWeight == o.headingWeight;
}

}  // namespace markdown
