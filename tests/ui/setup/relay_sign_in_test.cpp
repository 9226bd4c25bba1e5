// The setup assistant's relay account sign-in in the browser, offscreen and by accessible names,
// against the relay double running as a program of its own (started and stopped by its pid) over
// real TLS on 127.0.0.1. The browser is a recorder of the addresses it was asked to open; the
// pauses between polls run on the kit's manual clock.

#include "common/memory_keychain.h"
#include "common/testing.h"
#include "pairing/qr_image.h"
#include "platform/http.h"
#include "platform/settings.h"
#include "server/relay/handshake_client.h"
#include "server/relay/relay_account.h"
#include "ui/common/ui_testing.h"
#include "ui/kit/manual_clock.h"
#include "ui/setup/setup_assistant_sheet.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

using namespace ui;
using namespace ui::setup;
using namespace std::chrono_literals;

namespace {

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

const QString kBrowserButton = QStringLiteral("Im Browser anmelden und Computer freigeben");
const QString kQRButton = QStringLiteral("Pairing-QR-Code erzeugen");
const QString kConnected = QStringLiteral("Relay-Konto ist verbunden");
const QString kWaiting = QStringLiteral("Bestätige den angezeigten Code im Browser.");
const QString kApproved = QStringLiteral("Relay-Zugang bestätigt. Pairing-QR-Code wird vorbereitet …");
const QString kExpired = QStringLiteral("Die Freigabe ist abgelaufen. Starte die Anmeldung erneut.");

// The runtime as far as the sign-in uses it: pairing publishes a QR code and is counted.
class PairingRuntime : public RuntimeLink {
public:
    int pairings = 0;
    void startPairing() override {
        ++pairings;
        pairing::DirectPairingQRPayload payload;
        payload.expiresAt = QDateTime(QDate(2025, 3, 14), QTime(9, 41), Qt::UTC).toMSecsSinceEpoch();
        PairingState p = pairing();
        p.qrImage = pairing::qrCodeImage(QByteArrayLiteral("quillbergcastmac://pair?relay=1"));
        p.qrPayload = payload;
        p.state = pairing::DirectPairingController::State::waiting(QDateTime::fromMSecsSinceEpoch(payload.expiresAt));
        setPairing(p);
    }
};

// The relay double as a program: started on a free port, stopped by its pid.
class RelayProcess {
public:
    bool start(const QString& folder) {
        m_process.setProgram(QStringLiteral(QBC_RELAY_DOUBLE));
        m_process.setArguments({QStringLiteral("--folder"), folder, QStringLiteral("--port"), QStringLiteral("0")});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Should the test itself die, the double goes with it.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start();
        if (!m_process.waitForStarted(10000)) return false;
        m_pid = m_process.processId();
        QByteArray line;
        while (!line.endsWith('\n')) {
            if (!m_process.waitForReadyRead(10000)) return false;
            line += m_process.readLine();
        }
        if (!line.startsWith("ready ")) return false;
        port = line.mid(6).trimmed().toUShort();
        certificate = folder + QStringLiteral("/relay-double.pem");
        return port != 0;
    }
    void stop() {
        if (m_pid <= 0) return;
        ::kill(static_cast<pid_t>(m_pid), SIGTERM);
        if (!m_process.waitForFinished(10000)) {
            ::kill(static_cast<pid_t>(m_pid), SIGKILL);
            m_process.waitForFinished(5000);
        }
        m_pid = 0;
    }
    ~RelayProcess() { stop(); }

    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(port); }
    // A control route of the double ("/_double/…"), awaited.
    QJsonDocument control(const QByteArray& method, const QString& path, const QJsonObject& body = {}) {
        platform::http::Request request;
        request.method = method;
        request.url = QUrl(base() + path);
        request.timeout = 15s;
        request.addHeader("Content-Type", "application/json");
        if (method != "GET") request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        auto answer = testing_support::run(platform::http::send(platform::http::network(), request));
        EXPECT_TRUE(answer.ok());
        if (!answer.ok()) return {};
        EXPECT_TRUE(answer->isSuccess()) << path.toStdString() << " " << answer->body.toStdString();
        return QJsonDocument::fromJson(answer->body);
    }
    // How many requests the double's route has answered.
    int count(const QString& route) {
        int n = 0;
        for (const QJsonValue& entry : control("GET", QStringLiteral("/_double/log")).array())
            if (entry.toObject().value(QStringLiteral("route")).toString() == route) ++n;
        return n;
    }
    void fault(const QString& route, int status, const QJsonObject& body, int times = -1) {
        control("POST", QStringLiteral("/_double/fault"),
                {{QStringLiteral("route"), route},
                 {QStringLiteral("status"), status},
                 {QStringLiteral("body"), QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))},
                 {QStringLiteral("times"), times}});
    }

    quint16 port = 0;
    QString certificate;

