// The catalogue of selectable models: the subscription account's models and the live lists of
// every configured provider, fetched in parallel, with built-in fallbacks for API providers.

#include "llm/codex_oauth.h"
#include "platform/http.h"
#include "llm/llm_service.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "platform/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>
#include <vector>

using llm::CodexModelPayload;
using llm::LlmProvider;
using llm::LlmService;

namespace {

QUrl withPath(QUrl base, const QString& path) {
    base.setPath(path, QUrl::TolerantMode);
    base.setQuery(QString());
    return base;
}

QUrl appendingPath(QUrl base, const QString& component) {
    QString path = base.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    base.setPath(path + component, QUrl::TolerantMode);
    return base;
}

QString defaultEffort(const QList<llm::CodexReasoningLevelPayload>& levels) {
    return levels.isEmpty() ? QStringLiteral("medium") : levels.first().id;
}

bool isExcludedModelID(const QString& id) {
    const QString lower = id.toLower();
    for (const char* word : {"embedding", "moderation", "transcription", "tts", "whisper", "realtime", "image", "audio"}) {
        if (lower.contains(QLatin1String(word))) return true;
    }
    return false;
}

}  // namespace

std::optional<CodexModelPayload> LlmService::parseCodexModelList(const QJsonObject& item) {
    if (item.value(QStringLiteral("visibility")).toString() != QLatin1String("list") ||
        !item.value(QStringLiteral("visibility")).isString()) {
        return std::nullopt;
    }
    const QJsonValue slug = item.value(QStringLiteral("slug"));
    if (!slug.isString() || slug.toString().isEmpty()) return std::nullopt;
    const QString id = slug.toString();
    CodexModelPayload entry;
    entry.id = id;
    const QJsonValue displayName = item.value(QStringLiteral("display_name"));
    entry.name = QStringLiteral("ChatGPT-Abo · ") + (displayName.isString() ? displayName.toString() : id);
    entry.description = QStringLiteral("ChatGPT-Abo (Codex-Anmeldung)");
    entry.reasoningLevels = reasoningLevels(id);
    entry.defaultReasoningEffort = defaultEffort(entry.reasoningLevels);
    entry.isDefault = selectedCodexModel() == id;
    return entry;
}

CodexModelPayload LlmService::providerModelPayload(const QString& modelID, LlmProvider provider) {
    CodexModelPayload entry;
    entry.id = provider.qualifiedModelID(modelID);
    entry.name = modelChoiceName(entry.id);
    if (provider.isLocal()) {
        const auto endpoint = provider.endpoint();
        entry.description = QStringLiteral("Lokal · ") +
                            ((endpoint && !endpoint->host().isEmpty()) ? endpoint->host() : QStringLiteral("nicht erreichbar"));
    } else {
        entry.description = QStringLiteral("API · Schlüssel bleibt auf diesem Computer");
    }
    if (provider == LlmProvider::openai) entry.reasoningLevels = reasoningLevels(modelID);
    entry.defaultReasoningEffort = defaultEffort(entry.reasoningLevels);
    entry.isDefault = selectedCodexModel() == entry.id;
    return entry;
}

QString LlmService::modelChoiceName(const QString& selection, const QList<CodexModelPayload>& models) {
    for (const CodexModelPayload& m : models)
        if (m.id == selection) return m.name;
    // A subscription model's name comes with the list; without it the id is all there is.
    if (!selection.contains(QStringLiteral("::"))) return selection;
    const SplitSelection split = splitSelection(selection);
    if (split.provider == LlmProvider::codex) return selection;  // no provider of that name
    return split.provider.displayName() + QStringLiteral(" · ") + split.modelID;
}

QStringList LlmService::fallbackModelIDs(LlmProvider provider) {
    switch (provider.value()) {
    case LlmProvider::openai:
        return {QStringLiteral("gpt-4.1"), QStringLiteral("gpt-4.1-mini"), QStringLiteral("o3"), QStringLiteral("o4-mini")};
    case LlmProvider::anthropic:
        return {QStringLiteral("claude-sonnet-4-20250514"), QStringLiteral("claude-3-7-sonnet-latest"),
                QStringLiteral("claude-3-5-haiku-latest")};
    case LlmProvider::gemini: return {QStringLiteral("gemini-2.5-pro"), QStringLiteral("gemini-2.5-flash")};
    case LlmProvider::mistral: return {QStringLiteral("mistral-large-latest"), QStringLiteral("mistral-small-latest")};
    case LlmProvider::deepseek: return {QStringLiteral("deepseek-chat"), QStringLiteral("deepseek-reasoner")};
    default: return {};
    }
}

