#pragma once
// The texts and symbols the main window derives from records: durations, subtitles, counts,
// the activity centre's labels, the list editor's comma lists and the sidebar's list symbols.
// Pure functions, so the rules can be checked without drawing anything.

#include "records/activity.h"
#include "records/lists.h"
#include "records/recording_payload.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ui::texts {

// "%02d:%02d" of whole minutes and seconds between start and end ("—" without both dates;
// minutes are not carried into hours).
QString durationText(const records::RecordingPayload& recording);
// The start as abbreviated date and short time of the user's locale, " · ", the duration.
QString recordingSubtitle(const records::RecordingPayload& recording);
// The start as the notes overview shows it (empty without a start).
QString shortDateTime(const std::optional<QDateTime>& when);
// A count with the locale's digit grouping.
QString groupedNumber(qint64 value);
// "<n> Aufnahmen" with the locale's grouping.
QString recordingsCountText(qint64 count);
// Beside the list's title while a search waits for the search index.
QString searchPreparingText();
// "<n> ausgewählt".
QString selectionCountText(qint64 count);
// The title a row shows: the recording's, or "Aufnahme".
QString recordingTitle(const records::RecordingPayload& recording);

// The symbol of a list in the sidebar, by slug first and then by kind.
QString listSymbol(const records::RecordingListPayload& list);

// Every tag of the recordings' tags (in any order and with repeats) once, canonically equal texts
// counting as one, sorted by the code points of their composed form.
QStringList distinctSortedTags(const QStringList& recordingTags);

// The list editor's tag parser: split at commas, trimmed, empty pieces and repeats dropped
// (case-sensitive), in input order.
QStringList parseCommaList(const QString& text);

// ---- Activity centre ----
QString activityKindSymbol(const QString& kind);
QString activityKindLabel(const records::ActivityItem& item);
QString activityStateLabel(const QString& state);
enum class Tint { accent, secondary, green, red };
Tint activityStateTint(const QString& state);
QString activityPhaseLabel(const QString& phase);
// The clamped fraction of a running item, when its progress is determinate.
std::optional<double> activityFraction(const records::ActivityItem& item);
// The fraction as "<n> %", rounded half away from zero.
QString percentText(double fraction);
// "%d:%02d" of the whole seconds since the start (0 when negative).
QString elapsedText(const QDateTime& startedAt, const QDateTime& now);
// Whether an activity state counts as pending ("running", "queued", "waiting").
bool isPendingActivityState(const QString& state);

}  // namespace ui::texts