private:
    QProcess m_process;
    qint64 m_pid = 0;
};

const QString kTokenRoute = QStringLiteral("POST /api/v1/auth/device/token");
const QString kStartRoute = QStringLiteral("POST /api/v1/auth/device/start");

class RelaySignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = testing_support::useInMemoryKeychain();
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
        ASSERT_TRUE(relay.start(folder.path()));
        ASSERT_TRUE(platform::http::trustCertificateAuthorities(relay.certificate).ok());
        platform::Settings::shared().setString(QString::fromLatin1(server::relay::kRelayURLKey), relay.base());
        relay.control("POST", QStringLiteral("/_double/accounts"),
                      {{QStringLiteral("username"), QStringLiteral("anna")}, {QStringLiteral("password"), QStringLiteral("geheim-geheim")}});
        parent = std::make_unique<QWidget>();
        parent->resize(900, 700);
        parent->show();
        PairingState p;
        p.serverRunning = true;
        runtime.setPairing(p);
    }
    void TearDown() override {
        if (sheet) delete sheet;
        parent.reset();
        relay.stop();
        testing_support::useInMemoryKeychain();
    }
    SetupAssistantSheet& open() {
        sheet = presentSetupAssistant(parent.get(), runtime, {}, {});
        sheet->assistant().setBrowserOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
        settle();
        return *sheet;
    }
    const SetupAssistant::State& st() { return sheet->assistant().state(); }
    // A picture to look at, into QBC_SHOTS_DIR when it is set.
    void shoot(const QString& name) {
        const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        sheet->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
    }
    static void settle() {
        QTest::qWait(20);
        QCoreApplication::processEvents();
    }
    template <class T = QWidget>
    T* visible(const QString& name) {
        return ui_testing::findVisible<T>(name);
    }
    void click(const QString& name) {
        auto* w = visible(name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        ASSERT_TRUE(w->isEnabled()) << name.toStdString();
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }
    void checkRelay() {
        click(QStringLiteral("Relay prüfen"));
        ASSERT_TRUE(testing_support::pumpUntil([&] { return !st().isCheckingRelay; }));
        settle();
        ASSERT_TRUE(st().isRelayVerified);
    }
    // Presses the browser button and waits until the sign-in waits for the browser.
    void signInUntilWaiting() {
        click(kBrowserButton);
        ASSERT_TRUE(testing_support::pumpUntil([&] { return st().relayAuthorizationMessage != std::optional<QString>(QStringLiteral(
                                                                                                   "Relay wird geprüft und Browserfreigabe vorbereitet …")); }));
        settle();
    }
    // Waits until the double has answered `n` token polls.
    // The relay has had `n` polls and the assistant has taken the last answer: it waits for its
    // next poll on the test clock, or the sign-in has ended. (Moving the clock on before the
    // answer arrives would start the pause later than the test counts.)
    bool polls(int n) {
        return testing_support::pumpUntil(
            [&] { return relay.count(kTokenRoute) >= n && (sheet->assistant().waitsForNextPoll() || !st().isAuthorizingRelay); }, 15000);
    }
    void advance(std::chrono::milliseconds by) {
        clock.clock.advance(by);
        settle();
    }

    ui_testing::ScopedManualClock clock;
    testing_support::TempFolder folder;
    RelayProcess relay;
    std::shared_ptr<testing_support::InMemoryKeychain> keychain;
    PairingRuntime runtime;
    std::unique_ptr<QWidget> parent;
    QPointer<SetupAssistantSheet> sheet;
    QList<QUrl> opened;
};

}  // namespace

