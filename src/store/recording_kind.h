#pragma once
// A kind of recording with the summary instructions for recordings of that kind.

#include "platform/coding_fields.h"

#include <QList>
#include <QString>

namespace store {

struct RecordingKind {
    QString id;
    QString title;
    QString instructions;
    bool isBuiltIn = false;
    bool isActive = true;

    static constexpr auto codingFields() {
        return std::tuple{coding::field("id", &RecordingKind::id), coding::field("title", &RecordingKind::title),
                          coding::field("instructions", &RecordingKind::instructions),
                          coding::field("isBuiltIn", &RecordingKind::isBuiltIn), coding::field("isActive", &RecordingKind::isActive)};
    }
    bool operator==(const RecordingKind& o) const { return coding::fieldsEqual(*this, o); }

    // "general": the kind of a recording that names none, and the one kind that cannot be deleted.
    static const RecordingKind& defaultKind();
};

inline size_t qHash(const RecordingKind& k, size_t seed = 0) { return coding::fieldsHash(k, seed); }

}  // namespace store

// The eight built-in kinds, in their fixed order.
const QList<store::RecordingKind>& builtInRecordingKinds();
