// The profiler settings and the encrypted voice-profile stores: defaults and clamping, the
// people list, thresholds, the sealed file read back with OpenSSL directly, a lost key, short
// files and the one-time take-over of the older single store.

#include "common/memory_keychain.h"
#include "common/testing.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "speakers/matching.h"
#include "speakers/profile_store.h"
#include "speakers/profiler_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <thread>
#include <openssl/evp.h>

#include <sys/stat.h>

namespace {

using speakers::SpeakerProfilerConfiguration;
using speakers::StoredVoiceProfile;

class ProfileSettings : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = testing_support::useInMemoryKeychain();
        platform::paths::overrideAppDataFolder(data.path() + QStringLiteral("/app"));
        ASSERT_TRUE(platform::paths::ensureAppDataFolder());
        auto& s = platform::Settings::shared();
        for (const char* key : {speakers::kConfigurationKey, speakers::kConsentKey, speakers::kPeopleKey, speakers::kLegacyThresholdKey, speakers::kLastRunKey})
            s.remove(QString::fromLatin1(key));
        for (const QString& model : speakers::knownSpeakerEmbeddingModels()) {
            s.remove(speakers::thresholdKey(model));
            s.remove(speakers::lastAnalysisMessageKey(model));
        }
    }
    void TearDown() override { platform::paths::overrideAppDataFolder(QString()); }
    static void storeConfigurationJSON(const char* json) {
        platform::Settings::shared().setData(QString::fromLatin1(speakers::kConfigurationKey), QByteArray(json));
    }
    std::shared_ptr<testing_support::InMemoryKeychain> keychain;
    testing_support::TempFolder data;
};

