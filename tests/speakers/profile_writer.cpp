// The child of the kill test of the voice-profile files, working in the folder it is given:
//   write FOLDER   saves a large store of one model again and again through the profile service
//                  until it is killed ("writing" on stdout once the first save is under way)
//   start FOLDER   only makes the profile service, as the program does at its start, and ends

#include "common/memory_keychain.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "speakers/profile_service.h"
#include "speakers/profile_store.h"

#include <QCoreApplication>
#include <QUuid>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    testing_support::useInMemoryKeychain();
    platform::Settings::useFile(folder + QStringLiteral("/settings.ini"));
    platform::paths::overrideAppDataFolder(folder + QStringLiteral("/app"));
    auto& service = speakers::ProfileService::shared();
    if (mode == QLatin1String("start")) return 0;
    if (mode != QLatin1String("write")) return 2;

    // Megabytes of profiles, so that a good part of every save is its write.
    speakers::ProfileStore store;
    for (int i = 0; i < 2000; ++i) {
        speakers::StoredVoiceProfile p;
        p.id = QUuid::createUuid();
        p.name = QStringLiteral("Person %1").arg(i);
        p.embedding = speakers::VoiceVector(256, 0.0625f + float(i) * 1e-6f);
        p.sampleCount = 1;
        p.updatedAt = QDateTime::currentDateTimeUtc();
        store.insert(p.name.toLower(), p);
    }
    const QString model = QStringLiteral("campplus");
    bool told = false;
    for (;;) {
        auto save = [&] { return speakers::saveModelProfiles(model, store).ok(); };
        if (!told) {
            std::printf("writing\n");
            std::fflush(stdout);
            told = true;
        }
        if (!service.runAndWait(save)) return 3;
    }
}
