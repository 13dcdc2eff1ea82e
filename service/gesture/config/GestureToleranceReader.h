#pragma once

#include <cstdint>
#include <string>

#include <tinyxml2.h>

#include "service/gesture/config/GestureThresholds.h"

namespace KX_MT_Service {

// Reads a `gesture_tolerance` element.
GestureToleranceConfig ReadGestureTolerance(const tinyxml2::XMLElement& tolerance, const std::string& source);
// Reads `gesture_tolerance` of a document given as a path or as XML text: 0
// (also when the element is missing), -1 when the source cannot be loaded or has
// no root element.
int ReadGestureConfiguration(const std::string& source, GestureToleranceConfig& config);

// Reads and applies a document; -1 changes nothing.
int ApplyGestureConfiguration(GestureThresholds& thresholds, const std::string& source);
int ApplyGestureConfiguration(const std::string& source);
// The process's physical size for a device; see GestureThresholds::SelectPhysicalSize.
// The size used also becomes the screen geometry's physical size.
void SelectGesturePhysicalSize(const std::string& serial, std::uint16_t& widthMm, std::uint16_t& heightMm);
void ResetGestureDelays();

}  // namespace KX_MT_Service
