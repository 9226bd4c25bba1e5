#include "platform/failures.h"

#include "platform/logging.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>
#include <cerrno>
#include <pulse/def.h>
#include <sqlite3.h>

extern "C" {
#include <libavutil/error.h>
}

namespace platform::failures {

QString socketText(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::AddressInUseError: return QStringLiteral("Die Adresse wird bereits von einem anderen Programm verwendet.");
    case QAbstractSocket::SocketAddressNotAvailableError: return QStringLiteral("Die Adresse ist auf diesem Computer nicht verfügbar.");
    case QAbstractSocket::SocketAccessError: return QStringLiteral("Das System erlaubt den Zugriff auf diese Adresse nicht.");
    case QAbstractSocket::HostNotFoundError: return QStringLiteral("Der Server wurde nicht gefunden.");
    case QAbstractSocket::ConnectionRefusedError: return QStringLiteral("Die Verbindung wurde abgelehnt.");
    case QAbstractSocket::RemoteHostClosedError: return QStringLiteral("Die Gegenstelle hat die Verbindung vorzeitig geschlossen.");
    case QAbstractSocket::SocketTimeoutError: return QStringLiteral("Zeitüberschreitung beim Warten auf Daten.");
    case QAbstractSocket::NetworkError: return QStringLiteral("Das Netzwerk ist nicht verfügbar.");
    case QAbstractSocket::SocketResourceError: return QStringLiteral("Dem System fehlen die Mittel für eine weitere Verbindung.");
    case QAbstractSocket::DatagramTooLargeError: return QStringLiteral("Die Nachricht ist zu groß für das Netzwerk.");
    case QAbstractSocket::UnsupportedSocketOperationError: return QStringLiteral("Das System unterstützt diese Verbindung nicht.");
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError: return QStringLiteral("Die sichere Verbindung (TLS) konnte nicht aufgebaut werden.");
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError: return QStringLiteral("Der Proxy ist nicht erreichbar.");
    case QAbstractSocket::TemporaryError: return QStringLiteral("Das Netzwerk ist gerade nicht bereit; bitte später erneut versuchen.");
    case QAbstractSocket::OperationError: return QStringLiteral("Die Verbindung ist dafür nicht im passenden Zustand.");
    case QAbstractSocket::UnfinishedSocketOperationError:
    case QAbstractSocket::UnknownSocketError: break;
    }
    qCWarning(lcPlatform, "Socket failed with Qt socket error %d", int(error));
    return QStringLiteral("Ein unbekannter Netzwerkfehler ist aufgetreten.");
}

QString socketText(const QAbstractSocket& socket) { return socketText(socket.error()); }
QString socketText(const QTcpServer& server) { return socketText(server.serverError()); }

