/*
 * Turns a kbtool command line into one engine operation and an exit status. RunKbtool looks the
 * verb up in the table from Verbs, sorts the remaining arguments into flags, valued options and
 * operands, and rejects bad usage before any file is touched. It then calls the function behind
 * the verb, with Repair and Backup translating their reports and refusals into text. Results go to
 * out and error messages to err, so the two can be captured separately. Exceptions not handled
 * closer to their source end in the catch at the bottom of RunKbtool.
 */
#include "kbtool_cli.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "file_handler.h"
#include "index_file.h"
#include "sample_writer.h"
#include "table_backup.h"
#include "table_check.h"
#include "table_dump.h"
#include "table_info.h"
#include "table_journal.h"
#include "table_repair.h"

namespace kbtool {
namespace {

// Goes to out when help is asked for and to err after a missing or unknown verb. The verbs are
// listed here by hand, so a change to the table in Verbs needs one here too.
constexpr char kOverview[] =
    "usage: kbtool VERB [OPTIONS] ARGUMENT\n"
    "\n"
    "A shell over the KELMAR engine's tables.\n"
    "\n"
    "  sample [--replace] DIR   write the sample knowledge base Delphi-E.DAT into DIR\n"
    "  dump [--json] TABLE      print a table's structure and its records\n"
    "  check TABLE              verify that a table's files are consistent\n"
    "  info TABLE               header values, counts, sizes and cache figures\n"
    "  repair TABLE             rebuild what a damaged table's records determine\n"
    "  backup [--force] TABLE DEST\n"
    "                           copy a table, in use or not, consistently to DEST\n"
    "\n"
    "TABLE is a data file, with or without its .DAT extension. \"kbtool VERB --help\"\n"
    "describes one verb.\n";

// RunKbtool prints Help both on request and after a usage error, and accepts an option only if it
// equals one of the strings in Options.
struct TVerb {
  const char* Help;
  // The flags it accepts; one ending in "=" takes a value ("--name=value").
  std::vector<std::string> Options;
};

// Built on the first call and kept until the program ends, so references into it stay valid while
// a verb runs. An entry only makes a verb known to the parser: it also needs its own branch in
// RunKbtool, because the last branch there treats whatever is left as check.
const std::map<std::string, TVerb>& Verbs() {
  static const std::map<std::string, TVerb> verbs = {
      {"sample",
       {"usage: kbtool sample [--replace] DIR\n"
        "\n"
        "Writes the sample knowledge base Delphi-E.DAT (with its .IDX and .BLB) into\n"
        "DIR, which is made when missing: topics on design patterns in desktop\n"
        "programs, with tutorials, examples and notes. An existing knowledge base in\n"
        "DIR is left alone unless --replace is given.\n",
        {"--replace"}}},
      {"dump",
       {"usage: kbtool dump [--json] TABLE\n"
        "\n"
        "Prints the table's fields (number, name, type code, subtype, size, required),\n"
        "its indexes (slot, name, field numbers, options) and its active records in\n"
        "slot order. With --json the output is one JSON object with the members\n"
        "\"fields\", \"indexes\" and \"records\"; texts are UTF-8, BLOB values base64.\n"
        "The table is opened read-only and shared.\n",
        {"--json"}}},
      {"check",
       {"usage: kbtool check TABLE\n"
        "\n"
        "Verifies the table's data, index and BLOB files against one another: header\n"
        "and descriptors, file sizes, the free chain, every index tree (page types,\n"
        "order, sibling links, subtree counts, separator keys, capacities, one key per\n"
        "active record built from it, the system index, free pages, end of file),\n"
        "every BLOB chain and the record count. Prints one line per problem.\n"
        "\n"
        "The files are read under the table's read locks and never written, so a\n"
        "table other programs have open can be checked.\n"
        "\n"
        "A valid undo journal (\".JNL\") beside the table means a change was\n"
        "interrupted; it is reported, not counted as a problem: kbtool repair rolls\n"
        "the change back. An invalid or torn journal is ignored.\n"
        "\n"
        "Exit status: 0 consistent, 1 problems found, 2 the table cannot be read. With\n"
        "a valid journal the status is what the files show as they are now; the\n"
        "journal alone never makes it 1.\n",
        {}}},
      {"repair",
       {"usage: kbtool repair [--primary=FIELD,...] [--index=NAME:FIELD,...[:OPTION]...]... TABLE\n"
        "\n"
        "Brings a damaged table back to one that kbtool check passes. A valid undo\n"
        "journal (\".JNL\") beside the table, left by an interrupted change, is\n"
        "handled first: the files and the journal are copied to their names with\n"
        "\".bak\" added, the change is rolled back (pre-images put back, files cut to\n"
        "their old sizes), synced, and the journal marked invalid; a rollback cut short\n"
        "is finished by the next run. Then, when the check finds problems, the\n"
        "files and the journal are copied again (\".bak2\", ... when a name is\n"
        "taken) and what the records determine is rebuilt: the slot count, the free\n"
        "chain of deleted slots, the BLOB file's free list, and the index file with\n"
        "every index, the system index and the record count (the journal, which\n"
        "would not fit them, goes). A record slot that cannot be read is marked\n"
        "deleted; a BLOB value whose chain is damaged is cleared; a record whose key\n"
        "a unique index already holds is deleted. Each change is printed. A table\n"
        "that passes the check is left as it is.\n"
        "\n"
        "The index definitions are taken from the index file's header. When that\n"
        "cannot be read they must be given: --primary with the primary index's\n"
        "fields (\"--primary=\" for none) and one --index for each secondary index in\n"
        "order, OPTION being unique, nocase, descending or compress=0..3. Given while\n"
        "the header can be read, they are not used.\n"
        "\n"
        "The table must not be open in any other program; the repair is refused\n"
        "while it is. Field descriptors cannot be rebuilt, nor encrypted tables.\n"
        "\n"
        "Exit status: 0 the table passes kbtool check, 1 refused or problems remain.\n",
        {"--primary=", "--index="}}},
      {"backup",
       {"usage: kbtool backup [--force] TABLE DEST\n"
        "\n"
        "Copies the table's data, index and (with BLOB fields) BLOB file byte for byte\n"
        "to DEST while holding the table's read lock, so that the copy holds the\n"
        "state between two changes even while other programs are writing; a plain\n"
        "copy of the files of a table in use is not a backup. A journal file\n"
        "(\".JNL\") beside the table is copied with it. The table is opened read-only\n"
        "and shared and needs no password; the copies are synced to disk.\n"
        "\n"
        "DEST is a folder, where the copies keep the table's file names, or a table\n"
        "name ending in .DAT, whose companions take its stem. Existing files of those\n"
        "names are refused unless --force is given (then files of the name that the\n"
        "table does not have are removed); the table itself is always refused.\n"
        "\n"
        "Exit status: 0 copied, 1 refused or the copy failed, 2 the table cannot be\n"
        "read (missing, held exclusively, a memory table, no read lock granted).\n",
        {"--force"}}},
      {"info",
       {"usage: kbtool info TABLE\n"
        "\n"
        "Prints the table's header values, its record and index counts, the sizes of\n"
        "its files, the state of its undo journal (\".JNL\": none, invalid, torn or\n"
        "hot with its pre-images and the files' old sizes) and the figures its caches\n"
        "are sized by. The table is opened read-only and shared.\n",
        {}}},
  };
  return verbs;
}

bool TableFileExists(const std::string& table) {
  // Looks for the data file only, so a table whose index or BLOB file is gone still counts as
  // existing. The check for existence can throw, for instance on a folder that may not be
  // searched, so call this inside the try block of RunKbtool.
  return std::filesystem::exists(kelmar::ResolveFileNameCase(kelmar::ForceFileExtension(table, ".DAT")));
}

// The definitions given with --primary and --index, if any.
std::optional<TGivenIndexDefinitions> GivenDefinition(const std::vector<std::pair<std::string, std::string>>& values) {
  // An empty optional tells RepairTable that nothing was given. That differs from a definition
  // with no primary fields, which \"--primary=\" alone asks for.
  if (values.empty()) return std::nullopt;
  TGivenIndexDefinitions definition;
  // A flag of its own is needed because an empty field list is a valid answer and cannot stand for
  // a missing option.
  bool primaryGiven = false;
  // The values come in command-line order, which becomes the order of the secondary indexes. A
  // second --primary replaces the first, while each --index adds one more.
  for (const auto& [option, value] : values) {
    if (option == "--primary=") {
      definition.PrimaryFields = ParseFieldList(value);
      primaryGiven = true;
    } else {
      // Whatever is not --primary= must be --index= here, since RunKbtool has already rejected
      // options that the repair verb does not list.
      definition.Secondary.push_back(ParseGivenIndex(value));
    }
  }
  // A table without a primary index is said so, not left to a forgotten option.
  if (!primaryGiven)
    throw std::invalid_argument("--index needs --primary as well (\"--primary=\" for a table without primary index)");
  return definition;
}

// Definitions are parsed before RepairTable is called, so a mistyped option cannot leave a table
// half repaired. The report is then printed in the order of the work: rollback, problems found,
// copies, changes, problems left. Only a table that passes the check at the end, or passed it
// without a rebuild, gives kExitOk.
int Repair(const std::string& table, const std::vector<std::pair<std::string, std::string>>& values, std::ostream& out,
           std::ostream& err) {
  std::optional<TGivenIndexDefinitions> definition;
  try {
    definition = GivenDefinition(values);
  } catch (const std::invalid_argument& e) {
    err << "kbtool repair: " << e.what() << "\n\n" << Verbs().at("repair").Help;
    return kExitUsage;
  }
  // Used for messages only; RepairTable receives the name as it was typed.
  const std::string name = kelmar::ForceFileExtension(table, ".DAT");
  TRepairReport report;
  try {
    report = RepairTable(table, definition);
  } catch (const ERepairRefused& e) {
    err << "kbtool repair: refused: " << e.what() << "\n";
    return kExitFailed;
  }
  if (report.Recovery) {
    const TJournalRecovery& recovery = *report.Recovery;
    out << name << ": a change was interrupted; " << recovery.Journal << " holds its undo\n"
        << "copies of the files and the journal as they were:";
    for (const std::string& copy : recovery.Copies) out << " " << copy;
    out << "\nrolled back:\n";
    for (const std::string& line : recovery.Done) out << "  " << line << "\n";
    // A rollback that stopped ends the run here, so no check result is printed for files that are
    // only partly restored.
    if (!recovery.Failure.empty()) {
      err << "kbtool repair: " << name << ": the rollback stopped: " << recovery.Failure
          << "\nkbtool repair: the journal is still valid; run kbtool repair again to finish it\n";
      return kExitFailed;
    }
  }
  // Can hold after a rollback too, when undoing the interrupted change was all the table needed;
  // the text then says \"nothing else\".
  if (report.Clean()) {
    out << name << ": " << (report.Recovery ? "nothing else" : "nothing")
        << " to repair, the table passes kbtool check\n";
    return kExitOk;
  }
  out << name << ": kbtool check found " << report.ProblemsFound.size()
      << (report.ProblemsFound.size() == 1 ? " problem" : " problems") << ":\n";
  for (const std::string& problem : report.ProblemsFound) out << "  " << problem << "\n";
  out << "copies of the files as they were:";
  for (const std::string& copy : report.Copies) out << " " << copy;
  out << "\nchanged:\n";
  for (const std::string& change : report.Changes) out << "  " << change << "\n";
  // Tested after the changes are printed, so the user sees how far the repair got before it
  // stopped.
  if (!report.Failure.empty()) {
    err << "kbtool repair: " << name << ": the repair stopped: " << report.Failure
        << "\nkbtool repair: the copies hold the files as they were\n";
    return kExitFailed;
  }
  if (!report.ProblemsLeft.empty()) {
    out << "problems left:\n";
    for (const std::string& problem : report.ProblemsLeft) out << "  " << problem << "\n";
    err << "kbtool repair: " << report.ProblemsLeft.size() << " problems remain in " << name << "\n";
    return kExitFailed;
  }
  out << "repaired: the table passes kbtool check\n";
  return kExitOk;
}

// Maps each kind of failure to the status its help text promises: 1 for a refusal or a failed
// copy, 2 for a table that cannot be read. Files are listed only after BackupTable returns, so a
// failed run names no copies on out.
int Backup(const std::string& table, const std::string& destination, bool force, std::ostream& out, std::ostream& err) {
  TBackupReport report;
  try {
    report = BackupTable(table, destination, force);
  } catch (const EBackupRefused& e) {
    err << "kbtool backup: refused: " << e.what() << "\n";
    return kExitFailed;
  } catch (const EBackupWriteError& e) {
    err << "kbtool backup: the copy failed: " << e.what() << "\n";
    return kExitFailed;
  } catch (const EBackupUnreadable& e) {
    err << "kbtool backup: " << e.what() << "\n";
    return kExitUsage;
  }
  for (const TBackupCopy& copy : report.Copies)
    out << "copied " << copy.Source << " to " << copy.Destination << " (" << copy.Bytes << " bytes)\n";
  for (const std::string& removed : report.Removed) out << "removed " << removed << ", which the table does not have\n";
  return kExitOk;
}

}  // namespace

// Expects the arguments without the program name, so args[0] is the verb. The result is meant as
// the exit status of the process.
int RunKbtool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kOverview;
    return kExitUsage;
  }
  const std::string& verbName = args[0];
  if (verbName == "--help" || verbName == "-h" || verbName == "help") {
    // An unknown verb after help gets the general text and still counts as success.
    if (args.size() > 1 && Verbs().count(args[1])) {
      out << Verbs().at(args[1]).Help;
    } else {
      out << kOverview;
    }
    return kExitOk;
  }
  auto found = Verbs().find(verbName);
  if (found == Verbs().end()) {
    err << "kbtool: unknown verb \"" << verbName << "\"\n\n" << kOverview;
    return kExitUsage;
  }
  const TVerb& verb = found->second;
  std::vector<std::string> flags, operands;
  std::vector<std::pair<std::string, std::string>> values;  // "--name=", value, in order
  for (size_t i = 1; i < args.size(); ++i) {
    // Arguments are read from left to right, so help wins over a later mistake but not an earlier
    // one: \"dump --help --bad\" prints the help, \"dump --bad --help\" reports --bad.
    if (args[i] == "--help" || args[i] == "-h") {
      out << verb.Help;
      return kExitOk;
    }
    // Only a double dash marks an option. Something like \"-json\" becomes an operand and is
    // normally caught by the operand count below.
    if (args[i].starts_with("--")) {
      const size_t equals = args[i].find('=');
      // Splits at the first equals sign and keeps it in the name.
      // \"--index=ByName:Name:compress=3\" gives the option \"--index=\" and the value
      // \"ByName:Name:compress=3\", whose own equals sign stays intact.
      const std::string option = equals == std::string::npos ? args[i] : args[i].substr(0, equals + 1);
      // Because the sign belongs to the name, \"--json=1\" is looked up as \"--json=\" and
      // refused, and so is \"--primary\" without a sign.
      if (std::find(verb.Options.begin(), verb.Options.end(), option) == verb.Options.end()) {
        err << "kbtool " << verbName << ": unknown option " << args[i] << "\n\n" << verb.Help;
        return kExitUsage;
      }
      if (equals == std::string::npos)
        flags.push_back(args[i]);
      else
        values.emplace_back(option, args[i].substr(equals + 1));
    } else {
      operands.push_back(args[i]);
    }
  }
  // backup needs a table and a destination; the other verbs take a single operand. The count is
  // checked before operands[0] is read below.
  const size_t wanted = verbName == "backup" ? 2 : 1;
  if (operands.size() != wanted) {
    err << "kbtool " << verbName << ": "
        << (operands.size() < wanted ? "missing argument"
            : wanted == 1            ? "one argument expected"
                                     : "two arguments expected")
        << "\n\n"
        << verb.Help;
    return kExitUsage;
  }
  auto has = [&](const char* flag) { return std::find(flags.begin(), flags.end(), flag) != flags.end(); };
  const std::string& operand = operands[0];
  // For check, status 1 is reserved for problems found in the files, so a check that could not be
  // carried out returns kExitUsage instead.
  const int failed = verbName == "check" ? kExitUsage : kExitFailed;
  try {
    // The operand is a folder here, so this branch has to come before the test for an existing
    // table.
    if (verbName == "sample") {
      const TSampleSummary summary = WriteSampleKnowledgeBase(operand, has("--replace"));
      out << "wrote " << summary.DataFile.string() << ": " << summary.Topics << " topics, " << summary.ArchivedTutorials
          << " tutorials as content archives\n";
      return kExitOk;
    }
    // Before the existence test: a memory table is named as such.
    if (verbName == "backup") return Backup(operand, operands[1], has("--force"), out, err);
    // Stops the remaining verbs early with a plain message when there is no data file to work on.
    if (!TableFileExists(operand)) {
      err << "kbtool " << verbName << ": " << kelmar::ForceFileExtension(operand, ".DAT") << ": no such table\n";
      return failed;
    }
    if (verbName == "repair") return Repair(operand, values, out, err);
    if (verbName == "dump") {
      DumpTable(operand, out, has("--json"));
    } else if (verbName == "info") {
      PrintTableInfo(operand, out);
    } else {
      // check is the one verb left at this point. The problems are collected first and printed
      // after the journal notice; if CheckTable throws, none of these lines appear.
      const std::vector<std::string> problems = CheckTable(operand);
      // Not a problem of the files: the change it undoes may have left them
      // consistent or not, which the lines before say.
      const TJournalState journal = ReadJournalState(kelmar::ForceFileExtension(operand, ".DAT"));
      // The notice does not touch the status: a hot journal beside consistent files still ends in
      // kExitOk. Other journal states are passed over in silence.
      if (journal.Kind == TJournalState::Hot) out << HotJournalNotice(journal) << "\n";
      for (const std::string& problem : problems) out << problem << "\n";
      if (!problems.empty()) {
        err << "kbtool check: " << problems.size() << (problems.size() == 1 ? " problem" : " problems") << " in "
            << kelmar::ForceFileExtension(operand, ".DAT") << "\n";
        return kExitFailed;
      }
    }
    return kExitOk;
  } catch (const std::exception& e) {
    // Also receives what Repair and Backup do not catch themselves. Anything a verb has already
    // written to out stays there, so a caller has to go by the status and not by the presence of
    // output.
    err << "kbtool " << verbName << ": " << operand << ": " << e.what() << "\n";
    return failed;
  }
}

}  // namespace kbtool
