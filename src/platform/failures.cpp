#include "platform/failures.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>
#include <cerrno>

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
    return QStringLiteral("Ein Netzwerkfehler ist aufgetreten (Code %1).").arg(int(error));
}

QString socketText(const QAbstractSocket& socket) { return socketText(socket.error()); }
QString socketText(const QTcpServer& server) { return socketText(server.serverError()); }

QString networkReason(QNetworkReply::NetworkError error) {
    switch (error) {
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
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError: return QStringLiteral("der Proxy ist nicht erreichbar");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError: return QStringLiteral("unzulässige Weiterleitung");
    case QNetworkReply::ProtocolUnknownError: return QStringLiteral("die Adresse verwendet ein unbekanntes Protokoll");
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::AuthenticationRequiredError: return QStringLiteral("der Zugriff wurde verweigert");
    case QNetworkReply::ContentNotFoundError: return QStringLiteral("die Adresse wurde nicht gefunden");
    default: break;
    }
    return QStringLiteral("Netzwerkfehler %1").arg(int(error));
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

QString systemText(int errorNumber) {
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
