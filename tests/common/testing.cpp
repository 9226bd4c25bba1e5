#include "common/testing.h"

#include "platform/coding.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <sqlite3.h>
#include <gtest/gtest.h>

namespace testing_support {

QString xdgRoot() { return qEnvironmentVariable("QBC_TEST_XDG_ROOT"); }

void useTemporaryHome(const QString& root) {
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString path = root + QLatin1Char('/') + QString::fromLatin1(var).toLower();
        QDir().mkpath(path);
        qputenv(var, QFile::encodeName(path));
    }
    const QString runtime = root + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("HOME", QFile::encodeName(root));
    qputenv("QBC_TEST_XDG_ROOT", QFile::encodeName(root));
}

TempFolder::TempFolder() : m_dir(xdgRoot() + QStringLiteral("/t-XXXXXX")) {}

QJsonValue json(const char* text) {
    auto v = coding::parse(QByteArray(text));
    EXPECT_TRUE(v.ok()) << v.errorMessage().toStdString();
    return v.ok() ? *v : QJsonValue();
}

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
    sqlite3_close(db);
}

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

QByteArray waveHeader(quint32 sampleRate, quint16 channels) {
    QByteArray out;
    const auto u32 = [&out](quint32 v) {
        for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [&out](quint16 v) {
        out.append(static_cast<char>(v & 0xFF));
        out.append(static_cast<char>(v >> 8));
    };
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

}  // namespace testing_support
