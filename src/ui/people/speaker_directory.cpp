/*
 * Lists the people known from recordings and voice profiles, and lets them be added, renamed and
 * deleted. SpeakerDirectory holds the state: entries, the entry being edited, a deletion awaiting
 * consent, an error and a count of running profile work. Its changes are announced through
 * changed(), on which the view rebuilds its rows and opens or closes sheet and alerts to match;
 * their buttons call back into the directory. Work on voice profiles runs in coroutines that may
 * outlast the directory. Renaming changes the library before the profiles, deletion the profiles
 * before the library.
 */
#include "ui/people/speaker_directory.h"

#include "ui/kit/formats.h"

#include "platform/text.h"
#include "speakers/profile_service.h"
#include "speakers/profiler_settings.h"
#include "speakers/speaker_operations.h"
#include "store/library_store.h"
#include "ui/kit/eliding.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/alert.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/sheet.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ui::people {

namespace {

constexpr QLatin1StringView kErrorTitle{"Sprecheraktion"};

QLabel* plainLabel(const QString& text, QWidget* parent, double scale = 1.0, bool secondary = false) {
    auto* l = kit::textLabel(text, parent, secondary);
    // A scale of 1.0 leaves the label's font untouched.
    if (scale != 1.0) kit::scaleFont(l, scale);
    return l;
}

// The sheet in which a name is typed for adding or renaming a person.
class SpeakerNameEditor : public kit::Sheet {
public:
    SpeakerNameEditor(QWidget* parent, const QString& name, bool isNew, std::function<void(const QString&, const QString&)> onSave)
        : kit::Sheet(parent, isNew ? QStringLiteral("Person hinzufügen") : QStringLiteral("Sprecher bearbeiten")),
          m_original(name),
          m_onSave(std::move(onSave)) {
        setFixedWidth(420);
        auto* v = contentLayout();
        v->setSpacing(14);
        m_field = new QLineEdit(name, this);
        m_field->setPlaceholderText(QStringLiteral("Name"));
        m_field->setAccessibleName(QStringLiteral("Name"));
        v->addWidget(m_field);
        v->addWidget(plainLabel(
            QStringLiteral("Namensänderungen werden auf passende Sprecherzuordnungen und das lokale Stimmprofil übertragen."), this,
            0.9, true));
        addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
        m_save = addButton(QStringLiteral("Sichern"), QDialogButtonBox::ActionRole);
        setDefaultButton(m_save);
        connect(m_save, &QPushButton::clicked, this, [this] {
            // Saving is refused here too, so a blank name does not get through even if the button
            // is triggered some other way.
            if (platform::text::trimmed(m_field->text()).isEmpty()) return;
            // The directory trims the new name; the old one goes on as it was.
            const QString typed = m_field->text();
            // The sheet closes before the callback runs, so it is already hidden when saving makes
            // the view redraw and perhaps show an error. The typed text was copied beforehand, and
            // deletion on close is deferred, so the members are still there for the call.
            accept();
            if (m_onSave) m_onSave(m_original, typed);
        });
        connect(m_field, &QLineEdit::textChanged, this, [this] { updateSave(); });
        // Sets the first state: disabled for a new person, whose field starts empty.
        updateSave();
    }

private:
    void updateSave() { m_save->setEnabled(!platform::text::trimmed(m_field->text()).isEmpty()); }

    QString m_original;
    std::function<void(const QString&, const QString&)> m_onSave;
    QLineEdit* m_field = nullptr;
    QPushButton* m_save = nullptr;
};

}  // namespace

QString speakerCountsLine(const SpeakerDirectoryEntry& e) {
    // A total that is infinite or not a number shows as 0, since rounding it to an integer has no
    // defined result. Otherwise it is rounded to whole seconds: 59.6 shows as 60.
    const qint64 seconds = std::isfinite(e.speakingSeconds) ? std::llround(e.speakingSeconds) : 0;
    const qint64 recordings = e.recordingIDs.size();
    return QStringLiteral("%1 %2 · %3 %4 · %5 %6")
        .arg(seconds)
        .arg(kit::countNoun(seconds, QStringLiteral("Sekunde"), QStringLiteral("Sekunden")))
        .arg(e.turns)
        .arg(kit::countNoun(e.turns, QStringLiteral("Beitrag"), QStringLiteral("Beiträge")))
        .arg(recordings)
        .arg(kit::countNoun(recordings, QStringLiteral("Aufnahme"), QStringLiteral("Aufnahmen")));
}

