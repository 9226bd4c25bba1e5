// Every symbol name the screens name has an icon, from the theme or of the program's own, and it
// draws something: a name that silently drew nothing would leave an empty button.

#include "ui/kit/symbols.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The symbol names the screens use, each once.
const QStringList screenSymbols = {
    "1.circle.fill", "2.circle.fill", "3.circle.fill", "app", "app.badge", "archivebox", "arrow.clockwise", "arrow.down.circle",
    "arrow.down.circle.fill", "arrow.down.doc", "arrow.down.waveform", "arrow.triangle.2.circlepath", "arrow.triangle.merge",
    "arrow.up.arrow.down", "arrow.up.circle.fill", "arrow.up.left.and.arrow.down.right", "arrow.up.right.square", "arrow.up.waveform",
    "arrow.uturn.backward", "backward.end.fill", "bell", "bold", "bookmark", "bubble.left.and.bubble.right", "calendar",
    "calendar.badge.plus", "chart.bar", "chart.pie", "checklist", "checkmark", "checkmark.circle", "checkmark.circle.fill",
    "checkmark.tag", "chevron.down", "chevron.left.forwardslash.chevron.right", "chevron.right", "chevron.up", "chevron.up.chevron.down",
    "circle", "clock.arrow.circlepath", "clock.badge.exclamationmark", "cloud", "cpu", "dial.low", "doc.on.doc", "doc.text",
    "doc.text.magnifyingglass", "doc.zipper", "ellipsis", "ellipsis.circle", "exclamationmark.iphone", "exclamationmark.triangle",
    "exclamationmark.triangle.fill", "externaldrive", "folder", "forward.end.fill", "gearshape", "globe", "hand.raised.fill", "hourglass",
    "icloud.and.arrow.down", "info.circle", "iphone", "iphone.radiowaves.left.and.right", "iphone.slash", "italic", "link", "list.bullet",
    "location", "location.fill", "lock.fill", "lock.icloud", "macbook.and.iphone", "magnifyingglass", "map", "mappin.and.ellipse",
    "mappin.circle", "mappin.circle.fill", "mic.fill", "network", "note.text", "number", "paperclip", "pause.fill", "person", "person.2",
    "person.badge.key", "person.crop.circle.badge.checkmark", "person.crop.circle.badge.questionmark", "person.wave.2", "play.fill", "plus",
    "point.3.connected.trianglepath.dotted", "qrcode", "qrcode.viewfinder", "record.circle", "record.circle.fill", "recordingtape",
    "safari", "scissors", "scope", "server.rack", "sidebar.left", "sidebar.right", "slider.horizontal.3", "sparkles", "speaker.wave.2",
    "square.and.arrow.down", "square.and.arrow.up", "stop.fill", "strikethrough", "tag", "tag.badge.plus", "text.alignleft", "text.quote",
    "trash", "tray", "video.badge.plus", "wand.and.stars", "waveform", "waveform.badge.magnifyingglass", "wifi", "xmark", "xmark.circle",
    "xmark.circle.fill",
};

// How many pixels of the picture are not fully transparent.
int inkedPixels(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) ++count;
    return count;
}

TEST(Symbols, EveryScreenSymbolHasAnIconThatDrawsSomething) {
    QStringList missing;
    for (const QString& symbol : screenSymbols) {
        const QIcon icon = ui::kit::symbolIcon(symbol);
        if (icon.isNull() || inkedPixels(icon.pixmap(16, 16)) < 6) missing << symbol;
    }
    EXPECT_TRUE(missing.isEmpty()) << "no icon for: " << missing.join(QStringLiteral(", ")).toStdString();

    // Every symbol at 24 pixels on one sheet, to look at (only with QBC_SHOTS_DIR set).
    if (const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR"); !dir.isEmpty()) {
        const int columns = 16, cell = 32;
        QImage sheet(columns * cell, int((screenSymbols.size() + columns - 1) / columns) * cell, QImage::Format_ARGB32);
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        for (int i = 0; i < screenSymbols.size(); ++i)
            p.drawPixmap((i % columns) * cell + 4, (i / columns) * cell + 4, ui::kit::symbolIcon(screenSymbols[i]).pixmap(24, 24));
        p.end();
        sheet.save(dir + QStringLiteral("/symbols.png"));
    }
}

TEST(Symbols, EveryNameOfTheTableDrawsAndEveryOwnPictureIsInTheTable) {
    const QStringList known = ui::kit::knownSymbols();
    for (const QString& symbol : known) {
        EXPECT_FALSE(ui::kit::symbolIcon(symbol).isNull()) << symbol.toStdString();
        // A symbol either names theme icons or is drawn by a picture of its own.
        EXPECT_TRUE(!ui::kit::themeNamesOf(symbol).isEmpty() || ui::kit::hasOwnPicture(symbol)) << symbol.toStdString();
    }
    ASSERT_TRUE(ui::kit::hasOwnPicture(QStringLiteral("qrcode")));  // the pictures are in the resources
    const QStringList own = QDir(QStringLiteral(":/kit/symbols")).entryList({QStringLiteral("*.svg")});
    EXPECT_FALSE(own.isEmpty());
    for (QString file : own) {
        file.chop(4);
        EXPECT_TRUE(known.contains(file)) << "a picture no symbol uses: " << file.toStdString();
        // Drawn by the SVG engine at any size, sharp at the sizes buttons use.
        EXPECT_GT(inkedPixels(QIcon(QStringLiteral(":/kit/symbols/") + file + QStringLiteral(".svg")).pixmap(32, 32)), 20) << file.toStdString();
    }
}

