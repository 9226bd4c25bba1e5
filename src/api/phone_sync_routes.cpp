// The phone's periodic synchronisation ("phone-sync"): it reports its own activity items and gets
// the activity centre's whole list back, and it posts the edits it made while offline and gets a
// snapshot of the library for its cache. A request that cannot be read as a whole is refused with
// the route's one code and applies nothing; a single mutation that fails is reported in its
// result, and the request still answers 200. A snapshot that could not be read whole is none:
// the phone would take the recordings, notes or lists it lacks for deleted. The request then
// answers 503 "library_unreadable" with the German reason and the mutations' results alone, so
// that the phone still drops from its queue what was stored and keeps what was not.

#include "api/library_routes.h"
#include "api/router.h"
#include "api/sync_mutations.h"

#include "import/youtube_imports.h"
#include "platform/coding.h"
#include "processing/activity_feed.h"
#include "records/activity.h"
#include "records/sync.h"
#include "store/library_store.h"

namespace api {

namespace {

QCoro::Task<RouteOutcome> syncActivities(RouteContext& c) {
    const auto items = records::activity::decodePhoneReport(c.request.body);
    if (!items) {
        c.sendError(400, records::activity::kInvalidActivitySnapshot);
        co_return RouteOutcome::Handled;
    }
    processing::pairedPhoneActivities(*c.store(), *items);
    c.sendEncodable(200, processing::activityItems(*c.store(), importing::YouTubeImports::of(*c.store()).jobs()));
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> sync(RouteContext& c) {
    const auto mutations = records::sync::decodeSyncRequest(c.request.body);
    if (!mutations) {
        c.sendError(400, records::sync::kInvalidSyncRequest);
        co_return RouteOutcome::Handled;
    }
    store::LibraryStore& store = *c.store();
    ClientSyncMutationApplier applier(store);
    records::ClientSyncSnapshot snapshot;
    snapshot.mutationResults = applier.apply(*mutations);
    // Built only now, so that it shows what the mutations changed.
    const qint64 failuresBefore = store.fetchFailureCount();
    snapshot.recordings = store.clientSyncRecordings();
    snapshot.notes = store.standaloneNotes();
    snapshot.lists = store.listsPayload();
    snapshot.unreadCount = records::sync::unreadCount(snapshot.recordings);
    QJsonObject results;
    if (const auto encoded = coding::encode(snapshot.mutationResults)) results.insert(QStringLiteral("mutationResults"), *encoded);
    if (sentReadFailure(c, failuresBefore, results)) co_return RouteOutcome::Handled;
    c.sendEncodable(200, snapshot);
    co_return RouteOutcome::Handled;
}

}  // namespace

void registerPhoneSyncRoutes(RouteTable& table) {
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/activities/sync"), syncActivities);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/sync"), sync);
}

}  // namespace api
