#pragma once

#include <cstdint>
#include <string>

#include "service/facade/UiReply.h"

namespace KX_MT_Service {

// The argument list of a "ui_command", as the gesture window server decodes it
// from the client's request: integers, doubles, texts and lists.
using UiArgument = UiReplyValue;
using UiArguments = UiReplyValues;

// Checked readers: false, with the output untouched, when the argument is of
// another kind. An integer is read as it is, a double truncated toward zero
// (false when it does not fit an int32).
bool ArgumentToInt(const UiArgument& argument, std::int32_t& value);
bool ArgumentToString(const UiArgument& argument, std::string& text);
bool ArgumentToArray(const UiArgument& argument, UiArguments& list);

}  // namespace KX_MT_Service
