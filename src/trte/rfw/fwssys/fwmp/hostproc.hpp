#pragma once

// Host process of a child: a thin layer over fork, exec, pid descriptors,
// waitid and signals with the calls the child-process connection makes
// (start, liveness, exit code, terminate, close), the process-wide start
// method, and the reaper of dropped children. Members may be called from any
// thread; one object's state sits under its own small mutex. Each child is
// waited for and signalled through a pid descriptor held from its start,
// never by its pid number, so a pid that other code reaped and the system
// gave again is never taken; no other child is ever waited for.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

enum class EProcStartMethod : std::int8_t {
    eFork = 0,   // the child is a copy of the parent and runs the fork entry
    eSpawn = 1,  // the child re-executes this program and runs a target registered by name
};

template <>
struct FwEnumTraits<EProcStartMethod> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EProcStartMethod, eFork),
        TRTE_FWENUM_MEMBER(EProcStartMethod, eSpawn),
    };
};
static_assert(fwenum::HasUniqueValues<EProcStartMethod>());

class HostProcess {
public:
    // What the child runs.
    struct Entry {
        // Fork: runs in the child, which it must end (_exit); returning ends
        // the child with 0, an exception with 1. It may start no thread and
        // take no lock another thread of the parent may have held.
        std::function<void()> forkEntry{};
        // Spawn: the registered name of the target and its one argument,
        // handed over serialised through an inherited socket.
        std::optional<std::string> spawnName{};
        std::function<Value()> spawnArg{};
    };

    // Argument marker of a re-executed child: argv[1]; argv[2] is the entry
    // name, argv[3] the number of the inherited descriptor.
    static constexpr const char* kSpawnMarker = "--trte-xproc-child";
    // Environment variable that marks a re-executed child until the child
    // takes its call; its value: "<descriptor>:<entry name>".
    static constexpr const char* kSpawnEnvVar = "TRTE_XPROC_SPAWNED";
    // Largest serialised argument a spawned child accepts.
    static constexpr std::size_t kMaxSpawnArgSize = 64u << 20;

    // name_ none gives a default name, "Process-<n>".
    HostProcess(Entry entry_, std::optional<std::string> name_, std::optional<EProcStartMethod> method_ = std::nullopt);
    // A child still unreaped is handed to the reaper.
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts the child once. Throws std::logic_error when started before or
    // closed, std::runtime_error when the child cannot be made (a spawned child
    // that does not take its argument within 10 s is killed and reaped).
    void start();
    const std::string& name() const { return name_; }
    EProcStartMethod startMethod() const { return method_; }
    // None before the start.
    [[nodiscard]] std::optional<pid_t> pid() const;
    // Reaps the child when it has ended (its exit status is kept).
    [[nodiscard]] bool is_alive();
    // Waits up to ms_ for the started child to end, without reaping it. True
    // when it has ended (or was reaped) within the bound, false after the
    // whole bound or, where wakeFd_ is a descriptor, once that one is readable.
    [[nodiscard]] bool AwaitEndFor(std::int64_t ms_, int wakeFd_ = -1) const;
    // None while running or not started, and when the exit status could not
    // be read (other code reaped the child first: the application waits for
    // any child, or ignores SIGCHLD); minus the signal number after a signal.
    [[nodiscard]] std::optional<int> exitcode();
    // SIGTERM, only while the child is not reaped (its pid is still reserved).
    void terminate();
    // SIGKILL, on the same terms.
    void kill();
    // Releases the object; throws std::logic_error while the child runs.
    void close();
    // Lets go of a child that still runs: the reaper reaps it once it ends,
    // and this object answers from then on as for a child that has ended
    // with no exit code known (no signal is sent to it any more).
    void _LetGo();
    // Whether a child let go still runs (false for one not let go). Reaps
    // nothing: the reaper does.
    [[nodiscard]] bool _isLetGoRunning();

    // Any thread. The start method of new host processes, and whether it has
    // changed since the first child of this process was started.
    static EProcStartMethod GetStartMethod();
    static void SetStartMethod(EProcStartMethod method_);
    // As SetStartMethod, but false (and nothing changed) once a child of this
    // process was started with another method: new children would then be
    // refused as made with a changed start method.
    [[nodiscard]] static bool TrySetStartMethod(EProcStartMethod method_);
    [[nodiscard]] static bool IsStartMethodChanged();

    // Any thread. Waits (without blocking) for every dropped child; answers
    // how many are still unreaped.
    static std::size_t _ReapDropped();
    // Any thread. Hands the pid descriptor of an unreaped child to the reaper,
    // which owns it from then on. The reaper's thread, started while it holds
    // children and ended once it holds none, reaps each when it ends (it
    // waits on their descriptors, each wait at most one second, and on a wake
    // of each hand-over).
    static void _HandToReaper(int pidfd_);
    // Any thread. Snapshot: the children the reaper holds.
    [[nodiscard]] static std::size_t _reaperHeld();
    // In a forked child: ends it with _exit(status_).
    [[noreturn]] static void _ExitChild(int status_);

    // In a re-executed child: the entry name and the argument, when argv
    // carries the marker; the caller runs the entry and ends the process.
    // A malformed hand-over ends the process with status 43. Call it on the
    // main thread before any other thread starts: it removes the child's
    // environment mark.
    struct SpawnedCall {
        std::string name;
        Value arg;
    };
    [[nodiscard]] static std::optional<SpawnedCall> _TakeSpawnedCall(int argc_, char** argv_);
    // In a re-executed child that never took its call (its main runs as a
    // parent's would): reads its hand-over to the end (at most 10 s, the
    // parent's bound for writing it), logs an urgent warning that names the
    // missing call and step_ (what the child reached), and ends the child at
    // once with the invalid-target status (42), read as failed by its parent;
    // it neither runs on nor starts a child of its own. Otherwise returns at
    // once. Holds no lock.
    static void _EndIfSpawnedNotEntered(const std::string& step_);

private:
    // Caller holds m_.
    void Poll_() TRTE_REQUIRES(m_);
    void StartFork_() TRTE_REQUIRES(m_);
    void StartSpawn_() TRTE_REQUIRES(m_);
    // Right after the fork: opens the child's pid descriptor. A child already
    // reaped elsewhere is ended with its end unknown; without a descriptor
    // the child is killed and std::system_error thrown.
    void HoldDescriptor_() TRTE_REQUIRES(m_);

    const Entry entry_;
    const std::string name_;
    const EProcStartMethod method_;
    mutable HostMutex m_;
    pid_t pid_ TRTE_GUARDED_BY(m_) = -1;
    // Held from the start until the child is reaped or let go.
    int pidfd_ TRTE_GUARDED_BY(m_) = -1;
    bool bReaped_ TRTE_GUARDED_BY(m_) = false;
    bool bClosed_ TRTE_GUARDED_BY(m_) = false;
    bool bLetGo_ TRTE_GUARDED_BY(m_) = false;  // handed to the reaper while running
    // A copy of the descriptor of a child let go, watched until it ends.
    int watchfd_ TRTE_GUARDED_BY(m_) = -1;
    // Exit status or minus the signal number; none when not known.
    std::optional<int> code_ TRTE_GUARDED_BY(m_);
};

}  // namespace trte
