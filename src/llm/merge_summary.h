#pragma once
// The joint summary of a merged recording, asked of the language model as soon as the merge has
// made the recording: the structured summary first; for the default merge, when that fails, a
// prompt for the detailed summary alone. A failing model never fails the merge.

#include "library/merge/merge.h"
#include "llm/llm_service.h"

namespace llm {

class MergeSummaryWriter : public library::merge::JointSummaryWriter {
public:
    explicit MergeSummaryWriter(LlmService& service) : m_service(service) {}
    QCoro::Task<void> write(store::LibraryStore& store, library::merge::JointSummaryRequest request) override;

    // The detailed-summary prompt of the default merge in `language` ("de" German, else English).
    static QString mergedSummaryPrompt(const QString& language, const QString& title, const QString& instructions,
                                       const QList<DocumentContext>& documents,
                                       const QList<records::SummaryContextReferenceSnapshot>& contextSummaries,
                                       const QList<records::MarkerPayload>& markers, const QString& transcript);

private:
    LlmService& m_service;
};

}  // namespace llm