QList<SpeakerDirectoryEntry> speakerDirectoryEntries(const QList<records::SpeakerDirectoryPayload>& totals, const QStringList& people) {
    QList<SpeakerDirectoryEntry> entries;
    // Maps a name's key to its position in the entries. The positions hold only until the sort
    // below, after which the map is not used again.
    QHash<QString, int> byKey;
    for (const auto& t : totals) {
        const QString key = speakers::personNameKey(t.name);
        SpeakerDirectoryEntry e{t.name, t.speakingSeconds, t.turns, t.recordingIDs, t.recordingTitles};
        // A later total with the same key replaces the earlier one as a whole, in its place; the
        // figures are not added up.
        if (const auto it = byKey.constFind(key); it != byKey.cend()) entries[*it] = e;
        else {
            byKey.insert(key, int(entries.size()));
            entries << e;
        }
    }
    // People without a total join with zeros. With a total for "Gast" and the people "gast" and
    // "Moderator", the result is "Gast" with its figures and "Moderator" with none.
    for (const QString& person : people) {
        const QString key = speakers::personNameKey(person);
        if (byKey.contains(key)) continue;
        byKey.insert(key, int(entries.size()));
        entries << SpeakerDirectoryEntry{person, 0, 0, {}, {}};
    }
    // Stable, so names that compare as equal keep the order in which they were added.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return platform::text::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return entries;
}

// Binds both operations to the shared profile service. SpeakerDirectory takes them as a value, so
// other ones can be passed in, and it skips an operation that is empty.
VoiceProfileOperations VoiceProfileOperations::programDefault() {
    return {[](QString oldName, QString newName) { return speakers::ProfileService::shared().addOrRenamePerson(oldName, newName); },
            [](QString name) { return speakers::ProfileService::shared().deletePerson(name); }};
}

// ---- State -------------------------------------------------------------------------------------

SpeakerDirectory::SpeakerDirectory(store::LibraryStore& store, VoiceProfileOperations profiles, QObject* parent)
    : QObject(parent), m_store(store), m_profiles(std::move(profiles)) {}

// Reads totals and people afresh and replaces the whole list. The signal goes out synchronously,
// so the view has redrawn by the time this returns; an error set before the call is shown by that
// redraw.
void SpeakerDirectory::load() {
    ++m_loads;
    m_entries = speakerDirectoryEntries(speakers::speakerTotals(m_store), speakers::speakerProfilerPeople());
    Q_EMIT changed();
}

void SpeakerDirectory::startAdding() {
    // An entry with an empty name stands for adding: the view opens the sheet as one for a new
    // person, and saveName() later gets an empty old name.
    m_editing = SpeakerDirectoryEntry{};
    Q_EMIT changed();
}

void SpeakerDirectory::startEditing(const SpeakerDirectoryEntry& entry) {
    m_editing = entry;
    Q_EMIT changed();
}

void SpeakerDirectory::cancelEditing() {
    m_editing.reset();
    Q_EMIT changed();
}

void SpeakerDirectory::beginProfileWork() {
    // A count and not a flag, as several pieces of work can overlap: with a rename and a deletion
    // running, the end of one takes it from 2 to 1. Each begin needs its end on every path where
    // the directory still exists.
    ++m_profileWork;
    Q_EMIT changed();
}

void SpeakerDirectory::endProfileWork() {
    --m_profileWork;
    Q_EMIT changed();
}

// An empty old name adds a person, any other renames one. The edit ends in every case, also for a
// blank new name, which stores nothing, so the view closes its sheet.
void SpeakerDirectory::saveName(const QString& oldName, const QString& newName) {
    m_editing.reset();
    const QString name = platform::text::trimmed(newName);
    if (name.isEmpty()) {
        Q_EMIT changed();
        return;
    }
    if (oldName.isEmpty()) {
        // The task runs at once up to its first wait, and goes on after this handle is dropped.
        auto adding = addPerson(name);
        Q_UNUSED(adding);  // eager; it reloads the list when the people list has it
        Q_EMIT changed();
        return;
    }
    // The library goes first: if it cannot save, the profiles are left alone and both sides keep
    // the old name.
    const auto outcome = speakers::renameSpeaker(m_store, oldName, name);
    // Reloaded before the outcome is looked at, so the list shows what the library holds after a
    // failure as well.
    load();
    if (outcome.saveError) {
        // The library still has the old name: the voice profiles must keep it too.
        m_error = QStringLiteral("Der neue Name konnte nicht gespeichert werden: ") + *outcome.saveError;
        Q_EMIT changed();
        return;
    }
    auto renaming = renameProfiles(oldName, name);
    Q_UNUSED(renaming);  // eager; the list was reloaded for the store's rename and is again when it ends
}

