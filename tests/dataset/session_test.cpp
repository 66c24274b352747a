// Sessions, databases and the password prompt's rules, without tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db_error.h"
#include "kelmar_messages.h"
#include "kelmar_session.h"
#include "kelmar_table.h"

namespace kelmar {
namespace {

// Checks how sessions, databases and the password prompt's model behave, including the exact
// message of each refusal tested. ErrorOf turns a raised database error into its text and returns
// an empty string when nothing is raised; other exceptions pass through and fail the test. The
// tests share the session list and the default session, so sessions made here take names of their
// own, and hooks that capture locals must be cleared again. Named sessions hold databases and
// passwords, and activating one gives it an engine session distinct from the default one.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const platform::EDatabaseError& e) {
    return e.what();
  }
  return {};
}

TEST(SessionList, LooksUpTheDefaultSessionByEmptyNameOrAnyCase) {
  for (const char* name : {"", "Default", "default", "DEFAULT", "dEfAuLt"}) {
    // Addresses are compared, so the lookup must return the very same session and not an equal
    // one.
    EXPECT_EQ(&Sessions().SessionByName(name), &DefaultSession()) << name;
  }
  EXPECT_TRUE(DefaultSession().IsDefault());
  EXPECT_EQ(DefaultSession().SessionName(), "Default");
}

TEST(SessionList, UnknownNameRaisesOrAnswersNothing) {
  EXPECT_EQ(ErrorOf([] { Sessions().SessionByName("Nowhere"); }), "Session name Nowhere is not valid.");
  // FindSession answers null for an unknown name, where SessionByName raises.
  EXPECT_EQ(Sessions().FindSession("Nowhere"), nullptr);
}

TEST(Session, FindsANamedSessionIgnoringCaseAndRefusesADuplicate) {
  TKELMARSession session;
  session.SetSessionName("Reader");
  EXPECT_EQ(&Sessions().SessionByName("READER"), &session);
  EXPECT_FALSE(session.IsDefault());
  TKELMARSession other;
  // Names clash regardless of case, and the message quotes the name as it was asked for, not as
  // the first session spelled it.
  EXPECT_EQ(ErrorOf([&] { other.SetSessionName("reader"); }), "Session name reader already exists.");
  EXPECT_EQ(ErrorOf([&] { other.SetSessionName("Default"); }), "Session name Default already exists.");
}

TEST(Session, ActivationNeedsANameAndFiresStartupFirst) {
  TKELMARSession session;
  int startups = 0;
  session.OnStartup = [&](TComponent&) { ++startups; };
  EXPECT_EQ(ErrorOf([&] { session.SetActive(true); }), "Session name is missing.");
  // The startup event fires before the name is checked, so even the failed activation counts; the
  // successful one below brings the total to 2.
  EXPECT_EQ(startups, 1);
  EXPECT_FALSE(session.Active());
  session.SetSessionName("Named");
  session.SetActive(true);
  EXPECT_EQ(startups, 2);
  EXPECT_TRUE(session.Active());
  EXPECT_TRUE(DefaultSession().Active());
  EXPECT_NE(session.EngineSession(), DefaultSession().EngineSession());
  // The name is fixed while the session is active.
  EXPECT_EQ(ErrorOf([&] { session.SetSessionName("Renamed"); }), SSessionActive);
}

TEST(Session, EnterSessionMakesItsEngineSessionCurrentAndNests) {
  TKELMARSession session;
  session.SetSessionName("Nested");
  // Activated first so that there is an engine session to fall back to when the nested one is
  // closed at the end.
  DefaultSession().SetActive(true);
  // Entering an inactive session activates it, without a call to SetActive.
  session.EnterSession();
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(&GetCurrentSession(), session.EngineSession());
  session.EnterSession();
  // Each EnterSession adds a level and needs its own LeaveSession: two levels here, then zero. An
  // extra leave does not take the depth below zero.
  EXPECT_EQ(session.LockDepth(), 2);
  session.LeaveSession();
  session.LeaveSession();
  EXPECT_EQ(session.LockDepth(), 0);
  session.LeaveSession();  // unbalanced: nothing
  EXPECT_EQ(session.LockDepth(), 0);
  session.SetActive(false);
  EXPECT_EQ(&GetCurrentSession(), DefaultSession().EngineSession());
}

