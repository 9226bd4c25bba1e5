// Speech groups: which stretches of a transcript a voice vector is computed from, and the
// samples read for them.

#include "common/testing.h"
#include "speaker_audio.h"
#include "speakers/speech_groups.h"

#include <gtest/gtest.h>

using records::TranscriptSegmentPayload;

namespace {

using speakers::SpeechGroup;
using speakers::SpeechGroupLimits;

TranscriptSegmentPayload seg(double start, std::optional<double> end, const char* speaker, const char* text = "x") {
    TranscriptSegmentPayload s;
    s.start = start;
    s.end = end;
    s.text = QString::fromUtf8(text);
    if (speaker) s.speaker = QString::fromUtf8(speaker);
    return s;
}

struct Span {
    double start, end;
    bool operator==(const Span&) const = default;
};
void PrintTo(const Span& s, std::ostream* os) { *os << s.start << "-" << s.end; }

TEST(SpeechGroups, JoinsDropsAndLimitsAsTheCasesSay) {
    struct Case {
        const char* name;
        QList<TranscriptSegmentPayload> segments;
        std::vector<Span> groups;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"pauses up to the join gap are bridged", {seg(0, 3, "A"), seg(3.3, 6, "A"), seg(6.2, 9, "A")}, {{0, 9}}},
        {"a longer pause splits; the short rest is dropped", {seg(0, 3, "A"), seg(3.3, 6, "A"), seg(6.5, 9, "A")}, {{0, 6}}},
        {"overlap within the tolerance keeps both", {seg(10, 15, "A"), seg(14.95, 20, "B")}, {{10, 15}, {14.95, 20}}},
        {"overlap beyond it drops both whole", {seg(10, 15, "A"), seg(14.8, 20, "B")}, {}},
        {"one speaker's overlapping segments join", {seg(0, 4, "A"), seg(3, 6, "A")}, {{0, 6}}},
        {"a segment longer than the maximum gives none", {seg(0, 25, "A")}, {}},
        {"joining stops before the maximum", {seg(0, 10, "A"), seg(10.2, 20, "A")}, {{0, 10}, {10.2, 20}}},
        {"the bounds are inclusive", {seg(0, 4, "A"), seg(10, 28, "B")}, {{0, 4}, {10, 28}}},
        {"unusable segments are ignored",
         {seg(0, std::nullopt, "A"), seg(1, 1, "A"), seg(2, 8, nullptr), seg(nan, 8, "A"), seg(3, 9, "")},
         {{3, 9}}},
        {"another speaker between closes the group", {seg(0, 3, "A"), seg(3.1, 3.5, "B"), seg(3.6, 6, "A")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Span> got;
        for (const SpeechGroup& g : speakers::buildSpeechGroups(c.segments, SpeechGroupLimits{})) got.push_back({g.start, g.end});
        EXPECT_EQ(got, c.groups);
    }
}

TEST(SpeechGroups, IdentityRoundsHalfMillisecondsAwayFromZeroAndJoinsTheTexts) {
    const auto groups = speakers::buildSpeechGroups({seg(2.0625, 4.0, "S1", "Hallo"), seg(4.1, 7.5, "S1", "zusammen")}, SpeechGroupLimits{});
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].identity, QStringLiteral("2063-7500-S1-Hallo zusammen"));
    EXPECT_EQ(groups[0].speaker, QStringLiteral("S1"));
    EXPECT_EQ(speakers::roundedMilliseconds(-0.0015), -2);
}

TEST(SpeechGroups, SamplesTakeAtMostThreeAndAHalfSecondsOfEachGroupWithinTheBudget) {
    testing_support::TempFolder dir;
    // 60 s: each second's value tells where it was read from.
    std::vector<float> ramp;
    for (int s = 0; s < 60; ++s)
        for (int i = 0; i < 16000; ++i) ramp.push_back(0.01f * float(s + 1) * ((i % 2) ? 1.0f : -1.0f));
    const QString mono16 = speaker_audio::writeWav(dir.file("ramp.wav"), ramp);
    struct Case {
        const char* name;
        QList<SpeechGroup> groups;
        qsizetype samples;
        float firstValue;
    };
    auto g = [](double a, double b) { return SpeechGroup{QStringLiteral("A"), a, b, QString()}; };
    const Case cases[] = {
        {"three long groups fill the budget with 3.5 + 3.5 + 3.0 s", {g(40, 58), g(0, 18), g(20, 38)}, 160000, 0.01f},
        {"one group of 5 s gives 3.5 s", {g(10, 15)}, 56000, 0.11f},
        {"a group before the start is read from the beginning, its full length", {g(-0.5, 2)}, 40000, 0.01f},
        {"a group after the end is skipped", {g(70, 80)}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto samples = speakers::speechGroupSamples(mono16, c.groups, 10);
        ASSERT_TRUE(samples) << samples.errorMessage().toStdString();
        if (c.samples == 0) {
            EXPECT_FALSE(samples->has_value());
            continue;
        }
        ASSERT_TRUE(samples->has_value());
        EXPECT_NEAR(double((*samples)->size()), double(c.samples), 2);
        EXPECT_NEAR(std::abs((*samples)->at(1)), c.firstValue, 1e-3);
    }
    // The three groups in time order: 0–3.5 s, 20–23.5 s, 40–43 s.
    auto three = speakers::speechGroupSamples(mono16, cases[0].groups, 10);
    EXPECT_NEAR(std::abs((**three)[56000 + 1]), 0.21f, 1e-3);
    EXPECT_NEAR(std::abs((**three)[112000 + 1]), 0.41f, 1e-3);
}

TEST(SpeechGroups, SamplesAreResampledAndSilenceOrNothingIsNoSamplesWhileAMissingFileIsAnError) {
    testing_support::TempFolder dir;
    const QString stereo44 = speaker_audio::writeWav(dir.file("tone44.wav"), speaker_audio::tones({{440, 6}}, 44100), 44100, 2);
    const QString silent = speaker_audio::writeWav(dir.file("silent.wav"), speaker_audio::tones({{0, 6}}));
    const QList<SpeechGroup> groups{{QStringLiteral("A"), 0.5, 5.5, QString()}};

    auto resampled = speakers::speechGroupSamples(stereo44, groups, 10);
    ASSERT_TRUE(resampled && resampled->has_value());
    EXPECT_NEAR(double((*resampled)->size()), 56000.0, 50);  // 3.5 s at 16 kHz, one channel
    double energy = 0;
    for (float v : **resampled) energy += double(v) * v;
    EXPECT_NEAR(energy / double((*resampled)->size()), 0.08, 0.01);  // a sine of 0.4: mean square 0.08

    auto quiet = speakers::speechGroupSamples(silent, groups, 10);
    ASSERT_TRUE(quiet);
    EXPECT_FALSE(quiet->has_value());
    auto noBudget = speakers::speechGroupSamples(stereo44, groups, 0);
    ASSERT_TRUE(noBudget);
    EXPECT_FALSE(noBudget->has_value());
    EXPECT_FALSE(speakers::speechGroupSamples(dir.file("missing.wav"), groups, 10));
}

}  // namespace
