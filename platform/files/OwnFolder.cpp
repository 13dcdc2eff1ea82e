/*
 * Checks a folder's stat against an OwnFolderRule in a fixed order: owner first, then forbidden
 * write bits, then any other forbidden bit.
 */
#include "platform/files/OwnFolder.h"

#include <unistd.h>

namespace platform {

ConfinedFolder::Refusal RefusalOf(const struct stat& info, OwnFolderRule rule) {
    if (info.st_uid != ::geteuid() && !(rule.rootMayOwn && info.st_uid == 0)) {
        return ConfinedFolder::Refusal::OtherOwner;
    }
    // Only forbidden write bits count here: under kClosedFolder a 0750 folder gives
    // OthersMayEnter, not OthersMayWrite.
    if ((info.st_mode & rule.forbiddenModeBits & (S_IWGRP | S_IWOTH)) != 0) {
        return ConfinedFolder::Refusal::OthersMayWrite;
    }
    if ((info.st_mode & rule.forbiddenModeBits) != 0) return ConfinedFolder::Refusal::OthersMayEnter;
    return ConfinedFolder::Refusal::NoRefusal;
}

}  // namespace platform