TEST(Session, PrivateDirReadsInUpperCaseAndReachesTheEngineSession) {
  TKELMARSession session;
  session.SetSessionName("Private");
  // Set while inactive, the directory is held by the component and handed to the engine on
  // activation; set while active, it reaches the engine at once. Only the component's reading is
  // in upper case, as the engine keeps the spelling given.
  session.SetPrivateDir("/tmp/scratch");
  EXPECT_EQ(session.PrivateDir(), "/TMP/SCRATCH");
  session.SetActive(true);
  EXPECT_EQ(session.EngineSession()->PrivateDirectory, "/tmp/scratch");
  session.SetPrivateDir("/tmp/other");
  EXPECT_EQ(session.EngineSession()->PrivateDirectory, "/tmp/other");
  EXPECT_EQ(session.PrivateDir(), "/TMP/OTHER");
}

TEST(Session, APrivateDirTheEngineRefusesLeavesTheSessionInactive) {
  TKELMARSession session;
  session.SetSessionName("TooLong");
  // The component accepts the 300 characters while inactive. The engine refuses them only on
  // activation, which must then be undone.
  session.SetPrivateDir(std::string(300, 'a'));
  EXPECT_THROW(session.SetActive(true), EKELMAREngineError);
  EXPECT_FALSE(session.Active());
}

TEST(Session, PasswordsAreKeptOnceAndRemovedOnRequest) {
  TKELMARSession session;
  session.SetSessionName("Keys");
  session.AddSessionPassword("secret");
  session.AddSessionPassword("secret");
  // Adding the same password twice keeps one entry, so a single removal is enough to get rid of
  // it.
  EXPECT_EQ(session.EngineSession()->Passwords.Count(), 1u);
  session.AddSessionPassword("other");
  session.RemoveSessionPassword("secret");
  EXPECT_FALSE(session.HasSessionPassword("secret"));
  EXPECT_TRUE(session.HasSessionPassword("other"));
  session.ClearSessionPasswords();
  EXPECT_EQ(session.EngineSession()->Passwords.Count(), 0u);
}

TEST(Session, PasswordRequestAsksTheHandlerBeforeTheDialog) {
  TKELMARSession session;
  session.SetSessionName("Ask");
  int dialogs = 0;
  // Stands in for the dialog and counts its calls; its result becomes the answer of
  // RequestPassword.
  Sessions().SetPasswordDialogHook([&](TKELMARSession&) {
    ++dialogs;
    return true;
  });
  EXPECT_TRUE(session.RequestPassword());
  // With a handler assigned the dialog is not asked, so the count stays at 1. The handler leaves
  // its flag false, and the request fails.
  session.OnPassword = [](TKELMARSession&, bool& again) { EXPECT_FALSE(again); };
  EXPECT_FALSE(session.RequestPassword());
  EXPECT_EQ(dialogs, 1);
  // The hook holds a reference to the local counter and would outlive it in the shared session
  // list. With neither hook nor handler, a request is refused.
  Sessions().SetPasswordDialogHook(nullptr);
  session.OnPassword = nullptr;
  EXPECT_FALSE(session.RequestPassword());
}

// ---- Automatic names ----

TEST(AutoSessionName, NumbersSessionsByOwnerAndReusesAFreedNumber) {
  // The owners are declared before the sessions given to them, so they are destroyed after them.
  TComponent form1, form2, form3;
  TKELMARSession first(&form1), second(&form2);
  first.SetName("Session1");
  // Two forms may hold components of the same name; the number added to it keeps the session names
  // apart.
  second.SetName("Session1");
  first.SetAutoSessionName(true);
  second.SetAutoSessionName(true);
  EXPECT_EQ(first.SessionName(), "Session1_1");
  EXPECT_EQ(second.SessionName(), "Session1_2");
  EXPECT_FALSE(first.StoresSessionName());
  // Gives up number 1 while the second session still holds 2, so the third session gets 1.
  first.SetAutoSessionName(false);
  TKELMARSession third(&form3);
  third.SetName("Session3");
  third.SetAutoSessionName(true);
  EXPECT_EQ(third.SessionName(), "Session3_1");
  // An automatic name follows the component's name and keeps its number: Session3_1 becomes
  // Renamed_1.
  third.SetName("Renamed");
  EXPECT_EQ(third.SessionName(), "Renamed_1");
}

TEST(AutoSessionName, RefusesWhatWouldMakeTheNameAmbiguous) {
  TComponent form;
  TKELMARSession session(&form);
  session.SetName("S");
  TKELMARSession neighbour(&form);
  neighbour.SetName("T");
  // A second session on the same owner rules out automatic naming, since the owner's databases and
  // datasets are bound to the one automatic session.
  EXPECT_EQ(ErrorOf([&] { session.SetAutoSessionName(true); }), SAutoSessionExclusive);
  {
    TComponent alone;
    TKELMARSession autoNamed(&alone);
    autoNamed.SetName("A");
    autoNamed.SetAutoSessionName(true);
    EXPECT_EQ(ErrorOf([&] { autoNamed.SetSessionName("Manual"); }), SAutoSessionActive);
    // The rule holds the other way round as well: once an owner has an automatically named
    // session, constructing another one on it raises.
    EXPECT_EQ(ErrorOf([&] { TKELMARSession another(&alone); }), SAutoSessionExists);
  }
  TKELMARSession active;
  active.SetSessionName("Active");
  active.SetActive(true);
  EXPECT_EQ(ErrorOf([&] { active.SetAutoSessionName(true); }), SSessionActive);
}

