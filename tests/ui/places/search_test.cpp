// The place search: the one-line address of a found place, the reading of a service answer, the
// client against a search service of the test's own on 127.0.0.1, and the owner's rules (one
// search at a time, blank texts ignored, a result for another recording dropped).

#include "common/hostile_http_server.h"
#include "places_fixture.h"
#include "platform/http.h"
#include "ui/places/place_search.h"
#include "ui/places/place_search_controller.h"

#include <QElapsedTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace ui::places;
using places_testing::FakeHttpServer;

namespace {

// Builds a placemark from its parts in positional order, number before street. A missing part
// (nullopt) and an empty one ("") stay distinct here, so the tables can hold both. The coordinate
// keeps its default; a test that needs one sets it afterwards.
Placemark placemark(std::optional<QString> number, std::optional<QString> street, std::optional<QString> postcode,
                    std::optional<QString> town, std::optional<QString> region, std::optional<QString> country,
                    std::optional<QString> title = std::nullopt) {
    Placemark p;
    p.houseNumber = number;
    p.street = street;
    p.postalCode = postcode;
    p.town = town;
    p.region = region;
    p.country = country;
    p.title = title;
    return p;
}

// The program's client, with a count of the answers that came back to the caller.
class CountingSearch final : public PlaceSearchService {
public:
    explicit CountingSearch(QUrl base) : m_client(platform::http::network(), std::move(base)) {}
    // The text comes by value, so the coroutine's own frame keeps it alive across the co_await,
    // whatever the caller does with its string.
    QCoro::Task<platform::Expected<QList<FoundPlace>>> search(QString text) override {
        auto answer = co_await m_client.search(text);
        // Counted once the client has come back and without looking at the answer, so a failure
        // counts like a success.
        ++answered;
        co_return answer;
    }
    // Lets a test wait for an answer that the controller no longer waits for, when isSearching is
    // already false.
    int answered = 0;

private:
    NominatimSearch m_client;
};

}  // namespace

