/*
 * Runs a table of audio cuts through the two functions that adapt a recording to them: one gives
 * the shift of its beginning, the other the markers that survive. Positions are seconds from the
 * beginning, and each surviving marker is dated anew from the new start.
 */
#include "library/audio_edit_markers.h"
#include "library_fixture.h"

#include <cmath>

using records::MarkerPayload;

using library_testing::at;
using platform::audio::AudioEditOperation;

namespace {
// Order and count are kept, so an index into the result also fits the marker list it came from.
QList<double> offsets(const QList<MarkerPayload>& list) {
    QList<double> out;
    for (const auto& m : list) out << m.relativeSeconds;
    return out;
}
}  // namespace

TEST(AudioEditMarkers, TheNewBeginningAndTheMarkersMoveWithTheCut) {
    struct Case {
        const char* name;
        AudioEditOperation operation;
        double start;
        double end;
        double oldDuration;
        double newDuration;
        QList<double> before;
        double offset;
        QList<double> after;
    };
    // Removing 10 to 20 keeps 5, drops 15 and moves 30 to 20. A removal from 0 shifts the
    // beginning too, here by 20. Markers 0.2 apart merge into the earlier one. 59.999 becomes
    // 49.999, which is pulled back to an end of 49.996 but dropped at 49.98.
    const Case cases[] = {
        {"trim before 10", AudioEditOperation::trimBefore, 10, 20, 60, 50, {5, 25}, 10, {15}},
        {"trim after 40", AudioEditOperation::trimAfter, 10, 40, 60, 40, {30, 45}, 0, {30}},
        {"remove 10-20", AudioEditOperation::removeSelection, 10, 20, 60, 50, {5, 15, 30}, 0, {5, 20}},
        {"remove 0-20", AudioEditOperation::removeSelection, 0, 20, 60, 40, {30}, 20, {10}},
        {"0.2 apart", AudioEditOperation::trimAfter, 0, 40, 60, 40, {10.2, 10}, 0, {10}},
        {"0.25 apart", AudioEditOperation::trimAfter, 0, 40, 60, 40, {10, 10.25}, 0, {10, 10.25}},
        {"just past the end", AudioEditOperation::trimAfter, 0, 40, 60, 40, {40.005}, 0, {}},  // beyond the range end
        {"past the new end", AudioEditOperation::trimBefore, 10, 20, 60, 49.996, {59.999}, 10, {49.996}},
        {"far past the new end", AudioEditOperation::trimBefore, 10, 20, 60, 49.98, {59.999}, 10, {}},
        {"old duration 0", AudioEditOperation::trimBefore, 10, 20, 0, 50, {25}, 10, {}},
        {"old duration not finite", AudioEditOperation::trimBefore, 10, 20, NAN, 50, {25}, 10, {}},
        {"beyond the old duration", AudioEditOperation::trimAfter, 0, 40, 30, 30, {35, -1, 12}, 0, {12}},
    };
    for (const Case& c : cases) {
        QList<MarkerPayload> old;
        // The old date lies far from the new start, so a date carried over would be noticed.
        for (double s : c.before) old << MarkerPayload{s, at(0)};
        EXPECT_EQ(library::audioEditStartOffset(c.operation, c.start, c.end), c.offset) << c.name;
        const QDateTime newStart = at(1000);
        const auto moved = library::markersThroughAudioEdit(old, c.oldDuration, c.newDuration, c.start, c.end, c.operation, newStart);
        const QList<double> got = offsets(moved);
        // Both lists are indexed below, so their sizes must agree first.
        ASSERT_EQ(got.size(), c.after.size()) << c.name;
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i], c.after[i], 1e-9) << c.name;
            // Dated from the new beginning, not carried over.
            EXPECT_EQ(moved[i].absoluteDate, platform::dates::addSeconds(newStart, got[i])) << c.name;
        }
    }
}
