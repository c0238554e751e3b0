// Device numbering across enumerations.
#include "core/device_table.h"

namespace bass {

// Matches each enumeration to the table by endpoint id and only appends, so an entry's index plus
// one stays its device number. A pointer from Get holds only until a Merge that grows the vector.
void DeviceTable::Merge(const std::vector<OutputDevice>& now) {
  for (Entry& e : entries_) e.present = false;
  for (const OutputDevice& d : now) {
    Entry* known = nullptr;
    for (Entry& e : entries_)
      if (e.device.id == d.id) known = &e;
    if (!known) {
      entries_.push_back(Entry{});
      known = &entries_.back();
    }
    known->device = d;
    known->present = true;
  }
  // Absent entries were not refreshed above and would keep an outdated default flag.
  for (Entry& e : entries_)
    if (!e.present) e.device.is_default = false;
}

const DeviceTable::Entry* DeviceTable::Get(int number) const {
  if (number < 1 || static_cast<size_t>(number) > entries_.size()) return nullptr;
  return &entries_[static_cast<size_t>(number) - 1];
}

int DeviceTable::DefaultNumber() const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].present && entries_[i].device.is_default) return static_cast<int>(i + 1);
  return 0;
}

}  // namespace bass