QString networkReason(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::NoError: return QStringLiteral("die Anfrage ist ohne Angabe eines Grundes fehlgeschlagen");
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("die Verbindung wurde abgelehnt");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("der Server hat die Verbindung vorzeitig geschlossen");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("der Server wurde nicht gefunden");
    case QNetworkReply::TimeoutError:
    // A request aborted by its transfer time-out ends as "cancelled" when we did not cancel it.
    case QNetworkReply::OperationCanceledError: return QStringLiteral("Zeitüberschreitung beim Warten auf Daten");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("die sichere Verbindung (TLS) konnte nicht geprüft werden");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return QStringLiteral("das Netzwerk ist nicht verfügbar");
    case QNetworkReply::BackgroundRequestNotAllowedError: return QStringLiteral("das System lässt die Anfrage gerade nicht zu");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError: return QStringLiteral("unzulässige Weiterleitung");
    // What Qt reports for a host it cannot reach (no route, network unreachable) and for the
    // socket failures it has no name for.
    case QNetworkReply::UnknownNetworkError: return QStringLiteral("der Server ist über das Netzwerk nicht erreichbar");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError: return QStringLiteral("der Proxy ist nicht erreichbar");
    case QNetworkReply::UnknownProxyError: return QStringLiteral("der Proxy hat die Anfrage nicht weitergeleitet");
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::AuthenticationRequiredError: return QStringLiteral("der Zugriff wurde verweigert");
    case QNetworkReply::ContentOperationNotPermittedError: return QStringLiteral("der Server erlaubt diesen Vorgang nicht");
    case QNetworkReply::ContentNotFoundError: return QStringLiteral("die Adresse wurde nicht gefunden");
    case QNetworkReply::ContentReSendError: return QStringLiteral("die Anfrage hätte erneut gesendet werden müssen, was nicht möglich war");
    case QNetworkReply::ContentConflictError: return QStringLiteral("die Anfrage widerspricht dem Stand auf dem Server");
    case QNetworkReply::ContentGoneError: return QStringLiteral("die Adresse gibt es auf dem Server nicht mehr");
    case QNetworkReply::UnknownContentError: return QStringLiteral("der Server hat die Anfrage abgelehnt");
    case QNetworkReply::ProtocolUnknownError: return QStringLiteral("die Adresse verwendet ein unbekanntes Protokoll");
    case QNetworkReply::ProtocolInvalidOperationError: return QStringLiteral("die Anfrage ist für dieses Protokoll ungültig");
    case QNetworkReply::ProtocolFailure: return QStringLiteral("die Antwort des Servers ist fehlerhaft");
    case QNetworkReply::InternalServerError: return QStringLiteral("auf dem Server ist ein interner Fehler aufgetreten");
    case QNetworkReply::OperationNotImplementedError: return QStringLiteral("der Server unterstützt diese Anfrage nicht");
    case QNetworkReply::ServiceUnavailableError: return QStringLiteral("der Dienst ist vorübergehend nicht verfügbar");
    case QNetworkReply::UnknownServerError: return QStringLiteral("der Server hat mit einem Fehler geantwortet");
    }
    // A code a later Qt may add: the number belongs in the log, not in the sentence.
    qCWarning(lcPlatform, "Network request failed with Qt network error %d", int(error));
    return QStringLiteral("ein unbekannter Netzwerkfehler ist aufgetreten");
}

QString networkText(QNetworkReply::NetworkError error) {
    QString reason = networkReason(error);
    reason[0] = reason[0].toUpper();
    return reason + QLatin1Char('.');
}

QString fileText(const QFileDevice& file) {
    const QFileInfo info(file.fileName());
    switch (file.error()) {
    case QFileDevice::NoError: return {};
    case QFileDevice::OpenError:
        if (info.isDir()) return QStringLiteral("An dieser Stelle liegt ein Ordner, keine Datei.");
        if (!info.exists()) {
            if (!info.dir().exists()) return QStringLiteral("Der Ordner der Datei existiert nicht.");
            if (!QFileInfo(info.absolutePath()).isWritable())
                return QStringLiteral("Die Datei existiert nicht oder kann in ihrem Ordner nicht angelegt werden.");
            return QStringLiteral("Die Datei existiert nicht.");
        }
        if (!info.isReadable()) return QStringLiteral("Der Zugriff auf die Datei ist nicht erlaubt.");
        // Readable, so it was opened for writing.
        if (!info.isWritable()) return QStringLiteral("Die Datei ist schreibgeschützt.");
        return QStringLiteral("Die Datei kann nicht geöffnet werden.");
    case QFileDevice::ReadError: return QStringLiteral("Die Datei kann nicht gelesen werden.");
    case QFileDevice::WriteError: return QStringLiteral("Die Datei kann nicht geschrieben werden.");
    case QFileDevice::ResourceError: return QStringLiteral("Auf dem Datenträger ist nicht genug Platz frei.");
    case QFileDevice::AbortError: return QStringLiteral("Der Zugriff auf die Datei wurde abgebrochen.");
    case QFileDevice::TimeOutError: return QStringLiteral("Zeitüberschreitung beim Zugriff auf die Datei.");
    case QFileDevice::RemoveError: return QStringLiteral("Die Datei kann nicht entfernt werden.");
    case QFileDevice::RenameError: return QStringLiteral("Die Datei kann nicht umbenannt werden.");
    case QFileDevice::PositionError: return QStringLiteral("Die Datei kann an dieser Stelle nicht gelesen werden.");
    case QFileDevice::ResizeError: return QStringLiteral("Die Größe der Datei kann nicht geändert werden.");
    case QFileDevice::PermissionsError: return QStringLiteral("Die Zugriffsrechte der Datei können nicht geändert werden.");
    case QFileDevice::CopyError: return QStringLiteral("Die Datei kann nicht kopiert werden.");
    case QFileDevice::FatalError:
    case QFileDevice::UnspecifiedError: break;
    }
    return QStringLiteral("Beim Zugriff auf die Datei ist ein Fehler aufgetreten.");
}

