// What the summary and chat prompts are made of, read from the stored recordings: the transcript
// text, the instruction text (system rules, recording instructions, kinds, language, notes,
// speaker names) and the context documents.

#include "llm/store_summary_inputs.h"

#include "llm/llm_service.h"
#include "llm/display_text.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "records/youtube_link.h"
#include "store/library_store.h"

#include <QSet>
#include <algorithm>

using store::LibraryStore;
using store::RecordingEntity;
using store::RecordingKind;

using records::TranscriptPayload;

namespace llm {

// Reads stored recordings and joins their fields into the text blocks that prompts are put
// together from, without writing to the store. summaryInstructions does most of the work: it goes
// through the given recordings once per topic, drops repeats and joins what is not empty. Kinds,
// languages and speaker lines are sorted, so the order of the recordings does not change those
// parts, while own instructions and notes keep that order. Stored JSON that is missing or cannot
// be decoded counts as empty and raises no error.
QString trackTranscriptSection(const RecordingEntity& recording, const QString& text) {
    return QStringLiteral("=== Audiospur ") + llm::capitalizedWords(recording.source()) + QStringLiteral(" (") +
           platform::uuid::toText(recording.id()) + QStringLiteral(") ===\n") + text;
}

QString transcriptTextForModels(const QList<TranscriptPayload>& transcripts) {
    QStringList sections;
    for (const auto& t : transcripts) sections.append(QStringLiteral("=== Transkript ") + t.model + QStringLiteral(" ===\n") + t.text);
    return sections.join(QStringLiteral("\n\n"));
}

std::optional<TranscriptPayload> transcriptForModel(const QList<TranscriptPayload>& transcripts, const QString& modelID) {
    for (const auto& t : transcripts) {
        if (t.model == modelID) return t;
    }
    return std::nullopt;
}

QString promptTranscriptText(const RecordingEntity& recording) {
    const QList<TranscriptPayload> transcripts =
        LibraryStore::decodeTranscriptsJSON(recording.transcriptsJSON().value_or(QStringLiteral("[]")))
            .value_or(QList<TranscriptPayload>());
    // Reached for missing, empty and undecodable JSON alike, so the plain transcript is the
    // fallback in all three cases.
    if (transcripts.isEmpty()) return recording.transcript().value_or(QString());
    QStringList blocks;
    // The headings carry the model alone, unlike those of transcriptTextForModels, which put a
    // word before it.
    for (const auto& t : transcripts) blocks.append(QStringLiteral("=== ") + t.model + QStringLiteral(" ===\n") + t.text);
    return blocks.join(QStringLiteral("\n\n"));
}

// Gives one line per named speaker in key order, as QMap iterates sorted. Source "system", key
// "S1" and name " Anna " give "System – S1 = Anna". The source in front keeps equal keys of
// differently sourced tracks apart.
QStringList speakerNameLines(const RecordingEntity& recording) {
    const QMap<QString, QString> names = LibraryStore::decodeSpeakerNamesJSON(recording.speakerNamesJSON().value_or(QStringLiteral("{}")))
                                             .value_or(QMap<QString, QString>());
    QStringList lines;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        const QString name = platform::text::trimmed(it.value());
        // A blank name assigns nothing, so the speaker is left out.
        if (name.isEmpty()) continue;
        lines.append(llm::capitalizedWords(recording.source()) + QStringLiteral(" – ") + it.key() + QStringLiteral(" = ") + name);
    }
    return lines;
}

// Blank notes give no block at all, so the prompt has no heading without content. The heading
// names the recording, which tells the notes apart when several recordings share one prompt.
std::optional<QString> userNotesPromptBlock(const RecordingEntity& recording) {
    const QString notes = platform::text::trimmed(recording.notes().value_or(QString()));
    if (notes.isEmpty()) return std::nullopt;
    QString title = platform::text::trimmed(recording.title().value_or(QString()));
    if (title.isEmpty()) title = QStringLiteral("Aufnahme");
    QString block = QStringLiteral("Notizen der Nutzerin/des Nutzers zu ") + title +
                    QStringLiteral(" (als zusätzlicher Kontext berücksichtigen, nicht als Transkript ausgeben):\n") + notes;
    // Notes of a recording with a valid YouTube link may hold the video's description. The added
    // text tells the model to keep advertising in it apart from what the video says.
    if (recording.sourceURL() && validateYouTubeURL(*recording.sourceURL())) {
        block += QStringLiteral(
            "\n\nBei der Videobeschreibung in diesen Notizen: Nutze inhaltliche Angaben nur, wenn sie zum tatsächlichen Videoinhalt passen. "
            "Unterscheide sie von Werbung, Sponsor-Hinweisen, Affiliate-Links, Verkaufsangeboten und sonstiger Promotion. Stelle "
            "Werbeaussagen nicht als Inhalt oder Aussagen des Videos dar und leite aus Links keine zusätzlichen Fakten ab.");
    }
    return block;
}

