/*
 * Covers marker files from the text of a single line up to saving markers for a recording. The
 * first group formats and parses lines without a store. The second goes through setMarkers and
 * loadMarkers, which tie a file in the recordings folder to properties of the recording, and
 * checks that a refused or failed change leaves the two in agreement. Errors are provoked with bad
 * values, a database trigger and a folder that blocks the file's path.
 */
#include "../store/store_fixture.h"
#include "records/transcript.h"

#include "library/markers.h"
#include "platform/files.h"

#include <QDir>
#include <cmath>
#include <limits>

using store::RecordingEntity;

using records::MarkerPayload;

using namespace store_testing;

namespace {
// The default date at(0) is 2023-01-01T00:00:00Z, as the expected lines below show.
MarkerPayload marker(double seconds, QDateTime date = at(0)) {
    MarkerPayload m;
    m.relativeSeconds = seconds;
    m.absoluteDate = date;
    return m;
}
}  // namespace

class Markers : public StoreTest {
protected:
    // Needs a recording that already has a marker file name, so call it after setMarkers has
    // succeeded.
    QString fileOf(const RecordingEntity& r) { return store::recordingsDirectory() + QLatin1Char('/') + *r.markerFilename(); }
};

TEST(MarkerFile, LinesHaveTheFixedFormat) {
    struct Case {
        double seconds;
        const char* line;
    };
    // 3725.5 s is 1 h, 2 min and 5.5 s. 360000 s is 100 h, so the hours may grow past two digits.
    // 59.9996 is rounded to three decimals only after it was split, which gives 60.000 without a
    // carry into the minutes.
    for (const Case& c : {Case{0, "00:00:00.000\t2023-01-01T00:00:00Z"}, Case{3725.5, "01:02:05.500\t2023-01-01T00:00:00Z"},
                          Case{360000, "100:00:00.000\t2023-01-01T00:00:00Z"}, Case{59.9996, "00:00:60.000\t2023-01-01T00:00:00Z"}}) {
        // The 400 ms added to the date must vanish, since dates are written in whole seconds.
        EXPECT_EQ(*records::markersFileText({marker(c.seconds, at(0).addMSecs(400))}), QString::fromLatin1(c.line));
    }
    // No markers give an empty text, not a failure.
    EXPECT_EQ(*records::markersFileText({}), QString());
    // Line breaks stand between the lines and not after the last one, so two markers have one.
    EXPECT_EQ(records::markersFileText({marker(1), marker(2)})->count(QLatin1Char('\n')), 1);
    // The reader has to accept 60 in the seconds place, because the writer can produce it.
    EXPECT_DOUBLE_EQ(parseMarkerFileLine(QStringLiteral("00:00:60.000\t2023-01-01T00:00:00Z"))->relativeSeconds, 60);
}

TEST(MarkerFile, ReadingSkipsLinesThatDoNotHaveTheForm) {
    struct Case {
        const char* line;
        std::optional<double> seconds;
    };
    // Time parts that are no number are skipped: 01:x:02:03 reads as 1 h 2 min 3 s, or 3723. A
    // leading tab does no harm and a time zone offset is accepted. Refused are a missing tab,
    // fewer than three time parts, fractions in the date, an extra field and an empty date.
    for (const Case& c : {Case{"00:01:01.250\t2023-01-01T00:00:00Z", 61.25}, Case{"01:x:02:03\t2023-01-01T00:00:00Z", 3723},
                          Case{"\t00:00:02\t2023-01-01T00:00:00+02:00", 2}, Case{"00:00:02 2023-01-01T00:00:00Z", std::nullopt},
                          Case{"02:05.500\t2023-01-01T00:00:00Z", std::nullopt}, Case{"00:00:01\t2023-01-01T00:00:00.250Z", std::nullopt},
                          Case{"00:00:01\t2023-01-01T00:00:00Z\textra", std::nullopt}, Case{"00:00:01\t", std::nullopt}}) {
        const auto m = parseMarkerFileLine(QString::fromLatin1(c.line));
        EXPECT_EQ(m.has_value(), c.seconds.has_value()) << c.line;
        // EXPECT_EQ lets the test go on after a mismatch, so both sides are checked before they
        // are dereferenced.
        if (m && c.seconds) {
            EXPECT_DOUBLE_EQ(m->relativeSeconds, *c.seconds) << c.line;
        }
    }
    // CR LF counts as one break, a lone CR and U+2028 also separate lines, and empty lines are
    // dropped.
    EXPECT_EQ(library::splitMarkerFileLines(QStringLiteral("a\r\nb\n\nc\rd\u2028e\n")), (QStringList{"a", "b", "c", "d", "e"}));
}

TEST_F(Markers, SettingMarkersWritesTheSortedFileAndClearsTheTopics) {
    RecordingEntity r = add(QStringLiteral("r"));
    // Old topics and an old error are put in place first, because both refer to the previous
    // markers and must go when the markers change.
    r.setMarkerTopicsJSON(QStringLiteral(R"([{"markerSeconds":1,"topic":"alt","context":""}])"));
    r.setMarkerTopicsError(QStringLiteral("Fehler"));
    save();
    // Passed in descending order to show the sorting. The gap between 5.0 and 5.25 is the smallest
    // one allowed.
    ASSERT_TRUE(library::setMarkers(*store, r.id(), {marker(5.25, at(5).addMSecs(250)), marker(5.0, at(5)), marker(0, at(0))}));
    EXPECT_EQ(r.markerFilename(), platform::uuid::toText(r.id()) + QStringLiteral(".markers.txt"));
    // Cleared topics are an empty JSON array, not a missing value.
    EXPECT_EQ(r.markerTopicsJSON(), QStringLiteral("[]"));
    EXPECT_FALSE(r.markerTopicsError().has_value());
    EXPECT_EQ(*platform::files::readAll(fileOf(r)),
              QByteArray("00:00:00.000\t2023-01-01T00:00:00Z\n00:00:05.000\t2023-01-01T00:00:05Z\n00:00:05.250\t2023-01-01T00:00:05Z"));
    const auto back = library::loadMarkers(r);
    ASSERT_EQ(back.size(), 3);
    EXPECT_DOUBLE_EQ(back[2].relativeSeconds, 5.25);
    EXPECT_EQ(back[2].absoluteDate, at(5));  // dates keep whole seconds

    ASSERT_TRUE(library::setMarkers(*store, r.id(), {}));
    // Saving an empty list keeps the file and leaves it with zero bytes.
    EXPECT_EQ(platform::files::readAll(fileOf(r))->size(), 0);
    EXPECT_TRUE(library::loadMarkers(r).isEmpty());
    EXPECT_FALSE(library::setMarkers(*store, QUuid::createUuid(), {}));
}

