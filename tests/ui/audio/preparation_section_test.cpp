/*
 * Publishes preparation states on a runtime link and checks which texts and progress values the
 * section shows for them, then clicks the switch and checks that the change travels back to the
 * link.
 */
#include "ui/audio/waveform_preparation_section.h"
#include "ui/common/ui_testing.h"
#include "ui/shared/runtime_link.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <gtest/gtest.h>

using ui::WaveformPreparationState;
using ui_testing::findByName;

namespace {
// Collects the visible labels in the order findChildren returns them, so the expected lists depend
// on order as well as content. Hidden labels may keep old text and are left out.
QStringList shownTexts(QWidget* root) {
    QStringList out;
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root)) out << label->text();
    return out;
}
}  // namespace

TEST(WaveformPreparationSection, ShowsWhatThePreparationPublishes) {
    ui::RuntimeLink link;
    ui::audio::WaveformPreparationSection section(link);
    section.show();
    const QString note = QStringLiteral(
        "Wenn Quillbergcast geöffnet ist, werden Waveforms für vorhandene Audiodateien im Hintergrund vorbereitet. Die Audiodateien "
        "bleiben unverändert; fehlende Dateien werden übersprungen.");
    // Off: the switch and the note only, whatever the counts say.
    link.setWaveformPreparation({false, true, 3, 10, 2, QStringLiteral("a.m4a"), 0.5});
    // The counts, the file name and a running pass are filled in on purpose: with the switch off,
    // none of them may show.
    EXPECT_EQ(shownTexts(&section), QStringList{note});
    EXPECT_FALSE(findByName<QCheckBox>(&section, QStringLiteral("Waveforms im Hintergrund vorbereiten"))->isChecked());

    struct Case {
        WaveformPreparationState state;
        QStringList texts;
    };
    // The first two cases differ only in the second flag. With zero files a running pass stays
    // silent, and a finished one says that none were found.
    const Case cases[] = {
        {{true, true, 0, 0, 0, std::nullopt, 0}, {note}},  // a pass without files: nothing below the note yet
        {{true, false, 0, 0, 0, std::nullopt, 0}, {note, QStringLiteral("Keine lokalen Audiodateien gefunden.")}},
        {{true, true, 3, 10, 0, QStringLiteral("besprechung.m4a"), 0.4},
         {note, QStringLiteral("Wird vorbereitet: besprechung.m4a"), QStringLiteral("3 von 10 Audiodateien vorbereitet")}},
        {{true, false, 9, 10, 1, std::nullopt, 0},
         {note, QStringLiteral("9 von 10 Audiodateien vorbereitet"), QStringLiteral("1 Audiodateien konnten nicht verarbeitet werden.")}},
    };
    for (const Case& c : cases) {
        link.setWaveformPreparation(c.state);
        EXPECT_EQ(shownTexts(&section), c.texts);
    }
    link.setWaveformPreparation({true, true, 3, 10, 0, QStringLiteral("besprechung.m4a"), 0.4});
    // Both bars count in thousandths: 3 of 10 files gives 300, and 0.4 of the current file gives
    // 400.
    EXPECT_EQ(findByName<QProgressBar>(&section, QStringLiteral("Fortschritt der Vorbereitung"))->value(), 300);
    EXPECT_EQ(findByName<QProgressBar>(&section, QStringLiteral("Fortschritt der Datei"))->value(), 400);

    // The switch goes to the link.
    findByName<QCheckBox>(&section, QStringLiteral("Waveforms im Hintergrund vorbereiten"))->click();
    // The last state was switched on, so one click turns it off. The section then falls back to
    // the note by itself, with no new state set by the test.
    EXPECT_FALSE(link.waveformPreparation().enabled);
    EXPECT_EQ(shownTexts(&section), QStringList{note});
}