QStringList LlmService::readModelList(LlmProvider provider, const QJsonObject& answer) {
    QStringList ids;
    if (provider == LlmProvider::gemini) {
        for (const QJsonArray elements = answer.value(QStringLiteral("models")).toArray(); const QJsonValue& v : elements) {
            const QJsonObject m = v.toObject();
            const QJsonValue name = m.value(QStringLiteral("name"));
            if (!name.isString()) continue;
            bool generates = false;
            for (const QJsonArray methods = m.value(QStringLiteral("supportedGenerationMethods")).toArray(); const QJsonValue& method : methods) {
                if (method.toString() == QLatin1String("generateContent")) generates = true;
            }
            if (!generates) continue;
            QString id = name.toString();
            if (id.startsWith(QLatin1String("models/"))) id = id.mid(7);
            if (!id.isEmpty()) ids.append(id);
        }
    } else if (provider == LlmProvider::ollama) {
        for (const QJsonArray elements = answer.value(QStringLiteral("models")).toArray(); const QJsonValue& v : elements) {
            const QJsonValue name = v.toObject().value(QStringLiteral("name"));
            if (name.isString()) ids.append(name.toString());
        }
    } else {
        for (const QJsonArray elements = answer.value(QStringLiteral("data")).toArray(); const QJsonValue& v : elements) {
            const QJsonValue id = v.toObject().value(QStringLiteral("id"));
            if (id.isString() && !isExcludedModelID(id.toString())) ids.append(id.toString());
        }
    }
    return ids;
}

QCoro::Task<QStringList> LlmService::providerModelIDs(LlmProvider provider, platform::CancellationToken cancel) {
    platform::http::Request request;
    request.method = "GET";
    request.timeout = m_configuration.modelListTimeout;
    // A model list is a small document: a server that sends it a byte now and then (each of which
    // renews the idle time-out) does not hold the list longer than that time-out in all.
    request.deadline = m_configuration.modelListTimeout;
    if (provider.isLocal()) {
        const auto endpoint = provider.endpoint();
        if (!endpoint) co_return QStringList();
        request.url = appendingPath(*endpoint, provider == LlmProvider::ollama ? QStringLiteral("api/tags") : QStringLiteral("models"));
    } else {
        if (provider == LlmProvider::codex) co_return QStringList();
        const auto key = provider.apiKey();
        if (!key) co_return QStringList();
        const QByteArray bearer = "Bearer " + key->toUtf8();
        switch (provider.value()) {
        case LlmProvider::openai:
            request.url = withPath(m_configuration.openAI, QStringLiteral("/v1/models"));
            request.addHeader("Authorization", bearer);
            break;
        case LlmProvider::anthropic:
            request.url = withPath(m_configuration.anthropic, QStringLiteral("/v1/models"));
            request.addHeader("x-api-key", key->toUtf8());
            request.addHeader("anthropic-version", "2023-06-01");
            break;
        case LlmProvider::gemini:
            request.url = withPath(m_configuration.gemini, QStringLiteral("/v1beta/models"));
            request.addHeader("x-goog-api-key", key->toUtf8());
            break;
        case LlmProvider::mistral:
            request.url = withPath(m_configuration.mistral, QStringLiteral("/v1/models"));
            request.addHeader("Authorization", bearer);
            break;
        case LlmProvider::deepseek:
            request.url = withPath(m_configuration.deepseek, QStringLiteral("/models"));
            request.addHeader("Authorization", bearer);
            break;
        default: co_return QStringList();
        }
    }
    auto response = co_await platform::http::send(network(), request, cancel);
    if (!response || !response->isSuccess()) co_return fallbackModelIDs(provider);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(response->body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) co_return fallbackModelIDs(provider);
    QStringList ids = readModelList(provider, doc.object());
    std::stable_sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) { return platform::text::compareCanonical(a, b) < 0; });
    if (ids.isEmpty() && provider != LlmProvider::gemini && provider != LlmProvider::ollama) co_return fallbackModelIDs(provider);
    co_return ids;
}

