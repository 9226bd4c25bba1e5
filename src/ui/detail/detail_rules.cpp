/*
 * Pure decision rules for a recording's detail view: they turn stored payloads, search context and
 * typed drafts into the values that are shown or saved. The functions keep no state between calls
 * beyond constant tables, and setTranscriptionModelEnabled is the one that changes its arguments
 * in place. Some results feed others: keptVersionSelection expects the order made by
 * sortedVersions, and primaryModelAfterLoad works on a list already cleaned by
 * normalizeTranscriptionSelections. Capture settings make a round trip, since captureSettingsFrom
 * fills the form, reprocessFlags compares the edited form with the stored payload, and
 * reprocessPromptMessage words the question.
 */
#include "ui/detail/detail_rules.h"

#include "platform/numbers.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "records/model_choice.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <limits>

using records::ProcessingSnapshot;
using records::RecordingDetailPayload;
using records::TranscriptSegmentPayload;
using records::TranscriptionModelSelectionPayload;
using records::VersionPayload;

namespace ui::detail {

// The list is built on the first call and then shared, so the returned reference stays valid for
// the life of the program.
const QList<DetailSection>& detailSections() {
    static const QList<DetailSection> all{
        {section::summary, QStringLiteral("doc.text")},
        {section::notes, QStringLiteral("note.text")},
        {section::transcript, QStringLiteral("text.quote")},
        {section::chat, QStringLiteral("bubble.left.and.bubble.right")},
        {section::tasks, QStringLiteral("checklist")},
        {section::versions, QStringLiteral("clock.arrow.circlepath")},
    };
    return all;
}

// A given initialTab hides searchArea completely, even when its text is not recognised: the result
// is then the summary. Transcript is matched by prefix, so text that goes on after the section
// name still opens it; the others need the whole text.
QString initialSection(const std::optional<QString>& initialTab, const std::optional<QString>& searchArea) {
    const std::optional<QString> text = initialTab ? initialTab : searchArea;
    if (!text) return section::summary;
    if (*text == section::notes) return section::notes;
    if (*text == section::chat) return section::chat;
    if (*text == QLatin1String("Aufgabe")) return section::tasks;
    if (text->startsWith(section::transcript)) return section::transcript;
    return section::summary;
}

// Puts the query into the one field that belongs to the area of the hit. An absent or unrecognised
// area leaves all fields as constructed, so the query is then dropped.
InitialSearchTexts initialSearchTexts(const std::optional<QString>& searchArea, const QString& query) {
    InitialSearchTexts out;
    if (!searchArea) return out;
    const QString& a = *searchArea;
    if (a.startsWith(QLatin1String("Transkript"))) out.transcript = query;
    else if (a == QLatin1String("Chat")) out.chat = query;
    else if (a == QLatin1String("Aufgabe")) out.tasks = query;
    // Both summaries are searched in the section "Zusammenfassung"; a hit in the detailed one also
    // opens its full-screen sheet, which starts from the same search.
    else if (a == QLatin1String("Kurzfassung") || a == section::summary) out.summary = query;
    else if (a.startsWith(QLatin1String("Dokument"))) out.documents = query;
    return out;
}

// An unset coordinate becomes empty text, which parseLocation reads back as no coordinate.
QString coordinateText(const std::optional<double>& value) {
    if (!value) return QString();
    return platform::numbers::doubleDescription(*value);
}

QString joinedTags(const QStringList& tags) { return tags.join(QStringLiteral(", ")); }

// Keeps the first occurrence of each tag in typed order. Comparison is exact after trimming, so
// "a, b,,a , A" gives a, b and A.
QStringList parsedTags(const QString& draft) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& piece : draft.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString t = platform::text::trimmed(piece);
        if (t.isEmpty() || seen.contains(t)) continue;
        seen.insert(t);
        out << t;
    }
    return out;
}

