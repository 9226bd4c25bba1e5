/*
 * Builds a text identity for a summary source and converts a summary block with its sources to and
 * from JSON. The block's codec hands nested values to their own codecs and shares one context with
 * them, pushing a key before each nested step and popping it after success.
 */
#include "records/summary_sources.h"

#include "platform/coding.h"
#include "platform/numbers.h"

using records::SummaryBlockProvenance;
using records::SummarySourceReference;

QString SummarySourceReference::id() const {
    // Absent parts become empty text, so the five positions stay fixed. A missing start counts as
    // 0.0, giving the same id as a source that starts at zero.
    return QStringList{kind, model.value_or(QString()), documentID ? platform::uuid::toText(*documentID) : QString(),
                       platform::numbers::doubleDescription(startSeconds.value_or(0.0)), quote.value_or(QString())}
        .join(QLatin1Char('|'));
}

bool coding::Codec<SummaryBlockProvenance>::encode(const SummaryBlockProvenance& v, QJsonValue& out, Context& c) {
    QJsonObject o;
    o.insert(QStringLiteral("text"), v.text);
    QJsonValue sources;
    c.push(QStringLiteral("sources"));
    // Returning before the pop leaves "sources" on the context, so the failing key is still there
    // for the caller.
    if (!Codec<QList<SummarySourceReference>>::encode(v.sources, sources, c)) return false;
    c.pop();
    o.insert(QStringLiteral("sources"), sources);
    o.insert(QStringLiteral("isInferred"), v.isInferred);
    out = o;
    return true;
}

bool coding::Codec<SummaryBlockProvenance>::decode(const QJsonValue& in, SummaryBlockProvenance& out, Context& c) {
    if (!in.isObject()) return c.fail(QStringLiteral("expected an object"));
    const QJsonObject o = in.toObject();
    // Decoding fills a local value, so out stays untouched unless every part succeeds.
    SummaryBlockProvenance r;
    const QJsonValue text = o.value(QStringLiteral("text"));
    c.push(QStringLiteral("text"));
    // QJsonObject::value() gives undefined for a missing key, which keeps "missing" and "null"
    // apart as two errors.
    if (text.isUndefined()) return c.fail(QStringLiteral("required key is missing"));
    if (text.isNull()) return c.fail(QStringLiteral("required value is null"));
    if (!Codec<QString>::decode(text, r.text, c)) return false;
    c.pop();
    const QJsonValue sources = o.value(QStringLiteral("sources"));
    // Unlike text, sources and isInferred may be missing or null and then keep their initial
    // values; a present value of the wrong form still fails the whole block.
    if (!sources.isUndefined() && !sources.isNull()) {
        c.push(QStringLiteral("sources"));
        if (!Codec<QList<SummarySourceReference>>::decode(sources, r.sources, c)) return false;
        c.pop();
    }
    const QJsonValue inferred = o.value(QStringLiteral("isInferred"));
    if (!inferred.isUndefined() && !inferred.isNull()) {
        c.push(QStringLiteral("isInferred"));
        if (!Codec<bool>::decode(inferred, r.isInferred, c)) return false;
        c.pop();
    }
    out = std::move(r);
    return true;
}
