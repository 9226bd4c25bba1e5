#pragma once
// A summary's Markdown as a flat list of blocks: headings, paragraphs, bulleted and numbered
// lists, with the headings for a table of contents. A line reader for the small subset of
// Markdown that language models write into summaries; inline formatting stays in the texts and
// everything else is paragraph text. The summary parser uses it to find the passages a cited
// source may belong to; the summary viewer draws its blocks.

#include <QList>
#include <QString>
#include <QStringList>
#include <variant>

namespace llm {

struct MarkdownBlock {
    struct Heading {
        int level;  // 1 to 6 (no member initializer: it would keep Kind from being default-constructible here)
        QString title;  // inline markers kept
        bool operator==(const Heading&) const = default;
    };
    struct Paragraph {
        QString text;  // lines joined with "\n"
        bool operator==(const Paragraph&) const = default;
    };
    struct UnorderedList {
        QStringList items;
        bool operator==(const UnorderedList&) const = default;
    };
    struct OrderedList {
        QStringList items;
        bool operator==(const OrderedList&) const = default;
    };
    using Kind = std::variant<Heading, Paragraph, UnorderedList, OrderedList>;

    QString id;  // "heading-N" (N: headings before it) or "block-N" (N: blocks before it)
    Kind kind;
    bool operator==(const MarkdownBlock&) const = default;
};

struct MarkdownHeading {
    QString id;
    int level = 1;
    QString title;  // without "*", "_", "~" and "`"
    bool operator==(const MarkdownHeading&) const = default;
};

struct MarkdownDocument {
    QList<MarkdownBlock> blocks;
    QList<MarkdownHeading> headings;

    // Never fails; the same text always gives the same document.
    static MarkdownDocument parse(const QString& markdown);

    // The texts of every paragraph and of every item of both list kinds, in block order.
    QStringList passages() const;
};

}  // namespace llm