// Three-way merge: base is the state the edit started from, edited the user's result, current what
// is stored now. With base [a, b], edited [a, c] and current [b, a, d], b goes because the user
// removed it, d stays because it was added elsewhere, and c is appended, giving [a, d, c].
QStringList mergedTags(const QStringList& base, const QStringList& edited, const QStringList& current) {
    // Nothing changed underneath the edit, so it is taken whole, including its order. The merge
    // below follows the order of current instead.
    if (current == base) return edited;
    QStringList out;
    for (const QString& t : current)
        if ((edited.contains(t) || !base.contains(t)) && !out.contains(t)) out << t;
    // Only tags that base lacked are appended. A tag in both base and edited but gone from current
    // was removed elsewhere and must not come back here.
    for (const QString& t : edited)
        if (!base.contains(t) && !out.contains(t)) out << t;
    return out;
}

// Three-way merge per key in which the edit wins on the keys it touched. With base {S1: x}, edited
// {S1: y} and current {S1: z, S2: w}, the result is {S1: y, S2: w}.
QMap<QString, QString> mergedNames(const QMap<QString, QString>& base, const QMap<QString, QString>& edited,
                                   const QMap<QString, QString>& current) {
    QMap<QString, QString> out = current;
    // The keys of base and edited together cover additions, changes and removals. Keys found only
    // in current are not visited and so survive from the copy above.
    QStringList keys = base.keys();
    for (auto it = edited.keyBegin(); it != edited.keyEnd(); ++it)
        if (!keys.contains(*it)) keys << *it;
    for (const QString& k : keys) {
        const bool was = base.contains(k), is = edited.contains(k);
        // Untouched means absent on both sides, or present on both with the same value; whatever
        // current holds for that key then stands. Comparing values alone would miss an added or
        // removed key whose value is empty, since value() gives an empty string for a missing key.
        if (was == is && (!is || base.value(k) == edited.value(k))) continue;  // not touched
        if (is) out.insert(k, edited.value(k));
        else out.remove(k);
    }
    return out;
}

// Leaving both fields empty is a valid answer that carries no coordinates, while a single
// coordinate is invalid. Callers must therefore look at valid and at the coordinates separately.
LocationParse parseLocation(const QString& latitude, const QString& longitude) {
    // parseDouble is strict already: the whole text, C locale, no blanks; "" is no number.
    const auto lat = platform::numbers::parseDouble(latitude);
    const auto lon = platform::numbers::parseDouble(longitude);
    LocationParse out;
    if (!lat && !lon) {
        out.valid = true;
        return out;
    }
    // The limits are inclusive, and a NaN fails both comparisons. The two values are set together
    // or not at all, so half a position never leaves this function.
    if (lat && lon && std::abs(*lat) <= 90 && std::abs(*lon) <= 180) {
        out.valid = true;
        out.latitude = lat;
        out.longitude = lon;
    }
    return out;
}

// Gives nullopt for a blank draft, so a caller can tell "no title" from a title without testing
// the text again.
std::optional<QString> titleToStore(const QString& draft) {
    const QString t = platform::text::trimmed(draft);
    if (t.isEmpty()) return std::nullopt;
    return t;
}

// Multiplies by 31 and adds each code point, keeping 31 bits. Unlike qHash it has no per-process
// seed, so the same text gives the same number in each run; changing the arithmetic would recolour
// speakers. From start 0, "ab" gives 97, then 97 * 31 + 98 = 3105.
qint64 stableNameHash(const QString& text, qint64 start) {
    quint32 h = quint32(start);
    // Going through UCS-4 counts a character outside the basic plane once instead of as two
    // surrogates. Unsigned arithmetic makes the overflow well defined, and the mask keeps the
    // result non-negative.
    for (char32_t c : text.toUcs4()) h = (h * 31u + quint32(c)) & 0x7fffffffu;
    return qint64(h & 0x7fffffffu);
}

// The hash cannot be negative, so the remainder is 0 to 7 and fits the palette in speakerColor;
// the 8 and the palette size must change together. "ab" hashes to 3105 and gets index 1. Different
// labels can share a colour.
int speakerColorIndex(const QString& label) { return int(stableNameHash(label, 0) % 8); }

QColor speakerColor(const QString& label) {
    // The eight named colours of a desktop palette, fixed so a speaker looks the same everywhere.
    static const QColor palette[8] = {
        QColor(0x00, 0x7a, 0xff),  // blue
        QColor(0xff, 0x95, 0x00),  // orange
        QColor(0x28, 0xcd, 0x41),  // green
        QColor(0xaf, 0x52, 0xde),  // purple
        QColor(0xff, 0x2d, 0x55),  // pink
        QColor(0x30, 0xb0, 0xc7),  // teal
        QColor(0x58, 0x56, 0xd6),  // indigo
        QColor(0xa2, 0x84, 0x5e),  // brown
    };
    return palette[speakerColorIndex(label)];
}