TEST(AddressLine, JoinsStreetTownRegionAndCountry) {
    const std::nullopt_t none = std::nullopt;
    struct Case {
        Placemark placemark;
        QString name;
        QString expected;
    };
    // Street and number form one group, postcode and town another; the groups, region and country
    // are joined by ", ". The second row gives the same line as the first: each part is trimmed,
    // and the empty region leaves no stray comma. In the fourth a postcode stands alone without
    // its town. The row with "  " and "" shows that blank parts count as missing, so the name "X"
    // is used.
    const Case cases[] = {
        {placemark("12", "Hauptstraße", "10115", "Berlin", none, "Deutschland"), "", "Hauptstraße 12, 10115 Berlin, Deutschland"},
        {placemark(" 12 ", " Hauptstraße\n", "10115", " Berlin", "", "Deutschland"), "", "Hauptstraße 12, 10115 Berlin, Deutschland"},
        {placemark(none, "Marienplatz", none, "München", "Bayern", "Deutschland"), "", "Marienplatz, München, Bayern, Deutschland"},
        {placemark(none, none, "80331", none, none, none), "", "80331"},
        // Nothing of the parts: the title as the service gives it, untrimmed, else the name.
        {placemark(none, none, none, none, none, none, QStringLiteral(" Zugspitze ")), "Zugspitze", " Zugspitze "},
        {placemark("  ", "", none, none, none, none), "X", "X"},
        {placemark(none, none, none, none, none, none), "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(addressLine(c.placemark, c.name), c.expected) << c.expected.toStdString();
}

TEST(AddressLine, MakesResultsWithTrimmedNamesAndNewIds) {
    FoundPlace place;
    place.name = QStringLiteral("  Brandenburger Tor \n");
    place.placemark = placemark(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("Berlin"), std::nullopt, std::nullopt);
    place.placemark.coordinate = {52.5163, 13.3777};
    // Two results from one place: everything but the id must depend on the place alone, and the id
    // must be new for each result.
    const PlaceSearchResult a = makeSearchResult(place);
    const PlaceSearchResult b = makeSearchResult(place);
    EXPECT_EQ(a.name, QStringLiteral("Brandenburger Tor"));
    EXPECT_EQ(a.address, QStringLiteral("Berlin"));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(a.coordinate, (Coordinate{52.5163, 13.3777}));
    EXPECT_NE(a.id, b.id);
    // Without any part or title, the trimmed name is the address.
    place.placemark = Placemark{};
    EXPECT_EQ(makeSearchResult(place).address, QStringLiteral("Brandenburger Tor"));
}

TEST(SearchAnswer, ReadsPlacesInOrderAndSkipsUnusableOnes) {
    // Five entries go in and three come out. "north" is no number and 91 lies beyond the largest
    // latitude of 90, so those two are skipped without failing the whole answer. Coordinates may
    // be strings or plain JSON numbers, and "village" stands in for the town where there is no
    // "city".
    const auto parsed = parseSearchAnswer(R"([
        {"name":"Rotes Rathaus","lat":"52.5186","lon":"13.4081","display_name":"Rotes Rathaus, Berlin",
         "address":{"house_number":"1","road":"Rathausstraße","postcode":"10178","city":"Berlin","state":"Berlin","country":"Deutschland"}},
        {"name":"","lat":"48.1374","lon":"11.5755","address":{"village":"Dorf","country":"Deutschland"}},
        {"name":"broken","lat":"north","lon":"13"},
        {"name":"beyond","lat":"91","lon":"13"},
        {"name":"Zahl","lat":47.5,"lon":10.25}
    ])");
    ASSERT_TRUE(parsed) << parsed.errorMessage().toStdString();
    ASSERT_EQ(parsed->size(), 3);
    EXPECT_EQ(makeSearchResult((*parsed)[0]).address, QStringLiteral("Rathausstraße 1, 10178 Berlin, Berlin, Deutschland"));
    // An empty name does not make a place unusable; its coordinate and address still count.
    EXPECT_EQ(makeSearchResult((*parsed)[1]).name, QString());
    EXPECT_EQ(makeSearchResult((*parsed)[1]).address, QStringLiteral("Dorf, Deutschland"));
    // 47.5 and 10.25 have exact binary forms, so comparing them for equality is sound here.
    EXPECT_EQ((*parsed)[2].placemark.coordinate, (Coordinate{47.5, 10.25}));
    // Anything but a JSON array at the top is an error rather than an empty list, so a broken
    // service cannot pass for a search that found nothing.
    for (const char* bad : {"{}", "not json", "", "{\"a\":1}"}) EXPECT_FALSE(parseSearchAnswer(bad)) << bad;
}

// Each test gets its own fixture and so a server with an empty request list. The server is a
// member and outlives the controllers and clients that the test bodies create. If listening fails,
// the fatal assertion in SetUp keeps the body from running.
class SearchServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }
    FakeHttpServer server;
};

