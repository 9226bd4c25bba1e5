#include "store/summary_rules.h"

#include "platform/settings.h"
#include "store/library_store.h"

#include <QStringList>

using records::SystemSummaryRulesPayload;

namespace store {

namespace {

// The 21 lines of text of each built-in rules text; an empty line follows the first and every
// second line from the fourth to the twentieth.
QString assemble(std::initializer_list<const char*> lines) {
    QStringList out;
    int n = 0;
    for (const char* line : lines) {
        ++n;
        out << QString::fromUtf8(line);
        if (n == 1 || (n >= 4 && n <= 20 && n % 2 == 0)) out << QString();
    }
    return out.join(QLatin1Char('\n'));
}

}  // namespace

const QString& builtInSummaryRules(const QString& language) {
    static const QString german = assemble({
        "Erstelle aus dem vollständigen bereitgestellten Transkript eine ausführliche deutschsprachige Besprechungszusammenfassung. Berücksichtige alle darin enthaltenen Transkriptmodelle als redundante Quellen. Gleiche übereinstimmende Aussagen ab, kennzeichne Widersprüche und behandle unsichere Einzelquellen vorsichtig. Verwende nicht nur eine Vorschau und lasse keine wichtigen Abschnitte aus.",
        "Erstelle eine umfassende Zusammenfassung als Markdown mit genau diesen Abschnitten:",
        "## Besprochene Hauptthemen",
        "Liste alle wesentlichen Themenbereiche auf und gruppiere verwandte Gesprächsteile sinnvoll.",
        "## Wesentliche Diskussionen und Absprachen",
        "Verwende thematische Unterüberschriften. Beschreibe je Thema Ausgangspunkt und Kontext, wesentliche Argumente und Sichtweisen, relevante Beobachtungen, Entscheidungen, Absprachen sowie Folgen und Auswirkungen. Erhalte wichtige Details, Namen, Zahlen, Orte, Projekte und Begründungen.",
        "## Wichtigste Erkenntnisse",
        "Die wichtigsten Ergebnisse, Entscheidungen und Risiken in prägnanten Punkten.",
        "## Zugewiesene Aufgaben",
        "Liste nur ausdrücklich zugewiesene Aufgaben. Format je Aufgabe: Aufgabe — verantwortliche Person oder Gruppe — Frist/Termin — Status oder Kontext. Wenn Verantwortliche oder Fristen unklar sind, kennzeichne sie als nicht eindeutig oder offen.",
        "## Aus dem Kontext abgeleitete Folgeaktionen",
        "Sinnvolle nächste Schritte, die nicht ausdrücklich beschlossen wurden. Kennzeichne sie klar als aus dem Kontext abgeleitet und stelle sie nicht als beschlossene Aufgaben dar.",
        "## Termine, Fristen und zeitliche Bezüge",
        "Erfasse konkrete Termine, Uhrzeiten, Fristen und relative Angaben. Unterscheide zwischen bestätigt, vorgeschlagen, wahrscheinlich und offen/unklar. Erfinde keine fehlenden Datumsbestandteile oder Bestätigungen.",
        "## Offene Punkte und Entscheidungen",
        "Nicht abgeschlossene Entscheidungen, fehlende Zuständigkeiten, ausstehende Rückmeldungen und Themen für die nächste Besprechung.",
        "## Markerbezogene Themen",
        "Ordne jede Markierung dem wahrscheinlich besprochenen Thema zu und beschreibe den Kontext rund um den Zeitpunkt.",
        "## Unsichere Stellen aus dem Transkript",
        "Akustisch unklare, widersprüchliche oder nicht sicher zuordenbare Aussagen. Vermutungen und Interpretationen eindeutig kennzeichnen.",
        "Regeln: Schreibe sachlich und respektvoll vollständig auf Deutsch. Verwende Deutsch auch für alle Überschriften, Unterüberschriften und Bezeichnungen. Erfinde keine Fakten, Aufgaben, Verantwortlichen, Termine oder Entscheidungen. Trenne sicher Gesagtes, wahrscheinliche Interpretation und offene Frage. Führe Wiederholungen zusammen, ohne neue wichtige Details zu verlieren. Berücksichtige den gesamten Gesprächsverlauf. Erzeuge kein eigenes Inhaltsverzeichnis; die App erstellt es aus den Markdown-Überschriften.",
    });
    static const QString english = assemble({
        "Create a detailed meeting summary from the complete transcript provided. Treat all included transcription models as complementary sources. Compare matching statements, identify contradictions, and treat claims supported by only one uncertain source with care. Do not use only a preview or omit important sections.",
        "Create a comprehensive Markdown summary with exactly these sections:",
        "## Main Topics Discussed",
        "List all significant topics and group related parts of the conversation sensibly.",
        "## Key Discussions and Agreements",
        "Use thematic subheadings. For each topic, describe the starting point and context, key arguments and viewpoints, relevant observations, decisions, agreements, consequences, and implications. Preserve important details, names, numbers, places, projects, and reasons.",
        "## Key Takeaways",
        "Present the most important outcomes, decisions, and risks as concise bullet points.",
        "## Assigned Tasks",
        "Include only explicitly assigned tasks. Format each task as: task — responsible person or group — deadline/date — status or context. If the owner or deadline is unclear, mark it as unclear or open.",
        "## Follow-up Actions Inferred from Context",
        "Suggest useful next steps that were not explicitly agreed. Clearly label them as inferred from context, not as assigned tasks.",
        "## Dates, Deadlines, and Time References",
        "Capture specific dates, times, deadlines, and relative references. Distinguish confirmed, proposed, likely, and open/unclear information. Do not invent missing date components or confirmations.",
        "## Open Questions and Decisions",
        "List unresolved decisions, missing owners, pending responses, and topics for the next meeting.",
        "## Marker-related Topics",
        "Link each marker to the topic most likely discussed and describe the surrounding context.",
        "## Uncertain Transcript Content",
        "Identify acoustically unclear, contradictory, or uncertainly attributed statements. Clearly label guesses and interpretations.",
        "Rules: Write objectively and respectfully in English. Do not invent facts, tasks, owners, dates, or decisions. Separate what was clearly said from likely interpretation and open questions. Combine repetition without losing important details. Consider the entire conversation. Do not create a table of contents; the app builds one from the Markdown headings.",
    });
    return language == QLatin1String("en") ? english : german;
}

}  // namespace store

#include <QLocale>

namespace store {

QString applicationLanguage() {
    const QLocale locale;
    const QStringList preferred = locale.uiLanguages();
    const QString language = (preferred.isEmpty() ? locale.name() : preferred.first()).toLower();
    return language.startsWith(QLatin1String("de")) ? QStringLiteral("de") : QStringLiteral("en");
}

}  // namespace store

// ---- System summary rules ------------------------------------------------------------------

SystemSummaryRulesPayload store::LibraryStore::systemSummaryRules() const {
    const QString builtIn = store::builtInSummaryRules(store::applicationLanguage());
    return SystemSummaryRulesPayload::make(platform::Settings::shared().string(QLatin1String(store::kSystemSummaryRulesKey)), builtIn);
}

SystemSummaryRulesPayload store::LibraryStore::setSystemSummaryRules(const QString& instructions) {
    const QString builtIn = store::builtInSummaryRules(store::applicationLanguage());
    auto& settings = platform::Settings::shared();
    if (auto stored = records::rules::storedSummaryRules(instructions, builtIn)) settings.setString(QLatin1String(store::kSystemSummaryRulesKey), *stored);
    else settings.remove(QLatin1String(store::kSystemSummaryRulesKey));
    return systemSummaryRules();
}
