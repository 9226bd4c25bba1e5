#pragma once
// The language-model providers' access, for every screen that sets them up (the settings, the
// setup assistant): API keys of the five cloud providers (kept only in the
// keychain, never read back into a field), the server addresses of the three model servers on
// this computer, and the subscription's sign-in. `ProviderEditorState` holds the rules and what
// was typed in this showing; `ProviderEditor` is its form. Each showing starts afresh: the key
// fields empty, the address fields filled from the settings (untrimmed) or the built-in address.
//
// Bound to the main thread.

#include "llm/provider.h"
#include "ui/kit/alert.h"
#include "ui/shared/runtime_link.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ui::shared {

class ProviderEditorState : public QObject {
    Q_OBJECT
public:
    explicit ProviderEditorState(RuntimeLink& runtime, QObject* parent = nullptr);

    // The providers with a row: all but the subscription, in catalogue order.
    static QList<llm::LlmProvider> rowProviders();

    // A new showing: the typed keys are dropped and the addresses read again.
    void loadEndpoints();
    QString key(llm::LlmProvider provider) const { return m_keys.value(provider.rawValue()); }
    void setKey(llm::LlmProvider provider, const QString& text);
    QString endpoint(llm::LlmProvider provider) const { return m_endpoints.value(provider.rawValue()); }
    void setEndpoint(llm::LlmProvider provider, const QString& text);

    // "Einstellungen speichern": the typed keys in catalogue order, stopping at the first one the
    // keychain refuses (the addresses are then not written either); then the addresses, trimmed,
    // an empty one as the built-in address. On success the keys are cleared and the models are
    // loaded again.
    void save();
    // "Schlüssel entfernen": every cloud provider's stored key; the typed texts stay.
    void removeStoredKeys();
    void refreshModels();

    // The alert "Sprachmodell-Anbieter" while set.
    const std::optional<QString>& message() const { return m_message; }
    void dismissMessage();

    // The subscription block.
    QString signInStatusText() const;
    std::optional<QString> signInEmail() const;
    bool signedIn() const;
    bool signInEnabled() const;
    void signIn();
    void signOut();

Q_SIGNALS:
    void changed();
    // The typed keys were cleared (the form empties its key fields).
    void keysCleared();

private:
    RuntimeLink& m_runtime;
    QHash<QString, QString> m_keys;
    QHash<QString, QString> m_endpoints;
    std::optional<QString> m_message;
};

class ProviderEditor : public QWidget {
    Q_OBJECT
public:
    explicit ProviderEditor(RuntimeLink& runtime, QWidget* parent = nullptr);
    ProviderEditorState& state() { return m_state; }

protected:
    // Each showing starts afresh.
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    void fillFields();

    ProviderEditorState m_state;
    QHash<QString, QLineEdit*> m_keyFields;
    QHash<QString, QLineEdit*> m_endpointFields;
    QLabel* m_status = nullptr;
    QLabel* m_email = nullptr;
    QPushButton* m_signIn = nullptr;
    QPushButton* m_signOut = nullptr;
    kit::AlertPresenter m_alert{this};
};

}  // namespace ui::shared
