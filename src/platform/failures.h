#pragma once
// The one home for the failures of the layers below the program (sockets, network requests,
// files, processes, JSON) as the person reads them: a German sentence chosen by the failure's
// code, never Qt's English description. Log lines may keep Qt's own text; whatever a screen, an
// alert, a notice or an API answer shows comes from here.

#include <QAbstractSocket>
#include <QFileDevice>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QProcess>
#include <QString>

class QTcpServer;

namespace platform::failures {

// "Die Adresse wird bereits von einem anderen Programm verwendet." and the like.
QString socketText(QAbstractSocket::SocketError error);
QString socketText(const QAbstractSocket& socket);
QString socketText(const QTcpServer& server);

// A failed network request, as a clause for "… ist fehlgeschlagen: <clause>." (lower case, no
// full stop): "der Server wurde nicht gefunden".
QString networkReason(QNetworkReply::NetworkError error);
// The same as a sentence: "Der Server wurde nicht gefunden."
QString networkText(QNetworkReply::NetworkError error);

// A file that could not be opened, read or written. The file's state on disk (missing, a
// folder, no permission) makes an open failure precise.
QString fileText(const QFileDevice& file);

// A failed system call by its error number (errno), as a sentence: "Auf dem Datenträger ist nicht
// genug Platz frei." for ENOSPC. For the error numbers the system's own text (strerror) would give
// in English. Also a failed FFmpeg call by its negative result code: AVERROR(ENOSPC) reads as
// ENOSPC, and FFmpeg's own codes (AVERROR_INVALIDDATA, …) have sentences of their own, where
// av_strerror would give English.
QString systemText(int errorNumber);

// A failed SQLite call by its result code (primary or extended, as sqlite3_extended_errcode gives
// it), with the system's error number where SQLite has one (sqlite3_system_errno): "Auf dem
// Datenträger ist nicht genug Platz frei." for SQLITE_FULL. SQLite's own text (sqlite3_errmsg) is
// English and belongs in the log.
QString sqliteText(int resultCode, int systemErrorNumber = 0);

// A failed call of the sound server's library (libpulse) by its error code (PA_ERR_…, as
// pa_context_errno gives it): "Der Audiodienst hat den Audiostrom beendet." for PA_ERR_KILLED,
// where pa_strerror would give English.
QString soundServerText(int errorCode);

// A program that could not be started or ended badly: "Das Programm „yt-dlp“ ist nicht installiert."
QString processText(const QProcess& process);

// Text that is no valid JSON: "Der Text ist kein gültiges JSON (Zeichen 12: …)."
QString jsonText(const QJsonParseError& error);

// A shared library a feature opens at its first use that is not installed, or lacks a function
// the program calls (an older version): "Die Bibliothek „libpulse.so.0“ ist nicht installiert."
QString libraryText(const QString& library, const QString& missingFunction);

}  // namespace platform::failures
