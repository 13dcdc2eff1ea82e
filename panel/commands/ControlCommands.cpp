/*
 * Builds each panel command as a byte message with MessageBuilder: the command name, then the
 * arguments in a fixed order. Most commands use one of three layouts, built by the local helpers:
 * serial only, serial and integer, or path, serial and integer. The transform, multi-display and
 * single-screen commands write their records element by element. Only the multi-display encoder
 * can refuse, and it returns nothing when there are no cells or the message outgrows
 * kControlMessageCapacity.
 */
#include "panel/commands/ControlCommands.h"

#include "commonlib/control/ControlMessage.h"

namespace KX_MT_Service {
namespace {

// This is the leading size field of the transform record: two int32 values plus 16 doubles make 4
// + 4 + 128 = 136 bytes.
constexpr std::int32_t kTransformRecordSize = 136;

// The name is followed by the serial as a NUL-terminated UTF-16 text. For example, Rescale with
// u"S9z" is 8 + 8 = 16 bytes.
ControlMessage SerialOnly(const char* name, const std::u16string& serial) {
    return MessageBuilder(name).WideString(serial).Data();
}

ControlMessage SerialAndInt(const char* name, const std::u16string& serial, std::int32_t value) {
    return MessageBuilder(name).WideString(serial).Int32(value).Data();
}

// The path comes before the serial. Each text carries its own terminator, so an empty text still
// adds two bytes.
ControlMessage PathSerialAndInt(const char* name, const std::u16string& path, const std::u16string& serial,
                                std::int32_t value) {
    return MessageBuilder(name).WideString(path).WideString(serial).Int32(value).Data();
}

}  // namespace

ControlMessage EncodeGetVersion() { return MessageBuilder("GetVersion").Data(); }

ControlMessage EncodeGetParam() { return MessageBuilder("GetParam").Data(); }

ControlMessage EncodeSetParam(const ServiceSettings& settings) {
    // The packed settings record follows the name as raw bytes.
    return MessageBuilder("SetParam").Bytes(PackSettings(settings)).Data();
}

ControlMessage EncodeOpenUsb(const std::u16string& path, const std::u16string& serial, std::int32_t reason) {
    return PathSerialAndInt("OpenUSB", path, serial, reason);
}

ControlMessage EncodeCloseUsb(const std::u16string& serial, std::int32_t reason) {
    return SerialAndInt("CloseUSB", serial, reason);
}

ControlMessage EncodeGetHardwareProperty() { return MessageBuilder("GetHardwareProperty").Data(); }

ControlMessage EncodeSetTrans(const std::array<double, 16>& matrix) {
    MessageBuilder message("SetTrans");
    // With the 9-byte name this makes 9 + 136 = 145 bytes.
    message.Int32(kTransformRecordSize).Int32(0);
    for (const double element : matrix) message.Double(element);
    return message.Data();
}

std::optional<ControlMessage> EncodeSetMultiDisplayScreenTrans(std::span<const MultiDisplayCell> cells) {
    if (cells.empty()) return std::nullopt;
    MessageBuilder message("SetMultiDisplayScreenTrans");
    // The count comes first, and each cell that follows is 40 bytes: row, column and eight point
    // int32 values.
    message.Int32(static_cast<std::int32_t>(cells.size()));
    for (const MultiDisplayCell& cell : cells) {
        message.Int32(cell.row).Int32(cell.column);
        for (const std::int32_t coordinate : cell.points) message.Int32(coordinate);
    }
    // The whole message is built before the size check. The 31-byte head is 27 bytes of name and 4
    // of count, so 101 cells take 4071 bytes.
    if (message.Data().size() > kControlMessageCapacity) return std::nullopt;
    return message.Data();
}

// The layout is serial, row, column, 16 matrix doubles, 4 rectangle doubles and the digitizer id.
// The record part is 4 + 4 + 128 + 32 = 168 bytes.
ControlMessage EncodeSetSingleScreenCfg(const std::u16string& serial, const ScreenCalibrationRecord& record,
                                        std::int32_t digitizerId) {
    MessageBuilder message("SetSingleScreenCfg");
    message.WideString(serial).Int32(record.row).Int32(record.column);
    for (const double element : record.matrix) message.Double(element);
    for (const double edge : record.rectangle) message.Double(edge);
    return message.Int32(digitizerId).Data();
}

ControlMessage EncodeOpenComposite(const std::u16string& path, const std::u16string& serial, std::int32_t reason) {
    return PathSerialAndInt("OpenComposite", path, serial, reason);
}

ControlMessage EncodeCloseComposite(const std::u16string& serial, std::int32_t reason) {
    return SerialAndInt("CloseComposite", serial, reason);
}

// follow is sent as one int32 after the name.
ControlMessage EncodeDisplayChanged(std::int32_t follow) {
    return MessageBuilder("DisplayChanged").Int32(follow).Data();
}

ControlMessage EncodeRescale(const std::u16string& serial) { return SerialOnly("Rescale", serial); }

ControlMessage EncodeQueryDevScaled(const std::u16string& serial) { return SerialOnly("QueryDevScaled", serial); }

ControlMessage EncodeUpdateScaledDev(const std::u16string& serial) { return SerialOnly("UpdateScaledDev", serial); }

ControlMessage EncodeSetDevHeight(const std::u16string& serial, std::int32_t height) {
    return SerialAndInt("SetDevHeight", serial, height);
}

ControlMessage EncodeQueryDevHeight(const std::u16string& serial) { return SerialOnly("QueryDevHeight", serial); }

// The name is lower case, and the message is only its four letters and the NUL.
ControlMessage EncodeQuit() { return MessageBuilder("quit").Data(); }

}  // namespace KX_MT_Service
