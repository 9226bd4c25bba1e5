#pragma once
// Lengths that several ways into the library share, so that a text accepted by one is never
// cut or refused by another.

#include <QtGlobal>

namespace records {

// Notes, of a recording or standalone, in user-perceived characters: longer notes are refused
// where a person sent them and cut where they arrive with a recording.
inline constexpr qsizetype kMaxNotesCharacters = 100'000;

}  // namespace records
