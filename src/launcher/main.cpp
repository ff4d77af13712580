/*
 * Passes the arguments after the program path to runBridge and returns its exit code.
 */
#include <string>
#include <vector>

#include "launcher/GWLauncher.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return gw::bridge::runBridge(arguments);
}
