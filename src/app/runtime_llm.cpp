// The runtime's share of the language-model service: the selectable models with their cache, and
// the subscription sign-in on behalf of the screens. A refresh lists models and stores none: the
// default model and its reasoning level change only when the person picks them.

#include "app/runtime.h"
#include "llm/codex_models.h"
#include "llm/codex_oauth.h"

#include <QPointer>

namespace app {
using llm::CodexOAuth;
using llm::CodexStatus;

using namespace std::chrono_literals;

namespace {
// Publishes a new value the way every published property of the runtime changes.
template <class T>
void change(app::Runtime& runtime, T& field, const T& value) {
    if (field == value) return;
    Q_EMIT runtime.aboutToChange();
    field = value;
    Q_EMIT runtime.stateChanged();
}
}  // namespace

void app::Runtime::loadCachedCodexModels() { m_codexModels = llm::cachedCodexModels(); }

void app::Runtime::refreshCodexStatus() {
    change(*this, m_codexStatus, std::optional<llm::CodexStatus>(llm::codexStatus(llm::CodexOAuth::shared().statusText())));
}

QCoro::Task<void> app::Runtime::refreshCodexModels() {
    QPointer<app::Runtime> self(this);
    auto catalogue = co_await llm::LlmService::shared().refreshModelCatalogue();
    if (!self) co_return;
    if (!catalogue) {
        change(*this, m_codexModelsError, std::optional<QString>(catalogue.errorMessage()));
        co_return;
    }
    change(*this, m_codexModels, *catalogue);
    llm::storeCachedCodexModels(*catalogue);
    change(*this, m_codexModelsError, std::optional<QString>());
}

QCoro::Task<void> app::Runtime::startCodexSignIn() {
    QPointer<app::Runtime> self(this);
    const platform::Status started = co_await llm::CodexOAuth::shared().startAuthorization();
    if (!self) co_return;
    if (!started) {
        llm::CodexStatus failed;
        failed.message = started.errorMessage();
        change(*this, m_codexStatus, std::optional<llm::CodexStatus>(failed));
        co_return;
    }
    refreshCodexStatus();
    while (m_codexStatus && m_codexStatus->authorizationInProgress) {
        co_await platform::sleepFor(1s);
        if (!self) co_return;
        refreshCodexStatus();
    }
    if (m_codexStatus && m_codexStatus->authenticated) {
        QCoro::Task<void> models = refreshCodexModels();
        co_await models;
    }
}

QCoro::Task<void> app::Runtime::signOutOfCodex() {
    QPointer<app::Runtime> self(this);
    co_await llm::CodexOAuth::shared().signOut();
    if (!self) co_return;
    refreshCodexStatus();
    change(*this, m_codexModels, QList<llm::CodexModelPayload>());
    change(*this, m_codexModelsError, std::optional<QString>(QStringLiteral("Richte einen Anbieterzugang ein, um Modelle zu laden.")));
}

}  // namespace app
