/*
 * Measures what a framework run leaves behind and what it prints, and brings child processes and
 * shutdown to chosen moments for end-to-end tests. The run helpers note the thread count, start
 * the framework, do their work, stop and join it, then compare threads, children and shared memory
 * blocks with the state before. Captured console text is parsed line by line into numbers or
 * counts. Timing is controlled by hooks that reach the test through process-wide atomics, so these
 * must be set before the step to be caught and cleared after the threads that use them have been
 * joined.
 */
#include "e2e/e2esupport.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/fdcapture.hpp"
#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/ilcfailure.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgrefusal.hpp"
#include "trte/rfw/fwssys/fwmp/xprocessagent.hpp"
#include "trte/rfw/fwssys/fwmp/xproctestutil.hpp"

namespace trte::e2e {

namespace {

// Entries of a directory of /proc/self.
int EntryCount(const char* dir_) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        (void)e;
        ++n;
    }
    return n;
}

}  // namespace

int ThreadCount() { return EntryCount("/proc/self/task"); }

// The descriptor the iterator itself holds on the directory is in the count, so compare two
// results of this function with each other, not one with a fixed number.
int OpenFdCount() { return EntryCount("/proc/self/fd"); }

std::set<std::string> ThreadIDs() {
    std::set<std::string> ids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(e.path().filename().string());
    return ids;
}

// Polls for up to 10 s and returns the last count seen. The wait's own answer is dropped: a caller
// learns of a timeout from a result still above n_.
int ThreadCountBackTo(int n_) {
    int n = 0;
    (void)testsupport::Eventually(
        [&] {
            n = ThreadCount();
            return n <= n_;
        },
        std::chrono::seconds(10));
    return n;
}

// Counts the direct children by looking for this process's ID as the parent ID in each
// /proc/<pid>/stat. A child that has ended but was not waited for still has its entry, so it
// counts too.
int ChildCount() {
    const std::string me = std::to_string(::getpid());
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        // Process directories have purely numeric names; the rest of /proc is passed over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream st(e.path() / "stat");
        std::string line;
        // A process may end between the listing and the read; its file then gives no line and it
        // is skipped.
        if (!std::getline(st, line)) continue;
        // pid (comm) state ppid ...
        const auto close = line.rfind(')');
        // The command name may itself hold blanks and parentheses, hence the search for the last
        // ')'. In "12 (a) b) S 7 ..." the scan starts after "b)" and reads state S and parent 7.
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (std::to_string(ppid) == me) ++n;
    }
    return n;
}

int ShmBlockCount() { return static_cast<int>(xproctest::OwnBlocks().size()); }

// Searches the monitor's TLBs for the task whose component ID is the dispatcher's and returns the
// native ID of its thread. Entries whose task is not an AbsCoreTask, or has no thread handle, are
// passed over; without a monitor or a match the result is empty.
std::optional<std::int64_t> DispatcherThreadID() {
    const auto mon = LcMonitorImpl::_GetInstance();
    if (!mon) return std::nullopt;
    for (const auto& r : mon->_GetTLBs(false)) {
        const auto t = std::dynamic_pointer_cast<AbsCoreTask>(r->_taskInstance());
        const auto h = t ? t->dHThrd() : nullptr;
        if (h && t->_GetLcCompID() == ELcCompID::eFwDspr) return h->nativeID();
    }
    return std::nullopt;
}

// The thread count may fall below threads_, so it is compared with "at most". It goes first
// because it waits for threads to go; the other two counts are read once, after that wait.
void ExpectNothingLeft(int threads_) {
    EXPECT_LE(ThreadCountBackTo(threads_), threads_);
    EXPECT_EQ(ChildCount(), 0);
    EXPECT_EQ(ShmBlockCount(), 0);
}

// Runs body_ between a start and a full stop of the framework, within limit_. A fatal failure
// inside body_ leaves just body_, so the stop, the join and the check for leftovers still take
// place.
void InRun(std::chrono::milliseconds limit_, const std::function<void()>& body_,
           const std::function<void()>& beforeStart_) {
    testsupport::RunWithTimeLimit(limit_, [&] {
        // Taken before beforeStart_ runs, so threads made there must also be gone at the end.
        const int threads = ThreadCount();
        if (beforeStart_) beforeStart_();
        // A fatal assertion in beforeStart_ returns from that function alone; without this test
        // the framework would be started all the same.
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(tavrinrte::api::StartFramework());
        body_();
        EXPECT_TRUE(tavrinrte::api::StopFramework());
        EXPECT_TRUE(tavrinrte::api::JoinFramework());
        ExpectNothingLeft(threads);
    });
}

