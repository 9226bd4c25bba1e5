// Answers to a question about one recording, with the sources the model names.

#include "llm/answer_text.h"
#include "llm/llm_service.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QJsonArray>
#include <cmath>

using llm::ChatAnswer;
using llm::LlmService;

using records::ChatMessagePayload;

namespace {

bool german(const QString& language) { return language == QLatin1String("de"); }
QString pick(const QString& language, const char* de, const char* en) {
    return german(language) ? QString::fromUtf8(de) : QString::fromUtf8(en);
}

}  // namespace

QString LlmService::chatPrompt(const QString& question, const std::optional<QString>& title, const QString& transcript,
                                  const std::optional<QString>& shortSummary, const std::optional<QString>& detailedSummary,
                                  const QString& instructions, const QList<llm::DocumentContext>& documents,
                                  const QList<records::ActionItemPayload>& actionItems, const QList<ChatMessagePayload>& history) {
    const QString language = outputLanguage();
    const QString none = pick(language, "(keine)", "(none)");

    QStringList documentBlocks;
    for (const auto& d : documents) documentBlocks.append(documentPromptBlock(d, language));
    QStringList taskLines;
    for (const auto& item : actionItems) taskLines.append(QStringLiteral("- ") + item.title + QStringLiteral(": ") + item.notes);
    QList<ChatMessagePayload> completed;
    for (const auto& m : history) {
        if (m.status == QLatin1String("completed")) completed.append(m);
    }
    if (completed.size() > 24) completed = completed.mid(completed.size() - 24);
    QStringList turns;
    for (const auto& m : completed) {
        const QString speaker = m.role == QLatin1String("user") ? pick(language, "FRAGE", "QUESTION") : pick(language, "ANTWORT", "ANSWER");
        turns.append(speaker + QStringLiteral(": ") + m.content);
    }

    QString p;
    p += QStringLiteral("Answer the question in ") + (german(language) ? QStringLiteral("German") : QStringLiteral("English")) +
         QStringLiteral(", using only the supplied recording information. Include the complete context documents, tasks, previous chat "
                        "history, and recording-specific instructions. If the information is not present, say so clearly. Keep the "
                        "response concise but provide enough detail to follow the reasoning.\n");
    p += pick(language, "Gib ausschließlich valides JSON mit genau diesen Schlüsseln zurück", "Return only valid JSON with exactly these keys") +
         QStringLiteral(":\n") +
         QStringLiteral("{\"answer\":\"...\",\"sources\":[{\"kind\":\"transcript|summary|document\",\"model\":\"optional\",\"startSeconds\":0,"
                        "\"endSeconds\":0,\"documentID\":\"optional UUID\",\"quote\":\"short exact evidence\",\"page\":0}]}") +
         QLatin1Char('\n');
    p += pick(language,
              "Quellen müssen tatsächlich im Kontext vorkommen. Verwende nur relevante Quellen. Bei Dokumentquellen verwende die angegebene "
              "DOCUMENT_ID.",
              "Sources must appear in the supplied context. Use only relevant sources. For document sources, use the supplied DOCUMENT_ID.") +
         QLatin1Char('\n');
    p += pick(language, "Titel", "Title") + QStringLiteral(": ") + (title ? *title : pick(language, "Aufnahme", "Recording")) + QLatin1Char('\n');
    p += pick(language, "Aufnahmespezifische Instruktionen", "Recording-specific instructions") + QStringLiteral(": ") +
         (instructions.isEmpty() ? none : instructions) + QLatin1Char('\n');
    p += pick(language, "Kurzfassung", "Short summary") + QStringLiteral(": ") + shortSummary.value_or(QString()) + QLatin1Char('\n');
    p += pick(language, "Ausführliche Zusammenfassung", "Detailed summary") + QStringLiteral(": ") + detailedSummary.value_or(QString()) +
         QLatin1Char('\n');
    p += pick(language, "Aufgaben", "Tasks") + QStringLiteral(":\n") + (taskLines.isEmpty() ? none : taskLines.join(QLatin1Char('\n'))) +
         QLatin1Char('\n');
    p += pick(language, "Kontextdokumente", "Context documents") + QStringLiteral(":\n") +
         (documentBlocks.isEmpty() ? none : documentBlocks.join(QStringLiteral("\n\n"))) + QLatin1Char('\n');
    p += pick(language, "Bisheriger Chatverlauf", "Previous chat history") + QStringLiteral(":\n") +
         (turns.isEmpty() ? pick(language, "(noch kein vorheriger Verlauf)", "(no previous conversation)") : turns.join(QStringLiteral("\n\n"))) +
         QLatin1Char('\n');
    p += pick(language, "Transkript", "Transcript") + QStringLiteral(": ") + transcript + QStringLiteral("\n\n");
    p += pick(language, "Frage", "Question") + QStringLiteral(": ") + question;
    return p;
}

