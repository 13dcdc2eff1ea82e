#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace KX_MT_Service {

// Messages on the control link: an ASCII command name, a NUL byte, then a
// payload of little-endian int32 values, UTF-16LE texts each ended by a 2-byte
// NUL, and fixed records. A reply repeats the command's name.
inline constexpr std::size_t kControlMessageCapacity = 4096;

// Reads the fields of one payload in order, never past the bytes received. Once
// a read fails every later read fails too, so a handler checks Ok() once.
class PayloadReader {
public:
    explicit PayloadReader(std::span<const std::uint8_t> payload) : payload_(payload) {}

    bool ReadInt32(std::int32_t& value);
    // A UTF-16LE text up to its 2-byte NUL, which must lie inside the payload.
    bool ReadWideString(std::u16string& text);
    bool ReadBytes(std::size_t count, std::span<const std::uint8_t>& bytes);

    bool Ok() const { return ok_; }
    std::size_t Remaining() const { return ok_ ? payload_.size() - position_ : 0; }

private:
    std::span<const std::uint8_t> payload_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

// Builds one message; text and numbers are appended in wire form.
class MessageBuilder {
public:
    explicit MessageBuilder(std::string_view name);
    MessageBuilder& Int32(std::int32_t value);
    // An IEEE double in its 8 little-endian bytes.
    MessageBuilder& Double(double value);
    MessageBuilder& WideString(const std::u16string& text);
    MessageBuilder& Bytes(std::span<const std::uint8_t> bytes);
    MessageBuilder& Zeros(std::size_t count);
    const std::vector<std::uint8_t>& Data() const { return data_; }

private:
    std::vector<std::uint8_t> data_;
};

}  // namespace KX_MT_Service
