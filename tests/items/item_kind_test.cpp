// The item kind from PidTagMessageClass and PidTagContainerClass, in both readers.
#include <gtest/gtest.h>

#include <memory>

#include "items/item_records.h"
#include "items/prop_list.h"
#include "reader/pst_class.h"

using namespace proplist;

namespace {

// Builds a reader of the chosen width by passing the negation of the flag to MakePstReader and
// then setting the matching PST type, so BuildItem reads each text property in that width.
std::unique_ptr<PstClass> Reader(bool unicode) {
  std::unique_ptr<PstClass> r = MakePstReader(!unicode);
  r->SetPstType(unicode ? PST_TYPE_UNICODE : PST_TYPE_ANSI);
  return r;
}

// Puts a single text property with the given id into a one-row list, lets BuildItem classify it
// and returns the kind it set; 0x001A is PidTagMessageClass and 0x3613 PidTagContainerClass.
int32_t KindOf(bool unicode, DWORD id, const std::string& cls) {
  auto r = Reader(unicode);
  List list({{Text(id, cls, unicode)}});
  ItemRecord item;
  r->BuildItem(list.get(), &item);
  return item.nKind;
}

}  // namespace

TEST(ItemKind, MessageClassTestsInTableOrder) {
  // The readers' comparisons count a class that ends while agreeing as equal, and look at
  // the character after the counted ones.
  const struct {
    // The expectations show the matching: case is ignored ("ipm.note"), "IPM.Note" must match in
    // full ("IPM.Note.SMIME" is other), and a class that ends while agreeing matches. So "", "IPM"
    // and "IPM." take the first kind tried, the sticky note, and "IPM.Co" reaches contact.
    // "IPM.StickyNoX" still passes because 11 characters plus the next one, "IPM.StickyNo", agree,
    // while "IPM.StickyNX" differs at that twelfth character.
    const char* cls;
    int32_t kind;
  } cases[] = {
      {"IPM.Note", ITEM_KIND_NOTE},
      {"ipm.note", ITEM_KIND_NOTE},
      {"IPM.Note.SMIME", ITEM_KIND_OTHER},
      {"IPM.DistList", ITEM_KIND_OTHER},
      {"IPM.Schedule.Meeting.Request", ITEM_KIND_OTHER},
      {"", ITEM_KIND_STICKY_NOTE},
      {"IPM", ITEM_KIND_STICKY_NOTE},
      {"IPM.", ITEM_KIND_STICKY_NOTE},
      {"IPM.StickyNote", ITEM_KIND_STICKY_NOTE},
      {"IPM.StickyNoX", ITEM_KIND_STICKY_NOTE},
      {"IPM.StickyNX", ITEM_KIND_OTHER},
      {"IPM.Contact", ITEM_KIND_CONTACT},
      {"IPM.Contact.Custom", ITEM_KIND_CONTACT},
      {"IPM.Co", ITEM_KIND_CONTACT},
      {"REPORT.IPM.Note.NDR", ITEM_KIND_REPORT},
      {"IPM.Activity", ITEM_KIND_JOURNAL},
      {"IPM.Appointment", ITEM_KIND_APPOINTMENT},
      {"IPM.Task", ITEM_KIND_TASK},
      {"IPM.TaskRequest", ITEM_KIND_TASK},
  };
  // Each row runs in both widths; the trace names the width and the class, so a failure shows
  // which pair broke.
  for (bool unicode : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(unicode ? "unicode " : "ansi ") + c.cls);
      EXPECT_EQ(KindOf(unicode, 0x001A, c.cls), c.kind);
    }
}

// Unlike the message class, case counts here ("ipf.note" is other) and a shorter class does not
// match ("IPF.No" is other). A longer one starting with the literal still does
// ("IPF.Note.OutlookHomepage" is a note), and an empty class is other.
TEST(ItemKind, ContainerClassMustBeginWithTheLiteralCaseCounting) {
  const struct {
    const char* cls;
    int32_t kind;
  } cases[] = {
      {"IPF.Note", ITEM_KIND_NOTE},
      {"ipf.note", ITEM_KIND_OTHER},
      {"IPF.Note.OutlookHomepage", ITEM_KIND_NOTE},
      {"IPF.No", ITEM_KIND_OTHER},
      {"IPF.Contact", ITEM_KIND_CONTACT},
      {"IPF.Journal", ITEM_KIND_JOURNAL},
      {"IPF.Appointment", ITEM_KIND_APPOINTMENT},
      {"IPF.StickyNote", ITEM_KIND_STICKY_NOTE},
      {"IPF.Task", ITEM_KIND_TASK},
      {"", ITEM_KIND_OTHER},
  };
  for (bool unicode : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(unicode ? "unicode " : "ansi ") + c.cls);
      EXPECT_EQ(KindOf(unicode, 0x3613, c.cls), c.kind);
    }
}

