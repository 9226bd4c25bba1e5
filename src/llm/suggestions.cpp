// Marker topics, recording-kind instructions and task or appointment suggestions: one prompt and
// one parsed answer each.

#include "llm/answer_text.h"
#include "llm/llm_service.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/numbers.h"
#include "platform/text.h"

#include <QJsonArray>
#include <cmath>

using llm::LlmService;

using records::ActionItemPayload;
using records::MarkerTopicPayload;
using records::SummarySourceReference;

namespace {

// Asks the language model for three kinds of content and checks its answers. Each task builds one
// prompt, sends it with sendPrompt and hands on a send error unchanged; only a received answer is
// examined. For marker topics and suggestions, building the prompt and reading the answer are
// methods of their own, joined by the coroutine that sends. The output language decides the
// language asked for, where anything but "de" means English. JSON answers go through
// readAnswerJSON first, and their items then through the shared parsers for topics and action
// items.
bool german(const QString& language) { return language == QLatin1String("de"); }
// Both texts are read as UTF-8, so umlauts in a literal come through intact.
QString pick(const QString& language, const char* de, const char* en) {
    return german(language) ? QString::fromUtf8(de) : QString::fromUtf8(en);
}

}  // namespace

// ---- Marker topics ---------------------------------------------------------------------------------

QString LlmService::markerTopicsPrompt(const QString& transcript, const QString& instructions, const QList<records::MarkerPayload>& markers) {
    // The instructions to the model are in English in either case; the output language only sets
    // the language of topic and context and the word for missing instructions.
    const QString language = outputLanguage();
    QStringList objects;
    for (const auto& m : markers) {
        // The JSON is written by hand, which works because a number and an ISO date need no
        // escaping. A marker at 12.5 seconds starts with {"markerSeconds":12.5. The model has to
        // repeat that number exactly, so it is not rounded for display.
        objects.append(QStringLiteral("{\"markerSeconds\":") + platform::numbers::doubleDescription(m.relativeSeconds) +
                       QStringLiteral(",\"absoluteDate\":\"") + platform::dates::toIso8601(m.absoluteDate) + QStringLiteral("\"}"));
    }
    // The pieces are joined with + and not filled in with arg(), so a "%1" within a transcript or
    // the instructions stays plain text.
    return QStringLiteral("Return ONLY valid JSON with one key markerTopics. Return exactly one object for every marker, preserving "
                          "markerSeconds exactly. Each object must have markerSeconds, topic and context. Use only the existing transcript "
                          "and write topic/context in ") +
           (german(language) ? QStringLiteral("German") : QStringLiteral("English")) + QStringLiteral(".\nInstructions: ") +
           (instructions.isEmpty() ? pick(language, "(keine)", "(none)") : instructions) + QStringLiteral("\nMarkers: [") +
           objects.join(QLatin1Char(',')) + QStringLiteral("]\nTranscript:\n") + transcript;
}

// Tells three cases apart: unreadable JSON returns the reader's error, JSON that is not an object
// is a failure, and an object whose markerTopics is missing or not a list goes on to
// parseMarkerTopics as an empty list.
platform::Expected<QList<MarkerTopicPayload>> LlmService::parseMarkerTopicsAnswer(const QString& answer) {
    auto json = llm::readAnswerJSON(answer);
    if (!json) return json.error();
    if (!json->isObject()) return platform::commandFailed(QStringLiteral("Das Sprachmodell hat keine gültigen Marker-Daten geliefert."));
    const QJsonValue topics = json->toObject().value(QStringLiteral("markerTopics"));
    QJsonArray objects;
    if (topics.isArray()) {
        // The named const array lives as long as the loop and is not detached by it; a temporary
        // inside the range expression is easy to get wrong here.
        for (const QJsonArray elements = topics.toArray(); const QJsonValue& v : elements) {
            // One wrong element discards the ones already collected: two objects followed by a
            // string leave nothing.
            if (!v.isObject()) {
                objects = QJsonArray();  // a list holding anything but objects counts as empty
                break;
            }
            objects.append(v);
        }
    }
    return parseMarkerTopics(objects);
}

