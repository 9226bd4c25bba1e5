#include "ui/kit/symbols.h"

#include <QHash>

namespace ui::kit {

namespace {

// Symbol names mapped onto names of the freedesktop icon naming rules (the "-symbolic" form is
// tried first).
const QHash<QString, QStringList>& table() {
    static const QHash<QString, QStringList> names = {
        {QStringLiteral("trash"), {QStringLiteral("user-trash")}},
        {QStringLiteral("archivebox"), {QStringLiteral("package-x-generic")}},
        {QStringLiteral("hourglass"), {QStringLiteral("appointment-soon")}},
        {QStringLiteral("circle"), {QStringLiteral("mail-unread")}},
        {QStringLiteral("tray"), {QStringLiteral("mail-send-receive")}},
        {QStringLiteral("sparkles"), {QStringLiteral("starred")}},
        {QStringLiteral("folder"), {QStringLiteral("folder")}},
        {QStringLiteral("map"), {QStringLiteral("mark-location")}},
        {QStringLiteral("person.2"), {QStringLiteral("system-users")}},
        {QStringLiteral("note.text"), {QStringLiteral("document-edit")}},
        {QStringLiteral("clock.arrow.circlepath"), {QStringLiteral("document-open-recent")}},
        {QStringLiteral("plus"), {QStringLiteral("list-add")}},
        {QStringLiteral("xmark.circle"), {QStringLiteral("edit-clear")}},
        {QStringLiteral("tag"), {QStringLiteral("bookmark-new")}},
        {QStringLiteral("checkmark.tag"), {QStringLiteral("object-select")}},
        {QStringLiteral("checkmark.circle.fill"), {QStringLiteral("emblem-ok")}},
        {QStringLiteral("xmark.circle.fill"), {QStringLiteral("dialog-error")}},
        {QStringLiteral("iphone"), {QStringLiteral("phone")}},
        {QStringLiteral("exclamationmark.iphone"), {QStringLiteral("dialog-warning")}},
        {QStringLiteral("iphone.slash"), {QStringLiteral("network-offline")}},
        {QStringLiteral("iphone.radiowaves.left.and.right"), {QStringLiteral("network-wireless")}},
        {QStringLiteral("checkmark.circle"), {QStringLiteral("object-select")}},
        {QStringLiteral("arrow.up.arrow.down"), {QStringLiteral("view-sort-descending")}},
        {QStringLiteral("checkmark"), {QStringLiteral("object-select")}},
        {QStringLiteral("ellipsis.circle"), {QStringLiteral("view-more")}},
        {QStringLiteral("arrow.triangle.merge"), {QStringLiteral("media-playlist-shuffle")}},
        {QStringLiteral("clock.badge.exclamationmark"), {QStringLiteral("appointment-missed")}},
        {QStringLiteral("mappin.circle.fill"), {QStringLiteral("mark-location")}},
        {QStringLiteral("waveform"), {QStringLiteral("audio-x-generic")}},
        {QStringLiteral("person.wave.2"), {QStringLiteral("system-users")}},
        {QStringLiteral("text.quote"), {QStringLiteral("format-text-blockquote"), QStringLiteral("format-justify-left")}},
        {QStringLiteral("arrow.up.waveform"), {QStringLiteral("network-transmit")}},
        {QStringLiteral("arrow.down.waveform"), {QStringLiteral("network-receive")}},
        {QStringLiteral("link"), {QStringLiteral("insert-link")}},
        {QStringLiteral("doc.text.magnifyingglass"), {QStringLiteral("edit-find")}},
        {QStringLiteral("gearshape"), {QStringLiteral("emblem-system")}},
        {QStringLiteral("arrow.down.circle.fill"), {QStringLiteral("folder-download")}},
        {QStringLiteral("magnifyingglass"), {QStringLiteral("edit-find")}},
        {QStringLiteral("bold"), {QStringLiteral("format-text-bold")}},
        {QStringLiteral("italic"), {QStringLiteral("format-text-italic")}},
        {QStringLiteral("strikethrough"), {QStringLiteral("format-text-strikethrough")}},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), {QStringLiteral("text-x-script")}},
        {QStringLiteral("number"), {QStringLiteral("format-text-heading")}},
        {QStringLiteral("list.bullet"), {QStringLiteral("format-list-unordered")}},
    };
    return names;
}

}  // namespace

QStringList themeNamesOf(const QString& symbol) { return table().value(symbol); }

QStringList knownSymbols() { return table().keys(); }

QIcon symbolIcon(const QString& symbol) {
    if (symbol.isEmpty()) return {};
    for (const QString& name : themeNamesOf(symbol)) {
        QIcon icon = QIcon::fromTheme(name + QStringLiteral("-symbolic"));
        if (icon.isNull()) icon = QIcon::fromTheme(name);
        if (!icon.isNull()) return icon;
    }
    return {};
}

}  // namespace ui::kit
