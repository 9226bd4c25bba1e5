/*
 * Turns a symbol name into an icon from the desktop's theme or, failing that, into an SVG picture
 * from the program's resources, and draws it in a given colour. symbolIcon() settles the name
 * against the table, then lookUp() tries the theme names in order and the own picture last.
 * tintedPixmap() uses that icon as a stencil for one colour, and textIcon() pairs two such
 * pictures. Icons are kept in a hash and tinted pictures in Qt's pixmap cache, both under the
 * theme's name and on the application's thread only. A theme must be chosen before the first
 * lookup, which symbolIcon() sees to itself.
 */
#include "ui/kit/symbols.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QThread>

// The pictures live in a static library: their registration has to be pulled in by name.
static void initialiseOwnPictures() { Q_INIT_RESOURCE(symbols); }

namespace ui::kit {

namespace {

// The leading colon makes QFile and QIcon read from the resources compiled into the program
// instead of from the disk.
constexpr QLatin1StringView ownPicturePrefix{":/kit/symbols/"};

// Symbol names mapped onto names of the freedesktop icon naming rules, best first (the
// "-symbolic" form of each is tried before the plain one). An empty list: the program's own
// picture alone draws it.
const QHash<QString, QStringList>& table() {
    // Built at the first call; C++ lets one thread build a local static while others wait, and
    // nothing changes it afterwards, so any thread may read it without a lock. A name entered
    // twice would keep only the later list.
    static const QHash<QString, QStringList> names = {
        // Lists, recordings and their states.
        {QStringLiteral("trash"), {QStringLiteral("user-trash")}},
        {QStringLiteral("archivebox"), {QStringLiteral("package-x-generic")}},
        {QStringLiteral("hourglass"), {QStringLiteral("appointment-soon")}},
        {QStringLiteral("circle"), {}},  // the theme's nearest is an envelope
        {QStringLiteral("tray"), {QStringLiteral("mail-send-receive")}},
        {QStringLiteral("sparkles"), {QStringLiteral("starred")}},
        {QStringLiteral("wand.and.stars"), {}},
        {QStringLiteral("folder"), {QStringLiteral("folder")}},
        {QStringLiteral("tag"), {QStringLiteral("bookmark-new")}},
        {QStringLiteral("tag.badge.plus"), {QStringLiteral("bookmark-new")}},
        {QStringLiteral("checkmark.tag"), {QStringLiteral("object-select")}},
        {QStringLiteral("bookmark"), {QStringLiteral("user-bookmarks"), QStringLiteral("bookmark-new")}},
        {QStringLiteral("paperclip"), {QStringLiteral("mail-attachment")}},
        {QStringLiteral("recordingtape"), {QStringLiteral("media-tape")}},
        {QStringLiteral("note.text"), {QStringLiteral("document-edit")}},
        {QStringLiteral("doc.text"), {QStringLiteral("text-x-generic")}},
        {QStringLiteral("doc.on.doc"), {QStringLiteral("edit-copy")}},
        {QStringLiteral("doc.zipper"), {QStringLiteral("package-x-generic")}},
        {QStringLiteral("doc.text.magnifyingglass"), {QStringLiteral("edit-find")}},
        {QStringLiteral("arrow.down.doc"), {QStringLiteral("document-save")}},
        {QStringLiteral("checklist"), {}},
        {QStringLiteral("calendar"), {QStringLiteral("x-office-calendar")}},
        {QStringLiteral("calendar.badge.plus"), {QStringLiteral("appointment-new")}},
        {QStringLiteral("clock.arrow.circlepath"), {QStringLiteral("document-open-recent")}},
        {QStringLiteral("clock.badge.exclamationmark"), {QStringLiteral("appointment-missed")}},
        {QStringLiteral("chart.bar"), {}},
        {QStringLiteral("chart.pie"), {}},
        {QStringLiteral("text.alignleft"), {QStringLiteral("format-justify-left")}},
        {QStringLiteral("bubble.left.and.bubble.right"), {}},
        {QStringLiteral("externaldrive"), {QStringLiteral("drive-harddisk")}},
        {QStringLiteral("video.badge.plus"), {QStringLiteral("video-x-generic"), QStringLiteral("camera-video")}},

        // Actions.
        {QStringLiteral("plus"), {QStringLiteral("list-add")}},
        {QStringLiteral("xmark"), {QStringLiteral("window-close")}},
        {QStringLiteral("xmark.circle"), {QStringLiteral("edit-clear")}},
        {QStringLiteral("checkmark"), {QStringLiteral("object-select")}},
        {QStringLiteral("checkmark.circle"), {QStringLiteral("object-select")}},
        {QStringLiteral("checkmark.circle.fill"), {QStringLiteral("emblem-ok")}},
        {QStringLiteral("xmark.circle.fill"), {QStringLiteral("dialog-error")}},
        {QStringLiteral("ellipsis"), {QStringLiteral("view-more-horizontal")}},
        {QStringLiteral("ellipsis.circle"), {QStringLiteral("view-more")}},
        {QStringLiteral("arrow.clockwise"), {QStringLiteral("view-refresh")}},
        {QStringLiteral("arrow.triangle.2.circlepath"), {QStringLiteral("emblem-synchronizing")}},
        {QStringLiteral("arrow.triangle.merge"), {QStringLiteral("media-playlist-shuffle")}},
        {QStringLiteral("arrow.up.arrow.down"), {QStringLiteral("view-sort-descending")}},
        {QStringLiteral("arrow.uturn.backward"), {QStringLiteral("edit-undo")}},
        {QStringLiteral("arrow.up.right.square"), {QStringLiteral("send-to"), QStringLiteral("window-new")}},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), {QStringLiteral("view-fullscreen")}},
        {QStringLiteral("arrow.up.circle.fill"), {QStringLiteral("go-up")}},
        {QStringLiteral("arrow.down.circle"), {QStringLiteral("software-update-available"), QStringLiteral("go-down")}},
        {QStringLiteral("arrow.down.circle.fill"), {QStringLiteral("folder-download")}},
        {QStringLiteral("square.and.arrow.up"), {QStringLiteral("document-send")}},
        {QStringLiteral("square.and.arrow.down"), {QStringLiteral("document-save")}},
        {QStringLiteral("scissors"), {QStringLiteral("edit-cut")}},
        {QStringLiteral("magnifyingglass"), {QStringLiteral("edit-find")}},
        {QStringLiteral("slider.horizontal.3"), {}},
        {QStringLiteral("gearshape"), {QStringLiteral("emblem-system")}},
        {QStringLiteral("sidebar.left"), {QStringLiteral("sidebar-show")}},
        {QStringLiteral("sidebar.right"), {QStringLiteral("sidebar-show-right")}},
        {QStringLiteral("chevron.down"), {QStringLiteral("pan-down")}},
        {QStringLiteral("chevron.up"), {QStringLiteral("pan-up")}},
        {QStringLiteral("chevron.right"), {QStringLiteral("pan-end")}},
        {QStringLiteral("chevron.up.chevron.down"), {}},

