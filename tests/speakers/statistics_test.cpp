// Speaker statistics of a transcript: time, turns, shares, overlap, unassigned speech, topic time,
// headings and the duration text.

#include "speakers/speaker_statistics.h"

#include <gtest/gtest.h>

using records::SummarySourceReference;

namespace {

using speakers::SpeakerStatisticsSegment;

SpeakerStatisticsSegment seg(double start, std::optional<double> end, const char* label, const char* manual = nullptr) {
    SpeakerStatisticsSegment s;
    s.startSeconds = start;
    s.endSeconds = end;
    if (label) s.speaker = QString::fromUtf8(label);
    if (manual) s.manualSpeakerName = QString::fromUtf8(manual);
    return s;
}

const QMap<QString, QString> kNames{{"S1", "Anna"}, {"S2", "Bernd"}, {"S3", "  "}};

TEST(SpeakerStatistics, TimeTurnsSharesOverlapAndUnassignedSpeech) {
    const auto stats = speakers::computeTranscriptSpeakerStatistics(
        {seg(0, 10, "S1"), seg(8, 18, "S2"), seg(20, 25, "S9"), seg(30, std::nullopt, "S1"), seg(40, 40, "S1"), seg(50, 52, "S3"),
         seg(60, 61, "S9", "   "), seg(-2, 0, "S1")},
        kNames, std::nullopt, {}, std::nullopt);
    ASSERT_EQ(stats.speakers.size(), 2);
    const auto& anna = stats.speakers[0].name == QLatin1String("Anna") ? stats.speakers[0] : stats.speakers[1];
    const auto& bernd = stats.speakers[0].name == QLatin1String("Anna") ? stats.speakers[1] : stats.speakers[0];
    EXPECT_DOUBLE_EQ(anna.seconds, 12);  // 10 + the 2 s before zero, which takes no part in the overlap
    EXPECT_EQ(anna.turns, 2);
    EXPECT_DOUBLE_EQ(bernd.seconds, 10);
    EXPECT_NEAR(anna.share + bernd.share, 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(stats.overlapSeconds, 2);
    EXPECT_DOUBLE_EQ(anna.overlapSeconds, 2);
    EXPECT_DOUBLE_EQ(bernd.overlapSeconds, 2);
    EXPECT_DOUBLE_EQ(stats.unassignedSeconds, 5 + 2 + 1);  // unmapped label, blank mapped name, blank manual name
    EXPECT_EQ(anna.id, QStringLiteral("anna"));

    // Three people at once for a second: three seconds of overlap, two for each.
    const auto overlap = speakers::speakerOverlapSeconds({{0, 1, "a"}, {0, 1, "b"}, {0, 1, "c"}, {0.5, 1, "a"}});
    EXPECT_DOUBLE_EQ(overlap.total, 3 + 1);  // the second "a" overlaps b and c by half a second each
    EXPECT_DOUBLE_EQ(overlap.byKey.value("b"), 2.5);

    // One person under two spellings is one person, shown as the last one.
    const auto one = speakers::computeTranscriptSpeakerStatistics({seg(0, 1, nullptr, "Ännie"), seg(2, 3, nullptr, "annie")}, {}, std::nullopt, {}, std::nullopt);
    ASSERT_EQ(one.speakers.size(), 1);
    EXPECT_EQ(one.speakers[0].name, QStringLiteral("annie"));
    EXPECT_TRUE(speakers::computeTranscriptSpeakerStatistics({}, {}, std::nullopt, {}, std::nullopt).speakers.isEmpty());
}

SummarySourceReference transcriptSource(double start, std::optional<double> end, std::optional<QString> model = std::nullopt) {
    SummarySourceReference s;
    s.kind = QStringLiteral("transcript");
    s.startSeconds = start;
    s.endSeconds = end;
    s.model = model;
    return s;
}

TEST(SpeakerStatistics, TopicTimeFollowsTheHeadingsOfTheDetailedSummary) {
    const QString summary = QStringLiteral("Vorab\n- Davor\n## Nächste Schritte\n- **Budget** freigeben\n- Termin planen\n# Rückblick\n1. Das Quartal\n");
    const auto headings = speakers::summaryTopicHeadings(summary);
    EXPECT_EQ(headings.value(QStringLiteral("budget freigeben")), QStringLiteral("Nächste Schritte"));
    EXPECT_EQ(headings.value(QStringLiteral("das quartal")), QStringLiteral("Rückblick"));
    EXPECT_FALSE(headings.contains(QStringLiteral("davor")));

    SummarySourceReference document;
    document.kind = QStringLiteral("document");
    document.startSeconds = 0;
    const QList<records::SummaryBlockProvenance> blocks{
        {QStringLiteral("Budget freigeben"), {transcriptSource(0, 10)}, false},
        {QStringLiteral("Termin planen"), {transcriptSource(5, 8)}, false},  // same heading: counted once
        {QStringLiteral("Das Quartal"), {transcriptSource(10, 40)}, false},
        {QStringLiteral("Das Quartal"), {document, transcriptSource(0, 100, QStringLiteral("parakeet")), transcriptSource(0, std::nullopt)}, false},
    };
    const auto stats = speakers::computeTranscriptSpeakerStatistics({seg(0, 10, "S1"), seg(10, 40, "S1"), seg(50, 60, "S2")}, kNames, summary, blocks,
                                                                    QStringLiteral("whisper"));
    const auto anna = stats.topicSeconds.value(QStringLiteral("anna"));
    ASSERT_EQ(anna.size(), 2);
    EXPECT_EQ(anna[0].title, QStringLiteral("Rückblick"));
    EXPECT_DOUBLE_EQ(anna[0].seconds, 30);
    EXPECT_DOUBLE_EQ(anna[0].share, 0.75);
    EXPECT_EQ(anna[1].id, QStringLiteral("Nächste Schritte|anna"));
    EXPECT_DOUBLE_EQ(anna[1].seconds, 10);
    EXPECT_DOUBLE_EQ(anna[1].share, 0.25);
    EXPECT_FALSE(stats.topicSeconds.contains(QStringLiteral("bernd")));
}

TEST(SpeakerStatistics, DurationTextAndListMarkers) {
    struct Case {
        double seconds;
        const char* text;
    };
    for (const Case& c : {Case{59.4, "0:59"}, Case{59.5, "1:00"}, Case{3599.4, "59:59"}, Case{3600, "1:00:00"}, Case{3725, "1:02:05"}, Case{-5, "0:00"}})
        EXPECT_EQ(speakers::formatSpeakerDuration(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
    struct Marker {
        const char* line;
        const char* text;
    };
    for (const Marker& m : {Marker{"- Punkt", "punkt"}, Marker{"-Punkt", "-punkt"}, Marker{"•Punkt", "punkt"}, Marker{"12) Zwölf", "zwölf"},
                            Marker{"3.Kein", "3.kein"}, Marker{"  *Stern*  ", "stern"}})
        EXPECT_EQ(speakers::stripListMarker(QString::fromUtf8(m.line)), QString::fromUtf8(m.text)) << m.line;
}

}  // namespace
