// De-duplicating the tag list of one request: the library's pass (trim, drop repeats, sort under
// the user's locale) against a plain hash-set pass over the same list (repeats dropped, no trim,
// no sort), in this run: five rounds of both, the library's pass first in odd rounds and the plain
// one first in even ones, the medians of each side and of the rounds' ratios. The ratio shows what trimming and the locale's sort
// cost on top of a pass that is linear by construction; it stays about the same from 40,000 to
// 500,000 tags when the de-duplication is linear.
//
//     build/bench/library/bench_tag_lists [tags ...]     (default: 40000 500000)

#include "library/text_rules.h"
#include "../common/figures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// A list as a phone might send it: a fifth of the values repeated five times, some padded.
QStringList tagList(int count) {
    QStringList tags;
    tags.reserve(count);
    const int distinct = std::max(1, count / 5);
    for (int i = 0; i < count; ++i) {
        const QString value = QStringLiteral("Kunde-%1-Übergabe").arg((static_cast<qint64>(i) * 7919) % distinct);
        tags << (i % 3 == 0 ? QStringLiteral(" ") + value + QStringLiteral(" ") : value);
    }
    return tags;
}

double seconds(const std::function<qsizetype()>& pass, qsizetype& size) {
    QElapsedTimer clock;
    clock.start();
    size = pass();
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}


}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<int> counts;
    for (int i = 1; i < argc; ++i) counts << QString::fromLocal8Bit(argv[i]).toInt();
    if (counts.isEmpty()) counts = {40'000, 500'000};
    for (int count : counts) {
        const QStringList tags = tagList(count);
        qsizetype librarySize = 0;
        qsizetype plainSize = 0;
        const auto libraryPass = [&] { return library::trimmedStringList(tags).size(); };
        const auto plainPass = [&] {
            QSet<QString> seen;
            QStringList out;
            for (const QString& t : tags) {
                if (seen.contains(t)) continue;
                seen.insert(t);
                out << t;
            }
            return out.size();
        };
        std::vector<double> libraryTimes, plainTimes, ratios;
        for (int round = 1; round <= 5; ++round) {
            double l = 0, p = 0;
            if (round % 2) {
                l = seconds(libraryPass, librarySize);
                p = seconds(plainPass, plainSize);
            } else {
                p = seconds(plainPass, plainSize);
                l = seconds(libraryPass, librarySize);
            }
            libraryTimes.push_back(l);
            plainTimes.push_back(p);
            ratios.push_back(l / p);
        }
        const double library = median(libraryTimes);
        const double plain = median(plainTimes);
        std::printf("tags %d: trimmedStringList %.4f s (%lld kept), hash-set pass %.4f s (%lld kept), ratio %.2f\n", count, library,
                    static_cast<long long>(librarySize), plain, static_cast<long long>(plainSize), median(ratios));
    }
    return 0;
}