QString playbackTimeLabel(double seconds) {
    // A cast of NaN, an infinity or a value beyond 64 bits is undefined: those show zero.
    qint64 s = 0;
    // The bound 9.0e18 lies just under the largest 64-bit value, about 9.22e18. Fractions are cut,
    // not rounded, and minutes run on past 59 because there is no hour field: 3725.9 becomes 3725
    // and shows as 62:05.
    if (std::isfinite(seconds) && seconds > 0 && seconds < 9.0e18) s = qint64(std::trunc(seconds));
    return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
}

// A non-empty manual name on the segment beats everything, even when the segment has no speaker.
// An empty manual name counts as none.
QString segmentSpeakerLabel(const TranscriptSegmentPayload& segment, const QMap<QString, QString>& speakerNames) {
    if (segment.manualSpeakerName && !segment.manualSpeakerName->isEmpty()) return *segment.manualSpeakerName;
    if (!segment.speaker) return QStringLiteral("Nicht zugeordnet");
    // The map translates the raw speaker label into a chosen name; without an entry the raw label
    // itself is shown.
    const auto it = speakerNames.constFind(*segment.speaker);
    if (it != speakerNames.constEnd()) return *it;
    return *segment.speaker;
}

qsizetype wordCount(const QString& text) { return platform::text::splitWhitespace(text).size(); }

QString readingTimeLabel(const QString& notes) {
    const qsizetype words = wordCount(notes);
    if (words == 0) return QStringLiteral("—");
    // Rounds up at 200 words a minute: 200 words give 399 / 200 = 1, and 201 give 400 / 200 = 2.
    // Zero words were handled above, so the result is at least 1.
    const qsizetype minutes = (words + 199) / 200;
    if (minutes == 1) return QStringLiteral("1 Min.");
    return QString::number(minutes) + QStringLiteral(" Min.");
}

// The first matching entry wins, and an ID missing from the catalogue is shown as it is, so the
// label does not vanish for an unlisted model.
QString catalogModelDisplayName(const QString& modelID, const QList<ModelOption>& catalogue) {
    for (const auto& m : catalogue)
        if (m.id == modelID) return m.name;
    return modelID;
}

// The legacy ID is tested before the catalogue, so older transcripts keep their own label even if
// the catalogue lists that ID.
QString transcriptionModelDisplayName(const QString& modelID, const QList<ModelOption>& catalogue) {
    if (modelID == QLatin1String(kLegacyParakeetModel)) return QStringLiteral("Parakeet V3 · älteres Transkript");
    return catalogModelDisplayName(modelID, catalogue);
}

