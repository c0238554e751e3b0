// Helpers of the skin tests: run the skin compiler and read its output.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/wait.h>

namespace skintest {

inline std::string MakeTempDir() {
  char pattern[] = "/tmp/skintest-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compiles one skin source; returns the compiler's exit status (0 = success).
inline int CompileSkin(const std::string& source, const std::string& out) {
  const std::string command =
      "python3 '" MARABEL_SOURCE_DIR "/tools/skinc.py' '" + source + "' '" + out + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace skintest
