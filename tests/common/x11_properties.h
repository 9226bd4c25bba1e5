// What the tests read of an X server's properties, through xcb: an atom by its name and a window's
// property of 32-bit values, shared by the test desktop and the tests that start one of their own.

#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace testing_support::x11 {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

inline xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window's property of that name and type in 32-bit values (at most 64); empty when it has
// none of that type and format.
inline std::vector<uint32_t> property(xcb_connection_t* c, xcb_window_t w, const char* name, xcb_atom_t type) {
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(c, name), type, 0, 64), nullptr), &std::free);
    if (!r || r->type != type || r->format != 32) return {};
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    return {v, v + xcb_get_property_value_length(r.get()) / 4};
}

}  // namespace testing_support::x11
