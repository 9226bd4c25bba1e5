// The kit's ways of giving way to a narrow column, each in a column too narrow for its text and
// in a wide one: the layout check finds nothing cut in either, and each keeps its whole text
// where a person can read it (wrapped, or as the tooltip of a shortened one).

#include "ui/kit/eliding.h"
#include "ui/kit/layout_check.h"
#include "ui/kit/pill_button.h"
#include "ui/kit/sharing_row.h"
#include "ui/kit/wrapping_check_box.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kModel = QStringLiteral("Parakeet v3 · Mehrsprachig (Ripplevox/ggml)");
const QString kExport = QStringLiteral("Ausführliche Zusammenfassung exportieren …");

QString problemsOf(QWidget* w) { return ui_testing::layoutProblemTexts(w).join(QLatin1Char('\n')); }

}  // namespace

TEST(GivingWay, EachWayHoldsItsTextInANarrowAndAWideColumn) {
    QWidget column;
    column.setAccessibleName(QStringLiteral("Spalte"));
    auto* v = new QVBoxLayout(&column);
    auto* check = new ui::kit::WrappingCheckBox(kModel);
    auto* button = new ui::kit::WrappingPushButton(QIcon(), kExport);
    auto* pills = new QWidget;
    auto* row = new ui::kit::SharingRowLayout(pills, 8);
    auto* sources = new ui::kit::PillButton(QStringLiteral("waveform"), QStringLiteral("Quellen"));
    sources->setPillMenu(new QMenu(sources));
    auto* import = new ui::kit::PillButton(QStringLiteral("square.and.arrow.down"), QStringLiteral("Importieren"));
    import->setPillMenu(new QMenu(import));
    row->addWidget(sources);
    row->addWidget(import);
    auto* label = new QLabel;
    ui::kit::elideLabelText(label, QStringLiteral("Dr. Anna-Katharina Berger-Hohenstein"));
    auto* combo = new QComboBox;
    combo->addItem(kModel);
    ui::kit::elideWhenNarrow(combo);
    for (QWidget* w : {static_cast<QWidget*>(check), static_cast<QWidget*>(button), pills, static_cast<QWidget*>(label), static_cast<QWidget*>(combo)})
        v->addWidget(w);
    v->addStretch(1);
    column.resize(200, 600);
    column.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));

    // Narrow: the check box and the button wrap, the pills stand one under another, the name
    // and the picker's entry are shortened.
    QTest::qWait(20);
    EXPECT_TRUE(problemsOf(&column).isEmpty()) << problemsOf(&column).toStdString();
    EXPECT_GT(check->height(), 1.5 * check->fontMetrics().height());
    EXPECT_GT(button->height(), 2 * button->fontMetrics().height());
    EXPECT_FALSE(row->fitsInOneRow(pills->width()));
    EXPECT_GT(import->y(), sources->y());
    EXPECT_EQ(import->width(), pills->width());
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_EQ(label->toolTip(), QStringLiteral("Dr. Anna-Katharina Berger-Hohenstein"));
    EXPECT_EQ(combo->toolTip(), kModel);

    // Wide: one line each, the pills side by side in equal halves, the whole name.
    column.resize(900, 600);
    QTest::qWait(20);
    EXPECT_TRUE(problemsOf(&column).isEmpty()) << problemsOf(&column).toStdString();
    EXPECT_LT(check->height(), 2 * check->fontMetrics().height());
    EXPECT_TRUE(row->fitsInOneRow(pills->width()));
    EXPECT_EQ(import->y(), sources->y());
    EXPECT_NEAR(import->width(), sources->width(), 1);
    EXPECT_EQ(label->text(), QStringLiteral("Dr. Anna-Katharina Berger-Hohenstein"));
}

// A label beside a count, with the row's room after them: shortened while the row is narrow, whole
// again once it is wide, and a longer text given to it while it is short is shown as far as the
// row has room, not only as wide as the text before it was.
TEST(GivingWay, AShortenedLabelInARowGrowsBackWhenTheRowWidens) {
    QWidget row;
    auto* h = new QHBoxLayout(&row);
    auto* label = new ui::kit::ElidingLabel;
    auto* count = new QLabel(QStringLiteral("12 Aufnahmen"));
    count->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    h->addWidget(label);
    h->addWidget(count);
    h->addStretch(1);
    const QString name = QStringLiteral("Kundengespräche und Abstimmungen mit den Partnern");
    ui::kit::elideLabelText(label, QStringLiteral("Alle"));
    row.resize(700, 60);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    QTest::qWait(20);
    ui::kit::elideLabelText(label, name);
    QTest::qWait(20);
    EXPECT_EQ(label->text(), name);

    row.resize(220, 60);
    QTest::qWait(20);
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_TRUE(problemsOf(&row).isEmpty()) << problemsOf(&row).toStdString();
    row.resize(700, 60);
    QTest::qWait(20);
    EXPECT_EQ(label->text(), name);
    EXPECT_EQ(label->toolTip(), name);
}

// A search match in two lines of a narrow row: the match begins in the first line wherever it
// lies in the text, "…" marks what is left out on either side, and a word cut at the front is
// left out whole where there is another before the match.
TEST(GivingWay, LinesAroundAMatchShowItInTheFirstLine) {
    const QFont font;
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("x")) * 40;
    const QString words = QStringLiteral("Die Abstimmung zwischen der Agentur und dem Vorstand über das Budget wurden besprochen. ");
    const QString after = QStringLiteral("Punkt zwei: die Termine der Herbstkampagne stehen, die Plakate gehen in der zweiten Woche in den "
                                         "Druck, und die Anzeigen folgen eine Woche später in allen drei Städten der Region.");
    struct Case {
        const char* what;
        QString text;
        QString match;
        bool cutBefore, cutAfter;  // the text is itself an excerpt
        bool ellipsisFirst, ellipsisLast;
    };
    const Case cases[] = {
        {"at the start", after, QStringLiteral("Punkt"), false, false, false, true},
        {"far in", words + after, QStringLiteral("Punkt"), false, false, true, true},
        {"short, whole", QStringLiteral("Das Budget steht."), QStringLiteral("Budget"), false, false, false, false},
        {"short, of a longer text", QStringLiteral("Das Budget steht."), QStringLiteral("Budget"), true, true, true, true},
        {"after one long word", QString(60, QLatin1Char('w')) + QStringLiteral(" Punkt"), QStringLiteral("Punkt"), false, false, true, false},
        {"inside one long word", QString(60, QLatin1Char('w')) + QStringLiteral("Punkt"), QStringLiteral("Punkt"), false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype start = c.text.indexOf(c.match);
        ASSERT_GE(start, 0);
        const QStringList lines = ui::kit::linesAround(c.text, start, font, width, 2, c.cutBefore, c.cutAfter);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_LE(lines.size(), 2);
        EXPECT_TRUE(lines.first().contains(c.match)) << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(lines.first().startsWith(QChar(0x2026)), c.ellipsisFirst) << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), c.ellipsisLast) << lines.join(QLatin1Char('|')).toStdString();
        for (const QString& line : lines) EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), width) << line.toStdString();
        if (QString::fromUtf8(c.what) == QLatin1String("far in")) {
            // A word cut at the front is left out: the line goes on from the start of a word.
            const qsizetype from = c.text.indexOf(lines.first().mid(1, 8));
            ASSERT_GT(from, 0);
            EXPECT_EQ(c.text.at(from - 1), QLatin1Char(' ')) << lines.first().toStdString();
        }
    }
}
