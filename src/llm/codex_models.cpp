#include "llm/codex_models.h"

#include "platform/coding.h"
#include "platform/settings.h"

namespace llm {

QList<CodexModelPayload> cachedCodexModels() {
    const auto data = platform::Settings::shared().data(QString::fromLatin1(kCachedCodexModelsKey));
    if (!data) return {};
    auto models = coding::decodeBytes<QList<CodexModelPayload>>(*data);
    return models ? *models : QList<CodexModelPayload>();
}

void storeCachedCodexModels(const QList<CodexModelPayload>& models) {
    if (auto bytes = coding::encodeBytes(models)) platform::Settings::shared().setData(QString::fromLatin1(kCachedCodexModelsKey), *bytes);
}

CodexStatus codexStatus(const CodexBackendAuthStatus& status) {
    CodexStatus s;
    s.installed = true;
    s.authenticated = status.authenticated;
    s.email = status.email;
    s.message = status.message;
    s.authorizationInProgress = status.authorizationInProgress;
    return s;
}

}  // namespace llm
