/*
 * Implements FormatWide, a printf over a UTF-16 format. The outer loop copies each run of literal
 * text and hands every '%' to AppendConversion. That function parses flags, width, precision and
 * length into a Conversion, takes an argument of the matching type from one shared va_list, and
 * writes the result. Numbers go through the narrow snprintf with a rebuilt spec and are widened
 * byte by byte; strings and characters are padded here in UTF-16 units. Every write passes through
 * a WideWriter, which quietly stops growing at the limit.
 */
#include "commonlib/log/WideFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <type_traits>

#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {
namespace {

enum class Length { None, Char, Short, Long, LongLong, Size, Max, PtrDiff, LongDouble };

// One parsed conversion: width and precision are -1 when absent, flags holds the flag characters
// as narrow chars in the order written, and kind is the conversion character.
struct Conversion {
    std::string flags;
    int width = -1;
    int precision = -1;
    Length length = Length::None;
    char16_t kind = 0;
};

bool IsFlag(char16_t c) {
    return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0';
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Digits of a width or precision, capped so that a silly value cannot overflow.
int ReadCount(const char16_t*& p) {
    int value = 0;
    while (IsDigit(*p)) {
        // Once the cap is reached, value*10+9 is at most 1000009, so int never overflows;
        // "99999999" reads as 100000.
        value = std::min(value * 10 + (*p - u'0'), 100000);
        ++p;
    }
    return value;
}

// Accumulates output and drops whatever would take it past limit_ units, so callers keep appending
// without checking for room.
class WideWriter {
public:
    explicit WideWriter(std::size_t limit) : limit_(limit) {}

    void Append(std::u16string_view text) {
        if (out_.size() < limit_) {
            out_.append(text.substr(0, limit_ - out_.size()));
        }
    }
    void AppendAscii(std::string_view text) {
        for (char c : text) {
            if (out_.size() >= limit_) {
                return;
            }
            // Goes through unsigned char so each byte becomes the unit of the same value (0 to
            // 255) rather than a sign-extended one.
            out_.push_back(static_cast<unsigned char>(c));
        }
    }
    void Pad(int count) {
        for (int i = 0; i < count && out_.size() < limit_; ++i) {
            out_.push_back(u' ');
        }
    }
    std::u16string Take() { return std::move(out_); }

private:
    std::size_t limit_;
    std::u16string out_;
};

void AppendPadded(WideWriter& out, const Conversion& c, std::u16string_view text) {
    // Precision cuts strings in UTF-16 units, and padding is always spaces, so the '0' flag does
    // nothing here; width 5 with "ab" gives 3 spaces of padding.
    if (c.precision >= 0 && text.size() > static_cast<std::size_t>(c.precision)) {
        text = text.substr(0, static_cast<std::size_t>(c.precision));
    }
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), 1 << 30));
    const int padding = c.width > size ? c.width - size : 0;
    const bool left = c.flags.find('-') != std::string::npos;
    if (!left) {
        out.Pad(padding);
    }
    out.Append(text);
    if (left) {
        out.Pad(padding);
    }
}

