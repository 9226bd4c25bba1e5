// The structured summary of a recording (title, short and detailed summary, marker topics, tasks,
// appointments and the verified sources of every passage) and the Markdown-only summary.

#include "llm/answer_text.h"
#include "llm/llm_service.h"
#include "llm/summary_markdown.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/numbers.h"
#include "platform/uuid.h"

#include <QJsonArray>
#include <QSet>
#include <cmath>

using llm::DocumentContext;
using llm::GeneratedSummary;
using llm::LlmService;

using records::ActionItemPayload;
using records::MarkerPayload;
using records::MarkerTopicPayload;
using records::SummaryContextReferenceSnapshot;
using records::SummarySourceReference;

namespace {

// The match is exact and case-sensitive: "de" selects German, while "DE", "de-DE" or an empty
// string selects English through pick.
bool german(const QString& language) { return language == QLatin1String("de"); }
// Both texts are read as UTF-8, so umlauts in the literals survive. There is no third case:
// whatever is not German gets the English text.
QString pick(const QString& language, const char* de, const char* en) {
    return german(language) ? QString::fromUtf8(de) : QString::fromUtf8(en);
}

// Builds one "- seconds, separator, local date" line per marker, in the order given. An empty list
// gives an empty string, so the prompt builders test for that first and write "(none)" instead.
QString markerLines(const QList<MarkerPayload>& markers, const char* separator) {
    QStringList lines;
    for (const auto& m : markers) {
        lines.append(QStringLiteral("- ") + platform::numbers::doubleDescription(m.relativeSeconds) + QString::fromUtf8(separator) +
                     llm::localDateTime(m.absoluteDate));
    }
    return lines.join(QLatin1Char('\n'));
}

QString documentBlocks(const QList<DocumentContext>& documents, const QString& language) {
    QStringList blocks;
    for (const auto& d : documents) blocks.append(LlmService::documentPromptBlock(d, language));
    return blocks.join(QStringLiteral("\n\n"));
}

// All or nothing: [{..}, {..}, 3] gives an empty list, not two objects. A missing key arrives as
// an undefined value, fails the array test and gives an empty list as well.
QList<QJsonObject> objectsOf(const QJsonValue& value) {
    QList<QJsonObject> out;
    if (!value.isArray()) return out;
    for (const QJsonArray elements = value.toArray(); const QJsonValue& v : elements) {
        if (!v.isObject()) return {};  // a list holding anything but objects counts as empty
        out.append(v.toObject());
    }
    return out;
}

// Turns the checked list back into the array type that parseActionItems and parseMarkerTopics
// take. Going through objectsOf first applies its all-or-nothing rule before those methods skip
// single entries.
QJsonArray arrayOf(const QList<QJsonObject>& objects) {
    QJsonArray a;
    for (const auto& o : objects) a.append(o);
    return a;
}

// Missing, null and non-string values all give nullopt. An empty string counts as present, so
// callers that need real text test isEmpty themselves.
std::optional<QString> textOf(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

// A number written as a string, such as "12.5", is not converted and gives nullopt.
std::optional<double> numberOf(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble()) return std::nullopt;
    return v.toDouble();
}

std::optional<qint64> integerOf(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // Whole numbers only: 3.0 gives 3, 2.5 gives nullopt. The bound lies just under 2^53 (about
    // 9.007e15), up to which a double holds every integer exactly, and it also keeps the cast
    // below within the range of qint64.
    if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > 9.0e15) return std::nullopt;
    return static_cast<qint64>(d);
}

// Only a JSON true or false counts; 1 or "true" gives nullopt, and the caller's default applies.
std::optional<bool> boolOf(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
}

}  // namespace

// ---- Prompt blocks ---------------------------------------------------------------------------------

QString LlmService::documentPromptBlock(const DocumentContext& document, const QString& language) {
    // The model is asked to repeat this ID in its sources, and parseSummarySource finds the
    // document by it. A document without an ID is still given as context, but no source can be
    // matched to it.
    const QString id = document.documentID ? platform::uuid::toText(*document.documentID) : pick(language, "unbekannt", "unknown");
    return QStringLiteral("=== ") + document.name + QStringLiteral(" ===\nDOCUMENT_ID: ") + id + QLatin1Char('\n') + document.text;
}

