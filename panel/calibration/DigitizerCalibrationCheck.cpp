/*
 * Lists the conflicting digitizer matrices and asks a single question covering all of them. Only
 * after a Yes does it reset each matrix to the identity. A failed reset is logged and the loop
 * goes on to the next matrix.
 */
#include "panel/calibration/DigitizerCalibrationCheck.h"

namespace KX_MT_Service {

void DigitizerCalibrationCheck::Run() {
    const std::vector<platform::DeviceMatrix> found = matrices_.Conflicting();
    // Nothing is asked when no matrix conflicts, and a No answer leaves every matrix as it was.
    if (found.empty() || !questions_.AskYesNo(kResetDigitizerCaption, kResetDigitizerText)) return;
    for (const platform::DeviceMatrix& matrix : found) {
        if (!matrices_.ResetToIdentity(matrix)) {
            logError_(" reset of the " + matrix.property + " of \"" + matrix.deviceName + "\" failed\n");
        }
    }
}

}  // namespace KX_MT_Service