        // Playing and recording.
        {QStringLiteral("waveform"), {QStringLiteral("audio-x-generic")}},
        {QStringLiteral("waveform.badge.magnifyingglass"), {QStringLiteral("preferences-system-search"), QStringLiteral("system-search")}},
        {QStringLiteral("arrow.up.waveform"), {QStringLiteral("network-transmit")}},
        {QStringLiteral("arrow.down.waveform"), {QStringLiteral("network-receive")}},
        {QStringLiteral("play.fill"), {QStringLiteral("media-playback-start")}},
        {QStringLiteral("pause.fill"), {QStringLiteral("media-playback-pause")}},
        {QStringLiteral("stop.fill"), {QStringLiteral("media-playback-stop")}},
        {QStringLiteral("backward.end.fill"), {QStringLiteral("media-skip-backward")}},
        {QStringLiteral("forward.end.fill"), {QStringLiteral("media-skip-forward")}},
        {QStringLiteral("record.circle"), {QStringLiteral("media-record")}},
        {QStringLiteral("record.circle.fill"), {QStringLiteral("media-record")}},
        {QStringLiteral("mic.fill"), {QStringLiteral("audio-input-microphone")}},
        {QStringLiteral("speaker.wave.2"), {QStringLiteral("audio-volume-medium")}},
        {QStringLiteral("app"), {QStringLiteral("application-x-executable")}},
        {QStringLiteral("app.badge"), {QStringLiteral("application-x-addon"), QStringLiteral("application-x-executable")}},
        {QStringLiteral("icloud.and.arrow.down"), {QStringLiteral("folder-download")}},
        {QStringLiteral("hand.raised.fill"), {QStringLiteral("action-unavailable")}},
        {QStringLiteral("cpu"), {}},
        {QStringLiteral("dial.low"), {}},

