/*
 * Gives the tests surroundings that do not depend on the machine, and small helpers for processes,
 * SQLite files, WAVE data and loopback HTTP. useTemporaryHome comes first: it points the XDG
 * folders and HOME into one root and publishes that root in QBC_TEST_XDG_ROOT, from which
 * TempFolder and the test programs started as children take their place. useTestFonts then writes
 * a fontconfig setup into the same root and must run before fonts are first used. The helpers that
 * check something report through GoogleTest without ending the test, so callers still get a value
 * back.
 */
#include "common/testing.h"
#include "common/loopback_socket.h"

#include "platform/coding.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTcpSocket>
#include <QTextStream>
#include <functional>
#include <sqlite3.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace testing_support {

// kill() takes 0 and negative numbers as process groups, so a pid of 0 would signal the test's own
// group; hence the check.
bool signalProcess(qint64 pid, int signal) { return pid > 0 && ::kill(static_cast<pid_t>(pid), signal) == 0; }

bool signalProcess(const QProcess& process, int signal) {
    return process.state() != QProcess::NotRunning && signalProcess(process.processId(), signal);
}

QString xdgRoot() { return qEnvironmentVariable("QBC_TEST_XDG_ROOT"); }

// A test program started by another test puts its root inside the parent's, so it goes when that
// folder is removed. A variable that names no existing folder is passed over.
QString temporaryRootTemplate() {
    if (const QString parent = xdgRoot(); !parent.isEmpty() && QFileInfo(parent).isDir())
        return parent + QStringLiteral("/child-XXXXXX");
    return QDir::tempPath() + QStringLiteral("/qbc-test-XXXXXX");
}

void useTemporaryHome(const QString& root) {
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        // XDG_DATA_HOME becomes <root>/xdg_data_home.
        const QString path = root + QLatin1Char('/') + QString::fromLatin1(var).toLower();
        QDir().mkpath(path);
        qputenv(var, QFile::encodeName(path));
    }
    const QString runtime = root + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    // The runtime folder has to belong to its owner alone; Qt checks these permissions when it
    // looks the folder up.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("HOME", QFile::encodeName(root));
    qputenv("QBC_TEST_XDG_ROOT", QFile::encodeName(root));
}

namespace {

// The font packages that scripts/bootstrap installs: the lines of scripts/packages/*.list that
// name a fonts-… package.
QStringList bootstrapFontPackages() {
    QStringList packages;
    QDirIterator lists(sourcePath(QStringLiteral("scripts/packages")), {QStringLiteral("*.list")}, QDir::Files);
    while (lists.hasNext()) {
        QFile list(lists.next());
        if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
        for (const QString& raw : QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'))) {
            // Cuts a comment off: "fonts-demo  # for text" gives "fonts-demo".
            const QString line = raw.section(QLatin1Char('#'), 0, 0).trimmed();
            if (line.startsWith(QLatin1String("fonts-")) && !packages.contains(line)) packages.append(line);
        }
    }
    // A folder is iterated in no fixed order; sorted, the packages give the same links and the
    // same message on each run.
    packages.sort();
    return packages;
}

// The font files a Debian package installed, from dpkg's file list of it.
QStringList packageFontFiles(const QString& package) {
    static const QRegularExpression fontFile(QStringLiteral("\\.(ttf|otf|ttc|pfb)$"), QRegularExpression::CaseInsensitiveOption);
    QStringList files;
    const QDir info(QStringLiteral("/var/lib/dpkg/info"));
    // dpkg names the list after the package alone or with its architecture, as in fonts-demo.list
    // or fonts-demo:amd64.list.
    for (const QString& name : info.entryList({package + QStringLiteral(".list"), package + QStringLiteral(":*.list")}, QDir::Files)) {
        QFile list(info.filePath(name));
        if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
        for (const QString& path : QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'))) {
            // The list also names folders and may name files deleted since, so the file itself is
            // looked at.
            if (fontFile.match(path).hasMatch() && QFileInfo(path).isFile()) files.append(path);
        }
    }
    return files;
}

}  // namespace

