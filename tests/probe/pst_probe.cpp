// pst-probe: runs the reader headlessly and prints plain text, for integration tests and
// benchmarks. Not installed; not a user feature.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "export/item_file.h"
#include "export/message_writer.h"
#include "items/item_records.h"
#include "platform/codepage.h"
#include "probe_common.h"
#include "probe_emls.h"
#include "probe_item.h"
#include "probe_list.h"
#include "probe_modes.h"
#include "probe_save.h"
#include "probe_tree.h"
#include "recovery/item_filter.h"
#include "tests/support/text_lines.h"

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: pst-probe COMMAND FILE [--type ansi|unicode] [--encryption none|compressible|high|deflect]\n"
      "                [--mode standard|advanced|deep] [--align]   (tree and list)\n"
      "commands:\n"
      "  detect   the file type and encoding that Auto Detect selects\n"
      "  tree     the folder tree of a run in the mode: NAME [messages], two spaces per level\n"
      "           (exits 1 when part of the index could not be read: items may be missing)\n"
      "           (tree, list and items end with the check a folder click makes of the file:\n"
      "           \"file: readable\", or \"file: can no longer be read: REASON\" and exit 1)\n"
      "  list     per folder of the tree \"# PATH\", then one line per listed message:\n"
      "           NID (hex; Deep: @file offset), class, sender, subject, delivery time, attachment (Yes),\n"
      "           damaged (the mark the window draws on the row when it lists it; empty when not),\n"
      "           tab-separated\n"
      "  item     item FILE NID|@OFFSET (hex) [--mode M] [--align]: after a run in the mode, the\n"
      "           item of a NID (Deep: of the row at file offset OFFSET): its kind, class, envelope (\"key: value\"\n"
      "           lines), plain body (\"plain: N bytes\", then \"| \" lines), HTML and RTF bodies\n"
      "           (size and first bytes), one line per attachment (name, method, size),\n"
      "           an embedded message's lines indented below its attachment; exits 1 when a part\n"
      "           of the item could not be read whole or its blocks failed their check\n"
      "  items    items FILE [--mode M] [--align]: after one run, every listed row's item as the\n"
      "           item command prints it, each after a line \"## ID\"\n"
      "  shapes   the list's rows, each followed by its item's body sizes and attachment count and\n"
      "           sizes (tab-separated), for measuring how whole recovered messages are\n"
      "  vcf      vcf FILE NID OUT [--utf8]: the item written by the vCard writer to OUT; prints\n"
      "           the path written; exits 1 when nothing was written or the item could not be\n"
      "           read whole (a part cut, or damaged blocks)\n"
      "  ics      ics FILE NID OUT [--utf8]: the same with the iCalendar writer\n"
      "  body     body FILE NID OUT: the plain (else HTML) body saved to OUT; prints 1 or 0\n"
      "  attach   attach FILE NID NUMBER OUT: attachment NUMBER (from 1) saved to OUT; prints\n"
      "           the path written (OUT.eml, .ics or .vcf for an embedded item); exits 1 when\n"
      "           nothing was written or the item could not be read whole\n"
      "           (--utf8: the non-English option)\n"
      "  eml      eml FILE NID (hex) OUT [--utf8]: the item written by SaveMessageAsEml to OUT;\n"
      "           prints the path written; exits 1 when nothing was written or a part of the\n"
      "           item could not be written whole\n"
      "  emls     emls FILE OUTDIR [--utf8] [--plain-part]: every message written to\n"
      "           OUTDIR/NID.eml; one JSON line per file with the item's envelope and date\n"
      "  cards    cards FILE OUTDIR [--utf8]: every contact written to OUTDIR/NID.vcf and every\n"
      "           appointment to OUTDIR/NID.ics; one JSON line per file with the name it shows\n"
      "  nodes    nodes=N: the records of a Standard load's node list, placeholder excluded\n"
      "  blocks   blocks=N: the block index's spill records after a Standard load\n");
  return 2;
}

int CmdDetect(const probe::Options& opt) {
  probe::Detection d = probe::Detect(opt.file);
  if (!d.error.empty()) {
    std::fprintf(stderr, "error: %s\n", d.error.c_str());
    return 1;
  }
  std::printf("version=%s encryption=%s\n", probe::VersionName(d.version),
              probe::EncryptionName(d.version == PST_VERSION_UNKNOWN ? 4 : d.encryption));
  if (d.version == PST_VERSION_UNKNOWN)
    std::fprintf(stderr, "Unable to detect file version, please select file settings manually.\n");
  else if (d.encryption < 0 || d.encryption > 3)
    std::fprintf(stderr, "Unable to detect file encryption, please select file settings manually.\n");
  return 0;
}

