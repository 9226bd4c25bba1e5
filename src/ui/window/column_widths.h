#pragma once
// The widths of the main window's three columns: the sidebar, the list column and the detail
// column. The detail column must hold the detail view's section column beside its inspector, so
// at the window's minimum width of 1200 the sidebar and the list give way below the widths they
// would like to have; wider windows give them those widths and the rest goes to the detail.
// The least widths leave the detail column its room beside a window manager's borders too: a
// 1200-px screen gives the window 1200 px less its frame's sides (2 px with openbox, up to
// about 10 with other desktops). On a screen narrower than that the detail column gives way
// last, down to its section column alone: the inspector steps aside (the detail view hides it while it lacks the room), because
// the sidebar and the list are how a person gets anywhere, and the section is what they came for.

#include "ui/detail/recording_detail_view.h"

namespace ui::columns {

inline constexpr int kSidebarMinimum = 220;
inline constexpr int kSidebarIdeal = 280;
inline constexpr int kSidebarMaximum = 360;
inline constexpr int kListMinimum = 276;
inline constexpr int kListIdeal = 520;
inline constexpr int kDetailMinimum = detail::kSectionColumnMinimum + 1 + detail::kInspectorMinimum;
// The least the detail column gets on a small screen: the section column without the inspector.
inline constexpr int kDetailLeast = detail::kSectionColumnMinimum;

struct Widths {
    int sidebar = 0, list = 0, detail = 0;
    bool operator==(const Widths&) const = default;
};

// The widths for `available` points beside the two splitter handles: the detail column takes
// what the sidebar and the list leave at their ideal widths; when that is less than it needs, the
// list gives way first, then the sidebar, each down to its minimum, then the detail column down
// to its least. Below the sum of those every column is at its least.
Widths widthsFor(int available);

}  // namespace ui::columns
