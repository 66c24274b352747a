/*
 * Keeps sessions in one list and databases under sessions, and ties both to the engine's own
 * session state. The default session starts the engine and runs before any other, and stopping it
 * stops the rest first. Datasets acquire a database by name from their session, which connects it,
 * creates a temporary one when none matches, and counts the references until release. Work on the
 * engine is bracketed by entering and leaving a session, which takes the list's recursive lock and
 * makes that session's engine state current. A database resolves its session name again when it
 * connects, so names may be set before their session exists.
 */
#include "kelmar_session.h"

#include <algorithm>

#include "convert.h"
#include "db_error.h"
#include "kelmar_messages.h"

namespace kelmar {

using platform::DatabaseError;
using platform::DatabaseErrorFmt;
using platform::SameText;

// True as soon as a colon, backslash or slash occurs: "C:\data" is path-like, "Sales" and an empty
// name are not.
bool IsPathLikeName(std::string_view name) {
  // Texts are single-byte (Windows-1252 has no lead bytes), so every byte is
  // a character of its own.
  return name.find_first_of(":\\/") != std::string_view::npos;
}

// ---- Session list ----

TKELMARSessionList::TKELMARSessionList() {
  // The list is passed in because Sessions() may still be constructing it. Being the first session
  // added, this one gets the default mark in Add.
  defaultSession_.reset(new TKELMARSession(this));
  defaultSession_->SetSessionName("Default");
}

TKELMARSessionList::~TKELMARSessionList() {
  // Last first; sessions that outlive the list forget it.
  while (!sessions_.empty()) {
    // The default session was added first and so is reached last; the others still need it while
    // they stop, to restore the engine's global session.
    TKELMARSession* session = sessions_.back();
    // No pop_back here: the session's destructor takes it off the list through Remove.
    if (session == defaultSession_.get()) {
      defaultSession_.reset();
      continue;
    }
    try {
      session->SetActive(false);
    } catch (...) {
      // Shutting down: nobody is left to hear about it.
    }
    // With list_ null, the session's later destructor skips giving back its number and removing
    // itself from a list that no longer exists.
    session->list_ = nullptr;
    sessions_.pop_back();
  }
}

// An empty name means the default session. Other names compare without regard to case, and an
// unknown one gives nullptr.
TKELMARSession* TKELMARSessionList::FindSession(std::string_view name) const {
  if (name.empty()) return defaultSession_.get();
  for (TKELMARSession* session : sessions_)
    if (SameText(session->SessionName(), name)) return session;
  return nullptr;
}

TKELMARSession& TKELMARSessionList::SessionByName(std::string_view name) const {
  TKELMARSession* session = FindSession(name);
  if (!session) DatabaseErrorFmt(SInvalidSessionName, {name});
  return *session;
}

void TKELMARSessionList::Add(TKELMARSession* session) {
  // The first session ever added becomes the default, and the mark is not handed on when that
  // session is removed.
  if (!defaultGiven_) {
    session->isDefault_ = true;
    defaultGiven_ = true;
  }
  sessions_.push_back(session);
}

void TKELMARSessionList::Remove(TKELMARSession* session) { std::erase(sessions_, session); }

// Hands out the lowest free number, counted from 0: with 0 and 2 taken it returns 1, with 0 to 2
// taken it appends and returns 3.
int TKELMARSessionList::TakeAutoNumber() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto free = std::find(autoNumbers_.begin(), autoNumbers_.end(), false);
  // Computed before push_back, which may invalidate the iterator.
  int number = static_cast<int>(free - autoNumbers_.begin());
  if (free == autoNumbers_.end())
    autoNumbers_.push_back(true);
  else
    *free = true;
  return number;
}

void TKELMARSessionList::ReleaseAutoNumber(int number) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Numbers outside the table, such as the -1 of a session without one, are ignored.
  if (number >= 0 && static_cast<size_t>(number) < autoNumbers_.size())
    autoNumbers_[static_cast<size_t>(number)] = false;
}

TKELMARSessionList& Sessions() {
  // Built on the first call, so components constructed during static initialisation already find a
  // list.
  static TKELMARSessionList list;
  return list;
}

