// What the store's opening asked for is done before the API answers from the library, even when
// the program serves before anything else got to it.

#include "api/router.h"
#include "server/server_fixture.h"
#include "store/entities.h"
#include "store/library_store.h"

#include "platform/uuid.h"

#include <QJsonArray>

using namespace testing_support;

// The program's start reads the rows ahead at the opening and serves from the event loop's first
// turn, before its idle turns carry out the start-up steps: the stored tags of an imported video
// that the rows' verdict wants brought up to date are so in the very first answer.
TEST(OpeningChecks, TheStoredTagsVerdictIsCarriedOutBeforeARouteReadsTheLibrary) {
    const QUuid id = QUuid::createUuid();
    {
        auto container = store::openContainer();
        ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
        store::LibraryStore library(*container);
        store::RecordingEntity r(id, std::nullopt, QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC), std::nullopt,
                                 platform::uuid::toText(id) + ".m4a", std::nullopt, "import", QStringLiteral("Video"));
        r.setSourceURL(QStringLiteral("https://youtu.be/abc"));
        ASSERT_TRUE(library.context().insert(r));
        ASSERT_TRUE(library.save().ok());
    }
    // An older program's tags, written by hand, as the store finds them at its next opening.
    {
        auto container = store::openContainer();
        ASSERT_TRUE(container.ok());
        ASSERT_TRUE((*container)->execute("UPDATE ZMACBACKENDRECORDING SET ZTAGSJSON = '[\"video\"]'").ok());
    }

    // A main thread that never gets to the start-up steps, and a store that reads ahead.
    store::LibraryStore::setStartupScheduler([](QObject*, std::function<void()>) {});
    store::LibraryStore::setReadListsAheadAtOpening(true);
    struct Reset {
        ~Reset() {
            store::LibraryStore::setStartupScheduler({});
            store::LibraryStore::setReadListsAheadAtOpening(false);
        }
    } reset;
    auto container = store::openContainer();
    ASSERT_TRUE(container.ok());
    store::LibraryStore library(*container);

    server::ApiTokens security;
    security.activeAccessToken = kTestToken;
    server::ApiServer server(&security, 0);
    api::installRouter(server, &library);
    server.start();
    const QByteArray request = httpRequest("GET", "/api/v1/recordings/" + platform::uuid::toText(id).toUtf8(),
                                           {"Authorization: Bearer " + kTestToken.toUtf8(), "Connection: close"});
    const RawResponse answer = onClientThread([port = server.listeningPort(), request] { return RawClient(port).exchange(request); });
    ASSERT_EQ(answer.status, 200) << answer.raw.toStdString();
    const QJsonArray tags = QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("tags")).toArray();
    EXPECT_EQ(tags, (QJsonArray{QStringLiteral("video"), QStringLiteral("youtube")})) << answer.body.toStdString();
    server.stop();
}
