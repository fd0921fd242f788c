#include "tests/support/hostile_items.h"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "tests/reader/heap_image.h"
#include "tests/support/pst_format.h"

namespace hostile {

using namespace pstbuild;

namespace {

constexpr size_t kLeaf = 8000;

std::vector<uint8_t> Filler(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>('a' + (seed + i * 7) % 26);
  return v;
}

Options OptionsFor(Format f) {
  Options o;
  o.format = f;
  o.crypt = f == Format::Unicode4K ? Crypt::None : Crypt::Permute;
  return o;
}

Message Note(const std::string& subject) {
  Message m;
  m.props.push_back(PropString(0x001A, "IPM.Note"));
  m.props.push_back(PropString(0x0037, subject));
  m.props.push_back(PropString(0x1000, "the body stays"));
  return m;
}

std::vector<uint8_t> BuildOne(PstBuilder& b, Message m, uint32_t* nid) {
  Folder fo;
  fo.name = "Bomb";
  fo.messages.push_back(std::move(m));
  b.Root().subfolders.push_back(std::move(fo));
  std::vector<uint8_t> image = b.Build();
  if (nid) *nid = b.Root().subfolders.back().messages[0].nid;
  return image;
}

}  // namespace

std::vector<uint8_t> ValueBombs(Format f, unsigned values, unsigned times, uint32_t* nid) {
  PstBuilder b(OptionsFor(f));
  Message m = Note("value bombs");
  for (unsigned i = 0; i < values; ++i) {
    // The first is the HTML body, which the item keeps; the others are values no field
    // takes, which the load reads all the same.
    const uint16_t id = i == 0 ? uint16_t{0x1013} : static_cast<uint16_t>(0x6700 + i);
    Property p = PropBinary(id, Filler(kLeaf, static_cast<uint8_t>(i)));
    p.tree = RepeatedBlockTree{times, 1, 0};
    m.props.push_back(p);
  }
  return BuildOne(b, std::move(m), nid);
}

std::vector<uint8_t> AttachmentBombs(Format f, unsigned count, unsigned times, uint32_t* nid) {
  PstBuilder b(OptionsFor(f));
  Message m = Note("attachment bombs");
  for (unsigned i = 0; i < count; ++i) {
    Attachment a;
    a.props.push_back(PropInt32(0x3705, 1));
    a.props.push_back(PropString(0x3707, "bomb" + std::to_string(i) + ".bin"));
    Property data = PropBinary(0x3701, Filler(kLeaf, static_cast<uint8_t>(i)));
    data.tree = RepeatedBlockTree{times, 1, 0};
    a.props.push_back(data);
    m.attachments.push_back(std::move(a));
  }
  return BuildOne(b, std::move(m), nid);
}

std::vector<uint8_t> TreeBomb(Format f, BombSite site, unsigned xblocks, unsigned times, uint32_t* nid,
                              uint32_t lcbTotal) {
  PstBuilder b(OptionsFor(f));
  // The largest data block: 8 KB less the block trailer.
  const size_t leaf = f == Format::Ansi ? 8180 : 8176;
  Message m;
  if (site == BombSite::kContactPicture) {
    m.props.push_back(PropString(0x001A, "IPM.Contact"));
    m.props.push_back(PropString(0x0037, "tree bomb"));
    m.props.push_back(PropString(0x3001, "Tree Bomb"));
    m.props.push_back(PropString(0x3A06, "Tree"));
    m.props.push_back(PropString(0x3A11, "Bomb"));
  } else {
    m = Note("tree bomb");
  }
  Property data = site == BombSite::kBody       ? PropRaw(0x1000, f == Format::Ansi ? pt::kString8 : pt::kUnicode,
                                                          std::vector<uint8_t>(leaf, 'b'))
                  : site == BombSite::kHtmlBody ? PropBinary(0x1013, std::vector<uint8_t>(leaf, 'h'))
                                                : PropBinary(0x3701, Filler(leaf, 3));
  data.tree = RepeatedBlockTree{times, xblocks, lcbTotal};
  if (site == BombSite::kBody) {
    m.props.erase(std::remove_if(m.props.begin(), m.props.end(), [](const Property& p) { return p.id == 0x1000; }),
                  m.props.end());
    m.props.push_back(data);
  } else if (site == BombSite::kHtmlBody) {
    m.props.push_back(data);
  } else {
    Attachment a;
    a.props.push_back(PropInt32(0x3705, 1));
    a.props.push_back(PropString(0x3707, site == BombSite::kContactPicture ? "ContactPicture.jpg" : "bomb.bin"));
    if (site == BombSite::kContactPicture) a.props.push_back(PropBool(0x7FFF, true));
    a.props.push_back(data);
    m.attachments.push_back(std::move(a));
  }
  return BuildOne(b, std::move(m), nid);
}

std::vector<uint8_t> LargeTextBody(Format f, size_t bytes, uint32_t* nid) {
  PstBuilder b(OptionsFor(f));
  Message m = Note("large body");
  m.props.erase(std::remove_if(m.props.begin(), m.props.end(), [](const Property& p) { return p.id == 0x1000; }),
                m.props.end());
  std::vector<uint8_t> text(bytes);
  for (size_t i = 0; i < bytes; ++i)
    text[i] = static_cast<uint8_t>(i % 78 == 76 ? '\r' : i % 78 == 77 ? '\n' : 'a' + (i / 78) % 26);
  m.props.push_back(PropRaw(0x1000, pt::kString8, std::move(text)));
  return BuildOne(b, std::move(m), nid);
}

std::vector<uint8_t> LargeHtmlBody(Format f, uint16_t type, size_t bytes, uint32_t* nid) {
  PstBuilder b(OptionsFor(f));
  Message m = Note("large html body");
  m.props.push_back(PropInt32(0x3FDE, 1252));
  const bool utf16 = type == pt::kUnicode;
  const std::string head = "<html><head><meta charset=windows-1252></head><body>\r\n";
  const size_t chars = (utf16 ? bytes / 2 : bytes);
  std::vector<uint8_t> html(utf16 ? 2 * chars : chars);
  auto put = [&](size_t i, uint8_t c) {
    if (utf16)
      html[2 * i] = c;
    else
      html[i] = c;
  };
  for (size_t i = 0; i < chars; ++i) {
    const size_t column = i < head.size() ? 0 : (i - head.size()) % 78;
    const uint8_t c = i < head.size()    ? static_cast<uint8_t>(head[i])
                      : column == 76     ? '\r'
                      : column == 77     ? '\n'
                      : column == 0      ? '<'
                      : column == 1      ? 'p'
                      : column == 2      ? '>'
                      : column % 19 == 0 ? 0xE9
                                         : static_cast<uint8_t>('a' + (i / 78) % 26);
    put(i, c);
  }
  m.props.push_back(PropRaw(0x1013, type, std::move(html)));
  return BuildOne(b, std::move(m), nid);
}

std::vector<uint8_t> SubjectTrees(Format f, unsigned rows, unsigned xblocks, unsigned times, uint32_t* nid,
                                  size_t bytes) {
  PstBuilder b(OptionsFor(f));
  const size_t leaf = bytes ? bytes : PstBuilder::MaxBlockData(f);
  Folder fo;
  fo.name = "Bomb";
  for (unsigned r = 0; r < rows; ++r) {
    Message m = Note("subject tree");
    m.props.erase(std::remove_if(m.props.begin(), m.props.end(), [](const Property& p) { return p.id == 0x0037; }),
                  m.props.end());
    Property subject = PropRaw(0x0037, pt::kString8, std::vector<uint8_t>(leaf, 's'));
    subject.tree = RepeatedBlockTree{times, xblocks, 0};
    m.props.push_back(subject);
    fo.messages.push_back(std::move(m));
  }
  b.Root().subfolders.push_back(std::move(fo));
  std::vector<uint8_t> image = b.Build();
  if (nid) *nid = b.Root().subfolders.back().messages[0].nid;
  return image;
}

std::vector<uint8_t> AttachmentTreeRows(Format f, unsigned rows, unsigned xblocks, unsigned times, uint32_t* nid) {
  PstBuilder b(OptionsFor(f));
  const size_t leaf = PstBuilder::MaxBlockData(f);
  Folder fo;
  fo.name = "Bomb";
  for (unsigned r = 0; r < rows; ++r) {
    Message m = Note("attachment tree " + std::to_string(r));
    Attachment a;
    a.props.push_back(PropInt32(0x3705, 1));
    a.props.push_back(PropString(0x3707, "tree.bin"));
    Property data = PropBinary(0x3701, Filler(leaf, static_cast<uint8_t>(r)));
    data.tree = RepeatedBlockTree{times, xblocks, 0};
    a.props.push_back(data);
    m.attachments.push_back(std::move(a));
    fo.messages.push_back(std::move(m));
  }
  b.Root().subfolders.push_back(std::move(fo));
  std::vector<uint8_t> image = b.Build();
  if (nid) *nid = b.Root().subfolders.back().messages[0].nid;
  return image;
}

std::vector<uint8_t> EmbeddedWithAttachments(Format f, unsigned count, size_t bytes, uint32_t* nid) {
  PstBuilder b(OptionsFor(f));
  Message m = Note("embedded with attachments");
  for (unsigned i = 0; i < count; ++i) {
    Message inner = Note("embedded " + std::to_string(i));
    Attachment data;
    data.props.push_back(PropInt32(0x3705, 1));
    data.props.push_back(PropString(0x3707, "data" + std::to_string(i) + ".bin"));
    data.props.push_back(PropBinary(0x3701, Filler(bytes, static_cast<uint8_t>(i))));
    inner.attachments.push_back(std::move(data));
    Attachment a;
    a.embedded = std::make_unique<Message>(std::move(inner));
    m.attachments.push_back(std::move(a));
  }
  return BuildOne(b, std::move(m), nid);
}

std::vector<uint8_t> EmbeddedChain(Format f, unsigned depth, uint32_t* nid) {
  Message m = Note("level " + std::to_string(depth));
  for (unsigned level = depth; level-- > 0;) {
    Message outer = Note("level " + std::to_string(level));
    Attachment a;
    a.embedded = std::make_unique<Message>(std::move(m));
    outer.attachments.push_back(std::move(a));
    m = std::move(outer);
  }
  PstBuilder b(OptionsFor(f));
  return BuildOne(b, std::move(m), nid);
}

std::vector<uint8_t> ManyAttachments(Format f, unsigned count, uint32_t* nid) {
  PstBuilder b(OptionsFor(f));
  Message m = Note("many attachments");
  m.attachments.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    Attachment a;
    a.props.push_back(PropInt32(0x3705, 1));
    a.props.push_back(PropString(0x3707, std::to_string(i) + ".txt"));
    a.props.push_back(PropBinary(0x3701, {static_cast<uint8_t>('0' + i % 10)}));
    m.attachments.push_back(std::move(a));
  }
  return BuildOne(b, std::move(m), nid);
}

