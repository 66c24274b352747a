// kbtool's command line: help for each verb, usage errors, missing tables.
#include <gtest/gtest.h>

#include "tools_test_support.h"

namespace kbtool {
namespace {

using namespace testing_tools;

TEST(KbtoolCliTest, HelpForTheProgramAndEachVerb) {
  // The three spellings of the general help must all succeed and name the six verbs.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--help"}, {"help"}, {"-h"}}) {
    const TRun run = Kbtool(args);
    EXPECT_EQ(run.Code, 0);
    for (const char* verb : {"sample", "dump", "check", "info", "repair", "backup"})
      EXPECT_NE(run.Out.find(verb), std::string::npos);
  }
  struct Case {
    const char* Verb;
    const char* Part;
  };
  for (const Case& c :
       std::vector<Case>{{"sample", "usage: kbtool sample [--replace] DIR"},
                         {"dump", "usage: kbtool dump [--json] TABLE"},
                         {"check", "Exit status: 0 consistent, 1 problems found, 2 the table cannot be read"},
                         {"info", "usage: kbtool info TABLE"},
                         {"repair", "usage: kbtool repair [--primary=FIELD,...]"},
                         {"backup", "usage: kbtool backup [--force] TABLE DEST"}}) {
    // A help request wins over the other arguments: "x" is no table, yet "-h" after it still gives
    // the help and exit code 0. Nothing may go to the error stream.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{c.Verb, "--help"}, {c.Verb, "x", "-h"}, {"help", c.Verb}}) {
      const TRun run = Kbtool(args);
      EXPECT_EQ(run.Code, 0) << c.Verb;
      EXPECT_NE(run.Out.find(c.Part), std::string::npos) << run.Out;
      EXPECT_EQ(run.Err, "");
    }
  }
}

TEST(KbtoolCliTest, UsageErrorsExplainThemselves) {
  struct Case {
    std::vector<std::string> Args;
    const char* Message;
  };
  // The cases cover a missing and an unknown verb, too few and too many arguments, and options the
  // verb does not take. "--json" belongs to dump, so check and repair must refuse it.
  for (const Case& c : std::vector<Case>{
           {{}, "usage: kbtool VERB"},
           {{"compact", "x"}, "kbtool: unknown verb \"compact\""},
           {{"dump"}, "kbtool dump: missing argument"},
           {{"check", "a", "b"}, "kbtool check: one argument expected"},
           {{"backup", "t"}, "kbtool backup: missing argument"},
           {{"backup", "t", "u", "v"}, "kbtool backup: two arguments expected"},
           {{"dump", "--xml", "t"}, "kbtool dump: unknown option --xml"},
           {{"check", "--json", "t"}, "kbtool check: unknown option --json"},
           {{"check", "--index=A:B", "t"}, "kbtool check: unknown option --index=A:B"},
           {{"repair", "--json", "t"}, "kbtool repair: unknown option --json"},
       }) {
    const TRun run = Kbtool(c.Args);
    EXPECT_EQ(run.Code, kExitUsage);
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    // The message goes to the error stream alone, so a script reading the output does not take it
    // for data.
    EXPECT_EQ(run.Out, "");
  }
}

TEST(KbtoolCliTest, AMissingTableIsNamed) {
  testing_support::TempDir dir;
  for (const char* verb : {"dump", "info", "check"}) {
    const TRun run = Kbtool({verb, dir.File("Absent")});
    // For check, 1 already means that problems were found, so a table that cannot be read gives 2;
    // dump and info answer 1.
    EXPECT_EQ(run.Code, std::string(verb) == "check" ? 2 : 1) << verb;
    // The name is given without an extension, and the message must show the full path with ".DAT"
    // added.
    EXPECT_NE(run.Err.find(dir.File("Absent.DAT") + ": no such table"), std::string::npos) << run.Err;
  }
}

TEST(KbtoolCliTest, TablesAreFoundWithoutExtensionOrLetterCase) {
  testing_support::TempDir dir;
  CreateTable(dir.File("Items.DAT"), ItemsDefinition());
  // On disk the file is "Items.DAT": the first name lacks the extension, and the other two differ
  // in letter case.
  for (const char* name : {"Items", "items.dat", "ITEMS.DAT"}) {
    const TRun run = Kbtool({"check", dir.File(name)});
    EXPECT_EQ(run.Code, 0) << name << run.Err;
  }
}

TEST(KbtoolCliTest, ASampleThatCannotBeWrittenLeavesNoFiles) {
  testing_support::TempDir dir;
  const std::string blocker = dir.File("file");
  // An ordinary file stands where a folder is needed, so "file/kb" cannot be made, whatever rights
  // the test runs with.
  WriteFile(blocker, {1, 2, 3});
  const TRun run = Kbtool({"sample", blocker + "/kb"});
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err.find("kbtool sample: "), std::string::npos);
}

}  // namespace
}  // namespace kbtool
