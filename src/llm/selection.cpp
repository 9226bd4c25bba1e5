/*
 * Settles which provider, model, reasoning effort and output language a request uses, and holds
 * the service shared by the process. A request's own values go first and the settings fill the
 * gaps; the provider prefix is then split off to decide whether the effort may stay. The shared
 * configuration works in either order: set before the first use it is picked up when the service
 * is made, set later it is copied into the existing one. The preferred languages are separate
 * state behind a mutex.
 */
#include "llm/codex_oauth.h"
#include "llm/llm_service.h"
#include "platform/settings.h"
#include "platform/text.h"

#include <QLocale>
#include <QMutex>
#include <QMutexLocker>

using llm::CodexOAuth;
using llm::LlmProvider;
using llm::LlmService;

namespace {

QMutex g_localizationsMutex;
QStringList g_preferredLocalizations{QStringLiteral("de")};

// Treats a blank value like a missing one, so that callers fall back to the next source; " gpt-5 "
// becomes "gpt-5".
std::optional<QString> nonBlank(const std::optional<QString>& value) {
    if (!value) return std::nullopt;
    QString t = platform::text::trimmed(*value);
    if (t.isEmpty()) return std::nullopt;
    return t;
}

}  // namespace

// `oauth` may be null; oauth() then uses the shared sign-in.
LlmService::LlmService(Configuration configuration, CodexOAuth* oauth)
    : m_configuration(std::move(configuration)), m_oauth(oauth) {}

LlmService::~LlmService() = default;

namespace {
std::optional<LlmService::Configuration>& sharedConfiguration() {
    static std::optional<LlmService::Configuration> configuration;
    return configuration;
}
}  // namespace

namespace {
LlmService*& sharedInstance() {
    static LlmService* instance = nullptr;  // lives as long as the process once made
    return instance;
}
}  // namespace

void LlmService::setSharedConfiguration(Configuration configuration) {
    // Copied here first and moved only in the next step; the other way round, an emptied
    // configuration would be kept.
    sharedConfiguration() = configuration;
    if (sharedInstance()) sharedInstance()->m_configuration = std::move(configuration);
}

LlmService& LlmService::shared() {
    // sharedInstance() returns a reference to the pointer, so this assignment fills the static
    // itself.
    if (!sharedInstance()) sharedInstance() = new LlmService(sharedConfiguration().value_or(Configuration()));
    return *sharedInstance();
}

CodexOAuth& LlmService::oauth() { return m_oauth ? *m_oauth : CodexOAuth::shared(); }

std::optional<QString> LlmService::selectedCodexModel() {
    return nonBlank(platform::Settings::shared().string(QString::fromLatin1(kModelSettingsKey)));
}

std::optional<QString> LlmService::selectedReasoningEffort() {
    return nonBlank(platform::Settings::shared().string(QString::fromLatin1(kReasoningEffortSettingsKey)));
}

// Only a known provider before the first "::" counts as a prefix. "mistral::a::b" gives mistral
// and "a::b"; "foo::bar" stays whole as a codex model.
LlmService::SplitSelection LlmService::splitSelection(const QString& selection) {
    const qsizetype sep = selection.indexOf(QStringLiteral("::"));
    if (sep < 0) return {LlmProvider::codex, selection};
    if (auto provider = LlmProvider::fromRawValue(selection.left(sep))) return {*provider, selection.mid(sep + 2)};
    return {LlmProvider::codex, selection};
}

// Model and effort fall back to the settings independently of each other. The returned model keeps
// its provider prefix, so callers split it again. Without a model the result is empty, even if an
// effort was given.
LlmService::Selection LlmService::resolveSelection(const std::optional<QString>& model,
                                                         const std::optional<QString>& reasoningEffort) {
    std::optional<QString> m = nonBlank(model);
    std::optional<QString> e = nonBlank(reasoningEffort);
    if (!m) m = selectedCodexModel();
    if (!e) e = selectedReasoningEffort();
    if (!m) return {};
    const SplitSelection split = splitSelection(*m);
    // "openai::gpt-5" keeps its effort; "openai::gpt-4o" loses it because of the model,
    // "ollama::gpt-5" because of the provider.
    const bool keepsEffort = (split.provider == LlmProvider::codex || split.provider == LlmProvider::openai) &&
                             supportsReasoningEffort(split.modelID);
    if (!keepsEffort) e.reset();
    return {m, e};
}

