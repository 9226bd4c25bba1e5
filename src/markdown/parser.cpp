#include "markdown/parser.h"

#include "markdown/math_preprocessor.h"
#include "platform/text.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace markdown {

namespace {

QString literal(cmark_node* node) {
    const char* s = cmark_node_get_literal(node);
    return s ? QString::fromUtf8(s) : QString();
}

QString utf8(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

bool typeIs(cmark_node* node, const char* name) {
    const char* t = cmark_node_get_type_string(node);
    return t && std::strcmp(t, name) == 0;
}

// Plain text of an image description, walked with cmark's own iterator: descriptions nest
// (an image inside an image) as deep as the text has brackets.
void plainText(cmark_node* node, QString& out) {
    cmark_iter* iter = cmark_iter_new(node);
    for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node* c = cmark_iter_get_node(iter);
        if (ev != CMARK_EVENT_ENTER || c == node) continue;
        switch (cmark_node_get_type(c)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE: out += literal(c); break;
        case CMARK_NODE_CODE: out += QLatin1Char('`') + literal(c) + QLatin1Char('`'); break;
        case CMARK_NODE_SOFTBREAK: out += QLatin1Char(' '); break;
        case CMARK_NODE_LINEBREAK: out += QLatin1Char('\n'); break;
        default: break;
        }
    }
    cmark_iter_free(iter);
}

std::optional<QString> titleOf(cmark_node* node) {
    QString t = utf8(cmark_node_get_title(node));
    if (t.isEmpty()) return std::nullopt;
    return t;
}

// The kind of a block quote, taken from "Name:" at the start of its first line. The colon rule is
// skipped when the quote starts with an alert marker, which names the kind itself.
AsideKind asideKind(cmark_node* quote) {
    cmark_node* paragraph = cmark_node_first_child(quote);
    if (!paragraph || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) return AsideKind::named(AsideKind::Named::Note);
    cmark_node* text = cmark_node_first_child(paragraph);
    if (!text || cmark_node_get_type(text) != CMARK_NODE_TEXT) return AsideKind::named(AsideKind::Named::Note);
    const QString lit = literal(text);
    const qsizetype colon = lit.indexOf(QLatin1Char(':'));
    if (colon < 0 || readAlertMarker(lit)) return AsideKind::named(AsideKind::Named::Note);
    qsizetype rest = colon + 1;
    while (rest < lit.size() && (lit.at(rest) == QLatin1Char(' ') || lit.at(rest) == QLatin1Char('\t'))) ++rest;
    cmark_node_set_literal(text, lit.mid(rest).toUtf8().constData());
    return AsideKind::fromName(lit.left(colon));
}

bool onlyBreaksAndBlanks(const Inlines& inlines) {
    for (const auto& in : inlines) {
        if (in.kind == MarkdownInline::Kind::SoftBreak || in.kind == MarkdownInline::Kind::HardBreak) continue;
        if (in.kind == MarkdownInline::Kind::Text && platform::text::isBlank(in.text)) continue;
        return false;
    }
    return true;
}

// cmark-gfm builds a tree as deep as the text nests (a note of 9,000 ">" is 9,000 quotes), and
// the model, the builder and the layout all follow the model's depth. Past these depths
// containers add no further level: their content joins the enclosing one as it is, so the text
// stays readable and the conversion's own depth stays small.
constexpr int kMaxBlockNesting = 16;   // block quotes and list items
constexpr int kMaxInlineNesting = 16;  // emphasis, strong, strike-through and links

bool isInlineContainer(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_EMPH:
    case CMARK_NODE_STRONG:
    case CMARK_NODE_LINK: return true;
    default: return typeIs(node, "strikethrough");
    }
}

bool isBlockContainer(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_LIST:
    case CMARK_NODE_ITEM: return true;
    default: return false;
    }
}

// Visits the children of `parent` in order; a child for which `dissolve` holds is replaced by
// its own children, without recursion however deep such children nest.
template <class Dissolve, class Visit>
void forEachChild(cmark_node* parent, Dissolve&& dissolve, Visit&& visit) {
    std::vector<cmark_node*> resume;  // where to go on after each dissolved container
    cmark_node* c = cmark_node_first_child(parent);
    while (c || !resume.empty()) {
        if (!c) {
            c = resume.back();
            resume.pop_back();
            continue;
        }
        if (dissolve(c)) {
            resume.push_back(cmark_node_next(c));
            c = cmark_node_first_child(c);
            continue;
        }
        visit(c);
        c = cmark_node_next(c);
    }
}

class Converter {
public:
    Blocks blocks(cmark_node* parent) {
        Blocks out;
        forEachChild(parent, [this](cmark_node* c) { return m_blockDepth >= kMaxBlockNesting && isBlockContainer(c); },
                     [&](cmark_node* c) {
                         if (auto b = block(c)) out.push_back(std::move(*b));
                     });
        return out;
    }

private:
    struct Deeper {
        int& depth;
        explicit Deeper(int& d) : depth(d) { ++depth; }
        ~Deeper() { --depth; }
    };