TEST_F(SearchServiceTest, AsksTheServiceOnceWithTheProgramsNameAndKeepsEightResults) {
    // Nine is one more than the limit the request asks for, so the check for eight results below
    // means something.
    places_testing::serveSearch(server, 9);
    auto service = std::make_shared<CountingSearch>(server.baseUrl());
    PlaceSearchController search(service);
    search.setSubject(QUuid::createUuid());
    search.setQuery(QStringLiteral("  Hauptstraße Berlin \n"));
    search.search();
    search.search();  // a second click while the first runs
    // search() raises the flag before it returns: no event loop has run yet. That is also how the
    // second call can tell that a search is under way.
    EXPECT_TRUE(search.state().isSearching);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !search.state().isSearching; }));
    // Shows that the second click sent nothing, and guards the front() below against an empty
    // list.
    ASSERT_EQ(server.requests().size(), 1);
    // A copy: requests() hands out a list of its own, gone at the end of this line.
    const FakeHttpServer::Request request = server.requests().front();
    EXPECT_TRUE(request.header("User-Agent").startsWith("Quillbergcast/"));
    const QUrlQuery query(QString::fromLatin1(request.query));
    // The outer spaces and the line break are gone while the inner space stays. FullyDecoded is
    // needed because the default form may leave some percent escapes standing.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), QStringLiteral("Hauptstraße Berlin"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("format")), QStringLiteral("jsonv2"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("addressdetails")), QStringLiteral("1"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("limit")), QStringLiteral("8"));
    ASSERT_EQ(search.state().results.size(), 8);
    // The first eight are kept in the order of the service, "Ort 1" to "Ort 8".
    for (int i = 0; i < 8; ++i) EXPECT_EQ(search.state().results[i].name, QStringLiteral("Ort %1").arg(i + 1));
    EXPECT_EQ(search.state().results[0].address, QStringLiteral("Hauptstraße 1, 10115 Berlin, Deutschland"));
    EXPECT_TRUE(search.state().didSearch);
    EXPECT_FALSE(search.state().error);

    // One more character: the rows and the finished flag go at once.
    search.setQuery(QStringLiteral("  Hauptstraße Berlin 1"));
    EXPECT_TRUE(search.state().results.isEmpty());
    EXPECT_FALSE(search.state().didSearch);
}

TEST_F(SearchServiceTest, TheTextReachesTheServiceWhole) {
    places_testing::serveSearch(server, 1);
    auto service = std::make_shared<CountingSearch>(server.baseUrl());
    // Each text holds characters with a meaning of their own in a URL. Unescaped, "A&limit=99"
    // would arrive as q=A with a second limit, "#" would end the query, and "%20" would turn into
    // a space instead of staying three characters.
    const QString texts[] = {QStringLiteral("A&limit=99"), QStringLiteral("Straße 1+2 #3"), QStringLiteral("x=y?z%20")};
    for (const QString& text : texts) {
        PlaceSearchController search(service);
        search.setQuery(text);
        search.search();
        ASSERT_TRUE(testing_support::pumpUntil([&] { return !search.state().isSearching; }));
        // The server gathers the requests of all rounds, so the last one belongs to this text.
        const QUrlQuery query(QString::fromLatin1(server.requests().last().query));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).toStdString(), text.toStdString());
        // Asks for all values of limit, since queryItemValue would return the first and hide a
        // second one smuggled in by the text.
        EXPECT_EQ(query.allQueryItemValues(QStringLiteral("limit")), QStringList{QStringLiteral("8")});
    }
}