TEST_F(Markers, RefusedMarkersChangeNeitherTheRecordingNorTheFile) {
    RecordingEntity r = add(QStringLiteral("r"));
    save();
    ASSERT_TRUE(library::setMarkers(*store, r.id(), {marker(1)}));
    const QByteArray before = *platform::files::readAll(fileOf(r));
    r.setMarkerTopicsJSON(QStringLiteral("[{\"markerSeconds\":1,\"topic\":\"t\",\"context\":\"\"}]"));
    save();
    const double inf = std::numeric_limits<double>::infinity();
    // In turn: 0.2 s apart, equal times, negative, NaN, infinite, too large and without a valid
    // date. 1e19 is finite but lies above the largest signed 64-bit integer, about 9.22e18.
    for (const QList<MarkerPayload>& refused : QList<QList<MarkerPayload>>{{marker(1), marker(1.2)},
                                                                                  {marker(2), marker(2)},
                                                                                  {marker(-0.5)},
                                                                                  {marker(std::nan(""))},
                                                                                  {marker(inf)},
                                                                                  {marker(1e19)},
                                                                                  {marker(1, QDateTime())}}) {
        EXPECT_FALSE(library::setMarkers(*store, r.id(), refused));
    }
    // 1, 1.25 and their difference are exact in binary, so rounding cannot push this pair below
    // the limit.
    EXPECT_TRUE(library::setMarkers(*store, r.id(), {marker(1), marker(1.25)}));  // exactly 0.25 apart is fine
    ASSERT_TRUE(library::setMarkers(*store, r.id(), {marker(1)}));
    EXPECT_EQ(*platform::files::readAll(fileOf(r)), before);
}

TEST_F(Markers, AFailedSaveLeavesTheOldFileAndProperties) {
    RecordingEntity r = add(QStringLiteral("r"));
    save();
    ASSERT_TRUE(library::setMarkers(*store, r.id(), {marker(1)}));
    const QByteArray before = *platform::files::readAll(fileOf(r));
    // The trigger aborts each UPDATE of the table. The markers are valid and the file can be
    // written, so setMarkers can fail only at its save.
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(library::setMarkers(*store, r.id(), {marker(2), marker(3)}));
    EXPECT_EQ(*platform::files::readAll(fileOf(r)), before);

    // A recording without a file yet: nothing is left behind.
    RecordingEntity other = add(QStringLiteral("ohne"));
    // The trigger is lifted while the new recording is saved and then put back, so that it meets
    // the setMarkers call.
    sql("DROP TRIGGER refuse");
    save();
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(library::setMarkers(*store, other.id(), {marker(2)}));
    // The property in memory is taken back too, not just the file.
    EXPECT_FALSE(other.markerFilename().has_value());
    // The path is built from the id, since the recording has no file name to ask for.
    EXPECT_FALSE(QFile::exists(store::recordingsDirectory() + QLatin1Char('/') + platform::uuid::toText(other.id()) + ".markers.txt"));
}

TEST_F(Markers, RecordingsWithoutAFileHaveNoMarkers) {
    RecordingEntity r = add(QStringLiteral("r"));
    EXPECT_TRUE(library::loadMarkers(r).isEmpty());
    // loadMarkers takes the name from the entity it is given, so no save is needed. A file that
    // does not exist gives an empty list.
    r.setMarkerFilename(QStringLiteral("gone.markers.txt"));
    EXPECT_TRUE(library::loadMarkers(r).isEmpty());
    // A name that leads out of the recordings folder gives an empty list as well.
    r.setMarkerFilename(QStringLiteral("../escape.txt"));
    EXPECT_TRUE(library::loadMarkers(r).isEmpty());
}

TEST_F(Markers, AFileThatCannotBeWrittenChangesNoProperty) {
    RecordingEntity r = add(QStringLiteral("r"));
    r.setMarkerTopicsJSON(QStringLiteral(R"([{"markerSeconds":1,"topic":"bleibt","context":""}])"));
    save();
    // A folder in the file's place: the file cannot be written, whoever runs the test.
    const QString blocker = store::recordingsDirectory() + QLatin1Char('/') + platform::uuid::toText(r.id()) + ".markers.txt";
    ASSERT_TRUE(QDir().mkpath(blocker));
    EXPECT_FALSE(library::setMarkers(*store, r.id(), {marker(1)}));
    EXPECT_FALSE(r.markerFilename().has_value());
    EXPECT_EQ(r.markerTopicsJSON(), QStringLiteral(R"([{"markerSeconds":1,"topic":"bleibt","context":""}])"));
    // With no change pending, a later save cannot store half of the failed attempt.
    EXPECT_FALSE(store->context().hasChanges());
}
