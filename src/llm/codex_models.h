#pragma once
// What the runtime keeps of the model catalogue: the cached list (so the pickers have one at the
// next start before any network answer) and the sign-in status as the screens show it.

#include "llm/codex_oauth.h"
#include "llm/llm_service.h"

#include <QList>

namespace llm {

inline constexpr const char* kCachedCodexModelsKey = "macBackend.cachedCodexModels";

// The list stored under "macBackend.cachedCodexModels"; empty when absent or unreadable.
QList<CodexModelPayload> cachedCodexModels();
// Stores the list as that cache (a list that cannot be encoded is skipped).
void storeCachedCodexModels(const QList<CodexModelPayload>& models);
// The status for the screens: installed, no version, the rest copied.
CodexStatus codexStatus(const CodexBackendAuthStatus& status);

}  // namespace llm
