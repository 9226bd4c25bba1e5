/*
 * Checks the cutting of an audio recording and the choice among its versions, with a fake player
 * in place of real sound. The range arithmetic is tested on its own first. Then come the edit
 * sheet's sliders, keys, wheel and range strip, which all move one shared range that the summary
 * text and the preview follow. SheetHost records what the sheet reports, so a test acts on the
 * widgets and then reads the outcome. Controls are found by their German accessible names, so
 * renaming one breaks these tests. The versions sheet is given a whole list at a time and reports
 * a restore by id.
 */
#include "common/testing.h"
#include "fake_player.h"
#include "ui/audio/audio_edit_range.h"
#include "ui/audio/audio_edit_sheet.h"
#include "ui/audio/audio_versions_sheet.h"
#include "ui/common/ui_testing.h"
#include "platform/interface_language.h"
#include "ui/kit/formats.h"
#include "ui/kit/views.h"

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <cmath>
#include <gtest/gtest.h>

using namespace ui::audio;
using audio_testing::FakePlayer;
using audio_testing::FakePlayerLog;
using platform::audio::AudioEditOperation;
using platform::audio::AudioEditSelection;
using ui_testing::findByName;

namespace {

// A made-up waveform of 220 bars, the same on each run because the picture test compares the drawn
// sheet with a stored image. The floor of 0.04 keeps silent places visible: at i = 0 the sine
// product is 0, and the bar becomes 0.04.
QList<double> speechSamples() {
    QList<double> samples;
    for (int i = 0; i < 220; ++i)
        samples << std::max(0.04, std::pow(std::abs(std::sin(i * 0.09) * std::sin(i * 0.23 + 1)), 1.3));
    return samples;
}

// One edit sheet over a window of its own, with its answers kept in members. The callbacks hold
// this object's address, so a host must stay where it was built and be neither copied nor moved.
struct SheetHost {
    QMainWindow window;
    std::shared_ptr<FakePlayerLog> log = std::make_shared<FakePlayerLog>();
    std::optional<AudioEditSelection> applied;
    int cancelled = 0;
    AudioEditSheet* sheet = nullptr;
    // The cast holds because the factory handed to the sheet makes nothing but FakePlayers.
    FakePlayer* preview() { return static_cast<FakePlayer*>(sheet->previewPlayer()); }

    explicit SheetHost(double duration, QList<double> samples = speechSamples()) {
        window.resize(800, 700);
        window.show();
        AudioEditRequest request;
        request.audioPath = QStringLiteral("/rec/a.m4a");
        request.duration = duration;
        request.samples = std::move(samples);
        // The sheet reports through two callbacks: an applied selection is stored, while cancels
        // are counted, so a test can tell one cancel from two. The factory gives each player it
        // makes the same log and the recording's duration.
        sheet = new AudioEditSheet(&window, request, [this](AudioEditSelection s) { applied = s; }, [this] { ++cancelled; },
                                   [this, duration] { return std::make_unique<FakePlayer>(log, duration); });
        sheet->present();
    }
    QPushButton* apply() { return findByName<QPushButton>(sheet, QStringLiteral("Schnitt anwenden")); }
    QSlider* slider(const char* name) { return findByName<QSlider>(sheet, QString::fromUtf8(name)); }
    QString summary() { return findByName<QLabel>(sheet, QStringLiteral("Markierter Bereich"))->text(); }
};

}  // namespace

