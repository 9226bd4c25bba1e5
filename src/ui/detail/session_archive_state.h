#pragma once
// The session archive of the detail view's actions menu: the session exported as one ZIP file,
// or a ZIP file imported, one run at a time, with the notice that says how it went. Part of a
// DetailState, which owns it and says `changed` and `archiveWorkChanged` for it.
//
// Bound to the main thread.

#include <QString>
#include <optional>

namespace ui::detail {

class DetailState;

class SessionArchiveState {
public:
    struct Values {
        // Shown as an alert while set.
        std::optional<QString> archiveNotice;
    };

    SessionArchiveState(DetailState& detail, Values& values);
    SessionArchiveState(const SessionArchiveState&) = delete;
    SessionArchiveState& operator=(const SessionArchiveState&) = delete;

    // Exports the session into `destination` (replacing a file there); the notice says how it went.
    void exportSessionArchive(const QString& destination);
    void importSessionArchive(const QString& zipPath);
    void clearArchiveNotice();

private:
    DetailState& m_detail;
    Values& m_values;
    bool m_running = false;
};

}  // namespace ui::detail
