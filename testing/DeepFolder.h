#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/files/ConfinedFolder.h"

namespace testing_support {

// A chain of folders below the folder `top` whose path is longer than
// `length` characters, longer than the kernel takes in a path. Made and
// removed one folder at a time through descriptors, as no call by path can
// reach it; removed with what it holds when the object goes, if Remove has not
// done so already.
class DeepFolder {
public:
    DeepFolder(const std::string& top, std::size_t length) : top_(top) {
        platform::ConfinedFolder::Failure failure;
        std::optional<platform::ConfinedFolder> folder =
            platform::ConfinedFolder::Open(top_, "", platform::ConfinedFolder::Make::No, failure);
        const std::string part(kPartLength, 'd');
        while (folder && folder->Path().size() <= length) {
            folder = folder->Open(part, platform::ConfinedFolder::Make::Yes, failure);
        }
        if (folder) path_ = folder->Path();
    }
    ~DeepFolder() { Remove(); }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    // The deepest folder; empty when the chain could not be made.
    const std::string& Path() const { return path_; }

    // Removes the chain and everything in it; true when it is gone.
    bool Remove() const {
        platform::ConfinedFolder::Failure failure;
        const std::optional<platform::ConfinedFolder> top =
            platform::ConfinedFolder::Open(top_, "", platform::ConfinedFolder::Make::No, failure);
        return top && top->RemoveTree(std::string(kPartLength, 'd'));
    }

private:
    static constexpr std::size_t kPartLength = 200;

    std::string top_;
    std::string path_;
};

}  // namespace testing_support
