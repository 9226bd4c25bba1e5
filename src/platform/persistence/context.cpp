#include "platform/persistence/context.h"

#include "platform/logging.h"
#include "platform/persistence/sqlite_values.h"

#include <QMetaMethod>
#include <algorithm>
#include <sqlite3.h>

namespace persistence {

using detail::bindValue;
using detail::readValue;

Context::Context(std::shared_ptr<Container> container, QObject* parent) : QObject(parent), m_container(std::move(container)) {}

Context::~Context() {
    for (auto it = m_registry.begin(); it != m_registry.end(); ++it) {
        if (auto o = it->lock()) o->context = nullptr;
    }
    for (auto& o : m_pending) {
        o->context = nullptr;
        if (o->state == ObjectData::State::Inserted) o->state = ObjectData::State::New;
    }
    m_registry.clear();
    m_pending.clear();
}

void Context::markPending(const std::shared_ptr<ObjectData>& object) {
    if (m_pending.contains(object.get())) return;
    m_pending.insert(object.get(), object);
    m_pendingOrder.push_back(object.get());
}

void Context::unmarkPending(ObjectData* object) {
    if (m_pending.remove(object) == 0) return;
    m_pendingOrder.erase(std::remove(m_pendingOrder.begin(), m_pendingOrder.end(), object), m_pendingOrder.end());
}

void Context::registerRow(const std::shared_ptr<ObjectData>& object) {
    m_registry.insert(RowKey{m_container->schema().entityNumber(*object->entity), object->rowId}, object);
}

void Context::forget(ObjectData* object) {
    if (object->rowId == 0) return;
    const RowKey key{m_container->schema().entityNumber(*object->entity), object->rowId};
    auto it = m_registry.find(key);
    if (it != m_registry.end() && it->expired()) m_registry.erase(it);
}

platform::Status Context::insert(const Object& object) {
    ObjectData& o = *object.data();
    if (o.context && o.context != this) return platform::fail(QStringLiteral("Das Objekt gehört zu einem anderen Kontext."));
    switch (o.state) {
    case ObjectData::State::New:
    case ObjectData::State::Removed:
        o.state = ObjectData::State::Inserted;
        o.rowId = 0;
        o.context = this;
        markPending(object.data());
        break;
    case ObjectData::State::Deleted:
        o.state = ObjectData::State::Persistent;
        if (!o.hasChanges()) unmarkPending(&o);
        break;
    case ObjectData::State::Inserted:
    case ObjectData::State::Persistent:
        break;
    }
    return {};
}

void Context::remove(const Object& object) {
    ObjectData& o = *object.data();
    if (o.context != this) return;
    if (o.state == ObjectData::State::Inserted) {
        o.state = ObjectData::State::New;
        o.context = nullptr;
        unmarkPending(&o);
    } else if (o.state == ObjectData::State::Persistent) {
        o.state = ObjectData::State::Deleted;
        markPending(object.data());
    }
}

void Context::didWrite(ObjectData& object, int attribute) {
    if (object.state == ObjectData::State::Persistent || object.state == ObjectData::State::Deleted) markPending(object.shared_from_this());
    static const QMetaMethod signal = QMetaMethod::fromSignal(&Context::attributeChanged);
    if (isSignalConnected(signal)) Q_EMIT attributeChanged(Object(Materialize{}, object.shared_from_this()), attribute);
}

namespace {

// Large values read with rows come from their tables joined in (each once), so that they are
// taken as stored rather than copied through a lookup; conditions and sort orders use the lookup.
QByteArray valueJoins(const EntitySpec& e, const std::vector<int>& attributes) {
    QByteArray joins;
    std::vector<int> joined;
    for (int a : attributes) {
        if (!e.isLarge(a) || std::find(joined.begin(), joined.end(), a) != joined.end()) continue;
        joined.push_back(a);
        joins += " LEFT JOIN " + e.valueTable(a) + " ON " + e.valueTable(a) + ".Z_PK = " + e.table() + ".Z_PK";
    }
    return joins;
}

QByteArray selectedColumn(const EntitySpec& e, int attribute) {
    return (e.isLarge(attribute) ? e.valueTable(attribute) : e.table()) + '.' + e.column(attribute);
}

}  // namespace

Value Context::loadAttribute(ObjectData& object, int attribute) {
    if (object.rowId == 0) return {};
    const EntitySpec& e = *object.entity;
    // A large value straight from its table: the row's own lookup would copy it once more.
    const QByteArray sql = e.isLarge(attribute) ? "SELECT " + e.column(attribute) + " FROM " + e.valueTable(attribute) + " WHERE Z_PK = ?"
                                                : "SELECT " + e.column(attribute) + " FROM " + e.table() + " WHERE Z_PK = ?";
    auto s = m_container->statement(sql);
    if (!s) {
        qCWarning(lcStore) << "reading" << e.column(attribute) << "failed:" << s.errorMessage();
        return {};
    }
    sqlite3_bind_int64(*s, 1, object.rowId);
    Value v;
    if (sqlite3_step(*s) == SQLITE_ROW) v = readValue(*s, 0, e.attribute(attribute).type);
    sqlite3_reset(*s);
    return v;
}

void Context::load(const Object& object, const std::vector<int>& attributes) {
    ObjectData& o = *object.data();
    if (o.rowId == 0 || o.context != this) return;
    const EntitySpec& e = *o.entity;
    std::vector<int> missing;
    for (int a : attributes) {
        if (a >= 0 && a < e.attributeCount() && !o.isLoaded(a)) missing.push_back(a);
    }
    if (missing.empty()) return;
    QByteArray sql = "SELECT ";
    for (size_t i = 0; i < missing.size(); ++i) sql += (i ? ", " : "") + selectedColumn(e, missing[i]);
    sql += " FROM " + e.table() + valueJoins(e, missing) + " WHERE " + e.table() + ".Z_PK = ?";
    auto s = m_container->statement(sql);
    if (!s) return;  // each attribute is then read on its own when used
    sqlite3_bind_int64(*s, 1, o.rowId);
    if (sqlite3_step(*s) == SQLITE_ROW) {
        for (size_t i = 0; i < missing.size(); ++i) {
            const auto a = static_cast<size_t>(missing[i]);
            o.values[a] = readValue(*s, static_cast<int>(i), e.attribute(missing[i]).type);
            o.flags[a] |= ObjectData::Loaded;
        }
    }
    sqlite3_reset(*s);
}

void Context::unload(const Object& object, const std::vector<int>& attributes) {
    ObjectData& o = *object.data();
    if (o.state != ObjectData::State::Persistent || o.rowId == 0) return;
    for (int a : attributes) {
        if (a < 0 || a >= o.entity->attributeCount()) continue;
        auto& f = o.flags[static_cast<size_t>(a)];
        if (f & ObjectData::Changed) continue;
        o.values[static_cast<size_t>(a)] = Value();
        f = 0;
    }
}

const Value& Context::peek(ObjectData& object, int attribute) {
    const auto i = static_cast<size_t>(attribute);
    if (!(object.flags[i] & ObjectData::Loaded)) {
        object.values[i] = loadAttribute(object, attribute);
        object.flags[i] |= ObjectData::Loaded;
    }
    return object.values[i];
}

bool Context::matches(ObjectData& object, const Predicate& p) {
    switch (p.kind) {
    case Predicate::Kind::All: return true;
    case Predicate::Kind::Equals: return valuesEqual(peek(object, p.attribute), p.value);
    case Predicate::Kind::EitherEquals:
        return valuesEqual(peek(object, p.attribute), p.value) || valuesEqual(peek(object, p.otherAttribute), p.otherValue);
    case Predicate::Kind::IsPresent: return !isAbsent(peek(object, p.attribute));
    }
    return false;
}

QList<qint64> Context::pendingRows(const EntitySpec& entity) const {
    QList<qint64> rows;
    for (ObjectData* o : m_pendingOrder) {
        if (o->entity == &entity && o->rowId != 0 && o->state != ObjectData::State::Inserted) rows.append(o->rowId);
    }
    return rows;
}

bool Context::hasPendingFor(const EntitySpec& entity) const {
    for (ObjectData* o : m_pendingOrder) {
        if (o->entity == &entity) return true;
    }
    return false;
}

namespace {

// The attributes a fetch reads: the descriptor's, or all of the entity's.
platform::Expected<std::vector<int>> fetchedColumns(const EntitySpec& e, const FetchDescriptor& d) {
    std::vector<int> columns = d.attributes;
    if (columns.empty()) {
        columns.resize(static_cast<size_t>(e.attributeCount()));
        for (int i = 0; i < e.attributeCount(); ++i) columns[static_cast<size_t>(i)] = i;
    }
    for (int c : columns) {
        if (c < 0 || c >= e.attributeCount()) return platform::fail(QStringLiteral("Unbekanntes Attribut %1 von %2.").arg(c).arg(e.name()));
    }
    return columns;
}

// The SELECT of a fetch (the row id, then `columns`) and the values its placeholders take.
struct FetchQuery {
    QByteArray sql;
    std::vector<const Value*> bindings;
};

platform::Expected<FetchQuery> fetchQuery(const EntitySpec& e, const FetchDescriptor& d, const std::vector<int>& columns, bool limitInSQL) {
    const auto validAttribute = [&](int i) { return i >= 0 && i < e.attributeCount(); };
    FetchQuery q;
    q.sql = "SELECT " + e.table() + ".Z_PK";
    for (int c : columns) q.sql += ", " + selectedColumn(e, c);
    q.sql += " FROM " + e.table() + valueJoins(e, columns);
    const auto condition = [&](int attribute, const Value& v) -> QByteArray {
        if (isAbsent(v)) return e.valueExpression(attribute) + " IS NULL";
        q.bindings.push_back(&v);
        return e.valueExpression(attribute) + " = ?";
    };
    const Predicate& p = d.predicate;
    switch (p.kind) {
    case Predicate::Kind::All: break;
    case Predicate::Kind::Equals:
        if (!validAttribute(p.attribute)) return platform::fail(QStringLiteral("Ungültige Abfrage."));
        q.sql += " WHERE " + condition(p.attribute, p.value);
        break;
    case Predicate::Kind::EitherEquals:
        if (!validAttribute(p.attribute) || !validAttribute(p.otherAttribute)) return platform::fail(QStringLiteral("Ungültige Abfrage."));
        q.sql += " WHERE (" + condition(p.attribute, p.value) + " OR " + condition(p.otherAttribute, p.otherValue) + ')';
        break;
    case Predicate::Kind::IsPresent:
        if (!validAttribute(p.attribute)) return platform::fail(QStringLiteral("Ungültige Abfrage."));
        q.sql += " WHERE " + e.valueExpression(p.attribute) + " IS NOT NULL";
        break;
    }
    if (d.sort) {
        if (!validAttribute(d.sort->attribute)) return platform::fail(QStringLiteral("Ungültige Sortierung."));
        q.sql += " ORDER BY " + e.valueExpression(d.sort->attribute) + (d.sort->ascending ? " ASC" : " DESC") + ", " + e.table() + ".Z_PK";
    } else {
        q.sql += " ORDER BY " + e.table() + ".Z_PK";
    }
    if (d.limit && limitInSQL) q.sql += " LIMIT " + QByteArray::number(std::max(0, *d.limit));
    return q;
}

platform::Error fetchFailed(const EntitySpec& e, const QString& why) {
    // The reason alone: the entity's name means nothing to a person, and the caller says what
    // could not be read.
    Q_UNUSED(e);
    return platform::fail(why, QStringLiteral("fetch_failed"));
}

}  // namespace

platform::Expected<std::vector<std::shared_ptr<ObjectData>>> Context::fetchData(const EntitySpec& e, const FetchDescriptor& d) {
    const int entityNumber = m_container->schema().entityNumber(e);
    if (entityNumber == 0) return platform::fail(QStringLiteral("Die Entität %1 gehört nicht zum Schema.").arg(e.name()));
    auto columns = fetchedColumns(e, d);
    if (!columns) return columns.error();
    // With changes pending for this entity the limit is applied after they are merged in.
    const bool pending = hasPendingFor(e);
    auto query = fetchQuery(e, d, *columns, !pending);
    if (!query) return query.error();

    auto statement = m_container->statement(query->sql);
    if (!statement) return fetchFailed(e, statement.errorMessage());
    sqlite3_stmt* s = *statement;
    for (size_t i = 0; i < query->bindings.size(); ++i) bindValue(s, static_cast<int>(i) + 1, *query->bindings[i]);

    std::vector<std::shared_ptr<ObjectData>> result;
    QSet<const ObjectData*> seen;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        std::shared_ptr<ObjectData> o = objectForRow(s, e, entityNumber, *columns, d.predicate);
        if (!o) continue;
        if (pending) seen.insert(o.get());
        result.push_back(std::move(o));
    }
    const bool failed = rc != SQLITE_DONE;
    const QString why = failed ? m_container->lastError() : QString();
    sqlite3_reset(s);
    if (failed) return fetchFailed(e, why);

