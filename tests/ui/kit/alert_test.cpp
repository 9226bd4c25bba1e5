// An alert with more choices than fit side by side: one under another, in the order given, each
// with its whole text; the cancel choice still answers the escape key; destructive choices are
// drawn as such either way.

#include "ui/kit/alert.h"
#include "ui/kit/layout_check.h"
#include "ui/kit/views.h"
#include "ui/kit/window_placement.h"

#include <QDialogButtonBox>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

TEST(Alert, MoreThanThreeChoicesStandOneUnderAnotherInTheirOrder) {
    QWidget parent;
    parent.resize(1200, 760);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    QString chosen;
    ui::kit::AlertContent content;
    content.title = QStringLiteral("Aufnahmen zusammenführen");
    content.message = QStringLiteral("Die früheste Sitzung bestimmt den Startzeitpunkt.");
    using K = ui::kit::AlertButton::Kind;
    const QStringList texts{QStringLiteral("Separate Spuren behalten"), QStringLiteral("Separate Spuren + Originale in Papierkorb"),
                            QStringLiteral("Hauptspuren aneinanderhängen"), QStringLiteral("Aneinanderhängen + Originale in Papierkorb"),
                            QStringLiteral("Abbrechen")};
    const QList<K> kinds{K::Default, K::Destructive, K::Default, K::Destructive, K::Cancel};
    for (int i = 0; i < texts.size(); ++i) content.buttons.push_back({texts[i], kinds[i], [&chosen, t = texts[i]] { chosen = t; }});
    QMessageBox* box = ui::kit::showAlert(&parent, content);
    QTest::qWait(50);
    QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
    QStringList order;
    for (QPushButton* b : buttons) order << b->accessibleName();
    EXPECT_EQ(order, texts);
    for (qsizetype i = 1; i < buttons.size(); ++i) EXPECT_GT(buttons[i]->mapToGlobal(QPoint()).y(), buttons[i - 1]->mapToGlobal(QPoint()).y());
    const QStringList problems = ui_testing::layoutProblemTexts(box);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    QTest::keyClick(box, Qt::Key_Escape);
    QTest::qWait(20);
    EXPECT_EQ(chosen, QStringLiteral("Abbrechen"));

    // Three choices keep the platform's row.
    ui::kit::AlertContent few = ui::kit::destructiveConfirmation(QStringLiteral("Papierkorb leeren?"), QString(), QStringLiteral("Endgültig löschen"), {});
    QMessageBox* row = ui::kit::showAlert(&parent, few);
    QTest::qWait(50);
    ASSERT_TRUE(row->findChild<QDialogButtonBox*>());
    EXPECT_EQ(row->findChild<QDialogButtonBox*>()->orientation(), Qt::Horizontal);
    row->reject();
}

// A destructive choice is drawn in the error colour, in a row as in a stack; the others keep the
// button text colour of their palette.
TEST(Alert, DestructiveChoicesAreDrawnAsDestructiveInARowAndInAStack) {
    QWidget parent;
    parent.resize(1200, 760);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    using K = ui::kit::AlertButton::Kind;
    ui::kit::AlertContent stacked;
    stacked.title = QStringLiteral("Aufnahmen zusammenführen");
    const std::pair<const char*, K> choices[] = {{"Separate Spuren behalten", K::Default},
                                                 {"Separate Spuren + Originale in Papierkorb", K::Destructive},
                                                 {"Hauptspuren aneinanderhängen", K::Default},
                                                 {"Aneinanderhängen + Originale in Papierkorb", K::Destructive},
                                                 {"Abbrechen", K::Cancel}};
    for (const auto& [text, kind] : choices) stacked.buttons.push_back({QString::fromUtf8(text), kind, {}});
    const ui::kit::AlertContent row =
        ui::kit::destructiveConfirmation(QStringLiteral("Papierkorb leeren?"), QString(), QStringLiteral("Endgültig löschen"), {});
    for (const ui::kit::AlertContent& content : {stacked, row}) {
        SCOPED_TRACE(content.title.toStdString());
        QMessageBox* box = ui::kit::showAlert(&parent, content);
        QTest::qWait(30);
        for (const ui::kit::AlertButton& choice : content.buttons) {
            QPushButton* shown = nullptr;
            for (QPushButton* b : box->findChildren<QPushButton*>())
                if (b->accessibleName() == choice.text) shown = b;
            ASSERT_NE(shown, nullptr) << choice.text.toStdString();
            const bool red = shown->palette().color(QPalette::ButtonText) == ui::kit::errorTextColour();
            EXPECT_EQ(red, choice.kind == K::Destructive) << choice.text.toStdString();
        }
        box->reject();
        QTest::qWait(10);
    }
}

// The size a message box works out for itself (each time its layout asks, also while it is shown)
// holds the title bar's title whole, so the box never fixes a narrower size that a later resize
// has to undo: under a busy window manager the narrow size stood long enough to be seen.
TEST(Alert, TheSizeABoxWorksOutForItselfHoldsItsTitle) {
    QWidget parent;
    parent.resize(1200, 760);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    for (const QString& title : {QStringLiteral("Version wiederherstellen?"), QStringLiteral("Audiospur in den Papierkorb verschieben?")}) {
        SCOPED_TRACE(title.toStdString());
        QMessageBox* box = ui::kit::showAlert(&parent, ui::kit::destructiveConfirmation(title, QStringLiteral("Ja?"), QStringLiteral("OK"), {}, {}));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        const int needed = ui::kit::titleBarWidth(title);
        box->layout()->activate();
        EXPECT_GE(box->layout()->totalMinimumSize().width(), needed);
        // Also after the box has built its layout anew (a new text does).
        box->setInformativeText(QStringLiteral("Wirklich?"));
        box->layout()->activate();
        EXPECT_GE(box->layout()->totalMinimumSize().width(), needed);
        EXPECT_GE(box->width(), needed);
        box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
