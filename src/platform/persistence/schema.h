#pragma once
// The description of stored entities: one table per entity, one column per attribute.
//
// Table and column names are fixed by the schema the program is compiled with; SQL is built only
// from these descriptions, never from input. Column names are the attribute name upper-cased with
// a "Z" in front ("startedAt" is stored in "ZSTARTEDAT"); every table also has the row key Z_PK,
// the entity number Z_ENT and the change counter Z_OPT.
//
// Large attributes are stored apart from their row: each in a table of its own ("<table>_VALUE_<column>",
// its row key the entity row's Z_PK, one row only while the value is present). SQLite writes a row
// as one record, so a value kept inline would be written again, overflow pages and all, with every
// change of any small attribute of the row; kept apart, changing a small attribute writes only
// the small row and changing a large one only that value. The entity's table keeps an empty
// column of each large attribute's name, so that files moved from the earlier, inline layout and
// new files have the same tables.

#include <QByteArray>
#include <QString>
#include <initializer_list>
#include <vector>

namespace persistence {

enum class AttributeType {
    Uuid,     // 16-byte BLOB
    String,   // TEXT (UTF-8)
    Date,     // REAL seconds since 2001-01-01T00:00:00Z, read back to the millisecond
    Integer,  // 64-bit signed INTEGER
    Double,   // REAL
    Boolean,  // INTEGER 0 or 1
};

struct AttributeSpec {
    const char* name;
    AttributeType type;
    bool optional = false;
    bool unique = false;
};

class EntitySpec {
public:
    // `large`: attributes that may hold long texts, shortest first; stored apart from the row (see
    // above). Only optional attributes can be large (a required one named here stays in the row).
    // Their empty columns come last in the table, in that order.
    // `indexed`: attributes that fetch conditions look for often; they get an index of their own.
    EntitySpec(const char* name, const char* table, std::initializer_list<AttributeSpec> attributes,
               std::initializer_list<const char*> large = {}, std::initializer_list<const char*> indexed = {});

    const QString& name() const { return m_name; }
    const QByteArray& table() const { return m_table; }
    int attributeCount() const { return static_cast<int>(m_attributes.size()); }
    const AttributeSpec& attribute(int i) const { return m_attributes[static_cast<size_t>(i)]; }
    const QByteArray& column(int i) const { return m_columns[static_cast<size_t>(i)]; }
    // Index of the attribute with this name, -1 when there is none.
    int indexOf(const char* name) const;
    // The attribute indexes in the order of the table's columns.
    const std::vector<int>& storageOrder() const { return m_storageOrder; }
    const std::vector<int>& indexedAttributes() const { return m_indexed; }
    // The large attributes in the order given, and whether one is.
    const std::vector<int>& largeAttributes() const { return m_large; }
    bool isLarge(int i) const { return !m_valueTables[static_cast<size_t>(i)].isEmpty(); }
    // The table that holds a large attribute's values (its columns Z_PK and column(i)); empty for
    // the others.
    const QByteArray& valueTable(int i) const { return m_valueTables[static_cast<size_t>(i)]; }
    // The attribute's value in a query over table(): its column, or for a large attribute the
    // lookup of its value table (NULL when the row has none). Usable in results, conditions and
    // sort orders alike.
    const QByteArray& valueExpression(int i) const { return m_expressions[static_cast<size_t>(i)]; }

private:
    QString m_name;
    QByteArray m_table;
    std::vector<AttributeSpec> m_attributes;
    std::vector<QByteArray> m_columns;
    std::vector<int> m_storageOrder;
    std::vector<int> m_indexed;
    std::vector<int> m_large;
    std::vector<QByteArray> m_valueTables;
    std::vector<QByteArray> m_expressions;
};

struct Schema {
    QString version;                         // recorded in the file, e.g. "1.0.0"
    std::vector<const EntitySpec*> entities;  // Z_ENT is the position + 1
    // Earlier versions whose files kept the large attributes inline in the entity's table: such a
    // file is moved to this layout when it is opened and then records `version`.
    std::vector<QString> inlineLargeVersions = {};
    int entityNumber(const EntitySpec& e) const;
};

}  // namespace persistence
