#pragma once
// Reading the JSON a language model was asked for, and the small text forms the prompts share.

#include "platform/result.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>

namespace llm {

// The answer trimmed, without a leading code-fence line ("```" or "```json") and a closing
// "```" at its end. Fences inside the text (in a string value, say) stay as they are.
QString stripCodeFence(const QString& answer);

// The fence-stripped answer read as JSON; a text that is not JSON gives a German error.
platform::Expected<QJsonValue> readAnswerJSON(const QString& answer);

// What is kept of a model's answer. A provider's answer body is read up to kLargestAnswerBytes (a
// long detailed summary is some tens of KiB, the longest answer a model writes well under 1 MiB);
// each text kept from it (a title, a summary, a detailed summary, a chat answer) is at most
// kLongestAnswerText characters, a chat answer names at most kMostChatSources sources and each list
// of a summary (passage sources, marker topics, action items, appointments) has at most
// kMostSummaryEntries entries. An answer beyond any of these is refused whole: nothing of it is kept.
inline constexpr qint64 kLargestAnswerBytes = 4 * 1024 * 1024;
inline constexpr qsizetype kLongestAnswerText = 1000000;
inline constexpr qsizetype kMostChatSources = 500;
inline constexpr qsizetype kMostSummaryEntries = 1000;

// The refusals of an answer beyond those bounds (German, for the person).
platform::Error answerBodyTooLarge(const QString& providerName);
platform::Error answerTextTooLong();
platform::Error tooManyChatSources();
platform::Error tooManySummaryEntries();

// A date and time for prompts: the user's locale, short date and short time.
QString localDateTime(const QDateTime& dateTime);

}  // namespace llm