TEST_F(RelaySignInTest, ABrowserApprovalStoresTheAccountAndBringsTheQRCode) {
    open();
    // Relay mode without an account: no QR button, and the sign-in waits for a checked relay.
    EXPECT_EQ(visible(kQRButton), nullptr);
    ASSERT_NE(visible<QPushButton>(kBrowserButton), nullptr);
    EXPECT_FALSE(visible<QPushButton>(kBrowserButton)->isEnabled());
    checkRelay();
    EXPECT_EQ(visible(kQRButton), nullptr) << "checked, but no account for this relay yet";
    // A return before any sign-in (no state yet) is nobody's.
    relayBrowserReturned(QString());
    EXPECT_FALSE(st().relayAuthorizationMessage.has_value());

    signInUntilWaiting();
    EXPECT_EQ(st().relayAuthorizationMessage, std::optional<QString>(kWaiting));
    EXPECT_TRUE(st().isAuthorizingRelay);
    // The approval page of this relay, with the code shown and this sign-in's state.
    ASSERT_EQ(opened.size(), 1);
    ASSERT_TRUE(st().relayDeviceAuthorization.has_value());
    const QString code = st().relayDeviceAuthorization->userCode;
    const QString state = st().relayAuthorizationState;
    EXPECT_EQ(state.size(), 36);
    EXPECT_EQ(state, state.toLower());
    EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded),
              relay.base() + QStringLiteral("/device?user_code=") + code + QStringLiteral("&state=") + state);
    auto* shown = visible<QLabel>(QStringLiteral("Freigabecode"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), QStringLiteral("Freigabecode: ") + code);
    auto* button = visible<QPushButton>(kBrowserButton);
    EXPECT_EQ(button->text(), QStringLiteral("Warte auf Browserfreigabe …"));
    shoot(QStringLiteral("setup-assistant-relay-waiting"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(visible<QLineEdit>(QStringLiteral("HTTPS-Adresse deines Relays"))->isEnabled());
    EXPECT_FALSE(visible<QPushButton>(QStringLiteral("Relay prüfen"))->isEnabled());

    // The browser comes back through the window's link handler: only this sign-in's state, and
    // never an empty one, changes the line.
    for (const QString& other : {QStringLiteral("00000000-0000-0000-0000-000000000000"), QString()}) {
        relayBrowserReturned(other);
        EXPECT_EQ(st().relayAuthorizationMessage, std::optional<QString>(kWaiting));
    }
    relayBrowserReturned(state);
    EXPECT_EQ(st().relayAuthorizationMessage,
              std::optional<QString>(QStringLiteral("Zurück in Quillbergcast. Die Relay-Anmeldung wird abgeschlossen …")));

    // Pending: the next poll only after the relay's interval (5 s here).
    ASSERT_TRUE(polls(1));
    advance(4999ms);
    QTest::qWait(200);
    EXPECT_EQ(relay.count(kTokenRoute), 1);
    advance(1ms);
    ASSERT_TRUE(polls(2));

    // Approved in the browser: the next poll stores the account and pairing starts at once.
    relay.control("POST", QStringLiteral("/_double/device/approve"),
                  {{QStringLiteral("userCode"), code}, {QStringLiteral("username"), QStringLiteral("anna")}});
    advance(5s);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !st().isAuthorizingRelay; }, 15000));
    settle();
    EXPECT_EQ(st().relayAuthorizationMessage, std::optional<QString>(kApproved));
    EXPECT_EQ(runtime.pairings, 1);
    const auto stored = testing_support::run(server::relay::loadRelayAccount());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->relayURL, relay.base());
    EXPECT_EQ(stored->account.username, QStringLiteral("anna"));
    EXPECT_NE(visible(kConnected), nullptr);
    EXPECT_EQ(visible(kBrowserButton), nullptr);
    auto* qr = visible<QLabel>(QStringLiteral("Pairing-QR-Code"));
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->pixmap().size(), QSize(260, 260));
    auto* qrButton = visible<QPushButton>(kQRButton);
    ASSERT_NE(qrButton, nullptr);
    EXPECT_EQ(qrButton->text(), QStringLiteral("Neuen Pairing-QR-Code erzeugen"));
    EXPECT_TRUE(qrButton->isEnabled());
    EXPECT_NE(visible(QStringLiteral("Code gültig bis ") + QLocale().toString(QDateTime(QDate(2025, 3, 14), QTime(9, 41), Qt::UTC).toLocalTime().time(),
                                                                              QLocale::ShortFormat)),
              nullptr);
    shoot(QStringLiteral("setup-assistant-relay"));

    // Another relay address hides code and button until that relay is checked and signed in.
    auto* field = visible<QLineEdit>(QStringLiteral("HTTPS-Adresse deines Relays"));
    QTest::keyClicks(field, QStringLiteral("/x"));
    settle();
    EXPECT_EQ(visible(kQRButton), nullptr);
    EXPECT_EQ(visible(QStringLiteral("Erreichbar")), nullptr);
    EXPECT_NE(visible(kBrowserButton), nullptr);
    EXPECT_FALSE(visible<QPushButton>(kBrowserButton)->isEnabled());
    EXPECT_FALSE(st().relayAuthorizationMessage.has_value());
}

