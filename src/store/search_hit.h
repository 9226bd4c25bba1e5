#pragma once
// Where a recording's search hit lies: the first of its texts that holds the search, in the
// order the list's hits name them (title, short summary, detailed summary, transcripts, chat,
// tasks, tags, context documents), with the label of that area and the place of the match. The
// list row quotes the text around the match from here; the store's snippet is made from it too.

#include "platform/text.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}

namespace store {

struct HitPlace {
    QString label;  // "Titel", "Kurzfassung", "Zusammenfassung", "Transkript · <model>", "Dokument · <name>", …
    QString text;   // the whole text as stored: a detailed summary is Markdown
    platform::text::TextRange match;
};

// Nothing for a search of blanks only, or when no text of the recording (or no recording) has it.
std::optional<HitPlace> hitPlace(LibraryStore& library, const QUuid& recordingID, const QString& search);

}  // namespace store