// The name is taken by value because the coroutine goes on after the caller has returned; a
// reference could then point to a string that is gone.
QCoro::Task<void> SpeakerDirectory::addPerson(QString name) {
    // The people list is part of the profile state: changed on the service, after any rename.
    QPointer<SpeakerDirectory> self(this);
    beginProfileWork();
    co_await speakers::ProfileService::shared().addPerson(name);
    // The directory may have been destroyed during the wait; from here its members may be touched
    // only if the guarded pointer is still set.
    if (!self) co_return;
    endProfileWork();
    load();
}

QCoro::Task<void> SpeakerDirectory::renameProfiles(QString oldName, QString newName) {
    // Without a rename operation there are no profiles to change, and the library's rename stands
    // alone.
    if (!m_profiles.rename) co_return;
    QPointer<SpeakerDirectory> self(this);
    beginProfileWork();
    const platform::Status renamed = co_await m_profiles.rename(oldName, newName);
    if (!self) co_return;
    endProfileWork();
    // An error without a text still has to be seen, so it gets a general one. It is set before
    // load(), whose signal brings it to the view.
    if (!renamed) m_error = renamed.errorMessage().isEmpty() ? QStringLiteral("Unbekannter Fehler") : renamed.errorMessage();
    // Reloaded after a failure too, since the people list may differ from what was shown before
    // the wait.
    load();
}

void SpeakerDirectory::requestDeletion(const SpeakerDirectoryEntry& entry) {
    // Only notes the wish; the view asks for consent and answers with confirmDeletion() or
    // cancelDeletion().
    m_pendingDeletion = entry;
    Q_EMIT changed();
}

void SpeakerDirectory::cancelDeletion() {
    m_pendingDeletion.reset();
    Q_EMIT changed();
}

void SpeakerDirectory::confirmDeletion() {
    if (!m_pendingDeletion) return;
    // Copied, because the reset on the next line destroys the entry that holds it.
    const QString name = m_pendingDeletion->name;
    // Reset before the deletion starts: that emits changed(), and a redraw finding the entry still
    // pending could ask the question again.
    m_pendingDeletion.reset();
    deletePersonEverywhere(name);
    Q_EMIT changed();
}

void SpeakerDirectory::deletePersonEverywhere(const QString& name) {
    // Checked before anything is touched, because the profiles go first: a refusal by the library
    // afterwards would leave the person half deleted.
    if (m_store.hasPendingProcessing()) {
        m_error = QStringLiteral(
            "Eine Person kann während einer laufenden oder wartenden Verarbeitung nicht vollständig gelöscht werden. Bitte versuche es "
            "danach erneut.");
        Q_EMIT changed();
        return;
    }
    auto deleting = deleteEverywhere(name);
    Q_UNUSED(deleting);  // eager; it reports through the error and the list
}

QCoro::Task<void> SpeakerDirectory::deleteEverywhere(QString name) {
    QPointer<SpeakerDirectory> self(this);
    bool hadProfile = false;
    if (m_profiles.remove) {
        beginProfileWork();
        // The result has two layers: whether the removal worked at all, and, if so, whether there
        // was a profile to remove.
        const platform::Expected<bool> removed = co_await m_profiles.remove(name);
        if (!self) co_return;
        // Ended before the outcome is examined, so the failure path below does not leave the busy
        // line showing.
        endProfileWork();
        if (!removed) {
            m_error = removed.errorMessage().isEmpty() ? QStringLiteral("Unbekannter Fehler") : removed.errorMessage();
            Q_EMIT changed();
            // Stops before the library is changed, so the person's assignments stay as they were
            // and the deletion can be tried again.
            co_return;
        }
        hadProfile = *removed;
    }
    const auto outcome = speakers::deleteSpeaker(m_store, name);
    // The profiles are gone by now and are not restored; the message asks for the deletion to be
    // started again. A second run may find no profile and still goes on to the assignments.
    if (outcome.refused) {
        m_error = QStringLiteral(
            "Die Profil-Datei wurde entfernt, aber die Sprecherzuordnungen konnten nicht gespeichert werden. Bitte starte die Löschung "
            "erneut, sobald keine Verarbeitung läuft.");
        load();
        co_return;
    }
    // Here the error slot carries a notice and not a failure: it tells how many recordings were
    // changed when no profile existed. A deletion that did remove a profile ends without a
    // message.
    if (!hadProfile)
        m_error = QStringLiteral("Person und Zuordnungen wurden aus %1 Aufnahmen entfernt. Es war kein Stimmprofil gespeichert.")
                      .arg(outcome.count);
    load();
}

