// The "Backend-Verbindung" page offscreen against the relay double on 127.0.0.1 (its own
// certificate, trusted for the test): the connection mode and its refusal, the relay address and
// its health check, the relay account and the administrator's lists, the pairing rows as the
// program's pairing publishes them, and the phone push line.

#include "common/fake_http_server.h"
#include "common/memory_keychain.h"
#include "common/relay_double.h"
#include "common/relay_queues.h"
#include "pairing/identity.h"
#include "pairing/keys.h"
#include "pairing/qr_image.h"
#include "platform/http.h"
#include "server/api_server.h"
#include "server/relay/handshake_client.h"
#include "server/relay/timing.h"
#include "settings_fixture.h"
#include "ui/kit/segmented_picker.h"
#include "ui/settings/connection_page.h"

#include <QCheckBox>
#include <QScrollArea>
#include <QJsonArray>
#include <QProcess>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <csignal>
#include <sys/types.h>

using server::ApiServer;

using namespace settings_testing;
using namespace testing_support;
using ui::PairingState;
using StateKind = pairing::DirectPairingController::StateKind;

namespace {

// The program's pairing as far as the page drives it: an offer needs the running server, is
// generated and then shows its QR code; a phone's claim connects and ends the offer.
class ScriptedPairing : public ui::RuntimeLink {
public:
    // Counts the calls of startPairing(), refused ones included, because the counter rises before
    // the server is looked at.
    int started = 0;
    int unpaired = 0;
    bool holdOffers = false;  // an offer stays "generating" until publishOffer()

    // Plays an offer in up to two published steps. Any earlier code is removed first, so a refused
    // or still generating offer never shows an old one. A stopped server ends in the error state.
    // Otherwise "generating" is published, and publishOffer() follows within the same call unless
    // holdOffers is set.
    void startPairing() override {
        ++started;
        PairingState p = pairing();
        p.qrImage.reset();
        p.qrPayload.reset();
        if (!p.serverRunning) {
            p.state = pairing::DirectPairingController::State::error(
                QStringLiteral("Der Server auf diesem Computer ist nicht aktiv. Bitte zuerst den Server starten."));
            setPairing(p);
            return;
        }
        p.state = pairing::DirectPairingController::State::generating();
        setPairing(p);
        if (!holdOffers) publishOffer();
    }
    // Completes an offer without asking for a preceding startPairing() call. Tests that set
    // holdOffers call it themselves once they have looked at the "generating" state.
    void publishOffer() {
        PairingState p = pairing();
        pairing::DirectPairingQRPayload payload;
        // A fixed local time keeps the label predictable: the pairing test expects exactly "Gültig
        // bis 14:05". Nothing in this class compares the expiry with the clock, so the offer stays
        // open until a claim, an unpair or a new start.
        payload.expiresAt = QDateTime(QDate(2025, 3, 14), QTime(14, 5), Qt::LocalTime).toMSecsSinceEpoch();
        p.qrImage = pairing::qrCodeImage(QByteArrayLiteral("quillbergcast://pair?payload=eyJ0IjoxfQ"));
        p.qrPayload = payload;
        p.state = pairing::DirectPairingController::State::waiting(QDateTime::fromMSecsSinceEpoch(payload.expiresAt));
        setPairing(p);
    }
    // The phone scanned the code and claimed the offer through the relay.
    void phoneClaims(const QString& name) {
        // Starts from the published state and changes only the pairing fields, so the server
        // switch keeps its value. No open offer is needed, which lets a test go straight to the
        // paired state. The relay token is what makes this a relay pairing and not a local one.
        PairingState p = pairing();
        p.qrImage.reset();
        p.qrPayload.reset();
        p.paired = true;
        p.pairingHasRelayToken = true;
        p.state = pairing::DirectPairingController::State::connected(name);
        setPairing(p);
    }
    // Ends the pairing and an open offer together, since the code is cleared along with the paired
    // flag. The heartbeat error goes too, while the server fields stay as they are. The counter
    // lets tests tell a real revoke from a mere change of mode.
    void unpair() override {
        ++unpaired;
        PairingState p = pairing();
        p.qrImage.reset();
        p.qrPayload.reset();
        p.paired = false;
        p.pairingHasRelayToken = false;
        p.lastHeartbeatError.reset();
        p.state = pairing::DirectPairingController::State::idle();
        setPairing(p);
    }
};

// The program's own pairing controller and local server behind the page, as the program links
// them: what the page shows is what the controller publishes.
class ControllerLink : public ui::RuntimeLink {
public:
    // Both sources feed the same publish(), so it does not matter whether the controller or the
    // server changed. The direct call at the end gives the link a state before any signal has
    // fired, which a page opened right afterwards reads.
    ControllerLink() {
        connect(&controller, &pairing::DirectPairingController::changed, this, &ControllerLink::publish);
        connect(apiServer.get(), &ApiServer::isRunningChanged, this, &ControllerLink::publish);
        connect(apiServer.get(), &ApiServer::lastErrorChanged, this, &ControllerLink::publish);
        publish();
    }
    ApiServer* server() const override { return apiServer.get(); }
    void setServerRunning(bool running) override {
        if (running) {
            apiServer->start();
            // The controller is attached once, and only after a start that worked. If start()
            // fails, the flag stays false and the next switch-on tries again. Stopping does not
            // reset it, so a restart does not attach a second time.
            if (!attached && apiServer->isRunning()) {
                controller.attach(*apiServer);
                attached = true;
            }
        } else {
            apiServer->stop();
        }
        // Published even when no signal came, so the switch on the page falls back to the server's
        // real state after a failed start.
        publish();
    }
    void startPairing() override { controller.startPairing(*apiServer); }
    void unpair() override { controller.unpair(*apiServer); }
    // Builds the state from scratch and not from the last published one. A field that is added to
    // PairingState and not copied here would therefore fall back to its default at the next
    // change.
    void publish() {
        PairingState p;
        p.state = controller.state();
        p.qrImage = controller.qrImage();
        p.qrPayload = controller.qrPayload();
        p.lastHeartbeatError = controller.lastHeartbeatError();
        p.pairingSessionExpired = controller.pairingSessionExpired();
        p.restoreCompleted = controller.pairingRestoreCompleted();
        p.paired = controller.isPaired();
        // False in two cases: there is no pairing configuration, or there is one without a relay
        // token. Together with the paired flag, the second case is what the page treats as a local
        // pairing.
        p.pairingHasRelayToken = controller.pairingConfiguration() && controller.pairingConfiguration()->relayToken.has_value();
        p.serverRunning = apiServer->isRunning();
        p.serverError = apiServer->lastError();
        setPairing(p);
    }

    // The order of these members matters. The server receives the address of the tokens and the
    // controller is attached to the server. C++ destroys members in reverse order, so the
    // controller goes first, then the server, then the tokens.
    server::ApiTokens tokens;
    std::unique_ptr<ApiServer> apiServer = std::make_unique<ApiServer>(&tokens, 0);
    pairing::DirectPairingController controller;
    bool attached = false;
};

class ConnectionTest : public SettingsTest {
public:
    // The keychain is replaced before any window exists, so accounts and pairing secrets stay in
    // memory. The relay double has to run before its certificate path can be trusted. A failed
    // ASSERT here makes the framework skip the test body.
    void SetUp() override {
        SettingsTest::SetUp();
        testing_support::useInMemoryKeychain();
        ASSERT_TRUE(relay.start(folder.path()));
        ASSERT_TRUE(platform::http::trustCertificateAuthorities(relay.certificatePath()).ok());
    }
    // The window goes first, while the relay, the link and the account loader it was given still
    // exist. The pairing timing is global, so it is put back to its defaults here and a test with
    // short intervals does not affect the next one.
    void TearDown() override {
        connectionWindow.reset();
        server::relay::setPairingTiming({});
        relay.stop();
        plain.close();
        SettingsTest::TearDown();
    }