// A range may be applied when the recording is longer than 0.25 s and at least 0.25 s would be
// left after the cut. Removing 0.1 to 9.95 from 10 s leaves 0.15 s and is refused; trimming before
// 9.75 leaves exactly 0.25 s and is allowed.
TEST(AudioEditRange, TheApplyRuleAndTheCascade) {
    struct Case {
        double duration;
        double start;
        double end;
        AudioEditOperation operation;
        bool canApply;
    };
    const Case cases[] = {
        {10, 0, 10, AudioEditOperation::trimBefore, true},
        {10, 0.1, 9.95, AudioEditOperation::removeSelection, false},  // 0.15 s would be left
        {10, 1, 2, AudioEditOperation::removeSelection, true},
        {10, 9.75, 10, AudioEditOperation::trimBefore, true},
        {10, 0, 0.25, AudioEditOperation::trimAfter, true},
        {0.25, 0, 0.25, AudioEditOperation::trimBefore, false},  // 0.25 s or less is never edited
        {0.2, 0, 0.2, AudioEditOperation::trimAfter, false},
    };
    for (const Case& c : cases) {
        AudioEditRange range(c.duration);
        range.setOperation(c.operation);
        // With false the boundaries push each other instead of being held apart, as the
        // slider-like calls further down are. Each case therefore states both ends itself, on a
        // fresh range.
        range.setEnd(c.end, false);
        range.setStart(c.start, false);
        EXPECT_EQ(range.canApply(), c.canApply) << c.duration << " " << c.start << "-" << c.end;
    }

    AudioEditRange range(10);
    range.setStart(9.9);  // the slider holds it at end - 0.25
    EXPECT_DOUBLE_EQ(range.start(), 9.75);
    // A drag to x = 1000 on a strip 100 wide is far past its right edge and meets the same limit
    // as the slider, 10 - 0.25 = 9.75.
    range.dragStart(1000, 100);
    EXPECT_DOUBLE_EQ(range.start(), 9.75);
    range.setStart(2);
    range.dragEnd(0, 100);  // left of the start: start + 0.25
    EXPECT_DOUBLE_EQ(range.end(), 2.25);
    EXPECT_DOUBLE_EQ(range.start(), 2);
    // A start moved past the end pushes the end, and a pushed end at the duration pulls the start back.
    range.setStart(9.9, false);
    // The end stood at 2.25. A start of 9.9 would need an end of 10.15 to keep 0.25 s, which the
    // recording does not have, so the end settles at 10 and the start goes back to 9.75.
    EXPECT_DOUBLE_EQ(range.end(), 10);
    EXPECT_DOUBLE_EQ(range.start(), 9.75);

    // A recording shorter than 0.25 s uses its own length as the minimum. That leaves neither
    // slider room to move: the start can reach at most 0.2 - 0.2 = 0, and the end at least 0.2.
    AudioEditRange tiny(0.2);
    EXPECT_DOUBLE_EQ(tiny.minimumLength(), 0.2);
    EXPECT_DOUBLE_EQ(tiny.startSliderMaximum(), 0);
    EXPECT_DOUBLE_EQ(tiny.endSliderMinimum(), 0.2);
}

TEST(AudioEditSheet, OpensOnTheWholeRecordingAndAppliesWithReturn) {
    SheetHost host(10);
    EXPECT_EQ(host.summary(), QStringLiteral("00:00 – 00:10 · markiert: 00:10"));
    EXPECT_EQ(findByName<QComboBox>(host.sheet, QStringLiteral("Aktion"))->currentText(), QStringLiteral("Davor kürzen"));
    EXPECT_EQ(findByName<QLabel>(host.sheet, QStringLiteral("Beschreibung der Aktion"))->text(),
              QStringLiteral("Alles vor dem markierten Bereich wird entfernt."));
    ASSERT_NE(host.apply(), nullptr);
    EXPECT_TRUE(host.apply()->isEnabled());

    // The sliders count in milliseconds, so 9900 asks for 9.9 s and is held at 9.75 s by the end
    // at 10 s.
    host.slider("Von")->setValue(9900);
    EXPECT_DOUBLE_EQ(host.sheet->range().start(), 9.75);
    // The clock texts drop fractions of a second: 9.75 s reads 00:09 and the marked 0.25 s reads
    // 00:00.
    EXPECT_EQ(host.summary(), QStringLiteral("00:09 – 00:10 · markiert: 00:00"));
    // The start goes back first. While it stands at 9.75 s, an end of 2 s would be held at 10 s.
    host.slider("Von")->setValue(1000);
    host.slider("Bis")->setValue(2000);
    // The third entry, index 2, is the removal of the marked part, as the applied selection below
    // confirms.
    findByName<QComboBox>(host.sheet, QStringLiteral("Aktion"))->setCurrentIndex(2);
    EXPECT_TRUE(host.apply()->isEnabled());
    QTest::keyClick(host.sheet, Qt::Key_Return);
    ASSERT_TRUE(host.applied);
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(*host.applied, (AudioEditSelection{1, 2, AudioEditOperation::removeSelection}));
    EXPECT_FALSE(host.sheet->isVisible());
    EXPECT_EQ(host.cancelled, 0);
}

