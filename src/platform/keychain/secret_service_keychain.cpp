#include "platform/keychain/secret_service_keychain.h"

#include "platform/logging.h"
#include "platform/paths.h"

#include <QMutexLocker>
#include <QPair>
#include <QSet>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace platform {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.quillbergcast.app.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

struct Attributes {
    QByteArray service, account;
    GHashTable* table = nullptr;
    Attributes(const QString& s, const QString& a) : service(s.toUtf8()), account(a.toUtf8()) {
        table = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(table, const_cast<char*>("service"), service.data());
        g_hash_table_insert(table, const_cast<char*>("account"), account.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { reset(); }
    void reset() {
        if (error) g_error_free(error);
        error = nullptr;
    }
};

bool isConnectionLost(const GError* e) {
    return (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CLOSED) ||
           (e->domain == G_DBUS_ERROR && e->code == G_DBUS_ERROR_DISCONNECTED);
}

// Each kind of failure is written to the log once per connection: without a session bus every
// lookup of a start fails the same way, and one line says it.
QMutex loggedMutex;
QSet<QPair<quint32, int>> loggedFailures;

void logFailure(const GError* e, const char* what) {
    bool first = false;
    {
        QMutexLocker lock(&loggedMutex);
        const QPair<quint32, int> kind(e->domain, e->code);
        first = !loggedFailures.contains(kind);
        loggedFailures.insert(kind);
    }
    if (first) qCWarning(lcPlatform) << "Secret Service" << what << "failed:" << e->message;
    else qCDebug(lcPlatform) << "Secret Service" << what << "failed:" << e->message;
}

Error mapError(const GError* e, bool storing, const char* what) {
    logFailure(e, what);
    if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) return Keychain::lockedError();
    if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED) return Keychain::lockedError();
    if (e->domain == G_IO_ERROR) return Keychain::unavailableError(storing);
    if (e->domain == G_DBUS_ERROR) {
        switch (e->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_NO_REPLY:
            return Keychain::unavailableError(storing);
        default:
            break;
        }
    }
    return Keychain::failedError();
}

// The service object of the session bus. The bus connection must never end the process when the
// bus goes away (GLib's default for the shared connection), so that flag is cleared here.
SecretService* connectService(GError** error) {
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error);
    if (!service) return nullptr;
    if (GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(service))) {
        g_dbus_connection_set_exit_on_close(connection, FALSE);
    }
    return service;
}

// Runs one libsecret call; a lost connection is found anew and the call repeated once.
template <class F>
bool withService(F call, GError** error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (*error) {
            g_error_free(*error);
            *error = nullptr;
        }
        SecretService* service = connectService(error);
        if (!service) return false;
        const bool ok = call(service, error);
        g_object_unref(service);
        if (ok || !*error || !isConnectionLost(*error)) return ok;
        secret_service_disconnect();
    }
    return false;
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain() = default;
SecretServiceKeychain::~SecretServiceKeychain() = default;

void SecretServiceKeychain::disconnect() {
    secret_service_disconnect();
    // A new connection may fail anew: its first failure of each kind is worth a line again.
    QMutexLocker lock(&loggedMutex);
    loggedFailures.clear();
}

Expected<std::optional<QByteArray>> SecretServiceKeychain::get(const QString& service, const QString& account) {
    QMutexLocker lock(&m_mutex);
    Attributes attributes(service, account);
    ErrorHolder e;
    std::optional<QByteArray> result;
    const bool ok = withService(
        [&](SecretService* s, GError** error) {
            result.reset();
            SecretValue* value = secret_service_lookup_sync(s, schema(), attributes.table, nullptr, error);
            if (*error) return false;
            if (value) {
                gsize length = 0;
                const gchar* data = secret_value_get(value, &length);
                result = QByteArray(data, static_cast<qsizetype>(length));
                secret_value_unref(value);
            }
            return true;
        },
        &e.error);
    if (!ok) return mapError(e.error, false, "lookup");
    return result;
}

Status SecretServiceKeychain::set(const QString& service, const QString& account, const QByteArray& secret) {
    QMutexLocker lock(&m_mutex);
    Attributes attributes(service, account);
    const QByteArray label = (QStringLiteral("%1: %2 (%3)").arg(QString::fromLatin1(paths::kAppName), service, account)).toUtf8();
    ErrorHolder e;
    const bool ok = withService(
        [&](SecretService* s, GError** error) {
            SecretValue* value = secret_value_new(secret.constData(), secret.size(), "application/octet-stream");
            const gboolean stored = secret_service_store_sync(s, schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                              label.constData(), value, nullptr, error);
            secret_value_unref(value);
            return stored == TRUE && !*error;
        },
        &e.error);
    if (!ok) {
        if (!e.error) return failedError();
        return mapError(e.error, true, "store");
    }
    return {};
}

Status SecretServiceKeychain::remove(const QString& service, const QString& account) {
    QMutexLocker lock(&m_mutex);
    Attributes attributes(service, account);
    ErrorHolder e;
    const bool ok = withService(
        [&](SecretService* s, GError** error) {
            // FALSE without an error means there was nothing to remove.
            secret_service_clear_sync(s, schema(), attributes.table, nullptr, error);
            return !*error;
        },
        &e.error);
    if (!ok) return mapError(e.error, false, "clear");
    return {};
}

}  // namespace platform
