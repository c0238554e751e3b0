// marabel-driver: drives Marabel from outside, the way a user and the system would. The commands live
// in tables by area (windows.cpp, input.cpp, tray_menus.cpp, processes.cpp); "marabel-driver.exe help"
// prints the usage text made from them.
#include "driver.h"

namespace driver {
namespace {

constexpr char kUsageHead[] =
    "Usage:   marabel-driver.exe [--pid N] [--timeout MS] COMMAND ARGS...\n"
    "         marabel-driver.exe serve        (one command per stdin line, arguments separated by TABs)\n"
    "         marabel-driver.exe help         (this text)\n"
    "\n"
    "Every command prints exactly one JSON object on one line (UTF-8) on stdout. On failure the CLI\n"
    "prints the message on stderr and exits with 1 (2 for bad usage); in serve mode the answer line is\n"
    "{\"error\": \"...\"} and the driver goes on with the next line. \"--pid N\" restricts window searches to\n"
    "Marabel's process N; \"--timeout MS\" bounds every wait (default 5000). In serve mode both options\n"
    "may lead any line.\n"
    "\n"
    "Window (WIN): \"main\" (Marabel's main window), a handle \"0x1A2B\", or \"class=NAME\" and/or\n"
    "\"title=TEXT\" joined by \";\" (for example \"class=#32770;title=信息：\").\n"
    "Control (CTRL), searched among all descendants of the main window (or of \"in=WIN;...\"):\n"
    "a handle \"0x1A2B\", \"#N\" (index in the \"controls\" listing), \"text=TEXT\" (caption, \"&\" ignored),\n"
    "\"id=N\", optionally \"class=NAME;text=TEXT\" and \"in=WIN-HANDLE\".\n";

// Holds a function rather than the table itself, so kAreas can stay constexpr and a table is
// fetched only when something walks it.
struct Area {
  const char* title;
  const std::vector<Command>& (*commands)();
};

// Row order is both the heading order in the usage text and the search order in FindCommand, so a
// name present in two areas runs the handler of the earlier one.
constexpr Area kAreas[] = {
    {"Windows and controls", WindowCommands},
    {"Input", InputCommands},
    {"Tray, menus and tooltips", TrayMenuCommands},
    {"Processes and files", ProcessCommands},
};

// The match is exact and case-sensitive. The pointer leads into the area's own table, so each
// table has to outlive the call, as the static one in InputCommands() does.
const Command* FindCommand(const std::wstring& name) {
  for (const Area& area : kAreas)
    for (const Command& c : area.commands())
      if (name == Wide(c.name)) return &c;
  return nullptr;
}

// The usage text: the fixed head, then each area's commands with their arguments and help, the help
// wrapped into a column.
std::string Usage() {
  // Help text gets the 70 characters between the two columns.
  constexpr size_t kHelpColumn = 38, kWidth = 108;
  std::string out = kUsageHead;
  for (const Area& area : kAreas) {
    out += "\n";
    out += area.title;
    out += ":\n";
    for (const Command& c : area.commands()) {
      std::string line = "  " + std::string(c.name) + (*c.args ? " " : "") + c.args;
      std::string help = c.help;
      size_t start = 0;
      // The body runs once even for an empty help text, so such a command is still listed.
      do {
        // At least one space must separate arguments and help: a left part of 37 characters still
        // shares its line, one of 38 is printed alone and the help starts on the next line.
        if (line.size() + 1 > kHelpColumn) {
          out += line + "\n";
          line.clear();
        }
        line.resize(kHelpColumn, ' ');
        size_t end = help.size();
        if (end - start > kWidth - kHelpColumn) {
          // Breaks at the last space no more than 70 characters on. A word longer than that has no
          // such space after start, so it is kept whole up to the next space or the end.
          end = help.rfind(' ', start + kWidth - kHelpColumn);
          if (end == std::string::npos || end <= start) end = help.find(' ', start + kWidth - kHelpColumn);
          if (end == std::string::npos) end = help.size();
        }
        line += help.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
        line.clear();
        // Steps over the space at the break, so that continuation lines begin with a word.
        start = end < help.size() ? end + 1 : end;
      } while (start < help.size());
    }
  }
  return out;
}

// The handler receives the whole list, the command name at index 0 included, so its own arguments
// start at index 1. An empty list fails in Arg with exit code 2.
std::string Run(const Args& a) {
  const std::wstring& cmd = Arg(a, 0, "command");
  const Command* command = FindCommand(cmd);
  if (!command) throw Failure("unknown command: " + Utf8(cmd), 2);
  return command->run(a);
}

// Leading "--pid N" / "--timeout MS" options; the rest is the command.
Args TakeOptions(Args args) {
  // Starts from the defaults each time, so in serve mode the options of one line do not carry over
  // to the next.
  Options opts;
  size_t i = 0;
  while (i < args.size() && StartsWith(args[i], L"--")) {
    if (args[i] == L"--pid")
      opts.pid = static_cast<DWORD>(Number(Arg(args, i + 1, "pid")));
    else if (args[i] == L"--timeout")
      opts.timeout = static_cast<DWORD>(Number(Arg(args, i + 1, "timeout")));
    else
      throw Failure("unknown option " + Utf8(args[i]), 2);
    // Cannot pass the end: Arg has already thrown if the value was absent. For "--pid 12 click #3"
    // i becomes 2 and "click" leads the rest.
    i += 2;
  }
  g_options = opts;
  return Args(args.begin() + static_cast<long>(i), args.end());
}

// The flush matters when stdout is a pipe: it is then fully buffered, and a caller waiting for the
// answer would not see it.
void WriteLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int Serve() {
  std::string line;
  int c;
  for (;;) {
    line.clear();
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
    // A last line without a newline is still run; the next read then meets the end with nothing
    // collected and stops.
    if (c == EOF && line.empty()) return 0;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Args args;
    std::wstring all = Wide(line);
    size_t start = 0;
    // Empty fields are kept, so a blank line becomes one empty argument and is answered with an
    // "unknown command" error.
    for (;;) {
      size_t tab = all.find(L'\t', start);
      args.push_back(all.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start));
      if (tab == std::wstring::npos) break;
      start = tab + 1;
    }
    // Caught inside the loop, so a failed command costs one error line and not the session. "quit"
    // ends it without an answer.
    try {
      args = TakeOptions(args);
      if (!args.empty() && args[0] == L"quit") return 0;
      WriteLine(Run(args));
    } catch (const std::exception& e) {
      WriteLine(Json().Str("error", std::string(e.what())).Text());
    }
  }
}

}  // namespace
}  // namespace driver

int wmain(int argc, wchar_t** argv) {
  using namespace driver;
  Args args(argv + 1, argv + argc);
  try {
    // Looked for before the options are taken, so "serve" and "help" count only as the very first
    // argument.
    if (!args.empty() && args[0] == L"serve") return Serve();
    if (!args.empty() && args[0] == L"help") {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    }
    args = TakeOptions(args);
    WriteLine(Run(args));
    return 0;
  } catch (const Failure& e) {
    // This handler has to precede the one for std::exception, its base class, which would
    // otherwise catch the failure and lose its exit code.
    std::fprintf(stderr, "marabel-driver: %s\n", e.what());
    return e.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "marabel-driver: %s\n", e.what());
    return 1;
  }
}
