// The editor's core on any text and any selection: its functions must never crash, every span
// and selection they give lies inside its text, and every change they make is undone by its
// inverse. The first bytes choose the selection, the command and its argument; the rest is the
// text (UTF-8), so combining marks, joiners and emoji are a few mutations away.

#include "ui/editor/core/formatting.h"
#include "ui/editor/core/input_rules.h"
#include "ui/editor/core/live_preview.h"
#include "ui/editor/core/text_model.h"
#include "ui/editor/core/tokenizer.h"

#include <cstdint>
#include <cstdlib>

using namespace ui::editor;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void requireInside(TextSpan span, const QString& text) {
    require(span.lowerBound >= 0 && span.lowerBound <= span.upperBound && span.upperBound <= text.size());
}

void requireInside(Selection selection, const QString& text) { requireInside(selection.range(), text); }

// Applying the change and then its inverse gives back the text; the inverse replaces exactly
// its own range.
void requireUndoable(const TextChange& change, const QString& text) {
    const QString changed = change.applied(text);
    const TextChange inverse = change.inverted(text);
    requireInside(inverse.range, changed);
    require(snappedSpan(inverse.range, changed) == inverse.range);
    require(inverse.applied(changed) == text);
}

void requireSound(const EditTransform& t, const QString& text) {
    requireUndoable(t.change, text);
    requireInside(t.selection, t.change.applied(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 4), static_cast<qsizetype>(size - 4));
    const qint64 room = text.size() + 3;  // offsets a little past the end too
    const qint64 a = data[0] % room;
    const qint64 b = data[1] % room;
    const Selection selection(a, b);
    const QString delimiters[] = {QStringLiteral("*"), QStringLiteral("**"), QStringLiteral("`"), QStringLiteral("~~"),
                                  QStringLiteral("\u0301"), QStringLiteral("\u200D")};
    const QString& argument = delimiters[data[2] % std::size(delimiters)];

    // A change of the selected range: to the argument, to nothing, or to a slice of the text.
    const TextSpan range = selection.range();
    const qint64 sliceStart = data[3] % (text.size() + 1);
    const QString replacement = (data[2] / 8) % 3 == 0 ? argument : (data[2] / 8) % 3 == 1 ? QString() : text.mid(sliceStart, data[3] % 7);
    const TextChange change{range, replacement};
    requireUndoable(change, text);
    requireInside(change.normalized(text).range, text);
    const EditorState state(text, Selection(std::min<qint64>(a, text.size()), std::min<qint64>(b, text.size())));
    const EditorState after = state.applying(change);
    require(after.text == change.applied(text));
    requireInside(after.selection, after.text);

    const Selection inText = state.selection;
    requireSound(formatting::toggleWrap(text, inText, argument), text);
    requireSound(formatting::toggleLinePrefix(text, inText, data[2] % 2 ? QStringLiteral("- ") : QStringLiteral("> ")), text);
    requireSound(formatting::insertLink(text, inText, QStringLiteral("https://example.org")), text);

    static const InputRuleProcessor rules(defaultInputRules());
    for (const QString& typed : {QStringLiteral("\n"), argument, QStringLiteral("_")}) {
        if (const auto t = rules.transform(state, typed, inText.range())) requireSound(*t, text);
    }

    const auto tokens = tokenizer::tokenize(text);
    for (const auto& token : tokens) requireInside(token.range, text);
    for (const auto& code : tokenizer::codeRanges(tokens)) requireInside(code, text);
    (void)tokenizer::isInsideCode(text, a);
    for (const auto& span : inline_spans::parse(text)) {
        requireInside(span.fullRange, text);
        requireInside(span.contentRange, text);
        for (const auto& marker : span.markerRanges) requireInside(marker, text);
    }
    for (const auto& run : live_preview::runs(text, inText, data[3] % 2 == 0)) requireInside(run.range, text);
    for (const auto& line : {LineIndex(text).lineRange(a), lineRange(b, text)}) requireInside(line, text);
    return 0;
}