    if (pending) mergePending(e, d, seen, result);
    return result;
}

std::shared_ptr<ObjectData> Context::objectForRow(sqlite3_stmt* s, const EntitySpec& e, int entityNumber, const std::vector<int>& columns,
                                                  const Predicate& p) {
    const qint64 row = sqlite3_column_int64(s, 0);
    const RowKey key{entityNumber, row};
    std::shared_ptr<ObjectData> o;
    auto it = m_registry.find(key);
    if (it != m_registry.end()) o = it->lock();
    if (o) {
        if (o->state == ObjectData::State::Deleted || o->state == ObjectData::State::Removed) return nullptr;
        for (size_t j = 0; j < columns.size(); ++j) {
            const auto a = static_cast<size_t>(columns[j]);
            if (!(o->flags[a] & ObjectData::Loaded)) {
                o->values[a] = readValue(s, static_cast<int>(j) + 1, e.attribute(columns[j]).type);
                o->flags[a] |= ObjectData::Loaded;
            }
        }
        if (o->hasChanges() && !matches(*o, p)) return nullptr;
        return o;
    }
    o = std::make_shared<ObjectData>(e, false);
    o->state = ObjectData::State::Persistent;
    o->rowId = row;
    o->context = this;
    for (size_t j = 0; j < columns.size(); ++j) {
        const auto a = static_cast<size_t>(columns[j]);
        o->values[a] = readValue(s, static_cast<int>(j) + 1, e.attribute(columns[j]).type);
        o->flags[a] = ObjectData::Loaded;
    }
    if (it != m_registry.end()) *it = o;
    else m_registry.insert(key, o);
    return o;
}

