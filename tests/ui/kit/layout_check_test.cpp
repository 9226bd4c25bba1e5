// The layout check on small screens made for it: what it must find (a cut text of each kind of
// control, a child outside its parent, sideways scrolling, overlapping siblings) and what it must
// leave alone (a screen laid out at its own size, shortened texts that carry the whole one,
// hidden widgets, marked overlays and sideways scrolling).

#include "ui/kit/layout_check.h"
#include "ui/kit/layout_marks.h"
#include "ui/kit/views.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

using ui_testing::LayoutProblem;
using ui_testing::layoutProblems;

namespace {

// The text ends in "…" by itself. A widget that shows it whole and has no accessible name does not
// count as shortened, because the check compares against the accessible name.
const QString kLong = QStringLiteral("Ausführliche Zusammenfassung exportieren …");

// Builds an empty top-level window for a test, which owns it and, through Qt's parent links, the
// children put into it. The accessible name turns up as "in Probe" in the reported names. A child
// added after show() stays hidden until it is shown itself or a layout shows it from the event
// loop. The exposure test is an EXPECT because gtest's ASSERT macros need a function that returns
// void.
std::unique_ptr<QWidget> shownWindow(QSize size) {
    auto w = std::make_unique<QWidget>();
    w->setAccessibleName(QStringLiteral("Probe"));
    w->resize(size);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    return w;
}

// One described problem per line, so that a failed expectation tells which widgets were found and
// not just how many; an empty list gives an empty string.
QString all(const QList<LayoutProblem>& problems) {
    QStringList out;
    for (const auto& p : problems) out << p.describe();
    return out.join(QLatin1Char('\n'));
}

}  // namespace

TEST(LayoutCheck, AScreenLaidOutAtItsOwnSizeHasNoProblems) {
    auto window = shownWindow({10, 10});
    auto* v = new QVBoxLayout(window.get());
    v->addWidget(new QLabel(kLong));
    auto* wrapped = new QLabel(kLong + QStringLiteral(" und noch viel mehr Text, der umbrechen darf, weil er lang ist."));
    wrapped->setWordWrap(true);
    v->addWidget(wrapped);
    auto* button = new QPushButton(kLong);
    // The icon makes measureButton add the icon's width and 4 px to the text, so the button has to
    // be laid out with room for both.
    button->setIcon(window->style()->standardIcon(QStyle::SP_DialogSaveButton));
    v->addWidget(button);
    v->addWidget(new QPushButton(QStringLiteral("OK")));
    v->addWidget(new QCheckBox(QStringLiteral("Parakeet V3 Multilingual (NVIDIA, 600 M Parameter)")));
    v->addWidget(new QRadioButton(QStringLiteral("Whisper Large V3 Turbo")));
    auto* tool = new QToolButton;
    tool->setText(QStringLiteral("Importieren"));
    tool->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tool->setPopupMode(QToolButton::InstantPopup);
    // The menu is a child of the button but a window of its own, so the walk passes over it.
    tool->setMenu(new QMenu(tool));
    v->addWidget(tool);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("Kurz"), QStringLiteral("Whisper Large V3 Turbo (mehrsprachig)")});
    // The check measures the current entry alone, so the long one is chosen here; with "Kurz"
    // current, the width would hardly be tested.
    combo->setCurrentIndex(1);
    v->addWidget(combo);
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(QStringLiteral("Adresse oder Ort suchen"));
    edit->setClearButtonEnabled(true);
    v->addWidget(edit);
    auto* hidden = new QLabel(kLong + kLong + kLong);
    // At 20 px this label would be reported as cut if it were looked at; it must be hidden for the
    // list to stay empty.
    hidden->setFixedWidth(20);
    v->addWidget(hidden);
    hidden->hide();
    window->resize(460, 640);
    // Lets the event loop run, so the layout can show the widgets added to the visible window and
    // give them their places before they are measured.
    QTest::qWait(20);
    EXPECT_TRUE(layoutProblems(window.get()).isEmpty()) << all(layoutProblems(window.get())).toStdString();
}

