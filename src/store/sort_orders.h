#pragma once
// The named orders of the library. Each is a strict "a comes before b" test for a stable sort;
// elements it does not separate keep their input order.

#include "records/records.h"
#include "store/entities.h"
#include "store/recording_kind.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <optional>

namespace store::order {

// Seconds from start to end, 0 without an end or when the end lies before the start.
double duration(const RecordingEntity& r);
double duration(const records::RecordingPayload& r);

bool newestFirst(const RecordingEntity& a, const RecordingEntity& b);
bool oldestFirst(const RecordingEntity& a, const RecordingEntity& b);
bool byTitle(const RecordingEntity& a, const RecordingEntity& b);
bool longestFirst(const RecordingEntity& a, const RecordingEntity& b);

bool newestFirst(const records::RecordingPayload& a, const records::RecordingPayload& b);
bool oldestFirst(const records::RecordingPayload& a, const records::RecordingPayload& b);
bool byTitle(const records::RecordingPayload& a, const records::RecordingPayload& b);
bool longestFirst(const records::RecordingPayload& a, const records::RecordingPayload& b);

bool kindOrder(const RecordingKind& a, const RecordingKind& b);
bool transcriptOrder(const records::TranscriptPayload& a, const records::TranscriptPayload& b);

// The order a sort key selects: "oldest", "title", "duration" (compared exactly); anything else,
// absent included, is newest first.
enum class RecordingSort { Newest, Oldest, Title, Duration };
RecordingSort recordingSort(const std::optional<QString>& sortKey);

template <class T>
void sortRecordings(QList<T>& items, RecordingSort sort) {
    switch (sort) {
    case RecordingSort::Oldest: std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return oldestFirst(a, b); }); break;
    case RecordingSort::Title: std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return byTitle(a, b); }); break;
    case RecordingSort::Duration: std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return longestFirst(a, b); }); break;
    case RecordingSort::Newest: std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return newestFirst(a, b); }); break;
    }
}

}  // namespace store::order