namespace {

// FFmpeg's own result codes, those that are no error number.
QString mediaLibraryText(int code) {
    switch (code) {
    case AVERROR_EOF: return QStringLiteral("Die Datei endet früher als erwartet.");
    case AVERROR_INVALIDDATA: return QStringLiteral("Die Daten sind ungültig oder beschädigt.");
    case AVERROR_DECODER_NOT_FOUND: return QStringLiteral("Für dieses Format ist kein Decoder vorhanden.");
    case AVERROR_ENCODER_NOT_FOUND: return QStringLiteral("Für dieses Format ist kein Encoder vorhanden.");
    case AVERROR_DEMUXER_NOT_FOUND: return QStringLiteral("Das Dateiformat wird nicht unterstützt.");
    case AVERROR_MUXER_NOT_FOUND: return QStringLiteral("In diesem Dateiformat kann nicht geschrieben werden.");
    case AVERROR_STREAM_NOT_FOUND: return QStringLiteral("Die Datei enthält keine passende Spur.");
    case AVERROR_PROTOCOL_NOT_FOUND: return QStringLiteral("Diese Art von Adresse wird nicht unterstützt.");
    case AVERROR_OPTION_NOT_FOUND: return QStringLiteral("Die Audiobibliothek kennt eine Einstellung nicht.");
    case AVERROR_FILTER_NOT_FOUND:
    case AVERROR_BSF_NOT_FOUND: return QStringLiteral("Der Audiobibliothek fehlt ein benötigter Filter.");
    case AVERROR_BUFFER_TOO_SMALL: return QStringLiteral("Ein Zwischenspeicher der Audiobibliothek ist zu klein.");
    case AVERROR_EXIT: return QStringLiteral("Der Vorgang wurde abgebrochen.");
    case AVERROR_PATCHWELCOME: return QStringLiteral("Die Audiobibliothek unterstützt diese Datei noch nicht.");
    case AVERROR_EXPERIMENTAL: return QStringLiteral("Die Audiobibliothek unterstützt das nur versuchsweise.");
    case AVERROR_INPUT_CHANGED:
    case AVERROR_OUTPUT_CHANGED: return QStringLiteral("Das Audioformat hat sich während des Vorgangs geändert.");
    case AVERROR_HTTP_BAD_REQUEST:
    case AVERROR_HTTP_OTHER_4XX: return QStringLiteral("Der Server hat die Anfrage abgelehnt.");
    case AVERROR_HTTP_UNAUTHORIZED: return QStringLiteral("Der Server verlangt eine Anmeldung.");
    case AVERROR_HTTP_FORBIDDEN: return QStringLiteral("Der Server verweigert den Zugriff.");
    case AVERROR_HTTP_NOT_FOUND: return QStringLiteral("Die Adresse gibt es auf dem Server nicht.");
    case AVERROR_HTTP_SERVER_ERROR: return QStringLiteral("Auf dem Server ist ein Fehler aufgetreten.");
    case AVERROR_BUG:
    case AVERROR_BUG2: return QStringLiteral("In der Audiobibliothek ist ein interner Fehler aufgetreten.");
    case AVERROR_EXTERNAL: return QStringLiteral("In einer Bibliothek, die die Audiobibliothek verwendet, ist ein Fehler aufgetreten.");
    case AVERROR_UNKNOWN: return QStringLiteral("In der Audiobibliothek ist ein unbekannter Fehler aufgetreten.");
    default: break;
    }
    qCWarning(lcPlatform, "FFmpeg failed with the unknown result code %d", code);
    return QStringLiteral("In der Audiobibliothek ist ein unbekannter Fehler aufgetreten.");
}

// Error numbers are small; FFmpeg's own codes are tags far below them.
constexpr int kLargestErrorNumber = 4095;

}  // namespace