// At 85 s the end reads 01:25, so the texts also cover a full minute. After two steps to the right
// the marked length is 85 - 2 = 83 s, shown as 01:23.
TEST(AudioEditSheet, TheArrowKeysMoveTheBoundariesBySeconds) {
    SheetHost host(85);
    QSlider* from = host.slider("Von");
    QSlider* to = host.slider("Bis");
    ASSERT_TRUE(from && to);
    from->setFocus();
    QTest::keyClick(from, Qt::Key_Right);
    QTest::keyClick(from, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(host.sheet->range().start(), 2.0) << "each press moves the start by a second the clock shows";
    EXPECT_EQ(host.summary(), QStringLiteral("00:02 – 01:25 · markiert: 01:23"));
    QTest::keyClick(from, Qt::Key_Left);
    EXPECT_DOUBLE_EQ(host.sheet->range().start(), 1.0);
    to->setFocus();
    // Page down lowers the value, here from 85 to 75 s.
    QTest::keyClick(to, Qt::Key_PageDown);
    EXPECT_DOUBLE_EQ(host.sheet->range().end(), 75.0) << "a page is ten seconds";
}

// "Audio bearbeiten" opens with the focus off its sliders: three turns of the wheel over "Von", as
// the pointer passes on its way, leave the cut's start at 0; once the person clicked "Von" (on its
// handle, which moves nothing), the wheel moves it.
TEST(AudioEditSheet, TheWheelOverVonMovesTheStartOnlyOnceThePersonClickedIt) {
    SheetHost host(60);
    // A widget has the keyboard focus only in an active window, so without this wait the focus
    // checks below would say nothing about the sheet.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.sheet));
    QSlider* from = host.slider("Von");
    ASSERT_TRUE(from);
    EXPECT_FALSE(from->hasFocus()) << "the sheet opens with the focus on "
                                   << (QApplication::focusWidget() ? QApplication::focusWidget()->accessibleName().toStdString() : "nothing");
    // The same three turns move the start further down once the slider has the focus. The 0 here
    // thus comes from the missing focus and not from the slider being at its limit.
    for (int i = 0; i < 3; ++i) ui_testing::turnWheel(from, from->rect().center(), 1);
    EXPECT_DOUBLE_EQ(host.sheet->range().start(), 0.0);

    // QSlider keeps its own filling of this option protected, so the test copies the slider's
    // state by hand. The style needs range, position and direction to say where the handle is
    // drawn.
    QStyleOptionSlider option;
    option.initFrom(from);
    option.orientation = from->orientation();
    option.minimum = from->minimum();
    option.maximum = from->maximum();
    option.sliderPosition = from->sliderPosition();
    option.sliderValue = from->value();
    option.singleStep = from->singleStep();
    option.pageStep = from->pageStep();
    option.upsideDown = from->invertedAppearance();
    option.subControls = QStyle::SC_All;
    const QRect handle = from->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, from);
    // The click lands on the centre of the handle, because a click on the groove could itself
    // change the value and hide what the wheel does.
    QTest::mouseClick(from, Qt::LeftButton, {}, handle.center());
    EXPECT_TRUE(from->hasFocus());
    EXPECT_DOUBLE_EQ(host.sheet->range().start(), 0.0);
    for (int i = 0; i < 3; ++i) ui_testing::turnWheel(from, from->rect().center(), 1);
    // Just the direction is checked, since the distance per turn also depends on the desktop's
    // scroll settings.
    EXPECT_GT(host.sheet->range().start(), 0.0);
}

TEST(AudioEditSheet, DraggingTheStartHandleStopsBeforeTheEnd) {
    SheetHost host(10);
    auto* strip = findByName<AudioRangeStrip>(host.sheet, QStringLiteral("Markierter Audiobereich"));
    ASSERT_NE(strip, nullptr);
    // The start line is at the left edge when the sheet opens, so a press at x = 1 takes hold of
    // it. The drag then goes to the far edge, where the end line is.
    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(1, strip->height() / 2));
    QTest::mouseMove(strip, QPoint(strip->width() - 1, strip->height() / 2));
    QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(strip->width() - 1, strip->height() / 2));
    EXPECT_DOUBLE_EQ(host.sheet->range().start(), 9.75);
    EXPECT_DOUBLE_EQ(host.sheet->range().end(), 10);
    // A press away from the lines moves nothing.
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->width() / 3, 10));
    EXPECT_DOUBLE_EQ(host.sheet->range().start(), 9.75);
}

