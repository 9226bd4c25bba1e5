#pragma once
// What the Markdown view needs before the application object exists: shared GL contexts for the
// web engine of its diagrams. Call it first thing in main().

namespace markdown {

void prepareApplication();

}  // namespace markdown