QString systemText(int errorNumber) {
    // FFmpeg's results: AVERROR(e) is -e, the same failure as e.
    if (errorNumber < 0) return -errorNumber <= kLargestErrorNumber ? systemText(-errorNumber) : mediaLibraryText(errorNumber);
    switch (errorNumber) {
    case 0: return QStringLiteral("Ein Systemaufruf ist ohne Angabe eines Grundes fehlgeschlagen.");
    case ENOSPC: return QStringLiteral("Auf dem Datenträger ist nicht genug Platz frei.");
    case EDQUOT: return QStringLiteral("Das Speicherkontingent auf dem Datenträger ist erschöpft.");
    case EFBIG: return QStringLiteral("Die Datei ist für den Datenträger zu groß.");
    case EACCES:
    case EPERM: return QStringLiteral("Der Zugriff ist nicht erlaubt.");
    case EROFS: return QStringLiteral("Der Datenträger ist schreibgeschützt.");
    case ENOENT: return QStringLiteral("Die Datei oder der Ordner existiert nicht.");
    case EEXIST: return QStringLiteral("An dieser Stelle gibt es bereits eine Datei oder einen Ordner.");
    case ENOTDIR: return QStringLiteral("Ein Teil des Pfads ist kein Ordner.");
    case EISDIR: return QStringLiteral("An dieser Stelle liegt ein Ordner, keine Datei.");
    case ENOTEMPTY: return QStringLiteral("Der Ordner ist nicht leer.");
    case ENAMETOOLONG: return QStringLiteral("Der Name oder Pfad ist zu lang.");
    case ELOOP: return QStringLiteral("Der Pfad enthält zu viele oder unzulässige symbolische Verknüpfungen.");
    case EXDEV: return QStringLiteral("Die Datei kann nicht auf einen anderen Datenträger verschoben werden.");
    case EBUSY:
    case ETXTBSY: return QStringLiteral("Die Datei wird gerade von einem anderen Programm verwendet.");
    case EIO: return QStringLiteral("Beim Lesen oder Schreiben des Datenträgers ist ein Ein-/Ausgabefehler aufgetreten.");
    case EMFILE:
    case ENFILE: return QStringLiteral("Es sind zu viele Dateien gleichzeitig geöffnet.");
    case ENOMEM: return QStringLiteral("Dem System fehlt der Arbeitsspeicher dafür.");
    case EINTR: return QStringLiteral("Der Vorgang wurde unterbrochen.");
    case EAGAIN: return QStringLiteral("Das System ist gerade nicht bereit; bitte später erneut versuchen.");
    case EBADF:
    case EINVAL: return QStringLiteral("Der Vorgang ist in diesem Zustand nicht möglich.");
    case ENOTSUP: return QStringLiteral("Der Datenträger unterstützt diesen Vorgang nicht.");
    case ECONNRESET: return QStringLiteral("Die Gegenstelle hat die Verbindung abgebrochen.");
    case EPIPE: return QStringLiteral("Die Gegenstelle hat die Verbindung geschlossen.");
    case ETIMEDOUT: return QStringLiteral("Zeitüberschreitung beim Warten auf die Gegenstelle.");
    case ECONNREFUSED: return QStringLiteral("Die Verbindung wurde abgelehnt.");
    case ENOTCONN: return QStringLiteral("Die Verbindung besteht nicht mehr.");
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH: return QStringLiteral("Das Netzwerk ist nicht verfügbar.");
    default: break;
    }
    return QStringLiteral("Ein Systemfehler ist aufgetreten (Fehlernummer %1).").arg(errorNumber);
}