// Collects the unique IDs from two forms of log text: "(unique ID 7", which may occur several
// times in a line, and one list per line such as "unique IDs: 3..5, 9.", which gives 3, 4, 5 and
// 9. An ID named twice appears once in the result.
std::set<std::int64_t> NamedAsDropped(const std::string& text_) {
    std::set<std::int64_t> res;
    std::istringstream lines(text_);
    std::string line;
    while (std::getline(lines, line)) {
        // 11 is the length of the searched text, so num starts at the number. The check of its
        // first character keeps stoll from throwing on other words.
        for (auto at = line.find("(unique ID "); at != std::string::npos; at = line.find("(unique ID ", at + 1)) {
            const auto num = line.substr(at + 11);
            if (!num.empty() && (std::isdigit(static_cast<unsigned char>(num[0])) || num[0] == '-'))
                res.insert(std::stoll(num));
        }
        const auto list = line.find("unique IDs: ");
        if (list == std::string::npos) continue;
        auto ids = line.substr(list + 12);
        // Cuts the list at the first character that cannot belong to it. The dot is allowed
        // because of the ranges, so the full stop ending the sentence can remain and is removed
        // next.
        ids = ids.substr(0, ids.find_first_not_of("-0123456789., "));
        if (!ids.empty() && ids.back() == '.') ids.pop_back();
        std::istringstream runs(ids);
        std::string run;
        while (std::getline(runs, run, ',')) {
            const auto dots = run.find("..");
            // stoll skips the blank after a comma and stops at the first dot, so "3..5" gives lo 3
            // and the text behind the dots gives hi 5. A single number is a range of one.
            const std::int64_t lo = std::stoll(run);
            const std::int64_t hi = dots == std::string::npos ? lo : std::stoll(run.substr(dots + 2));
            for (auto u = lo; u <= hi; ++u) res.insert(u);
        }
    }
    return res;
}

namespace {

// The cast matters: the character functions are undefined for a negative char, which bytes above
// 127 can be.
bool IsDigit(char c_) { return std::isdigit(static_cast<unsigned char>(c_)) != 0; }
bool IsLetter(char c_) { return std::isalpha(static_cast<unsigned char>(c_)) != 0; }

// The task IDs a line names: "Task 5: ...", "... task 5 ...", "Task name (5)
// takes no messages", "... the tasks 5, 6 ...".
std::vector<std::int64_t> TasksNamedIn(const std::string& line_) {
    std::vector<std::int64_t> res;
    for (std::size_t at = 0; at + 5 <= line_.size(); ++at) {
        // The letter test before the word keeps "subtask 5" from being taken for a task.
        const bool bWord = (line_[at] == 'T' || line_[at] == 't') && line_.compare(at + 1, 4, "ask ") == 0 &&
                           (at == 0 || !IsLetter(line_[at - 1]));
        if (!bWord) continue;
        std::size_t end = at + 5;
        while (end < line_.size() && IsDigit(line_[end])) ++end;
        // The number must be followed by ':' or a blank. "Task name (5)" has no digit right after
        // the word, so it adds nothing here and is left to the next form.
        if (end > at + 5 && end < line_.size() && (line_[end] == ':' || line_[end] == ' '))
            res.push_back(std::stoll(line_.substr(at + 5, end - at - 5)));
    }
    // Works backwards from the fixed ending to the nearest '(', so parentheses within the task's
    // name do no harm. What stands between must be digits only, and "Task " must come before it.
    const auto takes = line_.rfind(") takes no messages");
    const auto open = takes == std::string::npos ? std::string::npos : line_.rfind('(', takes);
    if (open != std::string::npos && open + 1 < takes && line_.find("Task ") < open &&
        std::all_of(line_.begin() + static_cast<std::ptrdiff_t>(open) + 1,
                    line_.begin() + static_cast<std::ptrdiff_t>(takes), IsDigit))
        res.push_back(std::stoll(line_.substr(open + 1, takes - open - 1)));
    // Searching without the first letter finds both "The tasks" and "the tasks"; the letter is
    // then checked separately.
    for (auto at = line_.find("he tasks "); at != std::string::npos; at = line_.find("he tasks ", at + 1)) {
        if (at == 0 || (line_[at - 1] != 'T' && line_[at - 1] != 't')) continue;
        std::size_t pos = at + 9;
        while (pos < line_.size() && IsDigit(line_[pos])) {
            std::size_t end = pos;
            while (end < line_.size() && IsDigit(line_[end])) ++end;
            res.push_back(std::stoll(line_.substr(pos, end - pos)));
            // Goes on only if a comma, a blank and another digit follow: "the tasks 5, 6 and more"
            // gives 5 and 6. end may equal the length of the line, which compare accepts.
            if (line_.compare(end, 2, ", ") != 0 || end + 2 >= line_.size() || !IsDigit(line_[end + 2])) break;
            pos = end + 2;
        }
    }
    return res;
}

}  // namespace

// Maps each task to the unique IDs named on the same line as it. "Task 5: dropped (unique ID 9)"
// gives 5 -> {9}; a line naming tasks 5 and 6 files its IDs under both. IDs on a line without a
// task go under the empty key, so they are not lost. IDs and tasks on different lines are not
// connected.
std::map<std::optional<std::int64_t>, std::set<std::int64_t>> NamedForTasks(const std::string& text_) {
    std::map<std::optional<std::int64_t>, std::set<std::int64_t>> res;
    std::istringstream lines(text_);
    for (std::string line; std::getline(lines, line);) {
        const auto uids = NamedAsDropped(line);
        if (uids.empty()) continue;
        const auto tasks = TasksNamedIn(line);
        if (tasks.empty()) res[std::nullopt].insert(uids.begin(), uids.end());
        for (auto t : tasks) res[t].insert(uids.begin(), uids.end());
    }
    return res;
}

