#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace re2 {
class RE2;
}

namespace KX_MT_Service {

// A case-insensitive regular expression from a file or a peer (RE2 syntax, the
// ECMAScript subset without back-references and look-arounds), compiled once
// and matched against whole texts in time linear in the text. A pattern that
// cannot be taken (empty, invalid, or longer than kMaxTextPattern) matches
// nothing; Error() says why. Copies share the compiled form, which several
// threads may match with at once.
class TextPattern {
public:
    // Bounds the memory and time one pattern from outside may take to compile.
    static constexpr std::size_t kMaxTextPattern = 1024;

    explicit TextPattern(const std::u16string& pattern);

    bool Valid() const { return compiled_ != nullptr; }
    const std::string& Error() const { return error_; }
    const std::u16string& Text() const { return text_; }
    // True when the pattern matches the whole text.
    bool MatchesWhole(const std::u16string& text) const;

    bool operator==(const TextPattern& other) const { return text_ == other.text_; }

private:
    std::u16string text_;
    std::shared_ptr<const re2::RE2> compiled_;
    std::string error_;
};

}  // namespace KX_MT_Service
