// Rendering Markdown: parsing, building the document and laying it out at 800 pixels, against
// cmark-gfm on the same text, both in this run: rounds of both sides, ours first in odd rounds and
// cmark-gfm first in even ones; the times are the medians of the rounds, the ratio the median of
// the rounds' own ratios, the memory the largest of any round.
//
// The summary case (a long meeting summary) is compared with cmark-gfm rendering it to HTML.
// Goal: at most 20 times that, with the laid-out document under 64 MiB.
// The worst cases (texts found by flooding the renderer) are compared with cmark-gfm's parse
// alone, since that is all the work any renderer must do: 9,000 nested block quotes, a table of
// 2,000 rows x 45 columns, one of 5,000 x 92, and a 1 MB line without a break point.
// Goal: at most 25 times the parse; for the line 250 times, since it becomes some 10,000 lines of
// laid-out text where the parse only scans one paragraph's bytes. The tables of many columns
// (22 x 2,000, 47 x 1,000, a head of 24,000, 200 x 2,000 and 200 x 1,000) at most 20 times, and
// every case that fits into a note (100,000 characters) within a second. A table of more than
// 1,000 columns shows as its text (the parser's own split of such a row is quadratic in its
// cells); 47 x 1,000 and 200 x 1,000 are the widest tables shown as tables.
//
//     build/bench/markdown/bench_markdown [kilobytes] [--rounds N] [--only CASE]
//
// CASE is one of summary, quotes, table, wide-table, columns, columns-47, columns-head,
// columns-200, columns-widest, line; --rounds applies to the worst cases
// (default 3; the summary always has five).

#include "markdown/attributed_builder.h"
#include "markdown/parser.h"
#include "../common/figures.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <vector>

namespace {

constexpr double kSummaryGoal = 20;
constexpr double kWorstCaseGoal = 25;
constexpr double kLongLineGoal = 250;
constexpr double kColumnsGoal = 20;
// A note holds at most this many characters; no note of that size may take longer than this.
constexpr qsizetype kNotesLimit = 100'000;
constexpr double kNoteGoalMs = 1000;

// A meeting summary as the language model writes them, repeated until it has the size asked for.
QString summary(int kilobytes) {
    QString out;
    for (int section = 1; out.size() < kilobytes * 1024; ++section) {
        out += QStringLiteral(
                   "## Abschnitt %1: Planung und Ergebnisse\n\n"
                   "Das Team hat die **Quartalsziele** besprochen und *mehrere Entscheidungen* getroffen. Die Messwerte "
                   "liegen bei `p95 = 120 ms`, siehe [Dashboard](https://example.org/dash/%1). Offene Punkte wurden "
                   "vertagt; Anna übernimmt die Abstimmung mit dem Vertrieb, Ben die ~~alte~~ neue Roadmap.\n\n"
                   "### Entscheidungen\n\n"
                   "- Release %1.0 erscheint im nächsten Monat\n"
                   "- Die Datenbank wird auf die neue Version gehoben, mit einer Sicherung davor\n"
                   "  - Rückfallplan ist dokumentiert\n"
                   "  - Wartungsfenster am Wochenende\n"
                   "- Budget: $b = 1{,}2 \\cdot 10^5$ Euro\n\n"
                   "### Aufgaben\n\n"
                   "1. [x] Protokoll verschicken\n"
                   "2. [ ] Angebot einholen bis Freitag\n"
                   "3. [ ] Termin mit der Rechtsabteilung\n\n"
                   "| Thema | Verantwortlich | Frist |\n"
                   "|---|---|---|\n"
                   "| Migration | Anna | KW %1 |\n"
                   "| Schulung | Ben | KW %2 |\n"
                   "| Review | Clara | offen |\n\n"
                   "> [!NOTE]\n"
                   "> Die Zahlen sind vorläufig und werden nach der Prüfung aktualisiert.\n\n"
                   "> Zitat aus dem Gespräch: \"Wir sollten das schrittweise angehen.\"\n\n"
                   "```sql\nSELECT name, count(*) FROM recordings\nWHERE created > now() - interval '7 days'\nGROUP BY name;\n```\n\n"
                   "---\n\n")
                   .arg(section)
                   .arg(section + 1);
    }
    return out;
}

QString nestedQuotes(int levels) { return QString(levels, QLatin1Char('>')) + QStringLiteral(" tief\n"); }

// One letter per cell, as a table an export or a language model writes.
QString table(int rows, int columns) {
    QString out;
    auto line = [&](const std::function<QString(int)>& cell) {
        out += QLatin1Char('|');
        for (int c = 0; c < columns; ++c) out += cell(c) + QLatin1Char('|');
        out += QLatin1Char('\n');
    };
    line([](int c) { return QStringLiteral("S%1").arg(c); });
    line([](int) { return QStringLiteral("---"); });
    for (int r = 0; r < rows; ++r) line([r](int c) { return QString(QChar(u'a' + (r + c) % 26)); });
    return out;
}

// The tightest table: one letter per cell, the head's too, and one dash per column below it, so
// that a note's 100,000 characters hold as many columns as they can.
QString narrowTable(int rows, int columns) {
    QString out;
    auto line = [&](const std::function<QChar(int)>& cell) {
        for (int c = 0; c < columns; ++c) out += QLatin1Char('|') + cell(c);
        out += QLatin1String("|\n");
    };
    line([](int c) { return QChar(u'A' + c % 26); });
    line([](int) { return QLatin1Char('-'); });
    for (int r = 0; r < rows; ++r) line([r](int c) { return QChar(u'a' + (r + c) % 26); });
    return out;
}

QString longLine(int bytes) {
    QString out;
    out.reserve(bytes + 1);
    const QString word = QStringLiteral("abcdefghij");
    while (out.size() < bytes) out += word;
    out.truncate(bytes);
    return out + QLatin1Char('\n');
}

struct Timing {
    double total = 0, parse = 0, build = 0, layout = 0;
    size_t memory = 0;
};

size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}