bool LineWith(const std::string& text_, const std::vector<std::string>& parts_) { return LinesWith(text_, parts_) > 0; }

// Counts without overlap, as the search resumes behind each hit: "aa" occurs once in "aaa". what_
// must not be empty, or the search would never move on.
int Occurrences(const std::string& text_, const std::string& what_) {
    int n = 0;
    for (auto at = text_.find(what_); at != std::string::npos; at = text_.find(what_, at + what_.size())) ++n;
    return n;
}

// Returns what a whole run printed, including the lines written while the framework stops. After a
// failed start body_ is not called, and the text printed so far is still returned.
std::string ConsoleOfRun(const std::function<void()>& body_) {
    // Read after the run: a failure report of the test itself goes to the
    // same standard output.
    testsupport::FdCapture out;
    if (tavrinrte::api::StartFramework()) {
        body_();
        EXPECT_TRUE(tavrinrte::api::StopFramework());
        EXPECT_TRUE(tavrinrte::api::JoinFramework());
    } else {
        ADD_FAILURE() << "the framework did not start";
    }
    return out.Text();
}

namespace {

// Writes an 8-byte length in host byte order, then the bytes, so a text may be empty or hold line
// breaks: "ab" takes 10 bytes. Writer and reader are the two sides of one fork, so their byte
// order agrees. TakeField has to be called in the order of the writes.
void PutField(int fd_, const std::string& s_) {
    const std::uint64_t n = s_.size();
    (void)!::write(fd_, &n, sizeof n);
    (void)!::write(fd_, s_.data(), s_.size());
}

// The next field of what the child sent, from pos_ on; empty past the end.
std::string TakeField(const std::string& in_, std::size_t& pos_) {
    std::uint64_t n = 0;
    // Leaves pos_ where it is, so after a child that ended early the remaining fields read as
    // empty too.
    if (pos_ + sizeof n > in_.size()) return {};
    std::memcpy(&n, in_.data() + pos_, sizeof n);
    pos_ += sizeof n;
    // The length is limited to what arrived, so a field cut off in the middle gives the part that
    // was sent.
    const std::size_t k = std::min<std::size_t>(n, in_.size() - pos_);
    std::string s = in_.substr(pos_, k);
    pos_ += k;
    return s;
}

}  // namespace

// Forks, lets the child try to start the framework under a limit on processes and threads, and
// returns what it printed and the failure it reported. The child sends four fields through a pipe
// and tells by its exit code whether the start succeeded: 1 for yes, 0 for no. Codes 3 to 7 mean
// that its preparation failed.
StartSeen StartWithThreadLimit(unsigned long limit_, bool bConsoleSink_) {
    namespace api = tavrinrte::api;
    StartSeen r;
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return r;
    }
    // Linux counts RLIMIT_NPROC per real user and does not hold root to it. As root, the child
    // therefore takes a user ID of its own; otherwise the caller's user stays, and that user's
    // other processes and threads count against the limit.
    const bool bOwnUser = ::geteuid() == 0;
    // No other process of the machine runs as this user.
    const auto uid = static_cast<uid_t>(0x3f000000U + static_cast<unsigned>(::getpid()));
    std::fflush(nullptr);  // the child would write it again
    const pid_t pid = ::fork();
    if (pid == -1) {
        ADD_FAILURE() << "fork";
        return r;
    }
    if (pid == 0) {
        (void)::close(fds[0]);
        // What the child prints outside the start is no part of the result.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0) ::_exit(7);
        if (::chdir("/") != 0) ::_exit(6);
        api::SetPackageRoot("/");
        // The group has to change first: once the user ID is no longer root's, the process may not
        // change its group.
        if (bOwnUser && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(3);
        rlimit lim{};
        if (::getrlimit(RLIMIT_NPROC, &lim) != 0) ::_exit(4);
        // Only the soft limit is lowered; the hard one is written back as it was read.
        lim.rlim_cur = limit_;
        if (::setrlimit(RLIMIT_NPROC, &lim) != 0) ::_exit(5);
        if (!bConsoleSink_) (void)api::ConfigureRtePolicy({api::ERtePolicyID::eDisableLogRDConsoleSink});
        bool bStarted = false;
        std::string out, err;
        {
            testsupport::FdCapture errCap(STDERR_FILENO);
            testsupport::FdCapture outCap(STDOUT_FILENO);
            bStarted = api::StartFramework();
            // Both texts are taken while the captures still exist, and before the results are
            // sent.
            out = outCap.Text();
            err = errCap.Text();
        }
        const auto f = api::GetLcFailure();
        // The fields go out before the stop, in the order in which the parent takes them. Without
        // a failure two empty ones are sent, so the count stays four.
        PutField(fds[1], out);
        PutField(fds[1], err);
        PutField(fds[1], f ? f->errorMessage().value_or("") : std::string());
        PutField(fds[1], f ? f->ToString() : std::string());
        // The stop applies only to a framework that started, the join to both cases. _exit then
        // leaves without running the exit handlers and static destructors inherited from the test
        // process.
        if (bStarted) (void)api::StopFramework();
        (void)api::JoinFramework();
        ::_exit(bStarted ? 1 : 0);
    }
    (void)::close(fds[1]);
    std::string in;
    char buf[4096];
    // Reads until the write ends are closed, which is why the parent closed its own copy first.
    // This has to come before waitpid: a child with more output than the pipe holds would block in
    // its write and never exit.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) in.append(buf, static_cast<std::size_t>(n));
    (void)::close(fds[0]);
    std::size_t pos = 0;
    r.out = TakeField(in, pos);
    r.err = TakeField(in, pos);
    r.msg = TakeField(in, pos);
    r.txt = TakeField(in, pos);
    int st = 0;
    EXPECT_EQ(::waitpid(pid, &st, 0), pid);
    // Both 0 and 1 are proper results, as a refused start is something callers want to look at. A
    // signal or a higher code is a failure.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) <= 1) << st << "\n" << r.out;
    r.bStarted = WIFEXITED(st) && WEXITSTATUS(st) == 1;
    return r;
}

