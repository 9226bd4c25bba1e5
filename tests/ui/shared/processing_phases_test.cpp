// Every phase the processing stores has its German name; a phase the program does not know keeps
// its words.

#include "ui/shared/processing_phases.h"
#include "records/recording_status.h"

#include <gtest/gtest.h>

using records::ProcessingPhase;

// Runs each key of a table through processingPhaseName and compares the result with the expected
// name. Several keys may share a name, as summarizing and generatingSummary do. A key outside the
// known phases comes back with its words capitalised, so "custom phase" gives "Custom Phase", and
// an empty key gives an empty name.
TEST(ProcessingPhases, EveryProcessingPhaseIsNamedInGermanAndAnUnknownOneKeepsItsWords) {
    const struct {
        QString key;
        QString name;
    } cases[] = {
        {ProcessingPhase::queued, QStringLiteral("Warteschlange")},
        {ProcessingPhase::transcribing, QStringLiteral("Transkription")},
        {ProcessingPhase::diarizing, QStringLiteral("Sprechererkennung")},
        {ProcessingPhase::summarizing, QStringLiteral("Zusammenfassung")},
        {ProcessingPhase::generatingSummary, QStringLiteral("Zusammenfassung")},
        {ProcessingPhase::evaluatingMarkerTopics, QStringLiteral("Markierungen auswerten")},
        {ProcessingPhase::savingTranscripts, QStringLiteral("Transkripte speichern")},
        {ProcessingPhase::savingResults, QStringLiteral("Ergebnisse speichern")},
        {ProcessingPhase::completed, QStringLiteral("Abgeschlossen")},
        {ProcessingPhase::failed, QStringLiteral("Fehlgeschlagen")},
        {ProcessingPhase::cancelled, QStringLiteral("Abgebrochen")},
        {QStringLiteral("importing"), QStringLiteral("Import")},
        {QStringLiteral("custom phase"), QStringLiteral("Custom Phase")},
        {QString(), QString()},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run lists all wrong names, each with
    // its key.
    for (const auto& c : cases) EXPECT_EQ(ui::shared::processingPhaseName(c.key), c.name) << c.key.toStdString();
}
