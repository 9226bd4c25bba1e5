#pragma once
// The pages of the settings window's library categories. Each page is a column of sections, a
// plain header above a framed body, and draws itself anew from the window's state each time it is
// shown and after each change of the state. Input fields stay alive across redraws (only rows,
// lists and enabled states are rebuilt), so typing keeps its focus and cursor.

#include "ui/settings/settings_state.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace ui::kit {
class DisclosureGroup;
class FlowLayout;
}  // namespace ui::kit

namespace ui::settings {

// A page: sections in a column, 18 px in from every side.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(SettingsState& state, QWidget* parent = nullptr);
    // Reads the store and the state again (the page is shown, or the library changed).
    virtual void refresh() {}
    // The window's state changed while the page is shown; a page whose rows are costly redraws
    // only what the change touches.
    virtual void stateChanged() { refresh(); }
    // The section headers, in order.
    QStringList sectionHeaders() const;

protected:
    // A new section under `header`; its body's layout.
    QVBoxLayout* addSection(const QString& header);
    // A note row: footnote size, secondary colour.
    static QLabel* note(const QString& text, QWidget* parent);
    static QLabel* redLine(const QString& accessibleName, QWidget* parent);
    // Deletes every item of `layout` and its widgets.
    static void clearLayout(QVBoxLayout* layout);
    SettingsState& m_state;

private:
    QVBoxLayout* m_column = nullptr;
    QStringList m_headers;
};

// "Aufnahmetypen": the active kinds, the historic ones, adding and the error line.
class RecordingKindsPage : public SettingsPage {
    Q_OBJECT
public:
    explicit RecordingKindsPage(SettingsState& state, QWidget* parent = nullptr);
    void refresh() override;

private:
    QVBoxLayout* m_rows = nullptr;
    kit::DisclosureGroup* m_historic = nullptr;
    QLabel* m_error = nullptr;
};

// "Listen" and "Tags".
class OrganizationPage : public SettingsPage {
    Q_OBJECT
public:
    explicit OrganizationPage(SettingsState& state, QWidget* parent = nullptr);
    void refresh() override;
    void stateChanged() override;

private:
    void refreshForm();
    int m_drawnRevision = -1;
    std::optional<QString> m_drawnMessage;
    QVBoxLayout* m_listRows = nullptr;
    QWidget* m_chips = nullptr;
    kit::FlowLayout* m_chipLayout = nullptr;
    QLabel* m_noTags = nullptr;
    QLineEdit* m_tagName = nullptr;
    QComboBox* m_target = nullptr;
    QPushButton* m_assign = nullptr;
    QList<SettingsState::TagTarget> m_targets;
    QStringList m_shownTags;
};

// "Waveforms", "Markdown-Export" and "Startansicht".
class RecordingsPage : public SettingsPage {
    Q_OBJECT
public:
    explicit RecordingsPage(SettingsState& state, QWidget* parent = nullptr);
    void refresh() override;
    // Puts the waveform preparation's section body in place of the placeholder.
    void setWaveformSection(QWidget* body);

private:
    QVBoxLayout* m_waveforms = nullptr;
    QWidget* m_waveformPlaceholder = nullptr;
    QLabel* m_folder = nullptr;
    QPushButton* m_remove = nullptr;
    QLabel* m_exportStatus = nullptr;
    QComboBox* m_startList = nullptr;
    QList<SettingsState::StartListOption> m_startOptions;
};

// "Sprecherprofile".
class SpeakersPage : public SettingsPage {
    Q_OBJECT
public:
    explicit SpeakersPage(SettingsState& state, QWidget* parent = nullptr);
    void refresh() override;

private:
    struct SliderRow {
        double speakers::SpeakerProfilerConfiguration::*field;
        double minimum;
        double maximum;
        QString unit;
        QSlider* slider = nullptr;
        QLabel* value = nullptr;
    };
    QCheckBox* m_enabled = nullptr;
    kit::DisclosureGroup* m_tuning = nullptr;
    QList<SliderRow> m_sliders;
    QLabel* m_statusIcon = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_calibrated = nullptr;
    QLabel* m_lastRun = nullptr;
    QLabel* m_message = nullptr;
    QVBoxLayout* m_names = nullptr;
    QStringList m_shownNames;
    QPushButton* m_analyse = nullptr;
    QPushButton* m_rebuild = nullptr;
    QLabel* m_saved = nullptr;
};

// "Standortautomatisierung".
class LocationRulesPage : public SettingsPage {
    Q_OBJECT
public:
    explicit LocationRulesPage(SettingsState& state, QWidget* parent = nullptr);
    void refresh() override;

private:
    QVBoxLayout* m_rows = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_latitude = nullptr;
    QLineEdit* m_longitude = nullptr;
    QLineEdit* m_radius = nullptr;
    QLineEdit* m_tags = nullptr;
    QLabel* m_listsHeading = nullptr;
    QVBoxLayout* m_listSwitches = nullptr;
    QList<RecordingListPayload> m_shownCandidates;
    QPushButton* m_save = nullptr;
    QLabel* m_message = nullptr;
    // The map's tile address and attribution and the address search's service.
    struct MapField {
        QLineEdit* field = nullptr;
        const char* key = nullptr;
        QString (*problem)(const QString&) = nullptr;
        QLabel* message = nullptr;
    };
    QList<MapField> m_mapFields;
};

}  // namespace ui::settings