// A file that cannot be opened gives an empty text, the same as an empty file.
std::string ReadAll(const std::filesystem::path& p_) {
    std::ifstream in(p_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {
// Milliseconds since the epoch of the replaced clock. Neither the constructor nor the destructor
// of RefusalClock resets it, so a later instance continues from where the earlier one stopped and
// time does not jump back between tests.
std::atomic<std::int64_t> gRefusalClockMs{0};
std::chrono::steady_clock::time_point RefusalClockNow() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(gRefusalClockMs.load()));
}
}  // namespace

// The hook is one for the whole process. Instances must not overlap, since the first to be
// destroyed takes the clock away from the other.
RefusalClock::RefusalClock() { xmsgrefusal::_SetClockForTests(&RefusalClockNow); }
RefusalClock::~RefusalClock() { xmsgrefusal::_SetClockForTests(nullptr); }
void RefusalClock::Advance(std::chrono::milliseconds by_) { gRefusalClockMs += by_.count(); }

// Counts the lines that contain every one of parts_, in whatever order. A line counts once however
// often a part occurs in it; with no parts, each line counts.
int LinesWith(const std::string& text_, const std::vector<std::string>& parts_) {
    int n = 0;
    std::istringstream in(text_);
    for (std::string l; std::getline(in, l);)
        n += std::all_of(parts_.begin(), parts_.end(), [&](const std::string& p_) { return l.find(p_) != std::string::npos; });
    return n;
}

// Adds up the refusals that the matching log lines stand for, as one line may cover several. A
// plain line counts 1, one with "(and 4" counts 5, itself included, and one with "(the same
// refusal 7" counts 7, so these three together give 13.
std::int64_t RefusalsCounted(const std::string& text_, const std::vector<std::string>& parts_) {
    // The number that follows mark_ in line_, or none.
    const auto after = [](const std::string& line_, const std::string& mark_) -> std::optional<std::int64_t> {
        // The mark has to be followed by a number, as stoll throws otherwise.
        const auto at = line_.find(mark_);
        if (at == std::string::npos) return std::nullopt;
        return std::stoll(line_.substr(at + mark_.size()));
    };
    std::int64_t n = 0;
    std::istringstream in(text_);
    for (std::string l; std::getline(in, l);) {
        if (!std::all_of(parts_.begin(), parts_.end(), [&](const std::string& p_) { return l.find(p_) != std::string::npos; }))
            continue;
        // The conditions test whether the mark was found, not the number behind it, so "(and 0"
        // still counts as one refusal.
        if (const auto k = after(l, "(the same refusal "))
            n += *k;
        else if (const auto f = after(l, "(and "))
            n += *f + 1;
        else
            ++n;
    }
    return n;
}

// Writes a log line right before each child's start, so that logging and process creation meet
// from the first moments of the run on. The children are all started before the first join and
// thus can run side by side; each gets its index as its positional argument and has to exit with
// 0.
void ChildrenStartedWhileTheFirstLinesAreLogged(int n_, const std::function<tavrinrte::api::ProcessAgent()>& make_) {
    namespace api = tavrinrte::api;
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] {
        const int threads = ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        std::vector<api::ProcessAgent> kids;
        for (int i = 0; i < n_; ++i) {
            api::LogInfo("child " + std::to_string(i) + " starts");
            kids.push_back(make_());
            EXPECT_TRUE(kids.back().Start(api::Value::array({i})));
        }
        for (auto& k : kids) {
            EXPECT_TRUE(k.Join(std::chrono::seconds(20)));
            EXPECT_TRUE(k.isDone());
            EXPECT_EQ(k.exitCode(), 0);
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        ExpectNothingLeft(threads);
    });
}