// False when no font could be linked or the configuration cannot be opened for writing; the
// environment is then left as it was.
bool useTestFonts(const QString& root) {
    const QStringList packages = bootstrapFontPackages();
    // The fonts go into a folder of links of their own: a package's folder may hold other
    // packages' fonts too.
    const QString fontFolder = root + QStringLiteral("/fonts");
    QDir().mkpath(fontFolder);
    int linked = 0;
    for (const QString& package : packages) {
        for (const QString& file : packageFontFiles(package)) {
            QString link = fontFolder + QLatin1Char('/') + QFileInfo(file).fileName();
            // Two packages may hold files of the same name: with 7 links made, a second Demo.ttf
            // becomes 7-Demo.ttf. The count grows with each link made, so the prefixes differ.
            if (QFileInfo::exists(link)) link = fontFolder + QStringLiteral("/%1-").arg(linked) + QFileInfo(file).fileName();
            if (QFile::link(file, link)) ++linked;
        }
    }
    if (linked == 0) {
        std::fprintf(stderr, "The tests draw with the fonts of %s, and none of them is installed: run scripts/bootstrap.\n",
                     qPrintable(packages.isEmpty() ? QStringLiteral("scripts/packages") : packages.join(QStringLiteral(", "))));
        return false;
    }

    // No system configuration is read: the generic names, hinting and smoothing are set here,
    // as a Debian desktop sets them by default, so a machine's own settings change nothing.
    const QString conf = root + QStringLiteral("/fonts.conf");
    QFile file(conf);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
    QTextStream out(&file);
    const auto alias = [&out](const char* generic, const char* family) {
        out << "  <alias binding=\"same\"><family>" << generic << "</family><prefer><family>" << family
            << "</family></prefer></alias>\n";
    };
    // Replaces the asked name, where alias() puts a real family in front of it. Fontconfig applies
    // the rules in file order, so the renames are written first: "mono" becomes "monospace", which
    // then finds DejaVu Sans Mono.
    const auto rename = [&out](const char* from, const char* to) {
        out << "  <match target=\"pattern\"><test qual=\"any\" name=\"family\"><string>" << from
            << "</string></test><edit name=\"family\" mode=\"assign\" binding=\"same\"><string>" << to
            << "</string></edit></match>\n";
    };
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
    // Escaped because a path may hold characters such as & that would break the XML.
    out << "  <dir>" << fontFolder.toHtmlEscaped() << "</dir>\n";
    out << "  <cachedir>" << QString(root + QStringLiteral("/fontconfig-cache")).toHtmlEscaped() << "</cachedir>\n";
    rename("mono", "monospace");
    rename("sans serif", "sans-serif");
    rename("sans", "sans-serif");
    rename("system ui", "system-ui");
    alias("sans-serif", "DejaVu Sans");
    alias("serif", "DejaVu Serif");
    alias("monospace", "DejaVu Sans Mono");
    alias("system-ui", "DejaVu Sans");
    out << "  <match target=\"font\">\n"
           "    <edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit>\n"
           "    <edit name=\"hinting\" mode=\"assign\"><bool>true</bool></edit>\n"
           "    <edit name=\"hintstyle\" mode=\"assign\"><const>hintslight</const></edit>\n"
           "    <edit name=\"rgba\" mode=\"assign\"><const>none</const></edit>\n"
           "    <edit name=\"lcdfilter\" mode=\"assign\"><const>lcddefault</const></edit>\n"
           "  </match>\n";
    out << "</fontconfig>\n";
    // The stream buffers its text, so it must be flushed while the file is still open.
    out.flush();
    file.close();
    qputenv("FONTCONFIG_FILE", QFile::encodeName(conf));
    // Either of these could lead fontconfig to other files than the one just named.
    qunsetenv("FONTCONFIG_PATH");
    qunsetenv("FONTCONFIG_SYSROOT");
    return true;
}

// Reads the root when it is constructed, so QBC_TEST_XDG_ROOT must be set by then.
TempFolder::TempFolder() : m_dir(xdgRoot() + QStringLiteral("/t-XXXXXX")) {}

// Text that does not parse fails the test and gives a null value.
QJsonValue json(const char* text) {
    auto v = coding::parse(QByteArray(text));
    EXPECT_TRUE(v.ok()) << v.errorMessage().toStdString();
    return v.ok() ? *v : QJsonValue();
}

// Runs one or several statements separated by semicolons, up to the first error. A missing file is
// created, as sqlite3_open does.
void execSql(const QString& databaseFile, const char* statement, int busyTimeoutMs) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open(QFile::encodeName(databaseFile).constData(), &db);
    EXPECT_EQ(opened, SQLITE_OK) << databaseFile.toStdString();
    if (opened == SQLITE_OK) {
        sqlite3_busy_timeout(db, busyTimeoutMs);
        char* error = nullptr;
        sqlite3_exec(db, statement, nullptr, nullptr, &error);
        EXPECT_EQ(error, nullptr) << error;
        sqlite3_free(error);
    }
    // SQLite hands out a handle even when opening fails, and that one must be closed too.
    sqlite3_close(db);
}

// Writes the tables by name and their rows by rowid, so two files with the same contents give the
// same text and can be compared as strings.
QString databaseDump(const QString& databaseFile) {
    sqlite3* db = nullptr;
    QString out;
    if (sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << databaseFile.toStdString();
        sqlite3_close(db);
        return out;
    }
    sqlite3_busy_timeout(db, 2000);
    const auto rows = [&](const QByteArray& sql, const std::function<void(sqlite3_stmt*)>& each) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW) each(statement);
        sqlite3_finalize(statement);
    };
    QStringList tables;
    rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
         [&](sqlite3_stmt* s) { tables << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))); });
    for (const QString& table : tables) {
        out += QStringLiteral("== ") + table + QLatin1Char('\n');
        rows("SELECT * FROM \"" + table.toUtf8() + "\" ORDER BY rowid", [&](sqlite3_stmt* s) {
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                // Asked for as a blob before its length is read, since the conversion settles the
                // length. An integer is converted to its text: 12 in column n gives "n=3132". NULL
                // and an empty value both give "n=".
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, c));
                out += QString::fromUtf8(sqlite3_column_name(s, c)) + QLatin1Char('=') +
                       QString::fromLatin1(QByteArray(bytes, sqlite3_column_bytes(s, c)).toHex()) + QLatin1Char(' ');
            }
            out += QLatin1Char('\n');
        });
    }
    sqlite3_close(db);
    return out;
}

