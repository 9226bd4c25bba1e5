#include "ui/editor/core/input_rules.h"

#include "ui/editor/core/tokenizer.h"
#include "ui/editor/core/units.h"

#include <limits>

namespace ui::editor {

std::optional<RuleTransform> InputRuleProcessor::transform(const EditorState& state, const QString& replacement,
                                                           TextSpan range) const {
    for (const auto& rule : m_rules) {
        if (auto result = rule->transform(state, replacement, range)) return result;
    }
    return std::nullopt;
}

namespace {

// The tab and the Unicode space separators (the space, the no-break space and their kin).
bool isInlineSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

bool isBlank(QStringView text) {
    for (QChar c : text)
        if (!isInlineSpace(c)) return false;
    return true;
}

}  // namespace

std::optional<RuleTransform> ListContinuationRule::transform(const EditorState& state, const QString& replacement,
                                                             TextSpan range) const {
    if (replacement != QLatin1String("\n") || !range.isEmpty()) return std::nullopt;
    // A caret inside a character continues the list before it, so the insertion replaces nothing.
    const qint64 at = stringPosition(range.lowerBound, AssociationBias::Left, state.text);
    if (tokenizer::isInsideCode(state.text, at)) return std::nullopt;
    const TextSpan line = lineRange(at, state.text);
    const QStringView lineView = QStringView(state.text).sliced(line.lowerBound, line.length());
    const auto prefix = ListPrefix::parse(lineView.toString());
    if (!prefix) return std::nullopt;
    const qint64 contentStart = line.lowerBound + prefix->contentStart;
    if (at < contentStart) return std::nullopt;
    if (isBlank(lineView.sliced(qMin<qint64>(prefix->contentStart, lineView.size())))) {
        return RuleTransform{{line, QString()}, Selection::caret(line.lowerBound)};
    }
    const auto next = prefix->continuation();
    if (!next) return std::nullopt;
    const QString inserted = QLatin1Char('\n') + *next;
    return RuleTransform{TextChange::insertion(inserted, at), Selection::caret(at + inserted.size())};
}

std::optional<RuleTransform> WrapSelectionRule::transform(const EditorState& state, const QString& replacement,
                                                          TextSpan range) const {
    if (range.isEmpty() || !m_delimiters.contains(replacement)) return std::nullopt;
    // Widened to whole characters as the change replaces it, so the selection counts from there.
    const TextSpan whole = snappedSpan(range, state.text);
    const QString selected = state.text.mid(whole.lowerBound, whole.length());
    const qint64 d = replacement.size();
    return RuleTransform{{whole, replacement + selected + replacement},
                         Selection(whole.lowerBound + d, whole.lowerBound + d + selected.size())};
}

InputRules defaultInputRules() {
    return {std::make_shared<ListContinuationRule>(),
            std::make_shared<WrapSelectionRule>(QSet<QString>{QStringLiteral("*"), QStringLiteral("_"), QStringLiteral("`")})};
}

std::optional<ListPrefix> ListPrefix::parse(const QString& line) {
    const char16_t* u = utf16(line);
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n && isSpaceOrTab(u[i])) ++i;
    if (i == n) return std::nullopt;
    ListPrefix prefix;
    qsizetype marker = 0;
    if ((u[i] == u'*' || u[i] == u'+' || u[i] == u'-') && i + 1 < n && u[i + 1] == u' ') {
        prefix.kind = Kind::Bullet;
        prefix.marker = QChar(u[i]);
        marker = i;
    } else if (isAsciiDigit(u[i])) {
        qsizetype d = i;
        while (d < n && isAsciiDigit(u[d])) ++d;
        if (d + 1 >= n || (u[d] != u'.' && u[d] != u')') || u[d + 1] != u' ') return std::nullopt;
        bool ok = false;
        const qint64 number = QStringView(line).sliced(i, d - i).toLongLong(&ok);
        prefix.kind = Kind::Ordered;
        prefix.number = ok ? number : 1;
        prefix.marker = QChar(u[d]);
        marker = d;
    } else {
        return std::nullopt;
    }
    if (n >= marker + 5 && u[marker + 2] == u'[' && (u[marker + 3] == u' ' || u[marker + 3] == u'x' || u[marker + 3] == u'X') &&
        u[marker + 4] == u']') {
        prefix.hasCheckbox = true;
        prefix.contentStart = marker + 5 + (marker + 5 < n && u[marker + 5] == u' ' ? 1 : 0);
    } else {
        prefix.contentStart = marker + 2;
    }
    prefix.indentation = line.left(i);
    return prefix;
}

std::optional<QString> ListPrefix::continuation() const {
    QString next = indentation;
    if (kind == Kind::Bullet) {
        next += marker;
    } else {
        if (number == std::numeric_limits<qint64>::max()) return std::nullopt;
        next += QString::number(number + 1) + marker;
    }
    next += QLatin1Char(' ');
    if (hasCheckbox) next += QStringLiteral("[ ] ");
    return next;
}

}  // namespace ui::editor
