#pragma once
// The sidebar: the views, the built-in lists, the user's own lists and the tags, each in a
// section that collapses (its state kept in the settings), and at its foot whether the server
// runs and how the phone is connected. It keeps nothing of its own: every redraw reads the
// window's state and the store, every click calls the window's state.

#include "records/lists.h"
#include "ui/window/main_window_state.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <optional>
#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

class QScrollArea;

namespace ui {

// One row of the sidebar: a symbol, a title and, at the end, a count or a badge; drawn in the
// accent colour while chosen. The whole row is the button.
class SidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QString symbol;
        QString title;
        QString trailing;       // a count, or the badge text
        bool badge = false;     // the trailing text on a capsule
        bool highlighted = false;
        std::optional<QColor> symbolColour;  // otherwise accent when highlighted, else secondary
    };
    explicit SidebarRow(Look look, QWidget* parent = nullptr);
    const Look& look() const { return m_look; }
    void setTrailing(const QString& text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    Look m_look;
    bool m_hover = false;
};

class Sidebar : public QWidget {
    Q_OBJECT
public:
    // Made before the window state has its library: its fixed rows and its footer, empty.
    explicit Sidebar(MainWindowState& windowState, QWidget* parent = nullptr);
    // The server and the pairing whose state the footer shows, once the window state has its library;
    // the rows are built then.
    void attach(server::ApiServer* server, pairing::DirectPairingController* pairing);

    // Draws anew when what it shows of the window's state changed.
    void rebuild();
    // Draws anew in any case (after the library changed).
    void refreshNow();
    // The footer's lines: the server's and the phone's, and above them, once the library could
    // not be read, that.
    void updateFooter();

private:
    void refreshRows();
    // Back to where the person had scrolled, with the chosen row in view.
    void restoreScroll();
    QToolButton* sectionHeader(const QString& title, const char* settingsKey, QWidget* body);
    void addListRow(QVBoxLayout* layout, const records::RecordingListPayload& list);
    QString signature() const;

    MainWindowState& m_windowState;
    QPointer<server::ApiServer> m_server;
    QPointer<pairing::DirectPairingController> m_pairing;
    QWidget* m_content = nullptr;
    QScrollArea* m_scroll = nullptr;
    std::optional<int> m_keptScroll;
    QVBoxLayout* m_contentLayout = nullptr;
    QLabel* m_libraryIcon = nullptr;
    QLabel* m_libraryLine = nullptr;
    QLabel* m_serverIcon = nullptr;
    QLabel* m_serverLine = nullptr;
    QLabel* m_phoneIcon = nullptr;
    QLabel* m_phoneLine = nullptr;
    QString m_signature;
    // Where the counts cannot be had in one pass over the recordings' rows, the store's display
    // lists count them after the rows are drawn, one list per turn of the event loop, so the
    // window appears before the store has counted every list.
    QList<std::pair<QPointer<SidebarRow>, QUuid>> m_pendingCounts;
    QTimer m_countTimer;
    void countNext();
};

}  // namespace ui