// Expects the id without a provider prefix, since most names must match at the start; "codex" may
// stand anywhere.
bool LlmService::supportsReasoningEffort(const QString& modelID) {
    const QString id = modelID.toLower();
    for (const char* prefix : {"gpt-5", "gpt-6", "o1", "o3", "o4"}) {
        if (id.startsWith(QLatin1String(prefix))) return true;
    }
    return id.contains(QLatin1String("codex"));
}

QList<llm::CodexReasoningLevelPayload> LlmService::reasoningLevels(const QString& modelID) {
    if (!supportsReasoningEffort(modelID)) return {};
    const QString id = modelID.toLower();
    QStringList values;
    // The longer prefix must be tested first: such an id also starts with "gpt-6" and would
    // otherwise lose "none".
    if (id.startsWith(QLatin1String("gpt-6-luna"))) {
        values = {QStringLiteral("none"), QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
                  QStringLiteral("xhigh"), QStringLiteral("max")};
    } else if (id.startsWith(QLatin1String("gpt-6"))) {
        values = {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("xhigh"), QStringLiteral("max")};
    } else {
        values = {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")};
    }
    QList<llm::CodexReasoningLevelPayload> levels;
    for (const QString& v : values) levels.append({v, QString()});
    return levels;
}

QString LlmService::reasoningLevelLabel(const QString& effort) {
    const QString e = effort.toLower();
    if (e == QLatin1String("none")) return QStringLiteral("Aus");
    if (e == QLatin1String("low")) return QStringLiteral("Niedrig");
    if (e == QLatin1String("medium")) return QStringLiteral("Mittel");
    if (e == QLatin1String("high")) return QStringLiteral("Hoch");
    if (e == QLatin1String("xhigh")) return QStringLiteral("Extra hoch");
    if (e == QLatin1String("max")) return QStringLiteral("Maximal");
    // An unknown level is still shown, capitalised from its original spelling.
    return platform::text::capitalisedWords(effort);
}

void LlmService::setPreferredLocalizations(const QStringList& localizations) {
    // An empty list is allowed and makes outputLanguage follow the system locale.
    QMutexLocker lock(&g_localizationsMutex);
    g_preferredLocalizations = localizations;
}

QString LlmService::outputLanguage() {
    QString language;
    {
        // The lock covers only the copy; the locale lookup runs without it.
        QMutexLocker lock(&g_localizationsMutex);
        if (!g_preferredLocalizations.isEmpty()) language = g_preferredLocalizations.first();
    }
    if (language.isEmpty()) {
        const QString name = QLocale().name();  // "de_DE"
        language = name.section(QLatin1Char('_'), 0, 0);
        // The "C" locale names no language, so it ends as English.
        if (language == QLatin1String("C")) language.clear();
    }
    if (language.isEmpty()) return QStringLiteral("en");
    // The result is "de" or "en" only: "de-AT" gives "de", "fr" gives "en".
    return language.startsWith(QLatin1String("de"), Qt::CaseInsensitive) ? QStringLiteral("de") : QStringLiteral("en");
}

// Only the exact codes count, in any case. "DE" gives "de", while "de-AT" or "fr" is treated like
// no code and gives the app's output language.
QString LlmService::resolveOutputLanguage(const std::optional<QString>& code) {
    if (!code) return outputLanguage();
    const QString c = code->toLower();
    if (c == QLatin1String("de")) return QStringLiteral("de");
    if (c == QLatin1String("en")) return QStringLiteral("en");
    return outputLanguage();
}