TEST(LayoutCheck, FindsEachKindOfControlWhoseTextDoesNotFit) {
    auto window = shownWindow({900, 400});
    auto* label = new QLabel(kLong, window.get());
    label->setAccessibleName(QStringLiteral("Exporthinweis"));
    auto* button = new QPushButton(kLong, window.get());
    auto* check = new QCheckBox(QStringLiteral("Parakeet V3 Multilingual (NVIDIA, 600 M Parameter)"), window.get());
    auto* combo = new QComboBox(window.get());
    combo->addItem(QStringLiteral("Whisper Large V3 Turbo (mehrsprachig)"));
    auto* edit = new QLineEdit(window.get());
    edit->setPlaceholderText(QStringLiteral("Adresse oder Ort suchen"));
    int y = 0;
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(button), static_cast<QWidget*>(check), static_cast<QWidget*>(combo),
                       static_cast<QWidget*>(edit)}) {
        // With no layout the 90 px stay as set. Rows of 30 px at steps of 40 px keep the siblings
        // apart (0 to 29, 40 to 69 and so on); touching rows would be fine, but overlapping ones
        // would add problems of another kind to the count.
        w->setGeometry(0, y, 90, 30);
        w->show();
        y += 40;
    }
    // Problems come in the order of the window's children, which is the order of creation, so
    // index 0 is the label and index 1 the button.
    const QList<LayoutProblem> problems = layoutProblems(window.get());
    ASSERT_EQ(problems.size(), 5) << all(problems).toStdString();
    for (const auto& p : problems) {
        EXPECT_EQ(p.kind, LayoutProblem::Kind::textCut) << p.describe().toStdString();
        EXPECT_GT(p.needed, 90);
        // Not exactly 90 for each control: a line edit is credited with its inner field less 4 px,
        // while buttons and the combo box count their full width.
        EXPECT_LE(p.available, 90);
    }
    // Named by the accessible name where there is one, else by the text, with the widths.
    EXPECT_EQ(problems[0].name, QStringLiteral("QLabel „Exporthinweis“ in Probe"));
    EXPECT_TRUE(problems[0].describe().contains(QStringLiteral("needs %1 px, has 90 px").arg(problems[0].needed))) << problems[0].describe().toStdString();
    EXPECT_TRUE(problems[1].name.startsWith(QStringLiteral("QPushButton „Ausführliche"))) << problems[1].name.toStdString();

    // Given room, none of them is cut.
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(button), static_cast<QWidget*>(check), static_cast<QWidget*>(combo),
                       static_cast<QWidget*>(edit)})
        w->resize(400, 30);
    EXPECT_TRUE(layoutProblems(window.get()).isEmpty()) << all(layoutProblems(window.get())).toStdString();
}

TEST(LayoutCheck, AWrappedTextCutBelowAndAWordWiderThanItsLine) {
    auto window = shownWindow({400, 400});
    auto* wrapped = new QLabel(QStringLiteral("Diese Modelle werden nur verwendet, wenn du unten „Neu transkribieren“ startest."), window.get());
    wrapped->setWordWrap(true);
    // Each word fits into 120 px but the lines do not fit into 20 px of height, so the width test
    // passes and the height test reports.
    wrapped->setGeometry(0, 0, 120, 20);
    wrapped->show();
    auto* word = new QLabel(QStringLiteral("ripplevox:parakeet-v3-multilingual"), window.get());
    word->setWordWrap(true);
    // Word wrap does not break inside a word, so the text's ideal width stays above 80 px. The
    // generous height shows that the finding is about width alone.
    word->setGeometry(0, 100, 80, 200);
    word->show();
    const QList<LayoutProblem> problems = layoutProblems(window.get());
    ASSERT_EQ(problems.size(), 2) << all(problems).toStdString();
    EXPECT_EQ(problems[0].kind, LayoutProblem::Kind::textCutBelow);
    EXPECT_EQ(problems[0].available, 20);
    EXPECT_EQ(problems[1].kind, LayoutProblem::Kind::textCut);
    // Grown to its wrapped height, the label must still end above y = 100, where the second one
    // starts, or an overlap would be reported.
    wrapped->resize(120, wrapped->heightForWidth(120));
    word->resize(word->sizeHint().width(), 200);
    EXPECT_TRUE(layoutProblems(window.get()).isEmpty()) << all(layoutProblems(window.get())).toStdString();
}

