#include "processing/activity_feed.h"

#include "processing/activity_timeline.h"
#include "records/recording_status.h"
#include "store/library_store.h"
#include "store/recording_columns.h"

#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/uuid.h"

#include <algorithm>

using store::LibraryStore;

using records::ActivityItem;
using records::RecordingStatus;

namespace processing {

namespace {

using Rec = store::RecordingEntity;

// What decides whether a recording has items at all; the feed reads whole rows only for those.
const std::vector<int>& gateAttributes() {
    static const std::vector<int> attributes{Rec::A::id, Rec::A::status, Rec::A::lifecycleState, Rec::A::processingEndedAt};
    return attributes;
}

}  // namespace

QList<ActivityItem> activityItems(LibraryStore& store, const QList<records::YouTubeImportJob>& importJobs, const QDateTime& now) {
    const QDateTime cutoff = now.addSecs(-records::activity::kWindowSeconds);
    QList<ActivityItem> items = records::activity::recentItems(store.pairedPhoneItems(), now);
    for (const Rec& row : store.allRecordings(&gateAttributes())) {
        if (!records::activity::recordingHasActivity(row.status(), row.lifecycleState(), row.processingEndedAt(), now)) continue;
        const auto r = store.recording(row.id());
        if (r) items += activityTimeline(*r, cutoff, now);
    }
    for (const records::YouTubeImportJob& job : importJobs) {
        if (auto item = records::activity::importJobItem(job, now)) items.append(*item);
    }
    records::activity::sortFeed(items);
    return items;
}

void pairedPhoneActivities(LibraryStore& store, const QList<ActivityItem>& reported, const QDateTime& now) {
    store.setPairedPhoneItems(records::activity::mergePhoneReport(store.pairedPhoneItems(), reported, now));
    const auto data = records::activity::encodeStoredPhoneItems(store.pairedPhoneItems());
    if (!data) {
        qCWarning(lcProcessing) << "phone activities not persisted:" << data.errorMessage();
        return;
    }
    platform::Settings::shared().setData(QString::fromLatin1(records::activity::kPairedPhoneActivitiesKey), *data);
}

QStringList activityRecordings(LibraryStore& store) {
    static const std::vector<int> attributes{Rec::A::id, Rec::A::status};
    QStringList lines;
    for (const Rec& r : store.allRecordings(&attributes)) lines.append(platform::uuid::toText(r.id()) + QLatin1Char('|') + r.status());
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::optional<records::ProcessingSnapshot> processingStatusCounts(LibraryStore& store, const QUuid& recordingID) {
    // Polled while the view is open: only the columns the state is made of, not the transcripts
    // and documents of every track.
    static const std::vector<int> read{Rec::A::id,     Rec::A::sessionID,       Rec::A::lifecycleState,
                                       Rec::A::status, Rec::A::processingPhase, Rec::A::processingModel};
    const auto asked = store::recordingColumns(store, recordingID, read);
    if (!asked || asked->lifecycleState() == QLatin1String("trashed")) return std::nullopt;
    // The session by its identity: a track without a session id whose own id is the session's is
    // one of the tracks, whichever track is asked about.
    QList<Rec> group = store::sessionRecordingColumns(store, recordingID, read);
    group.removeIf([](const Rec& r) { return r.lifecycleState() == QLatin1String("trashed"); });
    const auto has = [&](auto test) { return std::any_of(group.cbegin(), group.cend(), test); };

    const Rec* representative = &*asked;
    for (const Rec& r : group) {
        if (r.status() == RecordingStatus::processing) {
            representative = &r;
            break;
        }
    }
    QString status = RecordingStatus::completed;
    if (has([](const Rec& r) { return r.status() == RecordingStatus::processing; })) status = RecordingStatus::processing;
    else if (has([](const Rec& r) { return r.status() == RecordingStatus::queued || r.status() == RecordingStatus::uploaded; }))
        status = RecordingStatus::queued;
    else if (has([](const Rec& r) { return r.status() == RecordingStatus::failed; })) status = RecordingStatus::failed;
    return records::ProcessingSnapshot{status, representative->processingPhase(), representative->processingModel()};
}

}  // namespace processing
