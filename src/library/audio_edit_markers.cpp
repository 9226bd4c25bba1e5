/*
 * Works out, in seconds from the old beginning, where an edited audio starts and where its markers
 * end up. Neither function touches a file or a recording. Marker dates are built from the
 * newStartDate handed in, so any shift by the start offset must already be in it.
 */
#include "library/audio_edit_markers.h"

#include "platform/dates.h"

#include <algorithm>
#include <cmath>

using records::MarkerPayload;

namespace library {

using platform::audio::AudioEditOperation;

double audioEditStartOffset(AudioEditOperation operation, double start, double end) {
    switch (operation) {
    case AudioEditOperation::trimBefore: return start;
    case AudioEditOperation::trimAfter: return 0;
    case AudioEditOperation::removeSelection: return start <= 0 ? end : 0;
    }
    return 0;
}

QList<MarkerPayload> markersThroughAudioEdit(const QList<MarkerPayload>& markers, double oldDuration, double newDuration,
                                             double start, double end, AudioEditOperation operation,
                                             const QDateTime& newStartDate) {
    QList<MarkerPayload> moved;
    if (!(std::isfinite(oldDuration) && oldDuration > 0 && std::isfinite(newDuration) && newDuration > 0 &&
          std::isfinite(start) && std::isfinite(end) && start >= 0 && start < end))
        return moved;
    std::vector<double> offsets;
    for (const MarkerPayload& marker : markers) {
        double u = marker.relativeSeconds;
        if (!std::isfinite(u) || u < 0 || u > oldDuration) continue;
        switch (operation) {
        case AudioEditOperation::trimBefore:
            if (u < start) continue;
            u -= start;
            break;
        case AudioEditOperation::trimAfter:
            if (u > end) continue;
            break;
        case AudioEditOperation::removeSelection:
            // Both edges count as removed: cutting 10 to 20 drops markers at 10 and at 20, while
            // one at 25 moves to 15.
            if (u >= start && u <= end) continue;
            if (u > end) u -= end - start;
            break;
        }
        // Up to 0.01 s past the new end is tolerated and pulled back: 60.005 in a 60 s audio
        // becomes 60.
        if (u < 0 || u > newDuration + 0.01) continue;
        offsets.push_back(std::min(u, newDuration));
    }
    std::sort(offsets.begin(), offsets.end());
    std::optional<double> last;
    for (double u : offsets) {
        // Measured from the last marker kept, not the last one seen: 1.0, 1.2, 1.3 leaves 1.0 and
        // 1.3. This relies on the sort above.
        if (last && u - *last < 0.25) continue;
        last = u;
        moved << MarkerPayload{u, platform::dates::addSeconds(newStartDate, u)};
    }
    return moved;
}

}  // namespace library
