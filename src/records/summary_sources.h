#pragma once
// The cited sources of a summary: one source, and one summary paragraph or list item with the
// sources it cites. The language-model service produces them; records embed them.

#include "platform/coding_fields.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

class QJsonValue;

namespace records {

struct SummarySourceReference {
    QString kind;  // "transcript" or "document"
    std::optional<QString> model;
    std::optional<double> startSeconds;
    std::optional<double> endSeconds;
    std::optional<QUuid> documentID;
    std::optional<QString> documentName;
    std::optional<QString> quote;
    std::optional<qint64> page;

    static constexpr auto codingFields() {
        using S = SummarySourceReference;
        return std::tuple{coding::field("kind", &S::kind),
                          coding::field("model", &S::model),
                          coding::field("startSeconds", &S::startSeconds),
                          coding::field("endSeconds", &S::endSeconds),
                          coding::field("documentID", &S::documentID),
                          coding::field("documentName", &S::documentName),
                          coding::field("quote", &S::quote),
                          coding::field("page", &S::page)};
    }
    bool operator==(const SummarySourceReference& o) const { return coding::fieldsEqual(*this, o); }

    // Identity for lists on screen: kind, model, document id, start seconds (at least one
    // fractional digit, 0.0 when absent) and quote, joined with "|".
    QString id() const;
};

struct SummaryBlockProvenance {
    QString text;
    QList<SummarySourceReference> sources;
    bool isInferred = false;

    static constexpr auto codingFields() {
        using S = SummaryBlockProvenance;
        return std::tuple{coding::field("text", &S::text), coding::field("sources", &S::sources),
                          coding::field("isInferred", &S::isInferred)};
    }
    bool operator==(const SummaryBlockProvenance& o) const { return coding::fieldsEqual(*this, o); }

    // Identity for lists on screen: the text itself.
    const QString& id() const { return text; }
};

inline size_t qHash(const SummarySourceReference& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const SummaryBlockProvenance& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }

}  // namespace records

// "sources" and "isInferred" may be missing or null when reading (an empty list and false);
// all three keys are always written.
template <>
struct coding::Codec<records::SummaryBlockProvenance> {
    static bool encode(const records::SummaryBlockProvenance& v, QJsonValue& out, Context& c);
    static bool decode(const QJsonValue& in, records::SummaryBlockProvenance& out, Context& c);
};