TEST(LayoutCheck, AShortenedTextMustCarryTheWholeOneAsTooltipAndName) {
    auto window = shownWindow({400, 100});
    auto* label = new QLabel(QStringLiteral("Ausführliche Zusammen…"), window.get());
    label->setAccessibleName(kLong);
    // The label fits its shortened text, so nothing is cut and the missing tooltip is the one
    // thing left to find.
    label->adjustSize();
    label->show();
    const QList<LayoutProblem> problems = layoutProblems(window.get());
    ASSERT_EQ(problems.size(), 1) << all(problems).toStdString();
    EXPECT_EQ(problems[0].kind, LayoutProblem::Kind::elidedWithoutTip);
    // The accessible name was already the whole text; with an equal tooltip both conditions hold
    // and the report goes away.
    label->setToolTip(kLong);
    EXPECT_TRUE(layoutProblems(window.get()).isEmpty()) << all(layoutProblems(window.get())).toStdString();
    // A text that ends in "…" by itself ("Importieren …") is not shortened.
    label->setText(QStringLiteral("Aufnahme wird vorbereitet …"));
    // Without its "…" the text is still the start of the name, so what saves it is that name and
    // shown text are equal.
    label->setAccessibleName(label->text());
    // With the tooltip gone, the result rests on the text not counting as shortened, rather than
    // on a tooltip that excuses it.
    label->setToolTip(QString());
    label->adjustSize();
    EXPECT_TRUE(layoutProblems(window.get()).isEmpty()) << all(layoutProblems(window.get())).toStdString();
}

TEST(LayoutCheck, ChildrenOutsideTheirParentAndOverlappingSiblings) {
    auto window = shownWindow({300, 200});
    auto* panel = new QWidget(window.get());
    panel->setAccessibleName(QStringLiteral("Tafel"));
    panel->setGeometry(0, 0, 200, 100);
    panel->show();
    auto* wide = new QWidget(panel);
    wide->setAccessibleName(QStringLiteral("Zu breit"));
    // Reaches from x = 150 to 230 in a panel 200 px wide.
    wide->setGeometry(150, 0, 80, 20);
    wide->show();
    auto* deep = new QWidget(panel);
    deep->setAccessibleName(QStringLiteral("Zu tief"));
    deep->setGeometry(0, 90, 40, 40);
    deep->show();
    auto* other = new QWidget(window.get());
    other->setAccessibleName(QStringLiteral("Darüber"));
    // Covers x 180 to 240 and y 50 to 110, so it shares 20 by 50 px with the panel. It is compared
    // with its sibling, the panel, and not with the panel's children.
    other->setGeometry(180, 50, 60, 60);
    other->show();
    QList<LayoutProblem> problems = layoutProblems(window.get());
    ASSERT_EQ(problems.size(), 3) << all(problems).toStdString();
    // The overlaps among a widget's children are checked before the walk goes down into them, so
    // this comes before the two problems inside the panel.
    EXPECT_EQ(problems[0].kind, LayoutProblem::Kind::overlap);
    EXPECT_EQ(problems[0].needed, 20);  // 180..200
    EXPECT_EQ(problems[1].kind, LayoutProblem::Kind::sticksOut);
    EXPECT_EQ(problems[1].needed, 230);
    EXPECT_EQ(problems[1].available, 200);
    EXPECT_EQ(problems[2].kind, LayoutProblem::Kind::sticksOut);
    EXPECT_TRUE(problems[2].other.endsWith(QStringLiteral("(height)")));
    // The lower edge lies at 90 + 40 = 130 in a panel 100 px high; for this kind of finding the
    // numbers are heights, which the suffix in `other` says.
    EXPECT_EQ(problems[2].needed, 130);

    // Laid over the others on purpose, and the children moved in.
    ui::kit::markAsOverlay(other);
    // Now the right edge is at 100 + 80 = 180 of 200 and, after the next line, the lower edge at
    // 50 + 40 = 90 of 100.
    wide->move(100, 0);
    deep->move(0, 50);
    EXPECT_TRUE(layoutProblems(window.get()).isEmpty()) << all(layoutProblems(window.get())).toStdString();
}

