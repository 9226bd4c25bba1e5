#pragma once
// What the first window draws that needs no store, made on the main thread while the launch
// guard still judges the store (the main thread only waits for the verdict then): the pictures of
// the symbols its columns show, the fonts its texts are shaped in, and the style of each kind of
// control it is made of. The window made once the store is open finds them made; nothing here
// reads or shows anything of the library.

namespace ui {

void prepareFirstWindow();

}  // namespace ui