void Context::mergePending(const EntitySpec& e, const FetchDescriptor& d, const QSet<const ObjectData*>& seen,
                           std::vector<std::shared_ptr<ObjectData>>& result) {
    for (ObjectData* o : m_pendingOrder) {
        if (o->entity != &e || seen.contains(o)) continue;
        if (o->state != ObjectData::State::Inserted && o->state != ObjectData::State::Persistent) continue;
        if (!matches(*o, d.predicate)) continue;
        result.push_back(m_pending.value(o));
    }
    if (d.sort) {
        const int a = d.sort->attribute;
        const bool ascending = d.sort->ascending;
        for (auto& o : result) peek(*o, a);
        std::stable_sort(result.begin(), result.end(), [&](const auto& x, const auto& y) {
            const int c = compareValues(x->values[static_cast<size_t>(a)], y->values[static_cast<size_t>(a)]);
            return ascending ? c < 0 : c > 0;
        });
    }
    if (d.limit && static_cast<qsizetype>(result.size()) > std::max(0, *d.limit)) result.resize(static_cast<size_t>(std::max(0, *d.limit)));
}

void Context::restoreOriginals(ObjectData& o, std::vector<int>* restored) {
    for (auto& [attribute, value] : o.originals) {
        const auto i = static_cast<size_t>(attribute);
        const bool wasLoaded = o.flags[i] & ObjectData::OriginalLoaded;
        o.values[i] = wasLoaded ? std::move(value) : Value();
        o.flags[i] = wasLoaded ? ObjectData::Loaded : 0;
        if (restored) restored->push_back(attribute);
    }
    o.originals.clear();
}