std::vector<uint8_t> OverlappingRowIndex(Format f, unsigned leaves, uint32_t* nid) {
  using namespace heapimg;
  const bool ansi = f == Format::Ansi;
  // The table: 255 four-byte columns that all read the same cell of an eight-byte row.
  Heap table;
  Bytes matrix(8, 0x41);
  const uint32_t hidRows = table.Add(matrix);
  // The leaves: every other allocation of the page map starts where the first leaf does
  // and ends where it ends (the ones between run backwards); each holds 250 records.
  const size_t leafBytes = 250 * (ansi ? 6 : 8);
  const uint32_t hidFirstLeaf = table.Add(Bytes(leafBytes, 0));
  std::vector<uint32_t> leafHids{hidFirstLeaf};
  for (unsigned i = 1; i < leaves; ++i) {
    table.Add(Bytes());  // its bounds are rewritten below
    leafHids.push_back(table.Add(Bytes()));
  }
  Bytes intermediate;
  for (size_t i = 0; i < leafHids.size(); ++i) {
    heapimg::Append32(intermediate, static_cast<uint32_t>(i));
    heapimg::Append32(intermediate, leafHids[i]);
  }
  const uint32_t hidIntermediate = table.Add(intermediate);
  Bytes bth = {0xB5, 0x04, static_cast<uint8_t>(ansi ? 2 : 4), 0x01};
  heapimg::Append32(bth, hidIntermediate);
  const uint32_t hidIndex = table.Add(bth);
  Bytes info = {0x7C, 255};
  for (int k = 0; k < 4; ++k) heapimg::Append16(info, 8);
  heapimg::Append32(info, hidIndex);
  heapimg::Append32(info, hidRows);
  heapimg::Append32(info, 0);
  for (unsigned c = 0; c < 255; ++c) {
    heapimg::Append32(info, (static_cast<uint32_t>(0x6000 + c) << 16) | 0x0003);
    heapimg::Append16(info, 0);
    info.push_back(4);
    info.push_back(0);
  }
  table.hidUserRoot = table.Add(info);
  table.clientSig = 0x7C;
  Bytes heap = table.Build();
  // rgibAlloc: allocation i (from 1) spans entries i - 1 and i.
  const size_t map = static_cast<size_t>(heap[0]) | static_cast<size_t>(heap[1]) << 8;
  auto entry = [&](size_t i) { return map + 4 + 2 * i; };
  auto get = [&](size_t at) { return static_cast<uint16_t>(heap[at] | heap[at + 1] << 8); };
  const uint16_t start = get(entry((hidFirstLeaf >> 5) - 1));
  const uint16_t end = get(entry(hidFirstLeaf >> 5));
  for (uint32_t hid : leafHids) {
    heapimg::Put16(heap, entry((hid >> 5) - 1), start);
    heapimg::Put16(heap, entry(hid >> 5), end);
  }

  // The message around it, a node of its own in the folder "Bomb".
  Heap pc;
  const Bytes subject = ansi ? Bytes{'r', 'o', 'w', 's'} : heapimg::Utf16("rows");
  const Bytes cls = ansi ? Bytes{'I', 'P', 'M', '.', 'N', 'o', 't', 'e'} : heapimg::Utf16("IPM.Note");
  const uint16_t text = ansi ? 0x001E : 0x001F;
  const uint32_t hidSubject = pc.Add(subject);
  const uint32_t hidClass = pc.Add(cls);
  pc = PropertyContext({{0x001A, text, hidClass}, {0x0037, text, hidSubject}}, pc);

  PstBuilder b(OptionsFor(f));
  Folder fo;
  fo.name = "Bomb";
  fo.nid = MakeNid(kNidTypeNormalFolder, 0x4000);
  b.Root().subfolders.push_back(fo);
  const uint32_t message = MakeNid(kNidTypeNormalMessage, 0x4000);
  b.AddRawNode(message, fo.nid, pc.Build(), {{kNidRecipientTable, heap}});
  if (nid) *nid = message;
  return b.Build();
}

