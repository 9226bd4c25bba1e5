// Work that outlives its view: a screen's state object starts a slow lookup on the work pool and
// is destroyed before it ends. The lookup runs to its end, but nothing is written into the gone
// object. Built once with AddressSanitizer as well, where a write through the dangling pointer
// would be reported as a use after free.

#include "platform/async.h"
#include "ui/kit/guard.h"

#include <QObject>
#include <QSemaphore>
#include <QTest>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>

namespace {

// What the test sees from outside: the lookup's end and every delivery into a view.
struct Outcome {
    QSemaphore gate;  // the lookup waits here until the test lets it finish
    std::atomic<bool> lookupEnded = false;
    int deliveries = 0;
};

QCoro::Task<QString> slowLookup(std::shared_ptr<Outcome> outcome) {
    auto work = [outcome] {
        outcome->gate.acquire();
        return QStringLiteral("Ergebnis");
    };
    QString found = co_await platform::runBlocking(work);
    outcome->lookupEnded = true;
    co_return found;
}

QCoro::Task<void> slowSave(std::shared_ptr<Outcome> outcome) {
    auto work = [outcome] { outcome->gate.acquire(); };
    co_await platform::runBlocking(work);
    outcome->lookupEnded = true;
}

// A screen's state object, as the screens have them: the result lands in its own members.
class SearchState : public QObject {
public:
    explicit SearchState(std::shared_ptr<Outcome> outcome) : m_outcome(std::move(outcome)) {}
    void startLookup() {
        // The continuation holds a text of its own, so the frame has something to destroy.
        ui::kit::whenDone(this, slowLookup(m_outcome), [this, prefix = QStringLiteral("Gefunden: ")](QString result) {
            m_shown = prefix + result;
            ++m_outcome->deliveries;
        });
    }
    void startSave() {
        ui::kit::whenDone(this, slowSave(m_outcome), [this] {
            m_shown = QStringLiteral("Gespeichert");
            ++m_outcome->deliveries;
        });
    }
    QString shown() const { return m_shown; }

private:
    std::shared_ptr<Outcome> m_outcome;
    QString m_shown;
};

TEST(Lifetime, AResultThatArrivesAfterItsViewHasGoneIsDropped) {
    struct Case {
        const char* what;
        bool voidTask;
        bool destroyFirst;
        int deliveries;
        const char* shown;
    };
    const Case cases[] = {
        {"lookup, view alive", false, false, 1, "Gefunden: Ergebnis"},
        {"lookup, view gone", false, true, 0, nullptr},
        {"save, view alive", true, false, 1, "Gespeichert"},
        {"save, view gone", true, true, 0, nullptr},
    };
    for (const Case& c : cases) {
        auto outcome = std::make_shared<Outcome>();
        auto view = std::make_unique<SearchState>(outcome);
        c.voidTask ? view->startSave() : view->startLookup();
        EXPECT_FALSE(outcome->lookupEnded) << c.what << ": still waiting on the pool";
        if (c.destroyFirst) view.reset();
        outcome->gate.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->lookupEnded.load(); }, 10000)) << c.what;
        QCoreApplication::processEvents();
        EXPECT_EQ(outcome->deliveries, c.deliveries) << c.what;
        if (view) { EXPECT_EQ(view->shown(), QString::fromUtf8(c.shown)) << c.what; }
    }
}

}  // namespace
