/*
 * Turns records and raw kind, state and phase strings into the German texts, symbol names and
 * tints that are shown. The functions keep nothing between calls except two constant lookup
 * tables, so they can be called in any order. Locale formatting is left to the kit, composing and
 * trimming of text to the platform helpers. A kind, state or phase that is not known here gets a
 * general symbol, label or tint, or comes back unchanged.
 */
#include "ui/window/texts.h"

#include "platform/text.h"
#include "ui/kit/formats.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>

using records::RecordingPayload;

namespace ui::texts {

QString durationText(const RecordingPayload& recording) {
    if (!recording.startedAt || !recording.endedAt) return QStringLiteral("—");
    // Negative when the end lies before the start, which then shows as 00:00. 3725 seconds show as
    // 62:05.
    qint64 seconds = recording.startedAt->secsTo(*recording.endedAt);
    // secsTo cuts towards zero already; below one second reads as nothing.
    if (seconds < 1) seconds = 0;
    return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
}

QString shortDateTime(const std::optional<QDateTime>& when) {
    if (!when) return {};
    return kit::dateTimeText(*when);
}

// Each half falls back by itself: without a start the date is empty and the duration is the dash,
// with the separator still between them.
QString recordingSubtitle(const RecordingPayload& recording) {
    return shortDateTime(recording.startedAt) + QStringLiteral(" · ") + durationText(recording);
}

QString groupedNumber(qint64 value) { return kit::numberText(value); }

QString recordingsCountText(qint64 count) {
    return groupedNumber(count) + QLatin1Char(' ') + kit::countNoun(count, QStringLiteral("Aufnahme"), QStringLiteral("Aufnahmen"));
}

QString searchPreparingText() { return QStringLiteral("Suche wird vorbereitet …"); }

// The number is written without digit grouping, unlike in recordingsCountText: 1234 stays "1234".
QString selectionCountText(qint64 count) { return QString::asprintf("%lld", static_cast<long long>(count)) + QStringLiteral(" ausgewählt"); }

// Only an absent title is replaced; one that is present but empty comes back empty.
QString recordingTitle(const RecordingPayload& recording) { return recording.title.value_or(QStringLiteral("Aufnahme")); }

QString listSymbol(const records::RecordingListPayload& list) {
    const QString slug = list.slug.value_or(QString());
    if (slug == QLatin1String("trash")) return QStringLiteral("trash");
    if (slug == QLatin1String("archive")) return QStringLiteral("archivebox");
    if (slug == QLatin1String("processing")) return QStringLiteral("hourglass");
    if (slug == QLatin1String("unopened")) return QStringLiteral("circle");
    if (slug == QLatin1String("inbox")) return QStringLiteral("tray");
    // Reached only when no slug above matched, so a smart list with the slug "inbox" keeps the
    // tray.
    if (list.kind == QLatin1String("smart")) return QStringLiteral("sparkles");
    return QStringLiteral("folder");
}

QStringList distinctSortedTags(const QStringList& recordingTags) {
    QSet<QString> seen;
    QStringList tags;
    for (const auto& tag : recordingTags) {
        // Composing comes before the lookup so that "é" as one code point and as "e" with a
        // combining accent give the same key. The result holds the composed form, not the spelling
        // passed in.
        QString composed = platform::text::nfc(tag);
        if (seen.contains(composed)) continue;
        seen.insert(composed);
        tags << composed;
    }
    std::sort(tags.begin(), tags.end(), [](const QString& a, const QString& b) { return platform::text::compareCanonical(a, b) < 0; });
    return tags;
}

QStringList parseCommaList(const QString& text) {
    QStringList out;
    for (const auto& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // SkipEmptyParts drops only pieces of no length; one of blanks alone becomes empty here
        // and is dropped below. "a, ,b,,a,B" gives a, b and B.
        const QString t = platform::text::trimmed(piece);
        if (t.isEmpty() || out.contains(t)) continue;
        out << t;
    }
    return out;
}

QString activityKindSymbol(const QString& kind) {
    // Built on the first call and then reused. The keys are the same as in activityKindLabel; a
    // kind added to one table alone gets the general fallback from the other.
    static const QHash<QString, QString> symbols = {
        {QStringLiteral("transcription"), QStringLiteral("waveform")},
        {QStringLiteral("speakerRecognition"), QStringLiteral("person.wave.2")},
        {QStringLiteral("summary"), QStringLiteral("text.quote")},
        {QStringLiteral("audioUpload"), QStringLiteral("arrow.up.waveform")},
        {QStringLiteral("audioDownload"), QStringLiteral("arrow.down.waveform")},
        {QStringLiteral("youtubeImport"), QStringLiteral("link")},
        {QStringLiteral("contextDocument"), QStringLiteral("doc.text.magnifyingglass")},
    };
    return symbols.value(kind, QStringLiteral("gearshape"));
}

QString activityKindLabel(const records::ActivityItem& item) {
    static const QHash<QString, QString> labels = {
        {QStringLiteral("transcription"), QStringLiteral("Transkription")},
        {QStringLiteral("speakerRecognition"), QStringLiteral("Sprechererkennung")},
        {QStringLiteral("summary"), QStringLiteral("Zusammenfassung")},
        {QStringLiteral("audioUpload"), QStringLiteral("Audio-Upload")},
        {QStringLiteral("audioDownload"), QStringLiteral("Audio-Download")},
        {QStringLiteral("youtubeImport"), QStringLiteral("YouTube-Import")},
        {QStringLiteral("contextDocument"), QStringLiteral("Kontextdokument")},
    };
    const QString label = labels.value(item.kind, QStringLiteral("Verarbeitung"));
    // The model follows the label only when the item names one, also after the fallback label.
    return item.model ? label + QStringLiteral(" · ") + *item.model : label;
}

QString activityStateLabel(const QString& state) {
    if (state == QLatin1String("running")) return QStringLiteral("Läuft");
    if (state == QLatin1String("queued") || state == QLatin1String("waiting")) return QStringLiteral("Wartet");
    if (state == QLatin1String("completed")) return QStringLiteral("Fertig");
    if (state == QLatin1String("failed")) return QStringLiteral("Fehlgeschlagen");
    // An unknown state is shown as its raw text rather than hidden.
    return state;
}

Tint activityStateTint(const QString& state) {
    if (state == QLatin1String("running")) return Tint::accent;
    if (state == QLatin1String("completed")) return Tint::green;
    if (state == QLatin1String("failed")) return Tint::red;
    // Queued and waiting items end up here, together with states unknown to this function.
    return Tint::secondary;
}

QString activityPhaseLabel(const QString& phase) {
    if (phase == QLatin1String("transcribing")) return QStringLiteral("Transkription läuft");
    if (phase == QLatin1String("diarizing")) return QStringLiteral("Sprecher werden erkannt");
    if (phase == QLatin1String("summarizing")) return QStringLiteral("Zusammenfassung wird erstellt");
    if (phase == QLatin1String("downloading")) return QStringLiteral("Wird geladen");
    if (phase == QLatin1String("uploading")) return QStringLiteral("Wird übertragen");
    return phase;
}

std::optional<double> activityFraction(const records::ActivityItem& item) {
    // A total below one is refused before the division, so zero never becomes the divisor. No
    // value means that progress cannot be given as a fraction, which differs from 0.0.
    if (!item.progressCurrent || !item.progressTotal || *item.progressTotal < 1) return std::nullopt;
    const double f = static_cast<double>(*item.progressCurrent) / static_cast<double>(*item.progressTotal);
    // Keeps a count that has run past its total at full: 12 of 10 gives 1.0.
    return std::clamp(f, 0.0, 1.0);
}

// Does not clamp, so the range is up to the caller; activityFraction already delivers 0 to 1.
// 0.125 becomes 12.5 and shows as "13 %".
QString percentText(double fraction) {
    // std::round rounds halves away from zero.
    return QString::number(static_cast<long long>(std::round(fraction * 100.0))) + QStringLiteral(" %");
}

QString elapsedText(const QDateTime& startedAt, const QDateTime& now) {
    // The division cuts off the part of a second: 75400 ms count as 75 and show as 1:15. An
    // invalid start counts as 0, as does one later than now.
    qint64 seconds = startedAt.isValid() ? startedAt.msecsTo(now) / 1000 : 0;
    if (seconds < 1) seconds = 0;
    return QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
}

// The same three states that activityStateLabel shows as "Läuft" or "Wartet"; completed, failed
// and unknown ones are not pending.
bool isPendingActivityState(const QString& state) {
    return state == QLatin1String("running") || state == QLatin1String("queued") || state == QLatin1String("waiting");
}

}  // namespace ui::texts
