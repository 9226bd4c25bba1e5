#include "platform/persistence/schema.h"

#include <algorithm>
#include <cstring>

namespace persistence {

EntitySpec::EntitySpec(const char* name, const char* table, std::initializer_list<AttributeSpec> attributes,
                       std::initializer_list<const char*> large, std::initializer_list<const char*> indexed)
    : m_name(QString::fromLatin1(name)), m_table(table), m_attributes(attributes) {
    m_columns.reserve(m_attributes.size());
    for (const auto& a : m_attributes) m_columns.push_back("Z" + QByteArray(a.name).toUpper());
    for (const char* l : large) {
        const int i = indexOf(l);
        if (i >= 0 && m_attributes[static_cast<size_t>(i)].optional && std::find(m_large.begin(), m_large.end(), i) == m_large.end()) {
            m_large.push_back(i);
        }
    }
    m_valueTables.resize(m_attributes.size());
    m_expressions.resize(m_attributes.size());
    for (int i = 0; i < attributeCount(); ++i) {
        const auto at = static_cast<size_t>(i);
        if (std::find(m_large.begin(), m_large.end(), i) == m_large.end()) {
            m_storageOrder.push_back(i);
            m_expressions[at] = m_table + '.' + m_columns[at];
        } else {
            m_valueTables[at] = m_table + "_VALUE_" + m_columns[at];
            m_expressions[at] = "(SELECT " + m_valueTables[at] + '.' + m_columns[at] + " FROM " + m_valueTables[at] + " WHERE " +
                                m_valueTables[at] + ".Z_PK = " + m_table + ".Z_PK)";
        }
    }
    m_storageOrder.insert(m_storageOrder.end(), m_large.begin(), m_large.end());
    for (const char* n : indexed) {
        if (const int i = indexOf(n); i >= 0) m_indexed.push_back(i);
    }
}

int EntitySpec::indexOf(const char* name) const {
    for (size_t i = 0; i < m_attributes.size(); ++i) {
        if (std::strcmp(m_attributes[i].name, name) == 0) return static_cast<int>(i);
    }
    return -1;
}

int Schema::entityNumber(const EntitySpec& e) const {
    for (size_t i = 0; i < entities.size(); ++i) {
        if (entities[i] == &e) return static_cast<int>(i) + 1;
    }
    return 0;
}

}  // namespace persistence
