// A second start of the program hands its links to the running one and ends; the running one
// reads each link by the rules of the program's scheme.

#include "app/main_window_link.h"
#include "common/testing.h"
#include "platform/paths.h"
#include "ui/window/url_scheme.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Starts the real program with these arguments; it must end on its own, with status 0.
void secondStart(const QStringList& arguments, const QString& activationToken = QString()) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    if (activationToken.isEmpty()) env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    else env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), activationToken);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Were the hand-over to fail, the child would start a back end: keep it off the real port.
    env.insert(QStringLiteral("QBC_API_PORT"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(QBC_PROGRAM), arguments);
    ASSERT_TRUE(child.waitForStarted());
    // The first program answers from this event loop, so the loop turns while the child waits.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return child.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}

}  // namespace

TEST(SingleInstanceTest, ASecondStartHandsItsLinksToTheFirst) {
    app::SingleInstance first;
    ASSERT_TRUE(first.listen());
    QList<QStringList> received;
    QObject::connect(&first, &app::SingleInstance::received, [&](const QStringList& links) { received << links; });

    const QString id = QStringLiteral("5A1B7C3D-0E2F-4A6B-8C9D-0E1F2A3B4C5D");
    using K = ui::UrlAction::Kind;
    struct Case {
        QString link;
        K kind;
        QString value;  // the recording id or the relay state
    } cases[] = {
        {QStringLiteral("quillbergcastmac://recording/") + id, K::selectRecording, id},
        {QStringLiteral("quillbergcastmac://recording/") + id.toLower(), K::selectRecording, id},
        {QStringLiteral("quillbergcastmac://recording/") + id + QStringLiteral("/extra/parts"), K::selectRecording, id},
        {QStringLiteral("quillbergcastmac://recording"), K::ignore, {}},
        {QStringLiteral("QUILLBERGCASTMAC://recording/") + id, K::ignore, {}},
        {QStringLiteral("quillbergcastmac://RECORDING/") + id, K::ignore, {}},
        {QStringLiteral("quillbergcastmac://relay-setup?state=one&state=two"), K::relayState, QStringLiteral("one")},
        {QStringLiteral("quillbergcastmac://relay-setup?state="), K::relayState, QString()},
    };
    for (const auto& c : cases) {
        received.clear();
        secondStart({c.link});
        ASSERT_EQ(received.size(), 1) << c.link.toStdString();
        ASSERT_EQ(received[0], QStringList{c.link});
        const ui::UrlAction action = ui::parseAppUrl(received[0][0]);
        EXPECT_EQ(action.kind, c.kind) << c.link.toStdString();
        if (c.kind == K::selectRecording) { EXPECT_EQ(action.recordingID, QUuid::fromString(c.value)); }
        if (c.kind == K::relayState) { EXPECT_EQ(action.state, c.value); }
    }

    // A start without links only asks the first program for its window.
    received.clear();
    secondStart({});
    ASSERT_EQ(received.size(), 1);
    EXPECT_TRUE(received[0].isEmpty());
}

// While the first program is still starting, a later start's links are held, unanswered: the
// later start waits, and once the first program delivers them it gets them and the later start
// its answer.
TEST(SingleInstanceTest, LinksOfAStartWhileTheFirstIsStillStartingAreHeldUntilItIsReady) {
    app::SingleInstance first;
    first.holdLinks();
    ASSERT_TRUE(first.listen());
    QList<QStringList> received;
    QObject::connect(&first, &app::SingleInstance::received, [&](const QStringList& links) { received << links; });
    const QString link = QStringLiteral("quillbergcastmac://recording/5A1B7C3D-0E2F-4A6B-8C9D-0E1F2A3B4C5D");

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QBC_API_PORT"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(QBC_PROGRAM), {link});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(testing_support::pumpUntil([&] { return first.holdsLinks(); }, 20000));
    // Held: nothing opened, the later start still waiting for its answer.
    testing_support::pumpUntil([] { return false; }, 50);
    EXPECT_TRUE(received.isEmpty());
    EXPECT_EQ(child.state(), QProcess::Running);

    first.deliverHeldLinks();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0], QStringList{link});
    ASSERT_TRUE(testing_support::pumpUntil([&] { return child.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    EXPECT_FALSE(first.holdsLinks());
    // From now on links are delivered as they come.
    received.clear();
    secondStart({link});
    ASSERT_EQ(received.size(), 1);
}

TEST(SingleInstanceTest, TheActivationTokenOfALaterStartComesAlongAndIsNoLink) {
    app::SingleInstance first;
    ASSERT_TRUE(first.listen());
    QList<QPair<QStringList, QString>> received;
    QObject::connect(&first, &app::SingleInstance::received,
                     [&](const QStringList& links, const QString& token) { received.append({links, token}); });
    const QString link = QStringLiteral("quillbergcastmac://recording/5A1B7C3D-0E2F-4A6B-8C9D-0E1F2A3B4C5D");
    struct Case {
        QString token, expected;
    } cases[] = {
        {QStringLiteral("wayland-token_0123:abc"), QStringLiteral("wayland-token_0123:abc")},
        {QString(), QString()},
        // A token with a line break or spaces could be taken for a link: it is not sent.
        {QStringLiteral("a\nquillbergcastmac://recording/x"), QString()},
        {QStringLiteral("mit leerzeichen"), QString()},
    };
    for (const auto& c : cases) {
        received.clear();
        secondStart({link}, c.token);
        ASSERT_EQ(received.size(), 1) << c.token.toStdString();
        EXPECT_EQ(received[0].first, QStringList{link});
        EXPECT_EQ(received[0].second, c.expected);
    }
}

TEST(SingleInstanceTest, ASocketFileLeftByACrashedRunIsTakenOver) {
    // A crashed run leaves its socket file behind, and nobody answers there.
    QLocalServer::removeServer(app::SingleInstance::socketPath());
    QFile left(app::SingleInstance::socketPath());
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.close();
    EXPECT_FALSE(app::SingleInstance::handOver({}, 500));
    app::SingleInstance first;
    EXPECT_TRUE(first.listen());
    secondStart({});
}

TEST(SingleInstanceTest, ItsFolderAndSocketAreTheUsersAlone) {
    // A folder an older build left at 0755 is narrowed.
    const QString folder = platform::paths::runtimeFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                  QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
    app::SingleInstance instance;
    ASSERT_TRUE(instance.listen());
    const auto mode = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return static_cast<int>(st.st_mode & 07777);
    };
    EXPECT_EQ(mode(folder), 0700);
    EXPECT_EQ(mode(app::SingleInstance::socketPath()) & 077, 0);
}
