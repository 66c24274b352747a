#include "kbtool_cli.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>

#include "file_handler.h"
#include "index_file.h"
#include "sample_writer.h"
#include "table_check.h"
#include "table_dump.h"
#include "table_info.h"

namespace kbtool {
namespace {

constexpr char kOverview[] =
    "usage: kbtool VERB [OPTIONS] ARGUMENT\n"
    "\n"
    "A shell over the KELMAR engine's tables.\n"
    "\n"
    "  sample [--replace] DIR   write the sample knowledge base Delphi-E.DAT into DIR\n"
    "  dump [--json] TABLE      print a table's structure and its records\n"
    "  check TABLE              verify that a table's files are consistent\n"
    "  info TABLE               header values, counts, sizes and cache figures\n"
    "\n"
    "TABLE is a data file, with or without its .DAT extension. \"kbtool VERB --help\"\n"
    "describes one verb.\n";

struct TVerb {
  const char* Help;
  std::vector<std::string> Options;  // the flags it accepts
};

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
        "Exit status: 0 consistent, 1 problems found, 2 the table cannot be read.\n",
        {}}},
      {"info",
       {"usage: kbtool info TABLE\n"
        "\n"
        "Prints the table's header values, its record and index counts, the sizes of\n"
        "its files and the figures its caches are sized by. The table is opened\n"
        "read-only and shared.\n",
        {}}},
  };
  return verbs;
}

bool TableFileExists(const std::string& table) {
  return std::filesystem::exists(kelmar::ResolveFileNameCase(kelmar::ForceFileExtension(table, ".DAT")));
}

}  // namespace

int RunKbtool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kOverview;
    return kExitUsage;
  }
  const std::string& verbName = args[0];
  if (verbName == "--help" || verbName == "-h" || verbName == "help") {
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
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      out << verb.Help;
      return kExitOk;
    }
    if (args[i].starts_with("--")) {
      if (std::find(verb.Options.begin(), verb.Options.end(), args[i]) == verb.Options.end()) {
        err << "kbtool " << verbName << ": unknown option " << args[i] << "\n\n" << verb.Help;
        return kExitUsage;
      }
      flags.push_back(args[i]);
    } else {
      operands.push_back(args[i]);
    }
  }
  if (operands.size() != 1) {
    err << "kbtool " << verbName << ": " << (operands.empty() ? "missing argument" : "one argument expected")
        << "\n\n" << verb.Help;
    return kExitUsage;
  }
  auto has = [&](const char* flag) { return std::find(flags.begin(), flags.end(), flag) != flags.end(); };
  const std::string& operand = operands[0];
  const int failed = verbName == "check" ? kExitUsage : kExitFailed;
  try {
    if (verbName == "sample") {
      const TSampleSummary summary = WriteSampleKnowledgeBase(operand, has("--replace"));
      out << "wrote " << summary.DataFile.string() << ": " << summary.Topics << " topics, "
          << summary.ArchivedTutorials << " tutorials as content archives\n";
      return kExitOk;
    }
    if (!TableFileExists(operand)) {
      err << "kbtool " << verbName << ": " << kelmar::ForceFileExtension(operand, ".DAT") << ": no such table\n";
      return failed;
    }
    if (verbName == "dump") {
      DumpTable(operand, out, has("--json"));
    } else if (verbName == "info") {
      PrintTableInfo(operand, out);
    } else {
      const std::vector<std::string> problems = CheckTable(operand);
      for (const std::string& problem : problems) out << problem << "\n";
      if (!problems.empty()) {
        err << "kbtool check: " << problems.size() << (problems.size() == 1 ? " problem" : " problems") << " in "
            << kelmar::ForceFileExtension(operand, ".DAT") << "\n";
        return kExitFailed;
      }
    }
    return kExitOk;
  } catch (const std::exception& e) {
    err << "kbtool " << verbName << ": " << operand << ": " << e.what() << "\n";
    return failed;
  }
}

}  // namespace kbtool
