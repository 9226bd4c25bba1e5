#pragma once
// A small library that shows every kind of row: finished and unread, running and failed, tags,
// a place, notes, a session of two tracks, an archived and a trashed recording, two own lists.

#include "window_fixture.h"

namespace window_testing {

inline void seedLibrary(WindowTest& t, QList<QUuid>* ids = nullptr) {
    QList<QUuid> out;
    out << t.add({QStringLiteral("Wochenplanung Produktteam"), 86400 * 6, 2710, QStringLiteral("completed"),
                  {QStringLiteral("Planung"), QStringLiteral("Team")}, false, QStringLiteral("active"), std::nullopt,
                  QStringLiteral("Die Gruppe einigt sich auf die Ziele der Woche.")});
    out << t.add({QStringLiteral("Kundengespräch Berger GmbH"), 86400 * 5, 1845, QStringLiteral("processing"), {QStringLiteral("Kunde")}, false});
    out << t.add({QStringLiteral("Interview Stadtarchiv"), 86400 * 4, 3725, QStringLiteral("completed"),
                  {QStringLiteral("Recherche"), QStringLiteral("Interview"), QStringLiteral("Archiv"), QStringLiteral("Geschichte"),
                   QStringLiteral("Stadt"), QStringLiteral("Audio")},
                  true, QStringLiteral("active"), QStringLiteral("Nachfragen zu den Bauakten von 1912."), std::nullopt,
                  std::pair<double, double>{52.52, 13.40}});
    out << t.add({QStringLiteral("Telefonat Steuerberatung"), 86400 * 3, 59, QStringLiteral("failed"), {}, false});
    out << t.add({QStringLiteral("Vorlesung Statistik"), 86400 * 2, 5400, QStringLiteral("queued"), {QStringLiteral("Uni")}, false});
    out << t.add({QStringLiteral("Ideen für den Podcast"), 86400 * 1, 312, QStringLiteral("completed"), {QStringLiteral("Podcast")}, true,
                  QStringLiteral("active"), QStringLiteral("Folge über Stadtgeschichte")});
    out << t.add({QStringLiteral("Alte Sitzung"), 0, 900, QStringLiteral("completed"), {QStringLiteral("Team")}, true, QStringLiteral("archived")});
    out << t.add({QStringLiteral("Verworfene Notiz"), 100, 30, QStringLiteral("completed"), {QStringLiteral("alt")}, true, QStringLiteral("trashed"),
                  QStringLiteral("Im Papierkorb")});
    t.save();
    t.makeList(QStringLiteral("Projekte"));
    t.makeList(QStringLiteral("Kunden"));
    if (ids) *ids = out;
}

}  // namespace window_testing
