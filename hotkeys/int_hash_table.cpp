// Open-addressing integer hash table with linear probing and n*n+n+41 growth.
#include "hotkeys/int_hash_table.h"

// Keeps integer entries in one flat bucket array that is allocated on the first insertion and
// grows only once no bucket is free. Insertion walks from the key's home bucket to an empty one,
// while lookup and removal share one search along the same path. Home buckets depend on the
// capacity, so growing places the old entries again.
std::size_t IntHashTable::GrownCapacity(std::size_t capacity) {
  std::size_t n = 1;
  while (n * n + n + 41 <= 2 * capacity) ++n;
  // Growing from 997 must pass 1994: n = 43 gives 1933 and n = 44 gives 2021, so the new capacity
  // is 2021.
  return n * n + n + 41;
}

std::size_t IntHashTable::HomeIndex(std::intptr_t key) const {
  // The magnitude is taken unsigned so that the most negative key has one too.
  const std::uintptr_t magnitude =
      key < 0 ? std::uintptr_t{0} - static_cast<std::uintptr_t>(key) : static_cast<std::uintptr_t>(key);
  // Callers make sure there is at least one bucket, or the modulo would divide by zero. With 997
  // buckets, 1000 and -1000 both start at index 3.
  return static_cast<std::size_t>(magnitude % buckets_.size());
}

bool IntHashTable::Place(const Bucket& entry) {
  const std::size_t n = buckets_.size();
  const std::size_t home = HomeIndex(entry.key);
  std::size_t i = home;
  do {
    if (buckets_[i].key == 0) {
      buckets_[i] = entry;
      ++count_;
      return true;
    }
    i = (i + 1) % n;
  } while (i != home);
  return false;
}

void IntHashTable::Grow() {
  std::vector<Bucket> old(GrownCapacity(buckets_.size()));
  old.swap(buckets_);
  // Place counts each moved entry again.
  count_ = 0;
  for (const Bucket& entry : old) {
    if (entry.key != 0) Place(entry);
  }
}

bool IntHashTable::Insert(std::intptr_t key, std::intptr_t value, std::intptr_t extra) {
  if (key == 0) return false;
  if (buckets_.empty()) buckets_.resize(kFirstCapacity);
  // The grown table has more than twice the buckets, so a single Grow is enough for the next Place
  // to succeed.
  const Bucket entry{key, value, extra};
  while (!Place(entry)) Grow();
  return true;
}

std::size_t IntHashTable::Find(std::intptr_t key) const {
  const std::size_t n = buckets_.size();
  if (key == 0 || n == 0) return n;
  const std::size_t home = HomeIndex(key);
  if (buckets_[home].key == 0) return n;
  std::size_t i = home;
  do {
    if (buckets_[i].key == key) return i;
    i = (i + 1) % n;
  } while (i != home);
  return n;
}

bool IntHashTable::Lookup(std::intptr_t key, std::intptr_t* value, std::intptr_t* extra) const {
  const std::size_t i = Find(key);
  // Without buckets Find returns 0, which equals the size, so an unallocated table ends here too.
  if (i == buckets_.size()) return false;
  if (value) *value = buckets_[i].value;
  if (extra) *extra = buckets_[i].extra;
  return true;
}

bool IntHashTable::Remove(std::intptr_t key) {
  const std::size_t i = Find(key);
  if (i == buckets_.size()) return false;
  buckets_[i] = Bucket{};
  --count_;
  return true;
}

void IntHashTable::Clear() {
  buckets_.clear();
  buckets_.shrink_to_fit();
  count_ = 0;
}

void IntHashTable::Reset() {
  for (Bucket& bucket : buckets_) bucket = Bucket{};
  count_ = 0;
}

std::vector<std::intptr_t> IntHashTable::Keys() const {
  std::vector<std::intptr_t> keys;
  keys.reserve(count_);
  for (const Bucket& bucket : buckets_) {
    if (bucket.key != 0) keys.push_back(bucket.key);
  }
  return keys;
}

std::vector<std::pair<std::intptr_t, std::intptr_t>> IntHashTable::KeysAndValues() const {
  std::vector<std::pair<std::intptr_t, std::intptr_t>> entries;
  entries.reserve(count_);
  for (const Bucket& bucket : buckets_) {
    if (bucket.key != 0) entries.emplace_back(bucket.key, bucket.value);
  }
  return entries;
}
