#include "app/warm_up.h"

#include "platform/keychain/secret_service_keychain.h"

#include <QBuffer>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <system_error>

namespace app {

namespace {

// The font list first of all, on a thread of its own: the first window's texts wait for it, and
// reading the system's font configuration takes longest of all of this.
void warmUpFonts() {
    (void)QFontDatabase::families();
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) (void)QFontMetricsF(QGuiApplication::font()).height();
}

void warmUp() {
    // The first window's style and icons read images through every image-format plugin (an
    // image whose content is to tell its format asks each of them): reading something none of
    // them knows here loads them all.
    QByteArray unknown(64, '\x01');
    QBuffer buffer(&unknown);
    buffer.open(QIODevice::ReadOnly);
    QImageReader(&buffer).canRead();
    // The icons drawn from SVG files load the icon engine's plugin; loaded here, its library is
    // there when the window asks for it.
    const QDir engines(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/iconengines"));
    for (const QString& file : engines.entryList({QStringLiteral("*.so")}, QDir::Files)) QPluginLoader(engines.filePath(file)).load();
    // The sign-in tokens are looked up in the secret service in the first turns.
    platform::SecretServiceKeychain::openLibraries();
}

}  // namespace

StartWarmUp::StartWarmUp() {
    // Without a thread to be had, the main thread loads all this where it needs it, as always.
    try {
        m_fonts = std::thread(warmUpFonts);
        m_thread = std::thread(warmUp);
    } catch (const std::system_error&) {
    }
}

StartWarmUp::~StartWarmUp() {
    if (m_thread.joinable()) m_thread.join();
    if (m_fonts.joinable()) m_fonts.join();
}

}  // namespace app
