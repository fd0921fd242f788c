#include "probe_list.h"

#include <cinttypes>
#include <cstdio>
#include <set>

#include "probe_tree.h"
#include "reader/item_summary.h"
#include "recovery/item_filter.h"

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

std::vector<ListRow> ListFolder(PstClass& reader, int64_t index) {
  std::vector<ListRow> rows;
  ForEachListRow(reader, index, [&rows](const ListRow& r) { rows.push_back(r); });
  return rows;
}

void ForEachListRow(PstClass& reader, int64_t index, const std::function<void(const ListRow&)>& row) {
  const auto& nodes = reader.m_vecNodes;
  if (index < 0 || static_cast<size_t>(index) >= nodes.size()) return;
  std::set<int64_t> seen;  // a damaged sibling chain must not loop
  for (int64_t child = nodes[index].FirstChild();
       child >= 0 && static_cast<size_t>(child) < nodes.size() && seen.insert(child).second;
       child = nodes[child].NextSibling()) {
    const UINT64 nid = nodes[child].nid;
    const ItemSummary* s = reader.GetItemSummary(nid);
    if (!IsListedNode(reader, nid, *s) || !IsReadableSummary(*s)) continue;
    ListRow r;
    r.nid = nid;
    r.messageClass = Cell(s->m_strMessageClass);
    r.sender = Cell(s->m_strSender);
    r.subject = Cell(s->m_strSubject);
    r.date = Cell(s->m_strDeliveryTime);
    r.attachment = s->m_bHasAttachments != 0;
    row(r);
  }
}

std::string ListTree(PstClass& reader) { return ListLines(reader, FolderTree(reader, std::string())); }

namespace {

void EachListLine(PstClass& reader, const std::vector<TreeLine>& lines,
                  const std::function<void(const std::string&)>& put) {
  std::vector<std::string> path;
  for (const TreeLine& l : lines) {
    path.resize(static_cast<size_t>(l.depth));
    path.push_back(l.name);
    std::string joined;
    for (size_t i = 1; i < path.size(); ++i) joined += (i > 1 ? "/" : "") + path[i];
    put("# " + joined + "\n");
    ForEachListRow(reader, l.index, [&put](const ListRow& r) {
      char nid[32];
      std::snprintf(nid, sizeof nid, "%" PRIX64, static_cast<uint64_t>(r.nid));
      put(std::string(nid) + "\t" + r.messageClass + "\t" + r.sender + "\t" + r.subject + "\t" + r.date + "\t" +
          (r.attachment ? "Yes" : "") + "\n");
    });
  }
}

}  // namespace

std::string ListLines(PstClass& reader, const std::vector<TreeLine>& lines) {
  std::string out;
  EachListLine(reader, lines, [&out](const std::string& line) { out += line; });
  return out;
}

void WriteListLines(PstClass& reader, const std::vector<TreeLine>& lines, std::FILE* out) {
  EachListLine(reader, lines, [out](const std::string& line) { std::fputs(line.c_str(), out); });
}

}  // namespace probe
