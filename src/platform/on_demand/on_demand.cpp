#include "platform/on_demand/on_demand.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <vector>

// What the generated stubs hand the binder: one record per function, in the stubs' read-only data.
struct QbcOnDemandGroup {
    const char* name;
    const char* libraries;  // the libraries' file names (sonames), separated by ':'
};
struct QbcOnDemandFunction {
    const char* name;
    void** slot;  // where the stub jumps through
    const QbcOnDemandGroup* group;
};

// Every group the program links: one pointer to its record each, in a section of their own
// whose bounds the linker gives.
extern "C" {
extern const QbcOnDemandGroup* const __start_qbc_on_demand_groups[] __attribute__((weak, visibility("hidden")));
extern const QbcOnDemandGroup* const __stop_qbc_on_demand_groups[] __attribute__((weak, visibility("hidden")));
}

namespace {

struct Loaded {
    const QbcOnDemandGroup* group;
    std::vector<void*> handles;
};

std::recursive_mutex& loadMutex() {
    static std::recursive_mutex m;
    return m;
}

std::vector<Loaded>& loadedGroups() {
    static std::vector<Loaded> groups;
    return groups;
}

[[noreturn]] void fail(const char* what, const char* name, const char* detail) {
    // An installation without one of the program's libraries; the loader would have refused the
    // whole program at its start before.
    std::fprintf(stderr, "Quillbergcast: %s %s: %s\n", what, name, detail ? detail : "");
    std::abort();
}

const Loaded& load(const QbcOnDemandGroup* group) {
    for (const Loaded& l : loadedGroups())
        if (l.group == group) return l;
    if (std::getenv("QBC_TRACE_ON_DEMAND")) std::fprintf(stderr, "on demand: loading %s (%s)\n", group->name, group->libraries);
    Loaded loaded{group, {}};
    const std::string all(group->libraries);
    std::size_t start = 0;
    while (start <= all.size()) {
        const std::size_t end = std::min(all.find(':', start), all.size());
        const std::string library = all.substr(start, end - start);
        start = end + 1;
        if (library.empty()) continue;
        void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) fail("cannot load the library", library.c_str(), ::dlerror());
        loaded.handles.push_back(handle);
    }
    loadedGroups().push_back(std::move(loaded));
    return loadedGroups().back();
}

}  // namespace

// Called by the common trampoline below on a function's first call: loads its group, finds the
// function and makes the stub jump there from now on. Returns the function's address.
extern "C" __attribute__((visibility("hidden"))) void* qbc_on_demand_bind(const QbcOnDemandFunction* function) {
    std::lock_guard lock(loadMutex());
    const Loaded& loaded = load(function->group);
    void* address = nullptr;
    for (void* handle : loaded.handles) {
        address = ::dlsym(handle, function->name);
        if (address) break;
    }
    if (!address) fail("cannot find the function", function->name, function->group->libraries);
    __atomic_store_n(function->slot, address, __ATOMIC_RELEASE);
    return address;
}

namespace platform::on_demand {

bool groupLoaded(const char* group) {
    std::lock_guard lock(loadMutex());
    for (const Loaded& l : loadedGroups())
        if (std::strcmp(l.group->name, group) == 0) return true;
    return false;
}

bool preload(const char* group) {
    if (!__start_qbc_on_demand_groups) return false;
    for (const QbcOnDemandGroup* const* g = __start_qbc_on_demand_groups; g < __stop_qbc_on_demand_groups; ++g) {
        if (std::strcmp((*g)->name, group) != 0) continue;
        std::lock_guard lock(loadMutex());
        load(*g);
        return true;
    }
    return false;
}

}  // namespace platform::on_demand

#if defined(__x86_64__)
// The stubs jump here with their function's record in %r10 (a register no call passes arguments
// in). Every argument register, %rax (the vector count of a variadic call) included, is kept
// across the binder; the stack is untouched, so the function finds its arguments as its caller
// left them and returns straight to that caller.
asm(R"(
    .text
    .globl qbc_on_demand_trampoline
    .hidden qbc_on_demand_trampoline
    .type qbc_on_demand_trampoline, @function
qbc_on_demand_trampoline:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax
    pushq %r10
    subq $128, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    movq %r10, %rdi
    call qbc_on_demand_bind
    movq %rax, %r11
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    addq $128, %rsp
    popq %r10
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    popq %rbp
    .cfi_def_cfa %rsp, 8
    jmp *%r11
    .cfi_endproc
    .size qbc_on_demand_trampoline, .-qbc_on_demand_trampoline
)");
#endif
