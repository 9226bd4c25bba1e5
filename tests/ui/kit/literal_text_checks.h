// Texts with "&" that a control must show as they are, and the check that it does.

#pragma once

#include <QAction>
#include <QKeySequence>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace ui_testing {

inline const QStringList literalTexts = {QStringLiteral("Kunden & Partner"), QStringLiteral("R&D"), QStringLiteral("&&"),
                                         QStringLiteral("a&"), QStringLiteral("&")};

// The text Qt draws for a control's text (an action's icon text follows the same rule).
inline QString shown(const QString& controlText) {
    QAction probe;
    probe.setText(controlText);
    return probe.iconText();
}

// A control's text shows `input` and makes no shortcut.
inline void expectLiteral(const QString& controlText, const QString& input, const char* control) {
    EXPECT_EQ(shown(controlText), input) << control << ": " << input.toStdString();
    EXPECT_TRUE(QKeySequence::mnemonic(controlText).isEmpty()) << control << " makes a shortcut of " << input.toStdString();
}

}  // namespace ui_testing
