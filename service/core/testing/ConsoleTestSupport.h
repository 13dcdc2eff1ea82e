#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/digitizer/DigitizerReports.h"

// What the tests that run the service as a process read back from it.
namespace KX_MT_Service::core_testing {

// A loopback port of the socket type (SOCK_DGRAM, SOCK_STREAM) that was free a moment ago.
inline int FreeLoopbackPort(int type) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The whole file; empty when it cannot be read.
inline std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The reports of a digitizer log: one report a line, in hex.
inline std::vector<platform::DecodedDigitizerReport> DecodeReportLines(const std::string& text) {
    std::vector<platform::DecodedDigitizerReport> reports;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        }
        reports.push_back(platform::DecodeDigitizerReport(bytes));
    }
    return reports;
}

}  // namespace KX_MT_Service::core_testing
