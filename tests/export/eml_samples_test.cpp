// Every message of the shared samples written by the EML writer and read back by the
// tests' own MIME reader: the document keeps the rules (delimiters balanced, every part
// decodes, lines within their limits), and its bodies and attachments are the bytes of
// the per-item reference (SHA-256), embedded items included as parts of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "probe/probe_common.h"
#include "probe/probe_item.h"
#include "probe/probe_tree.h"
#include "reader/probe_run.h"
#include "reader/reference_samples.h"
#include "reader/sample_reader.h"
#include "support/sha256.h"
#include "support/test_paths.h"
#include "writer_support.h"

using namespace writertest;

namespace {

struct RefRow {
  std::string origin, plainSha, rtfSha, rtfLength, attachmentCount, attachments;
  unsigned long long nid = 0;
  int depth = 0;
};

std::vector<RefRow> ReadReference(const std::string& file) {
  std::vector<RefRow> rows;
  for (auto& c : refsamples::ReadRows(file)) {
    RefRow r;
    r.origin = c["origin"];
    r.plainSha = c["plain_body_sha256"];
    r.rtfSha = c["rtf_body_sha256"];
    r.rtfLength = c["rtf_body_length"];
    r.attachmentCount = c["attachment_count"];
    r.attachments = c["attachments"];
    r.nid = std::stoull(c["node_id"]);
    r.depth = std::stoi(c["embedded_depth"]);
    rows.push_back(r);
  }
  return rows;
}

struct Totals {
  size_t messages = 0, plainBodies = 0, rtfBodies = 0, attachments = 0, embedded = 0;
};

// Checks one written message against its reference row; differences go to *diffs.
void Check(const mimeparse::Entity& doc, const RefRow& ref, Totals* totals, std::vector<std::string>* diffs) {
  std::multiset<std::string> shas;
  size_t embeddedParts = 0;
  const mimeparse::Entity* plain = nullptr;
  const mimeparse::Entity* rtf = nullptr;
  for (const mimeparse::Entity& p : doc.parts) {
    const std::string type = p.MediaType();
    const std::string name = p.Param("Content-Type", "name");
    // The body part; an attached text file carries its name.
    if (type == "text/plain" && !plain && name.empty()) plain = &p;
    if (type == "application/rtf" && name == "rtf-body.rtf") rtf = &p;
    const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
    // An embedded appointment or contact looks like a file part named .ics or .vcf.
    if (type == "message/rfc822" || ext == ".ics" || ext == ".vcf") ++embeddedParts;
    if (type != "message/rfc822" && !p.decoded.empty()) shas.insert(testsha::Sha256Hex(p.decoded));
  }
  if (plain && !ref.plainSha.empty()) {
    ++totals->plainBodies;
    if (testsha::Sha256Hex(plain->decoded) != ref.plainSha) diffs->push_back("plain body");
  }
  if (!ref.rtfSha.empty() && ref.rtfLength != "0") {
    ++totals->rtfBodies;
    if (!rtf || testsha::Sha256Hex(rtf->decoded) != ref.rtfSha) diffs->push_back("RTF body");
  }
  if (ref.attachmentCount.empty()) return;
  size_t wantEmbedded = 0;
  for (const std::string& e : refsamples::SplitCells(ref.attachments, ';')) {
    const std::vector<std::string> cells = refsamples::SplitCells(e, ':');
    if (cells.size() < 3) continue;
    if (cells[1] == "embedded") {
      ++wantEmbedded;
      continue;
    }
    if (cells[1].empty() || cells[1] == "0") continue;  // the reference could not write it
    ++totals->attachments;
    auto it = shas.find(cells[2]);
    if (it == shas.end())
      diffs->push_back("attachment " + cells[0] + " (" + cells[1] + " bytes)");
    else
      shas.erase(it);
  }
  totals->embedded += std::min(wantEmbedded, embeddedParts);
  if (embeddedParts < wantEmbedded)
    diffs->push_back(std::to_string(wantEmbedded) + " embedded items, " + std::to_string(embeddedParts) + " parts");
}

}  // namespace

class SampleEml : public ::testing::TestWithParam<std::string> {};

// One sample per test, so that ctest runs them side by side.
TEST_P(SampleEml, EveryMessageWritesAndReadsBack) {
  const std::string file = GetParam();
  probe::InitEnvironment();
  TempDir dir;
  Totals totals;
  size_t referenced = 0;
  std::unique_ptr<PstClass> reader = refsamples::OpenSample(file);
  ASSERT_NE(reader, nullptr);
  std::map<unsigned long long, const RefRow*> byNid;
  const std::vector<RefRow> rows = ReadReference(file);
  for (const RefRow& r : rows)
    if (r.origin == "items" && r.depth == 0) byNid[r.nid] = &r;
  for (const NodeRecord& n : reader->Nodes()) {
    if (PstClass::GetNidType(n.nid) != 0x04) continue;
    ItemRecord* item = reader->LoadItemWithEntryId(n.nid);
    if (!item) continue;
    const std::string path = dir / "item.eml";
    EXPECT_EQ(reader->SaveMessageAsEml(item, CString(path), n.nid, 0, CString()).ToUtf8(), path);
    reader->FreeItem(item);
    EXPECT_EQ(reader->CollectState().depth, 0);
    ++totals.messages;
    mimeparse::Entity doc;
    std::vector<std::string> problems;
    mimeparse::Parse(ReadFile(path), &doc, &problems);
    for (const std::string& p : problems) ADD_FAILURE() << "NID " << std::hex << n.nid << ": " << p;
    auto ref = byNid.find(n.nid);
    if (ref == byNid.end()) continue;
    ++referenced;
    std::vector<std::string> diffs;
    Check(doc, *ref->second, &totals, &diffs);
    for (const std::string& d : diffs) ADD_FAILURE() << "NID " << std::hex << n.nid << ": " << d;
  }
  // Nothing beside the file named, no temporary file left.
  EXPECT_EQ(Listing(dir.path()), totals.messages ? std::set<std::string>{"item.eml"} : std::set<std::string>{});
  probe::CleanupEnvironment();
  // Every message the reference lists at the top level was written and compared.
  EXPECT_EQ(referenced, byNid.size());
  std::printf("%s: wrote %zu messages: %zu plain bodies, %zu RTF bodies, %zu attachments, %zu embedded items\n",
              file.c_str(), totals.messages, totals.plainBodies, totals.rtfBodies, totals.attachments, totals.embedded);
}

std::vector<std::string> ReadableSamples() {
  std::vector<std::string> out;
  for (const std::string& s : refsamples::Samples())
    if (s != refsamples::kUnreadable) out.push_back(s);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Shared, SampleEml, ::testing::ValuesIn(ReadableSamples()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(SampleProbe, EmlWritesTheFileItNames) {
  TempDir dir;
  const std::string sample = testpaths::SharedPstDir() + "/ruby-msg__attachAndInline.pst";
  const std::string out = dir / "out.eml";
  const RunResult run = RunProbe("eml '" + sample + "' 200024 '" + out + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, out + "\n");
  mimeparse::Entity doc = ParseFile(out);
  size_t images = 0;
  for (const auto& part : doc.parts) images += part.Param("Content-Type", "name").find(".png") != std::string::npos;
  EXPECT_EQ(images, 2u);
  EXPECT_EQ(RunProbe("eml '" + sample + "' 200024").status >> 8, 2);
}