TEST_F(RelaySignInTest, ExpiryFailuresAndPausesFollowTheRelaysAnswer) {
    open();
    checkRelay();
    const auto startAnswer = [&](const QString& deviceCode, int expiresIn, int interval) {
        relay.fault(kStartRoute, 200,
                    {{QStringLiteral("deviceCode"), deviceCode}, {QStringLiteral("userCode"), QString(QStringLiteral("U-") + deviceCode)},
                     {QStringLiteral("expiresIn"), expiresIn}, {QStringLiteral("interval"), interval}},
                    1);
    };

    // No time at all: the browser opens, the sign-in ends expired without one poll.
    startAnswer(QStringLiteral("d0"), 0, 5);
    click(kBrowserButton);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !st().isAuthorizingRelay; }, 15000));
    EXPECT_EQ(st().relayAuthorizationMessage, std::optional<QString>(kExpired));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(relay.count(kTokenRoute), 0);
    settle();
    EXPECT_EQ(visible(QStringLiteral("Freigabecode")), nullptr);
    EXPECT_EQ(visible<QPushButton>(kBrowserButton)->text(), kBrowserButton);

    // An interval of 0 still pauses a second between polls; the relay's refusal ends the sign-in
    // with its own code, and the relay stays checked.
    const QString firstState = st().relayAuthorizationState;
    startAnswer(QStringLiteral("d1"), 600, 0);
    relay.fault(kTokenRoute, 400, {{QStringLiteral("error"), QStringLiteral("authorization_pending")}}, 1);
    click(kBrowserButton);
    ASSERT_TRUE(polls(1));
    EXPECT_NE(st().relayAuthorizationState, firstState) << "a fresh sign-in has a fresh state";
    EXPECT_EQ(st().relayDeviceAuthorization->userCode, QStringLiteral("U-d1"));
    advance(999ms);
    QTest::qWait(200);
    EXPECT_EQ(relay.count(kTokenRoute), 1);
    advance(1ms);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !st().isAuthorizingRelay; }, 15000));
    EXPECT_EQ(relay.count(kTokenRoute), 2);
    EXPECT_EQ(st().relayAuthorizationMessage, std::optional<QString>(QStringLiteral("Handshake-Server: invalid_device_code")));
    EXPECT_TRUE(st().isRelayVerified);
    EXPECT_EQ(runtime.pairings, 0);

    // The relay's health fails at the start: its description, and the check stands.
    relay.fault(QStringLiteral("GET /health"), 503, {{QStringLiteral("error"), QStringLiteral("wartung")}}, 1);
    settle();
    click(kBrowserButton);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !st().isAuthorizingRelay; }, 15000));
    EXPECT_EQ(st().relayAuthorizationMessage, std::optional<QString>(QStringLiteral("Handshake-Server: wartung")));
    EXPECT_TRUE(st().isRelayVerified);
    EXPECT_EQ(opened.size(), 2) << "no browser without a healthy relay";
}

