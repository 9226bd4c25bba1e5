#pragma once
// The sheet "Aufnahmeeinstellungen" on a CaptureSettingsDraft: pickers for the kind and the two
// languages, a toggle per speech model with the main model, the summary model with its
// reasoning effort, the note for a running capture, and "Abbrechen" / "Fertig" ("Fertig" is
// the default button). "Fertig" hands the confirmed values to the caller's save action and
// closes the sheet; every other way of closing it hands over nothing. A caller whose save can be
// refused gives an apply step instead (setApply): the sheet then closes only when it succeeds,
// and otherwise stays open with the caller's message (setError).

#include "ui/kit/sheet.h"
#include "ui/shared/capture_settings.h"

#include <QComboBox>
#include <QLabel>
#include <QList>
#include <functional>
#include <optional>

class QCheckBox;
class QVBoxLayout;

namespace ui::shared {

class CaptureSettingsSheet : public kit::Sheet {
    Q_OBJECT
public:
    // `save` writes the confirmed values back where the caller keeps them and applies them.
    CaptureSettingsSheet(QWidget* parent, const CaptureSettingsValues& values, CaptureSettingsOptions options,
                         QList<records::TranscriptionModelSelectionPayload> defaultModels, std::function<void(const CaptureSettingsValues&)> save);

    const CaptureSettingsDraft& draft() const { return m_draft; }

    // Takes the place of the save action: "Fertig" hands the confirmed values to `apply`, and the
    // sheet closes only when it answers true.
    void setApply(std::function<bool(const CaptureSettingsValues&)> apply) { m_apply = std::move(apply); }
    // The message above the buttons (accessible name "Fehlermeldung"); none hides it.
    void setError(const std::optional<QString>& text);

private:
    QComboBox* picker(const QString& name, const QList<CaptureSettingsChoice>& choices, const QString& value);
    static void fill(QComboBox* box, const QList<CaptureSettingsChoice>& choices, const QString& value);
    // The parts that follow other drafts: the main-model picker and the reasoning area.
    void refreshDependents();
    void finish();

    CaptureSettingsDraft m_draft;
    std::function<void(const CaptureSettingsValues&)> m_save;
    std::function<bool(const CaptureSettingsValues&)> m_apply;
    QLabel* m_error = nullptr;
    QList<QCheckBox*> m_modelToggles;
    QWidget* m_primaryRow = nullptr;
    QComboBox* m_primary = nullptr;
    QWidget* m_reasoningRow = nullptr;
    QComboBox* m_reasoning = nullptr;
    QLabel* m_noReasoning = nullptr;
};

}  // namespace ui::shared