// Numbers are ASCII, so the narrow printf does them exactly.
template <typename T>
void AppendNumber(WideWriter& out, const Conversion& c, const char* length, T value) {
    // Rebuilds a narrow spec: flags "0", width 5, length "ll" and kind d give %05lld. Width and
    // precision are already capped at 100000.
    std::string spec = "%" + c.flags;
    if (c.width >= 0) {
        spec += std::to_string(c.width);
    }
    if (c.precision >= 0) {
        spec += "." + std::to_string(c.precision);
    }
    spec += length;
    spec.push_back(static_cast<char>(c.kind));
    char small[128];
    const int needed = std::snprintf(small, sizeof(small), spec.c_str(), value);
    // A negative result (an encoding error) or empty output appends nothing.
    if (needed <= 0) {
        return;
    }
    if (static_cast<std::size_t>(needed) < sizeof(small)) {
        out.AppendAscii(std::string_view(small, static_cast<std::size_t>(needed)));
        return;
    }
    // snprintf reports the full length without the terminator, so a second pass into needed+1
    // chars fits all of it, and the terminator is popped before appending; %8000d takes this path.
    std::string large(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(large.data(), large.size(), spec.c_str(), value);
    large.pop_back();
    out.AppendAscii(large);
}

void AppendSigned(WideWriter& out, const Conversion& c, va_list& args) {
    switch (c.length) {
    // Types narrower than int arrive promoted to int, so hh and h read an int and the narrow
    // printf narrows it: 70000 with %hd gives 4464.
    case Length::Char: AppendNumber(out, c, "hh", va_arg(args, int)); break;
    case Length::Short: AppendNumber(out, c, "h", va_arg(args, int)); break;
    case Length::Long: AppendNumber(out, c, "l", va_arg(args, long)); break;
    case Length::LongLong: AppendNumber(out, c, "ll", va_arg(args, long long)); break;
    case Length::Size: AppendNumber(out, c, "z", va_arg(args, std::make_signed_t<std::size_t>)); break;
    case Length::Max: AppendNumber(out, c, "j", va_arg(args, std::intmax_t)); break;
    case Length::PtrDiff: AppendNumber(out, c, "t", va_arg(args, std::ptrdiff_t)); break;
    default: AppendNumber(out, c, "", va_arg(args, int)); break;
    }
}

void AppendUnsigned(WideWriter& out, const Conversion& c, va_list& args) {
    switch (c.length) {
    case Length::Char: AppendNumber(out, c, "hh", va_arg(args, unsigned int)); break;
    case Length::Short: AppendNumber(out, c, "h", va_arg(args, unsigned int)); break;
    case Length::Long: AppendNumber(out, c, "l", va_arg(args, unsigned long)); break;
    case Length::LongLong: AppendNumber(out, c, "ll", va_arg(args, unsigned long long)); break;
    case Length::Size: AppendNumber(out, c, "z", va_arg(args, std::size_t)); break;
    case Length::Max: AppendNumber(out, c, "j", va_arg(args, std::uintmax_t)); break;
    case Length::PtrDiff: AppendNumber(out, c, "t", va_arg(args, std::make_unsigned_t<std::ptrdiff_t>)); break;
    default: AppendNumber(out, c, "", va_arg(args, unsigned int)); break;
    }
}

void AppendFloating(WideWriter& out, const Conversion& c, va_list& args) {
    // A float argument arrives promoted to double, so only L reads a different type.
    if (c.length == Length::LongDouble) {
        AppendNumber(out, c, "L", va_arg(args, long double));
    } else {
        AppendNumber(out, c, "", va_arg(args, double));
    }
}

// Consumes at most two characters; when there is no length modifier, p is left where it was.
Length ReadLength(const char16_t*& p) {
    switch (*p) {
    case u'h':
        ++p;
        if (*p == u'h') {
            ++p;
            return Length::Char;
        }
        return Length::Short;
    case u'l':
        ++p;
        if (*p == u'l') {
            ++p;
            return Length::LongLong;
        }
        return Length::Long;
    case u'z': ++p; return Length::Size;
    case u'j': ++p; return Length::Max;
    case u't': ++p; return Length::PtrDiff;
    case u'L': ++p; return Length::LongDouble;
    default: return Length::None;
    }
}

// Handles one conversion starting after its '%'; returns where the text goes on.
const char16_t* AppendConversion(WideWriter& out, const char16_t* start, va_list& args) {
    const char16_t* p = start;
    Conversion c;
    while (IsFlag(*p)) {
        c.flags.push_back(static_cast<char>(*p));
        ++p;
    }
    if (*p == u'*') {
        ++p;
        c.width = va_arg(args, int);
        // As in printf, a negative * width means left-justify with the absolute value.
        if (c.width < 0) {
            c.flags.push_back('-');
            c.width = -c.width;
        }
        c.width = std::min(c.width, 100000);
    } else if (IsDigit(*p)) {
        c.width = ReadCount(p);
    }
    if (*p == u'.') {
        ++p;
        if (*p == u'*') {
            ++p;
            c.precision = va_arg(args, int);
            // A negative * precision counts as no precision, as printf treats it.
            c.precision = c.precision < 0 ? -1 : std::min(c.precision, 100000);
        } else {
            c.precision = ReadCount(p);
        }
    }
    c.length = ReadLength(p);
    c.kind = *p;
    switch (c.kind) {
    case u'%':
        out.Append(u"%");
        return p + 1;
    case u'd':
    case u'i':
        AppendSigned(out, c, args);
        return p + 1;
    case u'u':
    case u'x':
    case u'X':
    case u'o':
        AppendUnsigned(out, c, args);
        return p + 1;
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
        AppendFloating(out, c, args);
        return p + 1;
    // %p drops any length modifier that was parsed and prints the pointer through the narrow %p.
    case u'p':
        c.length = Length::None;
        AppendNumber(out, c, "", va_arg(args, void*));
        return p + 1;
    case u'c': {
        const char16_t unit = static_cast<char16_t>(va_arg(args, int));
        AppendPadded(out, c, std::u16string_view(&unit, 1));
        return p + 1;
    }
    case u's':
    case u'S': {
        // Narrow when exactly one of S and h is given: %S and %hs read a const char*, while %s,
        // %ls and %hS read a const char16_t*.
        const bool narrow = (c.kind == u'S') != (c.length == Length::Short);
        if (narrow) {
            const char* text = va_arg(args, const char*);
            AppendPadded(out, c, CharsToWideString(text != nullptr ? text : "(null)"));
        } else {
            const char16_t* text = va_arg(args, const char16_t*);
            AppendPadded(out, c, text != nullptr ? std::u16string_view(text) : u"(null)");
        }
        return p + 1;
    }
    // An unknown conversion, %n included, copies '%' and whatever was parsed after it and takes no
    // argument. It returns p still at the unknown character, so the outer loop copies that
    // character as literal text. For "end%", p sits on the terminator and formatting ends.
    default:
        out.Append(u"%");
        out.Append(std::u16string_view(start, static_cast<std::size_t>(p - start)));
        return p;
    }
}

}  // namespace

std::u16string FormatWide(const char16_t* format, va_list args, std::size_t limit) {
    WideWriter out(limit);
    // A null format gives an empty string and reads no argument.
    if (format == nullptr) {
        return out.Take();
    }
    va_list ap;
    // The helpers take va_list by reference so that every conversion advances one shared position.
    // A local copy is a real va_list object for that reference to bind to, which the parameter may
    // not be where va_list is an array type.
    va_copy(ap, args);
    const char16_t* p = format;
    while (*p != u'\0') {
        const char16_t* literal = p;
        while (*p != u'\0' && *p != u'%') {
            ++p;
        }
        out.Append(std::u16string_view(literal, static_cast<std::size_t>(p - literal)));
        if (*p == u'%') {
            p = AppendConversion(out, p + 1, ap);
        }
    }
    va_end(ap);
    return out.Take();
}

}  // namespace KX_MT_Service
