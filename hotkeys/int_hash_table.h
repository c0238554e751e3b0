// The integer hash table behind the window wrapper's maps: open addressing, linear probing, no windows.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Keys, values and extras are pointer-sized integers, so window handles and object pointers fit on
// 32- and 64-bit builds. Key 0 marks an empty bucket and is never stored. Buckets are numbered
// 1..Capacity(); a key's probe starts at |key| mod capacity + 1 and wraps from the last to the first.
class IntHashTable {
 public:
  static constexpr std::size_t kFirstCapacity = 997;

  // Stores the entry in the first empty bucket of the key's probe, growing the table when the probe
  // finds none. Does not look for an existing entry of the same key. False for key 0.
  bool Insert(std::intptr_t key, std::intptr_t value, std::intptr_t extra = 0);
  // The value (and extra) of the first entry in probe order whose key matches.
  bool Lookup(std::intptr_t key, std::intptr_t* value, std::intptr_t* extra = nullptr) const;
  // Empties the bucket of the first matching entry.
  bool Remove(std::intptr_t key);
  // Drops every entry and the buckets: the next insertion starts again at kFirstCapacity.
  void Clear();
  // Empties every bucket and keeps the capacity.
  void Reset();

  std::size_t Count() const { return count_; }
  std::size_t Capacity() const { return buckets_.size(); }
  std::vector<std::intptr_t> Keys() const;
  std::vector<std::pair<std::intptr_t, std::intptr_t>> KeysAndValues() const;

  // The capacity after growing from `capacity`: the smallest n*n + n + 41 greater than twice it.
  static std::size_t GrownCapacity(std::size_t capacity);

 private:
  struct Bucket {
    std::intptr_t key = 0;
    std::intptr_t value = 0;
    std::intptr_t extra = 0;
  };

  std::size_t HomeIndex(std::intptr_t key) const;  // 0-based index of bucket number |key| mod n + 1
  // 0-based index of the first entry in probe order with `key`, or Capacity() when there is none.
  std::size_t Find(std::intptr_t key) const;
  bool Place(const Bucket& entry);  // false when the probe comes back home without an empty bucket
  void Grow();

  std::vector<Bucket> buckets_;
  std::size_t count_ = 0;
};
