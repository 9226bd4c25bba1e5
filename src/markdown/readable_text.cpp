#include "markdown/readable_text.h"

#include "markdown/parser.h"

#include <QStringList>

namespace markdown {

namespace {

void appendInlines(const Inlines& inlines, QString& out) {
    for (const MarkdownInline& in : inlines) {
        switch (in.kind) {
        case MarkdownInline::Kind::Text:
        case MarkdownInline::Kind::Code:
        case MarkdownInline::Kind::InlineMath: out += in.text; break;
        case MarkdownInline::Kind::Image: out += in.alt; break;
        case MarkdownInline::Kind::SoftBreak: out += QLatin1Char(' '); break;
        case MarkdownInline::Kind::HardBreak: out += QLatin1Char('\n'); break;
        case MarkdownInline::Kind::Emphasis:
        case MarkdownInline::Kind::Strong:
        case MarkdownInline::Kind::Strikethrough:
        case MarkdownInline::Kind::Link: appendInlines(in.children, out); break;
        }
    }
}

void appendBlocks(const Blocks& blocks, QStringList& lines) {
    for (const MarkdownBlock& b : blocks) {
        switch (b.kind) {
        case MarkdownBlock::Kind::Paragraph:
        case MarkdownBlock::Kind::Heading: {
            QString text;
            appendInlines(b.inlines, text);
            lines << text;
            break;
        }
        case MarkdownBlock::Kind::CodeBlock:
        case MarkdownBlock::Kind::Mermaid:
        case MarkdownBlock::Kind::Math: {
            QString text = b.text;
            while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
            lines << text;
            break;
        }
        case MarkdownBlock::Kind::Aside: appendBlocks(b.blocks, lines); break;
        case MarkdownBlock::Kind::UnorderedList:
        case MarkdownBlock::Kind::OrderedList:
            for (const ListItem& item : b.items) appendBlocks(item.blocks, lines);
            break;
        case MarkdownBlock::Kind::Table: {
            const auto row = [&lines](const TableRow& r) {
                QStringList cells;
                for (const Inlines& cell : r.cells) {
                    QString text;
                    appendInlines(cell, text);
                    cells << text;
                }
                lines << cells.join(QLatin1Char(' '));
            };
            row(b.table.headerRow);
            for (const TableRow& r : b.table.bodyRows) row(r);
            break;
        }
        case MarkdownBlock::Kind::ThematicBreak: break;
        }
    }
}

}  // namespace

QString readableText(const QString& markdown) {
    QStringList lines;
    appendBlocks(MarkdownModel::parse(markdown).blocks, lines);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace markdown
