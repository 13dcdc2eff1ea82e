#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "platform/digitizer/DigitizerReportSink.h"

namespace platform {

// Appends every report to a file as one line of lowercase hex bytes without
// separators. One log may serve several digitizers; lines never interleave.
class DigitizerReportLog final : public DigitizerReportSink {
public:
    // Null with `error` set to an errno value when the file cannot be opened.
    static std::shared_ptr<DigitizerReportLog> Open(const std::string& path, int& error);

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
    explicit DigitizerReportLog(FilePtr file) : file_(std::move(file)) {}
    DigitizerReportLog(const DigitizerReportLog&) = delete;
    DigitizerReportLog& operator=(const DigitizerReportLog&) = delete;

    bool OnFeatureReport(std::span<const std::uint8_t> report) override;

private:
    std::mutex lock_;
    FilePtr file_;
};

// The line DigitizerReportLog writes for a report, without the line end.
std::string HexLine(std::span<const std::uint8_t> report);

}  // namespace platform
