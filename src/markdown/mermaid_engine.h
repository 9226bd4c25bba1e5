#pragma once
// The process's one hidden web page that draws Mermaid diagrams into pictures. The page and the
// script come from a URL scheme of our own; every other request of the engine is blocked.

#include "markdown/mermaid.h"

#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <variant>

namespace markdown {

using MermaidResult = std::variant<MermaidPicture, MermaidFailure>;

class MermaidRenderer : public QObject {
    Q_OBJECT
public:
    static MermaidRenderer& instance();
    // Whether this build has the web engine at all.
    static bool engineBuiltIn();

    // Draws the trimmed diagram text with the script for a light or dark background. Results
    // are kept by (text, dark); a diagram that has no picture after the timeout fails.
    QCoro::Task<MermaidResult> render(QString text, bool dark, MermaidScript script);

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds timeout() const { return m_timeout; }
    // Diagrams the page has drawn (cached answers not counted).
    int drawnCount() const { return m_drawn; }

    ~MermaidRenderer() override;

private:
    MermaidRenderer();
    static void shutDown();
    class Engine;
    Engine* m_engine = nullptr;
    std::chrono::milliseconds m_timeout{15000};
    int m_drawn = 0;
    friend class Engine;
};

}  // namespace markdown
