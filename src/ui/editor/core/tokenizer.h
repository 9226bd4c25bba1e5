#pragma once
// A line scanner that cuts Markdown source into tokens for highlighting. It carries a little
// state from line to line (an open fence, an indented code block, a blank previous line), builds
// no document tree, pairs no delimiters and never fails.

#include "ui/editor/core/text_model.h"

#include <QList>

namespace ui::editor {

struct MarkdownToken {
    enum class Kind {
        HeadingMarker,  // the run of "#" that opens a heading line
        Heading,        // the heading text after the marker and its spaces
        Emphasis,       // a run of one "*" or "_"
        Strong,         // a run of two or more "*" or "_"
        Strikethrough,  // a run of two or more "~"
        InlineCode,     // a code span with its backticks
        CodeFence,      // a whole opening or closing fence line
        CodeBlock,      // a whole line inside a fence, or an indented code line
        ListMarker,     // the bullet, or the number with its "." or ")"
        TaskMarker,     // "[ ]", "[x]" or "[X]" after a list marker
        Blockquote,     // the run of ">" and spaces that starts a quoted line
        ThematicBreak,  // a whole thematic break line
        LinkText,       // from "[" (or the "!" of an image) to the closing "]"
        LinkUrl,        // from "(" to ")" after the link text
    };
    static constexpr int kindCount = 14;

    TextSpan range;
    Kind kind = Kind::HeadingMarker;
    friend bool operator==(const MarkdownToken&, const MarkdownToken&) = default;
};

namespace tokenizer {

// Tokens in scanning order (line by line; block tokens, then inline tokens left to right). They
// never overlap.
QList<MarkdownToken> tokenize(const QString& text);
// Code regions: the fence and code-block tokens, consecutive lines merged.
QList<TextSpan> codeRanges(const QList<MarkdownToken>& tokens);
// Whether a code region of the text holds the offset (its end is outside).
bool isInsideCode(const QString& text, qint64 offset);
// The same test on code regions already computed (sorted and disjoint).
bool rangesContain(const QList<TextSpan>& regions, qint64 offset);

}  // namespace tokenizer
}  // namespace ui::editor