QCoro::Task<platform::Expected<QList<CodexModelPayload>>> LlmService::refreshModelCatalogue(platform::CancellationToken cancel) {
    QList<CodexModelPayload> catalogue;

    if (oauth().statusText().authenticated) {
        auto token = co_await oauth().accessToken(cancel);
        if (token) {
            platform::http::Request request;
            request.url = withPath(m_configuration.subscription, QStringLiteral("/v1/models"));
            request.addHeader("Authorization", "Bearer " + token->toUtf8());
            request.timeout = m_configuration.subscriptionModelListTimeout;
            request.deadline = m_configuration.subscriptionModelListTimeout;
            request.ignoreCache = true;
            auto response = co_await platform::http::send(network(), request, cancel);
            if (response && response->isSuccess()) {
                const QJsonDocument doc = QJsonDocument::fromJson(response->body);
                const QJsonValue models = doc.object().value(QStringLiteral("models"));
                if (doc.isObject() && models.isArray()) {
                    for (const QJsonArray elements = models.toArray(); const QJsonValue& v : elements) {
                        if (!v.isObject()) continue;
                        if (auto entry = parseCodexModelList(v.toObject())) catalogue.append(*entry);
                    }
                }
            }
        }
    }

    // Every configured provider at once; the results go back into provider order.
    std::vector<LlmProvider> taking;
    for (LlmProvider p : {LlmProvider::openai, LlmProvider::anthropic, LlmProvider::gemini, LlmProvider::mistral,
                             LlmProvider::deepseek, LlmProvider::ollama, LlmProvider::lmstudio, LlmProvider::mlx}) {
        if (p.isLocal() || p.apiKey()) taking.push_back(p);
    }
    std::vector<QCoro::Task<QStringList>> children;
    children.reserve(taking.size());
    for (LlmProvider p : taking) children.push_back(providerModelIDs(p, cancel));
    for (size_t i = 0; i < children.size(); ++i) {
        const QStringList ids = co_await children[i];
        for (const QString& id : ids) catalogue.append(providerModelPayload(id, taking[i]));
    }

    if (catalogue.isEmpty()) {
        co_return platform::commandFailed(QStringLiteral("Richte mindestens einen Sprachmodell-Anbieter ein, um Modelle zu laden."));
    }
    QList<CodexModelPayload> unique;
    QSet<QString> seen;
    for (const auto& entry : catalogue) {
        if (seen.contains(entry.id)) continue;
        seen.insert(entry.id);
        unique.append(entry);
    }
    co_return unique;
}

QCoro::Task<platform::Expected<llm::LlmSelectionPayload>> LlmService::validateSelection(QString model,
                                                                                         std::optional<QString> reasoningEffort,
                                                                                         platform::CancellationToken cancel) {
    const QString trimmed = platform::text::trimmed(model);
    auto catalogue = co_await refreshModelCatalogue(cancel);
    if (!catalogue) co_return catalogue.error();
    const CodexModelPayload* entry = nullptr;
    for (const auto& e : *catalogue) {
        if (e.id == trimmed) {
            entry = &e;
            break;
        }
    }
    if (!entry) co_return platform::commandFailed(QStringLiteral("Das ausgewählte Sprachmodell ist nicht mehr verfügbar."));
    std::optional<QString> effort;
    if (!entry->reasoningLevels.isEmpty()) {
        effort = entry->defaultReasoningEffort;
        if (reasoningEffort) {
            for (const auto& level : entry->reasoningLevels) {
                if (level.id == *reasoningEffort) effort = *reasoningEffort;
            }
        }
    }
    auto& settings = platform::Settings::shared();
    settings.setString(QString::fromLatin1(kModelSettingsKey), trimmed);
    if (effort) settings.setString(QString::fromLatin1(kReasoningEffortSettingsKey), *effort);
    else settings.remove(QString::fromLatin1(kReasoningEffortSettingsKey));
    co_return llm::LlmSelectionPayload{trimmed, effort};
}
