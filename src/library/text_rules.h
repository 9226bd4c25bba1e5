#pragma once
// Pure rules of the recording operations: rule tags, distances of location rules and the names
// of Markdown export files. No store, no files.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace library {

// Every entry trimmed, empty ones dropped, exact duplicates removed, sorted by the user's locale,
// case-insensitively.
QStringList trimmedStringList(const QStringList& entries);

// Plain string order: Unicode code points compared one by one, case-sensitive.
bool codePointLess(const QString& a, const QString& b);


// The title part of an export file name: "/:*?\"<>|", NUL and control characters become spaces,
// runs of white space one space, trimmed; "Aufnahme" when nothing is left; at most 160
// user-perceived characters.
QString cleanedExportTitle(const std::optional<QString>& title);

// "<yyyy-MM-dd local> <title> [<first 8 of id>] - <word>.md", cut inside the title at a
// user-perceived character boundary so the whole name fits 255 bytes of UTF-8.
QString markdownExportFileName(const QDateTime& startedAt, const std::optional<QString>& title, const QUuid& id,
                               const QString& kindWord);

}  // namespace library
