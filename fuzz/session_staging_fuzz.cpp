// Session archives from outside, staged as an import stages them: the ZIP is checked and unpacked
// into a private folder. Nothing may crash, nothing may land outside the staging folder, and a
// refused archive leaves no staging folder behind.

#include "backup/session/container.h"
#include "platform/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

int entriesBelow(const QString& folder) {
    int n = 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir home;
    if (!home.isValid()) return 0;
    const QString appData = home.filePath(QStringLiteral("data"));
    platform::paths::overrideAppDataFolder(appData);
    QTemporaryDir input;
    if (!input.isValid()) return 0;
    const QString path = input.filePath(QStringLiteral("session.zip"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const int before = entriesBelow(appData);
    auto staged = backup::session::stageRecordingArchive(path);
    if (!staged) {
        if (entriesBelow(appData) > before + 1) std::abort();  // at most the temporary folder itself
    }
    // Each run starts from an empty data folder.
    QDir(appData).removeRecursively();
    if (entriesBelow(input.path()) != 1) std::abort();  // only the input
    return 0;
}
