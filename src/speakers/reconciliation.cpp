#include "speakers/reconciliation.h"

#include "platform/errors.h"
#include "speakers/embedding_runtime.h"
#include "speakers/speaker_logging.h"
#include "speakers/speech_groups.h"

#include <QMap>
#include <algorithm>
#include <map>

namespace speakers {

QString localSpeakerKey(const DiarizationInterval& interval) {
    return QString::number(interval.chunkIndex) + QLatin1Char('|') + QString::number(interval.speakerID);
}

namespace {

QList<qint64> keyNumbers(const QString& key) {
    QList<qint64> numbers;
    for (const QString& part : key.split(QLatin1Char('|'))) {
        bool ok = false;
        const qint64 n = part.toLongLong(&ok);
        if (ok) numbers.append(n);
    }
    return numbers;
}

qint64 keyChunk(const QString& key) {
    const QList<qint64> n = keyNumbers(key);
    return n.isEmpty() ? 0 : n.first();
}

// Local speakers by key in key order, each with its intervals in input order.
std::vector<std::pair<QString, QList<DiarizationInterval>>> localGroups(const QList<DiarizationInterval>& intervals) {
    QHash<QString, qsizetype> index;
    std::vector<std::pair<QString, QList<DiarizationInterval>>> groups;
    for (const DiarizationInterval& i : intervals) {
        const QString key = localSpeakerKey(i);
        auto it = index.find(key);
        if (it == index.end()) {
            index.insert(key, static_cast<qsizetype>(groups.size()));
            groups.push_back({key, {i}});
        } else {
            groups[static_cast<size_t>(*it)].second.append(i);
        }
    }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return localSpeakerKeyLess(a.first, b.first); });
    return groups;
}

struct Link {
    QString a, b;
    double ratio;
};

// The partner among links sorted by ratio: the first when it is at least 0.6 and it is the only
// link or leads the second by at least 0.15.
std::optional<QString> partner(QList<Link> links, bool ofA) {
    if (links.isEmpty()) return std::nullopt;
    std::stable_sort(links.begin(), links.end(), [](const Link& x, const Link& y) { return x.ratio > y.ratio; });
    const Link& first = links.first();
    if (first.ratio < 0.6) return std::nullopt;
    if (links.size() > 1 && first.ratio - links.at(1).ratio < 0.15) return std::nullopt;
    return ofA ? first.b : first.a;
}

}  // namespace

bool localSpeakerKeyLess(const QString& a, const QString& b) {
    const QList<qint64> x = keyNumbers(a), y = keyNumbers(b);
    const qint64 xc = x.isEmpty() ? 0 : x.first(), yc = y.isEmpty() ? 0 : y.first();
    if (xc != yc) return xc < yc;
    const qint64 xs = x.isEmpty() ? 0 : x.last(), ys = y.isEmpty() ? 0 : y.last();
    return xs < ys;
}

