/*
 * Fills the library of the test fixture passed in, so that tests can name rows by fixed titles,
 * tags and list names. The recordings are added first and saved together, then the own lists are
 * made, and the ids are handed out last if the caller wants them.
 */
#pragma once
// A small library that shows every kind of row: finished and unread, running and failed, tags,
// a place, notes, a session of two tracks, an archived and a trashed recording, two own lists.

#include "window_fixture.h"

namespace window_testing {

// The ids come back in the order of the add calls and callers index them, so a new recording
// belongs at the end: ids[0] must stay "Wochenplanung Produktteam".
inline void seedLibrary(WindowTest& t, QList<QUuid>* ids = nullptr) {
    QList<QUuid> out;
    out << t.add({.title = QStringLiteral("Wochenplanung Produktteam"), .start = 86400 * 6, .duration = 2710,
                  .tags = {QStringLiteral("Planung"), QStringLiteral("Team")}, .opened = false,
                  .summary = QStringLiteral("Die Gruppe einigt sich auf die Ziele der Woche.")});
    out << t.add({.title = QStringLiteral("Kundengespräch Berger GmbH"), .start = 86400 * 5, .duration = 1845,
                  .status = QStringLiteral("processing"), .tags = {QStringLiteral("Kunde")}, .opened = false});
    out << t.add({.title = QStringLiteral("Interview Stadtarchiv"), .start = 86400 * 4, .duration = 3725,
                  .tags = {QStringLiteral("Recherche"), QStringLiteral("Interview"), QStringLiteral("Archiv"), QStringLiteral("Geschichte"),
                           QStringLiteral("Stadt"), QStringLiteral("Audio")},
                  .notes = QStringLiteral("Nachfragen zu den Bauakten von 1912."), .place = std::pair<double, double>{52.52, 13.40}});
    out << t.add({.title = QStringLiteral("Telefonat Steuerberatung"), .start = 86400 * 3, .duration = 59, .status = QStringLiteral("failed"),
                  .opened = false});
    out << t.add({.title = QStringLiteral("Vorlesung Statistik"), .start = 86400 * 2, .duration = 5400, .status = QStringLiteral("queued"),
                  .tags = {QStringLiteral("Uni")}, .opened = false});
    // No other recording here has the tag "Podcast"; a sidebar test removes it from its carriers
    // and expects the tag row to vanish.
    out << t.add({.title = QStringLiteral("Ideen für den Podcast"), .start = 86400 * 1, .duration = 312, .tags = {QStringLiteral("Podcast")},
                  .notes = QStringLiteral("Folge über Stadtgeschichte")});
    out << t.add({.title = QStringLiteral("Alte Sitzung"), .start = 0, .duration = 900, .tags = {QStringLiteral("Team")},
                  .lifecycle = QStringLiteral("archived")});
    out << t.add({.title = QStringLiteral("Verworfene Notiz"), .start = 100, .duration = 30, .tags = {QStringLiteral("alt")},
                  .lifecycle = QStringLiteral("trashed"), .notes = QStringLiteral("Im Papierkorb")});
    t.save();
    // A sidebar test counts eight lists with these two, so another one changes its numbers.
    t.makeList(QStringLiteral("Projekte"));
    t.makeList(QStringLiteral("Kunden"));
    // Replaces whatever the caller's list held.
    if (ids) *ids = out;
}

}  // namespace window_testing
