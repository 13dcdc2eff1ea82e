#pragma once

namespace KX_MT_Service {

// The built-in default configuration: the same text as the shipped "config.xml".
// It is never written to disk by the service; it is the fall-back source of the
// gesture server options and the TUIO list.
extern const char* const kDefaultConfigText;

}  // namespace KX_MT_Service
