#pragma once
// The words of the store benchmarks' library and the search texts run on it, the same in every run
// and in both benches (bench_store and bench_search_fts).

#include <QString>
#include <QStringList>
#include <algorithm>
#include <iterator>
#include <random>

namespace {

inline const char* const kWords[] = {"und", "die", "Projekt", "Termin", "Budget", "wir", "sollten", "nächste", "Woche", "Kunde", "Angebot",
                              "Entscheidung", "offen", "klären", "Zahlen", "Quartal", "Team", "Besprechung", "später", "Frage"};

// Words beyond the twenty above in the library's texts (bench_store --vocabulary N): 0 for the
// twenty alone, whose texts the index keeps in their token form; with thousands, as transcripts of
// real speech have, the texts are kept as they are.
int gVocabulary = 0;

// The word of this number beyond the twenty: made of syllables, the same in every run.
inline QString madeWord(int n) {
    static const char* const syllables[] = {"ka", "be", "ri", "so", "lun", "mä", "ter", "dro", "fel", "gün", "ha", "im", "jo", "kre", "lo", "mus"};
    QString w;
    for (int k = 0; k < 3 || n > 0; ++k) {
        w += QString::fromUtf8(syllables[n % 16]);
        n /= 16;
    }
    return w;
}

inline QString sentence(std::mt19937& rng, int words) {
    QString s;
    for (int i = 0; i < words; ++i) {
        if (i) s += QLatin1Char(' ');
        // Half of the words from the twenty, where there are more.
        const unsigned pick = rng();
        if (gVocabulary > 0 && pick % 2) {
            s += madeWord(static_cast<int>((pick / 2) % static_cast<unsigned>(gVocabulary)));
        } else {
            s += QString::fromUtf8(kWords[(gVocabulary > 0 ? pick / 2 : pick) % std::size(kWords)]);
        }
    }
    return s + QLatin1Char('.');
}

// The search texts, the same in every run: words (with umlauts, in other cases), the same words
// without their diacritics, pieces of sentences across words, two-letter pieces, titles and texts
// found nowhere.
inline QStringList searchTexts() {
    std::mt19937 rng(7);
    QStringList out;
    const auto word = [&] { return QString::fromUtf8(kWords[rng() % std::size(kWords)]); };
    for (const char* w : {"nächste", "KLÄREN", "später", "naechste", "spater"}) out << QString::fromUtf8(w);
    while (out.size() < 14) out << (rng() % 2 ? word().toUpper() : word());
    while (out.size() < 26) {
        const QString s = sentence(rng, 6).toLower();
        const qsizetype length = 5 + rng() % 18;
        out << s.mid(rng() % std::max<qsizetype>(1, s.size() - length), length).trimmed();
    }
    while (out.size() < 38) {
        const QString w = word().toLower();
        out << w.mid(rng() % (w.size() - 1), 2);
    }
    for (int i = 0; i < 6; ++i) out << QStringLiteral("besprechung %1").arg(rng() % 12'000);
    for (const char* w : {"zürich", "xylophon", "budget projekt", "quartal.", "team  termin", "ß"}) out << QString::fromUtf8(w);
    return out.mid(0, 50);
}

}  // namespace
