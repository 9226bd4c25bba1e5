#pragma once
// What was being discussed at each marker of a recording, asked of the language model and stored
// with the recording.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QCoroTask>
#include <QList>
#include <QUuid>

namespace store {
class LibraryStore;
}
namespace llm {
class LlmService;
}

namespace llm {

QCoro::Task<platform::Expected<QList<records::MarkerTopicPayload>>> evaluateMarkerTopics(store::LibraryStore& store, LlmService& service,
                                                                                QUuid recordingID);

}  // namespace llm
