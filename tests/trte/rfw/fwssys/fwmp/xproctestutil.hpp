#pragma once

// Checks shared by the child-process tests: children of this process
// (zombies included) and token blocks this process left in /dev/shm.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace trte::xproctest {

inline std::set<pid_t> Children() {
    std::set<pid_t> res;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream f(t.path() / "children");
        pid_t p;
        while (f >> p) res.insert(p);
    }
    return res;
}

inline std::vector<std::string> OwnBlocks() {
    std::vector<std::string> res;
    const std::string pfx = "trtet_" + std::to_string(::getpid()) + "_";
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string n = e.path().filename().string();
        if (n.rfind(pfx, 0) == 0) res.push_back(n);
    }
    return res;
}

}  // namespace trte::xproctest
