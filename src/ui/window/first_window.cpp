#include "ui/window/first_window.h"

#include "ui/kit/symbols.h"
#include "ui/window/style.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui {

namespace {

// The symbols of the sidebar's lists, tags and connection footer, the recordings column, its
// rows and the capture bar, with the sizes they are drawn at. A symbol missing here is drawn when
// the window asks for it, as any later one is.
struct Drawn {
    const char* symbol;
    int size;
};
constexpr Drawn kFirstSymbols[] = {
    {"tray", 16}, {"circle", 16}, {"sparkles", 16}, {"hourglass", 16}, {"folder", 16}, {"archivebox", 16}, {"trash", 16},
    {"tag", 16}, {"checkmark.tag", 16}, {"plus", 16}, {"xmark.circle", 16}, {"checkmark.circle.fill", 16},
    {"xmark.circle.fill", 16}, {"iphone", 16}, {"iphone.slash", 16}, {"iphone.radiowaves.left.and.right", 16},
    {"exclamationmark.iphone", 16}, {"magnifyingglass", 16}, {"ellipsis.circle", 16}, {"clock.badge.exclamationmark", 16},
    {"waveform", 16}, {"video.badge.plus", 16}, {"link", 16}, {"doc.zipper", 16}, {"record.circle.fill", 18}, {"waveform", 36},
    {"mappin.and.ellipse", 16}, {"map", 16}, {"person.2", 16}, {"arrow.up.left.and.arrow.down.right", 16}, {"location.fill", 16},
    {"checkmark.circle", 32}, {"arrow.up.arrow.down", 32}, {"chevron.down", 18}, {"record.circle", 32}, {"slider.horizontal.3", 32},
    {"waveform", 32}, {"square.and.arrow.down", 32}, {"bookmark", 32}, {"hourglass", 14}, {"mappin.circle.fill", 14},
    {"note.text", 16}, {"clock.arrow.circlepath", 16},
};

// The sizes and weights the window's texts take of the application's font (the sidebar's counts
// ask for figures of even width, which makes a face of its own).
struct Face {
    double factor;
    QFont::Weight weight;
    QFont::StyleHint hint = QFont::AnyStyle;
};
constexpr Face kFirstFaces[] = {
    {1.0, QFont::Normal}, {1.0, QFont::DemiBold}, {0.95, QFont::Normal}, {0.85, QFont::Normal}, {0.85, QFont::DemiBold},
    {0.85, QFont::Bold}, {0.88, QFont::DemiBold}, {0.78, QFont::Normal}, {1.12, QFont::Medium}, {1.12, QFont::DemiBold},
    {1.3, QFont::Normal}, {1.3, QFont::DemiBold}, {0.85, QFont::Normal, QFont::Monospace}, {0.85, QFont::DemiBold, QFont::Monospace},
};

}  // namespace

void prepareFirstWindow() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // Each symbol's picture rendered once at the size and scale the window draws it: the icon
    // (its theme lookup, its SVG file read) is kept, and so is the rendered picture, whatever
    // colour the window tints it in.
    for (const Drawn& d : kFirstSymbols) {
        const QIcon icon = kit::symbolIcon(QString::fromLatin1(d.symbol));
        if (!icon.isNull()) (void)icon.pixmap(QSize(d.size, d.size), 2.0);
    }
    // Shaping a text loads its font's file and the shaper's tables for it, once per face.
    const QFont base = QApplication::font();
    const QString sample = QStringLiteral("Aufnahmen Überblick 0123456789 … – · ÄÖÜäöüß");
    for (const Face& f : kFirstFaces) {
        QFont font = style::scaledFont(base, f.factor, f.weight);
        if (f.hint != QFont::AnyStyle) font.setStyleHint(f.hint);
        QTextLayout layout(sample, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
    }
    // The first control of each kind polishes its style's data for all later ones.
    QWidget frame;
    frame.setAttribute(Qt::WA_DontShowOnScreen);
    auto* column = new QVBoxLayout(&frame);
    auto* split = new QSplitter(&frame);
    auto* stack = new QStackedWidget(split);
    auto* scroll = new QScrollArea(stack);
    stack->addWidget(scroll);
    auto* list = new QListView(stack);
    stack->addWidget(list);
    column->addWidget(new QMenuBar(&frame));
    column->addWidget(split);
    column->addWidget(new QLineEdit(&frame));
    column->addWidget(new QToolButton(&frame));
    column->addWidget(new QPushButton(QStringLiteral("Aufnahme"), &frame));
    column->addWidget(new QLabel(QStringLiteral("Aufnahme"), &frame));
    column->addWidget(new QScrollBar(Qt::Vertical, &frame));
    for (QWidget* w : frame.findChildren<QWidget*>()) w->ensurePolished();
    (void)frame.sizeHint();
}

}  // namespace ui