void SpeakerDirectory::clearError() {
    m_error.reset();
    Q_EMIT changed();
}

// ---- View --------------------------------------------------------------------------------------

SpeakerDirectoryView::SpeakerDirectoryView(store::LibraryStore& store, bool isEmbedded, std::function<void(const QUuid&)> onOpenRecording,
                                           QWidget* parent, VoiceProfileOperations profiles)
    : QWidget(parent),
      m_directory(std::make_unique<SpeakerDirectory>(store, std::move(profiles))),
      m_openRecording(std::move(onOpenRecording)) {
    setAccessibleName(QStringLiteral("Sprecher und Personen"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* bar = new QWidget(this);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(22, 14, 22, 14);
    // Only a view that stands by itself gets a button to finish, which emits done(); an embedded
    // one leaves closing to its surroundings.
    if (!isEmbedded) {
        auto* doneButton = new QPushButton(QStringLiteral("Fertig"), bar);
        doneButton->setAccessibleName(QStringLiteral("Fertig"));
        connect(doneButton, &QPushButton::clicked, this, &SpeakerDirectoryView::done);
        h->addWidget(doneButton);
    }
    auto* title = plainLabel(QStringLiteral("Sprecher und Personen"), bar, 1.45);
    QFont tf = title->font();
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    h->addWidget(title, 1);
    auto* add = new QToolButton(bar);
    add->setAutoRaise(true);
    add->setIcon(kit::symbolIcon(QStringLiteral("plus")));
    add->setToolTip(QStringLiteral("Person hinzufügen"));
    add->setAccessibleName(QStringLiteral("Person hinzufügen"));
    connect(add, &QToolButton::clicked, this, [this] { m_directory->startAdding(); });
    h->addWidget(add);
    v->addWidget(bar);

    // While the voice profiles of an action are being changed: a line of its own under the
    // heading (the column can be narrow), and the list stays usable.
    m_busy = new QWidget(this);
    m_busy->setAccessibleName(QStringLiteral("Stimmprofile werden aktualisiert"));
    auto* busyLine = new QHBoxLayout(m_busy);
    busyLine->setContentsMargins(22, 0, 22, 6);
    busyLine->setSpacing(8);
    auto* spinner = new QProgressBar(m_busy);
    // An empty range makes the bar show activity without a measure of progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(44, 8);
    spinner->setAccessibleName(QStringLiteral("Fortschritt der Stimmprofile"));
    busyLine->addWidget(spinner, 0, Qt::AlignVCenter);
    busyLine->addWidget(plainLabel(QStringLiteral("Stimmprofile werden aktualisiert\u00a0…"), m_busy, 0.9, true), 1);
    m_busy->hide();
    v->addWidget(m_busy);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    m_scroll = scroll;
    m_rowsBox = new QWidget;
    m_rows = new QVBoxLayout(m_rowsBox);
    m_rows->setContentsMargins(22, 8, 22, 22);
    m_rows->setSpacing(12);
    // The stretch stays the last item for good and keeps a short list at the top; redraw() relies
    // on it when it removes the rows.
    m_rows->addStretch(1);
    scroll->setWidget(m_rowsBox);
    v->addWidget(scroll, 1);
    m_empty = new kit::EmptyStateView(QStringLiteral("person.2"), QStringLiteral("Noch keine Sprecher"),
                                      QStringLiteral("Sprechernamen werden aus den Transkripten der Aufnahmen gesammelt."), this);
    // Has the same stretch as the scroll area, because redraw() shows exactly one of the two.
    v->addWidget(m_empty, 1);

    // Both presenters must exist before the first redraw(), which asks them whether an alert is
    // open.
    m_errorAlert = std::make_unique<kit::AlertPresenter>(this);
    m_deleteAlert = std::make_unique<kit::AlertPresenter>(this);
    connect(m_directory.get(), &SpeakerDirectory::changed, this, &SpeakerDirectoryView::redraw);
    redraw();
}

SpeakerDirectoryView::~SpeakerDirectoryView() = default;

void SpeakerDirectoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The list is read when the view is first shown, not when it is built; hiding and showing it
    // again does not read it anew. The flag is set before load(), which redraws before it returns.
    if (m_loaded) return;
    m_loaded = true;
    m_directory->load();
}

void SpeakerDirectoryView::redraw() {
    // The rows are rebuilt from the entries: they hold no edits, only buttons. The list keeps its
    // place: a focused button that goes would pass the focus on, and the scroll area would scroll
    // to wherever it lands.
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // A rebuild right after another one (a rename reloads twice) finds the bar not yet restored.
    const int scrolled = m_keptScroll.value_or(bar->value());
    m_keptScroll = scrolled;
    if (QWidget* focus = QApplication::focusWidget(); focus && m_rowsBox->isAncestorOf(focus)) focus->clearFocus();
    // Takes rows from the front until only the closing stretch is left.
    while (m_rows->count() > 1) {
        QLayoutItem* item = m_rows->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            // Deleted later, not here: the rebuild is often set off by a button in one of these
            // rows, which is still handling its click. Hiding the row takes it off the screen
            // meanwhile.
            w->deleteLater();
        }
        delete item;
    }
    const auto& entries = m_directory->entries();
    // Shown at once, so that the list has its new height before its place is restored.
    for (int i = 0; i < entries.size(); ++i) {
        QWidget* row = makeRow(entries[i], m_rowsBox);
        // Inserted at its index and not appended, which keeps the rows in order and ahead of the
        // stretch.
        m_rows->insertWidget(i, row);
        row->show();
    }
    m_empty->setVisible(entries.isEmpty());
    m_scroll->setVisible(!entries.isEmpty());
    m_busy->setVisible(m_directory->isBusy());
    // Once the scroll area has taken the new height, the same place again.
    QTimer::singleShot(0, this, [this] { restoreScroll(); });
    presentSurfaces();
}

