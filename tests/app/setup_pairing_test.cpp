// The setup assistant on the program's runtime pairs a phone on the local network: the phone
// (the protocol's test client in tests/direct, a process of its own) reads the offer from the QR
// code's link, claims it at the listener and then makes a sealed call, and the assistant says the
// phone is paired.

#include "runtime_fixture.h"

#include "common/testing.h"
#include "harness/pairing_constants.h"
#include "server/api_server.h"
#include "ui/common/ui_testing.h"
#include "ui/kit/segmented_picker.h"
#include "ui/setup/setup_assistant_sheet.h"

#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

namespace {

// Claims the offer of the link and asks for the recordings through the sealed channel, as a phone
// does once paired; prints the claim's status, the sealed answer's status and the server's name.
const char* const kPhone = R"(
import json, sys, time
sys.path.insert(0, sys.argv[1])
from phone_client import Phone, parse_link
phone = Phone(json.loads(sys.argv[2]), int(sys.argv[3]))
claim = phone.claim(parse_link(sys.argv[4]), "Testphone")
print(claim.status)
if claim.status == 200:
    # The program takes the claim up within half a second and only then accepts the token.
    deadline = time.monotonic() + 10
    while True:
        reply, answer = phone.rpc("GET", "/api/v1/recordings")
        status = answer["status"] if answer else reply.status
        if status != 401 or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    print(status)
    print(phone.server_name)
)";

class SetupPairingTest : public app_testing::RuntimeTest {
protected:
    void TearDown() override {
        if (sheet) delete sheet;
        parent.reset();
        RuntimeTest::TearDown();
    }
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        QTest::qWait(20);
    }

    std::unique_ptr<QWidget> parent;
    QPointer<ui::setup::SetupAssistantSheet> sheet;
};

}  // namespace

TEST_F(SetupPairingTest, ThePhonePairsOnTheLocalNetworkWithTheAssistantsQRCode) {
    // The local-network listener on a loopback port of its own, not advertised.
    const quint16 directPort = testing_support::reservedLoopbackPort();
    ASSERT_NE(directPort, 0);
    server::direct::ListenerSettings listener = runtime->server().directListenerSettings();
    listener.address = QHostAddress(QHostAddress::LocalHost);
    listener.port = directPort;
    listener.advertise = false;
    runtime->server().setDirectListenerSettings(listener);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return windowLink->pairing().restoreCompleted && windowLink->pairing().serverRunning; }, 20000));

    parent = std::make_unique<QWidget>();
    parent->resize(900, 700);
    parent->show();
    sheet = ui::setup::presentSetupAssistant(parent.get(), *windowLink, [] {}, [] {});
    QTest::qWait(20);
    auto* mode = ui_testing::findVisible<ui::kit::SegmentedPicker>(QStringLiteral("Verbindungsart"));
    ASSERT_NE(mode, nullptr);
    click(mode->button(QStringLiteral("local")));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return runtime->server().isDirectListening(); }, 10000))
        << runtime->server().lastErrorText().toStdString();

    click(ui_testing::findVisible<QPushButton>(QStringLiteral("Pairing-QR-Code erzeugen")));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return windowLink->pairing().qrPayload.has_value(); }, 20000))
        << windowLink->pairing().state.statusText().toStdString();
    const auto offer = *windowLink->pairing().qrPayload;
    EXPECT_EQ(offer.transportMode, QStringLiteral("local"));
    const auto link = offer.pairingURL();
    ASSERT_TRUE(link.ok());

    QProcess phone;
    phone.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kPhone), testing_support::sourcePath(QStringLiteral("tests/direct")),
                                            QString::fromUtf8(harness::pairingConstantsJSON()), QString::number(directPort), *link});
    ASSERT_TRUE(testing_support::pumpUntil([&] { return phone.state() == QProcess::NotRunning; }, 60000));
    const QStringList lines = QString::fromUtf8(phone.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('|')).toStdString() << phone.readAllStandardError().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("200")) << "the claim";
    EXPECT_EQ(lines[1], QStringLiteral("200")) << "the sealed call with the pairing's token";
    EXPECT_EQ(lines[2], offer.macName);

    ASSERT_TRUE(testing_support::pumpUntil([&] { return windowLink->pairing().paired; }, 10000));
    EXPECT_TRUE(testing_support::pumpUntil(
        [] {
            return ui_testing::findVisible(
                       QStringLiteral("Das iPhone ist mit diesem Computer verbunden. Du kannst mit den optionalen Einrichtungsschritten fortfahren.")) !=
                   nullptr;
        },
        5000))
        << "the assistant says the phone is paired";
}
