/*
 * Runs a fake model hub for the settings tests and bends how it answers for the multilingual
 * model's file. The constructor clears the models folder before serving, and the destructor resets
 * the sources, so an instance has to live as long as the downloads of its test.
 */
#include "ui/settings/model_hub.h"

#include "common/testing.h"
#include "transcription/catalogue.h"
#include "transcription/transcription_test_support.h"

namespace settings_testing {

using namespace transcription_testing;

struct ModelHub::Hub {
    FakeModelHub fake;
    FakeModelHub::File& multilingual() { return fake.file(kParakeetRepo, kParakeetRev, QStringLiteral("ggml-parakeet-test.bin")); }
};

ModelHub::ModelHub() : m_hub(std::make_unique<Hub>()) {
    transcription::prepareModelsFolder();
    // A model left by an earlier test would otherwise show as installed and offer no download.
    for (const auto& option : transcription::catalogueOptions()) transcription::removeItemQuietly(transcription::modelFolder(option.id));
    serveGeneratedModels(m_hub->fake);
}

ModelHub::~ModelHub() { transcription::resetModelSources(); }

void ModelHub::slowDownMultilingual(int pieces, int delayMs) {
    m_hub->multilingual().pieces = pieces;
    m_hub->multilingual().pieceDelayMs = delayMs;
}

void ModelHub::failMultilingual(int status) { m_hub->multilingual().status = status; }

void ModelHub::refuseConnections() {
    const quint16 port = testing_support::reservedLoopbackPort();
    // Works on a copy of the present sources, so that only the hub's address changes.
    transcription::ModelSources sources = transcription::modelSources();
    sources.hubBaseURL = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    transcription::installModelSources(sources);
}

qint64 ModelHub::multilingualSize() const { return m_hub->multilingual().content.size(); }

}  // namespace settings_testing
