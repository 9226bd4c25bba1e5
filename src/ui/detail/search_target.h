#pragma once
// Where a search hit lies within a recording's texts: a block's occurrence in the detailed
// summary, the short summary, a transcript segment, a chat message, a task or appointment, or a
// piece of the recording's descriptive data. Two targets are equal when they are the same kind
// with equal fields; the hash follows that equality (the kind first, then the fields in order).
// The full-screen summary view acts on a detailed-summary target alone.

#include <QHashFunctions>
#include <QString>
#include <QUuid>
#include <variant>

namespace ui::detail {

enum class TextSearchMetadataTarget { title, location, tag };

struct TextSearchTarget {
    struct DetailedSummary {
        QString blockID;
        int occurrence = 0;  // counted from 0 within its block
        bool operator==(const DetailedSummary&) const = default;
    };
    struct ShortSummary {
        bool operator==(const ShortSummary&) const = default;
    };
    struct Transcript {
        QString model;
        QString segmentID;
        bool operator==(const Transcript&) const = default;
    };
    struct Chat {
        QUuid messageID;
        bool operator==(const Chat&) const = default;
    };
    struct Task {
        QUuid itemID;
        bool operator==(const Task&) const = default;
    };
    struct Metadata {
        TextSearchMetadataTarget target = TextSearchMetadataTarget::title;
        bool operator==(const Metadata&) const = default;
    };
    std::variant<DetailedSummary, ShortSummary, Transcript, Chat, Task, Metadata> value;

    static TextSearchTarget detailedSummary(QString blockID, int occurrence) { return {DetailedSummary{std::move(blockID), occurrence}}; }
    static TextSearchTarget shortSummary() { return {ShortSummary{}}; }
    static TextSearchTarget transcript(QString model, QString segmentID) { return {Transcript{std::move(model), std::move(segmentID)}}; }
    static TextSearchTarget chat(const QUuid& messageID) { return {Chat{messageID}}; }
    static TextSearchTarget task(const QUuid& itemID) { return {Task{itemID}}; }
    static TextSearchTarget metadata(TextSearchMetadataTarget target) { return {Metadata{target}}; }

    bool operator==(const TextSearchTarget&) const = default;
};

inline size_t qHash(const TextSearchTarget& target, size_t seed = 0) {
    const size_t kind = target.value.index();
    return std::visit(
        [&](const auto& v) -> size_t {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, TextSearchTarget::DetailedSummary>) return qHashMulti(seed, kind, v.blockID, v.occurrence);
            else if constexpr (std::is_same_v<V, TextSearchTarget::Transcript>) return qHashMulti(seed, kind, v.model, v.segmentID);
            else if constexpr (std::is_same_v<V, TextSearchTarget::Chat>) return qHashMulti(seed, kind, v.messageID);
            else if constexpr (std::is_same_v<V, TextSearchTarget::Task>) return qHashMulti(seed, kind, v.itemID);
            else if constexpr (std::is_same_v<V, TextSearchTarget::Metadata>) return qHashMulti(seed, kind, int(v.target));
            else return qHashMulti(seed, kind);
        },
        target.value);
}

}  // namespace ui::detail
