#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace KX_MT_Service {

// Cuts a byte stream into NUL-terminated text messages. The unterminated tail
// is kept for the next chunk; a tail longer than the limit means the peer never
// ends its message, and the stream is refused.
class MessageSplitter {
public:
    static constexpr std::size_t kDefaultMaxMessage = 64 * 1024;

    explicit MessageSplitter(std::size_t maxMessage = kDefaultMaxMessage) : maxMessage_(maxMessage) {}

    // Appends the complete messages of `data` (NULs removed) to `messages`, in
    // order. False when a message outgrew the limit; the buffer is then emptied.
    bool Feed(const char* data, std::size_t length, std::vector<std::string>& messages);
    void Reset() { pending_.clear(); }
    std::size_t PendingSize() const { return pending_.size(); }

private:
    std::size_t maxMessage_;
    std::string pending_;
};

}  // namespace KX_MT_Service
