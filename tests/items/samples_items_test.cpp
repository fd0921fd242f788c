// Every item of every shared sample loaded and freed; its bodies and attachments (and the
// embedded messages in them, recursively) compared with the per-item reference: lengths
// and SHA-256 of the plain, HTML and decompressed RTF bodies, each attachment's name, size
// and SHA-256. Where the reference is known to differ, the comparison says so and why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "items/item_records.h"
#include "probe/probe_common.h"
#include "probe/probe_item.h"
#include "probe/probe_tree.h"
#include "reader/reference_samples.h"
#include "reader/sample_reader.h"
#include "support/sha256.h"
#include "support/test_paths.h"

namespace {

struct RefRow {
  std::string origin, kind, plainLength, plainSha, htmlLength, htmlSha, rtfLength, rtfSha, attachmentCount, attachments,
      itemPath, notes;
  unsigned long long nid = 0;
  int depth = 0;
};

std::vector<RefRow> ReadReference(const std::string& tsv) {
  std::vector<RefRow> rows;
  std::ifstream in(tsv);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header = refsamples::SplitCells(line);
  auto col = [&](const char* name) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  while (std::getline(in, line)) {
    std::vector<std::string> c = refsamples::SplitCells(line);
    c.resize(header.size());
    RefRow r;
    r.origin = c[col("origin")];
    r.kind = c[col("kind")];
    r.plainLength = c[col("plain_body_length")];
    r.plainSha = c[col("plain_body_sha256")];
    r.htmlLength = c[col("html_body_length")];
    r.htmlSha = c[col("html_body_sha256")];
    r.rtfLength = c[col("rtf_body_length")];
    r.rtfSha = c[col("rtf_body_sha256")];
    r.attachmentCount = c[col("attachment_count")];
    r.attachments = c[col("attachments")];
    r.itemPath = c[col("item_path")];
    r.notes = c[col("notes")];
    r.nid = std::stoull(c[col("node_id")]);
    r.depth = std::stoi(c[col("embedded_depth")]);
    rows.push_back(r);
  }
  return rows;
}

// "length:sha256" of a value, or "" for none; the reference has no cell for an empty body.
std::string Digest(const std::string& bytes) {
  return bytes.empty() ? std::string() : std::to_string(bytes.size()) + ":" + testsha::Sha256Hex(bytes);
}
std::string RefDigest(const std::string& length, const std::string& sha) {
  return length.empty() || length == "0" ? std::string() : length + ":" + sha;
}

std::string Utf8Name(const AttachmentRecord& a) {
  const char16_t* n = a.pwszLongFilename ? a.pwszLongFilename.get() : nullptr;
  return n ? CString(n).ToUtf8() : std::string();
}

struct Listed {
  std::string name, data;  // data: "size:sha256" or "embedded:"
};

struct Difference {
  std::string where;  // item path, and the field
  std::string ours, reference;
};

class SampleComparer {
 public:
  SampleComparer(PstClass& r, const std::map<std::string, const RefRow*>& byPath) : m_r(r), m_byPath(byPath) {}

  void Compare(ItemRecord& item, const RefRow& ref, std::vector<Difference>* diffs) {
    ++compared;
    std::string plain, html, rtf;
    if (item.pMessage) {
      plain = probe::PlainBody(m_r, item, *item.pMessage);
      if (item.pMessage->pbHtml)
        html.assign(reinterpret_cast<const char*>(item.pMessage->pbHtml.get()),
                    static_cast<size_t>(item.pMessage->cbHtml));
      if (!html.empty() && html.back() == '\0') html.pop_back();  // the reference drops a final NUL
      rtf = probe::RtfBody(*item.pMessage);
    }
    auto check = [&](const char* field, const std::string& ours, const std::string& theirs) {
      if (ours != theirs) diffs->push_back({ref.itemPath + " " + field, ours, theirs});
    };
    check("plain", Digest(plain), RefDigest(ref.plainLength, ref.plainSha));
    check("html", Digest(html), RefDigest(ref.htmlLength, ref.htmlSha));
    if (ref.notes.find("rtf-uncompressed-MELA-not-decoded-by-peer") != std::string::npos) {
      // The reference's reader does not take RTF stored uncompressed; ours does.
      if (rtf.rfind("{\\rtf", 0) != 0) diffs->push_back({ref.itemPath + " rtf", Digest(rtf), "uncompressed RTF"});
    } else {
      check("rtf", Digest(rtf), RefDigest(ref.rtfLength, ref.rtfSha));
    }

    // The item holds its attachments in the table's row order.
    std::vector<AttachmentRecord*> atts;
    for (AttachmentRecord* a = item.pAttachments; a; a = a->pNext) atts.push_back(a);
    std::vector<Listed> ours;
    for (size_t k = 0; k < atts.size(); ++k) {
      AttachmentRecord& a = *atts[k];
      ItemRecord* embedded = m_r.LoadEmbeddedItem(&item, &a);
      if (embedded) {
        ours.push_back({Utf8Name(a), "embedded:"});
        char sub[64];
        std::snprintf(sub, sizeof sub, "/Attachments/Attachment%05zu/", k + 1);
        // The embedded item's row is named after its kind (Message00001, Appointment00001).
        auto it = m_byPath.lower_bound(ref.itemPath + sub);
        if (it != m_byPath.end() && it->first.rfind(ref.itemPath + sub, 0) == 0) {
          Compare(*embedded, *it->second, diffs);
          ++embeddedCompared;
        } else {
          diffs->push_back({ref.itemPath + sub, "embedded message", "no row"});
        }
        m_r.FreeItem(embedded);
        continue;
      }
      int result = 0;
      std::string data = probe::AttachmentBytes(m_r, a, &result);
      if (result != 1)
        diffs->push_back(
            {ref.itemPath + " attachment " + std::to_string(k + 1), "read result " + std::to_string(result), "1"});
      ours.push_back({Utf8Name(a), std::to_string(data.size()) + ":" + testsha::Sha256Hex(data)});
      ++attachmentsCompared;
      if (a.fDataInSubnode) ++attachmentsInSubnodes;
    }
    if (ref.attachmentCount.empty()) return;  // the reference has no list for this item
    std::vector<Listed> theirs;
    for (const std::string& e : refsamples::SplitCells(ref.attachments, ';')) {
      size_t colon = e.find(':');
      if (colon != std::string::npos) theirs.push_back({e.substr(0, colon), e.substr(colon + 1)});
    }
    // Sorted by data: for one contact of the mtnman OST the reference lists the two
    // attachments the other way round.
    auto byData = [](const Listed& x, const Listed& y) { return x.data != y.data ? x.data < y.data : x.name < y.name; };
    std::sort(ours.begin(), ours.end(), byData);
    std::sort(theirs.begin(), theirs.end(), byData);
    std::string ourText, theirText;
    for (size_t i = 0; i < ours.size(); ++i) {
      // The reference names an attachment by its long file name only, sanitised like a
      // folder name; without one (pictures, embedded messages) it has no name, where we
      // show the attachment's display name.
      std::string name =
          i < theirs.size() && theirs[i].name.empty() ? std::string() : refsamples::Sanitise(ours[i].name);
      ourText += name + ":" + ours[i].data + ";";
    }
    for (const Listed& t : theirs) theirText += t.name + ":" + t.data + ";";
    check("attachments", ourText, theirText);
  }

