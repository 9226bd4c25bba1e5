#include "app/idle_turn.h"

#include <glib.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <memory>

namespace app {

namespace {

struct Pending {
    QPointer<QObject> context;
    std::function<void()> work;
    guint source = 0;                  // the glib idle source, while it waits
    QMetaObject::Connection blocking;  // the hook on Qt's own dispatcher, while it waits
    bool done = false;

    void run() {
        if (std::exchange(done, true)) return;
        stopWaiting();
        const auto w = std::exchange(work, {});
        if (context && w) w();
    }

    void stopWaiting() {
        if (source != 0) g_source_remove(std::exchange(source, 0));
        QObject::disconnect(blocking);
    }
};

// Glib's loop: a source of the lowest priority is dispatched only in an iteration that has
// nothing else to do.
void waitOnGlib(const std::shared_ptr<Pending>& pending) {
    GSource* idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_DEFAULT_IDLE);
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
            auto& p = *static_cast<std::shared_ptr<Pending>*>(data);
            p->source = 0;
            p->run();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Pending>(pending), [](gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); });
    pending->source = g_source_attach(idle, g_main_context_default());
    g_source_unref(idle);
}

// Qt's own dispatcher says "about to block" only when it has sent every posted event and is
// going to wait for the next one. The work is posted from there rather than run inside the
// dispatcher: the loop wakes at once, and what became ready meanwhile (a socket, a timer) goes
// first.
void waitOnQt(const std::shared_ptr<Pending>& pending) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) {
        QTimer::singleShot(0, pending->context, [pending] { pending->run(); });
        return;
    }
    pending->blocking = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, pending->context, [pending] {
        QObject::disconnect(pending->blocking);
        QMetaObject::invokeMethod(pending->context, [pending] { pending->run(); }, Qt::QueuedConnection);
    });
}

// Inside a callback of glib's loop, glib counts the dispatch (g_main_depth() is 1 there); Qt's
// own dispatcher never runs one. Outside of any callback (before the loop runs) it cannot tell.
bool insideGlibsLoop() { return g_main_depth() > 0; }

void wait(const std::shared_ptr<Pending>& pending) {
    if (pending->done || !pending->context) return;
    if (insideGlibsLoop())
        waitOnGlib(pending);
    else
        waitOnQt(pending);
}

}  // namespace

void whenIdle(QObject* context, std::function<void()> work, std::chrono::milliseconds latest) {
    auto pending = std::make_shared<Pending>();
    pending->context = context;
    pending->work = std::move(work);
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()) {
        // Not the main thread's loop: the next turn, after what is already queued.
        QTimer::singleShot(0, context, [pending] { pending->run(); });
        return;
    }
    if (insideGlibsLoop()) {
        waitOnGlib(pending);
    } else {
        // Called before the loop runs, or on Qt's own dispatcher: the next turn tells which loop
        // this is. Everything queued before it is queued before this, so waiting from there
        // loses nothing of the order.
        QTimer::singleShot(0, context, [pending] { wait(pending); });
    }
    // A loop that stays busy runs it all the same.
    QTimer::singleShot(latest, context, [pending] { pending->run(); });
}

}  // namespace app
