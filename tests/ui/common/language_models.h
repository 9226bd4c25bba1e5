#pragma once
// A language model as the program's list offers it, for the tests of screens that choose one.

#include "llm/llm_service.h"

#include <QString>
#include <QStringList>

namespace ui_testing {

inline llm::CodexModelPayload languageModel(const QString& id, const QString& name, const QStringList& levels, const QString& defaultEffort,
                                       const QString& description = {}) {
    llm::CodexModelPayload m;
    m.id = id;
    m.name = name;
    m.description = description;
    m.defaultReasoningEffort = defaultEffort;
    for (const QString& level : levels) m.reasoningLevels.append({level, QString()});
    return m;
}

}  // namespace ui_testing
