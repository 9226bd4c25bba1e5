/*
 * Builds and filters the entries of an activity feed and keeps a recording's processing log short.
 * Feed items come from two sources here: import jobs are translated into items, and a phone's
 * report is decoded, checked item by item and merged into the stored list. The functions share no
 * mutable state; the caller passes in the lists and the current time, so one call judges all its
 * items against the same moment. The 24-hour window (86,400 seconds) decides what stays, except
 * that active import jobs and pending recordings are kept whatever their age.
 */
#include "records/activity.h"

#include "records/recording_status.h"

#include "platform/coding.h"
#include "platform/dates.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QHash>
#include <algorithm>

// Compares exact lower-case text, so an empty or unknown state counts as inactive. The result lets
// an import job bypass the window in importJobItem and puts an item ahead in sortFeed.
bool records::ActivityItem::isActive() const {
    return state == QLatin1String("running") || state == QLatin1String("queued") || state == QLatin1String("waiting");
}

namespace records::activity {

namespace {
// The lower edge is inclusive: an item exactly 86,400 seconds old still counts. There is no upper
// edge, so a date later than now passes too.
bool withinWindow(const QDateTime& date, const QDateTime& now) {
    return date >= now.addSecs(-kWindowSeconds);
}
}  // namespace

bool appendLogEntry(QList<ProcessingLogEntry>& log, const ProcessingLogEntry& entry) {
    // Only the last entry is compared. Progress 40, 40 stores one entry, but 40, an "info" entry,
    // 40 stores all three. Message and timestamp play no part, so a dropped repeat leaves the
    // earlier entry's text and time in place.
    if (entry.severity == QLatin1String("progress") && !log.isEmpty()) {
        const ProcessingLogEntry& last = log.last();
        if (last.severity == QLatin1String("progress") && last.phase == entry.phase && last.model == entry.model &&
            last.progressPercent == entry.progressPercent) {
            return false;
        }
    }
    log.append(entry);
    // Trims from the front, where the oldest entries are: appending to 400 entries gives 401, and
    // one is removed.
    if (log.size() > kMaxLogEntries) log.remove(0, log.size() - kMaxLogEntries);
    return true;
}

QString recordingItemID(const QUuid& recordingID, const std::optional<QUuid>& runID, const QString& suffix) {
    // Without a run ID, items of the same recording and suffix share one id through "current";
    // with one, each run gets its own.
    const QString run = runID ? platform::uuid::toText(*runID) : QStringLiteral("current");
    return platform::uuid::toText(recordingID) + QLatin1Char(':') + run + suffix;
}

QString transcriptionSuffix(const QString& modelID) { return QStringLiteral(":transcription:") + modelID; }

QString transcriptionRunningMessage(const QString& modelDisplayName) {
    return QStringLiteral("Transkription mit ") + modelDisplayName;
}

qint64 transcriptionItemProgress(qint64 overallProgress, qint64 modelPosition) {
    // Each model takes up 100 points of the overall progress. At 250, position 1 gives 150,
    // clamped to 100 (done); position 2 gives 50; position 3 gives -50, clamped to 0 (not begun).
    return std::clamp<qint64>(overallProgress - 100 * modelPosition, 0, 100);
}

QString recordingItemTitle(const std::optional<QString>& title) {
    const QString t = platform::text::trimmed(title.value_or(QString()));
    return t.isEmpty() ? QStringLiteral("Aufnahme") : t;
}

bool recordingHasActivity(const QString& status, const QString& lifecycleState, const std::optional<QDateTime>& runEndedAt,
                          const QDateTime& now) {
    // Has to come before the pending check, or a trashed recording that is still pending would be
    // reported.
    if (lifecycleState == QLatin1String("trashed")) return false;
    if (RecordingStatus::isPending(status)) return true;
    if (status == RecordingStatus::completed || status == RecordingStatus::failed) {
        return runEndedAt && runEndedAt->isValid() && withinWindow(*runEndedAt, now);
    }
    return false;
}

std::optional<ActivityItem> importJobItem(const YouTubeImportJob& job, const QDateTime& now) {
    using S = YouTubeImportJob::State;
    ActivityItem item;
    switch (job.state) {
    case S::queued: item.state = QStringLiteral("queued"); item.phase = QStringLiteral("queued"); break;
    case S::downloading: item.state = QStringLiteral("running"); item.phase = QStringLiteral("downloading"); break;
    case S::importing: item.state = QStringLiteral("running"); item.phase = QStringLiteral("importing"); break;
    case S::imported: item.state = QStringLiteral("completed"); item.phase = QStringLiteral("imported"); break;
    case S::failed: item.state = QStringLiteral("failed"); item.phase = QStringLiteral("failed"); break;
    }
    // Falls back from update time to creation time to now, so a finished job with neither date
    // counts as just updated and stays in the feed.
    const QDateTime reference = job.updatedAt.value_or(job.createdAt.value_or(now));
    // Relies on the state set by the switch above. Only jobs that are no longer active can age
    // out.
    if (!item.isActive() && !withinWindow(reference, now)) return std::nullopt;
    item.id = QStringLiteral("youtube:") + platform::uuid::toText(job.id);
    item.recordingID = job.recordingID;
    item.title = (job.title && !job.title->isEmpty()) ? *job.title : QStringLiteral("YouTube-Import");
    item.kind = QStringLiteral("youtubeImport");
    item.message = job.message;
    if (job.state == S::failed) item.errorMessage = job.message;
    item.progressCurrent = job.progressPercent;
    // A total is given only along with a percentage, so an item without known progress carries
    // neither number.
    if (job.progressPercent) item.progressTotal = 100;
    item.startedAt = job.createdAt.value_or(reference);
    item.updatedAt = reference;
    item.sourceDevice = QStringLiteral("mac");
    return item;
}

bool acceptsPhoneItem(const ActivityItem& item, const QDateTime& now) {
    static const QStringList states{QStringLiteral("queued"), QStringLiteral("running"), QStringLiteral("completed"),
                                    QStringLiteral("failed"), QStringLiteral("waiting")};
    return item.sourceDevice == QLatin1String("iphone") &&
           platform::text::graphemeCount(item.id) <= kMaxPhoneItemIDCharacters &&
           platform::text::graphemeCount(item.title) <= kMaxPhoneItemTitleCharacters && item.updatedAt.isValid() &&
           withinWindow(item.updatedAt, now) && states.contains(item.state);
}

// Index maps each id to its position in merged, so a replacement takes the old item's place.
// Stored A, B with reported B, C gives A, the new B, C before filtering and sorting. Stored items
// go through the same step, which also collapses duplicate ids among them.
QList<ActivityItem> mergePhoneReport(const QList<ActivityItem>& stored, const QList<ActivityItem>& reported,
                                        const QDateTime& now) {
    QList<ActivityItem> merged;
    QHash<QString, qsizetype> index;
    auto put = [&](const ActivityItem& item) {
        auto it = index.constFind(item.id);
        if (it != index.constEnd()) {
            merged[*it] = item;
        } else {
            index.insert(item.id, merged.size());
            merged.append(item);
        }
    };
    for (const auto& item : stored) put(item);
    // The limit counts reported items before they are checked, so rejected ones use up places as
    // well.
    const qsizetype considered = std::min<qsizetype>(reported.size(), kMaxPhoneReportItems);
    for (qsizetype i = 0; i < considered; ++i) {
        if (acceptsPhoneItem(reported[i], now)) put(reported[i]);
    }
    QList<ActivityItem> result;
    for (const auto& item : merged) {
        // Stored items are not checked on the way in, so this is where those that have aged out
        // since the last merge are dropped.
        if (withinWindow(item.updatedAt, now)) result.append(item);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const ActivityItem& a, const ActivityItem& b) { return a.updatedAt > b.updatedAt; });
    return result;
}