// Known types match in any letter case. Others are made readable from their own text:
// "speaker_EDIT" becomes "Speaker Edit".
QString versionTypeLabel(const QString& type) {
    const QString lower = type.toLower();
    if (lower == QLatin1String("transcription")) return QStringLiteral("Transkription");
    if (lower == QLatin1String("summary")) return QStringLiteral("Zusammenfassung");
    if (lower == QLatin1String("session_summary")) return QStringLiteral("Sitzungszusammenfassung");
    if (lower == QLatin1String("merge")) return QStringLiteral("Zusammengeführt");
    QString spaced = type;
    spaced.replace(QLatin1Char('_'), QLatin1Char(' '));
    QStringList words = spaced.split(QLatin1Char(' '));
    for (QString& w : words)
        if (!w.isEmpty()) w = w.left(1).toUpper() + w.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

// Works in two stages. The whole label is first reduced to lower-case letters and digits and
// looked up, so "Apple_Watch" and "apple watch" both become "applewatch" and match. Only if that
// fails are single words respelled inside the trimmed text, which turns "mein iphone 2" into "mein
// iPhone 2".
QString normalizedTrackLabel(const QString& text) {
    const QString t = platform::text::trimmed(text);
    QString compact;
    const QString lowered = t.toLower();
    for (const QChar c : lowered)
        if (c.isLetterOrNumber()) compact += c;
    static const QList<std::pair<QStringList, QString>> table{
        {{QStringLiteral("iphone"), QStringLiteral("ios")}, QStringLiteral("iPhone")},
        {{QStringLiteral("iphonemicrophone"), QStringLiteral("iphonemikrofon")}, QStringLiteral("iPhone-Mikrofon")},
        {{QStringLiteral("watch"), QStringLiteral("applewatch")}, QStringLiteral("Apple Watch")},
        {{QStringLiteral("mac")}, QStringLiteral("Mac")},
        {{QStringLiteral("import"), QStringLiteral("imported"), QStringLiteral("importiert")}, QStringLiteral("Importiert")},
        {{QStringLiteral("youtube"), QStringLiteral("youtubevideo"), QStringLiteral("youtubeimport")}, QStringLiteral("YouTube")},
    };
    for (const auto& [forms, label] : table)
        if (forms.contains(compact)) return label;
    // Word boundaries keep these from changing parts of longer words. Here "ios" becomes "iOS",
    // whereas a label that is nothing but "ios" was already turned into "iPhone" by the table
    // above.
    static const QList<std::pair<QRegularExpression, QString>> words{
        {QRegularExpression(QStringLiteral("\\biphone\\b"), QRegularExpression::CaseInsensitiveOption), QStringLiteral("iPhone")},
        {QRegularExpression(QStringLiteral("\\byoutube\\b"), QRegularExpression::CaseInsensitiveOption), QStringLiteral("YouTube")},
        {QRegularExpression(QStringLiteral("\\bios\\b"), QRegularExpression::CaseInsensitiveOption), QStringLiteral("iOS")},
        {QRegularExpression(QStringLiteral("\\bapple watch\\b"), QRegularExpression::CaseInsensitiveOption), QStringLiteral("Apple Watch")},
    };
    QString out = t;
    for (const auto& [re, replacement] : words) out.replace(re, replacement);
    return out;
}

// Either pointer may be null. The entry's source is used only without a detail, while its track
// label also steps in when the detail has none set.
QString trackDisplayName(const RecordingDetailPayload* detail, const records::RecordingPayload* entry) {
    const QString source = detail ? detail->source : entry ? entry->source : QString();
    std::optional<QString> label;
    if (detail && detail->audioTrackLabel) label = detail->audioTrackLabel;
    else if (entry && entry->audioTrackLabel) label = entry->audioTrackLabel;
    // A blank label falls through to the source. A source of "apple_watch" then becomes "apple
    // watch" and is shown as "Apple Watch"; with neither label nor source the result is "Audio".
    if (label && !platform::text::trimmed(*label).isEmpty()) return normalizedTrackLabel(*label);
    QString s = source;
    s.replace(QLatin1Char('_'), QLatin1Char(' '));
    s = platform::text::trimmed(s);
    if (!s.isEmpty()) return normalizedTrackLabel(s);
    return QStringLiteral("Audio");
}

// With no address, or an empty one, the result stays as constructed. Otherwise the text is kept
// exactly as stored, whatever kind it gets.
SourceLink audioSourceLink(const RecordingDetailPayload* detail, const records::RecordingPayload* entry) {
    std::optional<QString> text;
    if (detail && detail->sourceURL) text = detail->sourceURL;
    else if (entry && entry->sourceURL) text = entry->sourceURL;
    SourceLink out;
    if (!text || text->isEmpty()) return out;
    out.text = *text;
    // Strict mode rejects malformed addresses instead of repairing them. Only http and https
    // become a link; other schemes and free text are shown as plain text.
    const QUrl url(*text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    out.kind = url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) ? SourceLink::Kind::link
                                                                                                        : SourceLink::Kind::text;
    return out;
}

// Highest version number first, and the later creation time first among equal numbers. Equal
// elements must compare false both ways, as the sort in sortedVersions requires, so the
// comparisons have to stay strict.
bool versionPrecedes(const VersionPayload& a, const VersionPayload& b) {
    if (a.versionNumber != b.versionNumber) return a.versionNumber > b.versionNumber;
    return a.createdAt > b.createdAt;
}

QList<VersionPayload> sortedVersions(QList<VersionPayload> versions) {
    // The stable sort keeps versions with the same number and time in their incoming order, so the
    // list does not jump between reloads that deliver the same order.
    std::stable_sort(versions.begin(), versions.end(), versionPrecedes);
    return versions;
}

// Keeps the selection while its version still exists, then falls back to the first one marked
// current, then to the head of the list, which is the highest number when the list comes from
// sortedVersions. An empty list gives nullopt.
std::optional<QUuid> keptVersionSelection(const std::optional<QUuid>& selected, const QList<VersionPayload>& sorted) {
    if (selected)
        for (const auto& v : sorted)
            if (v.id == *selected) return selected;
    for (const auto& v : sorted)
        if (v.isCurrent) return v.id;
    if (!sorted.isEmpty()) return sorted.first().id;
    return std::nullopt;
}

bool canCreateVersion(const std::optional<RecordingDetailPayload>& detail, const QString& recordingStatus, bool isRetranscribing,
                      const QList<TranscriptionModelSelectionPayload>& selections) {
    if (detail && detail->audioPermanentlyDeleted.value_or(false)) return false;
    if (isRetranscribing) return false;
    // none_of is true for an empty list, so having no selections blocks a new version just as
    // having all of them disabled does.
    if (std::none_of(selections.begin(), selections.end(), [](const auto& s) { return s.enabled; })) return false;
    // The detail's status takes precedence; recordingStatus counts only while no detail is loaded.
    // Any status outside the busy list, including an unknown one, allows a new version.
    const QString status = detail ? detail->status : recordingStatus;
    static const QStringList busy{QStringLiteral("processing"), QStringLiteral("queued"), QStringLiteral("uploaded"),
                                  QStringLiteral("uploading"), QStringLiteral("local")};
    return !busy.contains(status);
}

namespace {
// Joins all digits of the label into one number, so "S1 T2" reads as 12. A label without digits,
// or with a number too large for 64 bits, gets the maximum and sorts last.
qint64 labelNumber(const QString& label) {
    QString digits;
    for (const QChar c : label)
        if (c.isNumber()) digits += c;
    if (digits.isEmpty()) return std::numeric_limits<qint64>::max();
    // isNumber also accepts characters such as superscripts and digits of other scripts; those
    // labels go to the end too.
    for (const QChar c : std::as_const(digits))
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::numeric_limits<qint64>::max();
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    return ok ? n : std::numeric_limits<qint64>::max();
}
}  // namespace

// Compares by number first, so "Speaker 2" comes before "Speaker 10", which plain text order would
// reverse. Equal numbers, as in "Speaker 2" and "Speaker 02", are settled by the text.
bool speakerLabelPrecedes(const QString& a, const QString& b) {
    const qint64 x = labelNumber(a), y = labelNumber(b);
    if (x != y) return x < y;
    return platform::text::compareCanonical(a, b) < 0;
}

// Names with the same folded key count as one person. The lists are read in parameter order, so
// the spelling from the earliest list is the one kept.
QStringList speakerDirectoryNames(const QStringList& fromTotals, const QStringList& fromPeople, const QStringList& fromDraft) {
    QStringList kept;
    QSet<QString> keys;
    for (const QStringList* source : {&fromTotals, &fromPeople, &fromDraft}) {
        for (const QString& candidate : *source) {
            const QString name = platform::text::trimmed(candidate);
            const QString key = platform::text::foldForSearch(name);
            if (key.isEmpty() || keys.contains(key)) continue;
            keys.insert(key);
            kept << name;
        }
    }
    // Sorting comes last because the source order must first decide which spelling survives.
    platform::text::stableSortLocalizedCaseInsensitive(kept);
    return kept;
}

// The order matters: with no stored primary, primaryModelAfterLoad picks the first enabled entry,
// which is Whisper here.
QList<TranscriptionModelSelectionPayload> defaultSelectionList() {
    return {{QString::fromLatin1(records::models::kWhisperLargeV3), QStringLiteral("auto"), true},
            {QString::fromLatin1(records::models::kParakeetMultilingual), QStringLiteral("auto"), true}};
}

namespace {
// Maps the legacy Parakeet ID to its present one and leaves other IDs alone. Two stored entries
// can therefore end up with the same ID.
QString readLegacy(const QString& id) {
    return id == QLatin1String(kLegacyParakeetModel) ? QString::fromLatin1(records::models::kParakeetMultilingual) : id;
}
}  // namespace

// Drops unknown models and folds duplicates into the first occurrence, so each ID appears once in
// the result. A multilingual Parakeet entry set to "auto" and disabled, followed by a legacy one
// set to "de" and enabled, becomes one enabled entry with "de".
QList<TranscriptionModelSelectionPayload> normalizeTranscriptionSelections(const QList<TranscriptionModelSelectionPayload>& list) {
    QList<TranscriptionModelSelectionPayload> out;
    for (const auto& entry : list) {
        const QString id = readLegacy(entry.modelID);
        if (!records::models::knownModelIDs().contains(id)) continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.modelID == id; });
        if (it == out.end()) {
            out.append({id, entry.language, entry.enabled});
            continue;
        }
        // One enabled duplicate is enough to enable the merged entry.
        it->enabled = it->enabled || entry.enabled;
        // Only "auto" gives way to a later entry's language. A specific language, or one that is
        // not set, stays as the first occurrence had it.
        if (it->language && *it->language == QLatin1String("auto")) it->language = entry.language;
    }
    return out;
}