QWidget* SpeakerDirectoryView::makeRow(const SpeakerDirectoryEntry& entry, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setAccessibleName(QStringLiteral("Person ") + entry.name);
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(0, 5, 0, 5);
    v->setSpacing(7);
    // The name, and its buttons beside it or, in a narrow column, on the next line.
    auto* head = new kit::FlowLayout(nullptr, 8);
    // It asks for the width of the whole name, so that the buttons go to the next line first, and
    // is shortened only where even a line of its own is too narrow.
    auto* name = new kit::ElidingLabel(row);
    QFont nf = name->font();
    nf.setPointSizeF(nf.pointSizeF() * 1.1);
    nf.setWeight(QFont::DemiBold);
    name->setFont(nf);
    // A name longer than the whole column is shortened; its tooltip names it whole.
    kit::elideLabelText(name, entry.name);
    head->addWidget(name);
    auto* edit = new QPushButton(QStringLiteral("Bearbeiten"), row);
    edit->setAccessibleName(QStringLiteral("Bearbeiten: ") + entry.name);
    // The entry is captured by value: the list it comes from can be replaced by a reload while the
    // row still exists.
    connect(edit, &QPushButton::clicked, this, [this, entry] { m_directory->startEditing(entry); });
    head->addWidget(edit);
    auto* remove = new QPushButton(QStringLiteral("Löschen"), row);
    remove->setAccessibleName(QStringLiteral("Löschen: ") + entry.name);
    QPalette rp = remove->palette();
    rp.setColor(QPalette::ButtonText, QColor(0xd7, 0x26, 0x1e));
    remove->setPalette(rp);
    connect(remove, &QPushButton::clicked, this, [this, entry] { m_directory->requestDeletion(entry); });
    head->addWidget(remove);
    v->addLayout(head);
    auto* counts = plainLabel(speakerCountsLine(entry), row, 0.9, true);
    counts->setAccessibleName(QStringLiteral("Umfang: ") + entry.name);
    v->addWidget(counts);
    for (int i = 0; i < entry.recordingIDs.size(); ++i) {
        const QUuid id = entry.recordingIDs[i];
        // Gives an empty title where there are fewer titles than IDs, instead of reading past the
        // end.
        const QString title = entry.recordingTitles.value(i);
        auto* link = new QToolButton(row);
        link->setAutoRaise(true);
        link->setIcon(kit::symbolIcon(QStringLiteral("waveform")));
        link->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        link->setAccessibleName(QStringLiteral("Aufnahme öffnen: ") + title);
        // A long title is shortened to the column's width; its tooltip names it whole.
        kit::elideButtonText(link, title);
        QPalette lp = link->palette();
        lp.setColor(QPalette::ButtonText, lp.color(QPalette::Link));
        link->setPalette(lp);
        connect(link, &QToolButton::clicked, this, [this, id] {
            if (m_openRecording) m_openRecording(id);
        });
        v->addWidget(link);
    }
    return row;
}