TKELMARSession& DefaultSession() { return Sessions().DefaultSession(); }

// ---- Session ----

TKELMARSession::TKELMARSession(TKELMARSessionList* list) : TComponent(nullptr), list_(list) { list_->Add(this); }

TKELMARSession::TKELMARSession(TComponent* owner) : TComponent(owner), list_(&Sessions()) {
  // This check comes before Add: a constructor that throws runs no destructor, so a session
  // registered earlier would leave a dangling pointer in the list.
  if (owner)
    for (TComponent* sibling : owner->Components())
      if (auto* other = dynamic_cast<TKELMARSession*>(sibling); other && other != this && other->autoSessionName_)
        DatabaseError(SAutoSessionExists);
  list_->Add(this);
}

TKELMARSession::~TKELMARSession() {
  MarkDestroying();
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the engine state is released regardless.
  }
  // Databases not owned by this session may outlive it, so they drop their pointer to it.
  for (TKELMARDatabase* database : databases_) database->ForgetSession();
  databases_.clear();
  if (list_) {
    if (autoNumber_ >= 0) list_->ReleaseAutoNumber(autoNumber_);
    list_->Remove(this);
  }
}

void TKELMARSession::SetActive(bool value) {
  // While properties are being loaded the value is only remembered; Loaded applies it once the
  // name and the other settings are in.
  if (Loading()) {
    streamedActive_ = value;
    return;
  }
  if (value == Active()) return;
  if (value)
    StartSession();
  else
    StopSession();
}

void TKELMARSession::Loaded() {
  // The name comes first: a session cannot start without one, nor be renamed once active.
  if (autoSessionName_) ApplyAutoName();
  if (streamedActive_) SetActive(true);
}

void TKELMARSession::StartSession() {
  std::lock_guard<std::recursive_mutex> guard(list_->SessionLock());
  // Runs before the name check, so the handler may still supply the session name.
  if (OnStartup) OnStartup(*this);
  if (sessionName_.empty()) DatabaseError(SSessionNameMissing);
  // CreateFileSession needs the engine that the default session initialises. Starting it takes the
  // same lock again on this thread, which the recursive mutex allows.
  if (!isDefault_) list_->DefaultSession().SetActive(true);
  if (isDefault_) {
    InitializeEngine();
    // No other session is active while the default one is not, so the
    // engine's current session is its global one.
    engineSession_ = &GetCurrentSession();
  } else {
    engineSession_ = CreateFileSession();
  }
  // The directory can be set only once an engine session exists. If that fails, the session is
  // stopped again, so a failed start leaves it inactive.
  if (!privateDir_.empty()) {
    try {
      MakeCurrent();
      SetPrivateDirectory(privateDir_);
    } catch (...) {
      StopSession();
      throw;
    }
  }
}

void TKELMARSession::StopSession() {
  std::lock_guard<std::recursive_mutex> guard(list_->SessionLock());
  if (!engineSession_) return;
  if (isDefault_) {
    // The others run on the engine's global state, which goes with this one.
    std::vector<TKELMARSession*> others = list_->List();
    for (auto it = others.rbegin(); it != others.rend(); ++it)
      if (*it != this) (*it)->SetActive(false);
  }
  MakeCurrent();
  // Works on a copy, since freeing a temporary database changes databases_. Closing one database
  // can also remove others, hence the search before each pointer is used.
  std::vector<TKELMARDatabase*> databases = databases_;
  for (auto it = databases.rbegin(); it != databases.rend(); ++it) {
    TKELMARDatabase* database = *it;
    if (std::find(databases_.begin(), databases_.end(), database) == databases_.end()) continue;
    if (database->temporary_)
      FreeTemporary(database);
    else
      database->Disconnect();
  }
  if (isDefault_) {
    ShutdownEngine();
  } else {
    FreeFileSession(engineSession_);
    // The freed session was the current one, so the engine is pointed back at the default
    // session's state.
    if (TFileSession* global = list_->DefaultSession().engineSession_) SetCurrentSession(global);
  }
  engineSession_ = nullptr;
}

