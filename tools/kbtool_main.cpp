// kbtool: a command-line shell over the engine's tables.
#include <iostream>
#include <string>
#include <vector>

#include "kbtool_cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kbtool::RunKbtool(args, std::cout, std::cerr);
}