        // Places.
        {QStringLiteral("map"), {QStringLiteral("mark-location")}},
        {QStringLiteral("mappin.circle"), {QStringLiteral("mark-location")}},
        {QStringLiteral("mappin.circle.fill"), {QStringLiteral("mark-location")}},
        {QStringLiteral("mappin.and.ellipse"), {QStringLiteral("mark-location")}},
        {QStringLiteral("location"), {QStringLiteral("find-location")}},
        {QStringLiteral("location.fill"), {QStringLiteral("find-location")}},
        {QStringLiteral("scope"), {QStringLiteral("find-location")}},

        // People.
        {QStringLiteral("person"), {QStringLiteral("avatar-default")}},
        {QStringLiteral("person.2"), {QStringLiteral("system-users")}},
        {QStringLiteral("person.wave.2"), {QStringLiteral("system-users")}},
        {QStringLiteral("person.badge.key"), {QStringLiteral("dialog-password")}},
        {QStringLiteral("person.crop.circle.badge.checkmark"), {QStringLiteral("user-available")}},
        {QStringLiteral("person.crop.circle.badge.questionmark"), {QStringLiteral("user-status-pending")}},

        // The phone, the server and the connection.
        {QStringLiteral("iphone"), {QStringLiteral("phone"), QStringLiteral("phone-apple-iphone")}},
        {QStringLiteral("exclamationmark.iphone"), {QStringLiteral("dialog-warning")}},
        {QStringLiteral("iphone.slash"), {QStringLiteral("network-offline")}},
        {QStringLiteral("iphone.radiowaves.left.and.right"), {QStringLiteral("network-wireless")}},
        {QStringLiteral("macbook.and.iphone"), {}},
        {QStringLiteral("qrcode"), {}},
        {QStringLiteral("qrcode.viewfinder"), {}},
        {QStringLiteral("1.circle.fill"), {}},
        {QStringLiteral("2.circle.fill"), {}},
        {QStringLiteral("3.circle.fill"), {}},
        {QStringLiteral("server.rack"), {QStringLiteral("network-server")}},
        {QStringLiteral("network"), {QStringLiteral("network-wired"), QStringLiteral("network-workgroup")}},
        {QStringLiteral("point.3.connected.trianglepath.dotted"), {QStringLiteral("emblem-shared")}},
        {QStringLiteral("wifi"), {QStringLiteral("network-wireless")}},
        {QStringLiteral("globe"), {QStringLiteral("web-browser")}},
        {QStringLiteral("safari"), {QStringLiteral("web-browser")}},
        {QStringLiteral("cloud"), {QStringLiteral("weather-overcast")}},
        {QStringLiteral("lock.fill"), {QStringLiteral("changes-prevent")}},
        {QStringLiteral("lock.icloud"), {QStringLiteral("channel-secure")}},
        {QStringLiteral("link"), {QStringLiteral("insert-link")}},

        // Notices.
        {QStringLiteral("info.circle"), {QStringLiteral("dialog-information")}},
        {QStringLiteral("exclamationmark.triangle"), {QStringLiteral("dialog-warning")}},
        {QStringLiteral("exclamationmark.triangle.fill"), {QStringLiteral("dialog-warning")}},
        {QStringLiteral("bell"), {QStringLiteral("preferences-system-notifications")}},

        // The Markdown editor's toolbar.
        {QStringLiteral("bold"), {QStringLiteral("format-text-bold")}},
        {QStringLiteral("italic"), {QStringLiteral("format-text-italic")}},
        {QStringLiteral("strikethrough"), {QStringLiteral("format-text-strikethrough")}},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), {QStringLiteral("text-x-script")}},
        {QStringLiteral("number"), {}},
        {QStringLiteral("list.bullet"), {QStringLiteral("view-list-bullet")}},
        {QStringLiteral("text.quote"), {QStringLiteral("format-justify-left")}},
    };
    return names;
}

// "trash" gives ":/kit/symbols/trash.svg". This only builds the path; hasOwnPicture() finds out
// whether there is such a picture.
QString ownPicturePath(const QString& symbol) { return ownPicturePrefix + symbol + QStringLiteral(".svg"); }

