/*
 * Builds and parses a device path of the form prefix, bus, '#', ids, '#', instance, '#', interface
 * class, with the ids written as "vid_xxxx&pid_xxxx", then an optional "&mi_xx" and "&colNN".
 * BuildDevicePath validates every part and lower-cases the text. ParseDevicePath lower-cases
 * everything after the prefix, then splits the fields and ids and rejects anything unexpected. A
 * path built without an interface or collection parses back with interfaceNumber negative and
 * collectionNumber 0, in the form the builder omits them. Only ASCII letters change case; other
 * UTF-16 units pass through unchanged.
 */
#include "platform/hid/DevicePath.h"

#include <cstdio>

namespace platform {
namespace {

constexpr std::u16string_view kPrefix = u"\\\\?\\";

// Only ASCII 'A' to 'Z' are folded; every other unit is returned unchanged.
char16_t LowerUnit(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// A part containing '#', '\' or '/' would break the field split, so such parts are refused.
bool HasSeparator(std::u16string_view text) {
    return text.find_first_of(u"#\\/") != std::u16string_view::npos;
}

std::u16string Ascii(const char* text) {
    std::u16string out;
    // Each byte is widened on its own, which is only right for the ASCII output of snprintf used
    // here.
    for (; *text; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    return out;
}

// Reads exactly `digits` hexadecimal digits.
std::optional<unsigned> ParseHex(std::u16string_view text, std::size_t digits) {
    // An exact length is required, so "7eb" and "7eb40" are both rejected; four digits give at
    // most 0xFFFF, which fits the 16-bit ids.
    if (text.size() != digits) return std::nullopt;
    unsigned value = 0;
    for (char16_t c : text) {
        c = LowerUnit(c);
        unsigned d;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else return std::nullopt;
        value = value * 16 + d;
    }
    return value;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool ValidClass(std::u16string_view cls) {
    // At least three units are needed, "{", something and "}"; the separator check keeps '#' out,
    // so the class is always the last field.
    return cls.size() >= 3 && cls.front() == u'{' && cls.back() == u'}' && !HasSeparator(cls);
}

}  // namespace

std::u16string LowerAscii(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = LowerUnit(c);
    return out;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerUnit(a[i]) != LowerUnit(b[i])) return false;
    }
    return true;
}

std::u16string BuildDevicePath(const DevicePathParts& parts) {
    // interfaceNumber -1 means no interface and 0 to 255 fit "%02x"; collectionNumber 0 means no
    // collection and 1 to 99 fit two decimal digits.
    if (parts.bus.empty() || HasSeparator(parts.bus) || parts.instance.empty() || HasSeparator(parts.instance) ||
        !ValidClass(parts.interfaceClass) || parts.interfaceNumber < -1 || parts.interfaceNumber > 0xFF ||
        parts.collectionNumber < 0 || parts.collectionNumber > 99) {
        return {};
    }
    char ids[64];
    // The ids are lower-case hex, so vendor 0x7EB4 and product 0x8E73 give "vid_7eb4&pid_8e73".
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", parts.vendorId, parts.productId);
    std::u16string path(kPrefix);
    path += LowerAscii(parts.bus);
    path += u'#';
    path += Ascii(ids);
    if (parts.interfaceNumber >= 0) {
        std::snprintf(ids, sizeof ids, "&mi_%02x", static_cast<unsigned>(parts.interfaceNumber));
        path += Ascii(ids);
    }
    if (parts.collectionNumber > 0) {
        // For example collection 2 gives "&col02", written in decimal and not hex.
        std::snprintf(ids, sizeof ids, "&col%02d", parts.collectionNumber);
        path += Ascii(ids);
    }
    path += u'#';
    path += LowerAscii(parts.instance);
    path += u'#';
    path += LowerAscii(parts.interfaceClass);
    return path;
}

std::optional<DevicePathParts> ParseDevicePath(std::u16string_view path) {
    if (!StartsWith(path, kPrefix)) return std::nullopt;
    // The prefix itself is matched case-sensitively; only the text after it is lower-cased, so
    // every parsed part comes out in lower case.
    const std::u16string lower = LowerAscii(path.substr(kPrefix.size()));
    std::u16string_view rest(lower);

    std::u16string_view fields[4];
    // The first three '#' end bus, ids and instance; the rest is the class, which ValidClass then
    // checks has no further '#'.
    for (int i = 0; i < 3; ++i) {
        const auto hash = rest.find(u'#');
        if (hash == std::u16string_view::npos) return std::nullopt;
        fields[i] = rest.substr(0, hash);
        rest.remove_prefix(hash + 1);
    }
    fields[3] = rest;
    if (fields[0].empty() || fields[2].empty() || HasSeparator(fields[0]) || HasSeparator(fields[2]) ||
        !ValidClass(fields[3])) {
        return std::nullopt;
    }

    DevicePathParts parts;
    parts.bus = std::u16string(fields[0]);
    parts.instance = std::u16string(fields[2]);
    parts.interfaceClass = std::u16string(fields[3]);

    std::u16string_view ids = fields[1];
    bool haveVid = false;
    bool havePid = false;
    while (!ids.empty()) {
        const auto amp = ids.find(u'&');
        const std::u16string_view item = ids.substr(0, amp);
        ids = amp == std::u16string_view::npos ? std::u16string_view{} : ids.substr(amp + 1);
        // A second "vid_" item fails the later tests and lands in the final else, so duplicate ids
        // are rejected rather than overwritten.
        if (StartsWith(item, u"vid_") && !haveVid) {
            auto v = ParseHex(item.substr(4), 4);
            if (!v) return std::nullopt;
            parts.vendorId = static_cast<std::uint16_t>(*v);
            haveVid = true;
        } else if (StartsWith(item, u"pid_") && !havePid) {
            auto v = ParseHex(item.substr(4), 4);
            if (!v) return std::nullopt;
            parts.productId = static_cast<std::uint16_t>(*v);
            havePid = true;
        } else if (StartsWith(item, u"mi_") && parts.interfaceNumber < 0) {
            auto v = ParseHex(item.substr(3), 2);
            if (!v) return std::nullopt;
            parts.interfaceNumber = static_cast<int>(*v);
        } else if (StartsWith(item, u"col") && parts.collectionNumber == 0) {
            const std::u16string_view digits = item.substr(3);
            if (digits.size() != 2 || digits[0] < u'0' || digits[0] > u'9' || digits[1] < u'0' ||
                digits[1] > u'9') {
                return std::nullopt;
            }
            parts.collectionNumber = (digits[0] - u'0') * 10 + (digits[1] - u'0');
            // "col00" is refused because collection 0 is how the builder marks no collection and
            // it never writes one.
            if (parts.collectionNumber == 0) return std::nullopt;
        } else {
            // An unknown item, or an empty one from "&&", rejects the whole path.
            return std::nullopt;
        }
    }
    // The vendor and product ids are required; the interface and collection are optional.
    if (!haveVid || !havePid) return std::nullopt;
    return parts;
}

}  // namespace platform
