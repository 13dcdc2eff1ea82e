/*
 * Encodes and decodes control-link fields in their little-endian wire form. PayloadReader walks a
 * borrowed span with one cursor and a sticky ok flag, so every read fails the same way once one
 * has failed. MessageBuilder appends the name and then each field to its own vector, in call
 * order.
 */
#include "commonlib/control/ControlMessage.h"

#include <bit>

namespace KX_MT_Service {

bool PayloadReader::ReadInt32(std::int32_t& value) {
    std::span<const std::uint8_t> bytes;
    // ReadBytes does the bounds check and sets the failure flag, so a short payload leaves value
    // untouched.
    if (!ReadBytes(4, bytes)) {
        return false;
    }
    std::uint32_t raw = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Byte i carries bits 8i to 8i+7: bytes 07 00 00 00 give 7, and FF FF FF FF give -1 after
        // the cast.
        raw |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    value = static_cast<std::int32_t>(raw);
    return true;
}

bool PayloadReader::ReadWideString(std::u16string& text) {
    if (!ok_) {
        return false;
    }
    std::u16string result;
    // Scans in pairs from the cursor; an odd last byte can never start a unit, so a text that
    // reaches it fails.
    for (std::size_t at = position_; at + 1 < payload_.size(); at += 2) {
        const auto unit = static_cast<char16_t>(payload_[at] | (payload_[at + 1] << 8));
        if (unit == u'\0') {
            // The cursor moves past the terminator, so the next field starts right after it.
            position_ = at + 2;
            text = std::move(result);
            return true;
        }
        result.push_back(unit);
    }
    // No terminator lies within the payload: the cursor stays put and every later read fails.
    ok_ = false;
    return false;
}

bool PayloadReader::ReadBytes(std::size_t count, std::span<const std::uint8_t>& bytes) {
    // Comparing the bytes left with count, instead of adding count to the cursor, cannot overflow,
    // so even a count of SIZE_MAX is refused like any other count that is too large.
    if (!ok_ || payload_.size() - position_ < count) {
        ok_ = false;
        return false;
    }
    bytes = payload_.subspan(position_, count);
    position_ += count;
    return true;
}

MessageBuilder::MessageBuilder(std::string_view name) : data_(name.begin(), name.end()) {
    // The NUL separates the command name from the payload.
    data_.push_back(0);
}

MessageBuilder& MessageBuilder::Int32(std::int32_t value) {
    const auto raw = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        data_.push_back(static_cast<std::uint8_t>(raw >> (8 * i)));
    }
    return *this;
}

MessageBuilder& MessageBuilder::Double(double value) {
    const auto raw = std::bit_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < 8; ++i) {
        data_.push_back(static_cast<std::uint8_t>(raw >> (8 * i)));
    }
    return *this;
}

MessageBuilder& MessageBuilder::WideString(const std::u16string& text) {
    for (const char16_t unit : text) {
        data_.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        data_.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    // Two zero bytes end the text, as ReadWideString expects.
    data_.push_back(0);
    data_.push_back(0);
    return *this;
}

MessageBuilder& MessageBuilder::Bytes(std::span<const std::uint8_t> bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
}

MessageBuilder& MessageBuilder::Zeros(std::size_t count) {
    data_.insert(data_.end(), count, 0);
    return *this;
}

}  // namespace KX_MT_Service
