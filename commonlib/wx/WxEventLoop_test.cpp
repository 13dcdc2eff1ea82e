#include "commonlib/wx/WxEventLoop.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>

#include <thread>

#include "commonlib/wx/WxTestSupport.h"

namespace KX_MT_Service {
namespace {

// Dialogs inside each other's modal runs, and a quit from another thread (a
// signal's, a request's): every run ends with Cancel, innermost first, and a
// dialog shown after the quit does not wait for anybody.
TEST(WxEventLoopTest, QuitEndsEveryModalDialogAndLetsNoNewOneWait) {
    if (testing_wx::TestToolkit("wx_tests") == nullptr) GTEST_SKIP() << testing_wx::NoDisplayReason();
    WxEventLoop loop;
    auto* outer = new wxDialog(nullptr, wxID_ANY, "Outer");
    auto* inner = new wxDialog(nullptr, wxID_ANY, "Inner");
    std::vector<std::string> ends;
    std::thread quitter;
    loop.Post([&] {
        quitter = std::thread([&loop] { loop.Quit(); });
        ends.push_back("inner " + std::to_string(inner->ShowModal()));
    });
    ends.push_back("outer " + std::to_string(outer->ShowModal()));
    quitter.join();
    EXPECT_EQ(ends, (std::vector<std::string>{"inner " + std::to_string(wxID_CANCEL),
                                              "outer " + std::to_string(wxID_CANCEL)}));
    EXPECT_TRUE(loop.HasQuit());
    auto* later = new wxDialog(nullptr, wxID_ANY, "Later");
    EXPECT_EQ(later->ShowModal(), wxID_CANCEL);
    for (wxDialog* dialog : {outer, inner, later}) dialog->Destroy();
}

}  // namespace
}  // namespace KX_MT_Service
