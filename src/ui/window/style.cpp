#include "ui/window/style.h"

#include "ui/window/texts.h"

#include <QLabel>
#include <QPainter>

namespace ui::style {

QColor accent(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Highlight); }
QColor primary(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::WindowText); }
QColor secondary(const QPalette& palette) {
    QColor c = palette.color(QPalette::Active, QPalette::WindowText);
    c.setAlphaF(0.58f);
    return c;
}
QColor quaternaryFill(const QPalette& palette) {
    QColor c = palette.color(QPalette::Active, QPalette::WindowText);
    c.setAlphaF(0.09f);
    return c;
}
QColor green() { return QColor(0x2e, 0xa0, 0x43); }
QColor red() { return QColor(0xd7, 0x37, 0x2f); }
QColor orange() { return QColor(0xe8, 0x84, 0x1a); }
QColor purple() { return QColor(0x8e, 0x4e, 0xc6); }

QIcon icon(const QString& symbol) {
    const QString name = texts::themeIconName(symbol);
    QIcon i = QIcon::fromTheme(name + QStringLiteral("-symbolic"));
    if (i.isNull()) i = QIcon::fromTheme(name);
    return i;
}

QPixmap tintedPixmap(const QString& symbol, const QColor& colour, int size) {
    const qreal dpr = 2.0;
    QPixmap out(QSize(size, size) * dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    const QIcon i = icon(symbol);
    if (i.isNull()) return out;
    QPainter p(&out);
    p.drawPixmap(QRect(0, 0, size, size), i.pixmap(QSize(size, size), dpr));
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(0, 0, size, size), colour);
    return out;
}

QIcon textIcon(const QString& symbol, const QPalette& palette, int size) {
    QIcon out;
    out.addPixmap(tintedPixmap(symbol, palette.color(QPalette::Active, QPalette::ButtonText), size), QIcon::Normal);
    out.addPixmap(tintedPixmap(symbol, palette.color(QPalette::Disabled, QPalette::ButtonText), size), QIcon::Disabled);
    return out;
}

QFont scaledFont(const QFont& base, double factor, QFont::Weight weight) {
    QFont f = base;
    if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * factor);
    else f.setPixelSize(qRound(f.pixelSize() * factor));
    f.setWeight(weight);
    return f;
}

QLabel* plainLabel(const QString& text, QWidget* parent, double factor, QFont::Weight weight, const QColor& colour) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(scaledFont(parent->font(), factor, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

void ensureIconTheme() {
    // A session whose data folders were moved (a test, a sandbox) still finds the system's themes.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& system : {QStringLiteral("/usr/share/icons"), QStringLiteral("/usr/local/share/icons")}) {
        if (!paths.contains(system)) paths << system;
    }
    QIcon::setThemeSearchPaths(paths);
    const QString current = QIcon::themeName();
    if (current.isEmpty() || current == QLatin1String("hicolor")) QIcon::setThemeName(QStringLiteral("Adwaita"));
}

}  // namespace ui::style