// A stored primary that is still known wins after the legacy mapping, without a look at the
// selections. Otherwise the first enabled model is taken, and an empty string means that none is
// enabled.
QString primaryModelAfterLoad(const std::optional<QString>& stored, const QList<TranscriptionModelSelectionPayload>& selections) {
    if (stored) {
        const QString id = readLegacy(*stored);
        if (records::models::knownModelIDs().contains(id)) return id;
    }
    for (const auto& s : selections)
        if (s.enabled) return s.modelID;
    return QString();
}

// Afterwards primary is empty if no model is enabled, and otherwise names an enabled one. With A
// as primary and B also enabled, disabling A moves primary to B; enabling A again leaves it at B.
// A model not yet in the list is appended with language "auto".
void setTranscriptionModelEnabled(QList<TranscriptionModelSelectionPayload>& selections, QString& primary, const QString& modelID,
                                  bool enabled) {
    auto it = std::find_if(selections.begin(), selections.end(), [&](const auto& s) { return s.modelID == modelID; });
    if (it != selections.end()) it->enabled = enabled;
    else selections.append({modelID, QStringLiteral("auto"), enabled});
    bool anyEnabled = false, primaryEnabled = false;
    QString firstEnabled;
    for (const auto& s : selections) {
        if (!s.enabled) continue;
        // Must run before anyEnabled is set, since that flag marks whether an earlier entry was
        // already enabled.
        if (!anyEnabled) firstEnabled = s.modelID;
        anyEnabled = true;
        if (s.modelID == primary) primaryEnabled = true;
    }
    if (!anyEnabled) primary.clear();
    else if (!primaryEnabled) primary = firstEnabled;
}

