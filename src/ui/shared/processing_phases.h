#pragma once

// The German names of the processing phases, as a processing log's headings show them.

#include <QString>

namespace ui::shared {

// A processing phase as a processing log's heading names it: the stored key ("summarizing",
// "saving_transcripts") in German ("Zusammenfassung", "Transkripte speichern"); a key the
// program does not know is shown with its words capitalised.
QString processingPhaseName(const QString& phase);

}  // namespace ui::shared
