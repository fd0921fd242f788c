/*
 * Picks a file form by item kind and writes the item: vCard and iCalendar through their writers,
 * anything else as an EML document. SaveItemFile writes through a temporary file that takes the
 * path only after a whole write and Keep, then reports how whole the item came back.
 */
#include "export/item_file.h"

#include <new>

#include "export/writer_text.h"
#include "platform/file.h"
#include "reader/pst_class.h"

namespace itemfile {

// Any kind other than contact or appointment, unknown ones included, is saved as EML.
Form FormFor(int32_t kind) {
  switch (kind) {
    case ITEM_KIND_CONTACT: return Form::kVcf;
    case ITEM_KIND_APPOINTMENT: return Form::kIcs;
    default: return Form::kEml;
  }
}

const char* ExtensionOf(Form form) {
  switch (form) {
    case Form::kVcf: return ".vcf";
    case Form::kIcs: return ".ics";
    default: return ".eml";
  }
}

int WriteItem(PstClass& reader, ItemRecord& item, Form form, CFile& f, const CString& work,
              eml::ComposedMessage* document, std::string* buffer) {
  switch (form) {
    // These writers report no incomplete parts, so 0 is returned.
    case Form::kVcf: writer::WriteContact(reader, &item, f); return 0;
    case Form::kIcs: writer::WriteAppointment(reader, &item, f); return 0;
    default: break;
  }
  if (document) {
    document->WriteTo(f, buffer);
    return document->incompleteParts();
  }
  eml::ComposedMessage own = eml::ComposeMessage(reader, item, eml::kEmlForm, work);
  own.WriteTo(f, buffer);
  return own.incompleteParts();
}

CString SaveItemFile(PstClass& reader, ItemRecord& item, Form form, const CString& path, ItemCondition* condition) {
  int partsNotWhole = 0;
  CString written;
  writer::WholeFile out;
  if (out.Open(path)) {
    // Embedded appointments and contacts pass through the folder the file goes to.
    const int slash = path.ReverseFind(u'/');
    // For a path with no slash the folder is empty.
    const CString folder = slash >= 0 ? path.Left(slash + 1) : CString();
    try {
      partsNotWhole = WriteItem(reader, item, form, out.File(), folder);
      if (out.Keep()) written = path;
    } catch (const CFileException&) {
      out.Discard();
    } catch (const std::bad_alloc&) {
      out.Discard();
    }
  }
  // Set even when opening or writing failed, with partsNotWhole still 0 then.
  if (condition) *condition = item.Condition(reader.DamagedBlocks().size(), partsNotWhole);
  return written;
}

}  // namespace itemfile
