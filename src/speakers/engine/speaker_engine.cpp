#include "speakers/engine/speaker_engine.h"

#include "speakers/engine/ggml_speaker_engine.h"

#include <QMutex>
#include <QMutexLocker>

namespace speakers {

platform::Error modelUnavailable() {
    return platform::fail(QStringLiteral("Das lokale Sprechererkennungsmodell konnte nicht geladen werden."), QString::fromLatin1(kModelUnavailable));
}

platform::Error embeddingFailed() {
    return platform::fail(QStringLiteral("Für diesen Audiobereich konnte kein Sprecherprofil berechnet werden. Die Aufnahme bleibt unverändert."),
                          QString::fromLatin1(kEmbeddingFailed));
}

namespace {

struct FactoryState {
    QMutex mutex;
    SpeakerEngineFactory factory;
    quint64 generation = 0;
};

FactoryState& factoryState() {
    static FactoryState s;
    return s;
}

}  // namespace

std::unique_ptr<SpeakerEngine> createSpeakerEngine(const SpeakerEngineOptions& options) {
    SpeakerEngineFactory factory;
    {
        QMutexLocker lock(&factoryState().mutex);
        factory = factoryState().factory;
    }
    if (factory) return factory(options);
    return std::make_unique<engine::GgmlSpeakerEngine>(options);
}

void installSpeakerEngineFactory(SpeakerEngineFactory factory) {
    QMutexLocker lock(&factoryState().mutex);
    factoryState().factory = std::move(factory);
    ++factoryState().generation;
}

quint64 speakerEngineFactoryGeneration() {
    QMutexLocker lock(&factoryState().mutex);
    return factoryState().generation;
}

}  // namespace speakers
