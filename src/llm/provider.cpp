/*
 * Describes the language-model providers through one fixed table and adds what the user has stored
 * for them: server addresses in the settings, API keys in the keychain. The raw value ties these
 * together, as it forms the prefix of selection strings, the end of the settings key and the
 * account name in the keychain. Renaming one would therefore cut off stored selections, addresses
 * and keys.
 */
#include "llm/provider.h"

#include "llm/display_text.h"
#include "platform/errors.h"
#include "platform/keychain/keychain.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"

using llm::LlmProvider;

namespace {

struct ProviderInfo {
    LlmProvider::Value value;
    const char* raw;
    const char* displayName;
    const char* defaultEndpoint;  // nullptr: none
};

// Row positions must equal the numeric enum values, because info() uses the value as an index
// without searching. A row inserted out of order would give the providers after it the wrong name
// and address. allCases() also returns this order.
const ProviderInfo kProviders[] = {
    {LlmProvider::codex, "codex", "ChatGPT-Abo (Codex)", nullptr},
    {LlmProvider::openai, "openai", "OpenAI API", nullptr},
    {LlmProvider::anthropic, "anthropic", "Claude", nullptr},
    {LlmProvider::gemini, "gemini", "Google Gemini", nullptr},
    {LlmProvider::mistral, "mistral", "Mistral", nullptr},
    {LlmProvider::deepseek, "deepseek", "DeepSeek", nullptr},
    {LlmProvider::ollama, "ollama", "Ollama", "http://127.0.0.1:11434"},
    {LlmProvider::lmstudio, "lmstudio", "LM Studio", "http://127.0.0.1:1234/v1"},
    {LlmProvider::mlx, "mlx", "MLX", "http://127.0.0.1:8080/v1"},
};

const ProviderInfo& info(LlmProvider p) { return kProviders[static_cast<int>(p.value())]; }

}  // namespace

const QList<LlmProvider>& LlmProvider::allCases() {
    static const QList<LlmProvider> all = [] {
        QList<LlmProvider> l;
        for (const auto& i : kProviders) l.append(i.value);
        return l;
    }();
    return all;
}

// The match is exact and case-sensitive: "openai" is found, "OpenAI" is not. Callers with free
// text lower it first, as chatDisplayName does.
std::optional<LlmProvider> LlmProvider::fromRawValue(const QString& raw) {
    for (const auto& i : kProviders) {
        if (raw == QLatin1String(i.raw)) return LlmProvider(i.value);
    }
    return std::nullopt;
}

QString LlmProvider::rawValue() const { return QString::fromLatin1(info(*this).raw); }
QString LlmProvider::displayName() const { return QString::fromUtf8(info(*this).displayName); }

// A provider missing from these cases counts as needing no key, so a new one with a key must be
// added here as well as to the table.
bool LlmProvider::usesAPIKey() const {
    switch (m_value) {
    case openai:
    case anthropic:
    case gemini:
    case mistral:
    case deepseek: return true;
    default: return false;
    }
}

bool LlmProvider::isLocal() const { return m_value == ollama || m_value == lmstudio || m_value == mlx; }

// chatDisplayName splits at the first "::", so a model id may contain the separator itself:
// "ollama::a::b" still yields "ollama".
QString LlmProvider::qualifiedModelID(const QString& modelID) const { return rawValue() + QStringLiteral("::") + modelID; }

QString LlmProvider::keychainService() { return QString::fromLatin1(platform::paths::kAppId) + QStringLiteral(".Mac.llm-provider"); }

QString LlmProvider::endpointSettingsKey(LlmProvider provider) {
    return QStringLiteral("macBackend.llm.endpoint.") + provider.rawValue();
}

QString LlmProvider::defaultEndpoint() const {
    const char* address = info(*this).defaultEndpoint;
    return address ? QString::fromLatin1(address) : QString();
}

// A stored address wins over the default, and a blank one counts as absent: for ollama it gives
// port 11434, for openai no endpoint. A stored address that fails a check below gives none either;
// it does not fall back to the default.
std::optional<QUrl> LlmProvider::endpoint() const {
    QString address;
    if (auto stored = platform::Settings::shared().string(endpointSettingsKey(*this))) address = platform::text::trimmed(*stored);
    if (address.isEmpty()) {
        if (!info(*this).defaultEndpoint) return std::nullopt;
        address = QString::fromLatin1(info(*this).defaultEndpoint);
    }
    const QUrl url(address, QUrl::StrictMode);
    // The host test catches an address typed without a scheme: "localhost:1234" parses as scheme
    // "localhost" with path "1234" and has no host.
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    if (isLocal()) {
        const QString host = url.host().toLower();
        // Local providers accept only these spellings of this computer, so a server elsewhere on
        // the network is refused. QUrl returns an IPv6 host without brackets, hence "::1".
        if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost") && host != QLatin1String("::1")) {
            return std::nullopt;
        }
    }
    return url;
}

std::optional<QString> LlmProvider::apiKey() const {
    return platform::Keychain::shared().text(keychainService(), rawValue());
}

// A blank key means delete, and that path reports success whatever remove returns. Otherwise the
// trimmed key is stored, so a line break pasted along with it does not become part of the key.
platform::Status LlmProvider::storeAPIKey(const QString& key) const {
    const QString trimmed = platform::text::trimmed(key);
    auto& keychain = platform::Keychain::shared();
    if (trimmed.isEmpty()) {
        (void)keychain.remove(keychainService(), rawValue());
        return {};
    }
    auto stored = keychain.set(keychainService(), rawValue(), trimmed.toUtf8());
    if (!stored.ok()) {
        return platform::commandFailed(QStringLiteral("API-Schlüssel konnte nicht im Schlüsselbund gespeichert werden (") +
                                  platform::Keychain::shortReason(stored.error()) + QStringLiteral(")."));
    }
    return {};
}

// A non-empty providerKey takes precedence over the prefix of the selection. Without one,
// "openai::o3" gives "OpenAI API", and a bare model id counts as codex.
QString LlmProvider::chatDisplayName(const QString& selection, const std::optional<QString>& providerKey) {
    QString provider;
    if (providerKey && !providerKey->isEmpty()) {
        provider = *providerKey;
    } else {
        const qsizetype sep = selection.indexOf(QStringLiteral("::"));
        provider = sep < 0 ? QStringLiteral("codex") : selection.left(sep);
    }
    const QString lower = provider.toLower();
    // Must precede the table lookup, which would return the shorter "Claude".
    if (lower == QLatin1String("anthropic")) return QStringLiteral("Anthropic Claude");
    if (auto known = fromRawValue(lower)) return known->displayName();
    // An unknown provider is shown from its original spelling, not the lowered copy.
    return llm::capitalizedWords(provider);
}