// Opens the reader and runs the recovery the options ask for; null (after one error line)
// on failure.
std::unique_ptr<PstClass> Recover(const probe::Options& opt, probe::RunOptions* run) {
  std::string error;
  if (!probe::ParseRunOptions(opt.rest, run, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return nullptr;
  }
  std::unique_ptr<PstClass> reader = probe::OpenReader(opt);
  if (!reader) return nullptr;
  if (!probe::RunRecovery(*reader, *run, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return nullptr;
  }
  return reader;
}

// A reader after a Standard run; the command's own arguments in opt.rest are not run options.
std::unique_ptr<PstClass> RecoverStandard(const probe::Options& opt) {
  probe::Options standard = opt;
  standard.rest.clear();
  probe::RunOptions run;
  return Recover(standard, &run);
}

// The check a folder click in the window makes of the file, printed as the last line:
// "file: readable", or "file: can no longer be read: REASON" and 1.
int FileCheck(PstClass& reader) {
  std::string line;
  const bool readable = probe::FileCheckLine(reader, &line);
  std::printf("%s\n", line.c_str());
  return readable ? 0 : 1;
}

// Parses a NID given in hexadecimal; false (after one error line) when it is not one.
bool ParseNid(const std::string& text, unsigned long long* nid) {
  char* end = nullptr;
  *nid = std::strtoull(text.c_str(), &end, 16);
  if (text.empty() || *end) {
    std::fprintf(stderr, "error: bad NID '%s'\n", text.c_str());
    return false;
  }
  return true;
}

int CmdTree(const probe::Options& opt) {
  probe::RunOptions run;
  std::unique_ptr<PstClass> reader = Recover(opt, &run);
  if (!reader) return 1;
  long long deeper = 0;
  for (const probe::TreeLine& l : probe::RecoveredTree(*reader, run, opt.file)) {
    std::printf("%s%s [%lld]\n", std::string(2 * l.depth, ' ').c_str(), l.name.c_str(), l.count);
    if (l.deeper) ++deeper;
  }
  // The main window's log line.
  if (deeper > 0) std::fprintf(stderr, "%s\n", DeepFoldersText(deeper).ToUtf8().c_str());
  const int rc = FileCheck(*reader);
  reader->Close();
  // The run warned that part of the index could not be read: the tree may lack items.
  return rc != 0 || reader->IndexPagesLost() ? 1 : 0;
}

int CmdList(const probe::Options& opt) {
  probe::RunOptions run;
  std::unique_ptr<PstClass> reader = Recover(opt, &run);
  if (!reader) return 1;
  probe::WriteRecoveredList(*reader, run, stdout);
  const int rc = FileCheck(*reader);
  reader->Close();
  return rc;
}

int CmdItem(const probe::Options& opt) {
  // The item's NID (or @OFFSET of a Deep row); the other arguments are run options.
  probe::Options run = opt;
  run.rest.clear();
  std::string which;
  for (size_t i = 0; i < opt.rest.size(); ++i) {
    const std::string& a = opt.rest[i];
    if (a == "--mode" && i + 1 < opt.rest.size()) {
      run.rest.push_back(a);
      run.rest.push_back(opt.rest[++i]);
    } else if (a.compare(0, 2, "--") == 0 || !which.empty()) {
      run.rest.push_back(a);
    } else {
      which = a;
    }
  }
  if (which.empty()) {
    std::fprintf(stderr, "error: item needs one NID (hex) or @OFFSET (hex)\n");
    return 2;
  }
  const bool deep = which[0] == '@';
  unsigned long long id = 0;
  if (!ParseNid(deep ? which.substr(1) : which, &id)) return 2;
  probe::RunOptions options;
  std::unique_ptr<PstClass> reader = Recover(run, &options);
  if (!reader) return 1;
  if (deep != (options.mode == RECOVERY_MODE_DEEP)) {
    std::fprintf(stderr, "error: @OFFSET names a Deep row, a NID the rows of the other modes\n");
    return 2;
  }
  std::string out, error;
  bool incomplete = false;
  const bool loaded = deep ? probe::DescribeDeepItem(*reader, id, &out, &error, &incomplete)
                           : probe::DescribeItem(*reader, id, &out, &error, &incomplete, stdout);
  if (!loaded) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  std::fputs(out.c_str(), stdout);
  reader->Close();
  if (incomplete) {
    std::fprintf(stderr, "error: the item could not be read whole\n");
    return 1;
  }
  return 0;
}

// Calls `row` for each row of the run's list: the line, its id, whether it is a Deep hit
// (an "@offset" id) and the id's value. The tree lists each item under one tree item; an
// id that a list still held twice would be visited once.
template <typename Row>
void ForEachListedRow(PstClass& reader, const probe::RunOptions& run, Row row) {
  const std::string list = probe::RecoveredList(reader, run);
  std::unordered_set<std::string> seen;
  ForEachLine(list, [&](const std::string& line) {
    if (line.empty() || line[0] == '#') return;
    const std::string id = line.substr(0, line.find('\t'));
    if (!seen.insert(id).second) return;
    const bool deep = !id.empty() && id[0] == '@';
    row(line, id, deep, std::strtoull(id.c_str() + (deep ? 1 : 0), nullptr, 16));
  });
}

// The mode's list, each row followed by the shape of its loaded item (body sizes, the
// count and sizes of attachments), a hash of its contents, the number of blocks that
// failed their check or are missing and how many of them are missing, or "unloadable".
int CmdShapes(const probe::Options& opt) {
  probe::RunOptions run;
  std::unique_ptr<PstClass> reader = Recover(opt, &run);
  if (!reader) return 1;
  ForEachListedRow(*reader, run, [&](const std::string& line, const std::string&, bool deep, unsigned long long v) {
    ItemRecord* item = nullptr;
    if (deep) {
      for (const DeepScanHit& hit : reader->DeepHits())
        if (hit.ib == v) {
          item = reader->LoadItemAtOffset(hit.ib, hit.cb);
          break;
        }
    } else {
      item = reader->LoadItemWithEntryId(v);
    }
    if (!item) {
      std::printf("%s\tunloadable\n", line.c_str());
      return;
    }
    // Shape, then the contents' hash and the blocks that failed their check (after the
    // attachment reads, which may meet more).
    const std::string shape = probe::ItemShape(*reader, *item);
    const std::string digest = probe::ItemDigest(*reader, *item);
    // Of those, the blocks the index does not hold: data that is gone, not altered (a node
    // page that failed its check is no block of the index either).
    size_t missing = 0;
    for (UINT64 bid : reader->DamagedBlocks()) {
      bool page = false;
      for (const auto& node : reader->NodesOnDamagedPages()) page = page || node.second.first == bid;
      if (!page && !reader->FindBlock(bid)) ++missing;
    }
    std::printf("%s\t%s\t%s\tdamaged=%zu\tmissing=%zu\n", line.c_str(), shape.c_str(), digest.c_str(),
                reader->DamagedBlocks().size(), missing);
    reader->FreeItem(item);
  });
  reader->Close();
  return 0;
}

// Every listed row's item after one run, for comparing whole outputs before and after a change.
int CmdItems(const probe::Options& opt) {
  probe::RunOptions run;
  std::unique_ptr<PstClass> reader = Recover(opt, &run);
  if (!reader) return 1;
  ForEachListedRow(*reader, run, [&](const std::string&, const std::string& id, bool deep, unsigned long long v) {
    std::string out, error;
    const bool loaded =
        deep ? probe::DescribeDeepItem(*reader, v, &out, &error) : probe::DescribeItem(*reader, v, &out, &error);
    std::printf("## %s\n%s", id.c_str(), loaded ? out.c_str() : ("error: " + error + "\n").c_str());
  });
  const int rc = FileCheck(*reader);
  reader->Close();
  return rc;
}

// Loads one item after a Standard run and runs one of the writers on it.
int CmdSave(const probe::Options& opt, const std::string& kind) {
  std::string error, result;
  if (!probe::SaveArgumentsValid(kind, opt.rest, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 2;
  }
  std::unique_ptr<PstClass> reader = RecoverStandard(opt);
  if (!reader) return 1;
  if (!probe::SaveItem(*reader, kind, opt.rest, &result, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", result.c_str());
  reader->Close();
  return 0;
}

int CmdVcf(const probe::Options& opt) { return CmdSave(opt, "vcf"); }
int CmdIcs(const probe::Options& opt) { return CmdSave(opt, "ics"); }
int CmdBody(const probe::Options& opt) { return CmdSave(opt, "body"); }
int CmdAttach(const probe::Options& opt) { return CmdSave(opt, "attach"); }

int CmdEml(const probe::Options& opt) {
  std::vector<std::string> args;
  bool utf8 = false;
  for (const std::string& a : opt.rest) {
    if (a == "--utf8")
      utf8 = true;
    else
      args.push_back(a);
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "error: eml needs a NID (hex) and an output path\n");
    return 2;
  }
  unsigned long long nid = 0;
  if (!ParseNid(args[0], &nid)) return 2;
  std::unique_ptr<PstClass> reader = RecoverStandard(opt);
  if (!reader) return 1;
  ItemRecord* item = reader->LoadItemWithEntryId(nid);
  if (!item) {
    std::fprintf(stderr, "error: item %llX does not load\n", nid);
    return 1;
  }
  reader->SetNonEnglishChars(utf8 ? 1 : 0);
  // As the Save writes a message, through the one path from an item to its file.
  ItemCondition condition;
  const CString written = itemfile::SaveItemFile(*reader, *item, itemfile::Form::kEml, CString(args[1]), &condition);
  const int incomplete = eml::LastWriteStats().incompleteParts;
  reader->FreeItem(item);
  if (written.IsEmpty()) {
    std::fprintf(stderr, "error: item %llX was not written to %s\n", nid, args[1].c_str());
    return 1;
  }
  std::printf("%s\n", written.ToUtf8().c_str());
  reader->Close();
  if (incomplete > 0) {
    std::fprintf(stderr, "error: %d part(s) of item %llX could not be written whole\n", incomplete, nid);
    return 1;
  }
  if (!condition.Whole()) {
    std::fprintf(stderr, "error: item %llX could not be read whole\n", nid);
    return 1;
  }
  return 0;
}

int CmdEmls(const probe::Options& opt) {
  std::unique_ptr<PstClass> reader = RecoverStandard(opt);
  if (!reader) return 1;
  std::string out, error;
  if (!probe::WriteAllMessages(*reader, opt.rest, &out, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 2;
  }
  std::fputs(out.c_str(), stdout);
  reader->Close();
  return 0;
}

int CmdCards(const probe::Options& opt) {
  std::unique_ptr<PstClass> reader = RecoverStandard(opt);
  if (!reader) return 1;
  std::string out, error;
  if (!probe::WriteAllCards(*reader, opt.rest, &out, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 2;
  }
  std::fputs(out.c_str(), stdout);
  reader->Close();
  return 0;
}

// Runs a Standard index load and prints one count of it.
int CmdIndexCount(const probe::Options& opt, bool nodes) {
  std::unique_ptr<PstClass> reader = probe::OpenReader(opt);
  if (!reader) return 1;
  std::string error;
  if (!probe::StandardLoad(*reader, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  if (nodes)
    std::printf("nodes=%llu\n", static_cast<unsigned long long>(reader->Nodes().size() - 1));
  else
    std::printf("blocks=%llu\n", static_cast<unsigned long long>(reader->NextBlockNumber() - 1));
  return 0;
}

int CmdNodes(const probe::Options& opt) { return CmdIndexCount(opt, true); }
int CmdBlocks(const probe::Options& opt) { return CmdIndexCount(opt, false); }

struct Command {
  const char* name;
  int (*run)(const probe::Options&);
};

const Command kCommands[] = {
    {"detect", CmdDetect}, {"tree", CmdTree}, {"list", CmdList},   {"item", CmdItem},   {"shapes", CmdShapes},
    {"items", CmdItems},   {"vcf", CmdVcf},   {"ics", CmdIcs},     {"body", CmdBody},   {"attach", CmdAttach},
    {"eml", CmdEml},       {"emls", CmdEmls}, {"cards", CmdCards}, {"nodes", CmdNodes}, {"blocks", CmdBlocks},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const Command* cmd = nullptr;
  for (const Command& c : kCommands)
    if (std::strcmp(argv[1], c.name) == 0) cmd = &c;
  if (!cmd) {
    std::fprintf(stderr, "error: unknown command '%s'\n", argv[1]);
    return Usage();
  }
  probe::Options opt;
  if (!probe::ParseOptions(argc - 2, argv + 2, &opt)) return 2;
  probe::InitEnvironment();
  // As the program does: 8-bit text without a code page of its own follows the locale.
  plat::UseEnvironmentAnsiCodePage();
  int rc = cmd->run(opt);
  probe::CleanupEnvironment();
  return rc;
}