// The table's own name for a symbol: the name itself, or for an unknown "….fill" its plain form.
QString knownName(const QString& symbol) {
    // The full name is tried first, so "play.fill", which has a row of its own, keeps it and is
    // not cut.
    if (table().contains(symbol)) return symbol;
    static const QString fill = QStringLiteral(".fill");
    if (symbol.endsWith(fill)) {
        // "bell.fill" has 9 characters; without the 5 of ".fill" it becomes "bell", which has a
        // row. The suffix is cut once only.
        const QString plain = symbol.chopped(fill.size());
        if (table().contains(plain)) return plain;
    }
    // An empty name stands for "unknown", and symbolIcon() turns it into a null icon without a
    // lookup. A picture in the resources is therefore reached through symbolIcon() only if its
    // symbol has a row in the table, even one with an empty list.
    return {};
}

// Takes a name that knownName() has settled. For "bookmark" the order is user-bookmarks-symbolic,
// user-bookmarks, bookmark-new-symbolic, bookmark-new, then the own picture; the first icon found
// wins. A symbol with an empty list, such as "chart.bar", skips the loop and goes straight to the
// own picture.
QIcon lookUp(const QString& symbol) {
    for (const QString& name : table().value(symbol)) {
        QIcon icon = QIcon::fromTheme(name + QStringLiteral("-symbolic"));
        // Both forms of one name come before the next name: the plain icon of a better name is
        // preferred to the symbolic icon of a worse one.
        if (icon.isNull()) icon = QIcon::fromTheme(name);
        if (!icon.isNull()) return icon;
    }
    // The check is needed before the icon is made: a QIcon built from a file name is not null even
    // when the file does not exist, so callers could no longer tell by isNull() that a symbol has
    // no picture. It also registers the resources the picture is read from.
    if (hasOwnPicture(symbol)) return QIcon(ownPicturePath(symbol));
    return {};
}

}  // namespace

// Looks up the name exactly as given, without the ".fill" fallback of symbolIcon(): "bell.fill"
// gives an empty list, "bell" gives one name.
QStringList themeNamesOf(const QString& symbol) { return table().value(symbol); }

bool hasOwnPicture(const QString& symbol) {
    // Runs at the first question and never again. It has to come before the look at the file,
    // since the pictures cannot be found until their resources are registered.
    static const bool registered = [] {
        initialiseOwnPictures();
        return true;
    }();
    (void)registered;
    // A symbol is a name, never a path into the resources.
    if (symbol.isEmpty() || symbol.contains(QLatin1Char('/'))) return false;
    return QFile::exists(ownPicturePath(symbol));
}

// The names come in the hash's order, which is arbitrary and may differ from run to run; sort them
// where the order matters.
QStringList knownSymbols() { return table().keys(); }

