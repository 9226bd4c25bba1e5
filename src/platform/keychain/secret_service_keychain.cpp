#include "platform/keychain/secret_service_keychain.h"

#include "platform/library_group.h"
#include "platform/logging.h"
#include "platform/paths.h"

#include <QMutexLocker>
#include <QPair>
#include <QSet>

#include <libsecret/secret.h>

namespace platform {

namespace {

// The secret service's library (with GObject and GIO, which only it brings; GLib itself comes
// with Qt) is opened at the first use of the keychain, through this table. The start opens it
// on a thread of its own beside other work (openLibraries).
#define QBC_SECRET_FUNCTIONS(X) \
    X(secret_error_get_quark) \
    X(secret_service_clear_sync) \
    X(secret_service_disconnect) \
    X(secret_service_get_sync) \
    X(secret_service_lookup_sync) \
    X(secret_service_store_sync) \
    X(secret_value_get) \
    X(secret_value_new) \
    X(secret_value_unref) \
    X(g_object_unref) \
    X(g_dbus_connection_set_exit_on_close) \
    X(g_dbus_error_quark) \
    X(g_dbus_proxy_get_connection) \
    X(g_io_error_quark)

struct SecretFunctions {
#define QBC_SECRET_SLOT(name) decltype(&::name) name = nullptr;
    QBC_SECRET_FUNCTIONS(QBC_SECRET_SLOT)
#undef QBC_SECRET_SLOT
};

// The table, or null with the German reason in `failure`. A missing library is written to the
// log once.
const SecretFunctions* secretFunctions(QString* failure = nullptr) {
    static LibraryGroup<SecretFunctions> group({"libsecret-1.so.0"}, [](LibraryBinder& b, SecretFunctions& f) {
#define QBC_SECRET_BIND(name) b.bind(f.name, #name);
        QBC_SECRET_FUNCTIONS(QBC_SECRET_BIND)
#undef QBC_SECRET_BIND
    });
    QString reason;
    const SecretFunctions* functions = group.get(&reason);
    if (!functions) {
        static std::once_flag logged;
        std::call_once(logged, [&] { qCWarning(lcPlatform).noquote() << Keychain::unavailableError(false, reason).message; });
        if (failure) *failure = reason;
    }
    return functions;
}

// The table behind a successful secretFunctions() (every entry below asks that first).
const SecretFunctions& sf() { return *secretFunctions(); }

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
    return (e->domain == sf().g_io_error_quark() && e->code == G_IO_ERROR_CLOSED) ||
           (e->domain == sf().g_dbus_error_quark() && e->code == G_DBUS_ERROR_DISCONNECTED);
}

// Each kind of failure is written to the log once per connection: without a session bus every
// lookup of a start fails the same way, and one line says it. The repeats are left out entirely:
// a debug line is shown as well unless the person turned debug output off, and a start would
// print the same sentence once for each secret it looks up.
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
}

Error mapError(const GError* e, bool storing, const char* what) {
    logFailure(e, what);
    if (e->domain == sf().secret_error_get_quark() && e->code == SECRET_ERROR_IS_LOCKED) return Keychain::lockedError();
    if (e->domain == sf().g_io_error_quark() && e->code == G_IO_ERROR_CANCELLED) return Keychain::lockedError();
    if (e->domain == sf().g_io_error_quark()) return Keychain::unavailableError(storing);
    if (e->domain == sf().g_dbus_error_quark()) {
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
    SecretService* service = sf().secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error);
    if (!service) return nullptr;
    // A secret service object is a D-Bus proxy (its first member).
    if (GDBusConnection* connection = sf().g_dbus_proxy_get_connection(reinterpret_cast<GDBusProxy*>(service))) {
        sf().g_dbus_connection_set_exit_on_close(connection, FALSE);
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
        sf().g_object_unref(service);
        if (ok || !*error || !isConnectionLost(*error)) return ok;
        sf().secret_service_disconnect();
    }
    return false;
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain() = default;
SecretServiceKeychain::~SecretServiceKeychain() = default;

bool SecretServiceKeychain::openLibraries() { return secretFunctions() != nullptr; }

void SecretServiceKeychain::disconnect() {
    if (const SecretFunctions* f = secretFunctions()) f->secret_service_disconnect();
    // A new connection may fail anew: its first failure of each kind is worth a line again.
    QMutexLocker lock(&loggedMutex);
    loggedFailures.clear();
}

Expected<std::optional<QByteArray>> SecretServiceKeychain::get(const QString& service, const QString& account) {
    if (QString missing; !secretFunctions(&missing)) return unavailableError(false, missing);
    QMutexLocker lock(&m_mutex);
    Attributes attributes(service, account);
    ErrorHolder e;
    std::optional<QByteArray> result;
    const bool ok = withService(
        [&](SecretService* s, GError** error) {
            result.reset();
            SecretValue* value = sf().secret_service_lookup_sync(s, schema(), attributes.table, nullptr, error);
            if (*error) return false;
            if (value) {
                gsize length = 0;
                const gchar* data = sf().secret_value_get(value, &length);
                result = QByteArray(data, static_cast<qsizetype>(length));
                sf().secret_value_unref(value);
            }
            return true;
        },
        &e.error);
    if (!ok) return mapError(e.error, false, "lookup");
    return result;
}

Status SecretServiceKeychain::set(const QString& service, const QString& account, const QByteArray& secret) {
    if (QString missing; !secretFunctions(&missing)) return unavailableError(true, missing);
    QMutexLocker lock(&m_mutex);
    Attributes attributes(service, account);
    const QByteArray label = (QStringLiteral("%1: %2 (%3)").arg(QString::fromLatin1(paths::kAppName), service, account)).toUtf8();
    ErrorHolder e;
    const bool ok = withService(
        [&](SecretService* s, GError** error) {
            SecretValue* value = sf().secret_value_new(secret.constData(), secret.size(), "application/octet-stream");
            const gboolean stored = sf().secret_service_store_sync(s, schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                                   label.constData(), value, nullptr, error);
            sf().secret_value_unref(value);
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
    if (QString missing; !secretFunctions(&missing)) return unavailableError(false, missing);
    QMutexLocker lock(&m_mutex);
    Attributes attributes(service, account);
    ErrorHolder e;
    const bool ok = withService(
        [&](SecretService* s, GError** error) {
            // FALSE without an error means there was nothing to remove.
            sf().secret_service_clear_sync(s, schema(), attributes.table, nullptr, error);
            return !*error;
        },
        &e.error);
    if (!ok) return mapError(e.error, false, "clear");
    return {};
}

}  // namespace platform
