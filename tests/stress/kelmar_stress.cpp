// kelmar_stress: many processes on one shared table, with or without crashes.
//
//   kelmar_stress [--processes N] [--seconds S] [--round S] [--kill-every MS]
//                 [--seed N] [--dir DIR] [--keep]
//
// The run is cut into rounds. In each round N worker processes (this program
// started again with --worker) work on the shared table until the round ends;
// with --kill-every one random worker is killed with SIGKILL about every MS
// milliseconds and started again at once, while the others go on. After the
// round every worker has stopped, "kbtool check" runs on the table, "kbtool
// repair" when check found damage, and the table is compared with the commit
// logs: every change whose commit returned must be there. Before the check
// the table is opened once, as the next program would: that rolls back what
// a killed writer left in its journal.
//
// Exit code 0 when nothing committed was lost or damaged, every check passed
// without a repair and no worker failed.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data_file.h"
#include "kbtool_cli.h"
#include "session.h"
#include "stress_table.h"
#include "stress_worker.h"
#include "undo_journal.h"

namespace stress {
namespace {

struct TOptions {
  int Processes = 8;
  int Seconds = 10;
  int RoundSeconds = 5;
  int KillEveryMs = 0;
  uint64_t Seed = 0;
  std::string Folder;
  bool Keep = false;
};

// Time a worker may take past the deadline before RunRound counts it as hung. It is measured from
// the deadline the whole round shares, so several stuck workers do not each get another 30
// seconds.
constexpr int kHangGraceMs = 30000;

// Ends the program with code 2, which keeps setup errors apart from the 1 of a run that failed.
[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "kelmar_stress: " << problem
            << "\nusage: kelmar_stress [--processes N] [--seconds S] [--round S] [--kill-every MS] [--seed N]"
               " [--dir DIR] [--keep]\n";
  exit(2);
}

// Reads the value after option i and moves i onto it, so the caller's loop steps past both. The
// whole text must be a decimal number from low to high: "5x" stops strtoll at the x and ends in
// Usage. After the move args[i - 1] is the option's name.
int64_t Number(const std::vector<std::string>& args, size_t& i, int64_t low, int64_t high) {
  if (i + 1 >= args.size()) Usage(args[i] + " needs a value");
  const std::string& text = args[++i];
  char* end = nullptr;
  const long long value = strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < low || value > high) Usage("bad value for " + args[i - 1] + ": " + text);
  return value;
}

// The parent's side of a run: it sets up the folder, starts and reaps the workers, and judges the
// table after each round. Workers get what they need as arguments and through files in the folder.
class TRun {
 public:
  // random_ takes the seed from options_, not from the parameter that was moved from, which works
  // because options_ is declared first.
  explicit TRun(TOptions options) : options_(std::move(options)), random_(options_.Seed) {}

  int Execute() {
    Prepare();
    // Rounds are rounded up: 12 seconds in rounds of 5 give (12 + 4) / 5 = 3.
    const int rounds = std::max(1, (options_.Seconds + options_.RoundSeconds - 1) / options_.RoundSeconds);
    const int64_t started = MonotonicMs();
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
      // Checks count against the total time, so later rounds shrink. With 12 seconds, two full
      // rounds of 5 and checks of 1 second each, nothing remains for the third round and it gets
      // the minimum of 500 ms.
      const int64_t remaining = options_.Seconds * 1000LL - (MonotonicMs() - started);
      ok = RunRound(std::max<int64_t>(500, std::min<int64_t>(remaining, options_.RoundSeconds * 1000LL)));
      // The call stands before ok, so the table is checked even when a worker hung. A false result
      // ends the loop, and no later round changes the table.
      ok = CheckAndVerify() && ok;
      ++roundsRun_;
    }
    const double seconds = (MonotonicMs() - started) / 1000.0;
    ok = workerFailures_ == 0 && hangs_ == 0 && ok;
    PrintSummary(seconds, ok);
    munmap(stats_, StatsSize());
    // A pass removes the folder with all that is in it, one named by --dir included, unless --keep
    // was given.
    if (ok && !options_.Keep)
      std::filesystem::remove_all(options_.Folder);
    else
      std::cout << "table kept in " << options_.Folder << "\n";
    return ok ? 0 : 1;
  }

 private:
  size_t StatsSize() const { return sizeof(TWorkerStats) * static_cast<size_t>(options_.Processes); }
  std::string StatsPath() const { return options_.Folder + "/stats.bin"; }

