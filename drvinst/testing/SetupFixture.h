#pragma once

#include <filesystem>
#include <string>

#include "testing/FileTree.h"
#include "testing/TempDir.h"

namespace drvinst::setup_testing {

// A package whose INF lists one driver file.
inline const std::string kInf =
    "[Version]\nSignature=\"$Windows NT$\"\n[SourceDisksFiles]\nkxtouch.sys=1\n[Install]\nAddReg=Touch.Reg\n";
// Its repository folder: the INF's name and the CRC-32 of its bytes.
inline const std::string kRepositoryFolder = "system/DriverStore/FileRepository/a.inf_29844888";
// The last line of every run.
inline const std::string kPrompt = "press any key to exit...";

// A system root and a program folder holding "a.inf" and its driver file.
struct SetupFolders {
    SetupFolders() {
        testing_support::WriteBytes(program.path() / "a.inf", kInf);
        testing_support::WriteBytes(program.path() / "kxtouch.sys", "driver");
    }

    std::filesystem::path Root() const { return root.path(); }
    std::string RootText() const { return root.path().string(); }

    // `text` with every occurrence of the root replaced by "<root>".
    std::string WithRootNamed(std::string text) const {
        const std::string rootText = RootText();
        for (std::size_t at = text.find(rootText); at != std::string::npos; at = text.find(rootText, at)) {
            text.replace(at, rootText.size(), "<root>");
        }
        return text;
    }

    testing_support::TempDir root;
    testing_support::TempDir program;
};

}  // namespace drvinst::setup_testing
