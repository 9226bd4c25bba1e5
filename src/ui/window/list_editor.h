#pragma once
// The sheet in which a list is created or edited: a name, a type ("Manuell" or "Smart List") and,
// for a smart list, rules on tags and on other lists. Saving hands the rules to the store in the
// same record the phone API writes.

#include "records/lists.h"
#include "ui/kit/sheet.h"

#include <QList>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace ui {

class ListEditorSheet : public kit::Sheet {
    Q_OBJECT
public:
    // `existing` to edit, none to create; `kind` is the type shown unless a smart list is edited.
    ListEditorSheet(store::LibraryStore& store, std::optional<records::RecordingListPayload> existing, const QString& kind, QWidget* parent = nullptr);

    // What the sheet would save now.
    records::ListRulesPayload rules() const;
    QString kind() const { return m_kind; }
    const QList<QUuid>& listIncludes() const { return m_listIncludes; }
    const QList<QUuid>& listExcludes() const { return m_listExcludes; }
    // After a save: the saved list, or none when the store returned none.
    const std::optional<records::RecordingListPayload>& savedList() const { return m_saved; }
    bool didSave() const { return m_didSave; }

    void save();

private:
    void rebuildSwitches();
    void applyKind();
    void setInclude(const QUuid& id, bool on, bool include);

    store::LibraryStore& m_store;
    std::optional<records::RecordingListPayload> m_existing;
    QString m_kind;
    QList<QUuid> m_listIncludes;
    QList<QUuid> m_listExcludes;
    QString m_mode = QStringLiteral("any");
    std::optional<records::RecordingListPayload> m_saved;
    bool m_didSave = false;

    QLineEdit* m_name = nullptr;
    QComboBox* m_type = nullptr;
    QWidget* m_smart = nullptr;
    QLineEdit* m_tagIncludes = nullptr;
    QLineEdit* m_tagExcludes = nullptr;
    QComboBox* m_modeBox = nullptr;
    QVBoxLayout* m_includeSwitches = nullptr;
    QVBoxLayout* m_excludeSwitches = nullptr;
    QPushButton* m_saveButton = nullptr;
};

}  // namespace ui