    Inlines inlines(cmark_node* parent) {
        Inlines out;
        forEachChild(parent, [this](cmark_node* c) { return m_inlineDepth >= kMaxInlineNesting && isInlineContainer(c); },
                     [&](cmark_node* c) {
                         if (auto in = inlineOf(c)) out.push_back(std::move(*in));
                     });
        return out;
    }

    Inlines nested(cmark_node* node) {
        Deeper d(m_inlineDepth);
        return inlines(node);
    }

    std::optional<MarkdownInline> inlineOf(cmark_node* node) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT: return MarkdownInline::makeText(literal(node));
        case CMARK_NODE_EMPH: return MarkdownInline::makeEmphasis(nested(node));
        case CMARK_NODE_STRONG: return MarkdownInline::makeStrong(nested(node));
        case CMARK_NODE_CODE: return MarkdownInline::makeCode(literal(node));
        case CMARK_NODE_LINK: return MarkdownInline::makeLink(utf8(cmark_node_get_url(node)), titleOf(node), nested(node));
        case CMARK_NODE_IMAGE: {
            QString alt;
            plainText(node, alt);
            return MarkdownInline::makeImage(utf8(cmark_node_get_url(node)), alt, titleOf(node));
        }
        case CMARK_NODE_SOFTBREAK: return MarkdownInline::softBreak();
        case CMARK_NODE_LINEBREAK: return MarkdownInline::hardBreak();
        default:
            if (typeIs(node, "strikethrough")) return MarkdownInline::makeStrikethrough(nested(node));
            return std::nullopt;
        }
    }

    TableRow row(cmark_node* node) {
        TableRow out;
        for (cmark_node* cell = cmark_node_first_child(node); cell; cell = cmark_node_next(cell)) out.cells.push_back(inlines(cell));
        return out;
    }

    MarkdownBlock table(cmark_node* node) {
        TableData data;
        const int columns = cmark_gfm_extensions_get_table_columns(node);
        const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node);
        for (int i = 0; i < columns; ++i) {
            switch (alignments ? alignments[i] : 0) {
            case 'l': data.columnAlignments.push_back(TableAlignment::Left); break;
            case 'c': data.columnAlignments.push_back(TableAlignment::Center); break;
            case 'r': data.columnAlignments.push_back(TableAlignment::Right); break;
            default: data.columnAlignments.push_back(TableAlignment::None); break;
            }
        }
        bool haveHeader = false;
        for (cmark_node* r = cmark_node_first_child(node); r; r = cmark_node_next(r)) {
            if (!haveHeader && cmark_gfm_extensions_get_table_row_is_header(r)) {
                data.headerRow = row(r);
                haveHeader = true;
            } else {
                data.bodyRows.push_back(row(r));
            }
        }
        return MarkdownBlock::makeTable(std::move(data));
    }

    std::vector<ListItem> items(cmark_node* list) {
        std::vector<ListItem> out;
        Deeper d(m_blockDepth);
        for (cmark_node* item = cmark_node_first_child(list); item; item = cmark_node_next(item)) {
            std::optional<bool> checked;
            if (typeIs(item, "tasklist")) checked = cmark_gfm_extensions_get_tasklist_item_checked(item);
            out.emplace_back(blocks(item), checked);
        }
        return out;
    }

    std::optional<MarkdownBlock> block(cmark_node* node) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH: {
            Inlines content = inlines(node);
            if (onlyBreaksAndBlanks(content)) return std::nullopt;
            return MarkdownBlock::makeParagraph(std::move(content));
        }
        case CMARK_NODE_HEADING: return MarkdownBlock::makeHeading(cmark_node_get_heading_level(node), inlines(node));
        case CMARK_NODE_CODE_BLOCK: {
            const QString info = utf8(cmark_node_get_fence_info(node));
            const QString lower = info.toLower();
            if (lower == QLatin1String("mermaid")) return MarkdownBlock::makeMermaid(literal(node));
            if (lower == QLatin1String("math")) return MarkdownBlock::makeMath(platform::text::trimmed(literal(node)));
            return MarkdownBlock::makeCodeBlock(info.isEmpty() ? std::nullopt : std::optional<QString>(info), literal(node));
        }
        case CMARK_NODE_BLOCK_QUOTE: {
            AsideKind kind = asideKind(node);
            Deeper d(m_blockDepth);
            return MarkdownBlock::makeAside(std::move(kind), blocks(node));
        }
        case CMARK_NODE_LIST:
            if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) return MarkdownBlock::makeOrderedList(cmark_node_get_list_start(node), items(node));
            return MarkdownBlock::makeUnorderedList(items(node));
        case CMARK_NODE_THEMATIC_BREAK: return MarkdownBlock::makeThematicBreak();
        default:
            if (typeIs(node, "table")) return table(node);
            return std::nullopt;
        }
    }

    int m_blockDepth = 0;
    int m_inlineDepth = 0;
};

struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};

bool isLetters(QStringView s) {
    if (s.isEmpty()) return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t cp = s.at(i).unicode();
        if (s.at(i).isHighSurrogate() && i + 1 < s.size()) {
            cp = QChar::surrogateToUcs4(s.at(i), s.at(i + 1));
            ++i;
        }
        if (!QChar::isLetter(cp)) return false;
    }
    return true;
}

