#include "service/core/ControlProtocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KX_MT_Service {

bool PayloadReader::ReadInt32(std::int32_t& value) {
    std::span<const std::uint8_t> bytes;
    if (!ReadBytes(4, bytes)) {
        return false;
    }
    std::uint32_t raw = 0;
    for (std::size_t i = 0; i < 4; ++i) {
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
    for (std::size_t at = position_; at + 1 < payload_.size(); at += 2) {
        const auto unit = static_cast<char16_t>(payload_[at] | (payload_[at + 1] << 8));
        if (unit == u'\0') {
            position_ = at + 2;
            text = std::move(result);
            return true;
        }
        result.push_back(unit);
    }
    ok_ = false;
    return false;
}

bool PayloadReader::ReadBytes(std::size_t count, std::span<const std::uint8_t>& bytes) {
    if (!ok_ || payload_.size() - position_ < count) {
        ok_ = false;
        return false;
    }
    bytes = payload_.subspan(position_, count);
    position_ += count;
    return true;
}

MessageBuilder::MessageBuilder(std::string_view name) : data_(name.begin(), name.end()) {
    data_.push_back(0);
}

MessageBuilder& MessageBuilder::Int32(std::int32_t value) {
    const auto raw = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        data_.push_back(static_cast<std::uint8_t>(raw >> (8 * i)));
    }
    return *this;
}

MessageBuilder& MessageBuilder::WideString(const std::u16string& text) {
    for (const char16_t unit : text) {
        data_.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        data_.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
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

MessageBuilder BuildControlReplyHead(std::string_view name, const std::u16string& serial, std::int32_t value) {
    MessageBuilder reply(name);
    reply.WideString(serial).Int32(value);
    return reply;
}

std::array<std::uint8_t, kVersionBlockSize> MakeVersionBlock() {
    std::array<std::uint8_t, kVersionBlockSize> block{};
    const std::int32_t fields[] = {20, 4, 1308, 1, 9172};
    std::size_t at = 0;
    for (const std::int32_t field : fields) {
        const auto raw = static_cast<std::uint32_t>(field);
        for (std::size_t i = 0; i < 4; ++i) {
            block[at++] = static_cast<std::uint8_t>(raw >> (8 * i));
        }
    }
    return block;
}

std::vector<std::uint8_t> BuildVersionReply() {
    return MessageBuilder("GetVersion").Bytes(MakeVersionBlock()).Data();
}

std::vector<std::uint8_t> BuildParamReply(const ServiceSettings& settings) {
    return MessageBuilder("GetParam").Bytes(PackSettings(settings)).Zeros(kParamReplyPadding).Data();
}

WireMatrix ReadWireMatrix(std::span<const std::uint8_t, 128> bytes) {
    WireMatrix matrix{};
    std::memcpy(matrix.data(), bytes.data(), bytes.size());
    return matrix;
}

bool AllFinite(const WireMatrix& matrix) {
    return std::all_of(matrix.begin(), matrix.end(), [](double value) { return std::isfinite(value); });
}

}  // namespace KX_MT_Service
