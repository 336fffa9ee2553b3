#pragma once

// Checks shared by the child-process tests: children of this process
// (zombies included) and token blocks this process left in /dev/shm (a block
// named for this process's ID that was there before the program started is
// not one of them).

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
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

// Blocks in /dev/shm named for this process's ID.
inline std::set<std::string> BlocksNamedForThisID() {
    std::set<std::string> res;
    const std::string pfx = "trtet_" + std::to_string(::getpid()) + "_";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(pfx, 0) == 0) res.insert(n);
    }
    return res;
}

// Those there when the program started: left by an earlier process that had
// the same ID, never made by this one.
inline const std::set<std::string> gBlocksOfAnEarlierProcess = BlocksNamedForThisID();

// Blocks this process made and left in /dev/shm.
inline std::vector<std::string> OwnBlocks() {
    std::vector<std::string> res;
    for (const auto& n : BlocksNamedForThisID()) {
        if (!gBlocksOfAnEarlierProcess.contains(n)) res.push_back(n);
    }
    return res;
}

}  // namespace trte::xproctest
