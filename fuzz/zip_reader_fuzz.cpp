// ZIP files from outside (session archives, database archives): opened, listed and every file
// entry read and extracted. Nothing may crash, a read never hands out more than the entry
// declares, and an extraction leaves a file of the size that was read, or none.

#include "platform/zip/zip_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QTemporaryDir dir;
    if (!dir.isValid()) return 0;
    const QString path = dir.filePath(QStringLiteral("input.zip"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    auto reader = platform::zip::ZipReader::open(path);
    if (!reader) return 0;
    (void)(*reader)->duplicatePath();
    int n = 0;
    for (const auto& entry : (*reader)->entries()) {
        (void)(*reader)->find(entry.path);
        if (entry.type != platform::zip::ZipReader::EntryType::File || ++n > 16) continue;
        quint64 read = 0;
        const auto status = (*reader)->read(entry, 4096, [&](QByteArrayView piece) -> platform::Status {
            read += static_cast<quint64>(piece.size());
            if (read > entry.declaredSize) std::abort();
            return {};
        });
        const QString target = dir.filePath(QStringLiteral("entry-%1").arg(n));
        const auto extracted = (*reader)->extractTo(entry, target, 4096, 0600, false);
        if (extracted && status && static_cast<quint64>(QFileInfo(target).size()) != read) std::abort();
        if (!extracted && QFileInfo::exists(target)) std::abort();
    }
    return 0;
}