QList<ActivityItem> recentItems(const QList<ActivityItem>& items, const QDateTime& now) {
    QList<ActivityItem> result;
    for (const auto& item : items) {
        if (withinWindow(item.updatedAt, now)) result.append(item);
    }
    return result;
}

void sortFeed(QList<ActivityItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const ActivityItem& a, const ActivityItem& b) {
        const bool aa = a.isActive(), ba = b.isActive();
        // When just one of the two is active, it goes first whatever the dates; updatedAt decides
        // only between items of equal activity.
        if (aa != ba) return aa;
        return a.updatedAt > b.updatedAt;
    });
}

platform::Expected<QByteArray> encodeStoredPhoneItems(const QList<ActivityItem>& items) {
    coding::Options o;
    // Must match the strategy in decodeStoredPhoneItems, because the stored dates are bare numbers
    // that mean something only under the same reference.
    o.dates = coding::DateStrategy::ReferenceSeconds;
    return coding::encodeBytes(items, o);
}

QList<ActivityItem> decodeStoredPhoneItems(const QByteArray& data, const QDateTime& now) {
    coding::Options o;
    o.dates = coding::DateStrategy::ReferenceSeconds;
    auto items = coding::decodeBytes<QList<ActivityItem>>(data, o);
    if (!items) return {};
    return recentItems(*items, now);
}

// Each failure, from unreadable JSON to too many items, carries the same error code with its own
// message. A report over the limit is refused as a whole here, whereas mergePhoneReport merely
// ignores the surplus.
platform::Expected<QList<ActivityItem>> decodePhoneReport(const QByteArray& body) {
    auto json = coding::parse(body);
    if (!json) return platform::fail(json.errorMessage(), kInvalidActivitySnapshot);
    if (!json->isObject()) return platform::fail(QStringLiteral("expected an object"), kInvalidActivitySnapshot);
    const QJsonValue list = json->toObject().value(QStringLiteral("activities"));
    auto items = coding::decode<QList<ActivityItem>>(list);
    if (!items) return platform::fail(items.errorMessage(), kInvalidActivitySnapshot);
    if (items->size() > kMaxPhoneReportItems) {
        return platform::fail(QStringLiteral("more than %1 activities").arg(kMaxPhoneReportItems), kInvalidActivitySnapshot);
    }
    return items;
}

}  // namespace records::activity
