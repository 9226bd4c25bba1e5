/*
 * Builds the update section and keeps it in step with a checker that it reaches through `m_link`,
 * which may be null. Edits by the person go straight to the link, while `refresh` copies the
 * link's values back into the widgets. Both paths end in `applyEnabled`, which derives locks and
 * the note from what the widgets show, so the widgets must be filled before it runs.
 */
#include "ui/settings/updates_page.h"

#include "ui/kit/views.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ui::settings {

UpdatesPage::UpdatesPage(SettingsState& state, std::shared_ptr<UpdatesLink> link, QWidget* parent)
    : SettingsPage(state, parent), m_link(std::move(link)) {
    auto* body = addSection(QStringLiteral("App-Updates"));
    m_address = new QLineEdit(this);
    m_address->setAccessibleName(QStringLiteral("Update-Adresse"));
    m_address->setPlaceholderText(QStringLiteral("https://…/feed.json"));
    body->addWidget(new kit::FormRow(QStringLiteral("Update-Adresse"), m_address, this));
    m_noAddress = note(QStringLiteral("Keine Update-Adresse eingerichtet"), this);
    body->addWidget(m_noAddress);
    m_check = new QCheckBox(QStringLiteral("Automatisch nach Updates suchen"), this);
    m_check->setAccessibleName(m_check->text());
    body->addWidget(m_check);
    m_download = new QCheckBox(QStringLiteral("Updates automatisch laden"), this);
    m_download->setAccessibleName(m_download->text());
    body->addWidget(m_download);
    m_checkNow = new QPushButton(QStringLiteral("Jetzt nach Updates suchen"), this);
    m_checkNow->setAccessibleName(m_checkNow->text());
    body->addWidget(m_checkNow, 0, Qt::AlignLeft);
    // Created empty because its text depends on the settings; the `refresh` at the end of the
    // constructor fills it through `applyEnabled`.
    m_note = note(QString(), this);
    body->addWidget(m_note);

    // Only a person's change is written back; the values set from the checker are not.
    connect(m_address, &QLineEdit::textEdited, this, [this](const QString& text) {
        // `textEdited` fires on each edit, so the link also receives half-typed addresses, trimmed
        // of outer spaces.
        if (m_link) m_link->setFeedURL(text.trimmed());
        applyEnabled();
    });
    connect(m_check, &QCheckBox::clicked, this, [this](bool on) {
        if (m_link) m_link->setAutomaticallyChecks(on);
        applyEnabled();
    });
    // No other widget depends on this option, so `applyEnabled` is not needed here.
    connect(m_download, &QCheckBox::clicked, this, [this](bool on) {
        if (m_link) m_link->setAutomaticallyDownloads(on);
    });
    connect(m_checkNow, &QPushButton::clicked, this, [this] {
        if (m_link) m_link->checkForUpdates(window());
    });
    // Called during construction, this runs this class's own `refresh`, and all widgets it touches
    // exist by now.
    refresh();
}

void UpdatesPage::refresh() {
    {
        // The blockers also silence `textChanged` and `toggled`, and end with this inner scope,
        // before the locks are worked out.
        const QSignalBlocker a(m_address), c(m_check), d(m_download);
        if (m_link) {
            // A field being edited keeps its text; overwriting it would move the cursor and could
            // drop what was typed.
            if (!m_address->hasFocus()) m_address->setText(m_link->feedURL());
            m_check->setChecked(m_link->automaticallyChecks());
            m_download->setChecked(m_link->automaticallyDownloads());
        }
    }
    applyEnabled();
}

void UpdatesPage::applyEnabled() {
    // An address of spaces alone counts as none: "  " trims to empty, which shows the hint and
    // locks both options.
    const bool hasAddress = !m_address->text().trimmed().isEmpty();
    m_address->setEnabled(m_link != nullptr);
    m_noAddress->setVisible(!hasAddress);
    m_check->setEnabled(m_link && hasAddress);
    // Switching the automatic check off keeps the download option's value; it only locks it.
    m_download->setEnabled(m_link && hasAddress && m_check->isChecked());
    // Needs only a link, not an address, unlike the two automatic options.
    m_checkNow->setEnabled(m_link != nullptr);
    // Only a checker with an address and the automatic check on looks for versions by itself.
    const QString schedule = !hasAddress ? QStringLiteral("Ohne Update-Adresse sucht Quillbergcast nicht nach neuen Versionen.")
                             : m_check->isChecked() ? QStringLiteral("Quillbergcast prüft regelmäßig auf neue Versionen.")
                                                    : QStringLiteral("Quillbergcast sucht nur nach neuen Versionen, wenn du „Jetzt nach Updates suchen“ wählst.");
    m_note->setText(schedule + QStringLiteral(" Jedes Update wird nur geladen, wenn die Signatur seiner Update-Beschreibung stimmt und Größe und "
                                              "Prüfsumme der Datei passen. Installiert wird es nicht von selbst: Das tust du, wenn du es möchtest."));
    m_note->setAccessibleName(m_note->text());
}

}  // namespace ui::settings