TEST(AudioEditSheet, AShortRecordingAndNoWaveform) {
    // 0.2 s is below the usual minimum and the sample list is empty, so the sheet must open
    // without a waveform and with its sliders fixed at 0 and 200 ms.
    SheetHost host(0.2, {});
    EXPECT_FALSE(host.apply()->isEnabled());
    EXPECT_EQ(host.slider("Bis")->minimum(), 200);
    EXPECT_EQ(host.slider("Von")->maximum(), 0);
    QTest::keyClick(host.sheet, Qt::Key_Escape);
    EXPECT_EQ(host.cancelled, 1);
    EXPECT_FALSE(host.applied);
}

// The stop position is taken when the preview starts; moving the end slider during playback leaves
// it alone.
TEST(AudioEditSheet, ThePreviewStopsAtTheEndItStartedWith) {
    SheetHost host(10);
    host.slider("Von")->setValue(2000);
    host.slider("Bis")->setValue(6000);
    auto* preview = findByName<QToolButton>(host.sheet, QStringLiteral("Markierten Bereich anhören"));
    ASSERT_NE(preview, nullptr);
    preview->click();
    EXPECT_TRUE(host.sheet->isPreviewing());
    EXPECT_DOUBLE_EQ(host.preview()->position(), 2);
    EXPECT_EQ(host.preview()->stopPosition(), std::optional<double>(6));
    host.slider("Bis")->setValue(8000);
    EXPECT_EQ(host.preview()->stopPosition(), std::optional<double>(6));
    // From 2 s, 4.5 s more would reach 6.5 s, but the player halts at the stop position of 6 s.
    host.preview()->advance(4.5);
    EXPECT_FALSE(host.sheet->isPreviewing());
    EXPECT_DOUBLE_EQ(host.preview()->position(), 6);
    // The button is named after what it will do next, so it is looked up again by name after each
    // change of state.
    EXPECT_NE(findByName<QToolButton>(host.sheet, QStringLiteral("Markierten Bereich anhören")), nullptr);
    // Again, then stopped by its button, and by "Schnitt anwenden".
    findByName<QToolButton>(host.sheet, QStringLiteral("Markierten Bereich anhören"))->click();
    // A second preview starts over at the marked start, not at 6 s where the first one ended.
    EXPECT_DOUBLE_EQ(host.preview()->position(), 2);
    findByName<QToolButton>(host.sheet, QStringLiteral("Vorschau stoppen"))->click();
    EXPECT_FALSE(host.preview()->isPlaying());
    findByName<QToolButton>(host.sheet, QStringLiteral("Markierten Bereich anhören"))->click();
    host.apply()->click();
    EXPECT_FALSE(host.preview()->isPlaying());
    EXPECT_TRUE(host.applied);
}

TEST(AudioEditSheet, PictureWithARangeMarked) {
    platform::language::applyInterfaceLanguage();
    SheetHost host(10);
    host.slider("Von")->setValue(2000);
    host.slider("Bis")->setValue(6000);
    // Lets pending layout and slider updates take effect before the sheet is grabbed as an image.
    QCoreApplication::processEvents();
    // At the size the sheet opens at.
    EXPECT_GE(host.sheet->width(), host.sheet->minimumWidth());
    EXPECT_GE(host.sheet->height(), host.sheet->minimumHeight());
    EXPECT_TRUE(ui_testing::matchesReference(host.sheet->grab().toImage(), QStringLiteral("docs/audio-edit.png")));
}

// ---- Versions -----------------------------------------------------------------------------------

