#pragma once

#include <cstdint>
#include <string>

#include "commonlib/detect/settings/ParserScreenKeys.h"
#include "commonlib/detect/settings/ParserSettings.h"

namespace tinyxml2 {
class XMLElement;
}

namespace KX_MT_Service {

// Fills `settings` and `screen` for the frame whose serial text is `serial` from
// the built-in parser configuration: the `parser` element first, then the one
// child of it named by the lower-cased serial or by its first 4, 3 or 2
// characters, which overrides key by key. `configName` names the configuration
// in log lines only. False, with a log line and nothing filled, when the text
// does not parse or has no `parser` element.
bool LoadParserSettings(ParserSettings& settings, const std::string& configName, ParserScreenKeys& screen,
                        const std::string& serial);
// The same from the configuration text `text`.
bool LoadParserSettingsFromText(const std::string& text, ParserSettings& settings, const std::string& configName,
                                ParserScreenKeys& screen, const std::string& serial);

// Reads one `parser` element or one per-frame child of it.
void ReadParserElement(ParserScreenKeys& screen, const tinyxml2::XMLElement& element, ParserSettings& settings);

// Smooth algorithm code of a name (any case); 0 for an unknown name.
std::int32_t ParseSmoothAlgorithmName(const char* name);

// Each reader is given the element that may hold its child element and does
// nothing when that child is absent.
void ReadResolutionSettings(const tinyxml2::XMLElement& parent, ParserSettings::Resolution& resolution);
void ReadFingerSettings(const tinyxml2::XMLElement& parent, ParserSettings::Finger& finger);
void ReadTrackerSettings(const tinyxml2::XMLElement& parent, TrackerSettings& tracker);
void ReadFilterMarginSettings(const tinyxml2::XMLElement& parent, ParserSettings::EdgeDistances& margin);
void ReadAssemblyMarginSettings(const tinyxml2::XMLElement& parent, ParserSettings::EdgeDistances& margin);
void ReadWidthHeightSmoothSettings(const tinyxml2::XMLElement& parent, ParserSettings::WidthHeightSmooth& smooth);
void ReadRetrieveTwoFingersSettings(const tinyxml2::XMLElement& parent,
                                    ParserSettings::RetrieveTwoFingers& retrieve);
void ReadIdleStateSettings(const tinyxml2::XMLElement& parent, ParserSettings::IdleState& idle);
void ReadDigitizerCalibrationSettings(const tinyxml2::XMLElement& parent,
                                      ParserSettings::DigitizerCalibration& calibration);
void ReadDigitizerInjectSettings(const tinyxml2::XMLElement& parent, ParserSettings::DigitizerInject& inject);
void ReadStrategyOnApplicationSettings(const tinyxml2::XMLElement& parent,
                                       std::map<std::string, std::int32_t>& strategies);
void ReadSinglePointOptimizeSettings(const tinyxml2::XMLElement& parent,
                                     ParserSettings::SinglePointOptimize& optimize);
void ReadPalmRejectorSettings(const tinyxml2::XMLElement& parent, ParserSettings::PalmRejector& rejector);
void ReadSmoothSettings(const tinyxml2::XMLElement& parent, ParserSettings::Smooth& smooth);
void ReadAntiJitterSettings(const tinyxml2::XMLElement& parent, ParserSettings::AntiJitter& antiJitter);
void ReadMergeBrokenBlobsSettings(const tinyxml2::XMLElement& parent, ParserSettings::MergeBrokenBlobs& merge);
void ReadMarginSettings(const tinyxml2::XMLElement& parent, ParserSettings::Margin& margin);

}  // namespace KX_MT_Service