    // Opens the window on the scripted link, or on the given one, with the base fixture's fake
    // services and an account loader of its own. Settings, pairing and stored account that should
    // be there from the start have to be set before this call. A second call replaces the window
    // and makes the returned reference invalid.
    ConnectionPage& openPage(ui::RuntimeLink* with = nullptr) {
        SettingsServices services = fakes();
        services.loadRelayAccount = [this]() -> QCoro::Task<std::optional<server::relay::RelayAccountCredentials>> {
            // With holdAccount set, the coroutine suspends here until a test releases the gate,
            // which imitates a slow keychain. The stored account is read after the wait, so a
            // value set in the meantime would be the one returned.
            if (holdAccount) co_await qCoro(&accountGate, &PendingAnswers::released);
            co_return storedAccount;
        };
        connectionWindow = std::make_unique<SettingsWindow>(*store, with ? *with : link, services);
        connectionWindow->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(connectionWindow.get()));
        settle();
        return *static_cast<ConnectionPage*>(connectionWindow->page(SettingsCategory::backend));
    }
    // Needs a window from openPage(), because the pointer is used unchecked. The state is looked
    // up anew at each call and so belongs to the current window.
    ConnectionState& connection() { return static_cast<ConnectionPage*>(connectionWindow->page(SettingsCategory::backend))->connection(); }
    const ConnectionState::State& cs() { return connection().state(); }
    // Waits until the page has no request running, then lets the widgets catch up. A timeout is
    // recorded as a failure but does not stop the test, so checks that follow may fail as well.
    void waitForTasks() {
        EXPECT_TRUE(pumpUntil([&] { return connection().runningTasks() == 0; }));
        settle();
    }
    // Writes the setting directly and not through the text field, so the text arrives untouched,
    // line breaks included, and reaches the page as a change made elsewhere.
    static void setRelayAddress(const QString& text) {
        platform::Settings::shared().setString(QString::fromLatin1(server::relay::kRelayURLKey), text);
    }
    // The fallback text makes a setting that was never written distinguishable from a stored mode.
    static QString mode() { return platform::Settings::shared().string(QStringLiteral("macClient.connectionMode"), QStringLiteral("<none>")); }
    // The relay alert's text, after which it is closed with "OK".
    QString takeRelayAlert() {
        settle();
        QMessageBox* box = ui_testing::findVisible<QMessageBox>(QStringLiteral("Relay-Verbindung"));
        // A missing alert is returned as text, so a comparison in a test fails with a readable
        // message and nothing is dereferenced. The text of a real alert is read before the answer
        // closes the box.
        if (!box) return QStringLiteral("<no alert>");
        const QString text = box->informativeText();
        answerAlert(QStringLiteral("OK"));
        return text;
    }
    // The route is compared as the double logs it, with the method in front and a placeholder for
    // the id, as in "DELETE /api/v1/admin/accounts/{id}". The number covers the time since the
    // last clearLog().
    qsizetype count(const char* route) const { return relay.requests(QString::fromLatin1(route)).size(); }
    static RelayDouble::Fault answer(int status, const QByteArray& body) {
        RelayDouble::Fault f;
        f.status = status;
        f.body = body;
        return f;
    }
    // Creates the account on the double, then signs in through the form as a person would. It
    // expects the sign-in form to be visible with empty fields and returns without checking the
    // outcome, so callers assert the account or the administrator role themselves.
    void signInAs(const QString& username, const QString& role, const QString& password = QStringLiteral("korrekt-pferd-batterie")) {
        relay.addAccount(username, password, role);
        setRelayAddress(relay.baseText());
        type(QStringLiteral("Benutzername"), username);
        type(QStringLiteral("Kennwort (mindestens 12 Zeichen)"), password);
        click(QStringLiteral("Relay-Konto anmelden"));
        waitForTasks();
    }
    // Keeps the order of the given names and not that on the page, so an expected list has to be
    // written in the order of the names passed in. Comparing the whole result also catches an
    // element that should be hidden.
    QStringList visibleTexts(const QStringList& names) {
        QStringList shown;
        for (const QString& n : names)
            if (find(n)) shown << n;
        return shown;
    }

    RelayDouble relay;
    FakeHttpServer plain;
    ScriptedPairing link;
    // Empty means that nobody is signed in when the window opens. Only the account loader reads
    // it; a sign-in made through the page does not write it.
    std::optional<server::relay::RelayAccountCredentials> storedAccount;
    bool holdAccount = false;
    PendingAnswers accountGate;
    std::unique_ptr<SettingsWindow> connectionWindow;
};

// The page's texts are kept here word for word, so a change of wording on the page has to be
// repeated here.
const QString kRelayNote = QStringLiteral("Anfragen und Audio werden Ende-zu-Ende-verschlüsselt über das angemeldete Relay übertragen.");
const QString kLocalNote = QStringLiteral(
    "Sync und Audio laufen direkt im lokalen Netz. Computer und iPhone müssen sich im selben WLAN befinden. Push-Mitteilungen sind in diesem "
    "Modus deaktiviert.");
const QString kAddressRefused =
    QStringLiteral("Handshake-Server: Trage eine gültige HTTPS-Relay-Adresse ohne Zugangsdaten oder Query-Parameter ein.");
const QString kInvalidHealth = QStringLiteral("Handshake-Server: Der Relay-Server hat keine gültige Health-Antwort zurückgegeben.");

}  // namespace

// ---- "Verbindungsweg" ---------------------------------------------------------------------------------

TEST_F(ConnectionTest, ModeButtonsMarkTheStoredModeAndFollowChangesMadeElsewhere) {
    // The two buttons are looked up once and used to the end. The test therefore relies on the
    // page updating these widgets when the mode changes and not replacing them.
    openPage();
    EXPECT_EQ(connectionWindow->page(SettingsCategory::backend)->sectionHeaders(),
              (QStringList{"Verbindungsweg", "Relay-Server", "Relay-Konto", "Pairing mit iPhone"}));
    auto* relayMode = need<QPushButton>(QStringLiteral("Relay"));
    auto* localMode = need<QPushButton>(QStringLiteral("Lokales Netz"));
    ASSERT_TRUE(relayMode && localMode);
    // Nothing stored is the relay mode.
    EXPECT_TRUE(relayMode->isChecked());
    // Both buttons are checked after each change, because "neither marked" is a possible state, as
    // the unknown value at the end shows.
    EXPECT_FALSE(localMode->isChecked());
    EXPECT_EQ(labelText(QStringLiteral("Hinweis Verbindungsweg")), kRelayNote);

    click(QStringLiteral("Lokales Netz"));
    // Read back from the settings and not from the page, which proves that the click was stored.
    EXPECT_EQ(mode(), QStringLiteral("local"));
    EXPECT_TRUE(localMode->isChecked());
    EXPECT_FALSE(relayMode->isChecked());
    EXPECT_EQ(labelText(QStringLiteral("Hinweis Verbindungsweg")), kLocalNote);

    // The phone's API (or the setup assistant) writes the setting: the accent moves at once.
    platform::Settings::shared().setString(QStringLiteral("macClient.connectionMode"), QStringLiteral("relay"));
    settle();
    EXPECT_TRUE(relayMode->isChecked());
    EXPECT_FALSE(localMode->isChecked());
    EXPECT_EQ(labelText(QStringLiteral("Hinweis Verbindungsweg")), kRelayNote);

    // An unknown value marks neither and reads as the relay.
    platform::Settings::shared().setString(QStringLiteral("macClient.connectionMode"), QStringLiteral("bluetooth"));
    settle();
    EXPECT_FALSE(relayMode->isChecked());
    EXPECT_FALSE(localMode->isChecked());
    EXPECT_EQ(labelText(QStringLiteral("Hinweis Verbindungsweg")), kRelayNote);
}

// A local pairing is one that is paired without a relay token. It cannot be used over the relay,
// so the switch is refused with an alert while the stored mode and the marked button stay. The
// second press shows that closing the first alert leaves the page ready to refuse again.
TEST_F(ConnectionTest, RelayIsRefusedWhileALocalPairingIsHeldEachTimeItIsPressed) {
    platform::Settings::shared().setString(QStringLiteral("macClient.connectionMode"), QStringLiteral("local"));
    PairingState p;
    p.paired = true;
    p.pairingHasRelayToken = false;
    link.setPairing(p);
    openPage();
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        click(QStringLiteral("Relay"));
        EXPECT_EQ(takeRelayAlert(), QStringLiteral("Für den Wechsel zu Relay bitte das lokale Pairing löschen und anschließend einen "
                                                   "Relay-QR-Code neu scannen."));
        EXPECT_EQ(mode(), QStringLiteral("local"));
        // Closing the box has to clear this flag in the state as well.
        EXPECT_FALSE(cs().showingRelayHealthAlert);
        EXPECT_FALSE(need<QPushButton>(QStringLiteral("Relay"))->isChecked());
    }
    // A relay pairing may switch; the pairing stays.
    p.pairingHasRelayToken = true;
    // The same phone is still paired, and only the token differs. This time the mode changes
    // without an alert, and the counter shows that the page did not revoke the pairing to get
    // there.
    link.setPairing(p);
    click(QStringLiteral("Relay"));
    EXPECT_EQ(openAlert(), nullptr);
    EXPECT_EQ(mode(), QStringLiteral("relay"));
    EXPECT_EQ(link.unpaired, 0);
    // Local is never refused by the page, whatever pairing exists.
    click(QStringLiteral("Lokales Netz"));
    EXPECT_EQ(mode(), QStringLiteral("local"));
    EXPECT_EQ(openAlert(), nullptr);
}

// ---- "Relay-Server" -----------------------------------------------------------------------------------