namespace {

// Sets the CPUs of every thread of this process; threads made later take
// those of the thread that makes them.
void SetThreadsAffinity(const cpu_set_t& cpus_) {
    // sched_setaffinity acts on a single thread, so each thread ID under /proc/self/task is set
    // separately. A thread that ends during the walk merely makes its call fail, which is ignored.
    DIR* d = ::opendir("/proc/self/task");
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        (void)::sched_setaffinity(static_cast<pid_t>(std::atoi(e->d_name)), sizeof cpus_, &cpus_);
    }
    ::closedir(d);
}

}  // namespace

// Checks that a child's pid is known right after its start, even if the child has already ended.
// With this process's threads on one CPU, and children inheriting that CPU, a child can run to its
// end before the starting thread goes on. The former CPU set is put back when the function
// returns.
void InstantChildrenKeepTheirPids(int rounds_, const std::function<tavrinrte::api::ProcessAgent()>& make_) {
    namespace api = tavrinrte::api;
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &all)) ++first;
    ASSERT_LT(first, CPU_SETSIZE);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // The run time's threads, made from here on, share the one CPU.
    SetThreadsAffinity(one);
    // Restores the CPUs on each way out, a failed assertion included. It holds a reference, so the
    // set it refers to must be declared before it.
    struct Restore {
        const cpu_set_t& cpus;
        ~Restore() { SetThreadsAffinity(cpus); }
    } restore{all};
    testsupport::RunWithTimeLimit(std::chrono::seconds(100), [&] {
        const int threads = ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        // Counted over the rounds and checked once at the end, so a rare miss gives one report
        // with its frequency.
        int withoutPid = 0, notAllJoined = 0;
        for (int r = 0; r < rounds_; ++r) {
            std::vector<api::ProcessAgent> kids;
            std::vector<std::int64_t> pids;
            bool bMissing = false;
            for (int i = 0; i < 3; ++i) {
                kids.push_back(make_());
                ASSERT_TRUE(kids.back().Start(api::Value::array({i})));
                const auto pid = kids.back().processPID();
                bMissing = bMissing || !pid;
                // The -1 is a filler that is never joined: a missing pid also sets bMissing, which
                // skips the common join below.
                pids.push_back(pid.value_or(-1));
            }
            withoutPid += bMissing ? 1 : 0;
            if (!bMissing) notAllJoined += api::JoinProcesses(pids, std::chrono::seconds(20)) == 3 ? 0 : 1;
            // Each agent must still answer its own join, also when the common join has already
            // counted its child.
            for (auto& k : kids) {
                EXPECT_TRUE(k.Join(std::chrono::seconds(20)));
                EXPECT_TRUE(k.isDone());
            }
        }
        EXPECT_EQ(withoutPid, 0) << "rounds with a started child without its pid, of " << rounds_;
        EXPECT_EQ(notAllJoined, 0);
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        ExpectNothingLeft(threads);
    });
}

// Checks the names an agent gives its child and the messages for a refused start and a join that
// runs out. The child made by make_ must still be running when it is terminated. Values needed for
// the text checks live outside the run, because the console text is complete only after it.
void ExpectAChildNamedAndItsShortJoinsRunOut(const std::function<tavrinrte::api::ProcessAgent()>& make_) {
    namespace api = tavrinrte::api;
    using std::chrono::milliseconds;
    api::ProcessAgent p;
    std::optional<std::string> nameBefore;
    std::optional<std::int64_t> pid;
    std::string console;
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] {
        const int threads = ThreadCount();
        console = ConsoleOfRun([&] {
            p = make_();
            ASSERT_TRUE(p.isValid());
            nameBefore = p.processName();
            // A positional argument that is no array is refused. The refusal must leave the agent
            // usable, since the next line starts the same one.
            EXPECT_FALSE(p.Start(5));
            ASSERT_TRUE(p.Start());
            pid = p.processPID();
            EXPECT_FALSE(p.Join(milliseconds(1)));
            std::vector<std::int64_t> left;
            // Without a list of pids the join covers the children in general; this one is the only
            // child, so nothing is joined and left names exactly its pid.
            EXPECT_EQ(api::JoinProcesses(std::nullopt, milliseconds(1), &left), 0);
            EXPECT_EQ(left, std::vector<std::int64_t>{pid.value_or(-1)});
            EXPECT_TRUE(p.isRunning());
            EXPECT_TRUE(p.Terminate());
            EXPECT_TRUE(p.Join(std::chrono::seconds(20)));
        });
        ExpectNothingLeft(threads);
    });
    const auto name = p.processName(), alias = p.processAliasName();
    // Stands before the dereferences below. It also catches an inner assertion that ended the
    // run's body early and left some of these empty.
    ASSERT_TRUE(nameBefore && name && alias && pid) << console;
    EXPECT_NE(*name, *alias);
    EXPECT_TRUE(LineWith(console, {"ERR(-20276)", "Invalid start arguments for process " + *nameBefore + " (" + *alias +
                                                      "): the positional ones must be an array"}))
        << console;
    EXPECT_TRUE(LineWith(console, {"The join of child process " + *name + " (" + *alias + "):" + std::to_string(*pid) +
                                   " timed out: the process did not end within 1 ms."}))
        << console;
}