TEST_F(ProfileSettings, ConfigurationDefaultsClampingAndStrictDocuments) {
    SpeakerProfilerConfiguration defaults = speakers::speakerProfilerConfiguration();
    EXPECT_FALSE(defaults.enabled);
    EXPECT_EQ(defaults.model, QStringLiteral("ripplevox-community1-coreml-v1"));
    EXPECT_EQ(defaults, (SpeakerProfilerConfiguration{false, QStringLiteral("ripplevox-community1-coreml-v1"), 4, 18, 0.4, 0.12, 0.05, 0.1, 2}));
    platform::Settings::shared().setBoolean(QString::fromLatin1(speakers::kConsentKey), true);
    EXPECT_TRUE(speakers::speakerProfilerConfiguration().enabled);

    struct Case {
        SpeakerProfilerConfiguration in, out;
    };
    const QString other = QStringLiteral("campplus"), community = QStringLiteral("ripplevox-community1-coreml-v1");
    const Case cases[] = {
        {{true, other, 1, 60, 0, -1, 0.5, 0.01, 0}, {true, community, 2, 30, 0.1, 0, 0.2, 0.05, 1}},
        {{false, community, 20, 2, 5, 3, -1, 1, 16}, {false, community, 12, 8, 1.0, 0.5, 0, 0.3, 8}},
        {{false, community, 4, 18, 0.4, 0.12, 0.05, 0.1, 1}, {false, community, 4, 18, 0.4, 0.12, 0.05, 0.1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(speakers::normalizeSpeakerProfilerConfiguration(c.in), c.out);

    // A stored document is normalised when read; its `enabled` wins over the consent flag.
    storeConfigurationJSON(R"({"enabled":false,"model":"campplus","minimumSampleSeconds":1,"maximumSegmentSeconds":18,"joinGapSeconds":0.4,)"
                           R"("overlapToleranceSeconds":0.12,"calibrationImpostorOffset":0.05,"minimumMatchMargin":0.1,"cpuThreads":16})");
    SpeakerProfilerConfiguration stored = speakers::speakerProfilerConfiguration();
    EXPECT_FALSE(stored.enabled);
    EXPECT_EQ(stored.model, community);
    EXPECT_EQ(stored.minimumSampleSeconds, 2);
    EXPECT_EQ(stored.cpuThreads, 8);
    // Without "cpuThreads" (or with a mistyped value) the document is ignored whole.
    for (const char* broken : {R"({"enabled":false,"model":"x","minimumSampleSeconds":5,"maximumSegmentSeconds":18,"joinGapSeconds":0.4,)"
                               R"("overlapToleranceSeconds":0.12,"calibrationImpostorOffset":0.05,"minimumMatchMargin":0.1})",
                               R"({"enabled":"yes","model":"x","minimumSampleSeconds":5,"maximumSegmentSeconds":18,"joinGapSeconds":0.4,)"
                               R"("overlapToleranceSeconds":0.12,"calibrationImpostorOffset":0.05,"minimumMatchMargin":0.1,"cpuThreads":2})"}) {
        storeConfigurationJSON(broken);
        EXPECT_TRUE(speakers::speakerProfilerConfiguration().enabled);  // the consent given above
        EXPECT_EQ(speakers::speakerProfilerConfiguration().minimumSampleSeconds, 4);
    }
    // Storing writes the normalised form and the consent flag.
    speakers::encodeSpeakerProfilerConfiguration({false, other, 100, 18, 0.4, 0.12, 0.05, 0.1, 3});
    EXPECT_FALSE(platform::Settings::shared().boolean(QString::fromLatin1(speakers::kConsentKey), true));
    const QJsonObject written = QJsonDocument::fromJson(*platform::Settings::shared().data(QString::fromLatin1(speakers::kConfigurationKey))).object();
    EXPECT_EQ(written.size(), 9);
    EXPECT_EQ(written.value(QStringLiteral("minimumSampleSeconds")).toDouble(), 12);
    EXPECT_EQ(written.value(QStringLiteral("model")).toString(), community);
}

TEST_F(ProfileSettings, PeopleThresholdsAndMessages) {
    speakers::normalizePersonNames({QStringLiteral(" Anna "), QStringLiteral("anna"), QStringLiteral("Zoë"), QStringLiteral("Zoe"), QString(),
                                    QStringLiteral("  "), QStringLiteral("bernd")});
    EXPECT_EQ(speakers::speakerProfilerPeople(), (QStringList{QStringLiteral("Anna"), QStringLiteral("bernd"), QStringLiteral("Zoë")}));

    auto& s = platform::Settings::shared();
    const QString model = QStringLiteral("ripplevox-community1-coreml-v1");
    EXPECT_FALSE(speakers::storedSpeakerThreshold(model));
    s.setNumber(QString::fromLatin1(speakers::kLegacyThresholdKey), 0.7);
    EXPECT_FLOAT_EQ(*speakers::storedSpeakerThreshold(model), 0.7f);
    EXPECT_FALSE(s.contains(QString::fromLatin1(speakers::kLegacyThresholdKey)));
    EXPECT_FLOAT_EQ(*speakers::storedSpeakerThreshold(model), 0.7f);  // now under the model's key
    EXPECT_FALSE(speakers::storedSpeakerThreshold(QStringLiteral("campplus")));
    s.setString(speakers::thresholdKey(QStringLiteral("campplus")), QStringLiteral("high"));
    EXPECT_FALSE(speakers::storedSpeakerThreshold(QStringLiteral("campplus")));

    speakers::storeLastAnalysisMessage(QStringLiteral("fertig"));
    EXPECT_EQ(s.string(QStringLiteral("speakerProfiling.lastAnalysisMessage.rudore-macclient.ripplevox-community1-coreml-v1")), QStringLiteral("fertig"));
}

// AES-256-GCM opened with OpenSSL itself, apart from the program's own code.
QByteArray openWithOpenSsl(const QByteArray& file, const QByteArray& key) {
    const int textLength = int(file.size()) - 28;
    if (textLength < 0) return {};
    QByteArray plain(textLength, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0, ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    ok = ok && EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                  reinterpret_cast<const unsigned char*>(file.constData()));
    ok = ok && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &length,
                                 reinterpret_cast<const unsigned char*>(file.constData() + 12), textLength);
    QByteArray tag = file.right(16);
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    ok = ok && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + length, &length);
    EVP_CIPHER_CTX_free(ctx);
    return ok ? plain : QByteArray();
}

StoredVoiceProfile profile(const char* name, QVector<float> vector) {
    StoredVoiceProfile p;
    p.id = QUuid::createUuid();
    p.name = QString::fromUtf8(name);
    p.embedding = std::move(vector);
    p.sampleCount = 2;
    p.updatedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    return p;
}

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

TEST_F(ProfileSettings, StoresAreSealedUnderTheirKeyAndDamageIsNeverOverwritten) {
    const QString model = QStringLiteral("ripplevox-community1-coreml-v1");
    const QString account = QString::fromLatin1(speakers::kProfileKeyAccount);
    EXPECT_EQ(speakers::profileKeyService(QStringLiteral("campplus")), QStringLiteral("org.quillbergcast.app.Mac.speaker-profiles.rudore-macclient.campplus"));
    EXPECT_EQ(speakers::legacyProfileKeyService(), QStringLiteral("org.quillbergcast.app.Mac.speaker-profiles.rudore-macclient"));

    // A model never used: empty, its folder made, no file and no key.
    auto none = speakers::loadProfiles(model);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    EXPECT_TRUE(QFileInfo(speakers::profileStoreFolder(model)).isDir());
    EXPECT_EQ(modeOf(speakers::profileStoreFolder(model)), 0700);
    EXPECT_FALSE(QFileInfo::exists(speakers::profileStoreFolder(model) + QStringLiteral("/profiles.enc")));
    EXPECT_EQ(keychain->itemCount(), 0);

    StoredVoiceProfile anna = profile("Anna", {0.6f, 0.8f});
    anna.evidence = QMap<QString, QVector<float>>{{QStringLiteral("k|transcript|s"), {0.6f, 0.8f}}};
    const StoredVoiceProfile bernd = profile("Bernd", {1.0f, 0.0f});
    const speakers::ProfileStore store{{QStringLiteral("anna"), anna}, {QStringLiteral("bernd"), bernd}};
    ASSERT_TRUE(speakers::saveModelProfiles(model, store));
    const QString path = *speakers::profileStorePath(model);
    EXPECT_EQ(modeOf(path), 0600);
    const QByteArray key = **keychain->get(speakers::profileKeyService(model), account);
    ASSERT_EQ(key.size(), 32);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray sealed = file.readAll();
    file.close();
    const QByteArray json = openWithOpenSsl(sealed, key);
    ASSERT_FALSE(json.isEmpty());
    EXPECT_EQ(sealed.size(), json.size() + 28);
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    const QJsonObject bj = object.value(QStringLiteral("bernd")).toObject();
    EXPECT_EQ(bj.value(QStringLiteral("name")).toString(), QStringLiteral("Bernd"));
    EXPECT_DOUBLE_EQ(bj.value(QStringLiteral("updatedAt")).toDouble(), 1700000000.0 - 978307200.0);  // seconds since 2001
    EXPECT_EQ(bj.value(QStringLiteral("id")).toString(), bernd.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_FALSE(bj.contains(QStringLiteral("evidence")));
    EXPECT_FALSE(bj.contains(QStringLiteral("legacyEmbedding")));
    EXPECT_FALSE(bj.contains(QStringLiteral("legacySampleCount")));
    EXPECT_DOUBLE_EQ(object.value(QStringLiteral("anna")).toObject().value(QStringLiteral("embedding")).toArray().at(0).toDouble(), 0.6);
    auto back = speakers::loadProfiles(model);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, store);
    // A new nonce on every write.
    ASSERT_TRUE(speakers::saveModelProfiles(model, store));
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_NE(again.readAll().left(12), sealed.left(12));
    again.close();

    // The key lost: a new one is made on the way, the load fails authentication, the file stays.
    ASSERT_TRUE(platform::files::writeAtomically(path, sealed));
    speakers::deleteProfileVaultKey(model);
    auto lost = speakers::loadProfiles(model);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().code, QLatin1String(speakers::kAuthenticationFailure));
    EXPECT_EQ(*platform::files::readAll(path), sealed);

    struct Damaged {
        const char* name;
        QByteArray bytes;
        const char* code;
    };
    const QByteArray currentKey = **keychain->get(speakers::profileKeyService(model), account);
    auto sealedJson = [&](const char* text) { return *speakers::sealProfiles(QByteArray(text), currentKey); };
    const Damaged damaged[] = {
        {"27 bytes", QByteArray(27, 'x'), speakers::kIncorrectParameterSize},
        {"28 bytes of noise", QByteArray(28, 'x'), speakers::kAuthenticationFailure},
        {"a profile without updatedAt", sealedJson(R"({"a":{"id":"6F1B8C1E-3B8B-4C1B-9D0C-2B2F1C3D4E5F","name":"A","embedding":[],"sampleCount":0}})"), "decoding"},
        {"not a map", sealedJson("[1,2]"), "decoding"},
    };
    for (const Damaged& d : damaged) {
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(platform::files::writeAtomically(path, d.bytes));
        auto r = speakers::loadProfiles(model);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, QLatin1String(d.code));
        EXPECT_EQ(*platform::files::readAll(path), d.bytes);
    }

    // A stored key of another length is refused rather than used.
    ASSERT_TRUE(keychain->set(speakers::profileKeyService(model), account, QByteArray(16, 'k')));
    auto shortKey = speakers::saveModelProfiles(model, store);
    ASSERT_FALSE(shortKey);
    EXPECT_EQ(shortKey.error().code, QLatin1String(speakers::kKeychainError));
    // Without a keychain nothing is written in the clear.
    speakers::deleteProfileVaultKey(model);
    QFile::remove(path);
    keychain->setAvailable(false);
    auto noKeychain = speakers::saveModelProfiles(model, store);
    ASSERT_FALSE(noKeychain);
    EXPECT_EQ(noKeychain.error().message,
              QStringLiteral("Der Schlüssel für lokale Sprecherprofile konnte nicht im Schlüsselbund gespeichert werden (-25291)."));
    EXPECT_FALSE(QFileInfo::exists(path));
    keychain->setAvailable(true);
}

