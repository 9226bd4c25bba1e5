// The detail record of one recording.

#include "store/library_store.h"

#include "platform/files.h"
#include "platform/text.h"

#include <QStringDecoder>

using records::RecordingDetailPayload;


namespace store {

// A transcript text without the speech model's special tokens ("<|...|>" with no bar inside),
// with the words of every line joined by single spaces, empty lines dropped and the whole trimmed.
// One pass: it runs over every segment of a detail record.
QString removeSpecialTokens(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool wordPending = false;  // a space is due before the next word of the line
    bool lineHasWords = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('<') && i + 2 < n && text.at(i + 1) == QLatin1Char('|') && text.at(i + 2) != QLatin1Char('|')) {
            const qsizetype bar = text.indexOf(QLatin1Char('|'), i + 2);
            if (bar > 0 && bar + 1 < n && text.at(bar + 1) == QLatin1Char('>')) {
                i = bar + 1;  // the token counts as a space
                wordPending = lineHasWords;
                continue;
            }
        }
        const char16_t u = c.unicode();
        const bool lineBreak = platform::text::isLineBreak(u);
        if (lineBreak) {
            if (lineHasWords) out.append(QLatin1Char('\n'));
            lineHasWords = false;
            wordPending = false;
            continue;
        }
        const bool space = c.isHighSurrogate() ? false : platform::text::isWhitespaceOrNewline(u);
        if (space) {
            wordPending = lineHasWords;
            continue;
        }
        if (wordPending) out.append(QLatin1Char(' '));
        wordPending = false;
        lineHasWords = true;
        out.append(c);
    }
    if (out.endsWith(QLatin1Char('\n'))) out.chop(1);
    return out;
}

// The text of a recording's markers file, or nothing when it has none or it cannot be read.
std::optional<QString> readMarkersFile(const RecordingEntity& recording) {
    const auto name = recording.markerFilename();
    if (!name) return std::nullopt;
    const auto path = platform::files::safeJoin(recordingsDirectory(), *name);
    if (!path) return std::nullopt;
    auto data = platform::files::readAll(*path, 64LL * 1024 * 1024);
    if (!data) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(*data);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace store

store::Lookup<RecordingDetailPayload> store::LibraryStore::recordingDetail(const QUuid& id, bool includeFullContent) {
    if (includeFullContent) {
        if (auto it = detailCache.constFind(id); it != detailCache.constEnd()) return *it;
    }
    const qint64 failuresBefore = m_fetchFailures;
    auto r = recording(id);
    if (!r) return r.with<RecordingDetailPayload>(std::nullopt);
    // A record without the rest of its session would pass for the whole one.
    const auto members = this->session(id);
    if (members.readFailed()) return store::Lookup<RecordingDetailPayload>::unreadable(members.readError());
    const QList<store::RecordingEntity> session = members.value_or(QList<store::RecordingEntity>());

    records::DetailInputs inputs;
    inputs.full = includeFullContent;
    inputs.markersFileText = store::readMarkersFile(*r);
    inputs.versions = versions(id);
    inputs.cleanTranscriptText = store::removeSpecialTokens;

    QList<records::RecordingFields> sessionFields;
    sessionFields.reserve(session.size());
    for (const auto& m : session) sessionFields.append(store::recordingFields(m));
    RecordingDetailPayload detail = records::buildRecordingDetail(store::recordingFields(*r), sessionFields, inputs);
    // A record built while a fetch failed lacks parts of the session; it is not kept.
    if (includeFullContent && m_fetchFailures == failuresBefore) detailCache.insert(id, detail);
    return detail;
}
