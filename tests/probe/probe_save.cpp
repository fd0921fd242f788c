#include "probe_save.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "export/item_file.h"
#include "probe_item.h"

namespace probe {

namespace {

struct Parsed {
  UINT64 nid = 0;
  int number = 0;
  std::string out;
  bool utf8 = false;
};

bool Parse(const std::string& kind, const std::vector<std::string>& args, Parsed* p, std::string* error) {
  std::vector<std::string> plain;
  for (const std::string& a : args) {
    if (a == "--utf8")
      p->utf8 = true;
    else
      plain.push_back(a);
  }
  const size_t want = kind == "attach" ? 3 : 2;
  if (plain.size() != want) {
    *error = kind + (kind == "attach" ? " needs NID (hex), NUMBER and OUT" : " needs NID (hex) and OUT");
    return false;
  }
  char* end = nullptr;
  p->nid = std::strtoull(plain[0].c_str(), &end, 16);
  if (plain[0].empty() || *end) {
    *error = "bad NID '" + plain[0] + "'";
    return false;
  }
  if (kind == "attach") {
    p->number = static_cast<int>(std::strtol(plain[1].c_str(), &end, 10));
    if (plain[1].empty() || *end) {
      *error = "bad attachment number '" + plain[1] + "'";
      return false;
    }
  }
  p->out = plain.back();
  return true;
}

}  // namespace

bool SaveArgumentsValid(const std::string& kind, const std::vector<std::string>& args, std::string* error) {
  Parsed p;
  return Parse(kind, args, &p, error);
}

bool SaveItem(PstClass& reader, const std::string& kind, const std::vector<std::string>& args, std::string* result,
              std::string* error) {
  Parsed p;
  if (!Parse(kind, args, &p, error)) return false;
  struct Release {
    PstClass* r;
    void operator()(ItemRecord* i) const { r->FreeItem(i); }
  };
  std::unique_ptr<ItemRecord, Release> item(reader.LoadItemWithEntryId(p.nid), Release{&reader});
  if (!item) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "item %llX does not load", static_cast<unsigned long long>(p.nid));
    *error = buf;
    return false;
  }
  reader.SetNonEnglishChars(p.utf8 ? 1 : 0);
  const CString out(p.out);
  try {
    // As the Save writes the item, through the one path from an item to its file.
    ItemCondition condition;
    if (kind == "vcf")
      *result = itemfile::SaveItemFile(reader, *item, itemfile::Form::kVcf, out, &condition).ToUtf8();
    else if (kind == "ics")
      *result = itemfile::SaveItemFile(reader, *item, itemfile::Form::kIcs, out, &condition).ToUtf8();
    else if (kind == "body")
      *result = std::to_string(reader.SaveBodyAsText(item.get(), out));
    else
      *result = reader.SaveAttachment(item.get(), out, p.number, p.nid).ToUtf8();
    if ((kind == "vcf" || kind == "ics") && result->empty()) {
      *error = "nothing was written to " + p.out;
      return false;
    }
    if (kind == "attach" && result->empty()) {
      *error = "attachment " + std::to_string(p.number) +
               (reader.AttachmentIncomplete() ? " was not saved whole: it could not all be read" : " was not saved");
      return false;
    }
    if (kind == "attach" && reader.AttachmentIncomplete()) {
      *error = "attachment " + std::to_string(p.number) + " was saved to " + *result +
               " without a part that could not be read";
      return false;
    }
    // As the Save counts the item: incomplete or damaged is a failure.
    if ((kind == "vcf" || kind == "ics") && !condition.Whole()) {
      *error = "the item could not be read whole (saved to " + (result->empty() ? p.out : *result) + ")";
      return false;
    }
    if (kind == "attach" && ItemNotWhole(reader, *item)) {
      *error = "the item could not be read whole (saved to " + (result->empty() ? p.out : *result) + ")";
      return false;
    }
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  return true;
}

}  // namespace probe