// cmark-gfm with the extensions the program uses; with `html` also its HTML rendering.
double cmarkOnce(const QByteArray& utf8, bool html) {
    QElapsedTimer t;
    t.start();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_SMART);
    for (const char* name : {"table", "strikethrough", "tasklist"}) cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, utf8.constData(), static_cast<size_t>(utf8.size()));
    cmark_node* root = cmark_parser_finish(parser);
    if (html) free(cmark_render_html(root, CMARK_OPT_SMART, cmark_parser_get_syntax_extensions(parser)));
    cmark_node_free(root);
    cmark_parser_free(parser);
    return t.nsecsElapsed() / 1e6;
}

Timing renderOnce(const QString& text, const markdown::MarkdownTextTheme& theme) {
    const size_t before = heapInUse();
    QElapsedTimer t;
    t.start();
    const markdown::MarkdownContent content = markdown::MarkdownModel::parse(text);
    const double p = t.nsecsElapsed() / 1e6;
    auto doc = markdown::MarkdownAttributedBuilder(theme).build(content);
    const double b = t.nsecsElapsed() / 1e6 - p;
    // The text view wraps at word boundaries or anywhere; lay out as it does.
    QTextOption option = doc->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc->setDefaultTextOption(option);
    doc->setTextWidth(800);
    doc->documentLayout()->blockBoundingRect(doc->lastBlock());
    const double height = doc->documentLayout()->documentSize().height();
    const double l = t.nsecsElapsed() / 1e6 - p - b;
    const size_t memory = heapInUse() - before;
    if (height <= 0) std::fprintf(stderr, "nothing was laid out\n");
    return {p + b + l, p, b, l, memory};
}

// Both sides `rounds` times, alternating which goes first.
struct Compared {
    double cmark = 0;
    Timing ours;
    double ratio = 0;
};
Compared compared(const QString& text, bool html, const markdown::MarkdownTextTheme& theme, int rounds) {
    const QByteArray utf8 = text.toUtf8();
    std::vector<double> cmarks, totals, parses, builds, layouts, ratios;
    Compared out;
    for (int round = 1; round <= rounds; ++round) {
        double c = 0;
        Timing r;
        if (round % 2) {
            r = renderOnce(text, theme);
            c = cmarkOnce(utf8, html);
        } else {
            c = cmarkOnce(utf8, html);
            r = renderOnce(text, theme);
        }
        cmarks.push_back(c);
        totals.push_back(r.total);
        parses.push_back(r.parse);
        builds.push_back(r.build);
        layouts.push_back(r.layout);
        ratios.push_back(r.total / c);
        out.ours.memory = std::max(out.ours.memory, r.memory);
    }
    out.cmark = median(cmarks);
    out.ours.total = median(totals);
    out.ours.parse = median(parses);
    out.ours.build = median(builds);
    out.ours.layout = median(layouts);
    out.ratio = median(ratios);
    return out;
}

