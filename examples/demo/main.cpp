// Demo of the run time, written against the public front end only.
// Exit status: 0 for a failure-free run, 1 otherwise, 2 for bad options.

#include <iostream>
#include <string>

#include "demooptions.hpp"

int main(int argc, char** argv) {
    std::string error;
    const auto opts = demo::ParseOptions(argc, argv, error);
    if (!opts) {
        std::cerr << "demo: " << error << "\n" << demo::Usage(argc > 0 ? argv[0] : "demo");
        return 2;
    }
    // The front end does not offer the framework start yet: nothing was run.
    std::cerr << "demo: not available: this build of the front end cannot start the framework\n";
    return 1;
}
