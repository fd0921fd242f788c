#include "probe_modes.h"

#include <cinttypes>
#include <cstdio>

#include "platform/msgbox.h"
#include "probe_common.h"
#include "probe_list.h"
#include "reader/item_summary.h"

namespace probe {

namespace {

const char kLostAndFound[] = "Lost & Found";

// Tabs and line ends inside a text would break the line format.
std::string Cell(const CString& text) {
  std::string s = text.ToUtf8();
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

bool IsRoot(const NodeRecord& n) { return n.nid == static_cast<UINT64>(n.nidParent); }

}  // namespace

bool ParseRunOptions(const std::vector<std::string>& args, RunOptions* out, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--align") {
      out->align = true;
    } else if (args[i] == "--mode" && i + 1 < args.size()) {
      const std::string& m = args[++i];
      if (m == "standard")
        out->mode = RECOVERY_MODE_STANDARD;
      else if (m == "advanced")
        out->mode = RECOVERY_MODE_ADVANCED;
      else if (m == "deep")
        out->mode = RECOVERY_MODE_DEEP;
      else {
        *error = "unknown --mode '" + m + "'";
        return false;
      }
    } else {
      *error = args[i] == "--mode" ? "--mode needs a value" : "unknown argument '" + args[i] + "'";
      return false;
    }
  }
  return true;
}

bool RunRecovery(PstClass& reader, const RunOptions& opt, std::string* error) {
  const RunSettings settings = SettingsOf(reader, opt.mode, opt.align);
  RecoverySink quiet;
  if (opt.mode == RECOVERY_MODE_DEEP) {
    // As the window refuses: the run would list nothing, which is no answer. A 4 KB-page
    // file read with another encryption setting is refused as well.
    const char* refusal = DeepModeRefusal(reader.m_b4KPages ? ENCRYPTION_DEFLECT : settings.nEncryption);
    if (refusal) {
      *error = refusal;
      return false;
    }
  }
  if (opt.mode != RECOVERY_MODE_STANDARD) {
    const ScanResult result = RunRecoveryScan(reader, settings, quiet);
    if (result.outcome == ScanOutcome::kReady) return true;
    *error = result.failedStep ? result.failedStep : "stopped";
    return false;
  }
  if (!CaptureBoxes([&] { return RunRecoveryScan(reader, settings, quiet); }, error)) return false;
  if (reader.m_nIndexPagesLost)
    std::fprintf(stderr, "warning: %s\n", RunEndText(RECOVERY_MODE_STANDARD, ScanOutcome::kReady, true));
  return true;
}

namespace {

void EachDeepRow(PstClass& reader, const std::function<void(DeepRow&&)>& row) {
  RecoverySink quiet;
  ForEachListedDeepHit(reader, quiet, [&](size_t k, const ItemSummary& s) {
    char at[32];
    std::snprintf(at, sizeof at, "@%" PRIX64, static_cast<uint64_t>(reader.m_vecDeepHits[k].ib));
    row({k, std::string(at) + "\t" + Cell(s.m_strMessageClass) + "\t" + Cell(s.m_strSender) + "\t" +
                Cell(s.m_strSubject) + "\t" + Cell(s.m_strDeliveryTime) + "\t" + (s.m_bHasAttachments ? "Yes" : "")});
  });
}

}  // namespace

std::vector<DeepRow> DeepRows(PstClass& reader) {
  std::vector<DeepRow> rows;
  EachDeepRow(reader, [&rows](DeepRow&& r) { rows.push_back(std::move(r)); });
  return rows;
}

std::vector<TreeLine> RecoveredTree(PstClass& reader, const RunOptions& opt, const std::string& rootLabel) {
  if (opt.mode == RECOVERY_MODE_STANDARD) return FolderTree(reader, rootLabel);
  std::vector<TreeLine> lines;
  if (opt.mode == RECOVERY_MODE_DEEP) {
    const size_t n = DeepRows(reader).size();
    if (n == 0) return lines;
    lines.push_back({0, rootLabel, 0, -1, false});
    lines.push_back({1, kLostAndFound, static_cast<long long>(n), -1, false});
    return lines;
  }
  const auto& nodes = reader.m_vecNodes;
  // The store's root folder with children; "Lost & Found" shows record 0's children.
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].nid == 0 || !IsRoot(nodes[i]) || nodes[i].FirstChild() == -1) continue;
    lines = SubTree(reader, static_cast<int64_t>(i), rootLabel, 0);
    std::vector<TreeLine> lost = SubTree(reader, 0, kLostAndFound, 1);
    lines.insert(lines.begin() + 1, lost.begin(), lost.end());
    return lines;
  }
  // Without one: the first root record of any NID, its children under "Lost & Found".
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!IsRoot(nodes[i])) continue;
    lines.push_back({0, rootLabel, 0, -1, false});
    std::vector<TreeLine> lost = SubTree(reader, static_cast<int64_t>(i), kLostAndFound, 1);
    lines.insert(lines.end(), lost.begin(), lost.end());
    break;
  }
  return lines;
}

void WriteRecoveredList(PstClass& reader, const RunOptions& opt, std::FILE* out) {
  if (opt.mode != RECOVERY_MODE_DEEP) return WriteListLines(reader, RecoveredTree(reader, opt, std::string()), out);
  bool first = true;
  EachDeepRow(reader, [&](DeepRow&& r) {
    if (first) std::fprintf(out, "# %s\n", kLostAndFound);
    first = false;
    std::fprintf(out, "%s\n", r.line.c_str());
  });
}

std::string RecoveredList(PstClass& reader, const RunOptions& opt) {
  if (opt.mode != RECOVERY_MODE_DEEP) return ListLines(reader, RecoveredTree(reader, opt, std::string()));
  std::vector<DeepRow> rows = DeepRows(reader);
  if (rows.empty()) return std::string();
  std::string out = std::string("# ") + kLostAndFound + "\n";
  for (const DeepRow& r : rows) out += r.line + "\n";
  return out;
}

}  // namespace probe
