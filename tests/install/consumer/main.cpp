// Uses the installed public headers only.
#include "allheaders.hpp"

int main() {
    return static_cast<int>(tavrinrte::api::ERtePolicyID::eEnableAutoStop);
}