  size_t compared = 0, embeddedCompared = 0, attachmentsCompared = 0, attachmentsInSubnodes = 0;

 private:
  PstClass& m_r;
  const std::map<std::string, const RefRow*>& m_byPath;
};

}  // namespace

TEST(SampleItems, BodiesAndAttachmentsMatchTheReference) {
  std::vector<std::string> samples = refsamples::Samples();
  ASSERT_GE(samples.size(), 40u);
  probe::InitEnvironment();
  size_t compared = 0, embedded = 0, attachments = 0, inSubnodes = 0;
  for (const std::string& file : samples) {
    if (file == refsamples::kUnreadable) continue;
    SCOPED_TRACE(file);
    std::unique_ptr<PstClass> reader = refsamples::OpenSample(file);
    ASSERT_NE(reader, nullptr);

    std::vector<RefRow> rows = ReadReference(testpaths::SharedPstDir() + "/reference/" + file + ".tsv");
    std::map<std::string, const RefRow*> byPath;
    for (const RefRow& r : rows) byPath[r.itemPath] = &r;
    SampleComparer cmp(*reader, byPath);
    std::vector<Difference> diffs;
    for (const RefRow& r : rows) {
      // Deleted items the exporter recovered are no nodes of the index; embedded rows are
      // reached through their parents.
      if (r.origin != "items" || r.depth != 0) continue;
      ItemRecord* item = reader->LoadItemWithEntryId(r.nid);
      if (!item) {
        diffs.push_back({r.itemPath, "does not load", "an item"});
        continue;
      }
      cmp.Compare(*item, r, &diffs);
      reader->FreeItem(item);
    }
    for (const Difference& d : diffs)
      ADD_FAILURE() << file << " | " << d.where << "\n  ours:      " << d.ours << "\n  reference: " << d.reference;
    compared += cmp.compared;
    embedded += cmp.embeddedCompared;
    attachments += cmp.attachmentsCompared;
    inSubnodes += cmp.attachmentsInSubnodes;
  }
  probe::CleanupEnvironment();
  std::printf("compared %zu items (%zu embedded), %zu attachments (%zu held in subnodes)\n", compared, embedded,
              attachments, inSubnodes);
  EXPECT_GE(compared, 1550u);
  EXPECT_GE(embedded, 30u);
  EXPECT_GE(attachments, 2700u);
}

TEST(SampleItems, EveryMessageNodeLoadsAndFrees) {
  // Also the items the reference has no row for (classes its exporter skips, contexts it
  // rejects); each with its embedded messages.
  probe::InitEnvironment();
  size_t loaded = 0;
  for (const std::string& file : refsamples::Samples()) {
    if (file == refsamples::kUnreadable) continue;
    SCOPED_TRACE(file);
    std::unique_ptr<PstClass> reader = refsamples::OpenSample(file);
    ASSERT_NE(reader, nullptr);
    std::vector<UINT64> messages;
    for (const NodeRecord& n : reader->Nodes())
      if (PstClass::GetNidType(n.nid) == 0x04) messages.push_back(n.nid);
    for (UINT64 nid : messages) {
      ItemRecord* item = reader->LoadItemWithEntryId(nid);
      if (!item) {
        ADD_FAILURE() << "NID " << std::hex << nid << " does not load";
        continue;
      }
      ++loaded;
      for (AttachmentRecord* a = item->pAttachments; a; a = a->pNext)
        reader->FreeItem(reader->LoadEmbeddedItem(item, a));
      reader->SetCurrentItem(item);
      reader->FreeItem(item);
    }
  }
  probe::CleanupEnvironment();
  std::printf("loaded %zu message nodes\n", loaded);
  EXPECT_GE(loaded, 1550u);
}
