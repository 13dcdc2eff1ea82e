#include <string>
#include <vector>

#include "panel/startup/PanelApp.h"

int main(int argc, char** argv) {
    return KX_MT_Service::RunPanel(std::vector<std::string>(argv + 1, argv + argc));
}
