/*
 * Holds the engine's process-wide state: the default session it owns, a current session it only
 * points to, and one recursive lock. InitializeEngine must come first, since the session getters
 * raise errNotInitialized without it, and ShutdownEngine destroys the default session. File
 * contexts join a session's memory files to the engine lock and the default fault switch. The rest
 * picks unused temporary table names and lends a session a password for the length of a scope.
 */
#include "session.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

namespace kelmar {

namespace {

constexpr size_t kMaxDirectoryLength = 255;

struct EngineState {
  std::mutex startStop;  // serialises InitializeEngine and ShutdownEngine
  std::unique_ptr<TFileSession> defaultSession;
  std::atomic<TFileSession*> current{nullptr};
  std::atomic<bool> initialized{false};
};

// Never destroyed: the session list, a static object made before the first
// call here, shuts the engine down from its destructor at exit, after a
// function-local static made later would already be gone.
EngineState& State() {
  static EngineState* const state = new EngineState;
  return *state;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

std::string UpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

// Names in the folder, upper-cased: a file is found there whatever the case
// of its name. A folder that cannot be read holds nothing.
std::set<std::string> FolderNames(const std::string& directory) {
  std::set<std::string> names;
  // An empty directory stands for the current one, which opendir would not accept as an empty
  // path.
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) names.insert(UpperAscii(entry->d_name));
  closedir(dir);
  return names;
}

std::string CurrentDirectory() {
  std::string path(4096, '\0');
  for (;;) {
    if (getcwd(path.data(), path.size()) != nullptr) {
      path.resize(std::char_traits<char>::length(path.c_str()));
      return path;
    }
    // The buffer doubles from 4096 while it is at most 1 MiB, so the last try uses 2 MiB. Any
    // other error, or a longer path, gives an empty string.
    if (errno != ERANGE || path.size() > (1u << 20)) return {};
    path.resize(path.size() * 2);
  }
}

std::string ThreadStem() {
  long long id = static_cast<long long>(gettid());
  // At most five leading digits are kept: thread 1234567 gives "12345", and so does thread
  // 1234568.
  std::string digits = std::to_string(id < 0 ? -id : id);
  return digits.substr(0, 5);
}

}  // namespace

void InitializeEngine() {
  EngineState& state = State();
  std::lock_guard<std::mutex> guard(state.startStop);
  // Calls are not counted: one ShutdownEngine ends the engine however often this ran.
  if (state.initialized) return;
  state.defaultSession = std::make_unique<TFileSession>();
  state.current = state.defaultSession.get();
  // Set last, so that a thread that sees the flag also finds both session pointers in place.
  state.initialized = true;
}

void ShutdownEngine() {
  EngineState& state = State();
  std::lock_guard<std::mutex> guard(state.startStop);
  if (!state.initialized) return;
  // The flag and the current pointer are cleared before the session is destroyed, so lookups made
  // from then on raise instead of returning it.
  state.initialized = false;
  state.current = nullptr;
  state.defaultSession.reset();
}

bool EngineInitialized() { return State().initialized; }

TFileSession& GetCurrentSession() {
  EngineState& state = State();
  TFileSession* session = state.initialized ? state.current.load() : nullptr;
  if (session == nullptr) RaiseEngineError(errNotInitialized);
  return *session;
}

// Takes no ownership: the session must stay alive while it is current. After null,
// GetCurrentSession raises.
void SetCurrentSession(TFileSession* session) { State().current = session; }

TFileSession& DefaultFileSession() {
  EngineState& state = State();
  TFileSession* session = state.initialized ? state.defaultSession.get() : nullptr;
  if (session == nullptr) RaiseEngineError(errNotInitialized);
  return *session;
}

TFileContext TFileSession::FileContext() { return TFileContext(MemoryFiles, EngineLock(), DefaultIoFaults()); }

const TFileContext& DefaultFileContext() {
  // A function is passed because this context is built once, while a shutdown and restart replaces
  // the default session; a plain reference would stay with the first session's list.
  static const TFileContext context([]() -> TMemoryFileList& { return DefaultFileSession().MemoryFiles; }, EngineLock(),
                                    DefaultIoFaults());
  return context;
}

// The caller owns the result and gives it back through FreeFileSession; it does not become the
// current session.
TFileSession* CreateFileSession() {
  try {
    return new TFileSession();
  } catch (const std::bad_alloc&) {
    RaiseEngineError(errOutOfMemory);
  }
}

void FreeFileSession(TFileSession* session) {
  EngineState& state = State();
  // The default session belongs to the engine and goes at shutdown.
  if (session == nullptr || session == state.defaultSession.get()) return;
  // Never leave the current reference on a freed session.
  TFileSession* expected = session;
  // Swaps only if this session is still the current one, so another session made current meanwhile
  // stays.
  state.current.compare_exchange_strong(expected, state.defaultSession.get());
  delete session;
}

void SetPrivateDirectory(std::string_view directory) {
  TFileSession& session = GetCurrentSession();
  // A cut path would name some other folder; refuse it instead.
  if (directory.size() > kMaxDirectoryLength) RaiseEngineError(errInvalidPath, directory);
  session.PrivateDirectory = std::string(directory);
}

std::string GetPrivateDirectory() { return GetCurrentSession().PrivateDirectory; }

// Recursive because the name makers nest: the first overload holds the lock while the last one
// takes it again.
std::recursive_mutex& EngineLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::string MakeTemporaryTableName(bool inMemory) {
  std::lock_guard<std::recursive_mutex> guard(EngineLock());
  return MakeTemporaryTableName(GetCurrentSession(), inMemory);
}

std::string MakeTemporaryTableName(TFileSession& session, bool inMemory) {
  return MakeTemporaryTableName(session, inMemory, session.PrivateDirectory);
}

std::string MakeTemporaryTableName(TFileSession& session, bool inMemory, std::string_view folder) {
  std::lock_guard<std::recursive_mutex> guard(EngineLock());
  // An empty folder means the current directory for disk tables, but a bare name without a path
  // for memory tables.
  std::string directory = !folder.empty() || inMemory ? std::string(folder) : CurrentDirectory();
  directory = std::string(TrimBlanks(directory));
  if (!directory.empty() && directory.back() != '/') directory += '/';
  const std::string stem = ThreadStem();
  std::set<std::string> onDisk;
  if (!inMemory) onDisk = FolderNames(directory);
  // With stem "12345" the tries run "123450.DAT", "123451.DAT" and so on. Nothing is created or
  // reserved, so a second call before the file exists can return the same name.
  for (uint64_t n = 0;; ++n) {
    std::string file = stem + std::to_string(n) + ".DAT";
    std::string candidate = directory + file;
    bool taken = inMemory ? session.MemoryFiles.MemoryFileExists(candidate) : onDisk.count(UpperAscii(file)) > 0;
    if (!taken) return candidate;
  }
}

TSessionPasswordScope::TSessionPasswordScope(TFileSession& session, std::string password)
    : session_(session), password_(std::move(password)) {
  if (password_.empty()) return;
  TPasswordList& list = session_.Passwords;
  // A password already in the list is left to whoever added it: of two nested scopes with the same
  // one, only the outer removes it.
  if (!list.HasPassword(password_)) {
    list.AddPassword(password_);
    added_ = true;
  }
}

TSessionPasswordScope::~TSessionPasswordScope() {
  // After a shutdown the default session is gone, so its list must not be touched. Any other
  // session has to outlive the scope.
  if (added_ && EngineInitialized()) session_.Passwords.RemovePassword(password_);
}

}  // namespace kelmar
