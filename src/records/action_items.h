#pragma once
// Tasks and appointments taken from a recording, and the documents attached to it as context.

#include "platform/coding_fields.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace records {

struct ActionItemPayload {
    QUuid id;
    QString itemType;  // "todo" or "event"
    QString title;
    QString notes;
    std::optional<QDateTime> startAt;
    std::optional<QDateTime> endAt;
    bool allDay = false;
    qint64 priority = 0;
    QString confidence;
    bool needsReview = false;
    std::optional<QString> sourceModel;
    std::optional<double> sourceStartSeconds;
    std::optional<double> sourceEndSeconds;
    QString evidence;
    QString status;  // "open", "suggested", "saved", "dismissed", "completed", or any other text kept as is
    std::optional<QString> externalIdentifier;

    static constexpr auto codingFields() {
        using S = ActionItemPayload;
        return std::tuple{coding::field("id", &S::id),
                          coding::field("itemType", &S::itemType),
                          coding::field("title", &S::title),
                          coding::field("notes", &S::notes),
                          coding::field("startAt", &S::startAt),
                          coding::field("endAt", &S::endAt),
                          coding::field("allDay", &S::allDay),
                          coding::field("priority", &S::priority),
                          coding::field("confidence", &S::confidence),
                          coding::field("needsReview", &S::needsReview),
                          coding::field("sourceModel", &S::sourceModel),
                          coding::field("sourceStartSeconds", &S::sourceStartSeconds),
                          coding::field("sourceEndSeconds", &S::sourceEndSeconds),
                          coding::field("evidence", &S::evidence),
                          coding::field("status", &S::status),
                          coding::field("externalIdentifier", &S::externalIdentifier)};
    }
    bool operator==(const ActionItemPayload& o) const { return coding::fieldsEqual(*this, o); }

    // "event" is an appointment, and so is "appointment", which summaries of earlier versions
    // stored when the model wrote that word; every other item type is a task.
    bool isEvent() const { return itemType == QLatin1String("event") || itemType == QLatin1String("appointment"); }

    static inline const QString todoType = QStringLiteral("todo");
    static inline const QString eventType = QStringLiteral("event");
};

struct ContextDocumentPayload {
    QUuid id;
    QString originalName;
    QString extensionName;  // coded under "extension"
    QString mimeType;
    qint64 byteSize = 0;
    QString contentHash;
    QString status;  // "processing", "ready" or "failed"
    std::optional<QString> errorMessage;
    QDateTime createdAt;
    std::optional<QString> extractedText;

    static constexpr auto codingFields() {
        using S = ContextDocumentPayload;
        return std::tuple{coding::field("id", &S::id),
                          coding::field("originalName", &S::originalName),
                          coding::field("extension", &S::extensionName),
                          coding::field("mimeType", &S::mimeType),
                          coding::field("byteSize", &S::byteSize),
                          coding::field("contentHash", &S::contentHash),
                          coding::field("status", &S::status),
                          coding::field("errorMessage", &S::errorMessage),
                          coding::field("createdAt", &S::createdAt),
                          coding::field("extractedText", &S::extractedText)};
    }
    bool operator==(const ContextDocumentPayload& o) const { return coding::fieldsEqual(*this, o); }
};

inline size_t qHash(const ActionItemPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const ContextDocumentPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }

}  // namespace records

namespace records::documents {

inline constexpr qint64 kMaxDocumentBytes = 26'214'400;         // 25 MB per file
inline constexpr qint64 kMaxSessionDocumentBytes = 104'857'600;  // 100 MB per capture session
inline constexpr int kMaxOriginalNameCharacters = 240;

inline const QString kTooLargeMessage = QStringLiteral("Ein Kontextdokument darf höchstens 25 MB groß sein.");
inline const QString kSessionLimitMessage = QStringLiteral("Für diese Aufnahme sind maximal 100 MB Kontextdokumente erlaubt.");
inline const QString kUnsupportedFormatMessage = QStringLiteral("Dieses Dateiformat wird nicht unterstützt.");

// The name a document keeps from its upload: the last path component ("/" and "\" both
// separate), control characters removed, cut to its first 240 user-perceived characters.
// Nothing when that leaves an empty name, "." or "..".
std::optional<QString> originalName(const QString& uploadedName);

// The lower-cased extension of a file name or path: the text after the last dot of its last
// component, when something stands before that dot; empty otherwise (".profile", "ohne").
QString extensionOf(const QString& name);

}  // namespace records::documents