QString sourcePath(const QString& relative) {
    // The environment wins; the build's own source folder is the fallback (CTest's ENVIRONMENT
    // property list does not survive test discovery whole).
    return qEnvironmentVariable("QBC_SOURCE_DIR", QStringLiteral(QBC_SOURCE_DIR_DEFAULT)) + QLatin1Char('/') + relative;
}

// Low byte first, whatever the host's order: 44100 (0xAC44) in 4 bytes gives 44 AC 00 00. `bytes`
// may be 8 at most, the width of the value.
void appendLittleEndian(QByteArray& out, quint64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The 44 bytes before the samples of a 16-bit file, with a data size of 0. The 36 counts what
// follows that field: 4 for "WAVE", 24 for the format chunk and 8 for the data chunk's head. For
// 48000 Hz in stereo, a frame is 4 bytes and the byte rate 192000.
QByteArray waveHeader(quint32 sampleRate, quint16 channels) {
    QByteArray out;
    const auto u32 = [&out](quint32 v) { appendLittleEndian(out, v, 4); };
    const auto u16 = [&out](quint16 v) { appendLittleEndian(out, v, 2); };
    const auto blockAlign = static_cast<quint16>(channels * 2);
    out.append("RIFF");
    u32(36);
    out.append("WAVEfmt ");
    u32(16);
    u16(1);  // integer PCM
    u16(channels);
    u32(sampleRate);
    u32(sampleRate * blockAlign);  // the byte rate wraps as a damaged header's does
    u16(blockAlign);
    u16(16);
    out.append("data");
    u32(0);
    return out;
}

// `bits` must be 32 or 64, the two widths the loop below writes; at 64 each sample is widened to a
// double. Four samples at 32 bits make 16 bytes of data and a RIFF size of 52.
QByteArray floatWaveFile(const std::vector<float>& interleaved, quint32 sampleRate, quint16 channels, int bits) {
    QByteArray out;
    const auto u32 = [&out](quint32 v) { appendLittleEndian(out, v, 4); };
    const auto u16 = [&out](quint16 v) { appendLittleEndian(out, v, 2); };
    const auto width = static_cast<quint16>(bits / 8);
    const auto data = static_cast<quint32>(interleaved.size() * width);
    out.append("RIFF");
    u32(36 + data);
    out.append("WAVEfmt ");
    u32(16);
    u16(3);  // float
    u16(channels);
    u32(sampleRate);
    u32(sampleRate * channels * width);
    u16(static_cast<quint16>(channels * width));
    u16(static_cast<quint16>(bits));
    out.append("data");
    u32(data);
    for (const float v : interleaved) {
        if (bits == 64) {
            const double d = v;
            out.append(reinterpret_cast<const char*>(&d), 8);
        } else {
            out.append(reinterpret_cast<const char*>(&v), 4);
        }
    }
    return out;
}

quint16 reservedLoopbackPort() {
    // A port merely bound and closed again can go to any other socket of the machine before the
    // child binds it. Here the accepted side of one connection closes first and leaves the port in
    // TIME_WAIT for a minute: the kernel gives it to nobody asking for any free port, while a
    // server binding it by number with SO_REUSEADDR, as every QTcpServer does, still gets it.
    const auto fail = [](const char* what) {
        ADD_FAILURE() << "no loopback port could be reserved: " << what << ": " << std::strerror(errno);
        return quint16(0);
    };
    // Port 0 lets the kernel choose; getsockname below learns the number.
    const int listener = boundLoopbackSocket(0);
    if (listener < 0) return fail("bind");
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (::listen(listener, 1) != 0) return fail("listen");
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail("getsockname");
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return fail("socket");
    // Runs at the return, after the accepted side has closed. That order matters: the side that
    // closes first keeps TIME_WAIT, and it has to be the one on the reserved port.
    const auto closeClient = qScopeGuard([client] { ::close(client); });
    // One thread can do both ends: the kernel completes the connection from the listener's queue
    // before accept4 is called.
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail("connect");
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) return fail("accept");
    ::close(accepted);
    return ntohs(address.sin_port);
}

// "0" when no port could be reserved, which has already failed the test.
QString freeLoopbackPort() { return QString::number(reservedLoopbackPort()); }

// Gives head and body as received, or nothing without a connection. It reads until the server
// closes or is silent for 5 seconds, so a connection kept open costs that wait. The calls block
// without running the event loop, so the server must live in another thread or process.
QByteArray loopbackGet(quint16 port, const QByteArray& target) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000)) return {};
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(5000)) answer += socket.readAll();
    return answer;
}

}  // namespace testing_support