// cmark-gfm splits a table row into its cells in time that grows with the square of the cells
// (a row of 24,000 took it 1.5 s), whether or not the row belongs to a table it then builds. No
// table a person writes has a thousand columns: in a line of more cells than that, the cell
// separators past the limit are hidden from the parser behind a stand-in character and put back
// into the converted text. A table that wide so shows as the text it is written in (its row of
// dashes no longer reads as one), and a longer row of a narrower table loses only cells past the
// table's own width, which the table leaves out anyway. The note itself is never changed.
constexpr qsizetype kMostTableCells = 1000;

struct WideRows {
    QString text;
    std::optional<QChar> standIn;  // set when separators were hidden behind it
};

// The unescaped separators of each line: a backslash escapes the character after it, as in the
// table's own cell rule.
WideRows hideSeparatorsOfWideRows(const QString& text) {
    constexpr qsizetype kMostSeparators = kMostTableCells + 1;  // a row written with outer pipes
    auto pastTheLimit = [&](auto&& onSeparator) {
        qsizetype separators = 0;
        bool any = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('\\')) {
                if (i + 1 < text.size() && text.at(i + 1) != QLatin1Char('\n') && text.at(i + 1) != QLatin1Char('\r')) ++i;
            } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
                separators = 0;
            } else if (c == QLatin1Char('|') && ++separators > kMostSeparators) {
                any = true;
                onSeparator(i);
            }
        }
        return any;
    };
    if (!pastTheLimit([](qsizetype) {})) return {text, std::nullopt};
    // A stand-in the text does not hold: one of the noncharacters, which no text needs.
    std::optional<QChar> standIn;
    for (char16_t c = 0xFDD0; c <= 0xFDEF && !standIn; ++c)
        if (!text.contains(QChar(c))) standIn = QChar(c);
    WideRows out{text, standIn};
    if (standIn) {
        pastTheLimit([&](qsizetype i) { out.text[i] = *standIn; });
        return out;
    }
    // A text holding all of them: the separators are escaped instead, which reads the same
    // outside code.
    QString escaped;
    escaped.reserve(text.size() + text.size() / 2);
    qsizetype copied = 0;
    pastTheLimit([&](qsizetype i) {
        escaped.append(QStringView(text).mid(copied, i - copied));
        escaped.append(QLatin1Char('\\'));
        copied = i;
    });
    escaped.append(QStringView(text).mid(copied));
    return {escaped, std::nullopt};
}

void putBack(QString& s, QChar standIn) { s.replace(standIn, QLatin1Char('|')); }

void putBack(Inlines& inlines, QChar standIn) {
    for (auto& in : inlines) {
        putBack(in.text, standIn);
        putBack(in.alt, standIn);
        if (in.title) putBack(*in.title, standIn);
        putBack(in.children, standIn);
    }
}

void putBack(Blocks& blocks, QChar standIn) {
    for (auto& b : blocks) {
        if (b.language) putBack(*b.language, standIn);
        putBack(b.text, standIn);
        putBack(b.inlines, standIn);
        putBack(b.blocks, standIn);
        for (auto& item : b.items) putBack(item.blocks, standIn);
        for (auto& cell : b.table.headerRow.cells) putBack(cell, standIn);
        for (auto& row : b.table.bodyRows)
            for (auto& cell : row.cells) putBack(cell, standIn);
    }
}

}  // namespace

std::optional<AlertMarker> readAlertMarker(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t'))) ++i;
    if (!QStringView(text).mid(i).startsWith(u"[!")) return std::nullopt;
    const qsizetype close = text.indexOf(QLatin1Char(']'), i + 2);
    if (close < 0) return std::nullopt;
    const QStringView name = QStringView(text).mid(i + 2, close - i - 2);
    if (!isLetters(name)) return std::nullopt;
    qsizetype rest = close + 1;
    while (rest < text.size() && (text.at(rest) == QLatin1Char(' ') || text.at(rest) == QLatin1Char('\t') || text.at(rest) == QLatin1Char('\n')))
        ++rest;
    return AlertMarker{name.toString(), text.mid(rest)};
}

MarkdownContent MarkdownModel::parse(const QString& text) {
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

    const auto pre = MathPreprocessor::preprocess(text);
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_SMART | CMARK_OPT_SOURCEPOS));
    for (const char* name : {"table", "strikethrough", "tasklist"})
        if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser.get(), ext);
    const WideRows rows = hideSeparatorsOfWideRows(pre.text);
    const QByteArray bytes = rows.text.toUtf8();
    cmark_parser_feed(parser.get(), bytes.constData(), static_cast<size_t>(bytes.size()));
    std::unique_ptr<cmark_node, NodeDeleter> root(cmark_parser_finish(parser.get()));
    cmark_consolidate_text_nodes(root.get());

    MarkdownContent content;
    content.blocks = Converter().blocks(root.get());
    if (rows.standIn) putBack(content.blocks, *rows.standIn);
    if (!pre.captures.empty()) content.blocks = MathPreprocessor::restore(std::move(content.blocks), pre.captures);
    return content;
}

}  // namespace markdown
