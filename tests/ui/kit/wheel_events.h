#pragma once

// The mouse wheel as the window system delivers it, for tests of the kit and of the screens above it.

#include <QApplication>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QWidget>

namespace ui_testing {

// One notch of the wheel (downwards for a negative `notches`) over the point `at` of `widget`, as
// the window system delivers it: to the deepest widget under the pointer, spontaneous, so that the
// application gives focus and passes the event up to the parents as it does for a real wheel.
inline void turnWheel(QWidget* widget, QPoint at, int notches = -1) {
    QWidget* window = widget->window();
    const QPoint global = widget->mapToGlobal(at);
    QWidget* target = window->childAt(window->mapFromGlobal(global));
    if (!target) target = window;
    QWheelEvent wheel(target->mapFromGlobal(global), global, QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(target, &wheel);
}

}  // namespace ui_testing
