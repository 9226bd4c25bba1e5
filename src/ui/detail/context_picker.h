#pragma once
// The choice of other recordings whose summaries a recording's summary takes as context: the
// candidates the store offers, newest first, 50 at a time and narrowed by a search text that is
// loaded 0.25 s after the last keystroke (and once 0.25 s after opening); ticks and unticks; and
// "Sichern", which the store checks and writes to every track of the session.
//
// ContextPicker holds the rules apart from any widget; ContextPickerSheet draws it. A recording
// in the trash can be unticked but not ticked again. A refused choice shows a red line and an
// alert, and the sheet stays open with the choice as it was.

#include "records/summary_context.h"
#include "ui/kit/sheet.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace store {
class LibraryStore;
}
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ui::kit {
class AlertPresenter;
class SearchField;
class Timer;
}  // namespace ui::kit

namespace ui::detail {

inline constexpr int kContextPageSize = 50;
inline const QString kContextSaveRefused =
    QStringLiteral("Die Auswahl konnte nicht gespeichert werden. Prüfe, ob die Aufnahmen noch Zusammenfassungen enthalten.");

// The ids as saved: ascending by their upper-case hyphenated text, character by character.
QList<QUuid> sortedContextIDs(const QSet<QUuid>& ids);

class ContextPicker : public QObject {
    Q_OBJECT
public:
    struct State {
        QString query;
        QList<records::SummaryContextCandidatePayload> candidates;  // in the store's order, later pages appended
        QSet<QUuid> selectedIDs;
        qint64 offset = 0;
        bool hasMore = false;
        bool isLoading = false;
        std::optional<QString> errorMessage;
    };

    ContextPicker(store::LibraryStore& store, const QUuid& recordingID, const QList<QUuid>& initialSelection, QObject* parent = nullptr);
    ~ContextPicker() override;
    const State& state() const { return m_state; }

    // The sheet came on screen: the choice is the initial one, the first page loads after the pause.
    void open();
    // The search text as typed; the list loads again once typing pauses for 0.25 s.
    void setQuery(const QString& query);
    // One page: with `reset` from the start, else the next one appended (a candidate equal in all
    // its fields to a listed one is skipped). A load while one runs is dropped.
    void loadCandidates(bool reset);
    // Ticks or unticks the candidate at this position of the list.
    void toggle(int index);
    bool isSelected(int index) const;
    // Asks the store to keep the choice; true (and `saved`) when it did.
    bool save();
    void clearError();
    int loads() const { return m_loads; }

Q_SIGNALS:
    void changed();
    void saved(const QList<QUuid>& ids);

private:
    store::LibraryStore& m_store;
    QUuid m_recordingID;
    QList<QUuid> m_initial;
    State m_state;
    std::unique_ptr<kit::Timer> m_debounce;
    int m_loads = 0;
};

class ContextPickerSheet : public kit::Sheet {
    Q_OBJECT
public:
    // `onSave` gets the saved ids; the sheet closes after it.
    ContextPickerSheet(QWidget* parent, store::LibraryStore& store, const QUuid& recordingID, const QList<QUuid>& initialSelection,
                       std::function<void(const QList<QUuid>&)> onSave);
    ~ContextPickerSheet() override;
    ContextPicker& picker() const { return *m_picker; }
    // The rows as shown, for tests: one button per candidate.
    QList<QPushButton*> rows() const { return m_rowButtons; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildRows();

    std::unique_ptr<ContextPicker> m_picker;
    std::function<void(const QList<QUuid>&)> m_onSave;
    kit::SearchField* m_search = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QList<QPushButton*> m_rowButtons;
    QList<records::SummaryContextCandidatePayload> m_shown;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_more = nullptr;
    QLabel* m_error = nullptr;
    std::unique_ptr<kit::AlertPresenter> m_alert;
    bool m_opened = false;
};

}  // namespace ui::detail
