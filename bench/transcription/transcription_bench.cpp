// Runs one transcription through our Whisper or Parakeet runtime, as the transcription service
// does (Whisper in pieces), and prints the wall time. run_bench.sh compares it with whisper.cpp's
// own tools on the same file and model.
//
// qbc-transcription-bench whisper|parakeet MODEL_FILE AUDIO_FILE [LANGUAGE]

#include "common/testing.h"
#include "transcription/catalogue.h"
#include "transcription/parakeet_runtime.h"
#include "transcription/whisper_runtime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>
#include <optional>

namespace {
using testing_support::run;
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4 || (args[1] != QLatin1String("whisper") && args[1] != QLatin1String("parakeet"))) {
        std::fprintf(stderr, "usage: %s whisper|parakeet MODEL_FILE AUDIO_FILE [LANGUAGE]\n", argv[0]);
        return 2;
    }
    const bool whisper = args[1] == QLatin1String("whisper");
    const QFileInfo model(args[2]);
    const QString audio = args[3];
    const std::optional<QString> language = args.size() > 4 ? std::optional<QString>(args[4]) : std::nullopt;

    // The runtimes find the engine's file through the catalogue's sources.
    transcription::ModelSources sources = transcription::ModelSources::builtIn();
    sources.whisperLargeV3Files = {transcription::ModelArtifact{model.fileName(), QString(), model.size()}};
    sources.parakeetMultilingual.requiredFiles = {model.fileName()};
    transcription::installModelSources(sources);

    QElapsedTimer clock;
    clock.start();
    qsizetype segments = 0;
    QString error;
    if (whisper) {
        auto out = run(transcription::LocalWhisperRuntime::shared().transcribe(audio, QString::fromLatin1(transcription::kWhisperLargeV3),
                                                                           model.absolutePath(), model.absolutePath(), language, {}, true));
        if (out) segments = out->segments.size(); else error = out.errorMessage();
    } else {
        auto out = run(transcription::LocalParakeetRuntime::shared().transcribe(
            audio, QString::fromLatin1(transcription::kParakeetMultilingual), model.absolutePath(), {}));
        if (out) segments = out->timings.size(); else error = out.errorMessage();
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (!error.isEmpty()) {
        std::fprintf(stderr, "transcription failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("seconds=%.3f items=%lld\n", seconds, static_cast<long long>(segments));
    return 0;
}
