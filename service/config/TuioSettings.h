#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tinyxml2.h>

namespace KX_MT_Service {

struct TuioTarget {
    std::int32_t kind = 0;  // 1 tcp, 2 udp, 0 other
    std::string host;
    std::int32_t port = 0;
    bool operator==(const TuioTarget&) const = default;
};

struct TuioOptions {
    std::vector<TuioTarget> targets;
    bool tuioSupport = false;
    bool flashTuioSupport = false;
    bool operator==(const TuioOptions&) const = default;
};

// Where touch data comes from: the frames (0), a TUIO input (1) or OS touch input (2).
struct TouchDataSource {
    std::int32_t kind = 0;
    std::vector<TuioTarget> clients;
    std::string serial;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const TouchDataSource&) const = default;
};

// Reads the `tuio` section of a source (a path or XML text); 0, or -1 when the
// source cannot be read or has no `tuio` section.
int LoadTuioSettings(const std::string& source, TuioOptions& options);
// 0, or -1 (target untouched) when `type`, `host` or a valid `port` is missing.
int ParseTuioServer(const tinyxml2::XMLElement& element, TuioTarget& target);
// Appends every complete `server` child of `element`.
void ReadTuioServers(const tinyxml2::XMLElement& element, std::vector<TuioTarget>& targets);
// 0, or -1 when `type` is missing.
int ParseTouchDataSource(const tinyxml2::XMLElement& element, TouchDataSource& source);
// Reads a `hardware` element: replaces serial, width and height only when
// `serial` is present and `x` and `y` are present and non-zero.
void ReadHardwareSize(const tinyxml2::XMLElement& hardware, TouchDataSource& source);

}  // namespace KX_MT_Service
