// Crafted stores whose one item costs far more to read than the file holds: for the
// per-item bound's tests, the whole-item fuzz seeds and the before/after figures. Each
// builder returns the image; the message that carries the damage is the first message
// of the folder "Bomb" (its NID in *nid).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/pst_builder.h"

namespace hostile {

// `values` binary properties of one message (the first its HTML body), each a data tree
// that names one leaf of about 8 KB `times` times.
std::vector<uint8_t> ValueBombs(pstbuild::Format f, unsigned values, unsigned times, uint32_t* nid);
// `count` attachments whose data are such trees.
std::vector<uint8_t> AttachmentBombs(pstbuild::Format f, unsigned count, unsigned times, uint32_t* nid);
// `count` attachments of one byte each.
std::vector<uint8_t> ManyAttachments(pstbuild::Format f, unsigned count, uint32_t* nid);
// A message whose recipient table has a two-level row index whose `leaves` leaf records
// all name the same bytes, for 255 columns.
std::vector<uint8_t> OverlappingRowIndex(pstbuild::Format f, unsigned leaves, uint32_t* nid);
// A store whose node B-tree leaf pages all claim level 1, as leaves never do: its root
// alone (rootIsLeaf) or the leaves below a root of level 1.
std::vector<uint8_t> LevelOneLeaves(pstbuild::Format f, bool rootIsLeaf, uint32_t* nid);

// Where TreeBomb puts its tree: a message's plain body, an attachment's data, or the data
// of a contact's picture ("ContactPicture.jpg").
enum class BombSite { kBody, kAttachment, kContactPicture, kHtmlBody };
// One value whose data tree is an XXBLOCK over `xblocks` XBLOCKs, each naming one leaf of
// the largest data block's size `times` times: every check value holds, and the tree
// claims (lcbTotal) all it names, 803 MB with 12 XBLOCKs of 8,190 in Unicode files, or
// lcbTotal when it is not 0.
std::vector<uint8_t> TreeBomb(pstbuild::Format f, BombSite site, unsigned xblocks, unsigned times, uint32_t* nid,
                              uint32_t lcbTotal = 0);
// A note whose one attachment is a note whose one attachment is ... `depth` levels down.
std::vector<uint8_t> EmbeddedChain(pstbuild::Format f, unsigned depth, uint32_t* nid);

// A chain of `depth` folders, each the only subfolder of the one above, with one note
// ("at the bottom") in the last; *nid is the note's.
std::vector<uint8_t> DeepFolderChain(pstbuild::Format f, unsigned depth, uint32_t* nid);

// A note whose plain body is 8-bit text (PT_STRING8 in both formats) of `bytes` bytes in
// lines of 76, each leaf its own block: a large value the file really holds.
std::vector<uint8_t> LargeTextBody(pstbuild::Format f, size_t bytes, uint32_t* nid);
// A note whose HTML body (property type `type`: binary, 8-bit or UTF-16 text) is `bytes`
// bytes of HTML in lines of 76, with a charset declaration at its head, each leaf its own
// block; its internet code page is 1252.
std::vector<uint8_t> LargeHtmlBody(pstbuild::Format f, uint16_t type, size_t bytes, uint32_t* nid);
// `rows` notes whose 8-bit subject is kept in a subnode whose tree names one leaf `times`
// times in each of `xblocks` XBLOCKs; with times 0, a subject of `bytes` (one leaf's data
// when 0) in a tree of its own leaves.
std::vector<uint8_t> SubjectTrees(pstbuild::Format f, unsigned rows, unsigned xblocks, unsigned times, uint32_t* nid,
                                  size_t bytes = 0);
// `rows` notes, each with one attachment whose tree is such a tree.
std::vector<uint8_t> AttachmentTreeRows(pstbuild::Format f, unsigned rows, unsigned xblocks, unsigned times,
                                        uint32_t* nid);
// A note with `count` embedded notes, each with one attachment of `bytes` distinct bytes.
std::vector<uint8_t> EmbeddedWithAttachments(pstbuild::Format f, unsigned count, size_t bytes, uint32_t* nid);

struct Named {
  std::string name;
  std::vector<uint8_t> image;
  uint32_t nid = 0;
};
// Every input above at the size the figures use (full) or a small size for seeds.
std::vector<Named> All(pstbuild::Format f, bool full);
// The inputs of the cost figures per item (scripts/item_cost.sh), at their full size, each
// given to `each` as it is built (the large ones are hundreds of MB in files of 512-byte
// pages) and let go after it; only those whose name starts with `only`.
void CostFamilies(pstbuild::Format f, const std::string& only, const std::function<void(Named)>& each);
// The size of the large bodies among them: 200 MB.
constexpr size_t kCostBodyBytes = size_t{200} << 20;

}  // namespace hostile
