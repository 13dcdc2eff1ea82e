/*
 * Cuts each chunk at its NULs, adds each piece to the pending tail and moves the tail out as a
 * message at each NUL.
 */
#include "service/net/MessageSplitter.h"

#include <cstring>

namespace KX_MT_Service {

bool MessageSplitter::Feed(const char* data, std::size_t length, std::vector<std::string>& messages) {
    std::size_t start = 0;
    while (start < length) {
        const void* nul = std::memchr(data + start, '\0', length - start);
        const std::size_t end = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : length;
        // The limit is checked before appending: with a limit of 8, eight pending bytes plus one
        // more fail.
        if (pending_.size() + (end - start) > maxMessage_) {
            pending_.clear();
            return false;
        }
        pending_.append(data + start, end - start);
        if (!nul) break;
        messages.push_back(std::move(pending_));
        pending_.clear();
        start = end + 1;
    }
    return true;
}

}  // namespace KX_MT_Service
