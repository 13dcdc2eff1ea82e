#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The most characters of a thread name the system keeps.
inline constexpr std::size_t kMaxThreadNameLength = 15;

// Names the calling thread after its job, as `top -H` and debuggers show it;
// a longer name is cut to kMaxThreadNameLength characters.
void NameCurrentThread(const std::string& name);
// The calling thread's name; empty when it cannot be read.
std::string CurrentThreadName();

}  // namespace platform
