#pragma once

#include <cstdarg>
#include <string>

namespace KX_MT_Service {

// printf over a UTF-16 format, the way the wide printf of the original platform
// reads it: %s (and %ls) take a const char16_t*, %S (and %hs) a narrow UTF-8
// const char*, %c a UTF-16 unit, %% a percent sign; d i u x X o f F e E g G a A
// p with the flags, width, precision (also *) and hh h l ll z j t L modifiers
// take the argument type printf would. An unknown conversion is copied as text
// and takes no argument. Output stops growing at `limit` units.
std::u16string FormatWide(const char16_t* format, va_list args, std::size_t limit);

}  // namespace KX_MT_Service