QString sqliteText(int resultCode, int systemErrorNumber) {
    // The extended codes that say more than their primary code.
    switch (resultCode) {
    case SQLITE_IOERR_NOMEM: return systemText(ENOMEM);
    case SQLITE_READONLY_DBMOVED: return QStringLiteral("Die Datenbankdatei wurde verschoben oder gelöscht, während sie in Gebrauch war.");
    case SQLITE_READONLY_DIRECTORY: return QStringLiteral("Der Ordner der Datenbank ist schreibgeschützt.");
    case SQLITE_READONLY_CANTLOCK:
    case SQLITE_READONLY_RECOVERY:
        return QStringLiteral("Die Datenbank kann nur gelesen werden, weil ihre Begleitdateien nicht geschrieben werden können.");
    case SQLITE_CANTOPEN_ISDIR: return QStringLiteral("An der Stelle der Datenbankdatei liegt ein Ordner.");
    case SQLITE_CANTOPEN_NOTEMPDIR: return QStringLiteral("Es gibt keinen Ordner für die temporären Dateien der Datenbank.");
    case SQLITE_CORRUPT_INDEX: return QStringLiteral("Ein Index der Datenbank ist beschädigt.");
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY: return QStringLiteral("Einen Eintrag mit diesem Schlüssel gibt es in der Datenbank schon.");
    case SQLITE_CONSTRAINT_NOTNULL: return QStringLiteral("Ein Pflichtwert der Datenbank fehlt.");
    case SQLITE_CONSTRAINT_FOREIGNKEY: return QStringLiteral("Die Änderung verweist auf einen Eintrag, den es in der Datenbank nicht gibt.");
    case SQLITE_CONSTRAINT_CHECK: return QStringLiteral("Ein Wert liegt außerhalb dessen, was die Datenbank zulässt.");
    case SQLITE_ABORT_ROLLBACK: return QStringLiteral("Der Vorgang wurde abgebrochen, weil die Datenbank die Änderungen zurückgenommen hat.");
    case SQLITE_BUSY_TIMEOUT: return QStringLiteral("Die Datenbank war zu lange von einem anderen Vorgang belegt.");
    default: break;
    }
    switch (resultCode & 0xff) {
    case SQLITE_OK: return QStringLiteral("Ein Datenbankvorgang ist ohne Angabe eines Grundes fehlgeschlagen.");
    case SQLITE_ERROR: return QStringLiteral("Die Datenbank hat einen Vorgang des Programms zurückgewiesen.");
    case SQLITE_INTERNAL: return QStringLiteral("In der Datenbank ist ein interner Fehler aufgetreten.");
    case SQLITE_PERM: return QStringLiteral("Der Zugriff auf die Datenbank ist nicht erlaubt.");
    case SQLITE_ABORT: return QStringLiteral("Der Vorgang in der Datenbank wurde abgebrochen.");
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return QStringLiteral("Die Datenbank wird gerade von einem anderen Vorgang verwendet.");
    case SQLITE_NOMEM: return systemText(ENOMEM);
    case SQLITE_READONLY: return QStringLiteral("Die Datenbank kann nur gelesen, nicht geschrieben werden.");
    case SQLITE_INTERRUPT: return QStringLiteral("Der Vorgang in der Datenbank wurde unterbrochen.");
    case SQLITE_IOERR:
        return systemErrorNumber != 0 ? systemText(systemErrorNumber)
                                      : QStringLiteral("Beim Lesen oder Schreiben der Datenbank ist ein Ein-/Ausgabefehler aufgetreten.");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return QStringLiteral("Die Datenbankdatei ist beschädigt.");
    case SQLITE_NOTFOUND: return QStringLiteral("Die Datenbank kennt den verlangten Vorgang nicht.");
    // Also a database that has reached the most pages it may have; for the person it is the disk.
    case SQLITE_FULL: return systemText(ENOSPC);
    case SQLITE_CANTOPEN:
        return systemErrorNumber != 0 ? systemText(systemErrorNumber) : QStringLiteral("Die Datenbankdatei kann nicht geöffnet werden.");
    case SQLITE_PROTOCOL: return QStringLiteral("Ein anderes Programm hat die Sperren der Datenbank gestört.");
    case SQLITE_EMPTY: return QStringLiteral("Die Datenbank ist leer.");
    case SQLITE_SCHEMA: return QStringLiteral("Der Aufbau der Datenbank hat sich während des Vorgangs geändert.");
    case SQLITE_TOOBIG: return QStringLiteral("Der Eintrag ist zu groß für die Datenbank.");
    case SQLITE_CONSTRAINT: return QStringLiteral("Die Änderung verletzt eine Regel der Datenbank.");
    case SQLITE_MISMATCH: return QStringLiteral("Ein Wert hat nicht die Art, die die Datenbank erwartet.");
    case SQLITE_MISUSE: return QStringLiteral("Das Programm hat die Datenbank falsch angesprochen.");
    case SQLITE_NOLFS: return QStringLiteral("Das System unterstützt keine so großen Datenbankdateien.");
    case SQLITE_AUTH: return QStringLiteral("Die Datenbank hat den Vorgang nicht zugelassen.");
    case SQLITE_FORMAT: return QStringLiteral("Das Format der Datenbank wird nicht unterstützt.");
    case SQLITE_RANGE: return QStringLiteral("Ein Wert der Datenbankanweisung liegt außerhalb des gültigen Bereichs.");
    case SQLITE_NOTICE: return QStringLiteral("Die Datenbank hat einen Hinweis gemeldet.");
    case SQLITE_WARNING: return QStringLiteral("Die Datenbank hat eine Warnung gemeldet.");
    case SQLITE_ROW: return QStringLiteral("Die Datenbank hat unerwartet weitere Daten geliefert.");
    case SQLITE_DONE: return QStringLiteral("Die Datenbank hat unerwartet keine Daten mehr geliefert.");
    default: break;
    }
    qCWarning(lcPlatform, "SQLite failed with the unknown result code %d", resultCode);
    return QStringLiteral("In der Datenbank ist ein unbekannter Fehler aufgetreten.");
}

