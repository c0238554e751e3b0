// Existence tests on paths, as the program makes them: a find-first-file search on the path.
#pragma once
#include <string>

// True when a file or folder matches `path`; an empty path never matches.
bool PathMatches(const std::string& path);
