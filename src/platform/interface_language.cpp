#include "platform/interface_language.h"

#include "platform/logging.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace platform::language {

namespace {

// The Qt modules whose texts can reach a person: the widgets and dialogs (qtbase holds Core,
// Gui, Widgets and Network), the rendered Markdown's web view and the PDF reader, and the map's
// positioning.
constexpr const char* kCatalogues[] = {"qtbase", "qtwebengine", "qtlocation"};

// The application object the catalogues were installed into (they go with it).
QPointer<QCoreApplication>& installedInto() {
    static QPointer<QCoreApplication> application;
    return application;
}

}  // namespace

QLocale interfaceLocale() { return QLocale(QLocale::German, QLocale::Germany); }

void applyInterfaceLanguage() {
    const QLocale locale = interfaceLocale();
    QLocale::setDefault(locale);
    auto* application = QCoreApplication::instance();
    if (!application || installedInto() == application) return;
    installedInto() = application;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* name : kCatalogues) {
        auto* catalogue = new QTranslator(application);
        if (!catalogue->load(locale, QString::fromLatin1(name), QStringLiteral("_"), folder) ||
            !QCoreApplication::installTranslator(catalogue)) {
            qCInfo(lcApp, "Qt's German texts of %s are not installed in %s; they stay English", name, qUtf8Printable(folder));
            delete catalogue;
        }
    }
}

}  // namespace platform::language