QString soundServerText(int errorCode) {
    // Every code libpulse names, so that a new one in its header shows up in the build.
    switch (static_cast<pa_error_code_t>(errorCode)) {
    case PA_OK: return QStringLiteral("Der Audiodienst hat einen Vorgang ohne Angabe eines Grundes abgelehnt.");
    case PA_ERR_ACCESS: return QStringLiteral("Der Audiodienst verweigert den Zugriff.");
    case PA_ERR_COMMAND: return QStringLiteral("Der Audiodienst kennt den verlangten Befehl nicht.");
    case PA_ERR_INVALID: return QStringLiteral("Der Audiodienst hat eine ungültige Angabe zurückgewiesen.");
    case PA_ERR_EXIST: return QStringLiteral("Das Audiogerät oder der Audiostrom existiert beim Audiodienst bereits.");
    case PA_ERR_NOENTITY: return QStringLiteral("Das Audiogerät oder der Audiostrom ist beim Audiodienst nicht vorhanden.");
    case PA_ERR_CONNECTIONREFUSED: return QStringLiteral("Der Audiodienst hat die Verbindung abgelehnt.");
    case PA_ERR_PROTOCOL: return QStringLiteral("Die Verständigung mit dem Audiodienst ist gestört.");
    case PA_ERR_TIMEOUT: return QStringLiteral("Der Audiodienst hat nicht rechtzeitig geantwortet.");
    case PA_ERR_AUTHKEY: return QStringLiteral("Für den Audiodienst fehlt der Anmeldeschlüssel.");
    case PA_ERR_INTERNAL: return QStringLiteral("Im Audiodienst ist ein interner Fehler aufgetreten.");
    case PA_ERR_CONNECTIONTERMINATED: return QStringLiteral("Die Verbindung zum Audiodienst wurde beendet.");
    case PA_ERR_KILLED: return QStringLiteral("Der Audiodienst hat den Audiostrom beendet.");
    case PA_ERR_INVALIDSERVER: return QStringLiteral("Die Adresse des Audiodienstes ist ungültig.");
    case PA_ERR_MODINITFAILED: return QStringLiteral("Ein Modul des Audiodienstes konnte nicht gestartet werden.");
    case PA_ERR_BADSTATE: return QStringLiteral("Der Audiodienst ist dafür nicht im passenden Zustand.");
    case PA_ERR_NODATA: return QStringLiteral("Der Audiodienst hat keine Daten geliefert.");
    case PA_ERR_VERSION: return QStringLiteral("Die Version des Audiodienstes passt nicht zu diesem Programm.");
    case PA_ERR_TOOLARGE: return QStringLiteral("Die Daten sind für den Audiodienst zu groß.");
    case PA_ERR_NOTSUPPORTED: return QStringLiteral("Der Audiodienst unterstützt diesen Vorgang nicht.");
    case PA_ERR_NOEXTENSION: return QStringLiteral("Dem Audiodienst fehlt eine benötigte Erweiterung.");
    case PA_ERR_OBSOLETE: return QStringLiteral("Der Audiodienst bietet diese veraltete Funktion nicht mehr an.");
    case PA_ERR_NOTIMPLEMENTED: return QStringLiteral("Der Audiodienst kann diesen Vorgang noch nicht ausführen.");
    case PA_ERR_FORKED: return QStringLiteral("Die Verbindung zum Audiodienst ist in diesem Prozess nicht mehr verwendbar.");
    case PA_ERR_IO: return QStringLiteral("Beim Datenaustausch mit dem Audiodienst ist ein Ein-/Ausgabefehler aufgetreten.");
    case PA_ERR_BUSY: return QStringLiteral("Das Audiogerät wird gerade von einem anderen Programm verwendet.");
    case PA_ERR_UNKNOWN:
    case PA_ERR_MAX: break;
    }
    if (errorCode != PA_ERR_UNKNOWN) qCWarning(lcPlatform, "The sound server failed with the unknown error code %d", errorCode);
    return QStringLiteral("Der Audiodienst hat einen unbekannten Fehler gemeldet.");
}

