#pragma once
// The list in which a person chooses the one application whose sound a capture records as a
// track of its own: the title "App-Audio auswählen", a button "Aktualisieren" that asks the
// caller to list the applications again, and one row per application in the caller's order.
// The picker neither filters nor sorts, marks no current choice and never closes itself: the
// caller presents it (in a Sheet) and closes it, normally when a row is chosen.

#include "capture/capture_draft.h"

#include <QList>
#include <QWidget>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace ui::shared {

class AudioApplicationPicker : public QWidget {
    Q_OBJECT
public:
    explicit AudioApplicationPicker(QWidget* parent = nullptr);

    // Shows these applications, replacing the rows shown so far.
    void setApplications(const QList<capture::AudioCaptureApplication>& applications);
    const QList<capture::AudioCaptureApplication>& applications() const { return m_applications; }

    // The row of the application with this id ("<bundle identifier>:<process id>"), or nullptr.
    QPushButton* row(const QString& id) const;
    QPushButton* refreshButton() const { return m_refresh; }

Q_SIGNALS:
    void refreshRequested();
    // The application of the row that was clicked.
    void selected(const capture::AudioCaptureApplication& application);

private:
    QList<capture::AudioCaptureApplication> m_applications;
    std::vector<QPushButton*> m_rows;
    QPushButton* m_refresh = nullptr;
    QVBoxLayout* m_rowLayout = nullptr;
};

}  // namespace ui::shared
