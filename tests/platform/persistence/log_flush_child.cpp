// The child of the log flush test: saves notes into the store at argv[1] with a flush that never
// ends, prints "saved" and waits to be killed. The saves exist then only in the log the kernel holds.

#include "platform/persistence/context.h"

#include <QCoreApplication>
#include <QUuid>
#include <cstdio>
#include <mutex>
#include <unistd.h>

using namespace persistence;

namespace {

class Note : public Object {
public:
    static const EntitySpec& entitySpec() {
        static const EntitySpec spec("Note", "ZNOTE", {{"id", AttributeType::Uuid, false, true}, {"text", AttributeType::String}});
        return spec;
    }
    Note(const QUuid& id, const QString& text) : Object(entitySpec()) {
        set(0, id);
        set(1, text);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    auto c = Container::open(QString::fromLocal8Bit(argv[1]), Schema{QStringLiteral("1.0.0"), {&Note::entitySpec()}});
    if (!c.ok()) return 3;
    static std::mutex never;
    never.lock();
    (*c)->logFlusher().setFlush([](const QByteArray&) -> platform::Status {
        never.lock();
        return {};
    });
    Context context(*c);
    const int count = QByteArray(argv[2]).toInt();
    for (int i = 0; i < count; ++i) {
        Note n(QUuid::createUuid(), QStringLiteral("Notiz %1").arg(i));
        if (!context.insert(n).ok() || !context.save().ok()) return 4;
    }
    std::puts("saved");
    std::fflush(stdout);
    for (;;) ::pause();
}