QCoro::Task<platform::Expected<ChatAnswer>> LlmService::answerChat(
    QString question, std::optional<QString> title, QString transcript, std::optional<QString> shortSummary,
    std::optional<QString> detailedSummary, QString instructions, QList<llm::DocumentContext> documents,
    QList<records::ActionItemPayload> actionItems, QList<ChatMessagePayload> history, std::optional<QString> model,
    std::optional<QString> reasoningEffort, platform::CancellationToken cancel) {
    const QString prompt = chatPrompt(question, title, transcript, shortSummary, detailedSummary, instructions, documents, actionItems, history);
    auto answer = co_await sendPrompt(prompt, model, reasoningEffort, cancel);
    if (!answer) co_return answer.error();
    // An answer of some MiB with its sources is read on the work pool; one beyond the bounds of
    // what is kept is refused whole.
    auto parse = [text = std::move(*answer)]() -> platform::Expected<ChatAnswer> {
        ChatAnswer parsed = parseChatAnswer(text);
        if (parsed.answer.size() > llm::kLongestAnswerText) return llm::answerTextTooLong();
        if (parsed.sources.size() > llm::kMostChatSources) return llm::tooManyChatSources();
        return parsed;
    };
    co_return co_await platform::runBlocking(parse);
}

std::optional<records::ChatSourceReferencePayload> LlmService::parseChatSource(const QJsonObject& source) {
    const QJsonValue kind = source.value(QStringLiteral("kind"));
    if (!kind.isString()) return std::nullopt;
    const QString k = kind.toString();
    if (k != QLatin1String("transcript") && k != QLatin1String("summary") && k != QLatin1String("document")) return std::nullopt;
    records::ChatSourceReferencePayload r;
    r.kind = k;
    auto text = [&](const char* key) -> std::optional<QString> {
        const QJsonValue v = source.value(QLatin1String(key));
        return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    };
    auto number = [&](const char* key) -> std::optional<double> {
        const QJsonValue v = source.value(QLatin1String(key));
        return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
    };
    r.model = text("model");
    r.startSeconds = number("startSeconds");
    r.endSeconds = number("endSeconds");
    if (const auto id = text("documentID")) r.documentID = platform::uuid::parse(*id);
    r.quote = text("quote");
    // The integer value of any number (a fraction is cut off).
    if (const auto page = number("page"); page && std::isfinite(*page) && std::abs(*page) < 9.0e15) r.page = static_cast<qint64>(*page);
    return r;
}

ChatAnswer LlmService::parseChatAnswer(const QString& answer) {
    const ChatAnswer plain{platform::text::trimmed(answer), {}};
    auto json = llm::readAnswerJSON(answer);
    if (!json || !json->isObject()) return plain;
    const QJsonObject o = json->toObject();
    const QJsonValue text = o.value(QStringLiteral("answer"));
    if (!text.isString() || platform::text::isBlank(text.toString())) return plain;
    ChatAnswer result{text.toString(), {}};
    const QJsonValue sources = o.value(QStringLiteral("sources"));
    if (sources.isArray()) {
        bool allObjects = true;
        for (const QJsonArray elements = sources.toArray(); const QJsonValue& v : elements) allObjects = allObjects && v.isObject();
        if (allObjects) {
            for (const QJsonArray elements = sources.toArray(); const QJsonValue& v : elements) {
                if (auto s = parseChatSource(v.toObject())) result.sources.append(*s);
            }
        }
    }
    return result;
}