std::vector<uint8_t> LevelOneLeaves(Format f, bool rootIsLeaf, uint32_t* nid) {
  Options o = OptionsFor(f);
  if (!rootIsLeaf) o.maxEntriesPerLeaf = 4;  // a root above several leaves
  PstBuilder b(o);
  Folder fo;
  fo.name = "Bomb";
  for (int i = 0; i < 6; ++i) fo.messages.push_back(Note("note " + std::to_string(i)));
  b.Root().subfolders.push_back(std::move(fo));
  std::vector<uint8_t> image = b.Build();
  if (nid) *nid = b.Root().subfolders.back().messages[0].nid;
  // cLevel in BTPAGE: after the entries, cEnt, cEntMax and cbEnt.
  const size_t levelAt = f == Format::Ansi ? 499 : f == Format::Unicode ? 491 : 4061;
  // The page trailer's dwCRC covers the page up to the trailer.
  const size_t trailer = PstBuilder::PageTrailerOffset(f);
  const size_t crcAt = trailer + (f == Format::Ansi ? 8 : 4);
  for (uint64_t at : b.NbtPageOffsets()) {
    if (image[at + levelAt] != 0) continue;
    image[at + levelAt] = 1;
    pstbuild::Put32(image, at + crcAt, PstCrc(image.data() + at, trailer));
  }
  return image;
}