TEST_F(SearchServiceTest, BlankTextsSearchNothing) {
    places_testing::serveSearch(server, 2);
    PlaceSearchController search(std::make_shared<CountingSearch>(server.baseUrl()));
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral(" \n\t ")}) {
        search.setQuery(blank);
        search.search();
        // No waiting is needed: a search that had started would show in the flag as soon as
        // search() returns.
        EXPECT_FALSE(search.state().isSearching);
    }
    EXPECT_EQ(search.searchesStarted(), 0);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(SearchServiceTest, FailuresBecomeTheAlertText) {
    struct Case {
        FakeHttpServer::Response answer;
        QString text;
    };
    // Leading spaces are allowed in JSON, so this body is a valid empty list of
    // kLargestSearchAnswer + 12 bytes. Its size is the one reason to refuse it.
    FakeHttpServer::Response huge = FakeHttpServer::Response::json(QByteArray(kLargestSearchAnswer + 10, ' ') + "[]");
    // The first row has a valid body, so the 503 alone must make it fail. The rows for HTML and
    // for a JSON object share one message, as both are answers that cannot be read as a list.
    const Case cases[] = {
        {FakeHttpServer::Response::json("[]", 503), QStringLiteral("Die Adresssuche ist fehlgeschlagen: Der Suchdienst antwortete mit dem Status 503.")},
        {FakeHttpServer::Response::text("<html></html>", 200, "text/html"), QStringLiteral("Die Adresssuche ist fehlgeschlagen: Die Antwort des Suchdienstes ist ungültig.")},
        {FakeHttpServer::Response::json("{\"oops\":1}"), QStringLiteral("Die Adresssuche ist fehlgeschlagen: Die Antwort des Suchdienstes ist ungültig.")},
        {huge, QStringLiteral("Die Adresssuche ist fehlgeschlagen: Die Antwort ist größer als erwartet.")},
    };
    // The route is registered once and reads this pointer at each request, so a round changes the
    // answer by moving the pointer, which must happen before its search starts.
    const FakeHttpServer::Response* current = nullptr;
    server.route("GET", "/search", [&current](const FakeHttpServer::Request&) { return *current; });
    for (const Case& c : cases) {
        current = &c.answer;
        PlaceSearchController search(std::make_shared<CountingSearch>(server.baseUrl()));
        search.setQuery(QStringLiteral("Berlin"));
        search.search();
        ASSERT_TRUE(testing_support::pumpUntil([&] { return !search.state().isSearching; }));
        // A missing error becomes an empty text here and fails as a plain mismatch.
        EXPECT_EQ(search.state().error.value_or(QString()).toStdString(), c.text.toStdString());
        EXPECT_TRUE(search.state().results.isEmpty());
        // A failed search does not count as done, which keeps it apart from one that finished
        // without finding anything.
        EXPECT_FALSE(search.state().didSearch);
        // Typing withdraws the alert.
        search.setQuery(QStringLiteral("Berlin M"));
        EXPECT_FALSE(search.state().error);
    }
}

TEST(HostileSearchService, AnEndlessOrTrickledAnswerEndsSoonWithItsMessage) {
    using testing_support::HostileHttpServer;
    constexpr qint64 kMiB = 1024 * 1024;
    struct Case {
        const char* name;
        HostileHttpServer::Answer answer;
        QString message;
    };
    // Without a stated length the client cannot refuse the answer up front; it has to count what
    // it reads and break off itself.
    HostileHttpServer::Answer endless;
    endless.headers = {{"Content-Type", "application/json"}};
    endless.prefix = "[";
    endless.fill = R"({"lat":"52.5","lon":"13.4","name":"Ort"},)";
    endless.fillBytes = -1;
    endless.sendLength = false;
    endless.giveUpAfter = 512 * kMiB;
    // The body is complete and valid but 42 bytes long, so at two seconds a byte it would take
    // well over a minute. Each byte renews the wait for data, so only a deadline for the whole
    // request can end it.
    HostileHttpServer::Answer trickled;
    trickled.headers = {{"Content-Type", "application/json"}};
    trickled.prefix = R"([{"lat":"52.5","lon":"13.4","name":"Ort"}])";
    trickled.trickleMs = 2000;  // well within the 20 seconds the request may go without data
    const Case cases[] = {
        {"a body without a length that never ends", endless, QStringLiteral("Die Antwort ist größer als erwartet.")},
        {"one byte every two seconds", trickled,
         QStringLiteral("Die Verbindung zu 127.0.0.1 ist fehlgeschlagen: die Antwort kam nicht innerhalb von 3 Sekunden.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostileHttpServer::Answer answer = c.answer;
        HostileHttpServer server([answer](const QByteArray&, const QByteArray&) { return answer; });
        // The deadline is shortened to three seconds so that the test does not have to sit through
        // the default one.
        NominatimSearch client(platform::http::network(), server.baseUrl(), std::chrono::seconds(3));
        QElapsedTimer clock;
        clock.start();
        // The client is asked directly, without a controller, so the messages lack the "Die
        // Adresssuche ist fehlgeschlagen:" that the controller's alert puts in front.
        auto found = testing_support::run(client.search(QStringLiteral("Berlin")));
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.errorMessage(), c.message);
        // Ten seconds lie between the deadline of 3 and the 20 without data, so a request ended by
        // the latter would fail here.
        EXPECT_LT(clock.elapsed(), 10000);
        // The bound is looser than the client's limit because bytes waiting in socket buffers
        // count as sent though the client has not read them.
        EXPECT_LT(server.bytesSent(), 16 * kMiB) << "read past the 2 MiB limit";
    }
    // The cases above pass a deadline of their own, so the default is checked separately.
    EXPECT_EQ(kSearchDeadline, std::chrono::seconds(30));
}

TEST(SearchWithoutService, FailsIntoTheAlertWithoutAnyRequest) {
    // The program's own client, as a fresh program has it: no search address in the settings.
    PlaceSearchController search(std::make_shared<NominatimSearch>(platform::http::network(), QUrl()));
    search.setQuery(QStringLiteral("Berlin"));
    search.search();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !search.state().isSearching; }));
    EXPECT_EQ(search.state().error.value_or(QString()), QStringLiteral("Die Adresssuche ist fehlgeschlagen: Kein Suchdienst eingerichtet."));
    EXPECT_EQ(NominatimSearch::configuredBase(), QUrl());
}

