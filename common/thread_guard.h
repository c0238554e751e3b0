// Thread entry points: the one catch between a thread's own work and Windows.
#pragma once
#include "common/trace.h"

// Runs `body` and answers whether it returned. When it throws, the exception ends here: it is stamped
// in the trace as `label` and the answer is false, so that the entry point ends its thread cleanly
// (an exception that left a thread's entry point would end the whole process).
template <typename Body>
bool GuardThread(const char* label, Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    TraceStamp(label);
    return false;
  }
}
