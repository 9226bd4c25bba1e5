/*
 * Checks the in-memory keychain that test programs use and the one that reaches the Secret Service
 * over D-Bus. A lookup returns a result around an optional: a missing item is a success without a
 * value, an unreachable service is an error. The Secret Service tests use either an address where
 * nothing listens or a private bus and keyring daemon started by the fixture. The address travels
 * through the process environment, and the static disconnect() drops the connection before a test
 * moves to another bus.
 */
#include "common/memory_keychain.h"
#include "common/testing.h"
#include "platform/keychain/keychain.h"
#include "platform/keychain/secret_service_keychain.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

using testing_support::InMemoryKeychain;
using platform::Keychain;
using platform::SecretServiceKeychain;

namespace {

// Every file under the test's XDG root, searched for the bytes of a secret.
bool anyFileContains(const QByteArray& needle) {
    // Hidden entries are included because a secret written to a dot file or dot folder would
    // otherwise be overlooked.
    QDirIterator it(testing_support::xdgRoot(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        // Compares raw bytes, so only a secret written verbatim is found. A file that cannot be
        // opened is passed over and counts as not containing it.
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) return true;
    }
    return false;
}

}  // namespace

TEST(InMemoryKeychain, StoresReplacesAndRemovesPerServiceAndAccount) {
    InMemoryKeychain k;
    EXPECT_FALSE(k.get("svc", "a")->has_value());
    // The explicit length keeps the NUL inside the value: three letters, the NUL and four more
    // characters make 8 bytes. Without it the array would end after "one".
    ASSERT_TRUE(k.set("svc", "a", QByteArray("one\0two+", 8)).ok());
    ASSERT_TRUE(k.set("svc", "b", "other").ok());
    ASSERT_TRUE(k.set("svc", "a", QByteArray("three", 5)).ok());
    // Three writes to two accounts leave two items, because the second write to "a" replaced the
    // first.
    EXPECT_EQ(k.itemCount(), 2);
    EXPECT_EQ(**k.get("svc", "a"), QByteArray("three"));
    EXPECT_FALSE(k.get("other-svc", "a")->has_value());
    ASSERT_TRUE(k.remove("svc", "a").ok());
    ASSERT_TRUE(k.remove("svc", "a").ok()) << "removing a missing item is not an error";
    EXPECT_FALSE(k.get("svc", "a")->has_value());
    EXPECT_EQ(k.text("svc", "b"), QStringLiteral("other"));
}

TEST(InMemoryKeychain, TextIsNoneForBytesThatAreNotUtf8) {
    InMemoryKeychain k;
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so this value can be stored but not
    // read as text.
    ASSERT_TRUE(k.set("svc", "a", QByteArray("\xff\xfe", 2)).ok());
    EXPECT_FALSE(k.text("svc", "a").has_value());
    ASSERT_TRUE(k.set("svc", "a", QStringLiteral("schlüssel").toUtf8()).ok());
    EXPECT_EQ(k.text("svc", "a"), QStringLiteral("schlüssel"));
}

TEST(InMemoryKeychain, UnavailableKeychainFailsWithGermanErrorAndKeepsNothing) {
    InMemoryKeychain k;
    k.setAvailable(false);
    auto stored = k.set("svc", "a", "secret");
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().code, QString::fromLatin1(Keychain::kUnavailable));
    EXPECT_TRUE(stored.errorMessage().startsWith(QStringLiteral("Das Geheimnis konnte nicht im Schlüsselbund gespeichert werden")));
    EXPECT_FALSE(k.get("svc", "a").ok());
    EXPECT_FALSE(k.text("svc", "a").has_value());
    k.setAvailable(true);
    // The refused write was dropped, not queued: once the keychain is available again it is still
    // empty.
    EXPECT_EQ(k.itemCount(), 0);
}

TEST(SharedKeychain, TestProgramsUseAnInMemoryKeychain) {
    // The test main installs one, so no test ever touches the user's desktop keychain.
    EXPECT_NE(dynamic_cast<InMemoryKeychain*>(&Keychain::shared()), nullptr);
    auto fresh = testing_support::useInMemoryKeychain();
    EXPECT_EQ(&Keychain::shared(), fresh.get());
}