QHash<QString, int> linkChunkSpeakersByOverlap(const QList<DiarizationInterval>& intervals) {
    const auto groups = localGroups(intervals);
    std::map<qint64, std::pair<double, double>> spans;  // chunk -> earliest start, latest end
    for (const DiarizationInterval& i : intervals) {
        auto it = spans.find(i.chunkIndex);
        if (it == spans.end())
            spans.emplace(i.chunkIndex, std::pair{i.start, i.end});
        else
            it->second = {std::min(it->second.first, i.start), std::max(it->second.second, i.end)};
    }
    for (auto it = spans.begin(); it != spans.end();) it = it->second.second > it->second.first ? std::next(it) : spans.erase(it);

    QHash<QString, QString> parent;
    QHash<QString, QSet<qint64>> chunkSets;
    for (const auto& [key, list] : groups) chunkSets.insert(key, {keyChunk(key)});
    std::function<QString(const QString&)> root = [&](const QString& key) -> QString {
        auto it = parent.find(key);
        if (it == parent.end() || *it == key) return key;
        const QString r = root(*it);
        parent.insert(key, r);
        return r;
    };

    for (const auto& [r, span] : spans) {
        auto next = spans.find(r + 1);
        if (next == spans.end()) continue;
        const double from = std::max(span.first, next->second.first);
        const double to = std::min(span.second, next->second.second);
        if (to - from < 1.0) continue;
        std::vector<const std::pair<QString, QList<DiarizationInterval>>*> aList, bList;
        for (const auto& g : groups) {
            const qint64 chunk = keyChunk(g.first);
            if (g.first.startsWith(QString::number(r) + QLatin1Char('|'))) aList.push_back(&g);
            else if (chunk == r + 1 && g.first.startsWith(QString::number(r + 1) + QLatin1Char('|'))) bList.push_back(&g);
        }
        if (aList.empty() || bList.empty()) continue;
        auto inStretch = [from, to](const QList<DiarizationInterval>& list) {
            QList<DiarizationInterval> out;
            for (const DiarizationInterval& i : list)
                if (i.end > from && i.start < to) out.append(i);
            return out;
        };
        auto speech = [from, to](const QList<DiarizationInterval>& list) {
            double sum = 0;
            for (const DiarizationInterval& i : list) sum += std::max(0.0, std::min(i.end, to) - std::max(i.start, from));
            return sum;
        };
        QList<Link> links;
        for (const auto* a : aList) {
            const auto aIn = inStretch(a->second);
            const double aSpeech = speech(aIn);
            if (!(aSpeech > 0)) continue;
            for (const auto* b : bList) {
                const auto bIn = inStretch(b->second);
                const double bSpeech = speech(bIn);
                if (!(bSpeech > 0)) continue;
                double joint = 0;
                for (const DiarizationInterval& x : aIn)
                    for (const DiarizationInterval& y : bIn)
                        joint += std::max(0.0, std::min({to, x.end, y.end}) - std::max({from, x.start, y.start}));
                const double ratio = joint / std::min(aSpeech, bSpeech);
                if (joint >= 1.5 && ratio >= 0.6) links.append({a->first, b->first, ratio});
            }
        }
        QHash<QString, QString> partnerOfA, partnerOfB;
        for (const auto* a : aList) {
            QList<Link> mine;
            for (const Link& l : links)
                if (l.a == a->first) mine.append(l);
            if (auto p = partner(mine, true)) partnerOfA.insert(a->first, *p);
        }
        for (const auto* b : bList) {
            QList<Link> mine;
            for (const Link& l : links)
                if (l.b == b->first) mine.append(l);
            if (auto p = partner(mine, false)) partnerOfB.insert(b->first, *p);
        }
        for (const auto* a : aList) {
            auto pa = partnerOfA.find(a->first);
            if (pa == partnerOfA.end()) continue;
            auto pb = partnerOfB.find(*pa);
            if (pb == partnerOfB.end() || *pb != a->first) continue;
            const QString ra = root(a->first), rb = root(*pa);
            if (ra == rb || chunkSets[ra].intersects(chunkSets[rb])) continue;
            const QString keep = ra < rb ? ra : rb, drop = ra < rb ? rb : ra;
            parent.insert(drop, keep);
            chunkSets[keep].unite(chunkSets[drop]);
            chunkSets.remove(drop);
        }
    }

    QHash<QString, int> numberOfRoot, components;
    for (const auto& [key, list] : groups) {
        const QString r = root(key);
        auto it = numberOfRoot.find(r);
        if (it == numberOfRoot.end()) it = numberOfRoot.insert(r, static_cast<int>(numberOfRoot.size()));
        components.insert(key, *it);
    }
    return components;
}