// Neither starts the session nor takes the lock; callers see to that beforehand.
void TKELMARSession::MakeCurrent() { SetCurrentSession(engineSession_); }

TFileSession& TKELMARSession::StartedEngineSession() {
  TKELMARSessionScope scope(*this);
  return *engineSession_;
}

void TKELMARSession::SetSessionName(std::string name) {
  // While automatic naming is on, only ApplyAutoName, which raises naming_, may change the name.
  if (autoSessionName_ && !naming_) DatabaseError(SAutoSessionActive);
  if (Active()) DatabaseError(SSessionActive);
  // Several sessions may have an empty name at once; StartSession is where a missing name is
  // refused.
  if (!name.empty())
    for (TKELMARSession* other : list_->List())
      if (other != this && SameText(other->sessionName_, name)) DatabaseErrorFmt(SDuplicateSessionName, {name});
  sessionName_ = std::move(name);
}

void TKELMARSession::SetAutoSessionName(bool value) {
  if (value == autoSessionName_) return;
  // Switching off gives the number back for reuse but keeps the last generated name.
  if (!value) {
    list_->ReleaseAutoNumber(autoNumber_);
    autoNumber_ = -1;
    autoSessionName_ = false;
    return;
  }
  if (Active()) DatabaseError(SSessionActive);
  // Only sessions with the same owner conflict; without an owner there is nothing to compare.
  if (Owner())
    for (TKELMARSession* other : list_->List())
      if (other != this && other->Owner() == Owner()) DatabaseError(SAutoSessionExclusive);
  autoNumber_ = list_->TakeAutoNumber();
  autoSessionName_ = true;
  if (!Loading()) ApplyAutoName();
}

void TKELMARSession::NameChanged() {
  if (autoSessionName_ && !Loading()) ApplyAutoName();
}

void TKELMARSession::ApplyAutoName() {
  // Lowers naming_ on every way out, also when SetSessionName raises for a duplicate name.
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{naming_};
  naming_ = true;
  // Numbers count from 0 but names from 1: a component named Session1 with number 0 becomes
  // "Session1_1".
  SetSessionName(platform::FormatText("%s_%d", {Name(), autoNumber_ + 1}));
  if (!Owner()) return;
  // Passes the new name on to the owner's datasets and databases. The loop runs over a copy, so
  // changes to the owner's components during the renaming do not disturb it.
  std::vector<TComponent*> siblings = Owner()->Components();
  for (TComponent* sibling : siblings) {
    if (auto* dataset = dynamic_cast<TKELMARSessionDataSet*>(sibling)) {
      if (!SameText(dataset->SessionName(), sessionName_)) dataset->SetSessionName(sessionName_);
    } else if (auto* database = dynamic_cast<TKELMARDatabase*>(sibling)) {
      if (!SameText(database->SessionName(), sessionName_)) database->SetSessionName(sessionName_);
    }
  }
}

std::string TKELMARSession::PrivateDir() const {
  return platform::UpperCase(engineSession_ ? engineSession_->PrivateDirectory : privateDir_);
}

void TKELMARSession::SetPrivateDir(std::string directory) {
  if (Active()) {
    TKELMARSessionScope scope(*this);
    // The engine is told first; if it throws, privateDir_ keeps its former value.
    SetPrivateDirectory(directory);
  }
  privateDir_ = std::move(directory);
}

// Only the outermost call locks, starts the session and makes it current; nested calls just raise
// the depth. Two enters therefore need two leaves before the lock is given up. If starting fails,
// the lock is released and the depth stays 0, so no leave must follow.
void TKELMARSession::EnterSession() {
  std::recursive_mutex& lock = list_->SessionLock();
  if (lockDepth_ == 0) {
    lock.lock();
    try {
      if (!Active()) SetActive(true);
      MakeCurrent();
    } catch (...) {
      lock.unlock();
      throw;
    }
  }
  ++lockDepth_;
}

void TKELMARSession::LeaveSession() {
  // A leave without a matching enter does nothing.
  if (lockDepth_ == 0) return;
  if (--lockDepth_ == 0) list_->SessionLock().unlock();
}

