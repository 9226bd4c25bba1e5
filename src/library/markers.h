#pragma once
// The markers file format, shared by everything that stores or reads markers.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}

// One line of a markers file, or nothing when it does not have the form.
std::optional<records::MarkerPayload> parseMarkerFileLine(const QString& line);

namespace library {

// Offsets up to 100,000 hours are stored; larger ones (and negative, NaN or infinite ones) are
// refused, since they cannot be written as a line that reads back as the same marker.
inline constexpr double kMaxMarkerSeconds = 360'000'000.0;

// Lines at every line break (LF, VT, FF, CR, CR LF, NEL, LS, PS), empty lines dropped.
QStringList splitMarkerFileLines(const QString& text);
// A marker that setMarkers accepts: a finite offset from 0 to the maximum, a date of the years
// 1 to 9999.
bool isStorable(const records::MarkerPayload& marker);

// The markers of the recording's markers file; none when it has none or it cannot be read.
QList<records::MarkerPayload> loadMarkers(const store::RecordingEntity& recording);
bool setMarkers(store::LibraryStore& store, const QUuid& recordingID, const QList<records::MarkerPayload>& markers);
// As setMarkers, telling an unknown recording or markers it does not take (false) from a store
// that could not be read and a file or save that failed (its error; nothing changed).
platform::Expected<bool> saveMarkers(store::LibraryStore& store, const QUuid& recordingID, const QList<records::MarkerPayload>& markers);

}  // namespace library