void Context::rollback() {
    std::vector<std::pair<std::shared_ptr<ObjectData>, int>> announcements;
    for (ObjectData* raw : m_pendingOrder) {
        std::shared_ptr<ObjectData> o = m_pending.value(raw);
        if (!o) continue;
        std::vector<int> restored;
        switch (o->state) {
        case ObjectData::State::Inserted:
            o->state = ObjectData::State::New;
            o->context = nullptr;
            break;
        case ObjectData::State::Deleted:
            o->state = ObjectData::State::Persistent;
            restoreOriginals(*o, &restored);
            break;
        case ObjectData::State::Persistent:
            restoreOriginals(*o, &restored);
            break;
        default:
            break;
        }
        for (int a : restored) announcements.emplace_back(o, a);
    }
    m_pending.clear();
    m_pendingOrder.clear();
    for (auto& [o, a] : announcements) Q_EMIT attributeChanged(Object(Materialize{}, o), a);
    Q_EMIT rolledBack();
}

namespace {
// One step of a prepared statement, which is then ready for its next use.
int stepOnce(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc;
}
}  // namespace

platform::Status Context::save() {
    if (m_pending.isEmpty()) {
        Q_EMIT saved();
        return {};
    }
    Container& c = *m_container;
    const auto failure = [&](const WriteFailure& f) {
        c.execute("ROLLBACK");
        rollback();
        const bool constraint = (f.rc & 0xff) == SQLITE_CONSTRAINT;
        qCWarning(lcStore) << "save failed and was rolled back:" << f.why;
        return platform::fail(QStringLiteral("Die Änderungen konnten nicht gespeichert werden: %1").arg(f.why),
                              constraint ? QStringLiteral("constraint") : QStringLiteral("save_failed"));
    };
    if (auto s = c.execute("BEGIN IMMEDIATE"); !s) {
        rollback();
        return platform::fail(QStringLiteral("Die Änderungen konnten nicht gespeichert werden: %1").arg(s.errorMessage()), QStringLiteral("save_failed"));
    }
    // Deletions first, so that a row deleted and a new row with its id inserted in one save work.
    if (auto f = writeDeletions()) return failure(*f);
    if (auto f = writeUpdates()) return failure(*f);
    std::vector<std::pair<ObjectData*, qint64>> inserted;
    if (auto f = writeInsertions(inserted)) return failure(*f);
    if (auto s = c.execute("COMMIT"); !s) return failure({s.errorMessage(), SQLITE_ERROR});
    c.committed();

    settleSaved(inserted);
    Q_EMIT saved();
    return {};
}

