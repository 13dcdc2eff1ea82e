#pragma once

#include <ostream>

namespace drvinst {

// The utility's only voice: messages reach the output only in verbose mode.
class VerbosePrinter {
public:
    explicit VerbosePrinter(std::ostream& out) : out_(out) {}

    void SetVerbose(bool verbose) { verbose_ = verbose; }
    bool Verbose() const { return verbose_; }

    void VerbosePrint(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    std::ostream& out_;
    bool verbose_ = false;
};

}  // namespace drvinst
