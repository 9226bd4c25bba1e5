// The summary view of a 40,000-character summary with 200 source references: the time to its first
// picture and from typing a search to the 50th occurrence made active, each beside rendering the
// same Markdown with the Markdown view alone in the same run (goal: at most 1.3 times); and the
// longest time the event loop was blocked while typing in the summary's search (goal under 50 ms).
//
// With BUSY=N in the environment, N other programs keep a processor busy each meanwhile (in
// sessions of their own).
//
//   [BUSY=N] QT_QPA_PLATFORM=offscreen build/bench/ui/detail/bench_ui_detail_summary [runs]

#include "../../common/busy_programs.h"
#include "../bench_home.h"
#include "markdown/markdown_view.h"
#include "platform/settings.h"
#include "ui/detail/summary_view.h"
#include "ui/kit/search_field.h"
#include "../../common/figures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <vector>
#include <cstdio>

namespace {

using bench_ui::ms;

// About 40,000 characters: sections of a heading, a paragraph and a list; every passage is a
// provenance entry until there are 200.
QString summaryText(QList<records::SummaryBlockProvenance>& provenance) {
    QString text;
    int section = 0;
    while (text.size() < 40'000) {
        ++section;
        text += QStringLiteral("## Abschnitt %1\n").arg(section);
        const QString paragraph = QStringLiteral("Das Team bespricht im Abschnitt %1 den **Umzug**, die Kosten und den Zeitplan; "
                                                 "Anna fasst die offenen Fragen zusammen und Ben nennt die nächsten Termine.")
                                      .arg(section);
        text += paragraph + QStringLiteral("\n\n");
        QStringList items;
        for (int i = 0; i < 4; ++i) items << QStringLiteral("Punkt %1.%2 mit *Vertrag* und Angebot").arg(section).arg(i + 1);
        for (const QString& item : items) text += QStringLiteral("- ") + item + QLatin1Char('\n');
        text += QLatin1Char('\n');
        for (const QString& passage : QStringList{paragraph} + items) {
            if (provenance.size() >= 200) break;
            records::SummarySourceReference source{QStringLiteral("transcript")};
            source.model = QStringLiteral("whisper");
            source.startSeconds = provenance.size() * 7.0;
            source.quote = passage.left(40);
            provenance.append({passage, {source}, false});
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    bench_ui::useHome(home);
    QApplication app(argc, argv);
    platform::Settings::useFile(home.filePath(QStringLiteral("settings.ini")));
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QList<records::SummaryBlockProvenance> provenance;
    const QString markdown = summaryText(provenance);

    {
        const llm::MarkdownDocument doc = llm::MarkdownDocument::parse(markdown);
        QElapsedTimer t;
        t.start();
        const auto found = ui::detail::searchMatches(doc, QStringLiteral("u"));
        std::printf("search alone, one letter (%lld matches) %8.1f ms\n", static_cast<long long>(found.size()), ms(t));
    }
    const bench::BusyPrograms busy(bench::BusyPrograms::fromEnvironment(), true);
    std::printf("load average at the start %s (%d busy programs of the bench)\n", qPrintable(bench::loadAverage()), busy.count());
    std::vector<double> anchorPaint, viewPaint, anchorSearch, viewSearch;
    double worstGap = 0;
    // Both first pictures must be of the same size, or the comparison says nothing.
    QSize anchorSize, viewSize;
    // The renderer alone: parse, lay out, first picture.
    const auto anchorRound = [&] {
        QElapsedTimer t;
        t.start();
        markdown::MarkdownView anchor;
        anchor.setScrolling(true);
        anchor.resize(900, 700);
        anchor.setMarkdown(markdown);
        anchor.show();
        anchorSize = anchor.grab().size();
        anchorPaint.push_back(ms(t));
        // Its own search: the 50th occurrence found and scrolled to.
        t.start();
        QTextCursor cursor(anchor.document());
        for (int i = 0; i < 50 && !cursor.isNull(); ++i) cursor = anchor.document()->find(QStringLiteral("umzug"), cursor);
        anchor.setTextCursor(cursor);
        anchor.ensureCursorVisible();
        anchor.grab();
        anchorSearch.push_back(ms(t));
    };
    // The summary view: the same text with its sources, full-screen layout.
    const auto viewRound = [&] {
        QElapsedTimer t;
        t.start();
        ui::detail::SummaryViewOptions options;
        options.fullscreen = true;
        options.provenance = provenance;
        ui::detail::MarkdownSummaryView view(options, {});
        view.resize(900, 700);
        view.setMarkdown(markdown);
        view.show();
        viewSize = view.grab().size();
        viewPaint.push_back(ms(t));

        auto* field = view.findChild<ui::kit::SearchField*>()->lineEdit();
        QElapsedTimer gap;
        double worst = 0;
        QTimer tick;
        tick.setInterval(2);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worst = std::max(worst, ms(gap));
            gap.start();
        });
        field->setFocus();
        gap.start();
        tick.start();
        for (const QChar c : QStringLiteral("umz")) {
            QTest::keyClick(field, c.toLatin1());
            QTest::qWait(40);
        }
        tick.stop();
        worstGap = std::max(worstGap, worst);
        field->clear();
        QTest::qWait(5);

        t.start();
        view.setSearchText(QStringLiteral("umzug"));
        view.setActiveMatchIndex(49);
        view.grab();
        viewSearch.push_back(ms(t));
        if (view.activeMatchIndex() != 49) std::fprintf(stderr, "only %lld matches\n", static_cast<long long>(view.matches().size()));
    };
    // Each round runs both, the renderer first in odd rounds and the summary view first in even
    // ones; the figures are the medians of the rounds and of the rounds' own ratios (the first
    // round, which makes the program's first widgets, is left out of the ratios).
    std::vector<double> paintRatios, searchRatios;
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            anchorRound();
            viewRound();
        } else {
            viewRound();
            anchorRound();
        }
        if (run > 0) {
            paintRatios.push_back(viewPaint.back() / std::max(0.001, anchorPaint.back()));
            searchRatios.push_back(viewSearch.back() / std::max(0.001, anchorSearch.back()));
        }
    }
    std::printf("summary %lld characters, %lld source references, medians of %d alternated runs\n", static_cast<long long>(markdown.size()),
                static_cast<long long>(provenance.size()), runs);
    std::printf("first pictures: renderer %dx%d, summary view %dx%d%s\n", anchorSize.width(), anchorSize.height(), viewSize.width(),
                viewSize.height(), anchorSize == viewSize ? "" : "  (NOT THE SAME SIZE)");
    std::printf("renderer alone, first picture   %8.1f ms\n", median(anchorPaint));
    std::printf("summary view, first picture     %8.1f ms  (%.2f x the renderer, median of the rounds' ratios; goal at most 1.3)\n",
                median(viewPaint), median(paintRatios));
    std::printf("renderer alone, 50th occurrence %8.1f ms\n", median(anchorSearch));
    std::printf("summary view, 50th occurrence   %8.1f ms  (%.2f x the renderer, median of the rounds' ratios; goal at most 1.3)\n",
                median(viewSearch), median(searchRatios));
    std::printf("longest blocked loop while typing in the search  %8.1f ms  (goal under 50 ms)\n", worstGap);
    std::printf("load average %s\n", qPrintable(bench::loadAverage()));
    return 0;
}