tavrinrte::api::Value WaitsForRelease(const tavrinrte::api::Value& /*args_*/, const tavrinrte::api::Value& kwargs_) {
    // Set before SIGUSR1 is blocked, so the child does not look ready while SIGTERM could still
    // end it.
    if (kwargs_.value("ignoreTerm", false)) std::signal(SIGTERM, SIG_IGN);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGUSR1);
    // Blocked for good (a wait for the signal itself would unblock it while
    // it waits), then taken from a descriptor.
    (void)::pthread_sigmask(SIG_BLOCK, &s, nullptr);
    // A release sent before the poll is not lost: the blocked signal stays pending and makes the
    // descriptor readable at once. Nonblocking, so the read after a poll that ran out returns
    // instead of hanging.
    const int fd = ::signalfd(-1, &s, SFD_CLOEXEC | SFD_NONBLOCK);
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 60000) < 0 && errno == EINTR) {  // the test releases it long before
    }
    signalfd_siginfo si{};
    (void)!::read(fd, &si, sizeof si);
    ::close(fd);
    return tavrinrte::api::Value();
}

namespace {

// Whether the child pid_ waits for its release, as its status says: SIGUSR1
// blocked and, when asked, SIGTERM ignored.
bool WaitsForItsRelease(std::int64_t pid_, bool bIgnoresTerm_) {
    // This file shows the signal mask of the process's main thread, so the waiting function has to
    // run on that thread in the child. If the file cannot be read, the answer is false.
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    const auto has = [](const std::string& line_, int sig_) {
        // The value after the 7-character label is a hexadecimal mask in which signal n is bit n -
        // 1. SIGTERM, number 15, is bit 14, so 4000 means that it is in the set.
        return ((std::stoull(line_.substr(7), nullptr, 16) >> (sig_ - 1)) & 1U) != 0;
    };
    // Starts as true when ignoring was not asked for, so that only the blocked SIGUSR1 decides.
    bool bBlk = false, bIgn = !bIgnoresTerm_;
    for (std::string line; std::getline(f, line);) {
        if (line.rfind("SigBlk:", 0) == 0) bBlk = has(line, SIGUSR1);
        if (line.rfind("SigIgn:", 0) == 0 && bIgnoresTerm_) bIgn = has(line, SIGTERM);
    }
    return bBlk && bIgn;
}

// The steps of one join, on the thread it runs on, as the join step hook
// counts them; and whether that join has answered.
struct JoinSteps {
    // Guards the thread ID, the step count and the done flag, which the joining thread writes and
    // the test thread reads.
    std::mutex m;
    std::condition_variable cv;
    std::thread::id of;
    std::int64_t n = 0;
    bool bDone = false;
    // Until the join has taken n_ steps in all or has answered, 20 s at most.
    bool Await(std::int64_t n_) {
        std::unique_lock lk(m);
        // True as well when the join answered before reaching n_ steps, so callers check Done()
        // afterwards to tell the two apart.
        return cv.wait_for(lk, std::chrono::seconds(20), [&] { return n >= n_ || bDone; });
    }
    std::int64_t Count() {
        std::lock_guard lk(m);
        return n;
    }
    bool Done() {
        std::lock_guard lk(m);
        return bDone;
    }
};
// Points at an object on the stack of the test, so it must be null again before that object goes.
std::atomic<JoinSteps*> gSteps{nullptr};
std::int64_t CountJoinStep(std::int64_t ms_) {
    if (auto* s = gSteps.load()) {
        {
            std::lock_guard lk(s->m);
            // Other threads may be in a join at the same time, such as the one in the agent's own
            // Join; their steps would distort the count.
            if (std::this_thread::get_id() != s->of) return ms_;
            ++s->n;
        }
        s->cv.notify_all();
    }
    // Handed back unchanged, so that counting does not alter the span the join passed in.
    return ms_;
}

// Holds a Terminate once it has handed its child over, until released.
std::atomic<testsupport::HoldPoint*> gHandOver{nullptr};
void HoldAtHandOver() {
    // With no hold point set, a Terminate passes straight through. The 30 s bound keeps it from
    // hanging if the test never releases it.
    if (auto* h = gHandOver.load()) (void)h->Hold(std::chrono::seconds(30));
}

}  // namespace

