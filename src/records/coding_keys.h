#pragma once
// The JSON keys of a record, in declaration order (the order of encoding).

#include "platform/coding_fields.h"

#include <QStringList>

namespace records {

template <coding::Record T>
QStringList codingKeys() {
    QStringList keys;
    std::apply([&](const auto&... f) { (keys.append(QString::fromLatin1(f.key)), ...); }, T::codingFields());
    return keys;
}

}  // namespace records