// Puts the list back where it was before a rebuild. Several rebuilds may each have queued a call;
// once one has restored and forgotten the place, the others find nothing to do.
void SpeakerDirectoryView::restoreScroll() {
    // While the name editor is open the place is kept for its closing, which hands the focus back
    // to the list and would scroll it to wherever the focus lands.
    if (!m_keptScroll) return;
    // Pending layout requests are carried out first, as the bar limits a value to its range: with
    // a range still at 0, a place of 300 would become 0.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    m_scroll->verticalScrollBar()->setValue(*m_keptScroll);
    if (!m_editor) m_keptScroll.reset();
}

// Brings sheet and alerts in line with the directory's state. It runs after each change, so each
// branch checks whether its surface is open already before opening it, and a repeated call opens
// nothing twice.
void SpeakerDirectoryView::presentSurfaces() {
    SpeakerDirectory& d = *m_directory;
    if (d.editingEntry() && !m_editor) {
        // A copy, as the directory's own entry is reset when the edit ends.
        const SpeakerDirectoryEntry entry = *d.editingEntry();
        auto* sheet = new SpeakerNameEditor(this, entry.name, entry.name.isEmpty(),
                                            [this](const QString& oldName, const QString& newName) { m_directory->saveName(oldName, newName); });
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // Leaving the sheet without saving must end the edit in the directory too; otherwise the
        // next redraw would find an entry still being edited and open the sheet again.
        connect(sheet, &QDialog::rejected, this, [this] { m_directory->cancelEditing(); });
        m_keptScroll = m_scroll->verticalScrollBar()->value();
        connect(sheet, &QDialog::finished, this, [this] {
            // Waits for two turns of the event loop, so that the focus handed back on closing has
            // settled before the place is restored. It is then dropped outright, because
            // restoreScroll() keeps it as long as an editor is set.
            QTimer::singleShot(0, this, [this] {
                QTimer::singleShot(0, this, [this] {
                    restoreScroll();
                    m_keptScroll.reset();
                });
            });
        });
        m_editor = sheet;
        sheet->present();
    } else if (!d.editingEntry() && m_editor) {
        m_editor->close();
    }
    if (d.pendingDeletion() && !m_deleteAlert->isOpen()) {
        // Copied for the message, because the pending entry is reset once the question is
        // answered.
        const QString name = d.pendingDeletion()->name;
        m_deleteAlert->present(kit::destructiveConfirmation(
            QStringLiteral("Person vollständig löschen?"),
            QStringLiteral("„") + name +
                QStringLiteral("“ wird aus beiden Stimm-Modellen sowie aus Sprecherzuordnungen, Transkripten und gespeicherten Versionen "
                               "entfernt. Aufnahmen und Audiodateien bleiben erhalten."),
            QStringLiteral("Person löschen"), [this] { m_directory->confirmDeletion(); }, [this] { m_directory->cancelDeletion(); }));
    }
    // An error waits while the question about a deletion or an earlier error is open; it stays in
    // the directory and a later redraw shows it.
    if (d.errorMessage() && !m_errorAlert->isOpen() && !m_deleteAlert->isOpen()) {
        m_errorAlert->present(kit::informationAlert(kErrorTitle, d.errorMessage()->isEmpty() ? QStringLiteral("Unbekannter Fehler") : *d.errorMessage()),
                              [this] {
                                  // Clearing emits changed() and so another redraw; without an
                                  // error left to clear, that is spared.
                                  if (m_directory->errorMessage()) m_directory->clearError();
                              });
    }
}

}  // namespace ui::people