// The arguments are taken by value because the coroutine can be suspended in sendPrompt while the
// caller's own variables go away.
QCoro::Task<platform::Expected<QList<MarkerTopicPayload>>> LlmService::generateMarkerTopics(
    QString transcript, QString instructions, QList<records::MarkerPayload> markers, std::optional<QString> model,
    std::optional<QString> reasoningEffort, platform::CancellationToken cancel) {
    // Without markers there is nothing to ask, so the result is an empty list and no request is
    // sent.
    if (markers.isEmpty()) co_return QList<MarkerTopicPayload>();
    const QString prompt = markerTopicsPrompt(transcript, instructions, markers);
    auto answer = co_await sendPrompt(prompt, model, reasoningEffort, cancel);
    if (!answer) co_return answer.error();
    co_return parseMarkerTopicsAnswer(*answer);
}

// ---- Recording-kind instructions ----------------------------------------------------------------------

QCoro::Task<platform::Expected<QString>> LlmService::generateRecordingKindInstructions(QString title, std::optional<QString> model,
                                                                                          std::optional<QString> reasoningEffort,
                                                                                          platform::CancellationToken cancel) {
    QString t = platform::text::trimmed(title);
    const qsizetype length = platform::text::graphemeCount(t);
    // Checked before anything is sent. The length is that of the trimmed title in graphemes, so
    // 100 visible characters pass and 101 do not, however many code units they take.
    if (t.isEmpty() || length > 100) co_return platform::commandFailed(QStringLiteral("Ungültiger Titel für den Aufnahmetyp."));
    // Keeps the title on one line inside the quotation marks of the prompt.
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString language = outputLanguage();
    const QString prompt =
        german(language)
            ? QStringLiteral("Erstelle auf Deutsch einen präzisen, wiederverwendbaren Instruktionstext für die Zusammenfassung einer "
                             "Audioaufnahme des folgenden Typs: „") +
                  t +
                  QStringLiteral("“.\nGib ausschließlich den Instruktionstext zurück, ohne Überschrift oder Erläuterung. Beschreibe, "
                                 "welche Inhalte, Entscheidungen, Aufgaben, Zeitbezüge oder Besonderheiten dieser Typ typischerweise "
                                 "priorisieren soll. Erfinde keine Informationen über eine konkrete Aufnahme. Bei sensiblen "
                                 "Anwendungsfällen keine Diagnose, Rechtsberatung oder sonstige unbelegte Schlussfolgerungen. Der Text "
                                 "soll direkt als zusätzliche Zusammenfassungsinstruktion verwendet werden.")
            : QStringLiteral("Create precise, reusable instructions for summarizing an audio recording of this type: “") + t +
                  QStringLiteral("”. Write only the instructions, without a heading or explanation. Describe which content, decisions, "
                                 "tasks, time references, or other characteristics this type should typically prioritize. Do not invent "
                                 "details about a specific recording. For sensitive use cases, do not make diagnoses, provide legal advice, "
                                 "or draw other unsupported conclusions. The text must be ready to use as additional summary instructions.");
    auto answer = co_await sendPrompt(prompt, model, reasoningEffort, cancel);
    if (!answer) co_return answer.error();
    const QString result = platform::text::trimmed(*answer);
    // An answer of white space alone counts as no instructions. One that is too long is refused,
    // not cut, since a cut could end in the middle of an instruction.
    if (result.isEmpty() || platform::text::graphemeCount(result) > 12000) {
        co_return platform::commandFailed(QStringLiteral("Es wurden keine gültigen Instruktionen erstellt."));
    }
    co_return result;
}

// ---- Suggestions ----------------------------------------------------------------------------------