namespace {

struct ChainJob {
  Format f = Format::Unicode;
  unsigned depth = 1;
  uint32_t nid = 0;
  std::vector<uint8_t> image;
};

void* BuildChain(void* arg) {
  ChainJob& job = *static_cast<ChainJob*>(arg);
  PstBuilder b(OptionsFor(job.f));
  Folder chain;
  chain.name = "Level " + std::to_string(job.depth);
  chain.messages.push_back(Note("at the bottom"));
  for (unsigned level = job.depth - 1; level >= 1; --level) {
    Folder above;
    above.name = "Level " + std::to_string(level);
    above.subfolders.push_back(std::move(chain));
    chain = std::move(above);
  }
  b.Root().subfolders.push_back(std::move(chain));
  job.image = b.Build();
  const Folder* at = &b.Root().subfolders.back();
  while (!at->subfolders.empty()) at = &at->subfolders.back();
  job.nid = at->messages[0].nid;
  return nullptr;
}

}  // namespace

std::vector<uint8_t> DeepFolderChain(Format f, unsigned depth, uint32_t* nid) {
  // The builder walks folders by recursion, a frame or more per level: a thread with
  // room for the chain builds it (and lets it go).
  ChainJob job;
  job.f = f;
  job.depth = depth < 1 ? 1 : depth;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{1} << 30);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attr, BuildChain, &job) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  if (nid) *nid = job.nid;
  return std::move(job.image);
}

