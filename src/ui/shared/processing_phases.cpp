/*
 * Turns a stored phase key into the German heading through a fixed table, and falls back to a
 * general text conversion for keys outside it.
 */
#include "ui/shared/processing_phases.h"

#include "platform/text.h"

#include <QHash>

namespace ui::shared {

QString processingPhaseName(const QString& phase) {
    // Built on the first call and shared by later ones. Several keys may lead to one name:
    // "summarizing" and "generating_summary" both give "Zusammenfassung".
    static const QHash<QString, QString> names{
        {QStringLiteral("queued"), QStringLiteral("Warteschlange")},
        {QStringLiteral("transcribing"), QStringLiteral("Transkription")},
        {QStringLiteral("diarizing"), QStringLiteral("Sprechererkennung")},
        {QStringLiteral("summarizing"), QStringLiteral("Zusammenfassung")},
        {QStringLiteral("generating_summary"), QStringLiteral("Zusammenfassung")},
        {QStringLiteral("evaluating_marker_topics"), QStringLiteral("Markierungen auswerten")},
        {QStringLiteral("saving_transcripts"), QStringLiteral("Transkripte speichern")},
        {QStringLiteral("saving_results"), QStringLiteral("Ergebnisse speichern")},
        {QStringLiteral("completed"), QStringLiteral("Abgeschlossen")},
        {QStringLiteral("failed"), QStringLiteral("Fehlgeschlagen")},
        {QStringLiteral("cancelled"), QStringLiteral("Abgebrochen")},
        {QStringLiteral("downloading"), QStringLiteral("Download")},
        {QStringLiteral("uploading"), QStringLiteral("Übertragung")},
        {QStringLiteral("importing"), QStringLiteral("Import")},
        {QStringLiteral("imported"), QStringLiteral("Importiert")},
        {QStringLiteral("installing"), QStringLiteral("Installation")},
    };
    const auto known = names.constFind(phase);
    // The lookup is exact, including upper and lower case, so "Queued" misses the entry "queued"
    // and takes the fallback, as does an empty key. The iterator may be read only after the
    // comparison with cend().
    return known != names.cend() ? *known : platform::text::capitalisedWords(phase);
}

}  // namespace ui::shared