QString LlmService::sourcePromptBlock(const SummarySourceReference& source) {
    // Writes one source as a heading and its quote. A transcript source from 12.5 to 30.5 seconds
    // with model "m" gets "=== Transcript m 12.5–30.5s ===" in English, which gives the model the
    // values it is asked to return as sourceModel, sourceStartSeconds and sourceEndSeconds.
    const QString language = outputLanguage();
    QString label;
    // Any kind other than "transcript" is labelled as a document.
    if (source.kind == QLatin1String("transcript")) {
        // A missing time gives empty text, not 0, which would read as the start of the recording.
        const auto number = [](const std::optional<double>& v) { return v ? platform::numbers::doubleDescription(*v) : QString(); };
        label = pick(language, "Transkript ", "Transcript ") + source.model.value_or(QString()) + QLatin1Char(' ') +
                number(source.startSeconds) + QChar(0x2013) + number(source.endSeconds) + QLatin1Char('s');
    } else {
        label = pick(language, "Dokument ", "Document ") + source.documentName.value_or(QString());
    }
    // Without a quote the heading stands alone, so the model still learns that the source exists.
    return QStringLiteral("=== ") + label + QStringLiteral(" ===\n") + source.quote.value_or(QString());
}

// Builds the same request in German or English. The keys it names are the ones parseSuggestion
// looks up, so a key renamed here must be renamed there as well.
QString LlmService::suggestionPrompt(const QString& selectedText, const QString& itemType, const QList<SummarySourceReference>& sources) {
    const QString language = outputLanguage();
    // Any type other than "event" is requested as a task.
    const bool event = itemType == QLatin1String("event");
    QStringList blocks;
    for (const auto& s : sources) blocks.append(sourcePromptBlock(s));
    // With no sources the prompt says so in words in place of this text and asks the model to mark
    // uncertainty, so an empty section is not left open to interpretation.
    const QString sourceText = blocks.join(QStringLiteral("\n\n"));
    if (german(language)) {
        return QStringLiteral("Gib ausschließlich valides JSON zurück mit title, notes, startAt, endAt, allDay, priority, confidence, "
                              "needsReview, sourceModel, sourceStartSeconds, sourceEndSeconds und evidence. Erstelle genau einen ") +
               (event ? QStringLiteral("Terminvorschlag") : QStringLiteral("Aufgabenvorschlag")) +
               QStringLiteral(" auf Deutsch aus dem ausgewählten Zusammenfassungsabschnitt und den verifizierten Quellen. Erfinde keine "
                              "Personen, Zusagen oder Zeitangaben. Unbekannte Zeiten bleiben null; relative oder unsichere Angaben "
                              "erfordern needsReview=true. Übernimm für Transkriptquellen Modell und Zeitbereich. evidence enthält einen "
                              "kurzen Beleg.") +
               QStringLiteral("\n\nAusgewählter Abschnitt:\n") + selectedText + QStringLiteral("\n\nVerifizierte Quellen:\n") +
               (blocks.isEmpty() ? QStringLiteral("(keine; kennzeichne Unsicherheit und verwende nur den ausgewählten Abschnitt)") : sourceText);
    }
    return QStringLiteral("Return only valid JSON with title, notes, startAt, endAt, allDay, priority, confidence, needsReview, "
                          "sourceModel, sourceStartSeconds, sourceEndSeconds, and evidence. Create exactly one ") +
           (event ? QStringLiteral("calendar event suggestion") : QStringLiteral("task suggestion")) +
           QStringLiteral(" in English from the selected summary passage and verified sources. Do not invent people, commitments, or "
                          "times. Keep unknown times null; relative or uncertain references require needsReview=true. For transcript "
                          "sources, preserve the model and time range. evidence must contain a short supporting excerpt.") +
           QStringLiteral("\n\nSelected passage:\n") + selectedText + QStringLiteral("\n\nVerified sources:\n") +
           (blocks.isEmpty() ? QStringLiteral("(none; mark uncertainty and use only the selected passage)") : sourceText);
}