TEST(AutoSessionName, BindsTheOwnersDatabasesToTheNewName) {
  TComponent form;
  // Created before the session, so it is bound when the automatic name is set; the later one picks
  // the name up on construction.
  TKELMARDatabase database(&form);
  TKELMARSession session(&form);
  session.SetName("Session1");
  session.SetAutoSessionName(true);
  EXPECT_EQ(database.SessionName(), "Session1_1");
  EXPECT_EQ(database.Session(), &session);
  TKELMARDatabase later(&form);
  EXPECT_EQ(later.SessionName(), "Session1_1");
}

TEST(AutoSessionName, BindsTheOwnersDatasetsToTheNewName) {
  TComponent form;
  // Tables follow the same two paths as databases: one is bound when the name is set, the other
  // when it is constructed.
  TKELMARTable table(&form);
  TKELMARSession session(&form);
  session.SetName("Session1");
  session.SetAutoSessionName(true);
  EXPECT_EQ(table.SessionName(), "Session1_1");
  TKELMARTable later(&form);
  EXPECT_EQ(later.SessionName(), "Session1_1");
}

// ---- Databases ----

TEST(Database, TemporaryDatabasesAreSharedAndFollowKeepConnections) {
  TKELMARSession session;
  session.SetSessionName("Temp");
  TKELMARDatabase& a = session.AcquireDatabase("./kb", nullptr);
  // The name differs only in case, so the same temporary database comes back with a second
  // reference and keeps its first spelling as its directory.
  TKELMARDatabase& b = session.AcquireDatabase("./KB", nullptr);
  EXPECT_EQ(&a, &b);
  EXPECT_TRUE(a.Temporary());
  EXPECT_TRUE(a.Connected());
  EXPECT_EQ(a.ReferenceCount(), 2);
  EXPECT_EQ(a.Directory(), "./kb");
  session.ReleaseDatabase(a);
  // Two acquisitions need two releases. At zero references the database stays connected, because
  // the session keeps connections.
  session.ReleaseDatabase(a);
  ASSERT_EQ(session.FindDatabase("./kb"), &a) << "KeepConnections is on by default";
  EXPECT_TRUE(a.Connected());
  // Closing the session discards its temporary databases even when connections are kept.
  session.SetActive(false);
  EXPECT_EQ(session.FindDatabase("./kb"), nullptr);

  session.SetKeepConnections(false);
  TKELMARDatabase& c = session.AcquireDatabase("./kb", nullptr);
  EXPECT_FALSE(c.KeepConnection());
  // With KeepConnections off, the last release discards the temporary database at once.
  session.ReleaseDatabase(c);
  EXPECT_EQ(session.FindDatabase("./kb"), nullptr);
}

