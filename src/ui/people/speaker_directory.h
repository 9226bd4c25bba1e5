#pragma once
// The directory of the people the program knows ("Sprecher und Personen"): every name found in
// the transcripts of completed recordings, with speaking time, contributions and the recordings,
// plus the named people of the voice profiles who have not spoken yet. From it a person is added,
// renamed everywhere or deleted everywhere, and a recording of a person is opened.
//
// SpeakerDirectory is the state and its actions apart from any widget; SpeakerDirectoryView draws
// it (embedded in the main window, or on its own with "Fertig"), with its name editor and alerts.
// The voice-profile work of an action runs on the profile service and is awaited; the directory
// shows that it is busy meanwhile, and the list and the store are touched only once it is back.
//
// Main thread.

#include "platform/result.h"
#include "platform/async.h"
#include "records/requests.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace store {
class LibraryStore;
}
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace ui::kit {
class AlertPresenter;
class EmptyStateView;
class Sheet;
}  // namespace ui::kit

namespace ui::people {

struct SpeakerDirectoryEntry {
    QString name;
    double speakingSeconds = 0;
    qint64 turns = 0;
    QList<QUuid> recordingIDs;
    QStringList recordingTitles;
    bool operator==(const SpeakerDirectoryEntry&) const = default;
};

// "<seconds> Sekunden · <turns> Beiträge · <n> Aufnahmen", seconds rounded half away from zero.
QString speakerCountsLine(const SpeakerDirectoryEntry& entry);
// The entries: the totals by name key, then the people whose key is not among them (with zero
// counts), sorted by name ignoring case.
QList<SpeakerDirectoryEntry> speakerDirectoryEntries(const QList<records::SpeakerDirectoryPayload>& totals, const QStringList& people);

// The voice-profile side of a rename and a deletion, awaited; by default the program's, on the
// profile service.
struct VoiceProfileOperations {
    std::function<QCoro::Task<platform::Status>(QString oldName, QString newName)> rename;
    std::function<QCoro::Task<platform::Expected<bool>>(QString name)> remove;  // true when a profile was removed
    static VoiceProfileOperations programDefault();
};

class SpeakerDirectory : public QObject {
    Q_OBJECT
public:
    explicit SpeakerDirectory(store::LibraryStore& store, VoiceProfileOperations profiles = VoiceProfileOperations::programDefault(),
                              QObject* parent = nullptr);

    const QList<SpeakerDirectoryEntry>& entries() const { return m_entries; }
    const std::optional<SpeakerDirectoryEntry>& editingEntry() const { return m_editing; }
    const std::optional<SpeakerDirectoryEntry>& pendingDeletion() const { return m_pendingDeletion; }
    const std::optional<QString>& errorMessage() const { return m_error; }
    int loads() const { return m_loads; }
    // Whether voice-profile work of an action is running.
    bool isBusy() const { return m_profileWork > 0; }

    void load();
    // The editor: a new person (empty name) or a row's person.
    void startAdding();
    void startEditing(const SpeakerDirectoryEntry& entry);
    void cancelEditing();
    // The editor's "Sichern": the old name as it was when the editor opened, the new one as typed.
    void saveName(const QString& oldName, const QString& newName);
    void requestDeletion(const SpeakerDirectoryEntry& entry);
    void cancelDeletion();
    // "Person löschen" of the confirmation.
    void confirmDeletion();
    void deletePersonEverywhere(const QString& name);
    void clearError();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> addPerson(QString name);
    QCoro::Task<void> renameProfiles(QString oldName, QString newName);
    QCoro::Task<void> deleteEverywhere(QString name);
    void beginProfileWork();
    void endProfileWork();

    store::LibraryStore& m_store;
    VoiceProfileOperations m_profiles;
    QList<SpeakerDirectoryEntry> m_entries;
    std::optional<SpeakerDirectoryEntry> m_editing, m_pendingDeletion;
    std::optional<QString> m_error;
    int m_loads = 0;
    int m_profileWork = 0;
};

class SpeakerDirectoryView : public QWidget {
    Q_OBJECT
public:
    SpeakerDirectoryView(store::LibraryStore& store, bool isEmbedded, std::function<void(const QUuid&)> onOpenRecording, QWidget* parent = nullptr,
                         VoiceProfileOperations profiles = VoiceProfileOperations::programDefault());
    ~SpeakerDirectoryView() override;
    SpeakerDirectory& directory() { return *m_directory; }

Q_SIGNALS:
    // "Fertig" of the standalone form.
    void done();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    void presentSurfaces();
    void restoreScroll();
    QWidget* makeRow(const SpeakerDirectoryEntry& entry, QWidget* parent);

    std::unique_ptr<SpeakerDirectory> m_directory;
    std::function<void(const QUuid&)> m_openRecording;
    QScrollArea* m_scroll = nullptr;
    std::optional<int> m_keptScroll;  // where the list is to stay while its rows are rebuilt
    QVBoxLayout* m_rows = nullptr;
    QWidget* m_rowsBox = nullptr;
    kit::EmptyStateView* m_empty = nullptr;
    QWidget* m_busy = nullptr;  // shown while voice-profile work runs
    std::unique_ptr<kit::AlertPresenter> m_errorAlert, m_deleteAlert;
    QPointer<kit::Sheet> m_editor;
    bool m_loaded = false;
};

}  // namespace ui::people
