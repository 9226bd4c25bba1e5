#pragma once
// The activity feed that the main window's activity centre and the paired phone both show: the
// processing stages of recordings that wait, run or ended within the last 24 hours, the video-link
// imports and what the phone reports about itself. Also the two small status queries of the main
// window and the detail view. Main thread; nothing here fails.

#include "platform/dates.h"
#include "records/activity.h"
#include "records/youtube_import.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}

namespace processing {

// The whole feed, active items first, then the latest first: the phone's items updated within
// the window, the items of every recording outside the trash and one item per import job (a
// finished one only while it is recent).
QList<records::ActivityItem> activityItems(store::LibraryStore& store, const QList<records::YouTubeImportJob>& importJobs = {},
                                  const QDateTime& now = platform::dates::now());

// Merges the phone's report into the phone's items (the first 500 considered, invalid ones
// dropped, the same id replaced) and persists them; items leave only by growing older than the
// window.
void pairedPhoneActivities(store::LibraryStore& store, const QList<records::ActivityItem>& reported, const QDateTime& now = platform::dates::now());

// "<ID>|<status>" for every recording, the trash included, in ascending text order.
QStringList activityRecordings(store::LibraryStore& store);

// The processing state of the recording's session for the detail view: "processing" while any
// track processes (with that track's phase and model), else "queued" while any waits, else
// "failed" when any failed, else "completed"; nothing for an unknown or trashed recording.
std::optional<records::ProcessingSnapshot> processingStatusCounts(store::LibraryStore& store, const QUuid& recordingID);

}  // namespace processing