TEST(ItemKind, UnicodeClassIsReadByTheLowByteOfEachUnit) {
  // A first unit whose low byte is zero ends the text: an empty class, a sticky note.
  auto r = Reader(true);
  // Type 0x001F is a UTF-16 string; U+0100 is stored as the bytes 00 01, so only its low byte 00
  // is seen and the text is empty at once.
  List list({{Prop{0x001A, 0x001F, U16le(u"\u0100PM.Note")}}});
  ItemRecord item;
  r->BuildItem(list.get(), &item);
  EXPECT_EQ(item.nKind, ITEM_KIND_STICKY_NOTE);
}

TEST(ItemKind, ClassPropertiesDecideInWalkOrder) {
  auto r = Reader(true);
  {
    SCOPED_TRACE("no class");
    // A list with no class property at all leaves the kind at ITEM_KIND_NONE and no class pointer
    // set.
    List list({{Int(0x0E07, 1)}});
    ItemRecord item;
    r->BuildItem(list.get(), &item);
    EXPECT_EQ(item.nKind, ITEM_KIND_NONE);
    EXPECT_EQ(item.pszMessageClass, nullptr);
  }
  {
    SCOPED_TRACE("a second message class is ignored and stays in the list");
    // Only the first message class counts; the second neither changes the kind nor has its value
    // taken out of its row.
    List list({{Text(0x001A, "IPM.Contact", true), Text(0x001A, "IPM.Note", true)}});
    ItemRecord item;
    r->BuildItem(list.get(), &item);
    EXPECT_EQ(item.nKind, ITEM_KIND_CONTACT);
    EXPECT_EQ(Narrow(item.pszMessageClass, true), "IPM.Contact");
    EXPECT_NE(list.At(0, 1)->pValue, nullptr);
  }
  {
    SCOPED_TRACE("the later of message and container class wins");
    // A container class after a message class overrides it, and the item's class pointer then
    // holds the container text.
    List list({{Text(0x001A, "IPM.Contact", true), Text(0x3613, "IPF.Task", true)}});
    ItemRecord item;
    r->BuildItem(list.get(), &item);
    EXPECT_EQ(item.nKind, ITEM_KIND_TASK);
    EXPECT_EQ(Narrow(item.pszMessageClass, true), "IPF.Task");
  }
  {
    // The same reader and record are reused; had the first call's seen-a-class state carried over,
    // the second message class would be skipped and the kind stay contact.
    SCOPED_TRACE("the first-occurrence count starts again with each call");
    List first({{Text(0x001A, "IPM.Contact", true)}});
    List second({{Text(0x001A, "IPM.Task", true)}});
    ItemRecord item;
    r->BuildItem(first.get(), &item);
    r->BuildItem(second.get(), &item);
    EXPECT_EQ(item.nKind, ITEM_KIND_TASK);
  }
}

TEST(ItemKind, ComparisonsReportOrder) {
  PstClass u;
  Pst32Class a;
  // The wide text is UTF-16LE with an explicit zero unit to end it, as the reader expects.
  const Bytes wide = U16le(u"IPM.NOTF" + std::u16string(1, 0));
  // Case is ignored, so 'e' is compared as 'E' against 'F' and the narrow text sorts first: -1.
  EXPECT_EQ(u.CompareNoCase("IPM.Note", wide.data()), -1);
  EXPECT_EQ(a.CompareNoCase("IPM.Note", "IPM.NotD"), 1);
  EXPECT_EQ(a.CompareNoCase("IPM.Note", "IPM.Note.X"), -1) << "a longer text is not equal";
  // With a count of 11 the twelfth character, 'o' against 'X', is still compared, so the texts
  // differ.
  EXPECT_NE(a.CompareNoCaseN("IPM.StickyNote", "IPM.StickyNX", 11), 0) << "the character after the counted ones";
  EXPECT_EQ(a.CompareNoCaseN("IPM.StickyNote", "IPM.StickyNo", 11), 0);
}
