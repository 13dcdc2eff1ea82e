#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

namespace KX_MT_Service {

class CallArgument;
using CallArgumentList = std::vector<CallArgument>;
using CallArgumentMap = std::map<std::string, CallArgument>;

// Raised by the accessors of `CallArgument` when the kind does not fit; the
// request handlers treat it as a malformed request.
class CallArgumentTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One argument of an invoke message: null, boolean, integer, double, string,
// array or object (kinds 0 to 6). Copies are deep.
class CallArgument {
public:
    enum class Kind { Null = 0, Boolean = 1, Integer = 2, Double = 3, String = 4, Array = 5, Object = 6 };

    CallArgument() = default;

    static CallArgument FromInt(std::int32_t value);
    static CallArgument FromDouble(double value);
    static CallArgument FromText(std::string value);
    static CallArgument FromBool(bool value);
    static CallArgument FromArray(CallArgumentList value);
    static CallArgument FromObject(CallArgumentMap value);

    Kind kind() const { return kind_; }

    // A double is truncated toward zero; one that is not a number or lies
    // outside the 32-bit range is a type error, as is any other kind.
    std::int32_t ToInt() const;
    double ToDouble() const;
    std::string ToString() const;
    CallArgumentList ToArray() const;
    CallArgumentMap ToObject() const;
    bool ToBool() const;

    bool operator==(const CallArgument& other) const;

private:
    Kind kind_ = Kind::Null;
    bool boolean_ = false;
    std::int32_t integer_ = 0;
    double double_ = 0.0;
    std::string text_;
    CallArgumentList list_;
    CallArgumentMap map_;
};

// Texts and names are written with the five XML entities, so that a text from
// outside cannot break the message; plain text is written unchanged.
std::string EncodeXmlInteger(std::int32_t value);
// Six decimals, independent of the process locale.
std::string EncodeXmlDouble(double value);
std::string EncodeXmlBoolean(bool value);
std::string EncodeXmlNull();
std::string EncodeXmlString(const std::string& value);
std::string EncodeXmlArray(const CallArgumentList& list);
std::string EncodeXmlObject(const CallArgumentMap& map);
std::string EncodeXmlValue(const CallArgument& value);
std::string BuildInvokeXml(const std::string& name, const std::string& arguments);

// Limits on what a peer may send.
inline constexpr std::size_t kMaxInvokeText = 64 * 1024;
inline constexpr int kMaxInvokeDepth = 16;

// False (and no arguments) for a text that is too long, not well-formed, nested
// deeper than kMaxInvokeDepth, or lacks "invoke", its "name" or "arguments".
bool ParseInvokeXml(const std::string& text, CallArgumentList& arguments, std::string& name);
// Values nested deeper than `depthLeft` become null.
CallArgument ParseXmlValue(const tinyxml2::XMLElement& element, int depthLeft = kMaxInvokeDepth);

}  // namespace KX_MT_Service