std::optional<Context::WriteFailure> Context::writeDeletions() {
    Container& c = *m_container;
    for (ObjectData* o : m_pendingOrder) {
        if (o->state != ObjectData::State::Deleted) continue;
        auto s = c.statement("DELETE FROM " + o->entity->table() + " WHERE Z_PK = ?");
        if (!s) return WriteFailure{s.errorMessage(), SQLITE_ERROR};
        sqlite3_bind_int64(*s, 1, o->rowId);
        if (const int rc = stepOnce(*s); rc != SQLITE_DONE) return WriteFailure{c.lastError(), rc};
        // Its large values go with it, in the same transaction.
        for (int a : o->entity->largeAttributes()) {
            if (auto f = writeLargeValue(*o->entity, a, o->rowId, nullptr)) return f;
        }
    }
    return std::nullopt;
}

std::optional<Context::WriteFailure> Context::writeLargeValue(const EntitySpec& e, int attribute, qint64 row, const Value* value) {
    Container& c = *m_container;
    const bool present = value && !isAbsent(*value);
    const QByteArray& table = e.valueTable(attribute);
    const QByteArray& column = e.column(attribute);
    auto s = present ? c.statement("INSERT INTO " + table + " (Z_PK, " + column + ") VALUES (?, ?) ON CONFLICT(Z_PK) DO UPDATE SET " + column +
                                   " = excluded." + column)
                     : c.statement("DELETE FROM " + table + " WHERE Z_PK = ?");
    if (!s) return WriteFailure{s.errorMessage(), SQLITE_ERROR};
    sqlite3_bind_int64(*s, 1, row);
    if (present) bindValue(*s, 2, *value);
    if (const int rc = stepOnce(*s); rc != SQLITE_DONE) return WriteFailure{c.lastError(), rc};
    return std::nullopt;
}