QString LlmService::contextSummaryBlock(const SummaryContextReferenceSnapshot& snapshot, const QString& language) {
    // The heading line is written in any case; each summary is added only when the snapshot has
    // it. With neither, the block is the heading alone.
    QStringList parts;
    parts.append(QStringLiteral("=== ") + snapshot.title + QStringLiteral(" · ") + llm::localDateTime(snapshot.startedAt) +
                 QStringLiteral(" (") + platform::uuid::toText(snapshot.recordingID) + QStringLiteral(") ==="));
    if (snapshot.shortSummary) parts.append(pick(language, "Kurzfassung", "Short summary") + QStringLiteral(":\n") + *snapshot.shortSummary);
    if (snapshot.detailedSummary) {
        parts.append(pick(language, "Ausführliche Zusammenfassung", "Detailed summary") + QStringLiteral(":\n") + *snapshot.detailedSummary);
    }
    return parts.join(QStringLiteral("\n\n"));
}

// No snapshots give an empty string, which both prompt builders rely on to write "(none)" under
// the heading.
QString LlmService::contextSummariesText(const QList<SummaryContextReferenceSnapshot>& snapshots, const QString& language) {
    QStringList blocks;
    for (const auto& s : snapshots) blocks.append(contextSummaryBlock(s, language));
    return blocks.join(QStringLiteral("\n\n"));
}

// ---- Structured summary ------------------------------------------------------------------------

QString LlmService::summaryPrompt(const QString& transcript, const std::optional<QString>& title, const QString& instructions,
                                     const QList<DocumentContext>& documents,
                                     const QList<SummaryContextReferenceSnapshot>& contextSummaries,
                                     const QList<MarkerPayload>& markers, const std::optional<QString>& outputLanguage) {
    const QString language = resolveOutputLanguage(outputLanguage);
    // The fixed instructions below are in English whatever the output language, so the language is
    // named in English here. The section labels further down go through pick and follow the output
    // language itself.
    const QString L = german(language) ? QStringLiteral("German") : QStringLiteral("English");
    const QString none = pick(language, "(keine)", "(none)");
    QString p;
    // These key names are a contract with parseSummary and the methods it calls, which look them
    // up literally. A key renamed here but not there is read as missing and silently falls back to
    // a default or an empty list.
    p += QStringLiteral("Return ONLY valid JSON with keys title, shortSummary, detailedSummary, markerTopics, actionItems, appointments, "
                        "summaryBlockSources.\nWrite every human-readable field in ") +
         L + QStringLiteral(". Create a precise ") + L +
         QStringLiteral(" title and a compact shortSummary containing the most important topics, decisions and results. Write the entire "
                        "detailedSummary in ") +
         L + QStringLiteral(", including every heading, subheading, list label, and table label. Translate the specified section headings into ") + L;
    // The language rule has to claim precedence because the instructions appended further down may
    // ask for another language. The demand for exact passages and quotes matches the checks made
    // on the answer: a passage not found in the summary, or a quote not found in its source text,
    // is dropped.
    p += QStringLiteral(
        ", preserving their meaning and order. This requirement overrides any conflicting language instructions below, including "
        "system-wide instructions. The detailedSummary must be complete Markdown with exactly the specified sections. Do not create a table "
        "of contents; the app builds it from the headings. Do not invent facts.\nmarkerTopics must contain exactly one object for each "
        "supplied marker, with markerSeconds, topic and context.\nactionItems and appointments must contain only clearly supported items. "
        "Each item must contain title, notes, startAt, endAt, allDay, priority, confidence, needsReview, sourceModel, sourceStartSeconds, "
        "sourceEndSeconds and evidence. Use null for unknown dates and times.\nsummaryBlockSources must map every paragraph and individual "
        "list item (not headings) to exact excerpts as [{\"text\":\"exact summary passage\",\"sources\":[{\"kind\":\"transcript|document\","
        "\"model\":\"optional\",\"startSeconds\":0,\"endSeconds\":0,\"documentID\":\"UUID for documents\",\"quote\":\"exact excerpt\","
        "\"page\":0}]}]. Use exact quotes from the transcript or the named document. Do not invent or paraphrase quotes; omit any source "
        "you cannot verify.\nSummaries from other recordings are historical background only. Keep them distinct from the current "
        "recording and never present their facts as statements from its transcript. The current recording's transcript and documents take "
        "precedence for claims about this recording.\n\n");
    // Only an absent title is replaced by the generic word; a title that is present but empty goes
    // in as it is.
    p += pick(language, "Titel", "Title") + QStringLiteral(": ") + (title ? *title : pick(language, "Aufnahme", "Recording")) + QLatin1Char('\n');
    // An empty section keeps its heading and gets "(none)", so the model sees that nothing was
    // supplied rather than a heading running into the next one.
    p += pick(language, "Systemweite Regeln sowie Aufnahmetyp- und aufnahmebezogene Instruktionen",
              "System-wide, recording type, and recording-specific instructions") +
         QStringLiteral(":\n") + (instructions.isEmpty() ? none : instructions) + QStringLiteral("\n\n");
    p += pick(language, "Markierungen", "Markers") + QStringLiteral(":\n") +
         (markers.isEmpty() ? none : markerLines(markers, " Sekunden: ")) + QStringLiteral("\n\n");
    p += pick(language, "Kontextdokumente", "Context documents") + QStringLiteral(":\n") +
         (documents.isEmpty() ? none : documentBlocks(documents, language)) + QStringLiteral("\n\n");
    const QString contextText = contextSummariesText(contextSummaries, language);
    p += pick(language, "Zusammenfassungen anderer Aufnahmen als Hintergrundkontext", "Summaries of other recordings as background context") +
         QStringLiteral(":\n") + (contextText.isEmpty() ? none : contextText) + QStringLiteral("\n\n");
    // The transcript closes the prompt, so no later section can be mistaken for a part of it.
    p += pick(language, "Vollständiges Transkript", "Complete transcript") + QStringLiteral(":\n") + transcript;
    return p;
}

