/*
 * Turns a language model's raw answer into JSON, and supplies the German error texts for answers
 * that are unreadable or exceed a limit, plus a date format for local time. Reading strips a
 * Markdown fence first, then parses.
 */
#include "llm/answer_text.h"

#include "platform/coding.h"
#include "platform/errors.h"
#include "platform/text.h"

#include <QLocale>

namespace llm {

// An answer of "```json", a line with {"a":1} and a closing "```" becomes {"a":1}. Text without
// fences is only trimmed.
QString stripCodeFence(const QString& answer) {
    QString text = platform::text::trimmed(answer);
    if (text.startsWith(QLatin1String("```"))) {
        // The fence line: "```", an optional language word, then the end of that line.
        qsizetype i = 3;
        // Stops at the first character that cannot belong to a language word, so a brace or
        // bracket right after the fence is kept.
        while (i < text.size() && (text[i].isLetterOrNumber() || text[i] == QLatin1Char('-') || text[i] == QLatin1Char('_') ||
                                   text[i] == QLatin1Char('+'))) {
            ++i;
        }
        while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
        if (i < text.size() && text[i] == QLatin1Char('\r')) ++i;
        if (i < text.size() && text[i] == QLatin1Char('\n')) ++i;
        text = text.mid(i);
    }
    text = platform::text::trimmed(text);
    // Checked separately from the opening fence, so an answer with only one of the two is handled
    // too.
    if (text.endsWith(QLatin1String("```"))) text.chop(3);
    return platform::text::trimmed(text);
}

// The parser's own error is replaced by one message meant for the user.
platform::Expected<QJsonValue> readAnswerJSON(const QString& answer) {
    auto value = coding::parse(stripCodeFence(answer).toUtf8());
    if (!value) return platform::commandFailed(QStringLiteral("Die Antwort des Sprachmodells ist kein gültiges JSON."));
    return *value;
}

// The limit appears here only as text, as in the errors below; the wording must change along with
// the check that uses it.
platform::Error answerBodyTooLarge(const QString& providerName) {
    return platform::commandFailed(providerName + QStringLiteral(" lieferte eine Antwort von mehr als 4 MiB; sie wurde verworfen, nichts wurde gespeichert."));
}

platform::Error answerTextTooLong() {
    return platform::commandFailed(
        QStringLiteral("Die Antwort des Sprachmodells ist länger als 1.000.000 Zeichen; sie wurde verworfen, nichts wurde gespeichert."));
}

platform::Error tooManyChatSources() {
    return platform::commandFailed(
        QStringLiteral("Die Antwort des Sprachmodells nennt mehr als 500 Quellen; sie wurde verworfen, nichts wurde gespeichert."));
}

platform::Error tooManySummaryEntries() {
    return platform::commandFailed(QStringLiteral(
        "Die Antwort des Sprachmodells enthält eine Liste mit mehr als 1.000 Einträgen; sie wurde verworfen, nichts wurde gespeichert."));
}

// Date and time both come from the converted value: 23:30 UTC at one hour ahead shows the next day
// with 00:30.
QString localDateTime(const QDateTime& dateTime) {
    const QLocale locale;
    const QDateTime local = dateTime.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") + locale.toString(local.time(), QLocale::ShortFormat);
}

}  // namespace llm
