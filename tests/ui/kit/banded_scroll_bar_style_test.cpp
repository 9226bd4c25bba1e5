// The banded scroll bar style draws a scroll bar to the same pixels as its base style: tall and
// short bars, at the top, in the middle and at the end, enabled or not, under the pointer or not,
// in each style the program can be given; a base style that paints the bar translucent, a wide
// bar and a scaled painter get the base style's own drawing.

#include "ui/kit/banded_scroll_bar_style.h"

#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using ui::kit::BandedScrollBarStyle;

namespace {

// A base style that draws its scroll bars at half opacity: what lies under them shows through.
class FadedStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawComplexControl(ComplexControl c, const QStyleOptionComplex* o, QPainter* p, const QWidget* w) const override {
        p->save();
        p->setOpacity(0.5);
        QProxyStyle::drawComplexControl(c, o, p, w);
        p->restore();
    }
};

struct Bar {
    Qt::Orientation orientation = Qt::Vertical;
    QSize size;
    int value = 0;
    bool enabled = true;
    bool hovered = false;
};

// The bar drawn with `style` inside a parent of a colour of its own, as a window draws it, at a
// position that is no multiple of a band.
QImage drawn(QStyle* style, const Bar& b, qreal scale = 1) {
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(40, 160, 90));
    parent.setPalette(palette);
    parent.resize(b.size + QSize(30, 37));
    auto* bar = new QScrollBar(b.orientation, &parent);
    bar->setStyle(style);
    bar->setRange(0, 5000);
    bar->setPageStep(700);
    bar->setValue(b.value);
    bar->setEnabled(b.enabled);
    bar->setGeometry(QRect(QPoint(13, 21), b.size));
    parent.show();
    if (b.hovered) QTest::mouseMove(bar, QPoint(b.size.width() / 2, b.size.height() / 2));
    QImage picture(parent.size() * scale, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    painter.scale(scale, scale);
    parent.render(&painter);
    painter.end();
    return picture;
}

}  // namespace

TEST(BandedScrollBarStyle, DrawsTheSamePixelsAsItsBaseStyle) {
    const Bar bars[] = {
        {Qt::Vertical, QSize(14, 716), 0},     {Qt::Vertical, QSize(14, 716), 2150}, {Qt::Vertical, QSize(14, 716), 5000},
        {Qt::Vertical, QSize(16, 65), 100},    {Qt::Vertical, QSize(14, 64), 0},     {Qt::Vertical, QSize(14, 129), 4000},
        {Qt::Vertical, QSize(14, 716), 0, false}, {Qt::Vertical, QSize(14, 500), 900, true, true},
        {Qt::Horizontal, QSize(700, 14), 1000},
    };
    for (const QString& key : QStyleFactory::keys()) {
        for (const Bar& b : bars) {
            SCOPED_TRACE(key.toStdString() + " " + std::to_string(b.size.width()) + "x" + std::to_string(b.size.height()) + " at " +
                         std::to_string(b.value) + (b.enabled ? "" : " disabled") + (b.hovered ? " hovered" : ""));
            std::unique_ptr<QStyle> base(QStyleFactory::create(key));
            BandedScrollBarStyle banded(QStyleFactory::create(key));
            EXPECT_TRUE(drawn(base.get(), b) == drawn(&banded, b));
        }
    }
}

TEST(BandedScrollBarStyle, LeavesTranslucentBarsAndScaledPaintersToTheBaseStyle) {
    const Bar tall{Qt::Vertical, QSize(14, 716), 1200};
    FadedStyle faded(QStyleFactory::create(QStringLiteral("Fusion")));
    BandedScrollBarStyle overFaded(new FadedStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    EXPECT_TRUE(drawn(&faded, tall) == drawn(&overFaded, tall));

    std::unique_ptr<QStyle> base(QStyleFactory::create(QStringLiteral("Fusion")));
    BandedScrollBarStyle banded(QStyleFactory::create(QStringLiteral("Fusion")));
    EXPECT_TRUE(drawn(base.get(), tall, 1.5) == drawn(&banded, tall, 1.5));
}

// Only a style the factory makes again as the same class is copied: a program's own style under a
// factory name gets no copy (it would draw otherwise).
TEST(BandedScrollBarStyle, CopiesOnlyAStyleTheFactoryMakesAgain) {
    QScrollBar bar(Qt::Vertical);
    QObject owner;
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    bar.setStyle(fusion.get());
    auto* copy = BandedScrollBarStyle::copyOf(bar, &owner);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parent(), &owner);
    EXPECT_STREQ(copy->baseStyle()->metaObject()->className(), fusion->metaObject()->className());
    FadedStyle own(QStyleFactory::create(QStringLiteral("Fusion")));
    bar.setStyle(&own);
    EXPECT_EQ(BandedScrollBarStyle::copyOf(bar, &owner), nullptr);
    bar.setStyle(nullptr);
}
