/*
 * Converts invoke messages between XML text and CallArgument values. The encoders write each kind
 * as its own element, and write array and object items as property elements carrying an id.
 * BuildInvokeXml wraps arguments that are already encoded in an invoke element. ParseInvokeXml
 * checks the text's size and element depth before it reads anything, then hands each argument
 * element to ParseXmlValue, which picks the kind by element name and recurses with a shrinking
 * depth budget. Numbers are read and written in the C locale, so the process locale never changes
 * the decimal point. The CallArgument accessors throw CallArgumentTypeError when the held kind
 * does not match.
 */
#include "service/gesture/server/ExternalCallCodec.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include <tinyxml2.h>

namespace KX_MT_Service {
namespace {

// Only the five XML-special characters are replaced, and every other byte is copied as is, so
// "a<b" becomes "a&lt;b". The reserve covers the input size only, and each entity grows the output
// beyond it.
std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// atof in the C locale, whatever locale the process runs in.
double CLocaleAtof(const char* text) {
    // The locale is built on the first call and shared by every later call. strtod_l reads the
    // longest number that leads the text, including hexadecimal and "inf", and yields 0 when none
    // does.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text, nullptr, cLocale);
}

bool FitsInt32(double d) { return std::isfinite(d) && d >= -2147483648.0 && d < 2147483648.0; }

// Text of the element's first child node; empty when it has none.
const char* FirstChildText(const tinyxml2::XMLElement& element) {
    const tinyxml2::XMLNode* child = element.FirstChild();
    if (child == nullptr || child->Value() == nullptr) return "";
    return child->Value();
}

// Any '.' keeps the value a double, so "7.0" stays Double 7.0, and "0x1.8" is a double too.
CallArgument ParseNumber(const char* text) {
    const double d = CLocaleAtof(text);
    if (std::string(text).find('.') != std::string::npos) return CallArgument::FromDouble(d);
    // Integral values within the 32-bit range are integers; the rest stay doubles.
    if (FitsInt32(d) && std::trunc(d) == d) return CallArgument::FromInt(static_cast<std::int32_t>(d));
    return CallArgument::FromDouble(d);
}

// Counts element levels including this element itself, so a leaf is 1 and an arguments element
// holding one number is 2.
int ElementDepth(const tinyxml2::XMLElement& element) {
    int deepest = 0;
    for (const tinyxml2::XMLElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const int depth = ElementDepth(*child);
        if (depth > deepest) deepest = depth;
    }
    return deepest + 1;
}

}  // namespace

// Each factory starts from a default Null value and sets only the member for its kind. The other
// members keep their defaults, which operator== never looks at.
CallArgument CallArgument::FromInt(std::int32_t value) {
    CallArgument a;
    a.kind_ = Kind::Integer;
    a.integer_ = value;
    return a;
}

CallArgument CallArgument::FromDouble(double value) {
    CallArgument a;
    a.kind_ = Kind::Double;
    a.double_ = value;
    return a;
}

CallArgument CallArgument::FromText(std::string value) {
    CallArgument a;
    a.kind_ = Kind::String;
    a.text_ = std::move(value);
    return a;
}

CallArgument CallArgument::FromBool(bool value) {
    CallArgument a;
    a.kind_ = Kind::Boolean;
    a.boolean_ = value;
    return a;
}

CallArgument CallArgument::FromArray(CallArgumentList value) {
    CallArgument a;
    a.kind_ = Kind::Array;
    a.list_ = std::move(value);
    return a;
}

CallArgument CallArgument::FromObject(CallArgumentMap value) {
    CallArgument a;
    a.kind_ = Kind::Object;
    a.map_ = std::move(value);
    return a;
}

std::int32_t CallArgument::ToInt() const {
    if (kind_ == Kind::Integer) return integer_;
    if (kind_ == Kind::Double) {
        // The value is truncated before the range check, so -2147483648.5 truncates to -2147483648
        // and is accepted. NaN stays NaN under trunc and fails the check.
        const double truncated = std::trunc(double_);
        if (FitsInt32(truncated)) return static_cast<std::int32_t>(truncated);
        throw CallArgumentTypeError("number out of the integer range");
    }
    throw CallArgumentTypeError("not a number");
}

double CallArgument::ToDouble() const {
    if (kind_ == Kind::Double) return double_;
    // Every int32 converts to a double exactly. A boolean is not treated as a number.
    if (kind_ == Kind::Integer) return integer_;
    throw CallArgumentTypeError("not a number");
}

std::string CallArgument::ToString() const {
    if (kind_ != Kind::String) throw CallArgumentTypeError("not a string");
    return text_;
}

CallArgumentList CallArgument::ToArray() const {
    if (kind_ != Kind::Array) throw CallArgumentTypeError("not an array");
    // Returns a copy of the whole list, subtree included.
    return list_;
}

CallArgumentMap CallArgument::ToObject() const {
    if (kind_ != Kind::Object) throw CallArgumentTypeError("not an object");
    return map_;
}

bool CallArgument::ToBool() const {
    if (kind_ != Kind::Boolean) throw CallArgumentTypeError("not a boolean");
    return boolean_;
}

bool CallArgument::operator==(const CallArgument& other) const {
    // Kinds must match first, so Int 7 never equals Double 7.0. Doubles compare with ==, so a NaN
    // never equals itself.
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::Null: return true;
        case Kind::Boolean: return boolean_ == other.boolean_;
        case Kind::Integer: return integer_ == other.integer_;
        case Kind::Double: return double_ == other.double_;
        case Kind::String: return text_ == other.text_;
        case Kind::Array: return list_ == other.list_;
        case Kind::Object: return map_ == other.map_;
    }
    // Reached only for a kind value outside the enumerators.
    return false;
}

