/*
 * Supplies the fixed table of built-in recording kinds, each with a German title and summary
 * instructions, and the default kind taken from its first entry. The table is built once, on first
 * use, and handed out by reference, so defaultKind() points into the same list that
 * builtInRecordingKinds() returns.
 */
#include "store/recording_kind.h"

using store::RecordingKind;

namespace {
// The literals hold umlauts, so they are read as UTF-8; as Latin-1, "Gespräch" would come out
// garbled.
RecordingKind builtIn(const char* id, const char* title, const char* instructions) {
    // The two flags are isBuiltIn and isActive: the braces fill the struct's members by position.
    return RecordingKind{QString::fromUtf8(id), QString::fromUtf8(title), QString::fromUtf8(instructions), true, true};
}
}  // namespace

const QList<RecordingKind>& builtInRecordingKinds() {
    static const QList<RecordingKind> kinds{
        builtIn("general", "Allgemein", "Allgemeine Aufnahme: Erstelle eine ausgewogene, sachliche Zusammenfassung passend zum Inhalt."),
        builtIn("meeting", "Meeting",
                "Hebe Themen, Entscheidungen, Absprachen, Verantwortlichkeiten, Aufgaben, Fristen und offene Punkte hervor. "
                "Unterscheide Beschlüsse von Vorschlägen."),
        builtIn("conversation", "Gespräch",
                "Stelle Gesprächsanlass, zentrale Aussagen und Perspektiven der Beteiligten, wichtige Verständigungen und offene "
                "Fragen dar. Erfinde keine Sprecherzuordnungen."),
        builtIn("medicalAppointment", "Arzttermin",
                "Strukturiere Anliegen, berichtete Beschwerden, besprochene Einschätzungen, Empfehlungen, Medikamente und "
                "vereinbarte Folgeschritte. Gib keine eigene medizinische Diagnose oder Empfehlung; unterscheide ausdrücklich "
                "Berichtetes von ärztlichen Aussagen."),
        builtIn("lesson", "Unterricht",
                "Gliedere Lernziele, erklärte Inhalte, Beispiele, Fragen und vereinbarte Übungen oder Aufgaben. Bewahre wichtige "
                "Fachbegriffe."),
        builtIn("phoneCall", "Telefonat",
                "Hebe Gesprächsanlass, Kernaussagen, Absprachen, zugesagte Rückmeldungen, Aufgaben und zeitliche Bezüge hervor."),
        builtIn("interview", "Interview",
                "Ordne Fragen und Antworten nachvollziehbar, bewahre zentrale Aussagen und Beispiele und kennzeichne unklare "
                "Sprecherzuordnungen."),
        builtIn("other", "Sonstiges",
                "Wähle eine klare Gliederung, die dem tatsächlichen Inhalt der Aufnahme entspricht, ohne einen Zweck zu unterstellen."),
    };
    return kinds;
}

// Relies on "general" standing first in the table. Another first entry would change the default
// kind and with it the id that deleteRecordingKind refuses.
const RecordingKind& RecordingKind::defaultKind() { return builtInRecordingKinds().first(); }
