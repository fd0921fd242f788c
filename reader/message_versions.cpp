#include "reader/message_versions.h"

#include <algorithm>

#include "reader/heap_walk.h"

const char kOlderVersionReason[] =
    "an older version of a message that the file also holds in a later version, with other contents";

namespace {

constexpr uint16_t kPidSearchKey = 0x300B, kPidLastModificationTime = 0x3008, kPidChangeKey = 0x65E2,
                   kPidPredecessorChangeList = 0x65E3;
constexpr uint16_t kTypeBinary = 0x0102, kTypeTime = 0x0040;
// What a reader sees of a message: its class, subject, senders, times and bodies as text.
constexpr uint16_t kContentIds[] = {0x001A, 0x0037, 0x0039, 0x0042, 0x0065, 0x0C1A, 0x0C1F, 0x0E06, 0x1000, 0x1013};

constexpr uint64_t kFnvBasis = 1469598103934665603ull, kFnvPrime = 1099511628211ull;

uint64_t Fold(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
  return h;
}

uint64_t Fold(uint64_t h, uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return Fold(h, b, sizeof b);
}

// A hash of the bytes, never 0 (0 stands for none).
uint64_t KeyHash(const ByteView& v) {
  const uint64_t h = Fold(kFnvBasis, v.data(), v.size());
  return h ? h : 1;
}

// The change keys a predecessor change list names: each entry is a byte of its length and
// that many bytes of key; a length that runs past the value ends the list.
std::vector<uint64_t> ChangeKeysOf(const ByteView& list) {
  std::vector<uint64_t> out;
  for (size_t at = 0; at < list.size();) {
    const size_t n = list.data()[at];
    if (n == 0 || n > list.size() - at - 1) break;
    out.push_back(KeyHash(ByteView(list.data() + at + 1, n)));
    at += 1 + n;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A text value as it is shown: without the mark some writers put before a subject (the
// character 1 and the length of its prefix) and without closing zero characters.
ByteView ShownText(uint16_t type, ByteView v) {
  const size_t unit = type == 0x001F ? 2 : type == 0x001E ? 1 : 0;
  if (unit == 0) return v;
  const uint8_t* p = v.data();
  size_t n = v.size() - v.size() % unit;
  const bool marked = n >= 2 * unit && p[0] == 1 && (unit == 1 || p[1] == 0);
  if (marked) {
    p += 2 * unit;
    n -= 2 * unit;
  }
  while (n >= unit && std::all_of(p + n - unit, p + n, [](uint8_t b) { return b == 0; })) n -= unit;
  return ByteView(p, n);
}

class VersionVisitor : public heapwalk::Visitor {
 public:
  VersionVisitor(heapwalk::HeapSource& source, MessageVersion& out, bool keyOnly)
      : m_source(source), m_out(out), m_keyOnly(keyOnly) {}
  bool BeginRow(uint32_t, uint32_t) override { return true; }
  Step OnEntry(const heapwalk::Entry& e) override {
    if (e.id == kPidSearchKey && e.type == kTypeBinary) {
      const ByteView v = Bytes(e);
      if (v.size() > 0) m_out.searchKey = KeyHash(v);
      return m_keyOnly ? kStop : kContinue;
    }
    if (m_keyOnly) return kContinue;
    if (e.id == kPidLastModificationTime && e.type == kTypeTime) {
      m_out.modified = Bytes(e).U64(0).value_or(0);
    } else if (e.id == kPidChangeKey && e.type == kTypeBinary) {
      const ByteView v = Bytes(e);
      if (v.size() > 0) m_out.changeKey = KeyHash(v);
    } else if (e.id == kPidPredecessorChangeList && e.type == kTypeBinary) {
      m_out.predecessors = ChangeKeysOf(Bytes(e));
    } else if (std::find(std::begin(kContentIds), std::end(kContentIds), e.id) != std::end(kContentIds)) {
      FoldContent(e);
    }
    return kContinue;
  }

 private:
  // A value the heap holds itself; one in a subnode counts as none.
  ByteView Bytes(const heapwalk::Entry& e) {
    if (heapwalk::IsSubnodeNid(e.value)) return ByteView();
    const heapwalk::Value v = m_source.ValueOf(e.value);
    return v.kind == heapwalk::Value::kBytes && v.zeroFill == 0 ? v.bytes : ByteView();
  }

  void FoldContent(const heapwalk::Entry& e) {
    uint64_t h = Fold(m_out.contents ? m_out.contents : kFnvBasis, (uint64_t{e.id} << 16) | e.type);
    // Values of up to four bytes are held in the entry. A value in a subnode is not read
    // here: two copies alike in all else are taken as alike.
    const bool inEntry = e.type == 0x0002 || e.type == 0x0003 || e.type == 0x000B || e.type == 0x0004;
    if (inEntry) {
      h = Fold(h, e.value);
    } else if (!heapwalk::IsSubnodeNid(e.value)) {
      const ByteView v = ShownText(e.type, Bytes(e));
      h = Fold(Fold(h, v.size()), v.data(), v.size());
    }
    m_out.contents = h ? h : 1;
  }

  heapwalk::HeapSource& m_source;
  MessageVersion& m_out;
  bool m_keyOnly;
};

MessageVersion ReadVersion(heapwalk::HeapSource& source, bool keyOnly) {
  MessageVersion out;
  uint16_t ibHnpm = 0, signature = 0;
  uint32_t root = 0;
  if (!source.Header(&ibHnpm, &signature, &root) || signature != heapwalk::kSigPropertyContext) return out;
  VersionVisitor visitor(source, out, keyOnly);
  const heapwalk::Result walked = heapwalk::Walk(source, visitor);
  if (walked != heapwalk::Result::kOk && walked != heapwalk::Result::kStopped) return MessageVersion();
  return out;
}

}  // namespace

uint64_t ReadSearchKeyHash(const ByteView& heap) {
  heapwalk::SingleBlockSource source(heap, nullptr);
  return ReadVersion(source, true).searchKey;
}

MessageVersion ReadMessageVersion(const ByteView& heap) {
  heapwalk::SingleBlockSource source(heap, nullptr);
  return ReadVersion(source, false);
}

uint64_t ReadSearchKeyHash(heapwalk::HeapSource& heap) { return ReadVersion(heap, true).searchKey; }

MessageVersion ReadMessageVersion(heapwalk::HeapSource& heap) { return ReadVersion(heap, false); }

bool EarlierVersionOf(const MessageVersion& a, const MessageVersion& live) {
  if (!a.HasKey() || a.searchKey != live.searchKey) return false;
  if (a.changeKey != 0 && std::binary_search(live.predecessors.begin(), live.predecessors.end(), a.changeKey))
    return true;
  return a.modified != 0 && live.modified != 0 && a.modified < live.modified;
}

std::vector<size_t> OlderDifferingVersions(const std::vector<MessageVersion>& versions,
                                           const std::vector<bool>& placed) {
  std::vector<size_t> order;
  for (size_t i = 0; i < versions.size(); ++i)
    if (versions[i].HasKey()) order.push_back(i);
  // By key; in each key the live copy first: a placed one, then the latest change.
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    const MessageVersion& a = versions[x];
    const MessageVersion& b = versions[y];
    if (a.searchKey != b.searchKey) return a.searchKey < b.searchKey;
    if (placed[x] != placed[y]) return static_cast<bool>(placed[x]);
    if (a.modified != b.modified) return a.modified > b.modified;
    return x < y;
  });
  std::vector<size_t> out;
  for (size_t k = 0, live = 0; k < order.size(); ++k) {
    if (k == 0 || versions[order[k]].searchKey != versions[order[live]].searchKey) {
      live = k;
      continue;
    }
    const MessageVersion& copy = versions[order[k]];
    const MessageVersion& current = versions[order[live]];
    if (!placed[order[k]] && copy.contents != current.contents && EarlierVersionOf(copy, current))
      out.push_back(order[k]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void RepeatedKeys::Add(uint64_t key) {
  if (key == 0) return;
  if (m_seen.empty()) {
    m_seen.assign(kBits, false);
    m_twice.assign(kBits, false);
  }
  const size_t bit = static_cast<size_t>(key % kBits);
  if (m_seen[bit]) m_twice[bit] = true;
  m_seen[bit] = true;
}

bool RepeatedKeys::MaybeRepeated(uint64_t key) const {
  return key != 0 && !m_twice.empty() && m_twice[static_cast<size_t>(key % kBits)];
}

std::vector<size_t> RepeatedKeys::Among(const SpooledList<KeyedHeap>& keyed) const {
  std::vector<size_t> out;
  if (m_twice.empty()) return out;
  keyed.ForEachChunk([&](const std::vector<KeyedHeap>& chunk) {
    for (const KeyedHeap& heap : chunk)
      if (MaybeRepeated(heap.key)) out.push_back(static_cast<size_t>(heap.at));
  });
  return out;
}