std::string EncodeXmlInteger(std::int32_t value) { return "<number>" + std::to_string(value) + "</number>"; }

std::string EncodeXmlDouble(double value) {
    char buffer[384];
    // Fixed notation with six decimals never depends on the locale. The largest double takes 309
    // integer digits, plus sign, point and six decimals, which is 317 characters, so it fits the
    // buffer. Values below 0.0000005 in magnitude are written as 0.000000. The point that is
    // always written makes ParseNumber read the value back as a double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return "<number>" + std::string(buffer, result.ptr) + "</number>";
}

std::string EncodeXmlBoolean(bool value) { return value ? "<boolean>true</boolean>" : "<boolean>false</boolean>"; }

std::string EncodeXmlNull() { return "<null/>"; }

std::string EncodeXmlString(const std::string& value) { return "<string>" + Escape(value) + "</string>"; }

std::string EncodeXmlArray(const CallArgumentList& list) {
    std::string out = "<array>";
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Ids are the item positions. The reader ignores them and takes items in document order.
        out += "<property id=\"" + std::to_string(i) + "\">" + EncodeXmlValue(list[i]) + "</property>";
    }
    return out + "</array>";
}

std::string EncodeXmlObject(const CallArgumentMap& map) {
    std::string out = "<object>";
    // std::map yields keys in sorted order, so {"y","x"} is written as x and then y. Keys are
    // escaped because they go inside a quoted attribute.
    for (const auto& [key, value] : map) {
        out += "<property id=\"" + Escape(key) + "\">" + EncodeXmlValue(value) + "</property>";
    }
    return out + "</object>";
}

std::string EncodeXmlValue(const CallArgument& value) {
    switch (value.kind()) {
        case CallArgument::Kind::Null: return EncodeXmlNull();
        // Each accessor is called only for its own kind, so none of them throws here.
        case CallArgument::Kind::Boolean: return EncodeXmlBoolean(value.ToBool());
        case CallArgument::Kind::Integer: return EncodeXmlInteger(value.ToInt());
        case CallArgument::Kind::Double: return EncodeXmlDouble(value.ToDouble());
        case CallArgument::Kind::String: return EncodeXmlString(value.ToString());
        case CallArgument::Kind::Array: return EncodeXmlArray(value.ToArray());
        case CallArgument::Kind::Object: return EncodeXmlObject(value.ToObject());
    }
    return EncodeXmlNull();
}

std::string BuildInvokeXml(const std::string& name, const std::string& arguments) {
    // The name sits in single quotes, and Escape turns any apostrophe into &apos;. The arguments
    // are inserted unescaped, so they must already be encoded values.
    return "<invoke name='" + Escape(name) + "' returntype=\"xml\"><arguments>" + arguments + "</arguments></invoke>";
}

CallArgument ParseXmlValue(const tinyxml2::XMLElement& element, int depthLeft) {
    // A value beyond the depth budget, or an element with an unknown name, reads as Null.
    if (depthLeft <= 0) return {};
    const std::string name = element.Name();
    if (name == "number") return ParseNumber(FirstChildText(element));
    if (name == "string") return CallArgument::FromText(FirstChildText(element));
    // Only the exact text "true" is true, so "True" reads as false.
    if (name == "boolean") return CallArgument::FromBool(std::string(FirstChildText(element)) == "true");
    if (name == "array") {
        CallArgumentList list;
        // Walks every child node in order and ignores ids. A property with no element inside
        // becomes Null, which keeps the positions in place.
        for (const tinyxml2::XMLNode* child = element.FirstChild(); child != nullptr; child = child->NextSibling()) {
            const tinyxml2::XMLElement* content =
                child->FirstChild() != nullptr ? child->FirstChild()->ToElement() : nullptr;
            list.push_back(content != nullptr ? ParseXmlValue(*content, depthLeft - 1) : CallArgument{});
        }
        return CallArgument::FromArray(std::move(list));
    }
    if (name == "object") {
        CallArgumentMap map;
        for (const tinyxml2::XMLElement* child = element.FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            const char* id = child->Attribute("id");
            // A property without an id is skipped, and for a duplicate id the first one wins.
            if (id == nullptr || map.count(id) != 0) continue;
            const tinyxml2::XMLElement* content =
                child->FirstChild() != nullptr ? child->FirstChild()->ToElement() : nullptr;
            map.emplace(id, content != nullptr ? ParseXmlValue(*content, depthLeft - 1) : CallArgument{});
        }
        return CallArgument::FromObject(std::move(map));
    }
    return {};
}

bool ParseInvokeXml(const std::string& text, CallArgumentList& arguments, std::string& name) {
    // The list is cleared first, so it is empty after any refusal. The name is set only on
    // success.
    arguments.clear();
    if (text.size() > kMaxInvokeText) return false;
    tinyxml2::XMLDocument document;
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) return false;
    const tinyxml2::XMLElement* invoke = document.FirstChildElement("invoke");
    if (invoke == nullptr) return false;
    const char* invokeName = invoke->Attribute("name");
    if (invokeName == nullptr) return false;
    const tinyxml2::XMLElement* list = invoke->FirstChildElement("arguments");
    if (list == nullptr) return false;
    // Each value level is an element and its property: refuse what the value
    // reader would cut off, rather than answer a request it only half read.
    if (ElementDepth(*list) > 2 * kMaxInvokeDepth) return false;
    for (const tinyxml2::XMLElement* child = list->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        arguments.push_back(ParseXmlValue(*child));
    }
    name = invokeName;
    return true;
}

}  // namespace KX_MT_Service