TEST_F(ConnectionTest, TheAddressIsStoredAsTypedAndItsNoteFollowsThePairing) {
    // The blanks around the address have to survive storing, since trimming is left to the calls
    // that use the address. The note depends on the pairing alone: it changes with the claim and
    // returns with the unpair, while the address stays the same.
    openPage();
    type(QStringLiteral("HTTPS-Adresse des Relay-Servers"), QStringLiteral(" https://relay.test "));
    EXPECT_EQ(ConnectionState::relayURL(), QStringLiteral(" https://relay.test "));
    EXPECT_TRUE(labelText(QStringLiteral("Hinweis Relay-Adresse")).startsWith(QStringLiteral("Trage hier die HTTPS-Adresse")));
    // No offer was made before. The scripted link simply publishes the paired state, which is
    // enough for the note.
    link.phoneClaims(QStringLiteral("Annas iPhone"));
    settle();
    EXPECT_TRUE(labelText(QStringLiteral("Hinweis Relay-Adresse")).startsWith(QStringLiteral("Diese Adresse gilt für neue Pairing-QR-Codes.")));
    link.unpair();
    settle();
    EXPECT_TRUE(labelText(QStringLiteral("Hinweis Relay-Adresse")).startsWith(QStringLiteral("Trage hier die HTTPS-Adresse")));
}

// Two of the seven addresses lead to a request: the one with blanks around it asks for /health,
// and the one with a path asks for /basis/health. Plain http, user data, a query, a fragment and
// an empty address are refused before anything is sent.
TEST_F(ConnectionTest, TheCheckTrimsTheAddressAndRefusesAnyButAPlainHttpsOne) {
    openPage();
    const QString base = relay.baseText();
    // Host and port without the scheme, so the refused cases point at the running double and fail
    // because of their form, not because nobody listens there.
    const QString hostPort = relay.baseUrl().authority();
    struct Case {
        QString address;
        QString alert;
        QString requested;  // the route the double saw, if any
    };
    const QList<Case> cases{
        {QStringLiteral(" ") + base + QStringLiteral(" \n"), QStringLiteral("Relay erreichbar."), QStringLiteral("GET /health")},
        {base + QStringLiteral("/basis"), QStringLiteral("Handshake-Server: not_found"), QStringLiteral("GET /basis/health")},
        {QStringLiteral("http://") + hostPort, kAddressRefused, {}},
        {QStringLiteral("https://nutzer:geheim@") + hostPort, kAddressRefused, {}},
        {base + QStringLiteral("?q=1"), kAddressRefused, {}},
        {base + QStringLiteral("#f"), kAddressRefused, {}},
        {QString(), kAddressRefused, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        // Cleared for each case, so the routes collected below belong to this address alone.
        relay.clearLog();
        // Stored as the phone's API or the assistant may store it, line break included.
        setRelayAddress(c.address);
        settle();
        EXPECT_EQ(need<QLineEdit>(QStringLiteral("HTTPS-Adresse des Relay-Servers"))->text(), c.address);
        click(QStringLiteral("Verbindung prüfen"));
        waitForTasks();
        const QString alert = takeRelayAlert();
        // For the wrong path only the prefix is compared, which leaves the wording after it to the
        // server. The other texts have to match exactly.
        if (c.alert.startsWith(QStringLiteral("Handshake-Server: not_found")))
            EXPECT_TRUE(alert.startsWith(QStringLiteral("Handshake-Server: "))) << alert.toStdString();
        else
            EXPECT_EQ(alert, c.alert);
        QStringList routes;
        for (const auto& logged : relay.log()) routes << logged.route;
        // An empty expectation means an empty log, so this also proves that a refused address
        // caused no request at all.
        EXPECT_EQ(routes, c.requested.isEmpty() ? QStringList() : QStringList{c.requested});
        // The check stores nothing of its own: the address stays as typed.
        EXPECT_EQ(ConnectionState::relayURL(), c.address);
    }
}

// With status 200 the answer counts as healthy only if it is a JSON object whose "ok" is true;
// false, an array, HTML and an empty body share one text. With an error status the server's own
// error word is shown, so 429 with "x" becomes "Handshake-Server: x".
TEST_F(ConnectionTest, HealthAnswersBecomeTheirGermanTexts) {
    setRelayAddress(relay.baseText());
    openPage();
    struct Case {
        int status;
        QByteArray body;
        QString alert;
    };
    const QList<Case> cases{
        {200, R"({"ok":true})", QStringLiteral("Relay erreichbar.")},
        {200, R"({"ok":false})", kInvalidHealth},
        {200, R"([true])", kInvalidHealth},
        // A reverse proxy's page: the same German text, not the JSON parser's English message.
        {200, "<html><body>Welcome to nginx!</body></html>", kInvalidHealth},
        {200, "", kInvalidHealth},
        {429, R"({"error":"x"})", QStringLiteral("Handshake-Server: x")},
        {502, R"({"error":"bad_gateway"})", QStringLiteral("Handshake-Server: bad_gateway")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.constData());
        // The same route gets a new fault in each round, and the latest one decides the answer.
        relay.setFault(QStringLiteral("GET /health"), answer(c.status, c.body));
        click(QStringLiteral("Verbindung prüfen"));
        waitForTasks();
        EXPECT_EQ(takeRelayAlert(), c.alert);
    }
    // A dropped connection: the transport's own text, never a success.
    RelayDouble::Fault drop;
    drop.drop = true;
    relay.setFault(QStringLiteral("GET /health"), drop);
    click(QStringLiteral("Verbindung prüfen"));
    waitForTasks();
    const QString dropped = takeRelayAlert();
    EXPECT_FALSE(dropped.isEmpty());
    EXPECT_NE(dropped, QStringLiteral("Relay erreichbar."));
    EXPECT_NE(dropped, QStringLiteral("<no alert>"));
}

TEST_F(ConnectionTest, ASecondCheckEndingWhileTheAlertIsOpenReplacesItsText) {
    setRelayAddress(relay.baseText());
    openPage();
    relay.setFault(QStringLiteral("GET /health"), answer(200, R"({"ok":false})"));
    click(QStringLiteral("Verbindung prüfen"));
    waitForTasks();
    relay.clearFaults();
    // Started through the state and not by a click, because the first alert is still open over the
    // page. The faults were cleared before, so this check succeeds where the first one failed.
    connection().checkRelayConnection();
    waitForTasks();
    // The boxes are counted because takeRelayAlert() reads just one. A second box opened on top of
    // the first would otherwise go unnoticed.
    int boxes = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) ++boxes;
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(takeRelayAlert(), QStringLiteral("Relay erreichbar."));
}

// ---- "Relay-Konto" ------------------------------------------------------------------------------------

TEST_F(ConnectionTest, TheAccountButtonNeedsAnAddressANameAndTwelvePerceivedCharacters) {
    openPage();
    struct Case {
        QString address, name, password;
        RelayAccountAction action;
        bool enabled;
    };
    const QString url = QStringLiteral("https://relay.test");
    // The emoji rows separate perceived characters from storage units. One family is three emoji
    // and two joiners, eight UTF-16 units in a QString. Eleven of them are 88 units but still
    // eleven characters, so the button stays off; the added letter makes twelve and turns it on.
    const QList<Case> cases{
        {QStringLiteral("  \n"), QStringLiteral("a"), QStringLiteral("123456789012"), RelayAccountAction::login, false},
        {url, QString(), QStringLiteral("123456789012"), RelayAccountAction::login, false},
        {url, QStringLiteral("a"), QStringLiteral("12345678901"), RelayAccountAction::login, false},
        {url, QStringLiteral("a"), QStringLiteral("123456789012"), RelayAccountAction::login, true},
        // 12 letters in 24 bytes.
        {url, QStringLiteral("a"), QStringLiteral("ääääääääääää"), RelayAccountAction::login, true},
        // A family emoji is one character: 11 of them and a letter are 12.
        {url, QStringLiteral("a"), QString(QStringLiteral("👩‍👩‍👧")).repeated(11) + QLatin1Char('x'), RelayAccountAction::login, true},
        {url, QStringLiteral("a"), QString(QStringLiteral("👩‍👩‍👧")).repeated(11), RelayAccountAction::login, false},
        // The codes are not checked here.
        {url, QStringLiteral("a"), QStringLiteral("123456789012"), RelayAccountAction::setup, true},
        {url, QStringLiteral("a"), QStringLiteral("123456789012"), RelayAccountAction::redeem, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.address + QLatin1Char('|') + c.name + QLatin1Char('|') + c.password).toStdString());
        setRelayAddress(c.address);
        // The action is set with the fields because the button's title depends on it. Looking the
        // button up by that title also checks that the page shows the right one for the action.
        connection().setRelayAccountAction(c.action);
        connection().setRelayAccountUsername(c.name);
        connection().setRelayAccountPassword(c.password);
        settle();
        const QString title = ConnectionState::submitTitle(c.action);
        auto* submit = need<QPushButton>(title);
        ASSERT_TRUE(submit);
        EXPECT_EQ(submit->isEnabled(), c.enabled);
    }
    // The extra field belongs to its action only.
    connection().setRelayAccountAction(RelayAccountAction::setup);
    settle();
    EXPECT_EQ(visibleTexts({"Einmaliger Setup-Code", "Einladungscode"}), QStringList{"Einmaliger Setup-Code"});
    auto* picker = need<ui::kit::SegmentedPicker>(QStringLiteral("Aktion"));
    ASSERT_TRUE(picker);
    // This time the choice is made with the mouse on the picker itself, so the way from the
    // control to the state is covered too. The segment is found by its id, not by its visible
    // text.
    QTest::mouseClick(picker->button(QStringLiteral("redeem")), Qt::LeftButton);
    settle();
    EXPECT_EQ(cs().relayAccountAction, RelayAccountAction::redeem);
    EXPECT_EQ(visibleTexts({"Einmaliger Setup-Code", "Einladungscode"}), QStringList{"Einladungscode"});
    EXPECT_NE(find(QStringLiteral("Einladung annehmen")), nullptr);
}