TEST_F(RelaySignInTest, ClosingTheAssistantWhileWaitingStartsNoPairing) {
    open();
    checkRelay();
    signInUntilWaiting();
    ASSERT_TRUE(polls(1));
    const QString code = st().relayDeviceAuthorization->userCode;
    relay.control("POST", QStringLiteral("/_double/device/approve"),
                  {{QStringLiteral("userCode"), code}, {QStringLiteral("username"), QStringLiteral("anna")}});
    sheet->reject();
    settle();
    delete sheet.data();
    advance(10s);
    QTest::qWait(300);
    EXPECT_EQ(relay.count(kTokenRoute), 1);
    EXPECT_EQ(runtime.pairings, 0);
    EXPECT_FALSE(testing_support::run(server::relay::loadRelayAccount()).has_value());
}

TEST_F(RelaySignInTest, AStoredAccountCountsOnlyForItsOwnAddress) {
    // An account of another relay: the sign-in is still offered.
    server::relay::RelayAccountCredentials other;
    other.relayURL = QStringLiteral("https://relay.example.org");
    other.account.username = QStringLiteral("bernd");
    other.accessExpiresAt = other.refreshExpiresAt = QDateTime::currentDateTimeUtc().addDays(1);
    ASSERT_TRUE(server::relay::RelayAccountCredentials::save(other).ok());
    open();
    EXPECT_NE(visible(kBrowserButton), nullptr);
    EXPECT_EQ(visible(kConnected), nullptr);
    sheet->reject();
    settle();

    // One of this relay, written in capitals: connected at once, but code and button only after
    // the relay was checked in this presentation.
    other.relayURL = relay.base().toUpper();
    ASSERT_TRUE(server::relay::RelayAccountCredentials::save(other).ok());
    runtime.startPairing();
    open();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return visible(kConnected) != nullptr; }));
    EXPECT_EQ(visible(kBrowserButton), nullptr);
    EXPECT_EQ(visible(kQRButton), nullptr);
    EXPECT_FALSE(visible<QLabel>(QStringLiteral("Pairing-QR-Code"))->pixmap().size() == QSize(260, 260));
    checkRelay();
    EXPECT_NE(visible(kQRButton), nullptr);
    EXPECT_EQ(visible<QLabel>(QStringLiteral("Pairing-QR-Code"))->pixmap().size(), QSize(260, 260));

    // An address the settings refuse: the sign-in does not start.
    platform::Settings::shared().setString(QString::fromLatin1(server::relay::kRelayURLKey), QStringLiteral("http://127.0.0.1:1"));
    sheet->assistant().startRelayBrowserAuthorization();
    EXPECT_EQ(st().relayAuthorizationMessage, std::optional<QString>(QStringLiteral("Trage eine gültige HTTPS-Adresse ein.")));
    EXPECT_FALSE(st().isAuthorizingRelay);
    EXPECT_TRUE(opened.isEmpty());
}