void TKELMARSession::AddSessionPassword(std::string_view password) {
  TKELMARSessionScope scope(*this);
  if (!engineSession_->Passwords.HasPassword(password)) engineSession_->Passwords.AddPassword(password);
}

void TKELMARSession::RemoveSessionPassword(std::string_view password) {
  TKELMARSessionScope scope(*this);
  engineSession_->Passwords.RemovePassword(password);
}

void TKELMARSession::ClearSessionPasswords() {
  TKELMARSessionScope scope(*this);
  engineSession_->Passwords.RemoveAllPasswords();
}

bool TKELMARSession::HasSessionPassword(std::string_view password) {
  TKELMARSessionScope scope(*this);
  return engineSession_->Passwords.HasPassword(password);
}

// The session's own handler takes precedence over the list's dialog hook. The result says whether
// to try again; it is false when the handler leaves its argument alone or when neither exists.
bool TKELMARSession::RequestPassword() {
  if (OnPassword) {
    bool again = false;
    OnPassword(*this, again);
    return again;
  }
  if (const auto& dialog = list_->PasswordDialogHook()) return dialog(*this);
  return false;
}

TKELMARDatabase* TKELMARSession::FindDatabase(std::string_view name) const {
  for (TKELMARDatabase* database : databases_)
    if (SameText(database->databaseName_, name) && (!database->databaseName_.empty() || database->temporary_))
      return database;
  return nullptr;
}

// Looks first for a handle-sharing database with the caller's owner, then for any of that name in
// the session, and at last makes a temporary one. The reference is counted only after the
// connection succeeds, so a failed call needs no ReleaseDatabase.
TKELMARDatabase& TKELMARSession::AcquireDatabase(std::string_view name, TComponent* owner) {
  if (!Active()) SetActive(true);
  MakeCurrent();
  TKELMARDatabase* database = nullptr;
  if (owner)
    for (TKELMARDatabase* candidate : databases_)
      if (candidate->Owner() == owner && candidate->handleShared_ && SameText(candidate->databaseName_, name)) {
        database = candidate;
        break;
      }
  if (!database) database = FindDatabase(name);
  bool created = false;
  if (!database) {
    auto made = std::make_unique<TKELMARDatabase>(this);
    made->temporary_ = true;
    // Set directly, without the checks of SetDatabaseName, so a path may serve as the name;
    // Directory then returns it.
    made->databaseName_ = std::string(name);
    made->keepConnection_ = keepConnections_;
    database = made.get();
    // Stored before connecting, because FreeTemporary finds its database in this list if the
    // connection fails.
    temporaries_.push_back(std::move(made));
    created = true;
  }
  try {
    database->SetConnected(true);
  } catch (...) {
    if (created) FreeTemporary(database);
    throw;
  }
  ++database->referenceCount_;
  return *database;
}

void TKELMARSession::ReleaseDatabase(TKELMARDatabase& database) {
  if (database.referenceCount_ > 0) --database.referenceCount_;
  // closing_ and Destroying() cover releases made by datasets that the database itself is closing;
  // acting on them would disconnect or free it in the middle of that loop. Otherwise a count going
  // from 2 to 1 keeps it, and from 1 to 0 lets it go unless keepConnection_ is set.
  if (database.referenceCount_ > 0 || database.keepConnection_ || database.closing_ || database.Destroying()) return;
  if (database.temporary_)
    FreeTemporary(&database);
  else
    database.Disconnect();
}

void TKELMARSession::RegisterDatabase(TKELMARDatabase* database) {
  // The constructor registers and MoveToSession may register again, so duplicates are filtered
  // here.
  if (std::find(databases_.begin(), databases_.end(), database) == databases_.end()) databases_.push_back(database);
}

void TKELMARSession::UnregisterDatabase(TKELMARDatabase* database) { std::erase(databases_, database); }

bool TKELMARSession::OwnsDatabase(const TKELMARDatabase* database) const {
  return std::any_of(temporaries_.begin(), temporaries_.end(), [&](const auto& t) { return t.get() == database; });
}

