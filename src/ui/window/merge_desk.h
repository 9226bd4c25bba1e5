#pragma once
// Merging the selected recordings from the main window, apart from any widget: the store's
// preparation (at least two sessions), the question "Aufnahmen zusammenführen" with its message,
// the merge in the chosen mode ("tracks" keeps the sources as separate tracks, "append" joins
// the main tracks one after another), the sources moved to the trash when asked, and the
// window's selection and outcome line afterwards.
//
// Bound to the main thread; the merge is started by the question's buttons and not awaited.

#include "library/merge/merge.h"
#include "records/requests.h"
#include "ui/window/main_window_state.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QUuid>
#include <functional>
#include <optional>

namespace ui {

class MergeDesk : public QObject {
    Q_OBJECT
public:
    // Moves one recording to the trash; false when it did not move (the library's own move by
    // default, tests put a failing one here).
    using TrashMove = std::function<bool(store::LibraryStore&, const QUuid&)>;

    struct State {
        QList<QUuid> pendingMergeIDs;
        std::optional<records::MergePreparationPayload> pendingMergePreparation;
        bool showingMergeConfirmation = false;
    };

    // `summaries` writes the joint summary of a merge (none: no joint summary).
    MergeDesk(MainWindowState& windowState, library::merge::JointSummaryWriter* summaries, QObject* parent = nullptr);

    const State& state() const { return m_state; }
    void setTrashMove(TrashMove move) { m_trash = std::move(move); }

    // "Zusammenführen": the selection's preparation; the question, or the hint of two sessions.
    void prepareMerge();
    QString mergeConfirmationMessage() const;
    // One of the four merge buttons.
    void confirmMerge(const QString& mode, bool trashOriginals);
    void cancelMerge();
    // The question closed (by any button or otherwise).
    void closeConfirmation();

    QCoro::Task<void> performMerge(QList<QUuid> ids, QString mode, bool trashOriginals, bool confirmFailedDocuments);

Q_SIGNALS:
    void changed();

private:
    MainWindowState& m_windowState;
    library::merge::JointSummaryWriter* m_summaries;
    TrashMove m_trash;
    State m_state;
};

}  // namespace ui
