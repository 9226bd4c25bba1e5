#pragma once
// A Markdown text as a person reads it once it is rendered: the words without the markers, one
// line per block (a heading, a paragraph, a list item, a table row, a line of code), a link by
// its text and an image by its description. For a line that quotes a rendered text, such as a
// search hit's excerpt in a list row.

#include <QString>

namespace markdown {

QString readableText(const QString& markdown);

}  // namespace markdown