std::optional<qint64> matchCanonicalSpeaker(const QVector<float>& vector, const QSet<qint64>& chunks, const QList<CanonicalEntry>& entries) {
    QList<qint64> order;  // canonical speakers in the order of their first candidate entry
    QHash<qint64, float> best;
    for (const CanonicalEntry& e : entries) {
        if (e.chunks.intersects(chunks)) continue;
        const float score = voiceSimilarity(vector, e.vector);
        auto it = best.find(e.canonical);
        if (it == best.end()) {
            order.append(e.canonical);
            best.insert(e.canonical, score);
        } else if (score > *it) {
            *it = score;
        }
    }
    if (order.isEmpty()) return std::nullopt;
    std::stable_sort(order.begin(), order.end(), [&](qint64 a, qint64 b) { return best[a] > best[b]; });
    const float top = best[order.first()];
    if (top < 0.65f) return std::nullopt;
    if (order.size() >= 2 && top - best[order.at(1)] < 0.05f) return std::nullopt;
    return order.first();
}

QCoro::Task<platform::Expected<QList<DiarizationInterval>>> reconcileChunkSpeakerIdentities(QString audioPath,
                                                                                             QList<DiarizationInterval> intervals,
                                                                                             platform::CancellationToken cancel,
                                                                                             VoiceEmbedder embed) {
    if (!embed) {
        embed = [](QVector<float> samples, platform::CancellationToken token) {
            return SpeakerEmbeddingRuntime::shared().embeddings(std::move(samples), token);
        };
    }
    const auto groups = localGroups(intervals);
    const QHash<QString, int> componentOf = linkChunkSpeakersByOverlap(intervals);
    // Component numbers follow the key order, so ascending number is the time order.
    std::map<int, QStringList> components;
    for (const auto& [key, list] : groups) components[componentOf.value(key)].append(key);
    QHash<QString, const QList<DiarizationInterval>*> intervalsOf;
    for (const auto& g : groups) intervalsOf.insert(g.first, &g.second);

    qint64 nextCanonical = 0;
    QList<CanonicalEntry> entries;
    qint64 matches = 0, unmatched = 0, errors = 0;
    QHash<QString, qint64> canonicalOf;
    for (const auto& [component, keys] : components) {
        if (cancel.isCancelled()) co_return platform::cancelled();
        QList<DiarizationInterval> mine;
        QSet<qint64> chunks;
        for (const QString& key : keys) mine.append(*intervalsOf.value(key));
        for (const DiarizationInterval& i : mine) chunks.insert(i.chunkIndex);
        QList<DiarizationInterval> used;
        for (const DiarizationInterval& i : mine)
            if (i.isCore) used.append(i);
        if (used.isEmpty()) used = mine;
        QList<SpeechGroup> speech;
        for (const DiarizationInterval& i : used) {
            speech.append({QStringLiteral("component-") + QString::number(component), i.start, i.end,
                           QString::number(i.chunkIndex) + QLatin1Char('|') + QString::number(i.speakerID) + QLatin1Char('|') +
                               QString::number(roundedMilliseconds(i.start))});
        }
        auto samples = co_await speechGroupSamplesAsync(audioPath, speech, 10.0);
        if (!samples) co_return samples.error();
        qint64 canonical = -1;
        if (samples->has_value()) {
            auto vector = co_await embed(std::move(**samples), cancel);
            if (!vector) {
                if (platform::isCancellation(vector.error())) co_return vector.error();
                ++errors;
            } else {
                if (cancel.isCancelled()) co_return platform::cancelled();
                if (auto match = matchCanonicalSpeaker(*vector, chunks, entries)) {
                    ++matches;
                    canonical = *match;
                } else {
                    ++unmatched;
                }
                if (canonical < 0) canonical = nextCanonical++;
                entries.append({canonical, chunks, *vector});
            }
        }
        if (canonical < 0) canonical = nextCanonical++;
        for (const QString& key : keys) canonicalOf.insert(key, canonical);
    }
    qCInfo(lcSpeakerDiarization,
           "Speaker identity reconciliation: localGroups=%ld overlapLinkedGroups=%ld embeddingMatches=%ld unmatched=%ld embeddingErrors=%ld "
           "canonicalSpeakers=%ld",
           long(groups.size()), long(groups.size() - components.size()), long(matches), long(unmatched), long(errors), long(nextCanonical));
    for (DiarizationInterval& i : intervals) i.speakerID = canonicalOf.value(localSpeakerKey(i));
    co_return intervals;
}

}  // namespace speakers
