/*
 * Formats feature reports as hex lines and appends them to a shared log file, with one locked
 * write and flush per report.
 */
#include "platform/digitizer/DigitizerReportLog.h"

#include <cerrno>

namespace platform {

std::string HexLine(std::span<const std::uint8_t> report) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string line;
    line.reserve(report.size() * 2);
    for (const std::uint8_t byte : report) {
        line.push_back(kDigits[byte >> 4]);
        line.push_back(kDigits[byte & 0x0F]);
    }
    return line;
}

std::shared_ptr<DigitizerReportLog> DigitizerReportLog::Open(const std::string& path, int& error) {
    // Mode "a" appends after what the file already holds; the glibc "e" flag opens the file with
    // O_CLOEXEC.
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) {
        // Falls back to EIO so that a null result never comes with an error of 0.
        error = errno != 0 ? errno : EIO;
        return nullptr;
    }
    error = 0;
    return std::make_shared<DigitizerReportLog>(FilePtr(file));
}

bool DigitizerReportLog::OnFeatureReport(std::span<const std::uint8_t> report) {
    // The line is built before the lock is taken, so only the write and flush are serialized.
    const std::string line = HexLine(report) + '\n';
    std::lock_guard guard(lock_);
    // Flushed per line so that a reader (or a crash) sees every report written so far.
    return std::fwrite(line.data(), 1, line.size(), file_.get()) == line.size() && std::fflush(file_.get()) == 0;
}

}  // namespace platform