// Falls back from the user's choice to the stored primary model and then to the model of the first
// transcript. nullopt means that none of them exists.
std::optional<QString> effectiveTranscriptModel(const QString& selectedModel, const RecordingDetailPayload& detail) {
    if (!selectedModel.isEmpty()) return selectedModel;
    if (detail.primary_transcription_model) return detail.primary_transcription_model;
    if (!detail.transcripts.isEmpty()) return detail.transcripts.first().model;
    return std::nullopt;
}

namespace {
// Without a model all segments are returned. With one, segments that name no model are left out,
// and a missing segment list counts as empty.
QList<TranscriptSegmentPayload> segmentsOf(const std::optional<QString>& model, const RecordingDetailPayload& detail) {
    const QList<TranscriptSegmentPayload> all = detail.segments.value_or(QList<TranscriptSegmentPayload>{});
    if (!model) return all;
    QList<TranscriptSegmentPayload> out;
    for (const auto& s : all)
        if (s.model && *s.model == *model) out << s;
    return out;
}
}  // namespace

QList<TranscriptSegmentPayload> segmentsOfEffectiveModel(const QString& selectedModel, const RecordingDetailPayload& detail) {
    return segmentsOf(effectiveTranscriptModel(selectedModel, detail), detail);
}

// Differs from segmentsOfEffectiveModel when there is neither a selection nor a primary model:
// this one does not fall back to the first transcript's model and returns the segments of all
// models.
QList<TranscriptSegmentPayload> segmentsOfSelectedModel(const QString& selectedModel, const RecordingDetailPayload& detail) {
    std::optional<QString> model;
    if (!selectedModel.isEmpty()) model = selectedModel;
    else model = detail.primary_transcription_model;
    return segmentsOf(model, detail);
}

