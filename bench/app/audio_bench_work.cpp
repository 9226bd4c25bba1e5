// The child of audio_bench: one waveform (--waveform FILE) or one edit (--edit FILE OUT START END,
// the range removed), with nothing but the audio layer linked.

#include "platform/audio/audio_edit.h"
#include "platform/audio/waveform.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

namespace {
// The peak memory of this program since its start (VmHWM belongs to the program's own memory
// map, which starts afresh at exec; the kernel's per-process figure does not).
int finish(int status) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("VmHWM:")) std::printf("%s\n", line.constData());
    }
    return status;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QStringLiteral("--waveform")) {
        const auto waveform = platform::audio::computeWaveform(args[2], {});
        return finish(waveform.samples.size() == platform::audio::kWaveformSampleCount ? 0 : 1);
    }
    if (args.size() >= 6 && args[1] == QStringLiteral("--edit")) {
        const auto result = platform::audio::exportAudioEdit(args[2], args[4].toDouble(), args[5].toDouble(),
                                                             platform::audio::AudioEditOperation::removeSelection, args[3]);
        if (!result) std::fprintf(stderr, "%s\n", qPrintable(result.errorMessage()));
        return finish(result.ok() ? 0 : 1);
    }
    return 2;
}