// Checks that a join never counts a child while a Terminate holds it, nor after the Terminate let
// it go still running. For each case the Terminate is stopped at the hand-over, a join is seen to
// keep waiting, and the Terminate is released. A child that ignores SIGTERM is then shown to be
// still waited for and is ended with SIGUSR1.
void ExpectJoinsMeetingATerminateWaitForTheChild(const std::function<tavrinrte::api::ProcessAgent()>& make_) {
    namespace api = tavrinrte::api;
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        bool bJoinFirst;     // the join waits before the Terminate; else it is made while the Terminate holds the child
        bool bIgnoresTerm;   // the child outlives SIGTERM and is let go
        bool bByTermProcs;   // TerminateProcesses({pid}) in place of the agent's Terminate
    } cases[] = {
        {"waiting before, child ends at SIGTERM", true, false, false},
        {"waiting before, child ignores SIGTERM", true, true, false},
        {"made during it, child ends at SIGTERM", false, false, false},
        {"made during it, child ignores SIGTERM", false, true, false},
        {"waiting before TerminateProcesses, child ends at SIGTERM", true, false, true},
        {"waiting before TerminateProcesses, child ignores SIGTERM", true, true, true},
        {"made during TerminateProcesses, child ends at SIGTERM", false, false, true},
        {"made during TerminateProcesses, child ignores SIGTERM", false, true, true},
    };
    testsupport::RunWithTimeLimit(std::chrono::seconds(120), [&] {
        const int threads = ThreadCount();
        ASSERT_TRUE(api::StartFramework());
        LcManager::_SetJoinStepHookForTests(&CountJoinStep);
        XProcessAgent::_SetHandOverHookForTests(&HoldAtHandOver);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            api::ProcessAgent p = make_();
            ASSERT_TRUE(p.Start(api::Value::array(), api::Value{{"ignoreTerm", c.bIgnoresTerm}}));
            const std::int64_t pid = p.processPID().value_or(-1);
            // The child must have set up its signals first. Earlier, SIGTERM could end a child
            // meant to ignore it, and SIGUSR1 would kill it by default instead of releasing it.
            ASSERT_TRUE(testsupport::Eventually([&] { return WaitsForItsRelease(pid, c.bIgnoresTerm); }));
            JoinSteps steps;
            gSteps = &steps;
            testsupport::HoldPoint handOver;
            gHandOver = &handOver;
            std::atomic<bool> bHeld{true}, bReleased{false};
            // What the join answered, and how the child read then.
            struct {
                std::int64_t n = -1;
                // Starts with an entry, so that an empty list later proves the join itself emptied
                // it.
                std::vector<std::int64_t> left{-1};
                bool bWhileHeld = true, bBeforeRelease = true, bByCmd = false, bEnded = false;
                std::optional<std::int64_t> xc;
            } ans;
            std::thread join, agentJoin, term;
            const auto startJoin = [&] {
                join = std::thread([&] {
                    {
                        std::lock_guard lk(steps.m);
                        // Set on the joining thread before its join begins, so that its first step
                        // is already counted.
                        steps.of = std::this_thread::get_id();
                    }
                    ans.n = api::JoinProcesses(std::vector<std::int64_t>{pid}, 60s, &ans.left);
                    // The flags are read straight after the join returns; read later, they could
                    // already have changed and hide an early answer.
                    ans.bWhileHeld = bHeld;
                    ans.bBeforeRelease = !bReleased;
                    ans.bByCmd = p.isTerminatedByCmd();
                    ans.bEnded = p.isTerminated();
                    ans.xc = p.exitCode();
                    {
                        std::lock_guard lk(steps.m);
                        steps.bDone = true;
                    }
                    steps.cv.notify_all();
                });
            };
            if (c.bJoinFirst) {
                startJoin();
                // One counted step shows that the join is already under way when the Terminate
                // begins.
                ASSERT_TRUE(steps.Await(1));
            }
            std::int64_t nTerm = -1;
            term = std::thread([&] {
                // The agent's Terminate answers with a bool, which becomes 1 here, so both ways
                // can be checked for the same value.
                nTerm = c.bByTermProcs ? api::TerminateProcesses(std::vector<std::int64_t>{pid}) : p.Terminate();
            });
            EXPECT_TRUE(handOver.WaitHeld());
            // Held by the Terminate: detached, running, not ended.
            EXPECT_FALSE(p.isAttachedToFW());
            EXPECT_TRUE(p.isStarted());
            EXPECT_TRUE(p.isRunning());
            EXPECT_FALSE(p.isTerminated());
            EXPECT_EQ(p.exitCode(), std::nullopt);
            std::optional<bool> joined;
            bool bJoinedWhileHeld = true;
            if (!c.bJoinFirst) {
                startJoin();
                agentJoin = std::thread([&] {
                    joined = p.Join(60s);
                    bJoinedWhileHeld = bHeld;
                });
            }
            // Two steps of the join while the child is held: it looked at
            // it at least once since the hand-over, and did not count it.
            EXPECT_TRUE(steps.Await(steps.Count() + 2));
            EXPECT_FALSE(steps.Done()) << "the join counted a child the Terminate still held";
            // Cleared before the release: a join that returns because of the release must not find
            // it still set.
            bHeld = false;
            handOver.Release();
            term.join();
            EXPECT_EQ(nTerm, 1);
            if (c.bIgnoresTerm) {
                // Let go: running, waited for, left in unjoined.
                EXPECT_TRUE(p.isRunning());
                EXPECT_FALSE(p.isTerminated());
                EXPECT_TRUE(steps.Await(steps.Count() + 2));
                EXPECT_FALSE(steps.Done()) << "the join counted a child let go that still ran";
                std::vector<std::int64_t> left;
                // A second, short join from this thread must run out and report the pid as left,
                // while the long one goes on waiting.
                EXPECT_EQ(api::JoinProcesses(std::vector<std::int64_t>{pid}, 1ms, &left), 0);
                EXPECT_EQ(left, std::vector<std::int64_t>{pid});
                // Set before the signal is sent, so a join answered by the child's end is sure to
                // see it.
                bReleased = true;
                EXPECT_EQ(::kill(static_cast<pid_t>(pid), SIGUSR1), 0);
            }
            join.join();
            if (agentJoin.joinable()) agentJoin.join();
            // Both pointers are cleared once the threads are joined and before steps and the hold
            // point go out of scope at the end of this round.
            gSteps = nullptr;
            gHandOver = nullptr;
            EXPECT_EQ(ans.n, 1);
            EXPECT_TRUE(ans.left.empty());
            EXPECT_FALSE(ans.bWhileHeld);
            EXPECT_TRUE(ans.bEnded);
            if (c.bIgnoresTerm) {
                EXPECT_FALSE(ans.bBeforeRelease) << "counted before the child could end";
                EXPECT_FALSE(ans.bByCmd);
                EXPECT_EQ(ans.xc, 51);
            } else {
                // A child ended by SIGTERM reads as ended by command, with the negated signal
                // number, -15, as its exit code. One that was let go and ended later does not read
                // as ended by command.
                EXPECT_TRUE(ans.bByCmd);
                EXPECT_EQ(ans.xc, -SIGTERM);
            }
            if (!c.bJoinFirst) {
                // joined is empty if the agent's join never answered, and an empty optional equals
                // neither true nor false, so that fails too.
                EXPECT_EQ(joined, !c.bIgnoresTerm);
                EXPECT_FALSE(bJoinedWhileHeld);
            }
            // Joining again after the end has to give the same answer as the join made during the
            // Terminate.
            EXPECT_EQ(p.Join(), !c.bIgnoresTerm);
        }
        LcManager::_SetJoinStepHookForTests(nullptr);
        XProcessAgent::_SetHandOverHookForTests(nullptr);
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        ExpectNothingLeft(threads);
    });
}

