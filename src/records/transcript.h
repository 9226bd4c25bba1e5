#pragma once
// What speech recognition and the user attach to a recording's timeline: transcripts, timed
// segments, markers and the language model's topics for the markers.

#include "platform/result.h"
#include "records/json_value.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace records {

struct TranscriptPayload {
    QString model;
    QString text;
    std::optional<JsonValue> raw;

    static constexpr auto codingFields() {
        using S = TranscriptPayload;
        return std::tuple{coding::field("model", &S::model), coding::field("text", &S::text), coding::field("raw", &S::raw)};
    }
    bool operator==(const TranscriptPayload& o) const { return coding::fieldsEqual(*this, o); }
};

struct TranscriptSegmentPayload {
    std::optional<QString> model;
    double start = 0;
    std::optional<double> end;
    QString text;
    std::optional<QString> speaker;
    std::optional<QString> manualSpeakerName;

    static constexpr auto codingFields() {
        using S = TranscriptSegmentPayload;
        return std::tuple{coding::field("model", &S::model), coding::field("start", &S::start), coding::field("end", &S::end),
                          coding::field("text", &S::text), coding::field("speaker", &S::speaker),
                          coding::field("manualSpeakerName", &S::manualSpeakerName)};
    }
    bool operator==(const TranscriptSegmentPayload& o) const { return coding::fieldsEqual(*this, o); }

    // Identity for list views: model, "-", start ("3.0", "0.5"), "-", speaker, "-", text.
    QString id() const;
};

struct MarkerPayload {
    double relativeSeconds = 0;
    QDateTime absoluteDate;

    static constexpr auto codingFields() {
        using S = MarkerPayload;
        return std::tuple{coding::field("relativeSeconds", &S::relativeSeconds), coding::field("absoluteDate", &S::absoluteDate)};
    }
    bool operator==(const MarkerPayload& o) const { return coding::fieldsEqual(*this, o); }
};

struct MarkerTopicPayload {
    double markerSeconds = 0;
    QString topic;
    QString context;

    static constexpr auto codingFields() {
        using S = MarkerTopicPayload;
        return std::tuple{coding::field("markerSeconds", &S::markerSeconds), coding::field("topic", &S::topic),
                          coding::field("context", &S::context)};
    }
    bool operator==(const MarkerTopicPayload& o) const { return coding::fieldsEqual(*this, o); }
};

inline size_t qHash(const TranscriptPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const TranscriptSegmentPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const MarkerPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const MarkerTopicPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }

// The text of a recording's markers file: one line per marker, "HH:MM:SS.sss", a tab and the
// date in ISO 8601 (UTC, whole seconds); lines joined by a line feed, none after the last.
// Fails for a marker whose seconds are not finite, negative or beyond a 64-bit integer, or
// whose date is invalid.
platform::Expected<QString> markersFileText(const QList<MarkerPayload>& markers);

// One line of a markers file: the first non-empty run before a tab holding three numbers
// separated by colons (H, M, S; empty pieces and pieces that are no number dropped), then, after
// that tab, an ISO 8601 date of whole seconds with a zone. Nothing for any other line.
std::optional<MarkerPayload> parseMarkerLine(const QString& line);
// A markers file: its non-empty lines in file order, each through parseMarkerLine.
QList<MarkerPayload> parseMarkersFileText(const QString& text);

}  // namespace records