TEST(LayoutCheck, SidewaysScrollingAndContentCutAtTheSideOfAScrollArea) {
    auto window = shownWindow({300, 300});
    auto* v = new QVBoxLayout(window.get());
    auto* area = new QScrollArea;
    area->setAccessibleName(QStringLiteral("Seitenleiste"));
    area->setWidgetResizable(true);
    auto* content = new QWidget;
    // Wider than the 300 px window, and a resizable scroll area does not shrink its widget below
    // this minimum, so the content must scroll.
    content->setMinimumWidth(500);
    area->setWidget(content);
    v->addWidget(area);
    // The scroll area shows its bar once its layout has run, which a loaded machine may delay.
    EXPECT_TRUE(QTest::qWaitFor([&] { return area->horizontalScrollBar()->isVisible(); }, 2000));
    QTest::qWait(20);
    QList<LayoutProblem> problems = layoutProblems(window.get());
    ASSERT_EQ(problems.size(), 1) << all(problems).toStdString();
    EXPECT_EQ(problems[0].kind, LayoutProblem::Kind::sidewaysScroll);
    // The bar's range plus its page step gives the content's width: (500 - viewport) + viewport.
    // While the bar shows, the content reaching beyond the viewport is not reported a second time.
    EXPECT_EQ(problems[0].needed, 500);

    // Scrolling only up and down, the wide content is cut at the side.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !area->horizontalScrollBar()->isVisible(); }, 2000));
    QTest::qWait(20);
    problems = layoutProblems(window.get());
    ASSERT_EQ(problems.size(), 1) << all(problems).toStdString();
    EXPECT_EQ(problems[0].kind, LayoutProblem::Kind::sticksOut);
    // The content starts at 0 and its right edge is at 500, so the whole width is needed although
    // the viewport shows less.
    EXPECT_EQ(problems[0].needed, 500);
    EXPECT_EQ(problems[0].available, area->viewport()->width());

    // Long content scrolls up and down as it should.
    content->setMinimumWidth(0);
    content->setMinimumHeight(2000);
    // The vertical bar takes width from the viewport, so the wait also covers the content
    // shrinking to the narrower room; until then it could still stick out sideways.
    EXPECT_TRUE(QTest::qWaitFor([&] { return area->verticalScrollBar()->isVisible() && content->width() <= area->viewport()->width(); }, 2000));
    QTest::qWait(20);
    EXPECT_TRUE(layoutProblems(window.get()).isEmpty()) << all(layoutProblems(window.get())).toStdString();
}

// A wrapping text may break a path or a link anywhere, but a word of letters broken across lines
// says its column is narrower than the word; at a width that holds every word nothing is found.
TEST(LayoutCheck, AWrappedTextThatBreaksAWordOfLetters) {
    struct Case {
        const char* what;
        QString text;
        int width;
        QString brokenWord;  // empty: nothing to find
    };
    // The widths bracket the limit: the compound is too wide for 120 px, while split at its soft
    // hyphen each half fits into 130. Paths and links hold signs other than letters even after
    // their ends are trimmed, so they are not candidates at 70 px.
    const QList<Case> cases{
        {"a title in a column narrower than its longest word", QStringLiteral("Kundengespräch Berger & Söhne Maschinenbau GmbH"), 70,
         QStringLiteral("Kundengespräch")},
        {"the same title where each word fits", QStringLiteral("Kundengespräch Berger & Söhne Maschinenbau GmbH"), 200, QString()},
        {"punctuation beside a word is not part of it", QStringLiteral("(Nachverhandlung),"), 200, QString()},
        {"a compound without a marked break", QStringLiteral("Zusammenfassungsmodell"), 120, QStringLiteral("Zusammenfassungsmodell")},
        {"a compound breaks at its soft hyphen", QStringLiteral("Zusammenfassungs\u00ADmodell"), 130, QString()},
        {"a path may break anywhere", QStringLiteral("/home/anna/Aufnahmen/Strategieklausur_2026/Besprechungsraum.m4a"), 70, QString()},
        {"a link may break anywhere", QStringLiteral("https://beispiel.de/besprechungen/strategieklausur"), 70, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 20 px are the left and right margins of 10 set below, which leaves the text exactly
        // the case's width.
        auto window = shownWindow({c.width + 20, 600});
        auto* v = new QVBoxLayout(window.get());
        v->setContentsMargins(10, 10, 10, 10);
        auto* text = new ui::kit::WrappedText(c.text);
        v->addWidget(text);
        // Takes the height left over below the text, so the window's 600 px do not all fall to it.
        v->addStretch(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return text->width() == c.width && text->height() >= text->heightForWidth(c.width); }, 2000))
            << text->width();
        // A picture to look at (only with QBC_SHOTS_DIR set).
        if (const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR"); !dir.isEmpty())
            window->grab().save(dir + QStringLiteral("/wrapped-text-%1.png").arg(&c - cases.data()));
        const QList<LayoutProblem> problems = layoutProblems(window.get());
        if (c.brokenWord.isEmpty()) {
            EXPECT_TRUE(problems.isEmpty()) << all(problems).toStdString();
            continue;
        }
        // One problem even where several words are too wide or the text is also too low: the
        // widest word is reported and the check of that widget ends there.
        ASSERT_EQ(problems.size(), 1) << all(problems).toStdString();
        EXPECT_EQ(problems[0].kind, LayoutProblem::Kind::wordBroken);
        EXPECT_EQ(problems[0].other, c.brokenWord);
        EXPECT_EQ(problems[0].available, c.width);
        // Strictly greater, since a word exactly as wide as its column fits and is not reported.
        EXPECT_GT(problems[0].needed, c.width);
    }
}
