/*
 * Wraps the pthread name calls, cutting names so over-long ones are not refused.
 */
#include "platform/thread/ThreadName.h"

#include <pthread.h>

namespace platform {

void NameCurrentThread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, kMaxThreadNameLength).c_str());
}

std::string CurrentThreadName() {
    // Fifteen characters plus the terminator.
    char name[kMaxThreadNameLength + 1] = "";
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
    return name;
}

}  // namespace platform