// Only status, phase and model count, so a difference in any other field of the snapshot is not
// reported. Two missing snapshots are equal; one appearing or disappearing is a change.
bool processingSnapshotChanged(const std::optional<ProcessingSnapshot>& previous, const std::optional<ProcessingSnapshot>& next) {
    if (previous.has_value() != next.has_value()) return true;
    if (!previous) return false;
    return previous->status != next->status || previous->phase != next->phase || previous->model != next->model;
}

bool processingChangeRaises(const std::optional<ProcessingSnapshot>& previous, const std::optional<ProcessingSnapshot>& next) {
    if (!processingSnapshotChanged(previous, next)) return false;
    // Every change of what was seen before is shown: a run that went from queued to failed or
    // done between two checks, never seen processing, ends the view's "wird transkribiert" too.
    if (previous) return true;
    // The first check (or a recording back from the trash) raises only for work under way; the
    // view has just loaded what is stored.
    return next && (next->status == QLatin1String("processing") || next->status == QLatin1String("queued"));
}

// Polls every 3 seconds while processing and every 15 otherwise, which includes queued work and no
// snapshot at all.
int processingWaitMs(const std::optional<ProcessingSnapshot>& snapshot) {
    return snapshot && snapshot->status == QLatin1String("processing") ? 3000 : 15000;
}

// The first enabled model speaks for the whole recording. A missing list, no enabled model or an
// unset language all give "auto".
QString audioLanguageOf(const std::optional<QList<TranscriptionModelSelectionPayload>>& models) {
    if (!models) return QStringLiteral("auto");
    for (const auto& m : *models)
        if (m.enabled) return m.language.value_or(QStringLiteral("auto"));
    return QStringLiteral("auto");
}

// Optional payload fields become plain values here, with an empty string standing for "not set";
// reprocessFlags has to apply the same defaults, or an untouched form would look edited.
CaptureSettingsValues captureSettingsFrom(const std::optional<RecordingDetailPayload>& detail,
                                          const QList<TranscriptionModelSelectionPayload>& defaultModels) {
    CaptureSettingsValues v;
    if (detail) {
        v.kindID = detail->recording_kind.value_or(QStringLiteral("general"));
        v.summaryLanguage = detail->summary_output_language.value_or(QString());
        v.summaryModelOverride = detail->summary_model_override.value_or(QString());
        v.summaryReasoningEffortOverride = detail->summary_reasoning_effort_override.value_or(QString());
    }
    const auto models = detail ? detail->transcription_models : std::nullopt;
    // Read from the stored models, not from the defaults filled in below, because reprocessFlags
    // derives the previous language in the same way.
    v.audioLanguage = audioLanguageOf(models);
    // The defaults replace only a missing list; a stored list that is empty stays empty.
    v.models = models.value_or(defaultModels);
    if (detail && detail->primary_transcription_model) v.primaryModelID = *detail->primary_transcription_model;
    else
        for (const auto& m : v.models)
            if (m.enabled) {
                v.primaryModelID = m.modelID;
                break;
            }
    return v;
}

namespace {
// A set, so that reordering models or listing disabled ones does not count as a change.
QSet<QString> enabledIDs(const QList<TranscriptionModelSelectionPayload>& models) {
    QSet<QString> out;
    for (const auto& m : models)
        if (m.enabled) out.insert(m.modelID);
    return out;
}
// Turns the form's empty string back into nullopt, so an override that was never set compares
// equal to the stored payload.
std::optional<QString> noneWhenEmpty(const QString& s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); }
}  // namespace

