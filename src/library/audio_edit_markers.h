#pragma once
// How an audio edit moves a recording's beginning and its markers: the offset of the new
// beginning, and the markers carried through the cut (dropped where their audio went, moved by
// what went before them, thinned to 0.25 s apart and dated from the new beginning).

#include "platform/audio/audio_edit.h"
#include "records/transcript.h"

#include <QDateTime>
#include <QList>

namespace library {

// Seconds the audio now begins later: trimBefore the start; removeSelection the end when the
// removed range began at 0; otherwise 0.
double audioEditStartOffset(platform::audio::AudioEditOperation operation, double start, double end);

// The markers of the edited audio, sorted, at least 0.25 s apart, each dated newStartDate + its
// offset. None unless both durations are finite and above 0, start and end are finite, start >= 0
// and start < end.
QList<records::MarkerPayload> markersThroughAudioEdit(const QList<records::MarkerPayload>& markers, double oldDuration, double newDuration,
                                             double start, double end, platform::audio::AudioEditOperation operation,
                                             const QDateTime& newStartDate);

}  // namespace library
