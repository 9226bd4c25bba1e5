#pragma once
// Helpers of the widget tests: a shown, active window around a widget, controls found by their
// accessible names, and pictures of what a widget shows.

#include "editor_testing.h"
#include "ui/common/ui_testing.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace editor_testing {

// A top-level window holding `content`, shown and activated so that focus and keys work.
class Window {
public:
    explicit Window(QWidget* content, QSize size = QSize(640, 360)) : m_window(std::make_unique<QWidget>()) {
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        m_window->resize(size);
        m_window->show();
        m_window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }
    QWidget* widget() const { return m_window.get(); }

private:
    std::unique_ptr<QWidget> m_window;
};

// The one visible widget of type T below root with this accessible name.
using ui_testing::findByName;

inline int colourDistance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// How many pixels of the rectangle lie within `tolerance` of the colour.
inline int pixelsNear(const QImage& image, QRect area, QColor colour, int tolerance) {
    int count = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (colourDistance(image.pixelColor(x, y), colour) <= tolerance) ++count;
    return count;
}

// The rows of the rectangle that hold a pixel far from the background: (first, last), or (-1, -1).
inline std::pair<int, int> inkRows(const QImage& image, QRect area, QColor background) {
    int first = -1, last = -1;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (colourDistance(image.pixelColor(x, y), background) > 200) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    }
    return {first, last};
}

// Keeps a picture of a widget for a person to look at (in the test's temporary folder, or in
// QBC_SCREENSHOT_DIR when set).
inline QImage grabAndKeep(QWidget* widget, const QString& name) {
    const QImage image = widget->grab().toImage();
    const QString dir = qEnvironmentVariable("QBC_SCREENSHOT_DIR");
    if (!dir.isEmpty()) image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

}  // namespace editor_testing
