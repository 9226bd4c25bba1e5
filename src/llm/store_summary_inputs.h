#pragma once
// What the summary and chat prompts are made of, read from the stored recordings: the transcript
// text, the instruction text (system rules, recording instructions, kinds, language, notes,
// speaker names) and the context documents.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}
namespace llm {
struct DocumentContext;
}

namespace llm {

// A processing run's transcripts as one text: "=== Transkript <model> ===" sections in run order,
// one empty line between them; empty without transcripts.
QString transcriptTextForModels(const QList<records::TranscriptPayload>& transcripts);
// The first transcript of the run with exactly this model id; none without.
std::optional<records::TranscriptPayload> transcriptForModel(const QList<records::TranscriptPayload>& transcripts, const QString& modelID);
// The stored transcripts as one text ("=== model ===" sections), else `transcript`.
QString promptTranscriptText(const store::RecordingEntity& recording);
// The instruction text of summary and chat prompts for these recordings: system rules (when
// asked for), their own instructions, kinds, summary language, notes and speaker names.
QString summaryInstructions(store::LibraryStore& store, const QList<store::RecordingEntity>& recordings, bool includeSystemRules);
QStringList speakerNameLines(const store::RecordingEntity& recording);
std::optional<QString> userNotesPromptBlock(const store::RecordingEntity& recording);
// The ready context documents of the recording's session with their texts (extracted now
// when none is stored); a document that cannot be read is left out.
QCoro::Task<QList<DocumentContext>> documentContexts(store::LibraryStore& store, QUuid recordingID);
// One track's transcript in a session prompt: "=== Audiospur <Source> (<ID>) ===\n" + text.
QString trackTranscriptSection(const store::RecordingEntity& recording, const QString& text);

}  // namespace llm