// The gate is closed before the window opens, so the page is seen while the account is still
// unknown. The name field must exist but be disabled. After the release it has to be gone,
// replaced by the signed-in rows, and not merely enabled.
TEST_F(ConnectionTest, TheFormWaitsForTheStoredAccountAndOpensSignedIn) {
    server::relay::RelayAccountCredentials stored;
    stored.relayURL = relay.baseText();
    stored.account = {QStringLiteral("a-1"), QStringLiteral("chef"), QStringLiteral("admin"), QString()};
    storedAccount = stored;
    holdAccount = true;
    setRelayAddress(relay.baseText());
    openPage();
    // Until the keychain has answered, a signed-in person must not be offered the sign-in.
    auto* name = need<QLineEdit>(QStringLiteral("Benutzername"));
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->isEnabled());
    // Lets the waiting loader return the stored account. settle() then gives the page time to
    // rebuild the form.
    accountGate.release();
    settle();
    EXPECT_EQ(find(QStringLiteral("Benutzername")), nullptr);
    EXPECT_EQ(labelText(QStringLiteral("Angemeldet als")), QStringLiteral("chef"));
    EXPECT_EQ(labelText(QStringLiteral("Rolle")), QStringLiteral("Administrator"));
    EXPECT_TRUE(need<QPushButton>(QStringLiteral("Einladung erstellen"))->isEnabled());
    // Opening the window fetches no list.
    EXPECT_TRUE(relay.log().isEmpty());
}

// The role is compared exactly, including its case. The relay reports "Admin", the page shows a
// member, the administration buttons are off and neither list is requested. Signing out then
// happens on this computer only.
TEST_F(ConnectionTest, AMemberSignsInSeesTheMemberFormAndSignsOutWithoutAServerCall) {
    openPage();
    signInAs(QStringLiteral("anna"), QStringLiteral("Admin"));
    ASSERT_TRUE(cs().relayAccount.has_value()) << cs().relayAccountStatus.value_or(QString()).toStdString();
    EXPECT_EQ(labelText(QStringLiteral("Status Relay-Konto")), QStringLiteral("Angemeldet als anna."));
    EXPECT_EQ(labelText(QStringLiteral("Angemeldet als")), QStringLiteral("anna"));
    // "Admin" is not "admin": a member.
    EXPECT_EQ(labelText(QStringLiteral("Rolle")), QStringLiteral("Mitglied"));
    EXPECT_FALSE(need<QPushButton>(QStringLiteral("Einladungen aktualisieren"))->isEnabled());
    EXPECT_FALSE(need<QPushButton>(QStringLiteral("Einladung erstellen"))->isEnabled());
    EXPECT_EQ(count("GET /api/v1/admin/invitations"), 0);
    EXPECT_EQ(count("GET /api/v1/admin/accounts"), 0);
    // The secret is gone from the form; the name stays. The relay client stored the credentials.
    EXPECT_TRUE(cs().relayAccountPassword.isEmpty());
    EXPECT_EQ(cs().relayAccountUsername, QStringLiteral("anna"));
    // Read through the relay client's own loader, which shows that the sign-in stored the
    // credentials and did not just change the page.
    ASSERT_TRUE(run(server::relay::loadRelayAccount()).has_value());

    relay.clearLog();
    click(QStringLiteral("Abmelden"));
    settle(50);
    EXPECT_FALSE(cs().relayAccount.has_value());
    // Signing out leaves the status text of the sign-in in place; only the account and the form
    // change.
    EXPECT_EQ(labelText(QStringLiteral("Status Relay-Konto")), QStringLiteral("Angemeldet als anna."));
    EXPECT_EQ(need<QLineEdit>(QStringLiteral("Benutzername"))->text(), QStringLiteral("anna"));
    // The page drops the account at once, but the stored credentials may go a little later, so the
    // test waits for them to disappear.
    EXPECT_TRUE(pumpUntil([] { return !run(server::relay::loadRelayAccount()).has_value(); }));
    EXPECT_TRUE(relay.log().isEmpty());
}

// The first attempt uses a wrong setup code, the second the right one. After the failure the
// password and the code are still in the form, so a person has to correct only the code. After the
// success the code is emptied.
TEST_F(ConnectionTest, SetUpAndInvitationSendTheirCodesAndAFailureKeepsTheInput) {
    openPage();
    setRelayAddress(relay.baseText());
    relay.setSetupCode(QStringLiteral("S-123"));
    connection().setRelayAccountAction(RelayAccountAction::setup);
    settle();
    type(QStringLiteral("Benutzername"), QStringLiteral("chef"));
    type(QStringLiteral("Kennwort (mindestens 12 Zeichen)"), QStringLiteral("korrekt-pferd-batterie"));
    type(QStringLiteral("Einmaliger Setup-Code"), QStringLiteral("falsch"));
    click(QStringLiteral("Admin-Konto einrichten"));
    waitForTasks();
    EXPECT_FALSE(cs().relayAccount.has_value());
    EXPECT_TRUE(cs().relayAccountStatus.value_or(QString()).startsWith(QStringLiteral("Handshake-Server: ")));
    EXPECT_EQ(cs().relayAccountPassword, QStringLiteral("korrekt-pferd-batterie"));
    EXPECT_EQ(cs().relaySetupCode, QStringLiteral("falsch"));

    auto* code = need<QLineEdit>(QStringLiteral("Einmaliger Setup-Code"));
    ASSERT_TRUE(code);
    // QLineEdit::clear() emits textChanged but not textEdited, so the field and the state are
    // emptied separately. The new code is then typed into an empty field and cannot mix with the
    // wrong one.
    code->clear();
    connection().setRelaySetupCode(QString());
    type(QStringLiteral("Einmaliger Setup-Code"), QStringLiteral("S-123"));
    click(QStringLiteral("Admin-Konto einrichten"));
    waitForTasks();
    ASSERT_TRUE(cs().relayAccount.has_value()) << cs().relayAccountStatus.value_or(QString()).toStdString();
    EXPECT_EQ(cs().relayAccount->account.role, QStringLiteral("admin"));
    EXPECT_TRUE(cs().relaySetupCode.isEmpty());
    EXPECT_EQ(labelText(QStringLiteral("Rolle")), QStringLiteral("Administrator"));
    // An administrator's sign-in fetches both lists.
    EXPECT_EQ(count("GET /api/v1/admin/invitations"), 1);
    EXPECT_EQ(count("GET /api/v1/admin/accounts"), 1);
    const auto sent = relay.requests(QStringLiteral("POST /api/v1/auth/setup"));
    ASSERT_EQ(sent.size(), 2);
    // Both attempts are in the log in the order they were sent, so index 1 is the corrected one.
    EXPECT_EQ(QJsonDocument::fromJson(sent[1].body).object().value(QStringLiteral("setupCode")).toString(), QStringLiteral("S-123"));
}

