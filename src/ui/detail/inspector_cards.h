#pragma once
// The inspector's cards beside the summary, in their fixed order: "Tags", "Listen", "Standort",
// "Kontextdokumente", "Zusammenfassungen als Kontext", "Zusammenfassungsmodell", "Zusätzliche
// Anweisungen" and "Zusammenfassung"; and the note's "Export" card. Each card is a rounded frame
// with its title and symbol; editors keep their place (and focus) while the state redraws them.

#include "ui/detail/inspector_actions.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ui::kit {
class AlertPresenter;
class FlowLayout;
}  // namespace ui::kit

namespace ui::detail {

// A card of the inspector: title and symbol, a divider, the content 11 points apart.
class ContextPickerSheet;

class InspectorCard : public QFrame {
    Q_OBJECT
public:
    InspectorCard(const QString& title, const QString& symbol, QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }

private:
    QVBoxLayout* m_content;
};

// The tags shown for a draft: split at commas, trimmed, empty pieces dropped, duplicates kept.
QStringList visibleTags(const QString& draft);

class SummaryInspector : public QWidget {
    Q_OBJECT
public:
    SummaryInspector(DetailState& state, InspectorActions& actions, QWidget* parent = nullptr);
    ~SummaryInspector() override;
    void refresh();

    // Picks the file of "Dokument hinzufügen …"; a test puts its own in place of the dialog.
    std::function<QString(QWidget*)> chooseDocument;
    QToolButton* listsButton() const { return m_lists; }
    // Puts the place editor's card in the place of the card that shows the stored place.
    void setPlaceCard(QWidget* card);
    // The open "Zusammenfassungen als Kontext" sheet, if any.
    ContextPickerSheet* contextPicker() const;
    // Puts the model picker into the "Zusammenfassungsmodell" card in place of its plain line.
    void setModelPicker(QWidget* picker);

Q_SIGNALS:
    // "Neue Liste …": the window's list sheet makes the list and adds the recording to it.
    void newListRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildTags();
    // The draft of the tags: the capsules' tags, then what the field holds.
    QString composedTags() const;
    // Return or leaving the field: what it holds becomes capsules.
    void takeTypedTags();
    void removeTag(int position);
    void rebuildLists();
    void rebuildDocuments();
    void rebuildContext();

    DetailState& m_state;
    InspectorActions& m_actions;
    QWidget* m_tagGrid = nullptr;
    kit::FlowLayout* m_tagFlow = nullptr;
    QLabel* m_noTags = nullptr;
    QWidget* m_placeCard = nullptr;
    QLineEdit* m_tagsField = nullptr;
    QStringList m_tagChips;  // the recording's tags, as capsules (the field holds only what is typed)
    QStringList m_shownTags;
    QToolButton* m_lists = nullptr;
    QVBoxLayout* m_documents = nullptr;
    QList<records::ContextDocumentPayload> m_shownDocuments;
    bool m_documentsBuilt = false;
    QPushButton* m_addDocument = nullptr;
    QVBoxLayout* m_context = nullptr;
    QPointer<ContextPickerSheet> m_contextPicker;
    QPlainTextEdit* m_instructions = nullptr;
    QLabel* m_modelText = nullptr;
    InspectorCard* m_modelCard = nullptr;
    QLabel* m_place = nullptr;
    QPushButton* m_regenerate = nullptr;
    QLabel* m_summaryMessage = nullptr;
    QLabel* m_exportMessage = nullptr;
    std::unique_ptr<kit::AlertPresenter> m_documentAlert;
    qint64 m_contextRevision = -1;
    std::optional<QList<QUuid>> m_contextIDs;
};

// The note's "Export" card: share the note, export it as Markdown.
class NotesExportCard : public InspectorCard {
    Q_OBJECT
public:
    NotesExportCard(DetailState& state, InspectorActions& actions, QWidget* parent = nullptr);
    void refresh();

private:
    DetailState& m_state;
    InspectorActions& m_actions;
    QLabel* m_message = nullptr;
};

}  // namespace ui::detail
