/*
 * Both marks set a dynamic property to true and do nothing for a null widget.
 */
#include "ui/kit/layout_marks.h"

#include <QVariant>
#include <QWidget>

namespace ui::kit {

void markAsOverlay(QWidget* widget) {
    if (widget) widget->setProperty(kOverlayProperty, true);
}

void markAsMeasuringItself(QWidget* widget) {
    if (widget) widget->setProperty(kMeasuresItselfProperty, true);
}

}  // namespace ui::kit
