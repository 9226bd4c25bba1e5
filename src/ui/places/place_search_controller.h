#pragma once
// The owner's side of the place search: the search text, the results of the last search, whether
// one runs or has finished, and its failure for the "Adresssuche" alert. One search at a time;
// a search for a blank text starts nothing. The search belongs to the recording it was started
// for: when the owner moves to another recording, a result still on its way is dropped.
//
// Bound to the main thread.

#include "ui/places/place_search.h"

#include <QObject>
#include <functional>
#include <memory>

namespace ui::places {

class PlaceSearchController : public QObject {
    Q_OBJECT
public:
    struct State {
        QString query;
        QList<PlaceSearchResult> results;
        bool isSearching = false;
        bool didSearch = false;
        std::optional<QString> error;  // the alert's text while set
    };
    // What taking a result writes into the place fields.
    struct ChosenPlace {
        QString name, latitude, longitude;
    };

    // Without a service the program's own is used: the Nominatim client at the configured base
    // address, read at each search.
    explicit PlaceSearchController(std::shared_ptr<PlaceSearchService> service = nullptr, QObject* parent = nullptr);

    const State& state() const { return m_state; }
    const QUuid& subject() const { return m_subject; }
    // How many searches went to the service.
    int searchesStarted() const { return m_started; }

    // The recording the place belongs to. Another one ends the running search; its result is
    // dropped when it comes.
    void setSubject(const QUuid& recordingID);
    // The search text as typed: the results, the finished flag and the alert go.
    void setQuery(const QString& text);
    void search();
    // Takes a result: the place fields' new texts; the search text becomes its address.
    ChosenPlace select(const PlaceSearchResult& result);
    void dismissError();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> run(QString text, quint64 generation);
    std::shared_ptr<PlaceSearchService> service();

    std::shared_ptr<PlaceSearchService> m_service;
    State m_state;
    QUuid m_subject;
    quint64 m_generation = 0;
    int m_started = 0;
};

}  // namespace ui::places
