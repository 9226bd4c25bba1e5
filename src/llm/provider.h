#pragma once
// The language-model providers: the subscription account ("codex"), five API providers reached
// with a stored key, and three model servers on this computer. Server addresses come from the
// settings, keys from the keychain; nothing is cached, so a changed key applies to the next request.

#include "platform/coding_fields.h"
#include "platform/result.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace llm {

class LlmProvider {
public:
    enum Value { codex, openai, anthropic, gemini, mistral, deepseek, ollama, lmstudio, mlx };

    constexpr LlmProvider() = default;
    constexpr LlmProvider(Value v) : m_value(v) {}  // NOLINT: a provider is its case

    // Every provider, in the order of the cases.
    static const QList<LlmProvider>& allCases();
    // The provider whose raw value is exactly `raw` (case-sensitive, no trimming).
    static std::optional<LlmProvider> fromRawValue(const QString& raw);

    constexpr Value value() const { return m_value; }
    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString displayName() const;
    bool usesAPIKey() const;
    bool isLocal() const;

    // The raw value, "::" and the model id, joined as they are.
    QString qualifiedModelID(const QString& modelID) const;

    // The server address: the setting "macBackend.llm.endpoint.<raw value>" (trimmed) or the
    // built-in loopback default of a local provider. None when it does not parse, has no host, or a
    // local provider's host is not a loopback name. Never fails.
    std::optional<QUrl> endpoint() const;

    // The built-in address of a local provider's server, as the settings store it; empty for the
    // others.
    QString defaultEndpoint() const;

    // The stored API key; none when nothing is stored or the keychain cannot be read.
    std::optional<QString> apiKey() const;
    // Stores the key trimmed; a key that is empty after trimming removes the stored one (a missing
    // item included). Fails with a German message when the keychain refuses or is unreachable.
    platform::Status storeAPIKey(const QString& key) const;

    // The provider name of a stored model selection, for showing which provider a summary used.
    // A non-empty `providerKey` goes first; otherwise the part before the first "::" ("codex"
    // without one).
    static QString chatDisplayName(const QString& selection, const std::optional<QString>& providerKey = std::nullopt);

    // Keychain service of the API keys: the application id followed by ".Mac.llm-provider".
    static QString keychainService();
    static QString endpointSettingsKey(LlmProvider provider);

    friend constexpr bool operator==(LlmProvider a, LlmProvider b) { return a.m_value == b.m_value; }
    friend constexpr bool operator==(LlmProvider a, Value b) { return a.m_value == b; }

private:
    Value m_value = codex;
};

inline size_t qHash(LlmProvider p, size_t seed = 0) { return qHash(p.rawValue(), seed); }

}  // namespace llm

template <>
struct coding::Codec<llm::LlmProvider> {
    static bool encode(const llm::LlmProvider& v, QJsonValue& out, Context&) {
        out = v.rawValue();
        return true;
    }
    static bool decode(const QJsonValue& in, llm::LlmProvider& out, Context& c) {
        if (!in.isString()) return c.fail(QStringLiteral("expected a string"));
        auto p = llm::LlmProvider::fromRawValue(in.toString());
        if (!p) return c.fail(QStringLiteral("cannot initialize from invalid value %1").arg(in.toString().left(64)));
        out = *p;
        return true;
    }
};
