/*
 * A RegistryTree is turned into XML text and back, with tinyxml2. The XML is one <registry> root
 * holding <key> elements with hive and path attributes, each holding <value> elements. Writing
 * runs RegistryToXml, then WriteValue for each value. Reading runs RegistryFromXml, then ReadKey,
 * then ReadValue; each returns false with a message in `error` at the first thing it does not
 * accept. The hex and decimal helpers accept nothing but the exact forms the writer produces, with
 * upper-case hex digits also allowed on reading.
 */
#include "platform/registry/RegistryXml.h"

#include <tinyxml2.h>

#include <cstring>

namespace platform {
namespace {

// Any hive other than LocalMachine is written as CurrentUser.
const char* HiveName(RegistryHive hive) {
    return hive == RegistryHive::LocalMachine ? "LocalMachine" : "CurrentUser";
}

// Names match exactly and case-sensitively; on failure `*hive` is left as it was.
bool ParseHive(const char* text, RegistryHive* hive) {
    if (std::strcmp(text, "LocalMachine") == 0) {
        *hive = RegistryHive::LocalMachine;
    } else if (std::strcmp(text, "CurrentUser") == 0) {
        *hive = RegistryHive::CurrentUser;
    } else {
        return false;
    }
    return true;
}

// Each byte becomes two lower-case digits, high nibble first: bytes 0x0A, 0xFF give "0aff".
std::string ToHex(const std::uint8_t* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Odd length is rejected before `bytes` is touched; "0aFF" yields {0x0A, 0xFF}.
bool FromHex(const char* text, std::vector<std::uint8_t>* bytes) {
    const std::size_t length = std::strlen(text);
    if (length % 2 != 0) {
        return false;
    }
    bytes->clear();
    bytes->reserve(length / 2);
    for (std::size_t i = 0; i < length; i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes->push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}

// Ten digits cap the input at 9999999999, which fits the 64-bit accumulator, so the range check
// comes after the loop. "4294967296" passes the length test but fails that range check. Signs,
// spaces and hex are rejected, while leading zeros are accepted.
bool ParseDword(const char* text, std::uint32_t* value) {
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 10) {
        return false;
    }
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (number > 0xFFFFFFFFu) {
        return false;
    }
    *value = static_cast<std::uint32_t>(number);
    return true;
}

// Tab and line feed survive an attribute; other control characters and the
// carriage return (folded into a line feed on reading) do not.
bool NeedsHex(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t' && c != '\n') {
            return true;
        }
    }
    return false;
}

// The final branch takes std::get of the byte vector, so it relies on data holding one of the
// three alternatives.
void WriteValue(const RegistryValue& value, tinyxml2::XMLElement* element) {
    element->SetAttribute("name", value.name.c_str());
    if (const auto* number = std::get_if<std::uint32_t>(&value.data)) {
        element->SetAttribute("type", "dword");
        element->SetAttribute("data", std::to_string(*number).c_str());
    } else if (const auto* text = std::get_if<std::string>(&value.data)) {
        element->SetAttribute("type", "string");
        // For example, "a\r\nb" is written as data="610d0a62" with encoding="hex".
        if (NeedsHex(*text)) {
            element->SetAttribute("encoding", "hex");
            element->SetAttribute(
                "data", ToHex(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()).c_str());
        } else {
            element->SetAttribute("data", text->c_str());
        }
    } else {
        const auto& bytes = std::get<std::vector<std::uint8_t>>(value.data);
        element->SetAttribute("type", "binary");
        element->SetAttribute("data", ToHex(bytes.data(), bytes.size()).c_str());
    }
}

// A string value without an encoding attribute is taken as literal text. Any encoding other than
// "hex" is refused. On failure `*data` is left unchanged.
bool ReadValue(const tinyxml2::XMLElement& element, RegistryData* data, std::string* error) {
    const char* type = element.Attribute("type");
    const char* text = element.Attribute("data");
    if (!type || !text) {
        *error = "a value without type or data";
        return false;
    }
    if (std::strcmp(type, "dword") == 0) {
        std::uint32_t number = 0;
        if (!ParseDword(text, &number)) {
            *error = std::string("bad dword \"") + text + "\"";
            return false;
        }
        *data = number;
        return true;
    }
    if (std::strcmp(type, "string") == 0) {
        const char* encoding = element.Attribute("encoding");
        if (!encoding) {
            *data = std::string(text);
            return true;
        }
        std::vector<std::uint8_t> bytes;
        if (std::strcmp(encoding, "hex") != 0 || !FromHex(text, &bytes)) {
            *error = "bad string encoding";
            return false;
        }
        *data = std::string(bytes.begin(), bytes.end());
        return true;
    }
    if (std::strcmp(type, "binary") == 0) {
        std::vector<std::uint8_t> bytes;
        if (!FromHex(text, &bytes)) {
            *error = std::string("bad binary data \"") + text + "\"";
            return false;
        }
        *data = std::move(bytes);
        return true;
    }
    *error = std::string("unknown value type \"") + type + "\"";
    return false;
}

// CreateKey runs before any value is read, so a key with no values still exists after loading. A
// failure of CreateKey is reported with the same message as a missing hive or path.
bool ReadKey(const tinyxml2::XMLElement& element, RegistryTree* tree, std::string* error) {
    const char* hiveText = element.Attribute("hive");
    const char* path = element.Attribute("path");
    RegistryHive hive{};
    if (!hiveText || !path || !ParseHive(hiveText, &hive) || !tree->CreateKey(hive, path)) {
        *error = "a key without a known hive or a path";
        return false;
    }
    for (const tinyxml2::XMLElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement()) {
        const char* name = child->Attribute("name");
        // The name is checked here so that the location appended to a ReadValue error below always
        // has a name.
        if (std::strcmp(child->Name(), "value") != 0 || !name) {
            *error = std::string("unexpected element <") + child->Name() + "> in key " + path;
            return false;
        }
        RegistryData data;
        if (!ReadValue(*child, &data, error)) {
            *error += std::string(" in ") + path + "\\" + name;
            return false;
        }
        tree->Set(hive, path, name, std::move(data));
    }
    return true;
}

}  // namespace