// Copies the answer into a new object that holds only the keys listed here. Further keys from the
// model are dropped, and itemType and status are set here, so the answer cannot change them. Only
// the title is required; the other values have a fallback or may be null.
platform::Expected<ActionItemPayload> LlmService::parseSuggestion(const QString& answer, const QString& selectedText,
                                                                        const QString& itemType) {
    auto json = llm::readAnswerJSON(answer);
    if (!json) return json.error();
    // For JSON that is not an object this gives an empty one, so the title can be looked up before
    // the type is tested.
    const QJsonObject o = json->toObject();
    const QJsonValue title = o.value(QStringLiteral("title"));
    if (!json->isObject() || !title.isString() || platform::text::isBlank(title.toString())) {
        return platform::commandFailed(QStringLiteral("Aus dieser Textstelle ließ sich kein Vorschlag erzeugen."));
    }
    // Takes a value only when it has the expected JSON type: allDay as the text "yes" becomes
    // false, and notes as a number become empty text.
    auto valueOr = [&o](const char* key, bool (QJsonValue::*is)() const, const QJsonValue& fallback) {
        const QJsonValue v = o.value(QLatin1String(key));
        return (v.*is)() ? v : fallback;
    };
    // Passes the value on whatever its type and leaves its reading to parseActionItems. An absent
    // key becomes null, because inserting an undefined value into a QJsonObject would leave the
    // key out.
    auto asIs = [&o](const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v;
    };
    QJsonValue priority = o.value(QStringLiteral("priority"));
    // JSON has one number type, so a whole number is recognised by its value: 2 and 2.0 stay,
    // while 2.5, "high" and a missing priority become 0.
    if (!priority.isDouble() || priority.toDouble() != std::floor(priority.toDouble())) priority = 0;
    // The fallbacks lean towards caution. An answer with title "Call back", allDay "yes" and
    // priority 1.5 and nothing else becomes an item with allDay false, priority 0, both dates
    // null, confidence "medium", needsReview true and the selected passage as evidence.
    QJsonObject item{
        {QStringLiteral("title"), title},
        {QStringLiteral("itemType"), itemType},
        {QStringLiteral("notes"), valueOr("notes", &QJsonValue::isString, QString())},
        {QStringLiteral("startAt"), asIs("startAt")},
        {QStringLiteral("endAt"), asIs("endAt")},
        {QStringLiteral("allDay"), valueOr("allDay", &QJsonValue::isBool, false)},
        {QStringLiteral("priority"), priority},
        {QStringLiteral("confidence"), valueOr("confidence", &QJsonValue::isString, QStringLiteral("medium"))},
        {QStringLiteral("needsReview"), valueOr("needsReview", &QJsonValue::isBool, true)},
        {QStringLiteral("sourceModel"), asIs("sourceModel")},
        {QStringLiteral("sourceStartSeconds"), asIs("sourceStartSeconds")},
        {QStringLiteral("sourceEndSeconds"), asIs("sourceEndSeconds")},
        {QStringLiteral("evidence"), valueOr("evidence", &QJsonValue::isString, selectedText)},
        {QStringLiteral("status"), QStringLiteral("suggested")},
    };
    // The item passes through the parser for lists of action items, as a list of one. An empty
    // result means that the parser did not accept it.
    const QList<ActionItemPayload> items = parseActionItems(QJsonArray{item});
    if (items.isEmpty()) return platform::commandFailed(QStringLiteral("Der Vorschlag konnte nicht gelesen werden."));
    return items.first();
}

// The passage and the type are used twice: they shape the prompt, and parseSuggestion needs them
// again as the fallback evidence and as the type of the item.
QCoro::Task<platform::Expected<ActionItemPayload>> LlmService::suggestSummaryAction(
    QString selectedText, QString itemType, QList<SummarySourceReference> sources, std::optional<QString> model,
    std::optional<QString> reasoningEffort, platform::CancellationToken cancel) {
    const QString prompt = suggestionPrompt(selectedText, itemType, sources);
    auto answer = co_await sendPrompt(prompt, model, reasoningEffort, cancel);
    // A failed request ends here with its own error, so the message about an unusable passage is
    // kept for answers that did arrive.
    if (!answer) co_return answer.error();
    co_return parseSuggestion(*answer, selectedText, itemType);
}