TEST(SecretServiceKeychain, WithoutSessionBusStoringFailsClearlyAndWritesNothing) {
    testing_support::TempFolder dir;
    // Points at a socket path in a fresh folder where nothing listens, so connecting fails. The
    // variable holds for the whole process and outlives this test, which is why the tests that
    // need a bus set their own address.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName("unix:path=" + dir.file("no-bus")));
    SecretServiceKeychain k;
    const QByteArray secret = "sk-this-must-not-land-on-disk";
    auto stored = k.set("org.quillbergcast.app.test", "acct", secret);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().code, QString::fromLatin1(Keychain::kUnavailable));
    EXPECT_EQ(stored.errorMessage(),
              QStringLiteral("Das Geheimnis konnte nicht im Schlüsselbund gespeichert werden: Es läuft kein "
                             "Schlüsselbund-Dienst (Secret Service, etwa GNOME-Schlüsselbund oder KWallet) in dieser Sitzung."));
    auto read = k.get("org.quillbergcast.app.test", "acct");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, QString::fromLatin1(Keychain::kUnavailable));
    EXPECT_FALSE(k.text("org.quillbergcast.app.test", "acct").has_value());
    EXPECT_FALSE(anyFileContains(secret));
}

TEST(SecretServiceKeychain, WithoutSessionBusALookupFailureIsLoggedOncePerConnection) {
    testing_support::TempFolder dir;
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName("unix:path=" + dir.file("no-bus")));
    // An earlier test in this process may already have used up the one message of its connection,
    // so the count has to start from a new one.
    SecretServiceKeychain::disconnect();
    // Static, because a message handler is a plain function pointer and its lambda can capture
    // nothing. Being static it also survives a repeated run of the test, hence the clear().
    static QStringList lines;
    lines.clear();
    // Every kind of message counts: debug lines are printed too unless the person turned them off.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        // While this handler is installed other messages are swallowed; the filter keeps unrelated
        // Qt output out of the count.
        if (message.contains(QLatin1String("Secret Service"))) lines.append(message);
    });
    SecretServiceKeychain k;
    // As a start looks up the secrets of its several services.
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(k.get(QStringLiteral("org.quillbergcast.app.test%1").arg(i), "acct").ok());
    // A failing write on the same connection must not add a second line either: seven lookups and
    // one write give one message.
    EXPECT_FALSE(k.set("org.quillbergcast.app.test", "acct", "x").ok());
    qInstallMessageHandler(previous);
    EXPECT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    SecretServiceKeychain::disconnect();
}