TEST(Database, NameAndConnectionRules) {
  struct Case {
    // Each case makes its databases inside its own function, so they are gone before the next case
    // runs and cannot clash with its names.
    const char* what;
    std::function<std::string()> run;
    std::string message;
  };
  TKELMARSession session;
  session.SetSessionName("Rules");
  const Case cases[] = {
      {"path-like name on a named database",
       [&] {
         TKELMARDatabase db(&session);
         return ErrorOf([&] { db.SetDatabaseName("./data"); });
       },
       "Database name ./data is not valid."},
      {"connect without a name",
       [&] {
         TKELMARDatabase db(&session);
         return ErrorOf([&] { db.SetConnected(true); });
       },
       SDatabaseNameMissing},
      {"rename while connected",
       [&] {
         TKELMARDatabase db(&session);
         db.SetDatabaseName("Open");
         db.SetConnected(true);
         return ErrorOf([&] { db.SetDatabaseName("Other"); });
       },
       SDatabaseOpen},
      {"directory while connected",
       [&] {
         TKELMARDatabase db(&session);
         db.SetDatabaseName("Dir");
         db.SetConnected(true);
         return ErrorOf([&] { db.SetDirectory("/tmp"); });
       },
       SDatabaseOpen},
      {"session while connected",
       [&] {
         TKELMARDatabase db(&session);
         db.SetDatabaseName("Sess");
         db.SetConnected(true);
         return ErrorOf([&] { db.SetSessionName("Default"); });
       },
       SDatabaseOpen},
      {"duplicate name",
       [&] {
         TKELMARDatabase one(&session), two(&session);
         one.SetDatabaseName("Twin");
         // Database names clash regardless of case too, and again the message shows the spelling
         // that was refused.
         return ErrorOf([&] { two.SetDatabaseName("TWIN"); });
       },
       "Database name TWIN already exists."},
      {"both shared: no conflict",
       [&] {
         TKELMARDatabase one(&session), two(&session);
         // Both must be shared before the second takes the name; a duplicate is allowed only
         // between shared databases.
         one.SetHandleShared(true);
         two.SetHandleShared(true);
         one.SetDatabaseName("Shared");
         return ErrorOf([&] { two.SetDatabaseName("Shared"); });
       },
       ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.message) << c.what;
}

TEST(Database, ANamedDatabaseReplacesAnUnusedTemporaryOfThatName) {
  TKELMARSession session;
  session.SetSessionName("Replace");
  TKELMARDatabase& temporary = session.AcquireDatabase("Books", nullptr);
  // No longer in use but still kept by the session, so the name "Books" is taken when the named
  // database asks for it.
  session.ReleaseDatabase(temporary);
  TKELMARDatabase named(&session);
  // An unused temporary database gives way instead of causing a duplicate error, even when the
  // case differs.
  named.SetDatabaseName("books");
  EXPECT_EQ(session.FindDatabase("Books"), &named);
}

TEST(Database, DisconnectingWhenTheLastUserLeavesWithoutKeepConnection) {
  TKELMARSession session;
  session.SetSessionName("Keep");
  TKELMARDatabase named(&session);
  named.SetDatabaseName("Kb");
  named.SetDirectory("/tmp");
  named.SetKeepConnection(false);
  TKELMARDatabase& acquired = session.AcquireDatabase("kb", nullptr);
  EXPECT_EQ(&acquired, &named);
  EXPECT_TRUE(named.Connected());
  // This is the only reference, so releasing it disconnects. Unlike a temporary database, the
  // named one survives with its directory.
  session.ReleaseDatabase(named);
  EXPECT_FALSE(named.Connected());
  EXPECT_EQ(named.Directory(), "/tmp");
}

TEST(Database, SharedHandlesOfOneOwnerAreFoundFirst) {
  TComponent form;
  TKELMARDatabase plain(&form), shared(&form);
  plain.SetDatabaseName("Kb");
  shared.SetHandleShared(true);
  // Shared for a moment only, so that the second database may take the same name; it is switched
  // off again below, leaving one shared and one unshared "Kb" on the form.
  plain.SetHandleShared(true);
  shared.SetDatabaseName("Kb");
  plain.SetHandleShared(false);
  // Passing the form as owner makes its shared database win over the unshared one, although that
  // one was declared first.
  TKELMARDatabase& got = DefaultSession().AcquireDatabase("KB", &form);
  EXPECT_EQ(&got, &shared);
  // The default session outlives this test, so the reference must be given back before the local
  // databases are destroyed.
  DefaultSession().ReleaseDatabase(got);
}

// ---- Password prompt ----

TEST(PasswordDialog, OKStaysDisabledOnAnEmptyBoxUntilAPasswordWasAdded) {
  TKELMARSession session;
  session.SetSessionName("Prompt");
  TKELMARPasswordDialogModel dialog(session);
  EXPECT_FALSE(dialog.OKEnabled());
  EXPECT_FALSE(dialog.AddEnabled());
  EXPECT_FALSE(dialog.RemoveEnabled());
  dialog.SetText("pw1");
  EXPECT_TRUE(dialog.OKEnabled());
  EXPECT_TRUE(dialog.AddEnabled());
  // Adding stores the password and empties the box. OK stays enabled because a password was added,
  // while Add depends on the text alone.
  dialog.Add();
  EXPECT_EQ(dialog.Text(), "");
  EXPECT_TRUE(dialog.OKEnabled());
  EXPECT_FALSE(dialog.AddEnabled());
  EXPECT_TRUE(session.HasSessionPassword("pw1"));
  dialog.SetText("pw1");
  dialog.Remove();
  EXPECT_FALSE(session.HasSessionPassword("pw1"));
  dialog.SetText("pw2");
  // OK also adds what is still in the box, so a typed password needs no separate Add.
  dialog.OK();
  EXPECT_TRUE(session.HasSessionPassword("pw2"));
  dialog.RemoveAll();
  EXPECT_FALSE(session.HasSessionPassword("pw2"));
}

}  // namespace
}  // namespace kelmar