std::optional<Context::WriteFailure> Context::writeUpdates() {
    Container& c = *m_container;
    for (ObjectData* o : m_pendingOrder) {
        if (o->state != ObjectData::State::Persistent || !o->hasChanges()) continue;
        const EntitySpec& e = *o->entity;
        std::vector<int> changed;
        changed.reserve(o->originals.size());
        for (const auto& entry : o->originals) changed.push_back(entry.first);
        std::sort(changed.begin(), changed.end());
        // The row always, so that its change counter moves with any change; a changed large
        // value is written to its own table only.
        QByteArray sql = "UPDATE " + e.table() + " SET Z_OPT = Z_OPT + 1";
        for (int a : changed) {
            if (!e.isLarge(a)) sql += ", " + e.column(a) + " = ?";
        }
        sql += " WHERE Z_PK = ?";
        auto s = c.statement(sql);
        if (!s) return WriteFailure{s.errorMessage(), SQLITE_ERROR};
        int index = 1;
        for (int a : changed) {
            if (!e.isLarge(a)) bindValue(*s, index++, o->values[static_cast<size_t>(a)]);
        }
        sqlite3_bind_int64(*s, index, o->rowId);
        if (const int rc = stepOnce(*s); rc != SQLITE_DONE) return WriteFailure{c.lastError(), rc};
        if (sqlite3_changes(c.handle()) != 1) {
            return WriteFailure{QStringLiteral("Ein geänderter Eintrag von %1 ist nicht mehr vorhanden.").arg(e.name()), SQLITE_NOTFOUND};
        }
        for (int a : changed) {
            if (!e.isLarge(a)) continue;
            if (auto f = writeLargeValue(e, a, o->rowId, &o->values[static_cast<size_t>(a)])) return f;
        }
    }
    return std::nullopt;
}

std::optional<Context::WriteFailure> Context::writeInsertions(std::vector<std::pair<ObjectData*, qint64>>& inserted) {
    Container& c = *m_container;
    for (ObjectData* o : m_pendingOrder) {
        if (o->state != ObjectData::State::Inserted) continue;
        const EntitySpec& e = *o->entity;
        QByteArray sql = "INSERT INTO " + e.table() + " (Z_ENT, Z_OPT";
        for (int a = 0; a < e.attributeCount(); ++a) {
            if (!e.isLarge(a)) sql += ", " + e.column(a);
        }
        sql += ") VALUES (?, 1";
        for (int a = 0; a < e.attributeCount(); ++a) {
            if (!e.isLarge(a)) sql += ", ?";
        }
        sql += ')';
        auto s = c.statement(sql);
        if (!s) return WriteFailure{s.errorMessage(), SQLITE_ERROR};
        sqlite3_bind_int(*s, 1, c.schema().entityNumber(e));
        int index = 2;
        for (int a = 0; a < e.attributeCount(); ++a) {
            if (!e.isLarge(a)) bindValue(*s, index++, o->values[static_cast<size_t>(a)]);
        }
        if (const int rc = stepOnce(*s); rc != SQLITE_DONE) return WriteFailure{c.lastError(), rc};
        const qint64 row = sqlite3_last_insert_rowid(c.handle());
        // An absent value is written too: a row number can come again after its row was deleted
        // outside this context, and what such a deletion left must not show through.
        for (int a : e.largeAttributes()) {
            if (auto f = writeLargeValue(e, a, row, &o->values[static_cast<size_t>(a)])) return f;
        }
        inserted.emplace_back(o, row);
    }
    return std::nullopt;
}

void Context::settleSaved(const std::vector<std::pair<ObjectData*, qint64>>& inserted) {
    // Committed: the objects now mirror the file.
    const Schema& schema = m_container->schema();
    for (const auto& [o, row] : inserted) o->rowId = row;
    for (ObjectData* raw : m_pendingOrder) {
        std::shared_ptr<ObjectData> o = m_pending.value(raw);
        if (!o) continue;
        switch (o->state) {
        case ObjectData::State::Inserted:
            o->state = ObjectData::State::Persistent;
            registerRow(o);
            break;
        case ObjectData::State::Deleted:
            m_registry.remove(RowKey{schema.entityNumber(*o->entity), o->rowId});
            o->state = ObjectData::State::Removed;
            o->context = nullptr;
            break;
        default:
            break;
        }
        for (auto& f : o->flags) f &= ObjectData::Loaded;
        o->originals.clear();
    }
    m_pending.clear();
    m_pendingOrder.clear();
}

}  // namespace persistence