// A private session bus with a Secret Service of its own (gnome-keyring with a fresh, unlocked
// login keyring under the test's temporary home), stopped through the process handles.
class PrivateSecretService : public ::testing::Test {
protected:
    // The order matters: the bus must print its address before the keyring daemon and the keychain
    // can use it. A skip or a failed assertion here still leads to TearDown, so that must cope
    // with processes that were not started.
    void SetUp() override {
        const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (dbus.isEmpty() || keyring.isEmpty()) GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon missing";
        // No service folders: nothing is started on demand when the keychain service is gone.
        QFile config(m_dir.file("bus.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QByteArray(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:path=") + QFile::encodeName(m_dir.file("bus")) +
            QByteArray("</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                       "<allow own=\"*\"/></policy></busconfig>\n"));
        // Closing flushes the buffered text to disk before the daemon reads it.
        config.close();
        // With --nofork the daemon stays the child process itself, so killing m_bus really ends
        // it. The address goes to standard output, where the lines below read it.
        m_bus.start(dbus, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
        ASSERT_TRUE(m_bus.waitForStarted(5000));
        ASSERT_TRUE(m_bus.waitForReadyRead(5000));
        const QByteArray address = m_bus.readLine().trimmed();
        ASSERT_FALSE(address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
        m_keyring.setProcessEnvironment(env);
        // Merged, so that the failure message further down shows the daemon's error output too.
        m_keyring.setProcessChannelMode(QProcess::MergedChannels);
        m_keyring.start(keyring, {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        ASSERT_TRUE(m_keyring.waitForStarted(5000));
        // The daemon takes the password from standard input up to its end. A trailing newline is
        // left out because it would belong to the password, and closing the channel below marks
        // the end.
        m_keyring.write("test-password");
        m_keyring.waitForBytesWritten(5000);
        m_keyring.closeWriteChannel();

        // Wait until the service answers on the bus.
        QDeadlineTimer deadline(10000);
        for (;;) {
            // No item named "probe" is stored, so a success without a value is the sign that the
            // service is up. At 50 ms between tries, the ten seconds allow at most about 200 of
            // them.
            auto probe = m_keychain.get("org.quillbergcast.app.test", "probe");
            if (probe.ok()) break;
            ASSERT_FALSE(deadline.hasExpired()) << probe.errorMessage().toStdString() << "\n"
                                                << m_keyring.readAll().toStdString();
            QThread::msleep(50);
        }
    }
    void TearDown() override {
        SecretServiceKeychain::disconnect();
        // The keyring goes first because it is a client of the bus.
        for (QProcess* p : {&m_keyring, &m_bus}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    void stopKeyringService() {
        m_keyring.kill();
        // Waits for the process to be gone, so that the next keychain call cannot still be
        // answered by it.
        m_keyring.waitForFinished(5000);
    }

    // Declared before the processes and therefore destroyed after them: the bus socket and its
    // configuration lie in this folder.
    testing_support::TempFolder m_dir;
    QProcess m_bus, m_keyring;
    SecretServiceKeychain m_keychain;
};

TEST_F(PrivateSecretService, RoundTripsBinarySecretsAndReplacesInPlace) {
    const QString service = QStringLiteral("org.quillbergcast.app.Mac.llm-provider");
    // Eight bytes chosen to expose a lossy encoding: characters that Base64 also uses, a NUL, and
    // 0xff, which is not valid UTF-8.
    const QByteArray binary("a+b/c=\0\xff", 8);
    ASSERT_TRUE(m_keychain.set(service, "openai", binary).ok());
    ASSERT_TRUE(m_keychain.set(service, "gemini", "g-key").ok());
    EXPECT_EQ(**m_keychain.get(service, "openai"), binary);

    ASSERT_TRUE(m_keychain.set(service, "openai", "replaced").ok());
    EXPECT_EQ(m_keychain.text(service, "openai"), QStringLiteral("replaced"));
    // Both accounts share one service name, so replacing or removing one must match on the account
    // as well and leave the other alone.
    EXPECT_EQ(m_keychain.text(service, "gemini"), QStringLiteral("g-key"));
    EXPECT_FALSE(m_keychain.get(QStringLiteral("other.service"), "openai")->has_value());

    ASSERT_TRUE(m_keychain.remove(service, "openai").ok());
    EXPECT_FALSE(m_keychain.get(service, "openai")->has_value());
    EXPECT_TRUE(m_keychain.remove(service, "openai").ok());
    EXPECT_EQ(m_keychain.text(service, "gemini"), QStringLiteral("g-key"));
}

TEST_F(PrivateSecretService, ServiceGoneMidSessionFailsWithoutFallback) {
    ASSERT_TRUE(m_keychain.set("org.quillbergcast.app.test", "a", "before").ok());
    stopKeyringService();
    // Only the keyring is dead while the bus still runs, a different failure from having no bus,
    // yet it must give the same error code.
    auto stored = m_keychain.set("org.quillbergcast.app.test", "a", "after-the-service-went-away");
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().code, QString::fromLatin1(Keychain::kUnavailable));
    // The read has to fail too; handing out the earlier "before" would hide that the service is
    // gone.
    EXPECT_FALSE(m_keychain.get("org.quillbergcast.app.test", "a").ok());
    EXPECT_FALSE(anyFileContains("after-the-service-went-away"));
}