namespace {
// Builds a version with a random id, so a restored id identifies one row. An omitted status stays
// empty, which the sheet treats as restorable.
records::AudioVersionPayload version(qint64 number, bool original, bool active, double seconds, std::optional<QString> status = {}) {
    records::AudioVersionPayload v;
    v.id = QUuid::createUuid();
    v.versionNumber = number;
    v.isOriginal = original;
    v.isActive = active;
    v.durationSeconds = seconds;
    v.createdAt = QDateTime(QDate(2026, 3, 14), QTime(9, 30), QTimeZone::utc());
    v.status = status;
    return v;
}

// Titles in the order of the child widgets, which the test reads as the order of rows. isVisibleTo
// leaves out labels hidden within the sheet, whether or not the sheet itself is on screen.
QStringList titles(QWidget* sheet) {
    QStringList out;
    for (auto* label : sheet->findChildren<QLabel*>()) {
        if (label->accessibleName() == QStringLiteral("Titel") && label->isVisibleTo(sheet)) out << label->text();
    }
    return out;
}
}  // namespace

TEST(AudioVersionsSheet, LatestFirstTheActiveMarkedAndRestoreElsewhere) {
    QMainWindow window;
    window.show();
    QList<QUuid> restored;
    auto* sheet = new AudioVersionsSheet(&window, [&](QUuid id) { restored << id; });
    const auto original = version(1, true, false, 12.5);
    const auto second = version(2, false, false, 12.4);
    const auto third = version(3, false, true, 9);
    // Handed over as 1, 3, 2, so the order 3, 2, 1 expected below must come from the sheet.
    sheet->setVersions({original, third, second});
    sheet->present();
    QCoreApplication::processEvents();
    EXPECT_EQ(titles(sheet), (QStringList{QStringLiteral("Bearbeitete Fassung 3"), QStringLiteral("Bearbeitete Fassung 2"),
                                          QStringLiteral("Originalaufnahme")}));
    // Lengths are rounded to whole seconds: 12.5 becomes 13 and 12.4 becomes 12.
    EXPECT_TRUE(audioVersionDetail(original).endsWith(QStringLiteral(" · 13 s")));
    EXPECT_TRUE(audioVersionDetail(second).endsWith(QStringLiteral(" · 12 s")));
    // The date as every screen of the program writes it.
    auto late = second;
    // Without a time zone this is local time, so the expected text is the same wherever the test
    // runs.
    late.createdAt = QDateTime(QDate(2026, 12, 28), QTime(14, 53));
    EXPECT_EQ(audioVersionDetail(late), QStringLiteral("28. Dez. 2026, 14:53 · 12 s"));
    // Collected afresh on each call, because a new list of versions may replace the rows and their
    // buttons.
    const auto buttons = [&] {
        QList<QPushButton*> out;
        for (auto* b : sheet->findChildren<QPushButton*>())
            if (b->accessibleName() == QStringLiteral("Wiederherstellen") && b->isVisibleTo(sheet)) out << b;
        return out;
    };
    ASSERT_EQ(buttons().size(), 2);  // none on the active row
    // Version 3 is active and has no button, so the first one belongs to version 2.
    buttons()[0]->click();
    ASSERT_EQ(restored.size(), 1);
    EXPECT_EQ(restored[0], second.id);
    EXPECT_TRUE(sheet->isVisible());  // restoring does not close it

    // While a restore runs, no other can be started: each restore button is disabled.
    sheet->setRestoring(true);
    QCoreApplication::processEvents();
    for (auto* b : buttons()) EXPECT_FALSE(b->isEnabled());
    sheet->setRestoring(false);
    // A queued version keeps its button but cannot be restored, while a ready one can. Version 2
    // is active and again has no button, which leaves 3 and then 1.
    sheet->setVersions({version(1, true, false, 5, QStringLiteral("queued")), version(2, false, true, 5, QStringLiteral("queued")),
                        version(3, false, false, 5, QStringLiteral("ready"))});
    QCoreApplication::processEvents();
    const auto now = buttons();
    ASSERT_EQ(now.size(), 2);
    EXPECT_TRUE(now[0]->isEnabled());   // version 3, ready
    EXPECT_FALSE(now[1]->isEnabled());  // version 1, queued

    // An empty list brings up the empty state in place of rows, and the sheet can still be closed.
    sheet->setVersions({});
    QCoreApplication::processEvents();
    EXPECT_NE(findByName<ui::kit::EmptyStateView>(sheet, QStringLiteral("Keine Audiofassungen")), nullptr);
    EXPECT_TRUE(titles(sheet).isEmpty());
    findByName<QPushButton>(sheet, QStringLiteral("Fertig"))->click();
    EXPECT_FALSE(sheet->isVisible());
}
