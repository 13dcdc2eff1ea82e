/*
 * Feeds decoded reports through one encoder to a writer made at the first valid report. A single
 * mutex keeps reports, writer creation and teardown from interleaving.
 */
#include "platform/digitizer/UinputDigitizerSink.h"

#include "platform/digitizer/DigitizerReports.h"

namespace platform {

UinputDigitizerSink::~UinputDigitizerSink() {
    std::lock_guard guard(lock_);
    // Without a writer nothing was ever written, so there is nothing to lift.
    if (!writer_) return;
    const std::vector<InputEventRecord> release = encoder_.ReleaseAll();
    if (!release.empty()) writer_->Write(release);
}

bool UinputDigitizerSink::OnFeatureReport(std::span<const std::uint8_t> report) {
    const DecodedDigitizerReport decoded = DecodeDigitizerReport(report);
    // Invalid reports are refused before locking and leave the encoder untouched.
    if (decoded.kind == DigitizerReportKind::Invalid) return false;
    std::lock_guard guard(lock_);
    // A failed factory leaves writer_ null, so the next report tries again.
    if (!writer_) writer_ = factory_();
    if (!writer_) return false;
    const std::vector<InputEventRecord> events =
        decoded.kind == DigitizerReportKind::Open ? encoder_.ReleaseAll() : encoder_.Encode(decoded.contacts);
    // An empty stream counts as success without any write.
    return events.empty() || writer_->Write(events);
}

}  // namespace platform
