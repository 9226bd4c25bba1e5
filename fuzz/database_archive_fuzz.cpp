// Database archives from outside, verified as a restore verifies them before anything is
// scheduled: the outer ZIP and its manifest, the sealed payload, the payload's own manifest and
// the staged database. Nothing may crash, and a refused archive leaves no staging folder.

#include "backup/archive/format.h"
#include "backup/archive/verify.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir home;
    if (!home.isValid()) return 0;
    const QString appData = home.filePath(QStringLiteral("data"));
    platform::paths::overrideAppDataFolder(appData);
    QTemporaryDir input;
    if (!input.isValid()) return 0;
    const QString path = input.filePath(QStringLiteral("archive.qbcdb"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const auto staged = backup::archive::importArchive(path, QStringLiteral("fuzz passphrase"));
    if (staged) {
        backup::archive::discardStaging(staged->stagingID);
    } else {
        const QStringList left = QDir(backup::archive::archivesFolder()).entryList({QStringLiteral("Staging-*")}, QDir::AllEntries);
        if (!left.isEmpty()) std::abort();
    }
    QDir(appData).removeRecursively();
    return 0;
}
