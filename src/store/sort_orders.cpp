#include "store/sort_orders.h"

#include "platform/dates.h"
#include "platform/text.h"
#include "platform/uuid.h"

using records::RecordingPayload;

namespace store::order {

namespace {
double between(const QDateTime& start, const QDateTime& end) {
    const double d = platform::dates::secondsBetween(start, end);
    return d > 0 ? d : 0;
}
}  // namespace

double duration(const RecordingEntity& r) {
    const auto end = r.endedAt();
    return end ? between(r.startedAt(), *end) : 0;
}

double duration(const RecordingPayload& r) {
    if (!r.startedAt || !r.endedAt) return 0;
    return between(*r.startedAt, *r.endedAt);
}

bool newestFirst(const RecordingEntity& a, const RecordingEntity& b) { return a.startedAt() > b.startedAt(); }
bool oldestFirst(const RecordingEntity& a, const RecordingEntity& b) { return a.startedAt() < b.startedAt(); }
bool byTitle(const RecordingEntity& a, const RecordingEntity& b) {
    return platform::text::localizedStandardCompare(a.title().value_or(QString()), b.title().value_or(QString())) < 0;
}
bool longestFirst(const RecordingEntity& a, const RecordingEntity& b) { return duration(a) > duration(b); }

// A record without a start comes after every dated one in both date orders.
bool newestFirst(const RecordingPayload& a, const RecordingPayload& b) {
    if (!a.startedAt || !b.startedAt) return a.startedAt.has_value() && !b.startedAt.has_value();
    return *a.startedAt > *b.startedAt;
}
bool oldestFirst(const RecordingPayload& a, const RecordingPayload& b) {
    if (!a.startedAt || !b.startedAt) return a.startedAt.has_value() && !b.startedAt.has_value();
    return *a.startedAt < *b.startedAt;
}
bool byTitle(const RecordingPayload& a, const RecordingPayload& b) {
    return platform::text::localizedStandardCompare(a.title.value_or(QString()), b.title.value_or(QString())) < 0;
}
bool longestFirst(const RecordingPayload& a, const RecordingPayload& b) { return duration(a) > duration(b); }

bool kindOrder(const RecordingKind& a, const RecordingKind& b) {
    if (a.isBuiltIn != b.isBuiltIn) return a.isBuiltIn;
    return platform::text::localizedCaseInsensitiveCompare(a.title, b.title) < 0;
}

bool transcriptOrder(const records::TranscriptPayload& a, const records::TranscriptPayload& b) {
    return platform::text::compareCanonical(a.model, b.model) < 0;
}

RecordingSort recordingSort(const std::optional<QString>& sortKey) {
    if (!sortKey) return RecordingSort::Newest;
    if (*sortKey == QLatin1String("oldest")) return RecordingSort::Oldest;
    if (*sortKey == QLatin1String("title")) return RecordingSort::Title;
    if (*sortKey == QLatin1String("duration")) return RecordingSort::Duration;
    return RecordingSort::Newest;
}

}  // namespace store::order
