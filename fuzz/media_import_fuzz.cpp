// Media files from outside (uploads, imported videos and sound files): probed, decoded and
// written as M4A as an import does. Nothing may crash, and a failed extraction leaves no target.

#include "platform/audio/audio_file.h"
#include "platform/audio/media_extract.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QTemporaryDir dir;
    if (!dir.isValid()) return 0;
    const QString source = dir.filePath(QStringLiteral("input"));
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly)) return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    (void)platform::audio::probe(source);
    // The first seconds, as the speech engines take them.
    (void)platform::audio::decodePcm(source, 0, 5.0, 16000, true);
    const QString target = dir.filePath(QStringLiteral("output.m4a"));
    const auto extracted = platform::audio::extractAudioToM4A(source, target);
    if (!extracted && QFileInfo::exists(target)) std::abort();
    return 0;
}
