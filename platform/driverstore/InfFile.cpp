/*
 * Parses a setup-information text after checking its whole input. The checks are a size limit, an
 * optional UTF-8 byte-order mark, no NUL byte, and strict UTF-8. Lines are then split at '\n', cut
 * at a ';' comment outside quotes, and filed under the latest "[name]" header, with headers of
 * equal name merged into one section. Parsing succeeds only when [Version] has a known Signature.
 * Section, Value and InfNamesEqual all compare names with ASCII-only case folding.
 */
#include "platform/driverstore/InfFile.h"

#include <cstdint>

namespace platform {
namespace {

// Skipped only for parsing; bytes_ keeps it, so packages compare on their exact bytes.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Always returns false and writes `error` only when given one; Parse ignores the result and
// returns nothing itself.
bool Fail(std::string* error, std::string what) {
    if (error) *error = std::move(what);
    return false;
}

// Only A-Z are folded; bytes from 0x80 up stay as they are, so non-ASCII names must match byte for
// byte.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // The lead byte gives the sequence length and its payload bits. A continuation byte
        // (10xxxxxx) or 0xF8 and above as a lead is refused at once.
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            point = lead & 0x07;
        } else {
            return false;
        }
        // Cannot underflow, since i < size here. It refuses a sequence cut off by the end of the
        // text before any byte past the end is read.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // The smallest value each length may carry, indexed by length; entries 0 and 1 are never
        // read. A two-byte form that decodes below 0x80 is refused, as is any value above U+10FFFF
        // or in the surrogate range.
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string_view Trim(std::string_view text) {
    // '\r' counts as blank, so CRLF lines lose their '\r'; '\n' never reaches here because lines
    // are split on it.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view Unquoted(std::string_view text) {
    // Strips only one pair, and only when both ends are quotes; a lone '"' (size 1) is returned as
    // it is.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

// The line up to its comment, and the place of its first '=', both outside quotes.
struct LineParts {
    std::string_view text;
    std::size_t equals = std::string_view::npos;
};

// Each '"' toggles the quoted state, so ';' and '=' inside quotes are text. For `Comment = "a;b" ;
// cut here`, the text ends at the second ';'. An unclosed quote keeps the rest of the line.
// `equals` is an index into `line` and lies before `end`, so it stays valid in `text`.
LineParts SplitLine(std::string_view line) {
    LineParts parts;
    bool quoted = false;
    std::size_t end = line.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && line[i] == ';') {
            end = i;
            break;
        } else if (!quoted && line[i] == '=' && parts.equals == std::string_view::npos) {
            parts.equals = i;
        }
    }
    parts.text = line.substr(0, end);
    return parts;
}

}  // namespace

bool InfNamesEqual(std::string_view left, std::string_view right) {
    // Sizes must match, since folding never changes a byte's count.
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (LowerAscii(left[i]) != LowerAscii(right[i])) return false;
    }
    return true;
}

std::optional<InfFile> InfFile::Parse(std::string bytes, std::string* error) {
    // Measured on the raw input, byte-order mark included, so exactly kMaxBytes still opens.
    if (bytes.size() > kMaxBytes) {
        Fail(error, "larger than " + std::to_string(kMaxBytes) + " bytes");
        return std::nullopt;
    }
    std::string_view text = bytes;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    if (text.find('\0') != std::string_view::npos) {
        Fail(error, "holds a NUL byte");
        return std::nullopt;
    }
    if (!IsUtf8(text)) {
        Fail(error, "not UTF-8 text");
        return std::nullopt;
    }

    InfFile inf;
    NamedSection* current = nullptr;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t newline = text.find('\n');
        const std::string_view raw = text.substr(0, newline);
        // A last line with no '\n' takes the rest of the text, so the loop ends.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);

        const LineParts parts = SplitLine(raw);
        const std::string_view line = Trim(parts.text);
        if (line.empty()) continue;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        // A header must end in ']' once trailing blanks and the comment are cut. Its name is
        // trimmed, so "[ ]" is empty.
        if (line.front() == '[') {
            if (line.back() != ']') {
                Fail(error, where + "a section name without ']'");
                return std::nullopt;
            }
            const std::string_view name = Trim(line.substr(1, line.size() - 2));
            if (name.empty()) {
                Fail(error, where + "an empty section name");
                return std::nullopt;
            }
            // `current` points into sections_ until the next header. Nothing is added to sections_
            // in between, so the pointer stays valid.
            current = nullptr;
            for (NamedSection& section : inf.sections_) {
                if (InfNamesEqual(section.name, name)) current = &section;
            }
            if (current == nullptr) {
                // A new section keeps the spelling of its first header; later headers of the same
                // name only add lines.
                current = &inf.sections_.emplace_back(NamedSection{std::string(name), {}});
            }
            continue;
        }
        if (current == nullptr) {
            Fail(error, where + "text before the first section");
            return std::nullopt;
        }
        InfLine entry;
        // A bare entry is the whole line as key with an empty value. A quoted key such as "kx
        // filter.dll" loses its quotes.
        if (parts.equals == std::string_view::npos) {
            entry.key = Unquoted(line);
        } else {
            // parts.text is a prefix of the raw line, so the index of '=' found in the raw line is
            // valid here.
            entry.key = Unquoted(Trim(parts.text.substr(0, parts.equals)));
            entry.value = Trim(parts.text.substr(parts.equals + 1));
        }
        current->lines.push_back(std::move(entry));
    }

    // Checked only after all lines, so [Version] may appear anywhere. "Signature=;..." has an
    // empty value and fails as "unknown signature ".
    const std::optional<std::string> signature = inf.Value("Version", "Signature");
    if (!signature) {
        Fail(error, "no \"Signature\" in [Version]");
        return std::nullopt;
    }
    const std::string_view style = Unquoted(*signature);
    if (!InfNamesEqual(style, "$Windows NT$") && !InfNamesEqual(style, "$Chicago$")) {
        Fail(error, "unknown signature " + *signature);
        return std::nullopt;
    }
    // Bytes are stored only on success, unchanged, with the byte-order mark and CRLF kept.
    inf.bytes_ = std::move(bytes);
    return inf;
}

// Merged headers make names unique, so the first match is the only one.
const std::vector<InfLine>* InfFile::Section(std::string_view name) const {
    for (const NamedSection& section : sections_) {
        if (InfNamesEqual(section.name, name)) return &section.lines;
    }
    return nullptr;
}

std::optional<std::string> InfFile::Value(std::string_view section, std::string_view key) const {
    const std::vector<InfLine>* lines = Section(section);
    if (lines == nullptr) return std::nullopt;
    for (const InfLine& line : *lines) {
        // A matching bare entry yields an empty string, not nothing.
        if (InfNamesEqual(line.key, key)) return line.value;
    }
    return std::nullopt;
}

}  // namespace platform