ReprocessFlags reprocessFlags(const std::optional<RecordingDetailPayload>& previous, const CaptureSettingsValues& chosen) {
    const auto previousModels = previous ? previous->transcription_models : std::nullopt;
    const QString previousLanguage = audioLanguageOf(previousModels);
    const QSet<QString> previousEnabled = previousModels ? enabledIDs(*previousModels) : QSet<QString>{};
    const std::optional<QString> previousPrimary = previous ? previous->primary_transcription_model : std::nullopt;
    ReprocessFlags f;
    // Without a stored primary model this is true whatever was chosen. The && and || tests run
    // left to right, so previousPrimary is dereferenced only when it holds a value.
    f.retranscription = chosen.audioLanguage != previousLanguage || enabledIDs(chosen.models) != previousEnabled || !previousPrimary ||
                        chosen.primaryModelID != *previousPrimary;
    const QString previousKind = previous ? previous->recording_kind.value_or(QStringLiteral("general")) : QStringLiteral("general");
    const QString previousSummaryLanguage = previous ? previous->summary_output_language.value_or(QString()) : QString();
    const auto previousModel = previous ? previous->summary_model_override : std::nullopt;
    const auto previousReasoning = previous ? previous->summary_reasoning_effort_override : std::nullopt;
    // The kind and summary language are compared after the defaults are applied, the two overrides
    // as optionals. Both flags can be set by the same edit.
    f.summary = chosen.kindID != previousKind || chosen.summaryLanguage != previousSummaryLanguage ||
                noneWhenEmpty(chosen.summaryModelOverride) != previousModel ||
                noneWhenEmpty(chosen.summaryReasoningEffortOverride) != previousReasoning;
    return f;
}

// Retranscription takes precedence when both flags are set. The summary question is also what
// comes back when neither is, so the flags have to be checked before asking.
QString reprocessPromptMessage(const ReprocessFlags& flags) {
    if (flags.retranscription) return QStringLiteral("Die Transkriptionssprache wurde geändert. Soll die Aufnahme erneut verarbeitet werden?");
    return QStringLiteral("Aufnahmetyp oder Zusammenfassungssprache wurde geändert. Soll die Zusammenfassung neu erstellt werden?");
}

// Width of a row with the first visible buttons, plus the menu if any button is left over. With
// buttons 50, 60 and 70, menu 30, gap 4 and padding 10, two visible ones need 20 + 110 + 30 + 2 *
// 4 = 168.
int sectionRowWidth(const QList<int>& buttonWidths, int menuWidth, int visible, int gap, int padding) {
    const int n = std::clamp(visible, 0, int(buttonWidths.size()));
    const bool menu = n < buttonWidths.size();
    int width = 2 * padding;
    int items = 0;
    for (int i = 0; i < n; ++i) {
        width += buttonWidths[i];
        ++items;
    }
    if (menu) {
        width += menuWidth;
        ++items;
    }
    // Gaps lie only between items, with the menu counted as one. Without the test an empty row
    // would lose a gap from its width.
    if (items > 1) width += gap * (items - 1);
    return width;
}

// Tries the full row first because width does not simply grow with the count: showing the last
// button removes the menu. With buttons 50, 60 and 20, menu 30, gap 4 and padding 10, all three
// need 158 but two need 168. The result is also 0 when not even the menu fits.
int visibleSectionCount(const QList<int>& buttonWidths, int menuWidth, int offeredWidth, int gap, int padding) {
    for (int n = int(buttonWidths.size()); n >= 0; --n)
        if (sectionRowWidth(buttonWidths, menuWidth, n, gap, padding) <= offeredWidth) return n;
    return 0;
}

QString sessionArchiveFileName(const QUuid& recordingID) {
    return QStringLiteral("Aufnahme-") + platform::uuid::toText(recordingID) + QStringLiteral(".zip");
}

QString archiveImportNotice(qsizetype imported, const QStringList& warnings) {
    QString text = QString::number(imported) + QStringLiteral(" Aufnahme(n) als neue Kopie in ‚Eingang‘ importiert.");
    // The heading brings the first bullet and the separator the following ones, so a single
    // warning is formatted like several.
    if (!warnings.isEmpty()) text += QStringLiteral("\n\nHinweise:\n• ") + warnings.join(QStringLiteral("\n• "));
    return text;
}

}  // namespace ui::detail
