#pragma once

#include <optional>
#include <string>

namespace KX_MT_Service {

// The report dialogs' address check. With p1 the first character that is not a
// blank, a the first "@", d the first "." after a and p2 the last character that
// is not a blank, an address is valid when all exist, p1 < a, a + 1 < d and
// d < p2; nothing else is checked (blanks inside are allowed). A text with a
// control character (CR, LF, NUL, tab, ...) is never valid: it would end a
// command or header line of the mail.
bool IsValidEmailAddress(const std::string& text);

// A list cut at every ",": each piece before the last "," must be a valid
// address as it stands; the rest after the last "," may be empty or blank,
// else it must be valid. A list without any address is not valid.
bool IsValidEmailList(const std::string& text);

enum class AddressField { Empty, Invalid, Valid };

// An address box of the report dialogs: every ";" in `text` becomes ",", then
// the text must be a valid list.
AddressField CheckAddressField(std::string& text);

// What a dialog tells the user about a refused address box.
struct AddressComplaint {
    const char* caption;
    const char* text;
};

// CheckAddressField's answer as the complaint to show; none when the box is valid.
inline std::optional<AddressComplaint> AddressFieldComplaint(std::string& text, AddressComplaint ifEmpty,
                                                             AddressComplaint ifInvalid) {
    switch (CheckAddressField(text)) {
        case AddressField::Empty:
            return ifEmpty;
        case AddressField::Invalid:
            return ifInvalid;
        case AddressField::Valid:
            break;
    }
    return std::nullopt;
}

// The same rules on UTF-16 text.
bool IsAddress(const std::u16string& text);
bool IsAddressList(const std::u16string& text);

}  // namespace KX_MT_Service
