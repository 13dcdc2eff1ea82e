#include <string>
#include <vector>

#include "diagtool/app/ScopewellApp.h"
#include "diagtool/ui/wx/WxScopewellUi.h"

int main(int argc, char** argv) {
    scopewell::CScopewellApp app;
    return app.InitInstance(std::vector<std::string>(argv + 1, argv + argc), scopewell::RunWindowedTool);
}