TEST(Symbols, UnknownNamesGiveNoIconAndFillVariantsFallBackToThePlainSymbol) {
    EXPECT_TRUE(ui::kit::symbolIcon(QString()).isNull());
    EXPECT_TRUE(ui::kit::symbolIcon(QStringLiteral("no.such.symbol")).isNull());
    EXPECT_TRUE(ui::kit::themeNamesOf(QStringLiteral("no.such.symbol")).isEmpty());
    EXPECT_FALSE(ui::kit::hasOwnPicture(QStringLiteral("../symbols/qrcode")));
    // The selected list in the sidebar shows the filled variant of its symbol.
    for (const char* fill : {"tray.fill", "folder.fill", "trash.fill", "person.2.fill"})
        EXPECT_FALSE(ui::kit::symbolIcon(QString::fromLatin1(fill)).isNull()) << fill;
    EXPECT_TRUE(ui::kit::symbolIcon(QStringLiteral("no.such.fill")).isNull());
}

TEST(Symbols, TintedPixmapsTakeTheColourAndAnUnknownSymbolStaysTransparent) {
    const QColor red(0xd7, 0x37, 0x2f);
    for (const char* symbol : {"trash", "qrcode"}) {
        const QImage image = ui::kit::tintedPixmap(QString::fromLatin1(symbol), red, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        int tinted = 0, other = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                if (c.alpha() < 200) continue;
                if (std::abs(c.red() - red.red()) < 8 && std::abs(c.green() - red.green()) < 8 && std::abs(c.blue() - red.blue()) < 8) ++tinted;
                else ++other;
            }
        EXPECT_GT(tinted, 10) << symbol;
        EXPECT_EQ(other, 0) << symbol;
    }
    EXPECT_EQ(inkedPixels(ui::kit::tintedPixmap(QStringLiteral("no.such.symbol"), red, 16)), 0);
}

// Drawn symbols are kept for the next paint: each colour and size still gets its own picture, and
// a caller drawing on the picture it was given changes no later one.
TEST(Symbols, SymbolsDrawnAgainKeepTheirOwnColourAndSizeAndNoCallerChangesThem) {
    const auto colourOf = [](const QPixmap& pixmap) {
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const QColor c = QColor::fromRgba(image.pixel(x, y)); c.alpha() == 255) return c.rgb();
        return QRgb(0);
    };
    const QColor red(0xd7, 0x37, 0x2f), blue(0x1f, 0x5f, 0xd0);
    struct Case {
        QColor colour;
        int size;
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : {Case{red, 16}, Case{blue, 16}, Case{red, 24}, Case{blue, 12}}) {
            QPixmap drawn = ui::kit::tintedPixmap(QStringLiteral("trash"), c.colour, c.size);
            EXPECT_EQ(drawn.size(), QSize(c.size, c.size) * 2) << pass;
            EXPECT_EQ(colourOf(drawn), c.colour.rgb()) << pass << " " << c.size;
            QPainter scribble(&drawn);
            scribble.fillRect(drawn.rect(), Qt::green);
        }
    }
    EXPECT_EQ(ui::kit::symbolIcon(QStringLiteral("trash")).name(), ui::kit::symbolIcon(QStringLiteral("trash")).name());
    EXPECT_TRUE(ui::kit::symbolIcon(QStringLiteral("no.such.symbol")).isNull());
}

// Asking for the icon theme again (the window and the settings do, after the first pictures were
// made beside the start-up's check) keeps the pictures Qt made of the theme's icons: a theme
// whose icon file changes on disk shows the old picture until the theme itself changes.
TEST(Symbols, AskingForTheThemeAgainKeepsThePicturesAlreadyMade) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/qbc-probe/scalable/apps")));
    write(dir.path() + QStringLiteral("/qbc-probe/index.theme"),
          "[Icon Theme]\nName=qbc-probe\nDirectories=scalable/apps\n\n[scalable/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    const QString file = dir.path() + QStringLiteral("/qbc-probe/scalable/apps/qbc-probe-square.svg");
    const auto square = [](const char* colour) -> QByteArray {
        return QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='16' height='16' fill='") + colour + "'/></svg>";
    };
    write(file, square("#ff0000"));

    const QStringList paths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    QIcon::setThemeSearchPaths({dir.path(), QStringLiteral("/usr/share/icons"), QStringLiteral("/usr/local/share/icons")});
    QIcon::setThemeName(QStringLiteral("qbc-probe"));
    const auto colour = [] { return QIcon::fromTheme(QStringLiteral("qbc-probe-square")).pixmap(QSize(16, 16), 2.0).toImage().pixelColor(8, 8).rgb(); };
    EXPECT_EQ(colour(), QColor(Qt::red).rgb());
    write(file, square("#0000ff"));

    ui::kit::ensureIconTheme();
    EXPECT_EQ(colour(), QColor(Qt::red).rgb()) << "the theme's icons were looked up and drawn anew";
    // Setting the same paths again is what made Qt forget them: the picture is then made anew.
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths());
    EXPECT_EQ(colour(), QColor(Qt::blue).rgb());

    QIcon::setThemeName(theme);
    QIcon::setThemeSearchPaths(paths);
}

}  // namespace
