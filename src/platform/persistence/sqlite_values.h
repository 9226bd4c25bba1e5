#pragma once
// Binding attribute values to statements and reading them from result columns (internal).

#include "platform/persistence/schema.h"
#include "platform/persistence/value.h"

#include <sqlite3.h>

namespace persistence::detail {

// Dates are stored as seconds since 2001-01-01T00:00:00Z.
inline constexpr qint64 kReferenceEpochMSecs = 978307200000LL;

int bindValue(sqlite3_stmt* s, int index, const Value& v);
// Reads column `col` as an attribute of `type`. Stored values of an unexpected storage class are
// converted where that is unambiguous (a UUID written as text, an integral REAL), else absent.
Value readValue(sqlite3_stmt* s, int col, AttributeType type);

}  // namespace persistence::detail
