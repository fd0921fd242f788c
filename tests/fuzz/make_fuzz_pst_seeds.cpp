// Writes the seeds of fuzz_pst into a folder: small built PST images in each layout and
// encoding, each behind the selector byte that fuzz_pst reads first, and a copy of each
// cut after its last block (mutations of a short file run faster).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/hostile_items.h"
#include "tests/support/pst_builder.h"

namespace {

using namespace pstbuild;

// A small message with a class, subject, sender name, body, one time value and one recipient; with
// attachment set it also carries one attachment whose content is the two bytes "hi".
Message Note(const std::string& subject, bool attachment) {
  Message m;
  m.props.push_back(PropString(0x001A, "IPM.Note"));
  m.props.push_back(PropString(0x0037, subject));
  m.props.push_back(PropString(0x0C1A, "Sender Name"));
  m.props.push_back(PropString(0x1000, "Body text"));
  m.props.push_back(PropTime(0x0E06, 0x01D9000000000000ULL));
  Recipient rcpt;
  rcpt.props.push_back(PropInt32(0x0C15, 1));
  rcpt.props.push_back(PropString(0x3001, "To Someone"));
  m.recipients.push_back(rcpt);
  if (attachment) {
    Attachment a;
    a.props.push_back(PropInt32(0x3705, 1));
    a.props.push_back(PropString(0x3707, "a.txt"));
    a.props.push_back(PropBinary(0x3701, {'h', 'i'}));
    m.attachments.push_back(std::move(a));
  }
  return m;
}

// Builds one image in the given layout and encoding and also fills *cut with a prefix of it, so
// each seed yields a full and a shortened file from the same build.
std::vector<uint8_t> Image(Format format, Crypt crypt, std::vector<uint8_t>* cut) {
  Options o;
  o.format = format;
  o.crypt = crypt;
  PstBuilder b(o);
  b.AddNamedProperty(kPsPublicStrings, "Keywords");
  Folder inbox;
  inbox.name = "Inbox";
  inbox.messages.push_back(Note("Hello", false));
  inbox.messages.push_back(Note("With attachment", true));
  Folder sub;
  sub.name = "Sub";
  sub.messages.push_back(Note("Nested", false));
  inbox.subfolders.push_back(std::move(sub));
  b.Root().subfolders.push_back(std::move(inbox));
  // Data trees and heaps that name one block again and again, and a property context
  // spread over several blocks.
  Folder trees;
  trees.name = "Trees";
  Message body = Note("Repeated body", false);
  Property text = PropString(0x1000, std::string(5000, 'b'));
  text.tree.times = 40;
  text.tree.xblocks = 3;
  body.props.push_back(text);
  trees.messages.push_back(std::move(body));
  Message heap = Note("Repeated heap", false);
  heap.pcTree.times = 40;
  trees.messages.push_back(std::move(heap));
  Message spread = Note("Spread", false);
  // Four binary values of 3000 bytes each, 12000 bytes in all; each is filled with its own index,
  // so the four stay distinguishable in the file.
  for (int i = 0; i < 4; ++i)
    spread.props.push_back(
        PropBinary(static_cast<uint16_t>(0x6700 + i), std::vector<uint8_t>(3000, static_cast<uint8_t>(i))));
  trees.messages.push_back(std::move(spread));
  b.Root().subfolders.push_back(std::move(trees));
  std::vector<uint8_t> image = b.Build();
  // The cut length is the furthest end of anything written: for example, a block at offset 0x4400
  // with allocSize 0x200 ends at 0x4600, and the largest such end wins.
  uint64_t end = 0;
  for (const WrittenBlock& w : b.Blocks()) end = std::max<uint64_t>(end, w.ib + w.allocSize);
  // B-tree pages are counted as 4096 bytes in the 4 KB layout and 512 bytes in the others, since
  // the builder reports only their offsets.
  for (uint64_t page : b.BTreePageOffsets())
    end = std::max<uint64_t>(end, page + (format == Format::Unicode4K ? 4096 : 512));
  *cut = std::vector<uint8_t>(image.begin(),
                              image.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(end, image.size())));
  return image;
}

// Writes the selector byte and then the image; it returns false if the open, either write or the
// close fails.
bool Write(const std::string& path, uint8_t selector, const std::vector<uint8_t>& image) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fputc(selector, f) != EOF && std::fwrite(image.data(), 1, image.size(), f) == image.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means wrong usage; 1 below means a seed could not be written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_pst_seeds FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  // The result is not checked, so an existing folder is reused; a folder that cannot be made shows
  // up as a failed write.
  mkdir(dir.c_str(), 0755);
  struct Seed {
    const char* name;
    Format format;
    Crypt crypt;
  } seeds[] = {
      {"ansi_permute", Format::Ansi, Crypt::Permute},
      {"unicode_none", Format::Unicode, Crypt::None},
      {"unicode_cyclic", Format::Unicode, Crypt::Cyclic},
      {"unicode4k", Format::Unicode4K, Crypt::None},
  };
  for (const Seed& s : seeds) {
    std::vector<uint8_t> cut;
    std::vector<uint8_t> image = Image(s.format, s.crypt, &cut);
    // Bit 0 picks the ANSI reader, bits 1-2 the encoding setting; 4 KB pages take 3.
    const uint8_t enc = s.format == Format::Unicode4K ? 3 : static_cast<uint8_t>(s.crypt);
    const uint8_t selector = static_cast<uint8_t>((s.format == Format::Ansi ? 1 : 0) | (enc << 1));
    // Every seed goes out twice, as NAME and NAME_cut, both behind the same selector.
    if (!Write(dir + "/" + s.name, selector, image) || !Write(dir + "/" + s.name + "_cut", selector, cut)) {
      std::fprintf(stderr, "cannot write %s\n", s.name);
      return 1;
    }
  }
  // Items whose reads add up to far more than their files hold, at seed sizes.
  const struct {
    const char* name;
    Format format;
    uint8_t selector;
  } hostileFormats[] = {{"ansi", Format::Ansi, 1 | 1 << 1},
                        {"unicode", Format::Unicode, 1 << 1},
                        {"unicode4k", Format::Unicode4K, 3 << 1}};
  for (const auto& h : hostileFormats) {
    for (const hostile::Named& n : hostile::All(h.format, false)) {
      const std::string name = dir + "/hostile_" + n.name + "_" + h.name;
      // Hostile images are written whole, with no cut copy, as hostile_NAME_FORMAT.
      if (!Write(name, h.selector, n.image)) {
        std::fprintf(stderr, "cannot write %s\n", name.c_str());
        return 1;
      }
    }
  }
  return 0;
}
