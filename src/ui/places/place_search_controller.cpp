/*
 * Runs the address search for one recording and holds its whole state in m_state, announcing each
 * change through changed(). search() marks the state as running and starts run(), which waits for
 * the service and writes the outcome back. m_generation ties a run to its recording: setSubject()
 * raises it, and a run that wakes up with an older number leaves the state alone.
 */
#include "ui/places/place_search_controller.h"

#include "platform/http.h"
#include "platform/text.h"

#include <QPointer>

namespace ui::places {

PlaceSearchController::PlaceSearchController(std::shared_ptr<PlaceSearchService> service, QObject* parent)
    : QObject(parent), m_service(std::move(service)) {}

std::shared_ptr<PlaceSearchService> PlaceSearchController::service() {
    if (m_service) return m_service;
    return std::make_shared<NominatimSearch>(platform::http::network(), NominatimSearch::configuredBase());
}

void PlaceSearchController::setSubject(const QUuid& recordingID) {
    if (recordingID == m_subject) return;
    m_subject = recordingID;
    ++m_generation;
    m_state.results.clear();
    // Cleared although the old request may still be under way, so a search for the new recording
    // can start at once.
    m_state.isSearching = false;
    m_state.didSearch = false;
    m_state.error.reset();
    Q_EMIT changed();
}

void PlaceSearchController::setQuery(const QString& text) {
    const bool same = text == m_state.query;
    m_state.query = text;
    // Setting the same text again still clears an old result or alert; without either it stays
    // silent.
    if (same && m_state.results.isEmpty() && !m_state.didSearch && !m_state.error) return;
    m_state.results.clear();
    m_state.didSearch = false;
    m_state.error.reset();
    Q_EMIT changed();
}

void PlaceSearchController::search() {
    const QString text = platform::text::trimmed(m_state.query);
    if (text.isEmpty() || m_state.isSearching) return;
    m_state.isSearching = true;
    m_state.error.reset();
    m_state.results.clear();
    m_state.didSearch = false;
    ++m_started;
    Q_EMIT changed();
    // The task starts inside this call, so a service that fails at once may have finished before
    // search() returns.
    auto running = run(text, m_generation);
    Q_UNUSED(running);  // eager; it ends by itself
}

QCoro::Task<void> PlaceSearchController::run(QString text, quint64 generation) {
    QPointer<PlaceSearchController> self(this);
    // Held here because the program's own client has no other owner and must live until its answer
    // comes.
    std::shared_ptr<PlaceSearchService> searcher = service();
    auto answer = co_await searcher->search(text);
    // The owner went, or moved to another recording while the answer was on its way.
    if (!self || generation != m_generation) co_return;
    m_state.isSearching = false;
    if (!answer) {
        m_state.results.clear();
        m_state.didSearch = false;
        m_state.error = QStringLiteral("Die Adresssuche ist fehlgeschlagen: ") + answer.error().message;
    } else {
        QList<PlaceSearchResult> results;
        for (const FoundPlace& place : *answer) {
            // A service put in from outside may ignore the limit, so the cap is applied here too.
            if (results.size() >= kMostSearchResults) break;
            results << makeSearchResult(place);
        }
        m_state.results = results;
        m_state.didSearch = true;
    }
    Q_EMIT changed();
}

PlaceSearchController::ChosenPlace PlaceSearchController::select(const PlaceSearchResult& result) {
    ChosenPlace chosen;
    chosen.name = result.name.isEmpty() ? result.address : result.name + QStringLiteral(", ") + result.address;
    chosen.latitude = coordinateText(result.coordinate.latitude);
    chosen.longitude = coordinateText(result.coordinate.longitude);
    // The result may be an element of m_state.results, so everything needed from it is read before
    // the list is cleared.
    m_state.query = result.address;
    m_state.results.clear();
    m_state.didSearch = false;
    m_state.error.reset();
    Q_EMIT changed();
    return chosen;
}

void PlaceSearchController::dismissError() {
    if (!m_state.error) return;
    m_state.error.reset();
    Q_EMIT changed();
}

}  // namespace ui::places
