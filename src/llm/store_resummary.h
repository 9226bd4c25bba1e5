#pragma once
// Summaries written again outside the processing queue: one recording with its current summary
// settings, or one joint summary for all tracks of a multi-track session. Each is a small
// processing run of its own on the recordings it writes (a fresh log, "processing" while the
// model answers, "completed" or "failed" at the end) and ends with a new version of each. Neither
// sends notices nor takes the processing slot.

#include "llm/llm_service.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QUuid>

namespace store {
class LibraryStore;
}

namespace llm {

// A recording of a session whose tracks all have a transcript gets the session's joint summary;
// any other recording is summarised alone. Refused for an unknown recording and for one that
// waits in the processing queue or is being processed (the job would write over it).
QCoro::Task<platform::Expected<GeneratedSummary>> regenerateSummary(store::LibraryStore& store, LlmService& service, QUuid recordingID);

// One summary of the session's tracks that have a transcript (at least two), written to each of
// them; the first of them by start time chooses model, effort, language, title and documents.
// Refused while one of them waits in the processing queue or is being processed, except the
// recording whose finishing processing job asks for it (`finishingJob`), which holds the slot
// until it returns.
QCoro::Task<platform::Expected<GeneratedSummary>> summarizeSession(store::LibraryStore& store, LlmService& service, QUuid sessionID,
                                                                   std::optional<QUuid> finishingJob = std::nullopt);

}  // namespace llm
