#pragma once
// The persistence context: the one place where entity objects are inserted, fetched, changed,
// deleted and saved.
//
// - One storage per row (identity map): two fetches of a row give handles on the same storage.
//   Unchanged rows are held only as long as some handle uses them.
// - Inserts, attribute changes and deletions are pending until save(); fetches see them (a pending
//   insert that matches is found, a pending deletion is not, a changed row is judged by its current
//   values).
// - save() writes everything pending in one transaction. When it fails, the transaction is rolled
//   back and so is the context: pending inserts leave it, changed attributes get their committed
//   values back, deleted rows come back. The file and the objects then agree again, so one bad
//   change cannot make every later save fail.
// - Every attribute write is announced through attributeChanged, also when the value is unchanged.
//
// Bound to the thread that made it.

#include "platform/persistence/container.h"
#include "platform/persistence/fetch.h"
#include "platform/persistence/object.h"
#include "platform/result.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace persistence {

class Context : public QObject {
    Q_OBJECT
public:
    explicit Context(std::shared_ptr<Container> container, QObject* parent = nullptr);
    ~Context() override;

    Container& container() const { return *m_container; }
    const std::shared_ptr<Container>& sharedContainer() const { return m_container; }

    // A new object joins the context; inserting an object twice does nothing. An object that
    // belongs to another context is refused.
    platform::Status insert(const Object& object);
    // Marks a stored object for deletion; a pending insert simply leaves the context.
    void remove(const Object& object);

    platform::Expected<std::vector<std::shared_ptr<ObjectData>>> fetchData(const EntitySpec& entity,
                                                                            const FetchDescriptor& descriptor);
    template <class E>
    platform::Expected<QList<E>> fetch(const FetchDescriptor& descriptor = {}) {
        static_assert(std::is_base_of_v<Object, E>);
        auto rows = fetchData(E::entitySpec(), descriptor);
        if (!rows) return rows.error();
        QList<E> out;
        out.reserve(static_cast<qsizetype>(rows->size()));
        for (auto& d : *rows) out.append(E(Materialize{}, std::move(d)));
        return out;
    }

    platform::Status save();
    // Drops every pending change (see above).
    void rollback();
    bool hasChanges() const { return !m_pending.isEmpty(); }
    // The rows of stored objects of the entity whose changes or deletion are pending: what the
    // next save writes over (inserts get their rows only then).
    QList<qint64> pendingRows(const EntitySpec& entity) const;

    // Reads the listed attributes of a stored row that were not read yet, in one query.
    void load(const Object& object, const std::vector<int>& attributes);
    // Lets go of the listed attribute values of a stored, unchanged row; they are read from the
    // file again when next used. Keeps memory bounded when many large values are read in turn.
    void unload(const Object& object, const std::vector<int>& attributes);

    // Reads one attribute of a stored row that was not read with it. Absent when the row is gone.
    Value loadAttribute(ObjectData& object, int attribute);
    // Called by Object::setValue.
    void didWrite(ObjectData& object, int attribute);
    // Called when an object's storage goes away.
    void forget(ObjectData* object);

Q_SIGNALS:
    void attributeChanged(const persistence::Object& object, int attribute);
    void saved();
    void rolledBack();

private:
    struct RowKey {
        int entity;
        qint64 row;
        bool operator==(const RowKey& o) const { return entity == o.entity && row == o.row; }
    };
    friend size_t qHash(const RowKey& k, size_t seed) { return qHashMulti(seed, k.entity, k.row); }

    // The steps of a fetch: the object of one row read (null when this context has deleted it or
    // changed it so that it no longer matches), and the pending inserts and changes that match,
    // merged in with sort and limit applied again.
    std::shared_ptr<ObjectData> objectForRow(sqlite3_stmt* statement, const EntitySpec& entity, int entityNumber,
                                             const std::vector<int>& columns, const Predicate& p);
    void mergePending(const EntitySpec& entity, const FetchDescriptor& descriptor, const QSet<const ObjectData*>& seen,
                      std::vector<std::shared_ptr<ObjectData>>& result);

    // The steps of a save, inside its transaction; a failed write gives the database's reason.
    struct WriteFailure {
        QString why;
        int rc;
    };
    std::optional<WriteFailure> writeDeletions();
    std::optional<WriteFailure> writeUpdates();
    std::optional<WriteFailure> writeInsertions(std::vector<std::pair<ObjectData*, qint64>>& inserted);
    // Writes a large attribute's value of the row into its value table; absent (or null) removes it.
    std::optional<WriteFailure> writeLargeValue(const EntitySpec& entity, int attribute, qint64 row, const Value* value);
    // After the commit: inserted objects get their rows, deleted ones leave the context.
    void settleSaved(const std::vector<std::pair<ObjectData*, qint64>>& inserted);

    bool matches(ObjectData& object, const Predicate& p);
    const Value& peek(ObjectData& object, int attribute);
    bool hasPendingFor(const EntitySpec& entity) const;
    void unmarkPending(ObjectData* object);
    static void restoreOriginals(ObjectData& object, std::vector<int>* restored);
    void registerRow(const std::shared_ptr<ObjectData>& object);
    void markPending(const std::shared_ptr<ObjectData>& object);

    std::shared_ptr<Container> m_container;
    QHash<RowKey, std::weak_ptr<ObjectData>> m_registry;
    // Strong references to everything with pending work, in the order it became pending.
    QHash<ObjectData*, std::shared_ptr<ObjectData>> m_pending;
    std::vector<ObjectData*> m_pendingOrder;
};

}  // namespace persistence

Q_DECLARE_METATYPE(persistence::Object)