QString summaryInstructions(LibraryStore& store, const QList<RecordingEntity>& recordings, bool includeSystemRules) {
    // Without system rules this is empty, and the containment test below then drops nothing.
    const QString rules = includeSystemRules ? store.systemSummaryRules().instructions : QString();

    QStringList own;
    for (const auto& r : recordings) {
        if (!r.summaryInstructions()) continue;
        const QString t = platform::text::trimmed(*r.summaryInstructions());
        // Text found anywhere within the system rules is left out, but among the recordings only
        // an exact repeat is. "List tasks." is kept next to "Be brief. List tasks.", while a
        // second "List tasks." is dropped.
        if (t.isEmpty() || rules.contains(t) || own.contains(t)) continue;
        own.append(t);
    }

    QStringList kindIDs;
    for (const auto& r : recordings) {
        // A recording without a kind counts as "general", so each recording contributes a kind.
        const QString id = r.recordingKindRawValue().value_or(QStringLiteral("general"));
        if (!kindIDs.contains(id)) kindIDs.append(id);
    }
    std::sort(kindIDs.begin(), kindIDs.end());
    const QList<RecordingKind> stored = store.recordingKinds(true);
    QStringList kindLines;
    for (const QString& id : kindIDs) {
        // Stored kinds come first, so a stored kind replaces the built-in one with the same id.
        std::optional<RecordingKind> kind;
        for (const auto& k : stored) {
            if (k.id == id) kind = k;
        }
        if (!kind) {
            for (const auto& k : builtInRecordingKinds()) {
                if (k.id == id) kind = k;
            }
        }
        // An id found nowhere still gets its line, with the id as title and no instructions: "foo"
        // gives "Aufnahmetyp (foo): ".
        if (!kind) kind = RecordingKind{id, id, QString(), false, true};
        kindLines.append(QStringLiteral("Aufnahmetyp (") + kind->title + QStringLiteral("): ") + kind->instructions);
    }

    QStringList languages;
    for (const auto& r : recordings) {
        const auto l = r.summaryOutputLanguage();
        // Other values are ignored and add no language line. Recordings with different languages
        // give one line each, "de" before "en".
        if (l && (*l == QLatin1String("de") || *l == QLatin1String("en")) && !languages.contains(*l)) languages.append(*l);
    }
    std::sort(languages.begin(), languages.end());
    QStringList languageLines;
    for (const QString& l : languages) {
        languageLines.append(QStringLiteral("Sprache der Zusammenfassung: Verfasse die Zusammenfassung durchgehend auf ") +
                             (l == QLatin1String("de") ? QStringLiteral("Deutsch") : QStringLiteral("Englisch")) +
                             QStringLiteral(", unabhängig von der Sprache des Transkripts."));
    }

    QStringList notes;
    for (const auto& r : recordings) {
        if (auto block = userNotesPromptBlock(r)) notes.append(*block);
    }

    QStringList parts;
    // This order is the order in the prompt. Kinds and languages are single lines, while own
    // instructions and notes can run over several, so an empty line separates those.
    for (const QString& part : {rules, own.join(QStringLiteral("\n\n")), kindLines.join(QLatin1Char('\n')), languageLines.join(QLatin1Char('\n')),
                                notes.join(QStringLiteral("\n\n"))}) {
        // Joining empty parts as well would leave stray empty lines in the prompt.
        if (!part.isEmpty()) parts.append(part);
    }
    QString text = parts.join(QStringLiteral("\n\n"));

    QStringList speakers;
    for (const auto& r : recordings) {
        for (const QString& line : speakerNameLines(r)) {
            // Tracks with the same source and the same assignment produce equal lines, which are
            // listed once.
            if (!speakers.contains(line)) speakers.append(line);
        }
    }
    std::sort(speakers.begin(), speakers.end());
    if (speakers.isEmpty()) return text;
    const QString block =
        QStringLiteral("Sprechernamen und Zuordnungen (unsichere Zuordnungen nicht als sicher darstellen):\n") + speakers.join(QLatin1Char('\n'));
    // Standing alone, the block must not start with the empty line that otherwise separates it.
    return text.isEmpty() ? block : text + QStringLiteral("\n\n") + block;
}

QCoro::Task<QList<DocumentContext>> documentContexts(LibraryStore& store, QUuid recordingID) {
    QList<DocumentContext> out;
    const QList<records::ContextDocumentPayload> documents = store.contextDocuments(recordingID);
    for (const records::ContextDocumentPayload& document : documents) {
        // Only text already stored is used: a ready document without it is left out, while one
        // whose stored text is empty is kept.
        if (document.status != QLatin1String("ready") || !document.extractedText) continue;
        out.append(DocumentContext{document.id, document.originalName, *document.extractedText});
    }
    co_return out;
}

}  // namespace llm