TEST_F(SearchServiceTest, AResultForAnotherRecordingIsDropped) {
    places_testing::serveSearch(server, 3);
    auto service = std::make_shared<CountingSearch>(server.baseUrl());
    PlaceSearchController search(service);
    search.setSubject(QUuid::createUuid());
    search.setQuery(QStringLiteral("Berlin"));
    search.search();
    const QUuid other = QUuid::createUuid();
    search.setSubject(other);  // the person moved to another recording while the answer travels
    // Changing the subject ends the search for the owner at once while the request is still
    // travelling. isSearching can therefore not be waited for, and the service's count is used
    // instead.
    EXPECT_FALSE(search.state().isSearching);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return service->answered == 1; }));
    EXPECT_TRUE(search.state().results.isEmpty());
    EXPECT_FALSE(search.state().didSearch);
    // The new recording searches by itself.
    search.search();
    // The query was not set again, so these results also show that the text survives the change of
    // subject.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return service->answered == 2; }));
    EXPECT_EQ(search.state().results.size(), 3);
}

TEST(SearchSelection, FillsThePlaceAndClosesTheList) {
    // Selecting needs no service, so a client without an address will do.
    PlaceSearchController search(std::make_shared<NominatimSearch>(platform::http::network(), QUrl()));
    PlaceSearchResult named{QUuid::createUuid(), QStringLiteral("Rotes Rathaus"), QStringLiteral("Rathausstraße 1, 10178 Berlin"), {52.5186, 13.4081}};
    auto chosen = search.select(named);
    // Name and address are joined for the place's name, while the query field below takes the
    // address alone.
    EXPECT_EQ(chosen.name, QStringLiteral("Rotes Rathaus, Rathausstraße 1, 10178 Berlin"));
    EXPECT_EQ(chosen.latitude, QStringLiteral("52.5186"));
    EXPECT_EQ(chosen.longitude, QStringLiteral("13.4081"));
    EXPECT_EQ(search.state().query, named.address);
    EXPECT_TRUE(search.state().results.isEmpty());
    EXPECT_FALSE(search.state().didSearch);
    // An empty name must leave no leading comma. The sum 0.1 + 0.2 is a double slightly above 0.3,
    // so its text needs 17 significant digits to read back as the same value; the whole number 13
    // keeps its ".0".
    PlaceSearchResult unnamed{QUuid::createUuid(), QString(), QStringLiteral("10178 Berlin"), {0.1 + 0.2, 13.0}};
    chosen = search.select(unnamed);
    EXPECT_EQ(chosen.name, QStringLiteral("10178 Berlin"));
    EXPECT_EQ(chosen.latitude, QStringLiteral("0.30000000000000004"));
    EXPECT_EQ(chosen.longitude, QStringLiteral("13.0"));
}
