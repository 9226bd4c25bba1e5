#include "platform/zeroconf/advertiser.h"

#include "platform/logging.h"
#include "platform/zeroconf/qt_poll.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

namespace platform::zeroconf {

namespace {

// Service names are DNS labels: at most 63 bytes.
QByteArray fittedName(const QString& name) {
    QByteArray utf8 = name.toUtf8();
    if (utf8.size() <= 63) return utf8;
    QString cut = name;
    while (cut.toUtf8().size() > 63) cut.chop(cut.size() >= 2 && cut.at(cut.size() - 1).isLowSurrogate() ? 2 : 1);
    return cut.toUtf8();
}

}  // namespace

struct Advertiser::State {
    Advertiser* owner = nullptr;
    QtPoll poll;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    bool wanted = false;
    bool registered = false;
    bool reconnectTried = false;
    Service service;
    QByteArray currentName;

    ~State() { closeClient(); }

    void closeClient() {
        // Freeing the client frees its groups too.
        group = nullptr;
        registered = false;
        if (client) avahi_client_free(client);
        client = nullptr;
    }

    void start() {
        if (client) return;
        int error = 0;
        client = avahi_client_new(poll.api(), AVAHI_CLIENT_NO_FAIL, &State::clientCallback, this, &error);
        if (!client) {
            qCWarning(lcPlatform).noquote() << QStringLiteral("The service \"%1\" is not advertised on the local network: %2")
                                                   .arg(service.name, QString::fromUtf8(avahi_strerror(error)));
        }
    }

    void registerService() {
        if (!client || !wanted || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return;
        if (!group) group = avahi_entry_group_new(client, &State::groupCallback, this);
        if (!group) return warn("the entry group could not be made");
        if (!avahi_entry_group_is_empty(group)) return;

        AvahiStringList* txt = nullptr;
        for (const auto& [key, value] : service.txt) {
            txt = avahi_string_list_add_pair_arbitrary(txt, key.constData(), reinterpret_cast<const uint8_t*>(value.constData()),
                                                       static_cast<size_t>(value.size()));
        }
        const QByteArray type = service.type.toUtf8();
        for (;;) {
            const int result = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                                    currentName.constData(), type.constData(), nullptr, nullptr,
                                                                    service.port, txt);
            if (result == AVAHI_ERR_COLLISION) {
                takeAlternativeName();
                continue;
            }
            if (result < 0) {
                avahi_string_list_free(txt);
                return warn(avahi_strerror(result));
            }
            break;
        }
        avahi_string_list_free(txt);
        if (const int result = avahi_entry_group_commit(group); result < 0) warn(avahi_strerror(result));
    }

    void takeAlternativeName() {
        char* next = avahi_alternative_service_name(currentName.constData());
        currentName = QByteArray(next);
        avahi_free(next);
    }

    void resetGroup() {
        registered = false;
        if (group) avahi_entry_group_reset(group);
    }

    void warn(const char* reason) {
        qCWarning(lcPlatform).noquote() << QStringLiteral("The service \"%1\" could not be advertised: %2")
                                               .arg(QString::fromUtf8(currentName), QString::fromUtf8(reason));
    }

    static void clientCallback(AvahiClient* client, AvahiClientState clientState, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        // The first call comes from inside avahi_client_new, before `client` is stored.
        self->client = client;
        switch (clientState) {
        case AVAHI_CLIENT_S_RUNNING:
            self->reconnectTried = false;
            self->registerService();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The daemon's own host name is being (re)settled: register again once it runs.
            self->resetGroup();
            break;
        case AVAHI_CLIENT_FAILURE: {
            const int error = avahi_client_errno(client);
            // The client is freed once its own callback has returned.
            QMetaObject::invokeMethod(
                self->owner,
                [self, client, error] {
                    if (self->client != client) return;
                    self->closeClient();
                    // The connection to the daemon broke: one new client waits for it to come back.
                    if (error == AVAHI_ERR_DISCONNECTED && !self->reconnectTried && self->wanted) {
                        self->reconnectTried = true;
                        self->start();
                    } else {
                        self->warn(avahi_strerror(error));
                    }
                },
                Qt::QueuedConnection);
            break;
        }
        case AVAHI_CLIENT_CONNECTING:
            // No daemon yet; the client registers once it appears.
            break;
        }
    }

    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState groupState, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        if (group != self->group && self->group) return;
        switch (groupState) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->registered = true;
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            self->takeAlternativeName();
            self->resetGroup();
            self->registerService();
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->registered = false;
            self->warn(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }
};

Advertiser::Advertiser(QObject* parent) : QObject(parent), m_state(std::make_unique<State>()) { m_state->owner = this; }

Advertiser::~Advertiser() = default;

void Advertiser::advertise(const Service& service) {
    m_state->service = service;
    m_state->currentName = fittedName(service.name);
    m_state->wanted = true;
    m_state->reconnectTried = false;
    m_state->resetGroup();
    if (!m_state->client) m_state->start();
    else m_state->registerService();
}

void Advertiser::withdraw() {
    m_state->wanted = false;
    m_state->closeClient();
}

QString Advertiser::registeredName() const { return m_state->registered ? QString::fromUtf8(m_state->currentName) : QString(); }

bool Advertiser::isRegistered() const { return m_state->registered; }

}  // namespace platform::zeroconf
