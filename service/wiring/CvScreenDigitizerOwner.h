#pragma once

#include "commonlib/detect/screen/CCvScreen.h"
#include "service/screen/digitizer/IDigitizerDevice.h"

namespace KX_MT_Service {

// Lets a digitizer that lets its screen go take itself out of the screen's
// point records.
class CvScreenDigitizerOwner final : public IDigitizerOwner {
public:
    explicit CvScreenDigitizerOwner(CCvScreen& screen) : screen_(screen) {}
    void ResetDigitizer() override { screen_.Output().SetDigitizer(nullptr); }

private:
    CCvScreen& screen_;
};

}  // namespace KX_MT_Service