namespace {

// Pictures are made and kept on the application's thread only (Qt's rule for pixmaps); anything
// asked elsewhere is made afresh.
bool onApplicationThread() {
    // Without an application object the answer is no, so nothing is put into either store before
    // the application exists or after it is gone.
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

QIcon symbolIcon(const QString& symbol) {
    // Has to happen before the theme's name is read for the key below. As it is done once only, a
    // theme that is set later stays as it was set.
    static const bool themeChosen = [] {
        ensureIconTheme();
        return true;
    }();
    (void)themeChosen;
    // From here on the settled name is used, so "bell.fill" and "bell" share one entry.
    const QString name = knownName(symbol);
    if (name.isEmpty()) return {};
    // A theme lookup searches every folder of the theme and its parents for each name tried; a
    // list row or a painted button asks for the same symbol at every paint. The theme chosen is
    // part of the key, so a symbol is looked up anew where a theme was set since.
    if (!onApplicationThread()) return lookUp(name);
    // The hash has no lock; the return above, for other threads, is what keeps it to a single
    // thread. Entries are not removed, so it can grow to one per symbol for each theme used.
    static QHash<QString, QIcon> found;
    const QString key = QIcon::themeName() + QLatin1Char('\n') + name;
    if (const auto at = found.constFind(key); at != found.constEnd()) return *at;
    // A null icon is kept too, so a symbol that has neither a theme icon nor an own picture is not
    // searched for again under the same theme.
    return *found.insert(key, lookUp(name));
}

// `size` has to be above 0, as a pixmap without an area cannot be painted on. The result counts as
// `size` logical pixels a side but holds twice as many device pixels: 16 gives a picture of 32 by
// 32.
QPixmap tintedPixmap(const QString& symbol, const QColor& colour, int size) {
    // Drawing a symbol renders its picture (an SVG file, mostly) anew: pictures drawn at every
    // paint of a row or a button are kept, by symbol, colour and size, in Qt's pixmap cache.
    const bool keep = onApplicationThread();
    // rgba() includes the opacity, so a half-transparent colour gets an entry apart from the same
    // colour in full. The symbol is taken as the caller wrote it, and the line breaks keep the
    // parts from running into each other.
    const QString key = keep ? QStringLiteral("qbc-tinted\n%1\n%2\n%3\n%4")
                                   .arg(QIcon::themeName(), symbol, QString::number(colour.rgba(), 16), QString::number(size))
                             : QString();
    // The cache has a size limit and may drop a picture at any time, so a miss is ordinary and the
    // picture is drawn again.
    if (QPixmap cached; keep && QPixmapCache::find(key, &cached)) return cached;
    const qreal dpr = 2.0;
    QPixmap out(QSize(size, size) * dpr);
    out.setDevicePixelRatio(dpr);
    // A new pixmap's contents are undefined. The parts the symbol leaves free must start
    // transparent, or the colour would be laid over them as well.
    out.fill(Qt::transparent);
    const QIcon icon = symbolIcon(symbol);
    // Returned before the cache is filled: the empty picture for an unknown symbol is made anew
    // each time.
    if (icon.isNull()) return out;
    {
        // The painter lives in a block of its own so that it has finished with the pixmap before
        // that is copied into the cache and returned.
        QPainter p(&out);
        // The target rectangle matters: pixmap() may give a smaller picture than asked for, which
        // is then scaled up to fill the square.
        p.drawPixmap(QRect(0, 0, size, size), icon.pixmap(QSize(size, size), dpr));
        // SourceIn keeps only the opacity of what is already drawn and replaces its colours. A
        // pixel at opacity 0.5 ends as `colour` at 0.5, or at 0.31 if the colour itself has 0.62.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRect(0, 0, size, size), colour);
    }
    if (keep) QPixmapCache::insert(key, out);
    return out;
}

// The colours are fixed in the pictures when the icon is made: it does not follow a later change
// of the palette and has to be made again then.
QIcon textIcon(const QString& symbol, const QPalette& palette, int size) {
    QIcon out;
    out.addPixmap(tintedPixmap(symbol, palette.color(QPalette::Active, QPalette::ButtonText), size), QIcon::Normal);
    out.addPixmap(tintedPixmap(symbol, palette.color(QPalette::Disabled, QPalette::ButtonText), size), QIcon::Disabled);
    return out;
}

// May be called repeatedly: a second call finds the folders in the list and a theme named, and
// changes nothing.
void ensureIconTheme() {
    QStringList paths = QIcon::themeSearchPaths();
    const qsizetype given = paths.size();
    // The folders go behind those already given, so a theme of the same name in an earlier folder
    // is still found first.
    for (const QString& system : {QStringLiteral("/usr/share/icons"), QStringLiteral("/usr/local/share/icons")}) {
        if (!paths.contains(system)) paths << system;
    }
    // Setting the search paths makes Qt look every icon up again and render its pictures anew,
    // even when the paths stay the same: only a change is set (the window and the settings ask
    // for the theme again after the first pictures were made).
    if (paths.size() != given) QIcon::setThemeSearchPaths(paths);
    // "hicolor" is the fallback theme of the icon theme rules, which other themes build on; having
    // only that counts as having no theme. Any other name is left alone.
    const QString current = QIcon::themeName();
    if (current.isEmpty() || current == QLatin1String("hicolor")) QIcon::setThemeName(QStringLiteral("Adwaita"));
}

// Unlike symbolIcon(), this neither chooses a theme nor keeps its result; it asks the theme that
// is set at the time of the call.
QIcon applicationIcon() {
    return QIcon::fromTheme(QStringLiteral("org.quillbergcast.app"), QIcon(QStringLiteral(":/kit/org.quillbergcast.app.svg")));
}

}  // namespace ui::kit
