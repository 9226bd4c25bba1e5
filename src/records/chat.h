#pragma once
// A recording's chat: messages with the sources an answer cites, the answer response and the
// hits of the chat search.

#include "platform/coding_fields.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace records {

struct ChatSourceReferencePayload {
    QString kind;  // "transcript", "summary" or "document"
    std::optional<QString> model;
    std::optional<double> startSeconds;
    std::optional<double> endSeconds;
    std::optional<QUuid> documentID;
    std::optional<QString> quote;
    std::optional<qint64> page;

    static constexpr auto codingFields() {
        using S = ChatSourceReferencePayload;
        return std::tuple{coding::field("kind", &S::kind),
                          coding::field("model", &S::model),
                          coding::field("startSeconds", &S::startSeconds),
                          coding::field("endSeconds", &S::endSeconds),
                          coding::field("documentID", &S::documentID),
                          coding::field("quote", &S::quote),
                          coding::field("page", &S::page)};
    }
    bool operator==(const ChatSourceReferencePayload& o) const { return coding::fieldsEqual(*this, o); }
};

struct ChatMessagePayload {
    QUuid id;
    QUuid sessionID;
    QUuid recordingID;
    QString role;  // userRole or assistantRole
    QString content;
    QString status;  // "completed"
    std::optional<QString> model;
    std::optional<QString> reasoningEffort;
    QList<ChatSourceReferencePayload> sources;
    std::optional<QString> errorMessage;
    QDateTime createdAt;

    static constexpr auto codingFields() {
        using S = ChatMessagePayload;
        return std::tuple{coding::field("id", &S::id),
                          coding::field("sessionID", &S::sessionID),
                          coding::field("recordingID", &S::recordingID),
                          coding::field("role", &S::role),
                          coding::field("content", &S::content),
                          coding::field("status", &S::status),
                          coding::field("model", &S::model),
                          coding::field("reasoningEffort", &S::reasoningEffort),
                          coding::field("sources", &S::sources),
                          coding::field("errorMessage", &S::errorMessage),
                          coding::field("createdAt", &S::createdAt)};
    }
    bool operator==(const ChatMessagePayload& o) const { return coding::fieldsEqual(*this, o); }

    static inline const QString userRole = QStringLiteral("user");
    static inline const QString assistantRole = QStringLiteral("assistant");
    static inline const QString completedStatus = QStringLiteral("completed");
};

struct ChatAnswerResponsePayload {
    QString jobID;
    QList<ChatMessagePayload> messages;

    static constexpr auto codingFields() {
        using S = ChatAnswerResponsePayload;
        return std::tuple{coding::field("jobID", &S::jobID), coding::field("messages", &S::messages)};
    }
    bool operator==(const ChatAnswerResponsePayload& o) const { return coding::fieldsEqual(*this, o); }
};

struct ChatSearchHit {
    QUuid messageID;
    QUuid recordingID;
    QUuid sessionID;
    QString role;
    QString content;
    QDateTime createdAt;
    QString title;
    QString snippet;

    static constexpr auto codingFields() {
        using S = ChatSearchHit;
        return std::tuple{coding::field("messageID", &S::messageID), coding::field("recordingID", &S::recordingID),
                          coding::field("sessionID", &S::sessionID),   coding::field("role", &S::role),
                          coding::field("content", &S::content),       coding::field("createdAt", &S::createdAt),
                          coding::field("title", &S::title),           coding::field("snippet", &S::snippet)};
    }
    bool operator==(const ChatSearchHit& o) const { return coding::fieldsEqual(*this, o); }
    const QUuid& id() const { return messageID; }
};

inline size_t qHash(const ChatSourceReferencePayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const ChatMessagePayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const ChatAnswerResponsePayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const ChatSearchHit& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }

// The order of a chat: by createdAt and, at equal times, by the upper-case id text (of the
// message a search hit names).
bool chatOrder(const ChatMessagePayload& a, const ChatMessagePayload& b);
bool chatOrder(const ChatSearchHit& a, const ChatSearchHit& b);

// The chat of a capture session: the messages of all its recordings, each id once (the first
// occurrence wins), by createdAt and, at equal times, by the upper-case id text.
QList<ChatMessagePayload> mergeSessionChat(const QList<QList<ChatMessagePayload>>& perRecording);

}  // namespace records
