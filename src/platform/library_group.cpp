#include "platform/library_group.h"

#include "platform/failures.h"

#include <dlfcn.h>

namespace platform {

LibraryBinder::LibraryBinder(const std::vector<std::string>& libraries) {
    if (!libraries.empty()) m_firstLibrary = libraries.front();
    for (const std::string& library : libraries) {
        void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            m_missingLibrary = library;
            return;
        }
        m_handles.push_back(handle);
    }
}

void* LibraryBinder::findIfPresent(const char* name) const {
    if (!m_missingLibrary.empty()) return nullptr;
    // A handle's lookup covers the libraries it depends on too.
    for (void* handle : m_handles)
        if (void* address = ::dlsym(handle, name)) return address;
    return nullptr;
}

void* LibraryBinder::find(const char* name) {
    void* address = findIfPresent(name);
    if (!address && m_missingLibrary.empty() && m_missingFunction.empty()) m_missingFunction = name;
    return address;
}

QString LibraryBinder::failureText() const {
    if (!m_missingLibrary.empty()) return failures::libraryText(QString::fromStdString(m_missingLibrary), {});
    if (!m_missingFunction.empty())
        return failures::libraryText(QString::fromStdString(m_firstLibrary), QString::fromStdString(m_missingFunction));
    return {};
}

}  // namespace platform