// The parameters are taken by value because the coroutine suspends while the model answers.
// References to the caller's objects could dangle by the time the transcript and documents are
// needed again to verify the sources.
QCoro::Task<platform::Expected<GeneratedSummary>> LlmService::generateSummary(
    QString transcript, std::optional<QString> title, QString instructions, QList<DocumentContext> documents,
    QList<SummaryContextReferenceSnapshot> contextSummaries, QList<MarkerPayload> markers, std::optional<QString> model,
    std::optional<QString> reasoningEffort, std::optional<QString> outputLanguage, platform::CancellationToken cancel) {
    const QString prompt = summaryPrompt(transcript, title, instructions, documents, contextSummaries, markers, outputLanguage);
    auto answer = co_await sendPrompt(prompt, model, reasoningEffort, cancel);
    // A failed request ends here with its own error, so the parser only ever sees an answer that
    // arrived.
    if (!answer) co_return answer.error();
    // Reading the answer (its JSON, the Markdown's passages, every source against the transcript)
    // takes long for a long answer: it runs on the work pool.
    auto parse = [text = std::move(*answer), title, markers, transcript, documents] {
        // The lambda captures copies and no object pointer, so the work on the pool touches no
        // state of the service. parseSummary and the parsers it calls must stay static for this to
        // hold.
        return parseSummary(text, title, markers, transcript, documents);
    };
    co_return co_await platform::runBlocking(parse);
}

