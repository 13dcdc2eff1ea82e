// The main of every test program. Each runs with a state folder of its own,
// fresh and removed at the end, which the programs a test starts inherit: no
// test reads or writes the logs, traces or reports in the user's state
// folder. A test that needs a state folder of its own still sets one.
#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "testing/TempDir.h"

int main(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__)
    // A test program's own reports stay on its standard error, where ctest
    // keeps them under the test's name; the programs it starts write theirs
    // where ASAN_OPTIONS's log_path says (scripts/test.sh).
    __sanitizer_set_report_path("stderr");
#endif
    ::testing::InitGoogleTest(&argc, argv);
    const testing_support::TempDir state;
    // What a death test's child makes goes there and is removed with it.
    testing_support::TempDir children(testing_support::TempDir::Place::OthersMayPass);
    if (GTEST_FLAG_GET(internal_run_death_test).empty()) children.HoldChildrenFolders();
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    return RUN_ALL_TESTS();
}
