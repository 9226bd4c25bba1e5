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

namespace app {

namespace {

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
    // The font list (the system's font configuration read and the families listed), shared by
    // every thread; the first text of the window needs it.
    (void)QFontDatabase::families();
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) (void)QFontMetricsF(QGuiApplication::font()).height();
}

}  // namespace

StartWarmUp::StartWarmUp() : m_thread(warmUp) {}

StartWarmUp::~StartWarmUp() {
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace app
