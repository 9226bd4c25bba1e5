#pragma once
// A few features need large libraries that most sessions never touch (media decoding, text
// recognition, the sound server, the secret service). Their folder opens them at the feature's
// first use, through a table of function pointers of its own, instead of linking them: the
// program starts without loading them, and a machine where one is missing or too old keeps
// running and says that the feature is not available.
//
// A table is a plain struct of pointers, filled by a bind function:
//
//     struct PulseFunctions {
//         decltype(&::pa_context_new) context_new = nullptr;
//         ...
//     };
//     const PulseFunctions* pulse(QString* failure) {
//         static platform::LibraryGroup<PulseFunctions> group({"libpulse.so.0"},
//             [](platform::LibraryBinder& b, PulseFunctions& f) { b.bind(f.context_new, "pa_context_new"); ... });
//         return group.get(failure);
//     }

#include <QString>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Resolves functions in a set of opened libraries and remembers what was missing.
class LibraryBinder {
public:
    explicit LibraryBinder(const std::vector<std::string>& libraries);

    // Sets `slot` to the function called `name` in the first library that has it; leaves it null
    // and notes the name when none has.
    template <typename Function>
    void bind(Function*& slot, const char* name) {
        slot = reinterpret_cast<Function*>(find(name));
    }

    // The same for a function the feature can do without: a missing one leaves `slot` null and
    // the binding complete.
    template <typename Function>
    void bindIfPresent(Function*& slot, const char* name) {
        slot = reinterpret_cast<Function*>(findIfPresent(name));
    }

    bool complete() const { return m_missingLibrary.empty() && m_missingFunction.empty(); }
    // The German sentence for an incomplete binding (empty when complete).
    QString failureText() const;

private:
    void* find(const char* name);
    void* findIfPresent(const char* name) const;

    std::vector<void*> m_handles;
    std::string m_missingLibrary;
    std::string m_firstLibrary;
    std::string m_missingFunction;
};

// The libraries of one feature, opened and bound once, on the first thread that asks; a second
// thread asking meanwhile waits for this group alone. Libraries stay open for the process's life.
template <typename Table>
class LibraryGroup {
public:
    using Bind = void (*)(LibraryBinder&, Table&);

    LibraryGroup(std::initializer_list<const char*> libraries, Bind bind)
        : m_libraries(libraries.begin(), libraries.end()), m_bind(bind) {}

    // The bound table, or null (with the reason in `failure` when given) when a library or one of
    // its functions is missing.
    const Table* get(QString* failure = nullptr) {
        std::call_once(m_once, [this] {
            LibraryBinder binder(m_libraries);
            m_bind(binder, m_table);
            m_complete = binder.complete();
            m_failure = binder.failureText();
            m_tried.store(true, std::memory_order_release);
        });
        if (!m_complete && failure) *failure = m_failure;
        return m_complete ? &m_table : nullptr;
    }

    bool loaded() { return get() != nullptr; }

    // Whether the first use has opened (or failed to open) the libraries; asks nothing itself.
    bool tried() const { return m_tried.load(std::memory_order_acquire); }

private:
    std::vector<std::string> m_libraries;
    Bind m_bind;
    std::once_flag m_once;
    Table m_table{};
    bool m_complete = false;
    std::atomic<bool> m_tried{false};
    QString m_failure;
};

}  // namespace platform
