#pragma once
// A text folded for search once, to be searched for many needles: each folded code unit knows
// the user-perceived character of the original it came from, so a match maps back onto whole
// characters. firstFoldedMatch (text.h) is one search of this kind.

#include "platform/text.h"

#include <QList>
#include <QString>
#include <optional>

namespace platform::text {

struct FoldedText {
    QString text;                   // folded as foldForSearch folds, one character at a time
    QList<qsizetype> clusterStart;  // per folded code unit: where its character begins
    QList<qsizetype> clusterEnd;    // and where it ends
};

FoldedText foldByCharacter(const QString& s);
// The first match of an already folded needle (foldByCharacter(needle).text) in `folded` that
// begins at or after `from` in the original text, as a range of the original; what
// firstFoldedMatch(original.mid(from), needle) finds, moved by `from`, when `from` is the end of
// a character (the end of a previous match, say).
std::optional<TextRange> nextFoldedMatch(const FoldedText& folded, const QString& foldedNeedle, qsizetype from = 0);

}  // namespace platform::text
