// Output device numbers that stay fixed for the life of the process while endpoints come and go.
#pragma once
#include <vector>

#include "core/backend.h"

namespace bass {

class DeviceTable {
 public:
  struct Entry {
    OutputDevice device;
    bool present = false;  // listed by the latest enumeration
  };

  // Takes a fresh enumeration (in device-number order). The first one numbers its endpoints 1..N; later
  // ones give an endpoint with an unknown id the next free number, keep the number of one that is gone
  // (marked absent) and refresh names and default flags.
  void Merge(const std::vector<OutputDevice>& now);
  // The entry of device `number` (1-based), nullptr beyond the table.
  const Entry* Get(int number) const;
  // The number of the present default endpoint, 0 when there is none.
  int DefaultNumber() const;
  size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace bass
