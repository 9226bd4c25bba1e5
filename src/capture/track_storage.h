#pragma once
// Turning a finished capture into recordings of the library.

#include "capture/local_recording_result.h"

#include <QSet>
#include <QString>
#include <QUuid>

namespace store {
class LibraryStore;
}

namespace capture {

// Stores every track of `result` as a recording of its own, one after the other, with the
// capture's settings and the given title and source; all markers go to the first track's
// recording. A track that is already stored is not stored again. The ids of the stored tracks.
QSet<QUuid> saveTracks(store::LibraryStore& store, const LocalRecordingResult& result, const QString& title, const QString& source);

}  // namespace capture
