/*
 * Compiles a TextPattern once, in its constructor. Empty and over-long patterns are refused before
 * RE2 sees them, and RE2's own error text is kept for any other refusal. MatchesWhole converts the
 * text to UTF-8 and asks RE2 for a full match. It answers false when no compiled form was kept.
 */
#include "commonlib/text/TextPattern.h"

#include <re2/re2.h>

#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {

TextPattern::TextPattern(const std::u16string& pattern) : text_(pattern) {
    if (pattern.empty()) {
        error_ = "empty pattern";
        return;
    }
    if (pattern.size() > kMaxTextPattern) {
        error_ = "longer than " + std::to_string(kMaxTextPattern) + " characters";
        return;
    }
    RE2::Options options;
    options.set_case_sensitive(false);
    // Compile errors end up in error_ instead of RE2's log.
    options.set_log_errors(false);
    auto compiled = std::make_shared<const RE2>(WideStringToString(pattern), options);
    if (!compiled->ok()) {
        error_ = compiled->error();
        return;
    }
    compiled_ = std::move(compiled);
}

bool TextPattern::MatchesWhole(const std::u16string& text) const {
    return compiled_ != nullptr && RE2::FullMatch(WideStringToString(text), *compiled_);
}

}  // namespace KX_MT_Service