std::atomic<bool> gListsHeld{false}, gListsEntered{false};

// Takes the place of the monitor's sleep between steps. At step 0 it reports its arrival and stays
// until gListsHeld is cleared; other steps return at once. Each turn raises the cease alive
// counter of the main TLB, where there is one, so the counter keeps moving during the hold.
void HoldListsOnce(std::int64_t step_, std::int64_t spanMS_) {
    if (step_ != 0) return;
    gListsEntered = true;
    while (gListsHeld.load()) {
        const auto mon = LcMonitorImpl::_GetInstance();
        const auto mt = mon ? mon->_mainTLB() : nullptr;
        if (const auto c = mt ? mt->lcCeaseTLB() : nullptr) (void)c->IncrementCeaseAliveCounter();
        std::this_thread::sleep_for(std::chrono::milliseconds(spanMS_));
    }
}

// Whether at least one task has a cease TLB in the state of preparing to cease. False without a
// monitor.
bool FwTaskPreparesCeasing() {
    const auto mon = LcMonitorImpl::_GetInstance();
    if (!mon) return false;
    for (const auto& r : mon->_GetTLBs(false)) {
        const auto c = r->lcCeaseTLB();
        if (c && c->ceaseState() == ELcCeaseTLBState::eRFTPrepareCeasing) return true;
    }
    return false;
}

// Brings about a shutdown whose join fails because it goes on while a task is still preparing to
// cease. True means that this moment was really reached and JoinFramework answered false; a join
// that failed without the hold taking effect gives false.
bool StopLeavingTasksRunning() {
    using namespace std::chrono_literals;
    // Both flags are set before the hook goes in, so its first call already finds the hold in
    // force.
    gListsHeld = true;
    gListsEntered = false;
    LcMonitorImpl::_SetStepSleepForTests(&HoldListsOnce);
    EXPECT_TRUE(tavrinrte::api::StopFramework());
    // Starts as true, so a false later on can only come from the join. The join has its own thread
    // because this one must watch the flags and end the hold meanwhile.
    std::atomic<bool> bJoined{true};
    std::thread join([&] { bJoined = tavrinrte::api::JoinFramework(); });
    const bool bHeld = testsupport::Eventually([] { return gListsEntered.load(); }, 40s) &&
                       testsupport::Eventually(FwTaskPreparesCeasing);
    // Cleared even if the waiting above ran out, since the hook would otherwise loop on and the
    // join below might never return.
    gListsHeld = false;
    join.join();
    LcMonitorImpl::_SetStepSleepForTests(nullptr);
    EXPECT_FALSE(bJoined.load());
    return bHeld && !bJoined.load();
}

}  // namespace trte::e2e