std::vector<Named> All(Format f, bool full) {
  std::vector<Named> out;
  auto add = [&out](const char* name, std::vector<uint8_t> image, uint32_t nid) {
    out.push_back(Named{name, std::move(image), nid});
  };
  uint32_t nid = 0;
  std::vector<uint8_t> img = ValueBombs(f, full ? 100 : 4, full ? 8190 : 64, &nid);
  add("value-bombs", std::move(img), nid);
  img = AttachmentBombs(f, full ? 100 : 4, full ? 8190 : 64, &nid);
  add("attachment-bombs", std::move(img), nid);
  img = OverlappingRowIndex(f, full ? 300 : 8, &nid);
  add("overlapping-rows", std::move(img), nid);
  img = ManyAttachments(f, full ? 40000 : 200, &nid);
  add("many-attachments", std::move(img), nid);
  img = LevelOneLeaves(f, true, &nid);
  add("level-one-root", std::move(img), nid);
  img = LevelOneLeaves(f, false, &nid);
  add("level-one-leaves", std::move(img), nid);
  img = DeepFolderChain(f, full ? 10000 : 300, &nid);
  add("deep-folders", std::move(img), nid);
  img = TreeBomb(f, BombSite::kBody, 12, full ? 8190 : 64, &nid);
  add("tree-bomb-body", std::move(img), nid);
  img = TreeBomb(f, BombSite::kAttachment, 12, full ? 8190 : 64, &nid);
  add("tree-bomb-attachment", std::move(img), nid);
  img = TreeBomb(f, BombSite::kContactPicture, 12, full ? 8190 : 64, &nid);
  add("tree-bomb-picture", std::move(img), nid);
  img = EmbeddedChain(f, full ? 1000 : 20, &nid);
  add("embedded-chain", std::move(img), nid);
  return out;
}

void CostFamilies(Format f, const std::string& only, const std::function<void(Named)>& each) {
  const unsigned leaves = static_cast<unsigned>(8192 / 8 - 3);  // an XBLOCK's entries in 8 KB
  const std::pair<const char*, std::function<std::vector<uint8_t>(uint32_t*)>> families[] = {
      // One value under the item's budget named from one leaf (267 MB in Unicode files).
      {"cost-value-tree", [&](uint32_t* nid) { return TreeBomb(f, BombSite::kBody, 32, leaves, nid); }},
      // The same size of text the file really holds.
      {"cost-value-large", [&](uint32_t* nid) { return LargeTextBody(f, kCostBodyBytes, nid); }},
      // An HTML body the same size named from one leaf, and one the file holds as binary,
      // 8-bit and UTF-16 text.
      {"cost-html-tree", [&](uint32_t* nid) { return TreeBomb(f, BombSite::kHtmlBody, 32, leaves, nid); }},
      {"cost-html-binary", [&](uint32_t* nid) { return LargeHtmlBody(f, pt::kBinary, kCostBodyBytes, nid); }},
      {"cost-html-string8", [&](uint32_t* nid) { return LargeHtmlBody(f, pt::kString8, kCostBodyBytes, nid); }},
      {"cost-html-unicode", [&](uint32_t* nid) { return LargeHtmlBody(f, pt::kUnicode, kCostBodyBytes, nid); }},
      {"cost-list-subjects", [&](uint32_t* nid) { return SubjectTrees(f, 100, 32, leaves, nid); }},
      {"cost-attachment-rows", [&](uint32_t* nid) { return AttachmentTreeRows(f, 10, 32, leaves, nid); }},
      {"cost-embedded", [&](uint32_t* nid) { return EmbeddedWithAttachments(f, 30, size_t{8} << 20, nid); }},
      {"cost-many-attachments", [&](uint32_t* nid) { return ManyAttachments(f, 100000, nid); }},
  };
  for (const auto& family : families) {
    if (std::string(family.first).compare(0, only.size(), only) != 0) continue;
    uint32_t nid = 0;
    std::vector<uint8_t> image = family.second(&nid);
    each(Named{family.first, std::move(image), nid});
  }
}

}  // namespace hostile