QString processText(const QProcess& process) {
    const QString program = process.program();
    const QString name = QStringLiteral("„") + QFileInfo(program).fileName() + QStringLiteral("“");
    switch (process.error()) {
    case QProcess::FailedToStart: {
        const QString found = program.contains(QLatin1Char('/')) ? (QFileInfo::exists(program) ? program : QString())
                                                                 : QStandardPaths::findExecutable(program);
        if (found.isEmpty()) return QStringLiteral("Das Programm %1 ist nicht installiert.").arg(name);
        return QStringLiteral("Das Programm %1 kann nicht gestartet werden (fehlende Berechtigung oder beschädigte Datei).").arg(name);
    }
    case QProcess::Crashed: return QStringLiteral("Das Programm %1 ist abgestürzt.").arg(name);
    case QProcess::Timedout: return QStringLiteral("Das Programm %1 antwortet nicht.").arg(name);
    case QProcess::WriteError: return QStringLiteral("Das Programm %1 nimmt keine Eingaben an.").arg(name);
    case QProcess::ReadError: return QStringLiteral("Die Ausgabe des Programms %1 kann nicht gelesen werden.").arg(name);
    case QProcess::UnknownError: break;
    }
    return QStringLiteral("Beim Ausführen des Programms %1 ist ein Fehler aufgetreten.").arg(name);
}

QString jsonText(const QJsonParseError& error) {
    QString what;
    switch (error.error) {
    case QJsonParseError::NoError: return {};
    case QJsonParseError::UnterminatedObject: what = QStringLiteral("ein Objekt ist nicht abgeschlossen"); break;
    case QJsonParseError::MissingNameSeparator: what = QStringLiteral("nach einem Namen fehlt der Doppelpunkt"); break;
    case QJsonParseError::UnterminatedArray: what = QStringLiteral("eine Liste ist nicht abgeschlossen"); break;
    case QJsonParseError::MissingValueSeparator: what = QStringLiteral("zwischen zwei Werten fehlt das Komma"); break;
    case QJsonParseError::IllegalValue: what = QStringLiteral("ein Wert ist ungültig"); break;
    case QJsonParseError::TerminationByNumber: what = QStringLiteral("der Text endet mitten in einer Zahl"); break;
    case QJsonParseError::IllegalNumber: what = QStringLiteral("eine Zahl ist ungültig"); break;
    case QJsonParseError::IllegalEscapeSequence: what = QStringLiteral("eine Escape-Folge ist ungültig"); break;
    case QJsonParseError::IllegalUTF8String: what = QStringLiteral("der Text ist kein gültiges UTF-8"); break;
    case QJsonParseError::UnterminatedString: what = QStringLiteral("eine Zeichenkette ist nicht abgeschlossen"); break;
    case QJsonParseError::MissingObject: what = QStringLiteral("es fehlt ein Objekt"); break;
    case QJsonParseError::DeepNesting: what = QStringLiteral("der Text ist zu tief verschachtelt"); break;
    case QJsonParseError::DocumentTooLarge: what = QStringLiteral("der Text ist zu groß"); break;
    case QJsonParseError::GarbageAtEnd: what = QStringLiteral("nach dem Ende folgt weiterer Text"); break;
    }
    return QStringLiteral("Der Text ist kein gültiges JSON (Zeichen %1: %2).").arg(error.offset).arg(what);
}

QString libraryText(const QString& library, const QString& missingFunction) {
    const QString name = QStringLiteral("„") + library + QStringLiteral("“");
    if (missingFunction.isEmpty()) return QStringLiteral("Die Bibliothek %1 ist nicht installiert oder kann nicht geladen werden.").arg(name);
    return QStringLiteral("Die installierte Bibliothek %1 ist zu alt: ihr fehlt die Funktion „%2“.").arg(name, missingFunction);
}

}  // namespace platform::failures