// The three load averages as the kernel writes them.
QString loadAverages() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("unknown");
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() >= 3 ? QString::fromLatin1(parts[0] + ' ' + parts[1] + ' ' + parts[2]) : QStringLiteral("unknown");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int kilobytes = 200;
    int rounds = 3;
    QString only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = QString::fromLocal8Bit(argv[++i]);
        else kilobytes = std::atoi(argv[i]);
    }
    const markdown::MarkdownTextTheme theme = markdown::MarkdownTextTheme::standard(QGuiApplication::palette());
    cmark_gfm_core_extensions_ensure_registered();
    bool met = true;

    if (only.isEmpty() || only == QLatin1String("summary")) {
        const QString text = summary(kilobytes);
        const Compared both = compared(text, true, theme, 5);
        const double html = both.cmark;
        const Timing& r = both.ours;
        const double ratio = both.ratio;
        std::printf("summary: %d KB of Markdown (%lld characters), rounds 5, load average %s\n", kilobytes, static_cast<long long>(text.size()),
                    qPrintable(loadAverages()));
        std::printf("  cmark-gfm to HTML:           %10.2f ms (median of 5)\n", html);
        std::printf("  parse, build, lay out (800): %10.2f ms (median of 5; parse %.2f, build %.2f, layout %.2f)\n", r.total, r.parse, r.build,
                    r.layout);
        std::printf("  ratio (median of the rounds'): %.1f (goal: at most %.0f)\n", ratio, kSummaryGoal);
        std::printf("  document memory: %.1f MiB (goal: under 64 MiB)\n", r.memory / 1048576.0);
        met = met && ratio <= kSummaryGoal && r.memory < 64u * 1048576u;
    }

    struct WorstCase {
        const char* name;
        const char* what;
        std::function<QString()> text;
        double goal = kWorstCaseGoal;
    };
    const WorstCase cases[] = {
        {"quotes", "9,000 nested block quotes", [] { return nestedQuotes(9000); }},
        {"table", "a table of 2,000 rows x 45 columns", [] { return table(2000, 45); }},
        {"wide-table", "a table of 5,000 rows x 92 columns", [] { return table(5000, 92); }},
        {"columns", "a table of 22 rows x 2,000 columns", [] { return narrowTable(22, 2000); }, kColumnsGoal},
        {"columns-47", "a table of 47 rows x 1,000 columns", [] { return narrowTable(47, 1000); }, kColumnsGoal},
        {"columns-head", "a table of a head row of 24,000 columns", [] { return narrowTable(0, 24000); }, kColumnsGoal},
        {"columns-200", "a table of 200 rows x 2,000 columns", [] { return narrowTable(200, 2000); }, kColumnsGoal},
        {"columns-widest", "a table of 200 rows x 1,000 columns", [] { return narrowTable(200, 1000); }, kColumnsGoal},
        {"line", "one 1 MB line without a break point", [] { return longLine(1 << 20); }, kLongLineGoal},
    };
    for (const auto& c : cases) {
        if (!only.isEmpty() && only != QLatin1String(c.name)) continue;
        const QString text = c.text();
        const QByteArray utf8 = text.toUtf8();
        const Compared both = compared(text, false, theme, rounds);
        const double parse = both.cmark;
        const Timing& r = both.ours;
        const double ratio = both.ratio;
        std::printf("%s: %s (%.0f KB), rounds %d, load average %s\n", c.name, c.what, utf8.size() / 1024.0, rounds, qPrintable(loadAverages()));
        std::printf("  cmark-gfm parse:             %10.2f ms (median of %d)\n", parse, rounds);
        std::printf("  parse, build, lay out (800): %10.2f ms (median of %d; parse %.2f, build %.2f, layout %.2f)\n", r.total, rounds, r.parse,
                    r.build, r.layout);
        std::printf("  ratio (median of the rounds'): %.1f (goal: at most %.0f)\n", ratio, c.goal);
        const bool note = text.size() <= kNotesLimit;
        if (note) std::printf("  fits into a note (%lld characters): %.0f ms (goal: at most %.0f ms)\n", static_cast<long long>(text.size()), r.total, kNoteGoalMs);
        std::fflush(stdout);
        met = met && ratio <= c.goal && (!note || r.total <= kNoteGoalMs);
    }
    return met ? 0 : 1;
}
