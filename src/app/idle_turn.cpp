// glib first: its headers use names that Qt's keywords would turn into something else.
#include <glib.h>

#include "app/idle_turn.h"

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
    guint source = 0;
    bool done = false;

    void run() {
        if (std::exchange(done, true)) return;
        const auto w = std::exchange(work, {});
        if (context && w) w();
    }
};

// Qt's loop on this thread is glib's default context (the main thread's) when its dispatcher is
// glib's; only then can a source of the lowest priority wait for the loop to have nothing to do.
bool loopIsGlibs() {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) return false;
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

}  // namespace

void whenIdle(QObject* context, std::function<void()> work, std::chrono::milliseconds latest) {
    auto pending = std::make_shared<Pending>();
    pending->context = context;
    pending->work = std::move(work);
    if (!QCoreApplication::instance() || !loopIsGlibs()) {
        // Another loop: the next turn, after what is already queued.
        QTimer::singleShot(0, context, [pending] { pending->run(); });
        return;
    }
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
    // A loop that stays busy runs it all the same.
    QTimer::singleShot(latest, context, [pending] {
        if (pending->source != 0) g_source_remove(std::exchange(pending->source, 0));
        pending->run();
    });
}

}  // namespace app
