#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/digitizer/DigitizerReportSink.h"
#include "platform/digitizer/InputEventWriter.h"
#include "platform/digitizer/MultitouchEncoder.h"

namespace platform {

// Presents one virtual digitizer as a multitouch input device. The device is
// made at the first report; an open report starts from a clean state, lifting
// any contact a previous user left down.
class UinputDigitizerSink final : public DigitizerReportSink {
public:
    using WriterFactory = std::function<std::unique_ptr<InputEventWriter>()>;

    explicit UinputDigitizerSink(WriterFactory factory) : factory_(std::move(factory)) {}
    ~UinputDigitizerSink() override;

    bool OnFeatureReport(std::span<const std::uint8_t> report) override;

private:
    std::mutex lock_;
    WriterFactory factory_;
    std::unique_ptr<InputEventWriter> writer_;
    MultitouchEncoder encoder_;
};

}  // namespace platform
