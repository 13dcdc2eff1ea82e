#pragma once

#include <string>
#include <vector>

#include "platform/input/CursorControl.h"

namespace platform {

// Records the calls, in order ("hide", "restore").
class FakeCursorControl final : public CursorControl {
public:
    std::vector<std::string> calls;
    bool hidden = false;

    void HideSystemCursors() override {
        calls.emplace_back("hide");
        hidden = true;
    }
    void RestoreSystemCursors() override {
        calls.emplace_back("restore");
        hidden = false;
    }
};

}  // namespace platform