  void Prepare() {
    if (options_.Folder.empty()) {
      char pattern[] = "/tmp/kelmar-stress-XXXXXX";
      if (!mkdtemp(pattern)) Usage("cannot make a temporary folder");
      options_.Folder = pattern;
    } else {
      std::filesystem::create_directories(options_.Folder);
    }
    // ReadCommitted would take logs from an earlier run in the same folder as promises about the
    // new table.
    for (int slot = 0; slot < options_.Processes; ++slot) std::filesystem::remove(LogPath(options_.Folder, slot));
    CreateStressTable(options_.Folder);
    {
      // The file must have its full length before it is mapped, since touching a mapped page past
      // the end of a file raises SIGBUS. The end of the block closes the stream and so writes out
      // the zeros.
      std::ofstream stats(StatsPath(), std::ios::binary | std::ios::trunc);
      const std::vector<char> zeros(StatsSize(), 0);
      stats.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    const int fd = open(StatsPath().c_str(), O_RDWR | O_CLOEXEC);
    void* mapped = fd < 0 ? MAP_FAILED : mmap(nullptr, StatsSize(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (fd >= 0) close(fd);
    if (mapped == MAP_FAILED) Usage("cannot map the counters");
    stats_ = static_cast<TWorkerStats*>(mapped);
    incarnations_.assign(options_.Processes, 0);
  }

  // Starts one worker for a slot and returns its pid, which the caller must wait for. Each start
  // uses up one incarnation number, so a restarted worker does not repeat the number of the one
  // before it. The order of the arguments must match WorkerMain.
  pid_t Start(int slot, int64_t deadline) {
    const std::vector<std::string> args = {"kelmar_stress",
                                           "--worker",
                                           std::to_string(slot),
                                           std::to_string(incarnations_[slot]++),
                                           std::to_string(options_.Processes),
                                           std::to_string(deadline),
                                           std::to_string(options_.Seed),
                                           options_.Folder};
    std::cout.flush();
    const pid_t pid = fork();
    if (pid < 0) Usage("fork failed");
    if (pid == 0) {
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv("/proc/self/exe", argv.data());
      // Reached only when execv failed. _exit skips the parent's exit handlers and stream buffers,
      // and Reap then reports exit code 127.
      _exit(127);
    }
    return pid;
  }

  // Judges a status already collected with waitpid: a normal exit with code 0 passes, anything
  // else is a worker failure and fails the run. The status of a worker killed on purpose must not
  // be passed in.
  void Reap(int slot, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    ++workerFailures_;
    std::cout << "worker " << slot << " failed: "
              << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                      : "exit code " + std::to_string(WEXITSTATUS(status)))
              << "\n";
  }

  // Runs one round and returns false when a worker had to be killed for not stopping. On return
  // every worker has been waited for, so none of them has the table open during the check.
  bool RunRound(int64_t lengthMs) {
    const int64_t deadline = MonotonicMs() + lengthMs;
    std::vector<pid_t> workers(options_.Processes);
    for (int slot = 0; slot < options_.Processes; ++slot) workers[slot] = Start(slot, deadline);
    if (options_.KillEveryMs > 0) {
      // Pauses vary by half around the wanted value: 400 gives 200 to 600 ms. Pauses and victims
      // both come from the seeded generator.
      std::uniform_int_distribution<int> interval(options_.KillEveryMs / 2, options_.KillEveryMs * 3 / 2);
      std::uniform_int_distribution<int> pick(0, options_.Processes - 1);
      while (true) {
        const int64_t next = MonotonicMs() + interval(random_);
        // Leave the last stretch of the round to the survivors' clean finish.
        if (next >= deadline - 200) break;
        usleep(static_cast<useconds_t>(std::max<int64_t>(0, next - MonotonicMs()) * 1000));
        const int slot = pick(random_);
        // The pid cannot belong to a stranger: a worker that has already ended stays a zombie
        // until the waitpid below.
        kill(workers[slot], SIGKILL);
        int status = 0;
        // The old process must be gone before a new one starts on the same slot, since the slot
        // names the commit log and the counters.
        waitpid(workers[slot], &status, 0);
        // A worker that ended by itself just before the signal has its own status, and Reap judges
        // that one.
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) Reap(slot, status);
        ++kills_;
        workers[slot] = Start(slot, deadline);
      }
    }
    bool finished = true;
    for (int slot = 0; slot < options_.Processes; ++slot) {
      int status = 0;
      while (waitpid(workers[slot], &status, WNOHANG) == 0) {
        if (MonotonicMs() > deadline + kHangGraceMs) {
          ++hangs_;
          finished = false;
          std::cout << "worker " << slot << " did not stop; killed\n";
          kill(workers[slot], SIGKILL);
          waitpid(workers[slot], &status, 0);
          // The hang is counted already; a status of 0 keeps Reap from counting it as a worker
          // failure too.
          status = 0;
          break;
        }
        usleep(10000);
      }
      Reap(slot, status);
    }
    return finished;
  }

  int Kbtool(const std::string& verb, std::string& output) {
    std::ostringstream out, err;
    const int code = kbtool::RunKbtool({verb, TablePath(options_.Folder)}, out, err);
    output = out.str() + err.str();
    return code;
  }

  static void PrintIndented(const std::string& text, size_t lines) {
    std::istringstream in(text);
    std::string line;
    for (size_t i = 0; i < lines && std::getline(in, line); ++i) std::cout << "    " << line << "\n";
  }

  // What the next program to open the table does: a journal a killed
  // writer left hot is rolled back.
  void OpenAsTheNextProgram() {
    // The journal is looked at first because opening the table rolls it back, and then there would
    // be nothing left to count.
    kelmar::TUndoJournal journal(kelmar::DefaultFileContext(), TablePath(options_.Folder), false);
    if (journal.Inspect() == kelmar::TUndoJournal::TState::Valid) ++journalsRecovered_;
    journal.Close();
    kelmar::TDataFile table;
    table.SetFileName(TablePath(options_.Folder));
    table.OpenFile();
    table.CloseFile();
  }

  // Judges the table after a round: open, check, repair if needed, then comparison with the commit
  // logs. Returns true only when the first check and the comparison both passed, so even a repair
  // that works fails the run.
  bool CheckAndVerify() {
    std::string output;
    try {
      OpenAsTheNextProgram();
    } catch (const std::exception& e) {
      std::cout << "round " << roundsRun_ + 1 << ": the table could not be opened: " << e.what() << "\n";
    }
    const int check = Kbtool("check", output);
    bool ok = true;
    if (check == kbtool::kExitOk) {
      ++checksPassed_;
    } else {
      std::cout << "round " << roundsRun_ + 1 << ": check found damage:\n";
      PrintIndented(output, 6);
      ok = false;  // no crash may leave a table damaged
      const int repair = Kbtool("repair", output);
      ++repairs_;
      std::cout << "  repair:\n";
      PrintIndented(output, 8);
      if (repair != kbtool::kExitOk || Kbtool("check", output) != kbtool::kExitOk) {
        std::cout << "  the table does not pass check after the repair:\n";
        PrintIndented(output, 6);
        ++repairsFailed_;
        return false;
      }
    }
    try {
      // The logs and the table cover the whole run, so each round's result replaces the one before
      // and speaks for all rounds so far.
      verification_ = VerifyTable(options_.Folder, ReadCommitted(options_.Folder, options_.Processes));
    } catch (const std::exception& e) {
      std::cout << "round " << roundsRun_ + 1 << ": the table could not be read: " << e.what() << "\n";
      verification_ = {};
      // No row could be compared, so one loss is entered to keep the summary from showing an
      // empty, faultless result.
      verification_.Lost = 1;
      return false;
    }
    if (!verification_.Passed()) {
      std::cout << "round " << roundsRun_ + 1 << ": committed changes missing or damaged:\n";
      for (const std::string& problem : verification_.Problems) std::cout << "    " << problem << "\n";
    }
    return verification_.Passed() && ok;
  }

  // Adds up the counters of all slots. No lock is needed, because RunRound has waited for every
  // worker by now.
  void PrintSummary(double seconds, bool ok) {
    TWorkerStats total{};
    std::vector<std::pair<uint16_t, uint64_t>> codes;
    for (int slot = 0; slot < options_.Processes; ++slot) {
      const TWorkerStats& s = stats_[slot];
      for (int op = 0; op < opCount; ++op) total.Attempted[op] += s.Attempted[op];
      total.Committed += s.Committed;
      total.LockRetries += s.LockRetries;
      total.RecordLocked += s.RecordLocked;
      total.LockFailure += s.LockFailure;
      total.OtherErrors += s.OtherErrors;
      total.OpenRetries += s.OpenRetries;
      total.TornReads += s.TornReads;
      for (const auto& entry : s.Codes) {
        if (entry.Count == 0) continue;
        auto found = std::find_if(codes.begin(), codes.end(), [&](auto& c) { return c.first == entry.Code; });
        if (found == codes.end())
          codes.emplace_back(entry.Code, entry.Count);
        else
          found->second += entry.Count;
      }
    }
    uint64_t operations = 0;
    for (uint64_t n : total.Attempted) operations += n;
    const TVerification& v = verification_;
    std::cout << "processes: " << options_.Processes << ", " << roundsRun_ << " rounds in " << seconds << " s";
    if (options_.KillEveryMs > 0) std::cout << ", a kill about every " << options_.KillEveryMs << " ms";
    std::cout << "\noperations: " << operations << " (" << static_cast<uint64_t>(operations / std::max(seconds, 0.001))
              << "/s): inserts " << total.Attempted[opInsert] << ", updates " << total.Attempted[opUpdate]
              << ", deletes " << total.Attempted[opDelete] << ", locates " << total.Attempted[opLocate]
              << ", range walks " << total.Attempted[opRange] << ", filters " << total.Attempted[opFilter]
              << "; commits returned " << total.Committed << "\n"
              << "lock retries: " << total.LockRetries << ", 10258 failures: " << total.RecordLocked
              << ", 10249 failures: " << total.LockFailure << ", other engine errors: " << total.OtherErrors;
    for (const auto& [code, count] : codes) std::cout << " [" << code << ": " << count << "]";
    std::cout << "\nkills: " << kills_ << ", open retries: " << total.OpenRetries << ", torn reads: " << total.TornReads
              << ", worker failures: " << workerFailures_ + hangs_ << "\n"
              << "hot journals rolled back by the next program: " << journalsRecovered_ << "\n"
              << "checks passed: " << checksPassed_ << " of " << roundsRun_ << ", repairs made: " << repairs_
              << " (failed: " << repairsFailed_ << ")\n"
              << "records: " << v.Rows << " in the table, " << v.Expected << " committed and expected, lost " << v.Lost
              << ", damaged " << v.Damaged << ", deleted but present " << v.Resurrected << "; gone by deletes cut off "
              << v.CutDeletes << ", commits cut off before their log line " << v.Unlogged << " (of them not whole "
              << v.TornUnlogged << ")\n";
    for (int slot = 0; slot < options_.Processes; ++slot)
      if (stats_[slot].LastProblem[0] && (stats_[slot].OtherErrors || stats_[slot].TornReads))
        std::cout << "  worker " << slot << " last problem: " << stats_[slot].LastProblem << "\n";
    std::cout << "result: " << (ok ? "PASSED" : "FAILED") << "\n";
  }

  TOptions options_;
  std::mt19937_64 random_;
  TWorkerStats* stats_ = nullptr;
  std::vector<int> incarnations_;
  TVerification verification_;
  int roundsRun_ = 0, checksPassed_ = 0, repairs_ = 0, repairsFailed_ = 0, journalsRecovered_ = 0;
  uint64_t kills_ = 0;
  int workerFailures_ = 0, hangs_ = 0;
};

// Entry of a worker process. The seven arguments are those Start passes, without the program name
// that main drops; StatsPath must name the file that Prepare mapped.
int WorkerMain(const std::vector<std::string>& args) {
  // --worker SLOT INCARNATION PROCESSES DEADLINE SEED FOLDER
  if (args.size() != 7) Usage("bad worker arguments");
  TWorkerOptions options;
  options.Slot = std::stoi(args[1]);
  options.Incarnation = std::stoi(args[2]);
  options.Processes = std::stoi(args[3]);
  options.DeadlineMs = std::stoll(args[4]);
  options.Seed = std::stoull(args[5]);
  options.Folder = args[6];
  options.StatsPath = options.Folder + "/stats.bin";
  return RunWorker(options);
}

}  // namespace
}  // namespace stress

int main(int argc, char** argv) {
  using namespace stress;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--worker") return WorkerMain(args);
  TOptions options;
  options.Seed = static_cast<uint64_t>(time(nullptr));
  // The limit of 20 processes stays under the 21 slots that FirstKey keeps apart. A --dir without
  // a value falls through to the unknown argument message.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--processes")
      options.Processes = static_cast<int>(Number(args, i, 1, 20));
    else if (args[i] == "--seconds")
      options.Seconds = static_cast<int>(Number(args, i, 1, 86400));
    else if (args[i] == "--round")
      options.RoundSeconds = static_cast<int>(Number(args, i, 1, 3600));
    else if (args[i] == "--kill-every")
      options.KillEveryMs = static_cast<int>(Number(args, i, 0, 600000));
    else if (args[i] == "--seed")
      options.Seed = static_cast<uint64_t>(Number(args, i, 0, INT64_MAX));
    else if (args[i] == "--dir" && i + 1 < args.size())
      options.Folder = args[++i];
    else if (args[i] == "--keep")
      options.Keep = true;
    else
      Usage("unknown argument " + args[i]);
  }
  std::cout << "seed " << options.Seed << "\n";
  return TRun(options).Execute();
}
