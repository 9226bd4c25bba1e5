/*
 * Shows the waveform section, the Markdown export folder with its status, and the list shown at
 * start. The constructor builds the controls and connects them to m_state; refresh reads the
 * folder, the status and the start list options back and writes them into the controls.
 * m_startOptions ties the two together: its entries match the rows of the combo box one to one, so
 * a chosen row can be turned back into a list id.
 */
#include "ui/settings/recordings_page.h"

#include "ui/kit/views.h"
#include "ui/settings/page_controls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>

namespace ui::settings {

namespace {

using controls::plainLabel;
using controls::button;

void setLabel(QLabel* label, const QString& text) {
    // Unchanged text is left alone, so a redraw does not disturb a selection the user has made in
    // the folder path.
    if (label->text() != text) label->setText(text);
    label->setAccessibleName(text);
}

}  // namespace

RecordingsPage::RecordingsPage(SettingsState& state, QWidget* parent) : SettingsPage(state, parent) {
    m_waveforms = addSection(QStringLiteral("Waveforms"));
    m_waveformPlaceholder = note(QStringLiteral("Die Vorbereitung der Waveforms im Hintergrund kommt mit einer späteren Version."), this);
    m_waveforms->addWidget(m_waveformPlaceholder);

    auto* exportBody = addSection(QStringLiteral("Markdown-Export"));
    exportBody->addWidget(
        note(QStringLiteral("Ausführliche Zusammenfassungen und Notizen werden als Markdown-Dateien in diesem Ordner gespeichert."), this));
    m_folder = plainLabel(QString(), this);
    m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    exportBody->addWidget(new kit::FormRow(QStringLiteral("Ordner"), m_folder, this));
    auto* buttons = new QHBoxLayout;
    auto* choose = button(QStringLiteral("Exportordner auswählen …"), this);
    m_remove = button(QStringLiteral("Entfernen"), this);
    kit::markDestructive(m_remove);
    buttons->addWidget(choose);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    exportBody->addLayout(buttons);
    m_exportStatus = plainLabel(QString(), this, 0.85, true);
    exportBody->addWidget(m_exportStatus);
    connect(choose, &QPushButton::clicked, this, [this] { m_state.chooseMarkdownExportFolder(window()); });
    connect(m_remove, &QPushButton::clicked, this, [this] { m_state.removeMarkdownExportFolder(); });

    auto* start = addSection(QStringLiteral("Startansicht"));
    m_startList = new QComboBox(this);
    m_startList->setAccessibleName(QStringLiteral("Beim Start anzeigen"));
    // The combo box gets its own QStandardItemModel because refresh needs items whose enabled flag
    // it can clear; the static_cast there relies on this model staying in place.
    m_startList->setModel(new QStandardItemModel(m_startList));
    start->addWidget(new kit::FormRow(QStringLiteral("Beim Start anzeigen"), m_startList, this));
    // Only a person's choice stores: the value shown when the page appears is never written back.
    connect(m_startList, qOverload<int>(&QComboBox::activated), this, [this](int row) {
        // An entry with known == false stands for a stored list that no longer exists; it can be
        // shown but not stored as a choice.
        if (row < 0 || row >= m_startOptions.size() || !m_startOptions[row].known) return;
        m_state.storeStartList(m_startOptions[row].id);
    });
}

void RecordingsPage::setWaveformSection(QWidget* body) {
    // The pointer is cleared with the placeholder, so a second call skips this step and adds its
    // body below the first.
    if (m_waveformPlaceholder) {
        m_waveformPlaceholder->hide();
        m_waveformPlaceholder->deleteLater();
        m_waveformPlaceholder = nullptr;
    }
    body->setParent(this);
    m_waveforms->addWidget(body);
}

void RecordingsPage::refresh() {
    const auto folder = SettingsState::markdownExportFolder();
    QString shown = QStringLiteral("Nicht eingerichtet");
    // Three cases: no folder gives "Nicht eingerichtet", a reachable one its path, an unreachable
    // one its path with a suffix. An unreachable folder still counts as set, so the remove button
    // stays visible.
    if (folder) shown = SettingsState::markdownExportFolderReachable() ? *folder : *folder + QStringLiteral(" (nicht erreichbar)");
    setLabel(m_folder, shown);
    m_remove->setVisible(folder.has_value());
    const auto& status = m_state.state().markdownExportStatus;
    m_exportStatus->setVisible(status.has_value());
    setLabel(m_exportStatus, status.value_or(QString()));

    // Options and model rows are replaced together and in the same order; the activated handler
    // indexes m_startOptions by row.
    m_startOptions = m_state.startListOptions();
    auto* model = static_cast<QStandardItemModel*>(m_startList->model());
    // Clearing and refilling the model moves the current index several times; the blocker keeps
    // the combo box from announcing these steps as changes.
    const QSignalBlocker block(m_startList);
    model->clear();
    // Row 0 is the fallback when no start list id is loaded; startListOptions puts "Alle" there.
    int current = 0;
    for (int i = 0; i < m_startOptions.size(); ++i) {
        auto* item = new QStandardItem(m_startOptions[i].name);
        if (!m_startOptions[i].known) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        model->appendRow(item);
        if (m_state.state().startListID && m_startOptions[i].id == *m_state.state().startListID) current = i;
    }
    m_startList->setCurrentIndex(current);
}

}  // namespace ui::settings
