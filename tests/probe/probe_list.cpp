#include "probe_list.h"

#include <cinttypes>
#include <cstdio>

#include "probe_tree.h"
#include "reader/item_summary.h"
#include "recovery/folder_tree.h"
#include "recovery/item_filter.h"

namespace probe {

namespace {

// Tabs and line ends inside a text would break the line format.
void Cell(const CString& text, std::string* out) {
  *out = text.ToUtf8();
  for (char& c : *out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
}

}  // namespace

std::vector<ListRow> ListFolder(PstClass& reader, int64_t index) {
  std::vector<ListRow> rows;
  ForEachListRow(reader, index, [&rows](const ListRow& r) { rows.push_back(r); });
  return rows;
}

void ForEachListRow(PstClass& reader, int64_t index, const std::function<void(const ListRow&)>& row) {
  ListRow r;  // one for every row
  ForEachListedChild(reader, index, nullptr, [&](int64_t record, const ItemSummary& s) {
    if (!IsReadableSummary(s)) return;
    r.nid = reader.Nodes()[static_cast<size_t>(record)].nid;
    Cell(s.m_strMessageClass, &r.messageClass);
    Cell(s.m_strSender, &r.sender);
    Cell(s.m_strSubject, &r.subject);
    Cell(s.m_strDeliveryTime, &r.date);
    r.attachment = s.m_bHasAttachments != 0;
    r.damaged = s.m_bDamaged;
    row(r);
  });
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
    std::string line;  // one for every row of the folder
    ForEachListRow(reader, l.index, [&put, &line](const ListRow& r) {
      char nid[32];
      std::snprintf(nid, sizeof nid, "%" PRIX64, static_cast<uint64_t>(r.nid));
      line.assign(nid);
      for (const std::string* cell : {&r.messageClass, &r.sender, &r.subject, &r.date}) line.append("\t").append(*cell);
      line.append(r.attachment ? "\tYes" : "\t");
      line.append(r.damaged ? "\tdamaged\n" : "\t\n");
      put(line);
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
