#pragma once
// What the widget tests of the screens share: controls found as a person finds them, by their
// accessible names; a widget drawn at a size and compared with a reference picture by a
// tolerance; the text a control shows for the text it was given; and the kit's test clock.

#include "common/pictures.h"
#include "ui/kit/manual_clock.h"
#include "ui/kit/wheel_events.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace ui_testing {

// ---- The mouse wheel ---------------------------------------------------------------------------

// Scrolls `area` with the wheel from the top to the bottom as a person does, with the pointer
// coming to rest over every control of the page on the way: at each step the wheel turns once over
// the centre of each control showing in the area, then once over the area's middle. Returns
// whether the bottom was reached.
inline bool wheelThroughPage(QAbstractScrollArea* area, const std::function<void()>& settle) {
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(0);
    // A person scrolling past has not clicked into the page.
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    settle();
    QWidget* viewport = area->viewport();
    for (int step = 0; step < 400; ++step) {
        const int before = bar->value();
        for (QWidget* control : viewport->findChildren<QWidget*>()) {
            if (!control->isVisible() || control->focusPolicy() == Qt::NoFocus) continue;
            const QRect shown(control->mapTo(viewport, QPoint(0, 0)), control->size());
            if (!viewport->rect().contains(shown.center())) continue;
            turnWheel(viewport, shown.center());
        }
        turnWheel(viewport, viewport->rect().center());
        settle();
        if (bar->value() >= bar->maximum()) return true;
        if (bar->value() == before) return false;
    }
    return false;
}

// ---- Controls by accessible name --------------------------------------------------------------

// The visible control of that accessible name in any shown window (a dialog or sheet included):
// the window itself when it bears the name, else its first such child.
template <class T = QWidget>
T* findVisible(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (top->accessibleName() == name)
            if (auto* t = qobject_cast<T*>(top)) return t;
        for (T* w : top->findChildren<T*>()) {
            if (w->accessibleName() == name && w->isVisible()) return w;
        }
    }
    return nullptr;
}

// The one widget of type T below root, visible within it, with this accessible name (a second
// one is a failure: a person could not tell them apart either).
template <class T>
T* findByName(QWidget* root, const QString& name) {
    T* found = nullptr;
    for (T* candidate : root->findChildren<T*>()) {
        if (candidate->accessibleName() != name || !candidate->isVisibleTo(root)) continue;
        EXPECT_EQ(found, nullptr) << "two controls named " << name.toStdString();
        found = candidate;
    }
    return found;
}

// The element of that role and accessible name in the accessibility tree of a shown window, for
// a control that paints its parts itself (a list's entries) and names each of them there.
inline QAccessibleInterface* findAccessibleIn(QAccessibleInterface* node, const QString& name, QAccessible::Role role) {
    if (!node || node->state().invisible) return nullptr;
    if (node->role() == role && node->text(QAccessible::Name) == name) return node;
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* found = findAccessibleIn(node->child(i), name, role)) return found;
    return nullptr;
}
inline QAccessibleInterface* findAccessible(const QString& name, QAccessible::Role role) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (QAccessibleInterface* found = findAccessibleIn(QAccessible::queryAccessibleInterface(top), name, role)) return found;
    }
    return nullptr;
}

// ---- Texts as shown ---------------------------------------------------------------------------

// The text a button, check box, menu entry or action shows for `controlText`, by Qt's own rule
// (an action's icon text is its text as shown: each "&" a shortcut marker that is not drawn,
// "&&" one "&"). Good for texts without "..." and outer spaces, which that rule drops too.
inline QString shownText(const QString& controlText) {
    QAction probe;
    probe.setText(controlText);
    return probe.iconText();
}

// ---- Pictures ---------------------------------------------------------------------------------

// The widget drawn at that size (it is resized first; a null size keeps its size).
inline QImage render(QWidget& widget, QSize size = {}) {
    if (size.isValid()) widget.resize(size);
    return widget.grab().toImage();
}

// Pictures compared with their references by a tolerance (tests/common/pictures.h).
using testing_support::compareWithReference;
using testing_support::differingShare;
using testing_support::matchesReference;
using testing_support::PictureComparison;

}  // namespace ui_testing
