// Sessions and databases of the dataset layer.
//
// TKELMARSessionList: the one list of all sessions, made on first use with
// the default session "Default" in it and freed at shutdown. It owns the
// default session; every other session belongs to whoever made it and is on
// the list from construction to destruction.
//
// TKELMARSession: an engine session (its private folder, passwords and
// memory files) and the databases registered with it. It owns the temporary
// databases it makes for datasets that name a folder or an unknown database.
// Every engine call made for a session runs between EnterSession and
// LeaveSession, which hold the process-wide session lock at the outermost
// level and make the session's engine session the current one.
//
// TKELMARDatabase: a named folder of tables within a session. Datasets attach
// to it through AcquireDatabase / ReleaseDatabase; disconnecting closes them.
//
// Invariants: the default session is active whenever another session is (it
// owns the engine's global state); a temporary database exists only while
// its session is active; a database's datasets are exactly the datasets
// attached to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kelmar_component.h"
#include "session.h"

namespace kelmar {

class TKELMARDatabase;
class TKELMARSession;

using TNotifyEvent = std::function<void(TComponent& sender)>;
// Continue is preset to false; set it to have the engine try the session's
// passwords again.
using TKELMARPasswordEvent = std::function<void(TKELMARSession& sender, bool& Continue)>;
// The password prompt the application installs (a modal dialog over
// TKELMARPasswordDialogModel). True when the user closed it with OK.
using TKELMARPasswordDialogHook = std::function<bool(TKELMARSession& session)>;

// A name is path-like when it names a folder rather than a database: it
// holds ':', '\' or '/'.
bool IsPathLikeName(std::string_view name);

// What a database and its session need of a dataset: the database closes
// the datasets attached to it, and an auto-named session renames the session
// its owner's datasets name (TKELMARDBDataSet is one).
class TKELMARSessionDataSet {
 public:
  virtual const std::string& SessionName() const = 0;
  virtual void SetSessionName(std::string name) = 0;
  // Closes the dataset; its database calls it when it disconnects.
  virtual void CloseDataSet() = 0;
  // The database disconnects while this dataset still holds it.
  virtual void DetachFromDatabase() = 0;

 protected:
  ~TKELMARSessionDataSet() = default;
};

class TKELMARSessionList {
 public:
  TKELMARSessionList();
  ~TKELMARSessionList();
  TKELMARSessionList(const TKELMARSessionList&) = delete;
  TKELMARSessionList& operator=(const TKELMARSessionList&) = delete;

  // An empty name gives the default session; otherwise the first session in
  // creation order whose name equals name ignoring case. SessionByName raises
  // "Session name %s is not valid." where FindSession answers nullptr.
  TKELMARSession& SessionByName(std::string_view name) const;
  TKELMARSession* FindSession(std::string_view name) const;
  TKELMARSession& DefaultSession() const { return *defaultSession_; }
  const std::vector<TKELMARSession*>& List() const { return sessions_; }

  // One critical section for the whole process, recursive.
  std::recursive_mutex& SessionLock() { return lock_; }

  // The prompt shown when a table needs a password and its session has no
  // OnPassword handler; without one the open fails with the engine's error.
  void SetPasswordDialogHook(TKELMARPasswordDialogHook hook) { passwordDialog_ = std::move(hook); }
  const TKELMARPasswordDialogHook& PasswordDialogHook() const { return passwordDialog_; }

 private:
  friend class TKELMARSession;
  void Add(TKELMARSession* session);
  void Remove(TKELMARSession* session);
  int TakeAutoNumber();
  void ReleaseAutoNumber(int number);

  std::recursive_mutex lock_;
  std::vector<TKELMARSession*> sessions_;
  bool defaultGiven_ = false;
  std::vector<bool> autoNumbers_;
  TKELMARPasswordDialogHook passwordDialog_;
  std::unique_ptr<TKELMARSession> defaultSession_;
};

// The list, made on first use.
TKELMARSessionList& Sessions();
TKELMARSession& DefaultSession();

class TKELMARSession : public TComponent {
 public:
  // "This auto-session already exists." when owner already has an
  // auto-named session.
  explicit TKELMARSession(TComponent* owner = nullptr);
  ~TKELMARSession() override;

  static const char* EngineVersion() { return "1.21"; }

  bool Active() const { return engineSession_ != nullptr; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool IsDefault() const { return isDefault_; }

  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(std::string name);
  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool value);
  // Whether a saved form would hold SessionName (not while auto-named).
  bool StoresSessionName() const { return !autoSessionName_; }
  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool value) { keepConnections_ = value; }

  // The engine session's folder for temporary files, read in upper case.
  std::string PrivateDir() const;
  void SetPrivateDir(std::string directory);

  void EnterSession();
  void LeaveSession();
  int LockDepth() const { return lockDepth_; }

  void AddSessionPassword(std::string_view password);
  void RemoveSessionPassword(std::string_view password);
  void ClearSessionPasswords();
  bool HasSessionPassword(std::string_view password);

  // The database a dataset of owner uses for name: a shared handle of that
  // owner, any database of that name, or a new temporary one. Connected,
  // its reference count raised by one.
  TKELMARDatabase& AcquireDatabase(std::string_view name, TComponent* owner);
  void ReleaseDatabase(TKELMARDatabase& database);
  // The first registered database named name (ignoring case), or nullptr.
  TKELMARDatabase* FindDatabase(std::string_view name) const;
  const std::vector<TKELMARDatabase*>& Databases() const { return databases_; }

