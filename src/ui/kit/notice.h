#pragma once
// A short outcome shown where the work was started: a small frame laid over the window just below
// the control it belongs to ("1 Aufnahme(n) aus ZIP importiert." under "Importieren"), with a
// button that closes it. It takes no input away from the window and moves nothing in it; it goes
// by itself after a while (on the kit clock), when closed, or when a newer notice of the same
// control takes its place.

#include <QFrame>
#include <QPointer>
#include <chrono>
#include <memory>

class QLabel;

namespace ui::kit {

class Timer;

class Notice : public QFrame {
    Q_OBJECT
public:
    // How long a notice stays.
    static constexpr std::chrono::milliseconds kShownFor{10000};

    // Shows `text` under `anchor` (in the anchor's window), named `accessibleName`; a notice the
    // anchor showed before goes. The notice deletes itself when it goes.
    static Notice* showUnder(QWidget* anchor, const QString& accessibleName, const QString& text);
    // The notice `anchor` shows, if any.
    static Notice* of(const QWidget* anchor);

    QString text() const;
    QWidget* anchor() const { return m_anchor; }
    ~Notice() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Notice(QWidget* anchor, const QString& accessibleName, const QString& text);
    void place();

    QPointer<QWidget> m_anchor;
    QLabel* m_text;
    std::unique_ptr<Timer> m_timer;
};

}  // namespace ui::kit