void TKELMARSession::FreeTemporary(TKELMARDatabase* database) {
  if (database->Destroying()) return;
  auto it = std::find_if(temporaries_.begin(), temporaries_.end(), [&](const auto& t) { return t.get() == database; });
  if (it == temporaries_.end()) return;
  // Taken out of the list before it is destroyed, so calls coming back from the destructor no
  // longer find it there.
  std::unique_ptr<TKELMARDatabase> doomed = std::move(*it);
  temporaries_.erase(it);
  doomed.reset();
}

// ---- Database ----

TKELMARDatabase::TKELMARDatabase(TComponent* owner) : TComponent(owner) {
  if (auto* session = dynamic_cast<TKELMARSession*>(owner)) {
    session_ = session;
    sessionName_ = session->SessionName();
  } else {
    // Without a session as owner, the default session is taken unless the owner also holds an
    // auto-named session, whose name is then adopted.
    session_ = &DefaultSession();
    if (owner)
      for (TComponent* sibling : owner->Components())
        if (auto* autoNamed = dynamic_cast<TKELMARSession*>(sibling); autoNamed && autoNamed->AutoSessionName()) {
          session_ = autoNamed;
          sessionName_ = autoNamed->SessionName();
          break;
        }
  }
  session_->RegisterDatabase(this);
}

TKELMARDatabase::~TKELMARDatabase() {
  // Marked first, so that datasets releasing the database during Disconnect do not make the
  // session free it a second time.
  MarkDestroying();
  try {
    Disconnect();
  } catch (...) {
    // Closing datasets does not fail in practice; a destructor cannot report.
  }
  if (session_) session_->UnregisterDatabase(this);
}

void TKELMARDatabase::SetConnected(bool value) {
  if (Loading()) {
    streamedConnected_ = value;
    return;
  }
  if (value)
    Connect();
  else
    Disconnect();
}

void TKELMARDatabase::Loaded() {
  if (streamedConnected_) {
    // A session name not known yet is no error here; it is resolved, or refused, on connecting.
    SetConnected(true);
  } else if (TKELMARSession* named = Sessions().FindSession(sessionName_); named && named != session_) {
    MoveToSession(*named);
  }
}

void TKELMARDatabase::Connect() {
  if (connected_) return;
  // Runs before the name check, so the handler can still provide a database name.
  if (BeforeConnect) BeforeConnect(*this);
  if (databaseName_.empty() && !temporary_) DatabaseError(SDatabaseNameMissing);
  // A temporary database stays with the session that made it; others look up their session by name
  // now and raise if there is none.
  if (!temporary_ || !session_) BindToNamedSession();
  session_->SetActive(true);
  if (handleShared_)
    for (TKELMARDatabase* other : session_->databases_)
      if (other != this && other->connected_ && other->handleShared_ && SameText(other->databaseName_, databaseName_)) {
        connected_ = true;
        return;
      }
  TKELMARSessionScope scope(*session_);
  connected_ = true;
}

void TKELMARDatabase::BindToNamedSession() {
  TKELMARSession& named = Sessions().SessionByName(sessionName_);
  if (&named == session_) return;
  MoveToSession(named);
  try {
    // The name was checked against the former session only. If it clashes in the new one, the
    // database stays there but loses its name, and has to be given another before it can connect.
    CheckNameInSession(databaseName_);
  } catch (...) {
    databaseName_.clear();
    throw;
  }
}

void TKELMARDatabase::MoveToSession(TKELMARSession& session) {
  if (session_) session_->UnregisterDatabase(this);
  session_ = &session;
  session.RegisterDatabase(this);
}

void TKELMARDatabase::CheckNameInSession(const std::string& name) {
  if (name.empty() || !session_) return;
  std::vector<TKELMARDatabase*> others = session_->databases_;
  for (TKELMARDatabase* other : others) {
    // Two databases may bear the same name only when both share handles.
    if (other == this || !SameText(other->databaseName_, name) || (other->handleShared_ && handleShared_)) continue;
    // A temporary database nobody references gives way to the new holder of the name; one still in
    // use makes the name a duplicate. Freeing changes the session's list, hence the copy above.
    if (other->temporary_ && other->referenceCount_ == 0)
      session_->FreeTemporary(other);
    else
      DatabaseErrorFmt(SDuplicateDatabaseName, {name});
  }
}