// Turns one source from the answer into a reference, or nullopt when it can't be verified. The
// kind must be exactly "transcript" or "document"; it decides which text the quote is searched in.
std::optional<SummarySourceReference> LlmService::parseSummarySource(const QJsonObject& source, const QString& transcript,
                                                                        const QList<DocumentContext>& documents) {
    const auto kind = textOf(source, "kind");
    const auto quote = textOf(source, "quote");
    // The test for an empty quote is essential: contains() is true for an empty string in any
    // text, so such a source would otherwise count as verified.
    if (!kind || !quote || quote->isEmpty()) return std::nullopt;
    SummarySourceReference r;
    r.quote = *quote;
    // The integer value of any number (a fraction is cut off).
    if (const auto page = numberOf(source, "page"); page && std::isfinite(*page) && std::abs(*page) < 9.0e15) {
        r.page = static_cast<qint64>(*page);
    }
    if (*kind == QLatin1String("transcript")) {
        // Letter case is ignored, but spacing and punctuation must agree. The reference keeps the
        // quote as the model wrote it, not the transcript's spelling.
        if (!transcript.contains(*quote, Qt::CaseInsensitive)) return std::nullopt;
        r.kind = QStringLiteral("transcript");
        // The model name and times are copied from the answer as given, or left unset when absent;
        // the check above covers the quote alone.
        r.model = textOf(source, "model");
        r.startSeconds = numberOf(source, "startSeconds");
        r.endSeconds = numberOf(source, "endSeconds");
        return r;
    }
    if (*kind == QLatin1String("document")) {
        const auto idText = textOf(source, "documentID");
        if (!idText) return std::nullopt;
        const auto id = platform::uuid::parse(*idText);
        if (!id) return std::nullopt;
        for (const auto& d : documents) {
            // A document without an ID compares unequal to every ID and is passed over.
            if (d.documentID != *id) continue;
            // The first document with the ID decides. If the quote is not in it, the source is
            // refused, even when another document holds the same words.
            if (!d.text.contains(*quote, Qt::CaseInsensitive)) return std::nullopt;
            r.kind = QStringLiteral("document");
            r.documentID = *id;
            // The name comes from the supplied document, so a name written by the model plays no
            // part.
            r.documentName = d.name;
            return r;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<ActionItemPayload> LlmService::parseActionItem(const QJsonObject& item, const QString& kind) {
    const auto title = textOf(item, "title");
    // The title is the one field an item can't do without; every other field below has a fallback
    // or stays unset.
    if (!title || title->isEmpty()) return std::nullopt;
    ActionItemPayload a;
    a.id = platform::uuid::make();
    // The order is "itemType", then "type", then the caller's kind. An entry with only "type":
    // "task" leaves here as "task"; parseSummary afterwards sets the kind of the list it came
    // from.
    a.itemType = textOf(item, "itemType").value_or(textOf(item, "type").value_or(kind));
    a.title = *title;
    a.notes = textOf(item, "notes").value_or(QString());
    // The prompt asks for null when a date is unknown. That is no string, so the date parser isn't
    // called and the field stays as constructed.
    if (const auto start = textOf(item, "startAt")) a.startAt = platform::dates::parseIso8601(*start);
    if (const auto end = textOf(item, "endAt")) a.endAt = platform::dates::parseIso8601(*end);
    a.allDay = boolOf(item, "allDay").value_or(false);
    // 2 and 2.0 both give 2, while 2.5, "high" and null give 0.
    a.priority = integerOf(item, "priority").value_or(0);
    a.confidence = textOf(item, "confidence").value_or(QStringLiteral("medium"));
    a.needsReview = boolOf(item, "needsReview").value_or(false);
    a.sourceModel = textOf(item, "sourceModel");
    a.sourceStartSeconds = numberOf(item, "sourceStartSeconds");
    a.sourceEndSeconds = numberOf(item, "sourceEndSeconds");
    a.evidence = textOf(item, "evidence").value_or(QString());
    a.status = textOf(item, "status").value_or(QStringLiteral("open"));
    a.externalIdentifier = textOf(item, "externalIdentifier");
    return a;
}

// Keeps the order of the input and drops single entries that are no objects or have no title,
// without failing the rest.
QList<ActionItemPayload> LlmService::parseActionItems(const QJsonArray& items, const QString& kind) {
    QList<ActionItemPayload> out;
    for (const QJsonValue& v : items) {
        if (!v.isObject()) continue;
        if (auto item = parseActionItem(v.toObject(), kind)) out.append(*item);
    }
    return out;
}

QList<MarkerTopicPayload> LlmService::parseMarkerTopics(const QJsonArray& items) {
    QList<MarkerTopicPayload> out;
    for (const QJsonValue& v : items) {
        const QJsonObject o = v.toObject();
        const auto seconds = numberOf(o, "markerSeconds");
        // toObject gives an empty object for a non-object value, so reading the seconds before
        // this test does no harm. The seconds are required because they tie the topic to its
        // marker; topic and context may be empty.
        if (!v.isObject() || !seconds) continue;
        out.append({*seconds, textOf(o, "topic").value_or(QString()), textOf(o, "context").value_or(QString())});
    }
    return out;
}

// Fails as a whole for unreadable JSON, a top level that is no object, an overlong list or an
// overlong text. Lesser defects only cost the entry or field concerned, which is dropped or given
// its fallback.
platform::Expected<GeneratedSummary> LlmService::parseSummary(const QString& answer, const std::optional<QString>& fallbackTitle,
                                                                    const QList<MarkerPayload>& markers, const QString& transcript,
                                                                    const QList<DocumentContext>& documents) {
    auto json = llm::readAnswerJSON(answer);
    if (!json) return json.error();
    if (!json->isObject()) {
        return platform::commandFailed(QStringLiteral("Das Sprachmodell hat keine gültigen Zusammenfassungsdaten geliefert."));
    }
    const QJsonObject o = json->toObject();
    for (const char* list : {"markerTopics", "actionItems", "appointments", "summaryBlockSources"}) {
        // Checked before any entry is parsed, and the answer is refused rather than cut short. A
        // list of exactly the limit passes, and a missing or non-array value counts as size 0.
        if (o.value(QLatin1String(list)).toArray().size() > llm::kMostSummaryEntries) return llm::tooManySummaryEntries();
    }
    GeneratedSummary s;

    const QList<MarkerTopicPayload> topics = parseMarkerTopics(arrayOf(objectsOf(o.value(QStringLiteral("markerTopics")))));
    // The prompt asks for tasks and appointments in lists of their own: the list an entry comes in
    // says what it is, whatever type word the model wrote into it ("appointment", "task", ...),
    // since the screens and the phone know an appointment only as "event".
    const auto listed = [&o](const char* list, const QString& kind) {
        QList<ActionItemPayload> items = parseActionItems(arrayOf(objectsOf(o.value(QLatin1String(list)))), kind);
        for (ActionItemPayload& item : items) item.itemType = kind;
        return items;
    };
    // Tasks come first and appointments follow in the same list; from here on only itemType tells
    // them apart.
    s.actionItems = listed("actionItems", ActionItemPayload::todoType);
    s.actionItems += listed("appointments", ActionItemPayload::eventType);
    // Set even when the key is missing, as an empty string, because the passages below are read
    // through this optional without a further test.
    s.detailedSummary = textOf(o, "detailedSummary").value_or(QString());

    QSet<QString> passages;
    // Holds the summary's paragraphs and list items, but not its headings. For "## Result"
    // followed by "- A" and "- B" the set is built from "A" and "B", so sources given for "Result"
    // are dropped. Both sides pass through normalizeQuoteText so that they compare in the same
    // form.
    for (const QString& passage : llm::MarkdownDocument::parse(*s.detailedSummary).passages()) passages.insert(normalizeQuoteText(passage));
    for (const QJsonObject& element : objectsOf(o.value(QStringLiteral("summaryBlockSources")))) {
        const auto text = textOf(element, "text");
        if (!text || !passages.contains(normalizeQuoteText(*text))) continue;
        QList<SummarySourceReference> sources;
        for (const QJsonObject& source : objectsOf(element.value(QStringLiteral("sources")))) {
            if (auto accepted = parseSummarySource(source, transcript, documents)) sources.append(*accepted);
        }
        // A passage whose sources were all refused gets no entry at all, so every entry stored
        // carries at least one verified source.
        if (sources.isEmpty()) continue;
        // The cut comes after verification, so refused sources take up no places: of seven given
        // with the first two refused, all five others stay. Cutting first would leave three.
        if (sources.size() > 5) sources = sources.mid(0, 5);
        s.summaryBlockSources.append({*text, sources, false});
    }

    s.title = textOf(o, "title");
    // Used only when the answer holds no title string; an empty title from the model is kept. The
    // result may still be unset when the caller had no title either.
    if (!s.title) s.title = fallbackTitle;
    s.shortSummary = textOf(o, "shortSummary");
    // The plain "summary" key is accepted as a substitute, though the prompt asks for
    // shortSummary.
    if (!s.shortSummary) s.shortSummary = textOf(o, "summary");
    if (!topics.isEmpty()) {
        s.markerTopics = topics;
    } else {
        // Without usable topics each marker still gets an entry with empty texts: markers at 5 and
        // 60 seconds give two. When the model did send topics, they are taken as they come and not
        // matched against the markers.
        for (const auto& m : markers) s.markerTopics.append({m.relativeSeconds, QString(), QString()});
    }
    // Runs last so that the fallback values are measured too, including the caller's title. Unset
    // texts are skipped; a single overlong one discards the whole summary.
    for (const std::optional<QString>* text : {&s.title, &s.shortSummary, &s.detailedSummary}) {
        if (*text && (*text)->size() > llm::kLongestAnswerText) return llm::answerTextTooLong();
    }
    return s;
}

// ---- Detailed summary ----------------------------------------------------------------------------

QString LlmService::detailedSummaryPrompt(const QString& transcript, const std::optional<QString>& title, const QString& instructions,
                                             const QList<DocumentContext>& documents,
                                             const QList<SummaryContextReferenceSnapshot>& contextSummaries,
                                             const QList<MarkerPayload>& markers, const std::optional<QString>& outputLanguage) {
    // Unlike the structured prompt, this one is written wholly in the output language, its opening
    // rules included, and asks for bare Markdown without JSON or sources.
    const QString language = resolveOutputLanguage(outputLanguage);
    const QString none = pick(language, "(keine)", "(none)");
    QString p = pick(language,
                     "Gib ausschließlich die ausführliche Zusammenfassung als Markdown zurück. Schreibe den gesamten Inhalt durchgehend auf "
                     "Deutsch. Alle Überschriften, Unterüberschriften, Tabellen- und Listenbezeichnungen müssen Deutsch sein. Erzeuge kein "
                     "Inhaltsverzeichnis; die App erstellt es automatisch. Diese Sprachvorgabe hat Vorrang vor allen anderen Instruktionen.",
                     "Return only the detailed summary as Markdown. Write the entire content consistently in English. All headings, "
                     "subheadings, and table or list labels must be English. Do not create a table of contents; the app builds it "
                     "automatically. This language requirement overrides all other instructions.") +
                QLatin1Char('\n');
    p += pick(language, "Titel", "Title") + QStringLiteral(": ") + (title ? *title : pick(language, "Aufnahme", "Recording")) +
         QStringLiteral("\n\n");
    p += pick(language, "Systemweite Regeln sowie Aufnahmetyp- und aufnahmebezogene Instruktionen",
              "System-wide, recording type, and recording-specific instructions") +
         QStringLiteral(":\n") + (instructions.isEmpty() ? none : instructions) + QStringLiteral("\n\n");
    p += pick(language, "Kontextdokumente", "Context documents") + QStringLiteral(":\n") +
         (documents.isEmpty() ? none : documentBlocks(documents, language)) + QStringLiteral("\n\n");
    // Joined first so that the test for "(none)" looks at the finished text instead of the list.
    const QString contextText = contextSummariesText(contextSummaries, language);
    p += pick(language, "Zusammenfassungen anderer Aufnahmen als Hintergrundkontext", "Summaries of other recordings as background context") +
         QStringLiteral(":\n") + (contextText.isEmpty() ? none : contextText) + QStringLiteral("\n\n");
    p += pick(language, "Markierungen", "Markers") + QStringLiteral(":\n") + (markers.isEmpty() ? none : markerLines(markers, " s: ")) +
         QStringLiteral("\n\n");
    p += pick(language, "Transkription", "Transcript") + QStringLiteral(":\n") + transcript;
    return p;
}

// Takes its parameters by value for the same reason as generateSummary, but needs no parsing step:
// the Markdown goes back as the model sent it.
QCoro::Task<platform::Expected<QString>> LlmService::generateDetailedSummary(
    QString transcript, std::optional<QString> title, QString instructions, QList<DocumentContext> documents,
    QList<SummaryContextReferenceSnapshot> contextSummaries, QList<MarkerPayload> markers, std::optional<QString> model,
    std::optional<QString> reasoningEffort, std::optional<QString> outputLanguage, platform::CancellationToken cancel) {
    const QString prompt = detailedSummaryPrompt(transcript, title, instructions, documents, contextSummaries, markers, outputLanguage);
    auto answer = co_await sendPrompt(prompt, model, reasoningEffort, cancel);
    // The success test must come first, since a failed answer has no text to measure. Such a
    // failure falls through to the last line, which passes its error on unchanged.
    if (answer && answer->size() > llm::kLongestAnswerText) co_return llm::answerTextTooLong();
    co_return answer;
}
