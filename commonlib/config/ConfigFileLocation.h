#pragma once

#include <string>

namespace KX_MT_Service {

// The caption of the box that tells of a configuration file that could not be read.
inline constexpr const char* kConfigureFileErrorCaption = "Configure File Error";

// Where "config.xml" is read and saved. The program folder holds the shipped
// default, which is read-only once installed; what a user changes is saved to
// the user's own copy, and every reader takes that copy once it exists. The
// first save writes the whole document read from the default with the change
// in it, so the copy starts as the default plus what the user changed.
class ConfigFileLocation {
public:
    // One file that is both read and saved (a plain path converts to it).
    ConfigFileLocation(std::string path);
    ConfigFileLocation(const char* path) : ConfigFileLocation(std::string(path)) {}
    ConfigFileLocation(std::string shipped, std::string user);

    // "config.xml" in the program folder, and the user's copy: the file named
    // by $KORVEX_USER_CONFIG, else config.xml in the user's settings folder
    // ($XDG_CONFIG_HOME/korvex, by default ~/.config/korvex); without a home
    // folder, the shipped file alone.
    static ConfigFileLocation ForThisUser();
    // The same with the program folder `programFolder` (ending with '/').
    static ConfigFileLocation ForThisUser(const std::string& programFolder);

    // What Read found: the file's text and where it lies (for messages).
    struct Text {
        std::string path;
        std::string text;
        // Why the file could not be read (logged); empty when it was.
        std::string error;
        // When the user's copy could not be read or is no configuration and the
        // shipped default was read in its place: "<copy> <problem>", the problem
        // one of "does not parse (<error> at line <n>)", "is empty", "has the
        // root element <x>, not <multitouch>", "cannot be read (<why>)", "is a
        // folder, not a regular file" (or a pipe, a device, a socket), "is a link
        // that is not followed (<why>)" (PassedOverNotice says the rest).
        std::string userCopyPassedOver;
    };
    // The user's copy when it exists, else the shipped default, read whole
    // when it is a regular file of at most kMaxConfigFileBytes (ConfigValues.h).
    // The copy in the user's settings folder is taken only when that folder
    // passes OpenUserConfigFolder's checks (PrivateFolders.h; a refusal is said
    // once) and is read through the folder's descriptor, as it is saved, never
    // by its path, which may be longer than the kernel opens. A link there is
    // the user's choice: it is followed where FollowOwnLink (LinkedFile.h)
    // finds it safe, and read as the copy. A text that a configuration source
    // would take for a path (IsConfigSourcePath) is no document and is not
    // read, so that no reader goes to another file.
    // A user's copy that cannot be read, does not parse as XML or has another
    // root than `multitouch`, and anything else at its name (a folder, a pipe,
    // a link that is not followed) never turns the program's settings off: the
    // shipped default is read in its place, and the program says once on
    // standard error which file, what is wrong and what to do (PassedOverNotice).
    Text Read() const;
    // Where every save goes.
    const std::string& SavePath() const { return user_; }
    const std::string& ShippedPath() const { return shipped_; }
    // Replaces the user's copy with `text` atomically. In the user's settings
    // folder the folders are made 0700 and checked, and a new copy is 0600;
    // a link there that FollowOwnLink finds safe stays: the file it leads to
    // is replaced, by a new copy made beside it; any other link, a folder, a
    // pipe or a device at the copy's name is never replaced. A file named
    // elsewhere keeps the usual modes, the folders above it made 0700 when
    // missing. False with `error` when it cannot be saved.
    bool Save(const std::string& text, std::string* error) const;

private:
    // The file at `path` as it is.
    static Text ReadNamed(const std::string& path);
    // The user's copy: whether something stands at its name, its text, and
    // what is wrong with it where it cannot be read.
    struct UserCopy {
        bool there = false;
        Text file;
        std::string problem;
    };
    UserCopy ReadUserCopy() const;

    std::string shipped_;
    std::string user_;
    // The copy lies in the user's settings folder.
    bool inSettingsFolder_ = false;
};

// What a program says of a user's copy that Read passed over (`file` has
// userCopyPassedOver): what failed, what was done, what to do; one line for
// standard error, or three paragraphs for a box.
enum class NoticeLayout { Line, Box };
std::string PassedOverNotice(const ConfigFileLocation::Text& file, NoticeLayout layout);

}  // namespace KX_MT_Service