void TKELMARDatabase::Disconnect() {
  if (!connected_) return;
  // Datasets close while connected_ is still set; the count is cleared afterwards, whatever the
  // releases left in it.
  CloseDataSets();
  connected_ = false;
  referenceCount_ = 0;
}

void TKELMARDatabase::CloseDataSets() {
  // Restores the former value rather than false, so a nested call does not end the closing state
  // of the outer one.
  struct Guard {
    bool& flag;
    bool old;
    ~Guard() { flag = old; }
  } guard{closing_, closing_};
  closing_ = true;
  // Each turn must take the last dataset off the list, either through its closing or through the
  // explicit detach; the loop relies on this to end.
  while (!datasets_.empty()) {
    TKELMARSessionDataSet* dataset = datasets_.back();
    dataset->CloseDataSet();
    // A dataset that holds the database for another reason (reading its
    // definitions) lets go of it here.
    if (!datasets_.empty() && datasets_.back() == dataset) dataset->DetachFromDatabase();
  }
}

void TKELMARDatabase::SetDatabaseName(std::string name) {
  if (Loading()) {
    // Stored unchecked during loading, as the session and its other databases may not be complete
    // yet.
    databaseName_ = std::move(name);
    return;
  }
  if (name == databaseName_) return;
  if (connected_) DatabaseError(SDatabaseOpen);
  if (IsPathLikeName(name) && !temporary_) DatabaseErrorFmt(SInvalidDatabaseName, {name});
  CheckNameInSession(name);
  databaseName_ = std::move(name);
}

std::string TKELMARDatabase::Directory() const {
  // A temporary database acquired under a path, such as "C:\data", has that path as its directory;
  // any other uses directory_.
  if (temporary_ && IsPathLikeName(databaseName_)) return databaseName_;
  return directory_;
}

void TKELMARDatabase::SetDirectory(std::string directory) {
  if (connected_) DatabaseError(SDatabaseOpen);
  directory_ = std::move(directory);
}

void TKELMARDatabase::SetKeepConnection(bool value) {
  if (value == keepConnection_) return;
  keepConnection_ = value;
  // Without the setting, a connection that no dataset references has no reason to stay open, so it
  // is dropped at once.
  if (!value && referenceCount_ == 0) Disconnect();
}

void TKELMARDatabase::SetSessionName(std::string name) {
  if (connected_) DatabaseError(SDatabaseOpen);
  if (name == sessionName_) return;
  sessionName_ = std::move(name);
  if (Loading()) return;
  // An unknown name leaves the database with its present session until Connect resolves it.
  if (TKELMARSession* named = Sessions().FindSession(sessionName_); named && named != session_) MoveToSession(*named);
}

// ---- Password dialog ----

TKELMARPasswordDialogModel::~TKELMARPasswordDialogModel() { WipeText(); }

void TKELMARPasswordDialogModel::WipeText() {
  // clear() alone resets the length and can leave the old password's characters in the buffer, so
  // they are overwritten first.
  std::fill(text_.begin(), text_.end(), '\0');
  text_.clear();
}

void TKELMARPasswordDialogModel::SetText(std::string_view text) {
  // Wiped before assigning, since a shorter text would overwrite only part of the old one and a
  // longer one may move to a new buffer.
  WipeText();
  text_.assign(text);
}

void TKELMARPasswordDialogModel::Add() {
  // If this throws, the text stays and added_ is unchanged.
  session_.AddSessionPassword(text_);
  added_ = true;
  WipeText();
}

void TKELMARPasswordDialogModel::Remove() {
  session_.RemoveSessionPassword(text_);
  WipeText();
}

void TKELMARPasswordDialogModel::RemoveAll() { session_.ClearSessionPasswords(); }

void TKELMARPasswordDialogModel::OK() {
  // Adds the pending text as Add does, but leaves added_ as it was.
  session_.AddSessionPassword(text_);
  WipeText();
}

// ---- Engine results ----

void CheckEngineResult(uint16_t code) {
  if (code != errNone) throw EKELMAREngineError(code);
}

}  // namespace kelmar