TEST_F(ProfileSettings, TheOlderSingleStoreMovesToCampplusOnce) {
    const QString legacyPath = speakers::legacyProfileStorePath();
    EXPECT_TRUE(legacyPath.endsWith(QStringLiteral("/QuillbergcastMac/SpeakerProfiles/rudore-macclient.profiles.enc")));
    const QByteArray legacyKey(32, '\x2a');
    const speakers::ProfileStore legacy{{QStringLiteral("carla"), profile("Carla", {0.0f, 1.0f})}};
    ASSERT_TRUE(speakers::saveProfiles(legacy, legacyPath, legacyKey));

    // Without the older key the store starts empty and nothing is written.
    auto empty = speakers::loadProfiles(QStringLiteral("campplus"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_FALSE(QFileInfo::exists(*speakers::profileStorePath(QStringLiteral("campplus"))));

    ASSERT_TRUE(keychain->set(speakers::legacyProfileKeyService(), QString::fromLatin1(speakers::kProfileKeyAccount), legacyKey));
    EXPECT_TRUE(speakers::loadProfiles(QStringLiteral("ripplevox-community1-coreml-v1"))->isEmpty());  // other models never look
    const qint64 generation = speakers::profileGeneration();
    auto moved = speakers::loadProfiles(QStringLiteral("campplus"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, legacy);
    EXPECT_EQ(speakers::profileGeneration(), generation + 1);
    EXPECT_TRUE(QFileInfo::exists(legacyPath));
    EXPECT_TRUE(QFileInfo::exists(*speakers::profileStorePath(QStringLiteral("campplus"))));
    auto second = speakers::loadProfiles(QStringLiteral("campplus"));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, legacy);
    EXPECT_EQ(speakers::profileGeneration(), generation + 1);
}

}  // namespace

namespace {

// The temporary files in a folder that a write of the program leaves while it runs.
QStringList temporariesIn(const QString& folder) {
    QStringList found;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (platform::files::isTemporaryName(name)) found << name;
    return found;
}

}  // namespace

// A child that saves a store over and over is killed until a kill falls into a write and leaves
// its temporary file; the next start of the profile service removes it and leaves the store.
TEST(ProfileFilesKilled, WhatAKilledWriteLeftIsGoneAfterTheNextStart) {
    testing_support::TempFolder folder;
    const QString modelFolder = folder.path() + QStringLiteral("/app/SpeakerProfiles/rudore-macclient/campplus");
    // The kill follows the creation of a temporary file as closely as the watch allows.
    ASSERT_TRUE(QDir().mkpath(modelFolder));
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(modelFolder).constData(), IN_CREATE), 0);
    QStringList left;
    for (int round = 0; round < 30 && left.isEmpty(); ++round) {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(QStringLiteral(QBC_PROFILE_WRITER), {QStringLiteral("write"), folder.path()});
        ASSERT_TRUE(writer.waitForStarted(30000));
        ASSERT_TRUE(writer.waitForReadyRead(60000)) << "the writer never began";
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
        // After a save or two (so that most rounds replace a complete store), at the next one.
        for (int created = 0; created < 1 + round % 3;) {
            pollfd p{watch, POLLIN, 0};
            ASSERT_GT(::poll(&p, 1, 60000), 0) << "the writer wrote nothing";
            const ssize_t n = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && platform::files::isTemporaryName(QFile::decodeName(event->name))) ++created;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        testing_support::signalProcess(writer, SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(30000));
        left = temporariesIn(modelFolder);
    }
    ::close(watch);
    ASSERT_FALSE(left.isEmpty()) << "no kill fell into a write";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(modelFolder + QLatin1Char('/') + left.first()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const QString store = modelFolder + QStringLiteral("/profiles.enc");
    const std::optional<QByteArray> before = QFileInfo::exists(store) ? std::optional(*platform::files::readAll(store)) : std::nullopt;
    QProcess start;
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start.start(QStringLiteral(QBC_PROFILE_WRITER), {QStringLiteral("start"), folder.path()});
    ASSERT_TRUE(start.waitForFinished(60000));
    EXPECT_EQ(start.exitCode(), 0);
    EXPECT_TRUE(temporariesIn(modelFolder).isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    // The last complete store (none when the first save was killed) is left as it was.
    EXPECT_EQ(QFileInfo::exists(store) ? std::optional(*platform::files::readAll(store)) : std::nullopt, before);
}