  // Asked while a table of this session opens and needs a password: runs
  // OnPassword, or the installed dialog when there is no handler.
  bool RequestPassword();

  // The engine session while active, else nullptr.
  TFileSession* EngineSession() const { return engineSession_; }
  // The engine session, the session started first when it is not active.
  TFileSession& StartedEngineSession();

  TNotifyEvent OnStartup;
  TKELMARPasswordEvent OnPassword;

 protected:
  void NameChanged() override;
  void Loaded() override;

 private:
  friend class TKELMARDatabase;
  friend class TKELMARSessionList;

  // The default session, made by the list itself.
  explicit TKELMARSession(TKELMARSessionList* list);

  void StartSession();
  void StopSession();
  void MakeCurrent();
  void ApplyAutoName();
  void RegisterDatabase(TKELMARDatabase* database);
  void UnregisterDatabase(TKELMARDatabase* database);
  void FreeTemporary(TKELMARDatabase* database);
  bool OwnsDatabase(const TKELMARDatabase* database) const;

  TKELMARSessionList* list_;
  TFileSession* engineSession_ = nullptr;
  std::vector<TKELMARDatabase*> databases_;
  std::vector<std::unique_ptr<TKELMARDatabase>> temporaries_;
  bool streamedActive_ = false;
  bool keepConnections_ = true;
  bool isDefault_ = false;
  bool autoSessionName_ = false;
  bool naming_ = false;
  std::string sessionName_;
  int autoNumber_ = -1;
  std::string privateDir_;
  int lockDepth_ = 0;
};

// EnterSession for the lifetime of the scope.
class TKELMARSessionScope {
 public:
  explicit TKELMARSessionScope(TKELMARSession& session) : session_(session) { session_.EnterSession(); }
  ~TKELMARSessionScope() { session_.LeaveSession(); }
  TKELMARSessionScope(const TKELMARSessionScope&) = delete;
  TKELMARSessionScope& operator=(const TKELMARSessionScope&) = delete;

 private:
  TKELMARSession& session_;
};

class TKELMARDatabase : public TComponent {
 public:
  // Belongs to owner when that is a session, otherwise to the default session.
  explicit TKELMARDatabase(TComponent* owner = nullptr);
  ~TKELMARDatabase() override;

  static const char* EngineVersion() { return "1.21"; }

  bool Connected() const { return connected_; }
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(std::string name);
  // For a temporary database named by a folder, that folder; otherwise the
  // Directory set.
  std::string Directory() const;
  void SetDirectory(std::string directory);
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool value);
  bool HandleShared() const { return handleShared_; }
  void SetHandleShared(bool value) { handleShared_ = value; }
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(std::string name);

  bool Temporary() const { return temporary_; }
  int ReferenceCount() const { return referenceCount_; }
  TKELMARSession* Session() const { return session_; }
  const std::vector<TKELMARSessionDataSet*>& DataSets() const { return datasets_; }
  // Closes every attached dataset, last first.
  void CloseDataSets();

  TNotifyEvent BeforeConnect;

 protected:
  void Loaded() override;

 private:
  friend class TKELMARSession;
  friend class TKELMARDBDataSet;

  void Connect();
  void Disconnect();
  void BindToNamedSession();
  void MoveToSession(TKELMARSession& session);
  void CheckNameInSession(const std::string& name);
  void ForgetSession() { session_ = nullptr; }

  std::vector<TKELMARSessionDataSet*> datasets_;
  bool keepConnection_ = true;
  bool temporary_ = false;
  bool streamedConnected_ = false;
  bool handleShared_ = false;
  int referenceCount_ = 0;
  bool connected_ = false;
  // Set while the datasets are being closed: releases then change nothing.
  bool closing_ = false;
  TKELMARSession* session_ = nullptr;
  std::string sessionName_;
  std::string databaseName_;
  std::string directory_;
};

// What the password prompt does, without the window: the application's
// dialog shows an edit box and the buttons Add, Remove, Remove all, OK and
// Cancel and asks this model what is enabled and what a click does.
// The typed text is wiped when it is no longer needed.
class TKELMARPasswordDialogModel {
 public:
  explicit TKELMARPasswordDialogModel(TKELMARSession& session) : session_(session) {}
  ~TKELMARPasswordDialogModel();
  TKELMARPasswordDialogModel(const TKELMARPasswordDialogModel&) = delete;
  TKELMARPasswordDialogModel& operator=(const TKELMARPasswordDialogModel&) = delete;

  static constexpr const char* Caption = "Enter password";

  const std::string& Text() const { return text_; }
  void SetText(std::string_view text);

  bool AddEnabled() const { return !text_.empty(); }
  bool RemoveEnabled() const { return !text_.empty(); }
  bool OKEnabled() const { return !text_.empty() || added_; }

  // Each clears the edit box (Remove all leaves it as it is).
  void Add();
  void Remove();
  void RemoveAll();
  // Adds the text as a password; the dialog then closes with its OK result.
  void OK();

 private:
  void WipeText();

  TKELMARSession& session_;
  std::string text_;
  bool added_ = false;
};

}  // namespace kelmar
