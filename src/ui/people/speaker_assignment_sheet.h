#pragma once
// The sheet that names one detected speaker as a whole: choose a name the library knows (with a
// search that ignores case and accents), type a new one, or take the name away. It only decides
// which of its three callbacks to call and closes; storing the name is the caller's business.
// No button is the default, so Return in a field does nothing; Escape and "Abbrechen" close it
// without a call.

#include "ui/kit/sheet.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace ui::people {

// The rules of the sheet, apart from its widgets.
// The names shown for a search: all when it is blank, else those containing it (case and
// accents ignored), in their order.
QStringList filteredSpeakerNames(const QStringList& names, const QString& searchText);
// Whether a known name is the speaker's present one (same folded, trimmed form).
bool isCurrentSpeakerName(const QString& name, const std::optional<QString>& currentName);
// Whether a typed new name may be added: not blank and unlike every known name (also ones the
// search hides).
bool canAddSpeakerName(const QString& newName, const QStringList& names);

class SpeakerAssignmentSheet : public kit::Sheet {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString& name)> choose, create;
        std::function<void()> remove;
    };
    SpeakerAssignmentSheet(QWidget* parent, const QString& speakerID, const std::optional<QString>& currentName,
                           const QStringList& existingNames, Actions actions);

    QStringList shownNames() const { return m_shown; }

private:
    void refilter();
    void updateAddButton();

    QString m_speakerID;
    std::optional<QString> m_currentName;
    QStringList m_names;
    QStringList m_shown;
    Actions m_actions;
    QLineEdit* m_search = nullptr;
    QStackedWidget* m_listOrEmpty = nullptr;
    QListWidget* m_list = nullptr;
    QLineEdit* m_newName = nullptr;
    QPushButton* m_add = nullptr;
};

}  // namespace ui::people