std::string RegistryToXml(const RegistryTree& tree) {
    tinyxml2::XMLDocument document;
    document.InsertEndChild(document.NewDeclaration());
    tinyxml2::XMLElement* root = document.NewElement("registry");
    document.InsertEndChild(root);
    // Keys are written in the order Keys() yields them. The map key of each value is ignored and
    // the value's own name is written instead.
    for (const auto& [id, key] : tree.Keys()) {
        tinyxml2::XMLElement* element = document.NewElement("key");
        element->SetAttribute("hive", HiveName(key.hive));
        element->SetAttribute("path", key.path.c_str());
        for (const auto& [lowerName, value] : key.values) {
            WriteValue(value, element->InsertNewChildElement("value"));
        }
        root->InsertEndChild(element);
    }
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    // CStrSize counts the terminating NUL, which the string must not include.
    return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

bool RegistryFromXml(std::string_view text, RegistryTree* tree, std::string* error) {
    // Whitespace-only input is caught here, so it gets its own message instead of tinyxml2's.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        *error = "it is empty";
        return false;
    }
    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        *error = document.ErrorStr();
        return false;
    }
    const tinyxml2::XMLElement* root = document.RootElement();
    if (!root || std::strcmp(root->Name(), "registry") != 0) {
        *error = "the root element is not <registry>";
        return false;
    }
    // Keys are loaded into a local tree, which is moved into `*tree` only after every key has been
    // read, so a failed parse leaves the caller's tree as it was.
    RegistryTree loaded;
    for (const tinyxml2::XMLElement* element = root->FirstChildElement(); element;
         element = element->NextSiblingElement()) {
        if (std::strcmp(element->Name(), "key") != 0) {
            *error = std::string("unexpected element <") + element->Name() + ">";
            return false;
        }
        if (!ReadKey(*element, &loaded, error)) {
            return false;
        }
    }
    *tree = std::move(loaded);
    return true;
}

}  // namespace platform
