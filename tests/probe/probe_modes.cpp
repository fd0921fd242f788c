#include "probe_modes.h"

#include <cinttypes>
#include <cstdio>

#include "platform/msgbox.h"
#include "probe_common.h"
#include "probe_list.h"
#include "reader/item_summary.h"
#include "recovery/folder_tree.h"

namespace probe {

namespace {

// Tabs and line ends inside a text would break the line format.
std::string Cell(const CString& text) {
  std::string s = text.ToUtf8();
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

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
    const char* refusal = DeepModeRefusal(reader.FourKPages() ? ENCRYPTION_DEFLECT : settings.nEncryption);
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
  if (reader.IndexPagesLost())
    std::fprintf(stderr, "warning: %s\n", RunEndText(RECOVERY_MODE_STANDARD, ScanOutcome::kReady, true));
  return true;
}

namespace {

void EachDeepRow(PstClass& reader, const std::function<void(DeepRow&&)>& row) {
  RecoverySink quiet;
  ForEachListedDeepHit(reader, quiet, [&](size_t k, const ItemSummary& s) {
    char at[32];
    std::snprintf(at, sizeof at, "@%" PRIX64, static_cast<uint64_t>(reader.DeepHits()[k].ib));
    row({k, std::string(at) + "\t" + Cell(s.m_strMessageClass) + "\t" + Cell(s.m_strSender) + "\t" +
                Cell(s.m_strSubject) + "\t" + Cell(s.m_strDeliveryTime) + "\t" + (s.m_bHasAttachments ? "Yes" : "") +
                "\t" + (s.m_bDamaged ? "damaged" : "")});
  });
}

}  // namespace

std::vector<DeepRow> DeepRows(PstClass& reader) {
  std::vector<DeepRow> rows;
  EachDeepRow(reader, [&rows](DeepRow&& r) { rows.push_back(std::move(r)); });
  return rows;
}

std::vector<TreeLine> RecoveredTree(PstClass& reader, const RunOptions& opt, const std::string& rootLabel) {
  if (opt.mode == RECOVERY_MODE_DEEP) {
    std::vector<TreeLine> lines;
    const size_t n = DeepRows(reader).size();
    if (n == 0) return lines;
    lines.push_back({0, rootLabel, 0, -1, false});
    lines.push_back({1, kLostAndFoundLabel, static_cast<long long>(n), -1, false});
    return lines;
  }
  return ShownTree(reader, opt.mode, rootLabel);
}

void WriteRecoveredList(PstClass& reader, const RunOptions& opt, std::FILE* out) {
  if (opt.mode != RECOVERY_MODE_DEEP) return WriteListLines(reader, RecoveredTree(reader, opt, std::string()), out);
  bool first = true;
  EachDeepRow(reader, [&](DeepRow&& r) {
    if (first) std::fprintf(out, "# %s\n", kLostAndFoundLabel);
    first = false;
    std::fprintf(out, "%s\n", r.line.c_str());
  });
}

std::string RecoveredList(PstClass& reader, const RunOptions& opt) {
  if (opt.mode != RECOVERY_MODE_DEEP) return ListLines(reader, RecoveredTree(reader, opt, std::string()));
  std::vector<DeepRow> rows = DeepRows(reader);
  if (rows.empty()) return std::string();
  std::string out = std::string("# ") + kLostAndFoundLabel + "\n";
  for (const DeepRow& r : rows) out += r.line + "\n";
  return out;
}

}  // namespace probe
