#include "records/chat.h"

#include "platform/uuid.h"

#include <QSet>
#include <algorithm>

namespace records {

namespace {
bool dateThenIdBefore(const QDateTime& da, const QUuid& ia, const QDateTime& db, const QUuid& ib) {
    if (da != db) return da < db;
    return platform::uuid::toText(ia) < platform::uuid::toText(ib);
}
}  // namespace

bool chatOrder(const ChatMessagePayload& a, const ChatMessagePayload& b) { return dateThenIdBefore(a.createdAt, a.id, b.createdAt, b.id); }

bool chatOrder(const ChatSearchHit& a, const ChatSearchHit& b) {
    return dateThenIdBefore(a.createdAt, a.messageID, b.createdAt, b.messageID);
}

QList<ChatMessagePayload> mergeSessionChat(const QList<QList<ChatMessagePayload>>& perRecording) {
    QList<ChatMessagePayload> result;
    QSet<QUuid> seen;
    for (const auto& list : perRecording) {
        for (const auto& m : list) {
            if (seen.contains(m.id)) continue;
            seen.insert(m.id);
            result.append(m);
        }
    }
    std::stable_sort(result.begin(), result.end(), [](const ChatMessagePayload& a, const ChatMessagePayload& b) { return chatOrder(a, b); });
    return result;
}

}  // namespace records
