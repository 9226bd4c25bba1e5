#pragma once
// The one hidden web page that draws diagrams, behind a small interface: the web engine and the
// hundred libraries it brings live in a module of their own (web_page/), loaded when the first
// diagram is drawn rather than with the program.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <functional>

namespace markdown {

class WebPage {
public:
    virtual ~WebPage() = default;

    // The answers of the page a request of the page's own scheme gets, by path ("/index.html").
    struct Files {
        QByteArray page;
        QByteArray script;  // served as "/mermaid.min.js"
        QByteArray driver;  // served as "/render.js"
    };
    // Replaces the page (not its profile) with a new one that loads `files` from the scheme.
    virtual void open(Files files) = 0;
    // Runs a script in the current page; `done` gets its result (never after the page is gone).
    virtual void runJavaScript(const QString& code, std::function<void(const QVariant&)> done) = 0;

    // Set by the owner: the current page finished loading; it wrote to its console; its process
    // ended (with the reason in words).
    std::function<void(bool ok)> onLoadFinished;
    std::function<void(const QString& message)> onConsole;
    std::function<void(const QString& reason)> onProcessEnded;
};

// The module's one entry point: a page (and its off-the-record profile) whose requests reach only
// the scheme `scheme`. The scheme is registered on the first call, before any of the engine's
// objects exist.
using MakeWebPage = WebPage* (*)(const char* scheme);
inline constexpr char kMakeWebPageSymbol[] = "qbc_markdown_make_web_page";

}  // namespace markdown
