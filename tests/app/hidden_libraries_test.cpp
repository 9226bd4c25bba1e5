// The program without one of the libraries it opens at a feature's first use (FFmpeg, text
// recognition, the secret service), hidden behind a broken copy first in the library path: it
// starts, serves the API and ends on SIGTERM as usual. Without the secret service the keychain
// says why in German at its first use (the start asks it for the sign-in tokens).

#include "common/hidden_library.h"
#include "common/testing.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <gtest/gtest.h>
#include <csignal>

extern "C" {
#include <libavformat/version_major.h>
}
#include <tesseract/version.h>

using namespace testing_support;

namespace {

struct Hidden {
    QString soname;
    BrokenLibrary kind;
    const char* saidOnStart;  // what the program's output must hold, or null
};

class HiddenLibraries : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        m_previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_root.path()));
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_previous); }

    TempFolder m_root, m_libraries;
    QByteArray m_previous;
};

Hidden hidden(int which) {
    switch (which) {
    case 0: return {QStringLiteral("libavformat.so.%1").arg(LIBAVFORMAT_VERSION_MAJOR), BrokenLibrary::lackingFunctions, nullptr};
    case 1: return {QStringLiteral("libtesseract.so.%1").arg(TESSERACT_MAJOR_VERSION), BrokenLibrary::notALibrary, nullptr};
    default:
        return {QStringLiteral("libsecret-1.so.0"), BrokenLibrary::notALibrary,
                "Der Schlüsselbund ist nicht erreichbar: Die Bibliothek „libsecret-1.so.0“ ist nicht installiert oder kann nicht "
                "geladen werden."};
    }
}

}  // namespace

TEST_P(HiddenLibraries, TheProgramStartsServesAndEnds) {
    const Hidden h = hidden(GetParam());
    ASSERT_TRUE(hideLibrary(m_libraries.path(), h.soname, h.kind, QStringLiteral(QBC_EMPTY_LIBRARY)));
    QProcessEnvironment env = withLibraryFolderFirst(QProcessEnvironment::systemEnvironment(), m_libraries.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString port = freeLoopbackPort();
    env.insert(QStringLiteral("QBC_API_PORT"), port);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(QBC_PROGRAM), {});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    const auto waitFor = [&](const QByteArray& text) {
        QDeadlineTimer deadline(30000);
        while (!out.contains(text) && child.state() == QProcess::Running && !deadline.hasExpired()) {
            child.waitForReadyRead(200);
            out += child.readAll();
        }
        return out.contains(text);
    };
    ASSERT_TRUE(waitFor("is running")) << h.soname.toStdString() << ":\n" << out.toStdString();
    const QByteArray health = loopbackGet(static_cast<quint16>(port.toUInt()), "/api/v1/health");
    EXPECT_TRUE(health.startsWith("HTTP/1.1 200 OK")) << health.toStdString();
    if (h.saidOnStart) { EXPECT_TRUE(waitFor(QByteArray(h.saidOnStart))) << out.toStdString(); }
    testing_support::signalProcess(child, SIGTERM);
    ASSERT_TRUE(child.waitForFinished(20000));
    out += child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(FFmpegTextRecognitionAndSecretService, HiddenLibraries, ::testing::Values(0, 1, 2));
