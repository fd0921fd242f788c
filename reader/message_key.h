// A message's match key (its class, subject and delivery time joined into one string) held
// as two hashes of it: the rebuild keeps one for every message heap and table row of a
// big file, where the strings took a hundred bytes and more each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace messagekey {

struct Key {
  // The string's std::hash: a map of keys places them in its buckets as a map of the
  // strings would, so that both walk their entries in one order.
  size_t bucket = 0;
  // A second hash of another family. Two strings are taken for one only where both hashes
  // agree: for keys that chance made, about one chance in 2^128 for a pair of different
  // keys, far below anything a file's few million keys come near. Neither hash is meant
  // to withstand a file made on purpose: its maker can give two messages' class, subject
  // and delivery time values whose keys agree. Then the two are taken for copies of one
  // message: a table row may be given the other's heap, a node left naming a heap in free
  // space may move to the other's newer one, and in a 4 KB-page file Lost & Found may leave
  // one out. Nothing more comes of it: the key only matches rows and nodes to heaps, each
  // heap is still read with every check against the file and its buffers, and nothing is
  // read out of bounds.
  uint64_t check = 0;
  bool operator==(const Key& o) const { return bucket == o.bucket && check == o.check; }
  bool operator!=(const Key& o) const { return !(*this == o); }
};

// FNV-1a over the UTF-16 units, then the MurmurHash3 finalizer, which spreads every bit
// of the sum over the whole word.
inline uint64_t CheckHash(const std::u16string& s) {
  uint64_t h = 1469598103934665603ull ^ s.size();
  for (char16_t c : s) {
    h = (h ^ (c & 0xFF)) * 1099511628211ull;
    h = (h ^ (c >> 8)) * 1099511628211ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

inline Key Of(const std::u16string& s) { return Key{std::hash<std::u16string>{}(s), CheckHash(s)}; }

struct Hash {
  size_t operator()(const Key& k) const { return k.bucket; }
};

}  // namespace messagekey