TEST_F(ConnectionTest, APasswordGoesOnlyToAnHttpsRelayAddress) {
    // A plain-http listener on loopback: with the address only parsed as a URL, the sign-in would
    // send user name and password to it in clear text.
    plain.setFallback([](const FakeHttpServer::Request&) { return FakeHttpServer::Response::json(R"({"error":"nope"})", 401); });
    // The listener has to run before the list below asks for its address, because the address
    // carries the port.
    ASSERT_TRUE(plain.listen());
    openPage();
    // Three forms are refused with the same text: plain http, user data in the address, and a
    // query. The first points at the plain listener, the other two at the relay double, so a
    // request sent by mistake would be seen in one of the two logs.
    for (const QString& address : QStringList{plain.baseUrl().toString(), QStringLiteral("https://nutzer:pw@") + relay.baseUrl().authority(),
                                   relay.baseText() + QStringLiteral("?next=1")}) {
        SCOPED_TRACE(address.toStdString());
        setRelayAddress(address);
        connection().setRelayAccountUsername(QStringLiteral("anna"));
        connection().setRelayAccountPassword(QStringLiteral("korrekt-pferd-batterie"));
        settle();
        click(QStringLiteral("Relay-Konto anmelden"));
        waitForTasks();
        // Leaves a little more time for a request that should not exist to arrive, before the logs
        // are expected to be empty.
        settle(50);
        EXPECT_EQ(cs().relayAccountStatus, QStringLiteral("Gib zuerst eine gültige Relay-Adresse ein."));
    }
    EXPECT_TRUE(plain.requests().isEmpty());
    EXPECT_TRUE(relay.log().isEmpty());
}

// ---- Administration -----------------------------------------------------------------------------------

