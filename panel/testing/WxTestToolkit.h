#pragma once

#include "commonlib/wx/WxTestSupport.h"

namespace KX_MT_Service::panel_testing {

// The panel's test toolkit; see testing_wx::TestToolkit.
inline WxToolkit* TestToolkit() { return testing_wx::TestToolkit("panel"); }

using testing_wx::Click;
using testing_wx::NoDisplayReason;

}  // namespace KX_MT_Service::panel_testing
