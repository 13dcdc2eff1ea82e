/*
 * Checks ArchivePassword against an in-memory registry that holds string values only. The test
 * shows that only the exact hive, key and value name are consulted, and that an empty value gives
 * the default.
 */
#include "commonlib/archive/ArchivePassword.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "platform/registry/RegistryStore.h"

namespace KX_MT_Service {
namespace {

// Holds string values only, which is all the password reader asks for.
class StringRegistry : public platform::RegistryStore {
public:
    using Hive = platform::RegistryHive;

    // Every value kind except strings is absent, and every write other than SetString fails.
    std::optional<std::uint32_t> GetDword(Hive, const std::string&, const std::string&) const override { return std::nullopt; }
    std::optional<std::string> GetString(Hive hive, const std::string& key, const std::string& name) const override {
        // Values are looked up by the exact hive, key and name together.
        const auto found = strings_.find({hive, key, name});
        return found == strings_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::optional<std::vector<std::uint8_t>> GetBinary(Hive, const std::string&, const std::string&) const override {
        return std::nullopt;
    }
    bool SetDword(Hive, const std::string&, const std::string&, std::uint32_t) override { return false; }
    bool SetString(Hive hive, const std::string& key, const std::string& name, const std::string& value) override {
        strings_[{hive, key, name}] = value;
        return true;
    }
    bool SetBinary(Hive, const std::string&, const std::string&, const std::vector<std::uint8_t>&) override { return false; }
    bool DeleteValue(Hive, const std::string&, const std::string&) override { return false; }
    bool DeleteKey(Hive, const std::string&) override { return false; }
    bool KeyExists(Hive, const std::string&) const override { return false; }

private:
    std::map<std::tuple<Hive, std::string, std::string>, std::string> strings_;
};

// The same name under CurrentUser, or under another key, is ignored. An empty value still gives
// the default, and only a non-empty value at the exact place is returned.
TEST(ArchivePasswordTest, SettingOrDefault) {
    StringRegistry registry;
    EXPECT_EQ(ArchivePassword(registry), "47wqtFm3");

    registry.SetString(platform::RegistryHive::CurrentUser, "software\\korvex", "archive_password", "user");
    registry.SetString(platform::RegistryHive::LocalMachine, "software\\other", "archive_password", "other");
    EXPECT_EQ(ArchivePassword(registry), "47wqtFm3");

    registry.SetString(platform::RegistryHive::LocalMachine, "software\\korvex", "archive_password", "");
    EXPECT_EQ(ArchivePassword(registry), "47wqtFm3");

    registry.SetString(platform::RegistryHive::LocalMachine, "software\\korvex", "archive_password", "s3cret");
    EXPECT_EQ(ArchivePassword(registry), "s3cret");
}

}  // namespace
}  // namespace KX_MT_Service