TEST_F(ConnectionTest, TheAdministratorListsHideUsedInvitationsAndTheOwnAccount) {
    // One unused and one used invitation and a second account are put on the double before the
    // sign-in, since signing in as administrator fetches the lists. signInAs() adds the
    // administrator's own account afterwards.
    openPage();
    relay.addAccount(QStringLiteral("bert"), QStringLiteral("bert-passwort-1"));
    relay.invitations().append({QStringLiteral("i-1"), QStringLiteral("C1"), QStringLiteral("2025-04-01T10:00:00Z"), QString(), false});
    relay.invitations().append({QStringLiteral("i-2"), QStringLiteral("C2"), QStringLiteral("2025-04-02T10:00:00Z"), QString(), true});
    signInAs(QStringLiteral("chef"), QStringLiteral("admin"));
    ASSERT_TRUE(connection().isAdmin());
    // The rows are told apart by their button names, which carry the expiry of the invitation or
    // the name of the account. The used invitation and the person's own account must offer no
    // button.
    EXPECT_NE(find(QStringLiteral("Widerrufen Einladung bis 2025-04-01T10:00:00Z")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Widerrufen Einladung bis 2025-04-02T10:00:00Z")), nullptr);
    EXPECT_NE(find(QStringLiteral("Zugang widerrufen bert")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Zugang widerrufen chef")), nullptr);
    // No code is shown in a row.
    EXPECT_EQ(find(QStringLiteral("C1")), nullptr);

    // Revoking refreshes both lists.
    relay.clearLog();
    click(QStringLiteral("Zugang widerrufen bert"));
    waitForTasks();
    EXPECT_EQ(cs().relayAccountStatus, QStringLiteral("Kontozugang und Pairings widerrufen."));
    // One deletion is followed by one request for each list. The row disappears because the double
    // no longer returns the account.
    EXPECT_EQ(count("DELETE /api/v1/admin/accounts/{id}"), 1);
    EXPECT_EQ(count("GET /api/v1/admin/invitations"), 1);
    EXPECT_EQ(count("GET /api/v1/admin/accounts"), 1);
    EXPECT_EQ(find(QStringLiteral("Zugang widerrufen bert")), nullptr);

    relay.clearLog();
    click(QStringLiteral("Widerrufen Einladung bis 2025-04-01T10:00:00Z"));
    waitForTasks();
    EXPECT_EQ(cs().relayAccountStatus, QStringLiteral("Einladung widerrufen."));
    EXPECT_EQ(count("GET /api/v1/admin/invitations"), 1);
    EXPECT_EQ(count("GET /api/v1/admin/accounts"), 1);
}

// The page loads both lists but takes them over in order. If the invitations fail, both old lists
// stay, even though the accounts would have answered. If only the accounts fail, the new
// invitations are shown beside the old accounts.
TEST_F(ConnectionTest, ARefreshKeepsWhatAFailedRequestWouldHaveReplaced) {
    openPage();
    signInAs(QStringLiteral("chef"), QStringLiteral("admin"));
    ASSERT_TRUE(connection().isAdmin());
    const auto oldInvitations = cs().relayInvitations;
    const auto oldAccounts = cs().relayAccounts;
    // Only the administrator is known at this point. The invitation and the account added next
    // exist on the double alone, so a list that was really refreshed has one invitation and two
    // accounts.
    ASSERT_EQ(oldAccounts.size(), 1);
    relay.invitations().append({QStringLiteral("i-9"), QStringLiteral("C9"), QStringLiteral("2025-05-01T00:00:00Z"), QString(), false});
    relay.addAccount(QStringLiteral("dora"), QStringLiteral("dora-passwort-1"));

    struct Case {
        int invitations, accounts;
        bool newInvitations, newAccounts, error;
    };
    // A status of 0 means no fault for that list. The order of the cases matters because the page
    // keeps its lists between them: the first changes nothing, the second brings only the
    // invitations and the third also the accounts. With the success first, the others could no
    // longer show that old lists are kept.
    for (const Case& c : {Case{500, 0, false, false, true}, Case{0, 500, true, false, true}, Case{0, 0, true, true, false}}) {
        // Gives each case its own number in a failure message: 500000, 500 and 0.
        SCOPED_TRACE(c.invitations * 1000 + c.accounts);
        relay.clearFaults();
        if (c.invitations) relay.setFault(QStringLiteral("GET /api/v1/admin/invitations"), answer(c.invitations, R"({"error":"kaputt"})"));
        if (c.accounts) relay.setFault(QStringLiteral("GET /api/v1/admin/accounts"), answer(c.accounts, R"({"error":"kaputt"})"));
        connection().setRelayInvitationCode(QString());  // a change of the state that is no status
        const auto statusBefore = cs().relayAccountStatus;
        click(QStringLiteral("Einladungen aktualisieren"));
        waitForTasks();
        // The size check yields a bool that is compared with the expectation, so one line covers
        // both outcomes: one invitation if the list was refreshed, none if the old one was kept.
        EXPECT_EQ(cs().relayInvitations.size() == 1, c.newInvitations);
        EXPECT_EQ(cs().relayAccounts.size() == 2, c.newAccounts);
        // In the last case the text from before is still the error of the second case. The
        // successful refresh does not clear it.
        if (c.error)
            EXPECT_EQ(cs().relayAccountStatus, QStringLiteral("Handshake-Server: kaputt"));
        else
            EXPECT_EQ(cs().relayAccountStatus, statusBefore) << "a success leaves the status alone";
        if (c.newInvitations && !c.newAccounts) {
            EXPECT_EQ(cs().relayAccounts, oldAccounts);
        }
        if (!c.newInvitations) {
            EXPECT_EQ(cs().relayInvitations, oldInvitations);
            EXPECT_EQ(cs().relayAccounts, oldAccounts);
        }
    }
}

// The code appears only in the status text, behind a fixed prefix. The form keeps the blanks
// around the address, and the calls still find the tokens stored for the trimmed one. Creating an
// invitation reloads the invitation list once.
TEST_F(ConnectionTest, ANewInvitationShowsItsCodeOnceAndTheAddressIsTrimmedForEveryCall) {
    openPage();
    signInAs(QStringLiteral("chef"), QStringLiteral("admin"));
    ASSERT_TRUE(connection().isAdmin());
    // The address typed with blanks around it: the tokens were stored for the trimmed one, and the
    // administration asks there as well.
    setRelayAddress(QStringLiteral("  ") + relay.baseText() + QStringLiteral(" \n"));
    settle();
    relay.clearLog();
    click(QStringLiteral("Einladung erstellen"));
    waitForTasks();
    const QString status = cs().relayAccountStatus.value_or(QString());
    ASSERT_TRUE(status.startsWith(QStringLiteral("Einmal-Code (jetzt sicher teilen): "))) << status.toStdString();
    // Being longer than the prefix proves that a code follows; its value is chosen by the double.
    EXPECT_GT(status.size(), QStringLiteral("Einmal-Code (jetzt sicher teilen): ").size());
    EXPECT_EQ(count("POST /api/v1/admin/invitations"), 1);
    EXPECT_EQ(count("GET /api/v1/admin/invitations"), 1);
    EXPECT_EQ(cs().relayInvitations.size(), 1);

    // A server that answers without a code: the prefix alone.
    relay.setFault(QStringLiteral("POST /api/v1/admin/invitations"),
                   answer(200, R"({"id":"i-x","expiresAt":"2025-06-01T00:00:00Z"})"));
    click(QStringLiteral("Einladung erstellen"));
    waitForTasks();
    EXPECT_EQ(cs().relayAccountStatus, QStringLiteral("Einmal-Code (jetzt sicher teilen): "));
}

// Follows an invitation through its whole life: the administrator creates it, signs out, and a new
// person redeems it in the same window. The new account is a member, and the double marks the
// invitation as used.
TEST_F(ConnectionTest, AnInvitationMadeHereLetsANewPersonCreateAnAccount) {
    openPage();
    signInAs(QStringLiteral("chef"), QStringLiteral("admin"));
    click(QStringLiteral("Einladung erstellen"));
    waitForTasks();
    const QString prefix = QStringLiteral("Einmal-Code (jetzt sicher teilen): ");
    // Cuts the prefix off the status. If the status is missing or shorter, mid() returns an empty
    // string and the assertion below stops the test before an empty code is sent.
    const QString code = cs().relayAccountStatus.value_or(QString()).mid(prefix.size());
    ASSERT_FALSE(code.isEmpty());
    click(QStringLiteral("Abmelden"));
    settle(50);

    auto* picker = need<ui::kit::SegmentedPicker>(QStringLiteral("Aktion"));
    ASSERT_TRUE(picker);
    QTest::mouseClick(picker->button(QStringLiteral("redeem")), Qt::LeftButton);
    settle();
    auto* name = need<QLineEdit>(QStringLiteral("Benutzername"));
    ASSERT_TRUE(name);
    // The name of the person who signed out stays in the form. Field and state are both emptied,
    // so "neu" becomes the whole name.
    name->clear();
    connection().setRelayAccountUsername(QString());
    type(QStringLiteral("Benutzername"), QStringLiteral("neu"));
    type(QStringLiteral("Kennwort (mindestens 12 Zeichen)"), QStringLiteral("ein-neues-passwort"));
    type(QStringLiteral("Einladungscode"), code);
    click(QStringLiteral("Einladung annehmen"));
    waitForTasks();
    ASSERT_TRUE(cs().relayAccount.has_value()) << cs().relayAccountStatus.value_or(QString()).toStdString();
    EXPECT_EQ(cs().relayAccountStatus, QStringLiteral("Angemeldet als neu."));
    EXPECT_EQ(labelText(QStringLiteral("Rolle")), QStringLiteral("Mitglied"));
    EXPECT_TRUE(cs().relayInvitationCode.isEmpty());
    const auto sent = relay.requests(QStringLiteral("POST /api/v1/auth/redeem"));
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(sent[0].body).object();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. The exact
    // comparison also shows that no further field is sent.
    EXPECT_EQ(body.keys(), (QStringList{"invitationCode", "password", "username"}));
    EXPECT_EQ(body.value(QStringLiteral("invitationCode")).toString(), code);
    EXPECT_TRUE(relay.invitations().first().used);
}

// ---- "Pairing mit iPhone" -----------------------------------------------------------------------------

TEST_F(ConnectionTest, PairingShowsTheQrCodeAndFollowsThePhonesClaim) {
    // Follows the pairing block through its stages on one window: refused, generating, waiting
    // with a code, replaced by a new offer, and claimed. The scripted link publishes each stage,
    // so the test decides when the page moves on.
    openPage();
    // The server is off: the switch is off and a code is refused with the controller's text.
    EXPECT_FALSE(need<QCheckBox>(QStringLiteral("Server aktiv"))->isChecked());
    click(QStringLiteral("QR-Code für iPhone erzeugen"));
    EXPECT_EQ(labelText(QStringLiteral("Pairing-Status")), QStringLiteral("Der Server auf diesem Computer ist nicht aktiv. Bitte zuerst den Server starten."));
    EXPECT_EQ(find(QStringLiteral("Pairing-QR-Code")), nullptr);

    click(QStringLiteral("Server aktiv"));
    EXPECT_TRUE(link.pairing().serverRunning);
    // Without this the link would go from "generating" to "waiting" within the click, and the
    // progress row could not be observed.
    link.holdOffers = true;
    click(QStringLiteral("QR-Code für iPhone erzeugen"));
    EXPECT_NE(find(QStringLiteral("QR-Code wird erzeugt …")), nullptr);
    EXPECT_FALSE(need<QPushButton>(QStringLiteral("QR-Code für iPhone erzeugen"))->isEnabled());
    link.publishOffer();
    settle();
    auto* code = need<QLabel>(QStringLiteral("Pairing-QR-Code"));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->pixmap().size(), QSize(360, 360));
    // The code, made at the page's end, is scrolled into view.
    QScrollArea* scroll = nullptr;
    // Climbs from the code to the nearest enclosing scroll area. If there is none the loop ends at
    // the top widget with a null pointer, which the assertion catches.
    for (QWidget* w = code->parentWidget(); w && !scroll; w = w->parentWidget()) scroll = qobject_cast<QScrollArea*>(w);
    ASSERT_TRUE(scroll);
    // The code's position is translated into the coordinates of the visible part of the page. Only
    // its centre has to lie inside, so a window too low for the whole code still passes.
    const QRect inView(code->mapTo(scroll->viewport(), QPoint(0, 0)), code->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(inView.center())) << "the code's middle lies outside the visible page";
    // Nearest-neighbour: the modules stay pure black and white.
    const QImage drawn = code->pixmap().toImage();
    // Samples every seventh pixel of the middle row, 52 points from 0 to 357. The mask removes the
    // alpha byte, so only the colour counts. Smooth scaling would leave grey values at the edges
    // of the modules and fail here.
    for (int x = 0; x < 360; x += 7) {
        const QRgb c = drawn.pixel(x, 180) & 0xffffff;
        EXPECT_TRUE(c == 0xffffff || c == 0x000000) << x;
    }
    EXPECT_EQ(labelText(QStringLiteral("Pairing-Status")), QStringLiteral("Warte auf iPhone …"));
    EXPECT_EQ(labelText(QStringLiteral("Gültig bis")), QStringLiteral("Gültig bis 14:05"));
    EXPECT_EQ(find(QStringLiteral("QR-Code für iPhone erzeugen")), nullptr);
    // The whole page, all four sections with the code.
    shot(*connectionWindow->page(SettingsCategory::backend), QStringLiteral("settings-connection"));

    // "Neuen QR-Code erzeugen" ends the open offer first: the status rows with the progress.
    click(QStringLiteral("Neuen QR-Code erzeugen"));
    // Offers are still held back, so the old code must already be gone while the new one is being
    // made.
    EXPECT_EQ(find(QStringLiteral("Pairing-QR-Code")), nullptr);
    EXPECT_NE(find(QStringLiteral("QR-Code wird erzeugt …")), nullptr);
    link.publishOffer();
    settle();

    // The phone claims the offer: the code goes, the status rows say who is connected.
    link.phoneClaims(QStringLiteral("Annas iPhone"));
    settle();
    EXPECT_EQ(find(QStringLiteral("Pairing-QR-Code")), nullptr);
    EXPECT_EQ(labelText(QStringLiteral("Pairing-Status")), QStringLiteral("Verbunden mit Annas iPhone"));
    EXPECT_EQ(find(QStringLiteral("Altes Pairing widerrufen")), nullptr) << "a relay pairing offers no revoke here";
    // Three calls: the one refused by the stopped server, the first offer and its replacement. The
    // claim starts nothing.
    EXPECT_EQ(link.started, 3);
}

// Each case publishes one combination of pairing values and compares the complete list of visible
// rows, so a row that should be hidden fails as well. The same revoke has two names: "Altes
// Pairing widerrufen" among the status rows and "Pairing widerrufen" beside an open code.
TEST_F(ConnectionTest, TheStatusRowsShowWhatThePairingPublishes) {
    openPage();
    struct Case {
        bool qr, generating, heartbeat, expired, oldPairing;
        QStringList shown;
    };
    // The order here is the order in which visibleTexts() reports, so the expected lists below
    // follow it.
    const QStringList names{"Pairing-QR-Code", "QR-Code wird erzeugt …", "Verbindungsfehler", "Altes Pairing widerrufen",
                            "Pairing widerrufen", "QR-Code für iPhone erzeugen"};
    const QList<Case> cases{
        {false, false, false, false, false, {"QR-Code für iPhone erzeugen"}},
        {false, true, false, false, false, {"QR-Code wird erzeugt …", "QR-Code für iPhone erzeugen"}},
        {false, false, true, false, false, {"Verbindungsfehler", "QR-Code für iPhone erzeugen"}},
        {false, false, true, true, true, {"Verbindungsfehler", "Altes Pairing widerrufen", "QR-Code für iPhone erzeugen"}},
        // An open offer takes the place of every status row; revoking is offered only while a
        // phone is paired.
        {true, false, true, true, false, {"Pairing-QR-Code"}},
        {true, false, true, true, true, {"Pairing-QR-Code", "Pairing widerrufen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.join(QLatin1Char(',')).toStdString());
        // A new state for each case, so nothing from the case before remains set.
        PairingState p;
        p.serverRunning = true;
        if (c.qr) {
            p.qrImage = pairing::qrCodeImage(QByteArrayLiteral("quillbergcast://pair?payload=x"));
            p.state = pairing::DirectPairingController::State::waiting(QDateTime::currentDateTime());
        }
        if (c.generating) p.state = pairing::DirectPairingController::State::generating();
        if (c.heartbeat) p.lastHeartbeatError = QStringLiteral("Die Pairing-Sitzung ist abgelaufen.");
        p.pairingSessionExpired = c.expired;
        p.paired = c.oldPairing;
        p.pairingHasRelayToken = false;
        link.setPairing(p);
        settle();
        EXPECT_EQ(visibleTexts(names), c.shown);
        if (c.heartbeat && !c.qr) {
            auto* line = need<QLabel>(QStringLiteral("Verbindungsfehler"));
            ASSERT_TRUE(line);
            const QColor shownColour = line->palette().color(QPalette::WindowText);
            // The line counts as red above 192 for red and below 64 for green. Comparing this with
            // the expired flag checks both directions: red after an expired session, another
            // colour for an ordinary connection error.
            EXPECT_EQ(shownColour.red() > 0xc0 && shownColour.green() < 0x40, c.expired) << shownColour.name().toStdString();
        }
    }
    // Revoking with an open offer asks nothing and ends the offer as well.
    click(QStringLiteral("Pairing widerrufen"));
    EXPECT_EQ(link.unpaired, 1);
    EXPECT_EQ(openAlert(), nullptr);
    EXPECT_EQ(labelText(QStringLiteral("Pairing-Status")), QStringLiteral("Kein iPhone gekoppelt"));
}

// The switch and the error text are independent: a running server can show an error at the same
// time. The switch follows published states, and a click on it reaches the link.
TEST_F(ConnectionTest, TheServerSwitchAndItsErrorFollowTheServer) {
    openPage();
    PairingState p;
    p.serverRunning = true;
    p.serverError = QStringLiteral("Der lokale Modus ist deaktiviert, weil der Replay-Schutz nicht verfügbar ist.");
    link.setPairing(p);
    settle();
    EXPECT_TRUE(need<QCheckBox>(QStringLiteral("Server aktiv"))->isChecked());
    EXPECT_EQ(labelText(QStringLiteral("Serverfehler")), *p.serverError);
    click(QStringLiteral("Server aktiv"));
    EXPECT_FALSE(link.pairing().serverRunning);
    // Taken afresh after the click, because the older copy still says that the server runs.
    // Publishing that one would turn the switch on again.
    p = link.pairing();
    p.serverError.reset();
    link.setPairing(p);
    settle();
    EXPECT_EQ(find(QStringLiteral("Serverfehler")), nullptr);
    // "Einrichtung erneut anzeigen" asks the window for the setup assistant.
    click(QStringLiteral("Einrichtung erneut anzeigen"));
    EXPECT_TRUE(connectionWindow->state().state().showingSetupAssistant);
}

// ---- The phone push line ------------------------------------------------------------------------------

TEST_F(ConnectionTest, ThePushLineTellsPairingServiceAndRegistrations) {
    RelayQueues queues(relay);
    const QString sessionID = QStringLiteral("5c0f4a8e-1d2b-4c3d-9e8f-0a1b2c3d4e5f");
    // The double has to know the session, and its tokens match those storePairing() saves, so the
    // later requests are accepted.
    relay.sessions().insert(sessionID, RelayDouble::Session{sessionID, QStringLiteral("session-token"), QStringLiteral("relay-token"),
                                                            QStringLiteral("o"), QDateTime::currentDateTimeUtc().addDays(1)});
    // Writes the pairing into the same store the program reads, metadata first and then the
    // secrets. Each call overwrites the one before. An ASSERT inside a lambda leaves only the
    // lambda, so the test would go on with a failure recorded.
    auto storePairing = [&](const QString& rendezvous, std::optional<QString> relayToken) {
        pairing::DirectPairingMetadata metadata;
        metadata.protocolVersion = 2;
        metadata.rendezvousURL = rendezvous;
        metadata.sessionID = sessionID;
        metadata.pairedAt = QDateTime::currentDateTimeUtc();
        pairing::DirectPairingStore::saveMetadata(metadata);
        ASSERT_TRUE(pairing::DirectPairingStore::saveSecrets(
            {QStringLiteral("session-token"), QString(43, QLatin1Char('A')), QStringLiteral("access"), relayToken}));
    };
    // Makes the double the default relay. A pairing whose address differs from it is reported as a
    // private relay without push messages.
    platform::Settings::shared().setString(QString::fromLatin1(server::relay::kDefaultHandshakeURLKey), relay.baseText());

    EXPECT_EQ(run(pushStatusLine()), QStringLiteral("Kein iPhone gekoppelt."));
    storePairing(QStringLiteral("https://anderes-relay.test"), QStringLiteral("relay-token"));
    EXPECT_EQ(run(pushStatusLine()), QStringLiteral("Private Relay: Push-Mitteilungen sind deaktiviert."));
    storePairing(relay.baseText(), std::nullopt);
    EXPECT_EQ(run(pushStatusLine()), QStringLiteral("Push-Status nicht erreichbar: Relay-Zugang fehlt."));
    EXPECT_TRUE(relay.log().isEmpty()) << "none of these asks the service";

    storePairing(relay.baseText(), QStringLiteral("relay-token"));
    struct Case {
        bool configured;
        qint64 registered;
        QString line;
    };
    // The third case has five registered phones and still reports the missing configuration, so
    // that is decided before the number is looked at.
    for (const Case& c : {Case{true, 0, QStringLiteral("APNs bereit · 0 iPhone(s) registriert.")},
                          Case{true, 2, QStringLiteral("APNs bereit · 2 iPhone(s) registriert.")},
                          Case{false, 5, QStringLiteral("Der Handshake-Dienst ist noch nicht für APNs konfiguriert.")}}) {
        queues.session(sessionID).pushConfigured = c.configured;
        queues.session(sessionID).pushRegistered = c.registered;
        EXPECT_EQ(run(pushStatusLine()), c.line);
    }
    // An error from the service becomes part of the line, behind the prefix that also introduces
    // the missing relay token.
    relay.setFault(QStringLiteral("GET /api/v1/relay/sessions/{id}/push-devices"), answer(500, R"({"error":"apns_down"})"));
    EXPECT_EQ(run(pushStatusLine()), QStringLiteral("Push-Status nicht erreichbar: Handshake-Server: apns_down"));
}

// Runs the real controller and server behind the page, with the relay double in between and the
// test playing the phone. The steps depend on each other: sign in, start the server, wait for the
// restore, make an offer, claim it, and revoke it.
TEST_F(ConnectionTest, TheProgramsControllerPairsWithAPhoneThatClaimsTheCodeAtTheRelay) {
    server::relay::PairingTiming timing;
    // Short intervals make the controller notice the claim quickly. They are set before the
    // controller is created, and TearDown() restores the defaults.
    timing.relayPollInterval = std::chrono::milliseconds(40);
    timing.heartbeatInterval = std::chrono::milliseconds(200);
    server::relay::setPairingTiming(timing);
    relay.setOfferLifetime(120);
    ControllerLink program;
    openPage(&program);

    // With the server stopped the controller refuses an offer, in its own words.
    click(QStringLiteral("QR-Code für iPhone erzeugen"));
    EXPECT_EQ(labelText(QStringLiteral("Pairing-Status")), QStringLiteral("Der Server auf diesem Computer ist nicht aktiv. Bitte zuerst den Server starten."));
    EXPECT_EQ(find(QStringLiteral("Pairing-QR-Code")), nullptr);

    // Signed in at the relay through the page, the server switched on there.
    signInAs(QStringLiteral("anna"), QStringLiteral("member"));
    ASSERT_TRUE(cs().relayAccount.has_value()) << cs().relayAccountStatus.value_or(QString()).toStdString();
    click(QStringLiteral("Server aktiv"));
    ASSERT_TRUE(program.apiServer->isRunning());
    // Attaching to the server also starts the restore of a stored pairing. The test waits for its
    // end, so that the restore and the new offer do not overlap.
    ASSERT_TRUE(pumpUntil([&] { return program.controller.pairingRestoreCompleted(); }));
    EXPECT_TRUE(need<QCheckBox>(QStringLiteral("Server aktiv"))->isChecked());

    click(QStringLiteral("QR-Code für iPhone erzeugen"));
    ASSERT_TRUE(pumpUntil([&] { return find(QStringLiteral("Pairing-QR-Code")) != nullptr; }))
        << labelText(QStringLiteral("Pairing-Status")).toStdString();
    EXPECT_EQ(labelText(QStringLiteral("Pairing-Status")), QStringLiteral("Warte auf iPhone …"));
    // Taken from the controller, because the claim needs the offer's id, secret and relay address,
    // which the page shows only inside the picture.
    const auto payload = program.controller.qrPayload();
    ASSERT_TRUE(payload.has_value());
    // The expiry is a real one here, so the expected text is computed with the same locale format
    // and not written down.
    const QString until = QLocale().toString(QDateTime::fromMSecsSinceEpoch(payload->expiresAt).toLocalTime().time(), QLocale::ShortFormat);
    EXPECT_EQ(labelText(QStringLiteral("Gültig bis")), QStringLiteral("Gültig bis ") + until);

    // The phone scans the code and claims the offer at the relay named in it, as the phone does:
    // authorised by the hash of the offer's secret. The page follows the controller.
    ASSERT_TRUE(pumpUntil([&] { return count("GET /api/v1/pairing/offers/{id}") >= 1; }));
    const QUrl claimURL = server::relay::appendingPath(QUrl(payload->rendezvousURL),
                                                       QStringLiteral("api/v1/pairing/offers/") + payload->offerID + QStringLiteral("/claim"));
    const auto claimed = run(server::relay::sendJSON(claimURL, "POST", QJsonObject{{"deviceName", "Testphone"}},
                                                     pairing::sha256HexOfString(payload->secret)));
    // Says only that the relay accepted the claim. The controller learns of it at a later poll,
    // which is why the page's text is waited for next.
    ASSERT_TRUE(claimed.ok()) << claimed.error().description().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return labelText(QStringLiteral("Pairing-Status")) == QStringLiteral("Verbunden mit Testphone"); }))
        << labelText(QStringLiteral("Pairing-Status")).toStdString();
    // The claimed code is used up: the block gives way to the status rows with the phone's name.
    EXPECT_EQ(find(QStringLiteral("Pairing-QR-Code")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Altes Pairing widerrufen")), nullptr);
    EXPECT_TRUE(labelText(QStringLiteral("Hinweis Relay-Adresse")).startsWith(QStringLiteral("Diese Adresse gilt für neue Pairing-QR-Codes.")));
    // Loaded from the store and not from the controller, so this proves that the pairing would be
    // found again later. The relay token marks it as a relay pairing.
    const auto stored = pairing::DirectPairingStore::load();
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->relayToken.has_value());

    // A relay pairing may switch to the relay mode; the page does not refuse it.
    click(QStringLiteral("Relay"));
    EXPECT_EQ(openAlert(), nullptr);

    // Revoking, reached through a new offer, ends the pairing and the offer without a question.
    click(QStringLiteral("QR-Code für iPhone erzeugen"));
    // This button exists only while a code is open and a phone is paired, so waiting for it also
    // waits for the new offer.
    ASSERT_TRUE(pumpUntil([&] { return find(QStringLiteral("Pairing widerrufen")) != nullptr; }));
    click(QStringLiteral("Pairing widerrufen"));
    ASSERT_TRUE(pumpUntil([&] { return labelText(QStringLiteral("Pairing-Status")) == QStringLiteral("Kein iPhone gekoppelt"); }));
    EXPECT_EQ(find(QStringLiteral("Pairing-QR-Code")), nullptr);
    // Revoking has to remove the stored pairing too; otherwise the next start would restore it.
    EXPECT_FALSE(pairing::DirectPairingStore::load().has_value());
    // The note returns to its first form once the page sees the phone as unpaired. The extra
    // output tells a controller that is still paired from a page that has not followed.
    EXPECT_TRUE(pumpUntil([&] { return labelText(QStringLiteral("Hinweis Relay-Adresse")).startsWith(QStringLiteral("Trage hier die HTTPS-Adresse")); }))
        << labelText(QStringLiteral("Hinweis Relay-Adresse")).toStdString() << " / paired: " << program.controller.isPaired()
        << " / state: " << program.controller.state().statusText().toStdString();
    click(QStringLiteral("Server aktiv"));
    EXPECT_FALSE(program.apiServer->isRunning());
    EXPECT_FALSE(need<QCheckBox>(QStringLiteral("Server aktiv"))->isChecked());
}

// The relay double as a program of its own, as the phone's tests run it: started here, reached
// over its control routes, stopped by its pid.
TEST_F(ConnectionTest, AgainstTheRelayDoubleProgramTheCheckAndTheSignInWork) {
    // A folder of its own keeps the program's certificate apart from that of the double started in
    // SetUp().
    const QString doubleFolder = folder.file(QStringLiteral("relay-program"));
    ASSERT_TRUE(QDir().mkpath(doubleFolder));
    QProcess program;
    program.setProgram(QStringLiteral(QBC_RELAY_DOUBLE_PROGRAM));
    // Port 0 lets the system choose a free port. The program reports the choice on its first line
    // of output, so parallel runs do not collide.
    program.setArguments({QStringLiteral("--folder"), doubleFolder, QStringLiteral("--port"), QStringLiteral("0")});
    // Keeps error output out of the stream that is searched for the ready line.
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start();
    ASSERT_TRUE(program.waitForStarted(10000));
    const qint64 pid = program.processId();
    QByteArray out;
    // The output is collected across reads, since a line may arrive in pieces. The wait also ends
    // when the program exits, so a failed start is noticed at once and not after the timeout.
    ASSERT_TRUE(pumpUntil([&] {
        out += program.readAllStandardOutput();
        return out.contains('\n') || program.state() == QProcess::NotRunning;
    })) << program.readAllStandardError().constData();
    ASSERT_TRUE(out.startsWith("ready ")) << out.constData();
    // Skips the six characters of "ready " and trims the line end, so "ready 40123" gives port
    // 40123.
    const QString base = QStringLiteral("https://127.0.0.1:") + QString::fromLatin1(out.mid(6).trimmed());
    // This program has a certificate of its own, so the one trusted in SetUp() does not cover it.
    ASSERT_TRUE(platform::http::trustCertificateAuthorities(doubleFolder + QStringLiteral("/relay-double.pem")).ok());
    // Sends a request to the program and waits for the answer. It takes the place of the direct
    // calls on the in-process double, which cannot reach into another process.
    auto control = [&](const char* method, const QString& path, std::optional<QJsonObject> body = std::nullopt) {
        return run(server::relay::sendJSON(QUrl(base + path), method, body));
    };
    ASSERT_TRUE(control("POST", QStringLiteral("/_double/accounts"),
                        QJsonObject{{"username", "chef"}, {"password", "korrekt-pferd-batterie"}, {"role", "admin"}})
                    .ok());

    // The line break at the end stays in the setting. The check and the sign-in both have to trim
    // it.
    setRelayAddress(base + QStringLiteral("\n"));
    openPage();
    click(QStringLiteral("Verbindung prüfen"));
    waitForTasks();
    EXPECT_EQ(takeRelayAlert(), QStringLiteral("Relay erreichbar."));
    // Status 200 with an HTML page: the status alone must not count as healthy.
    ASSERT_TRUE(control("POST", QStringLiteral("/_double/fault"),
                        QJsonObject{{"route", "GET /health"}, {"status", 200}, {"body", "<!DOCTYPE html><title>502</title>"}})
                    .ok());
    click(QStringLiteral("Verbindung prüfen"));
    waitForTasks();
    EXPECT_EQ(takeRelayAlert(), kInvalidHealth);

    type(QStringLiteral("Benutzername"), QStringLiteral("chef"));
    type(QStringLiteral("Kennwort (mindestens 12 Zeichen)"), QStringLiteral("korrekt-pferd-batterie"));
    click(QStringLiteral("Relay-Konto anmelden"));
    waitForTasks();
    EXPECT_EQ(cs().relayAccountStatus, QStringLiteral("Angemeldet als chef."));
    EXPECT_EQ(labelText(QStringLiteral("Rolle")), QStringLiteral("Administrator"));
    // The expected five entries are two health checks, the sign-in and the two lists. The control
    // requests made by the test are not among them.
    const auto logged = control("GET", QStringLiteral("/_double/log"));
    ASSERT_TRUE(logged.ok());
    QStringList routes;
    for (const QJsonValue& entry : QJsonDocument::fromJson(*logged).array()) routes << entry.toObject().value("route").toString();
    // The administrator's two lists are asked for at once, in either order.
    ASSERT_EQ(routes.size(), 5) << routes.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(routes.mid(0, 3), (QStringList{"GET /health", "GET /health", "POST /api/v1/auth/login"}));
    // Sorted before comparing, because which of the two list requests arrives first is not fixed.
    QStringList lists = routes.mid(3);
    lists.sort();
    EXPECT_EQ(lists, (QStringList{"GET /api/v1/admin/accounts", "GET /api/v1/admin/invitations"}));

    ASSERT_TRUE(testing_support::signalProcess(pid, SIGTERM));
    EXPECT_TRUE(program.waitForFinished(10000));
    // On Unix, QProcess reports a process killed by a signal it does not handle as crashed. A
    // normal exit therefore shows that the program caught SIGTERM and ended by itself.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
}
