// PstClass::BuildItem from small property lists: the fields of each record, the aliases,
// the map-dependent ids, the attachment cursor, the special forms and damaged values.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "items/item_records.h"
#include "items/prop_list.h"
#include "platform/codepage.h"
#include "reader/pst_class.h"

using namespace proplist;

namespace {

// Owns one reader, set to the Unicode or ANSI layout, and can give it a name map. The reader and
// its map stay the same across Build calls, while every call fills a new ItemRecord.
class Builder {
 public:
  // MakePstReader receives the negation of unicode, and SetPstType then sets the layout outright.
  // With nameMap the reader's name-map slot points at m_node; without it the slot is left as the
  // reader had it.
  explicit Builder(bool unicode, bool nameMap = false) : m_r(MakePstReader(!unicode)) {
    m_r->SetPstType(unicode ? PST_TYPE_UNICODE : PST_TYPE_ANSI);
    if (nameMap) *m_r->NamedProps() = &m_node;
  }
  // Members are destroyed in reverse order, so m_node goes before m_r. Clearing the slot first
  // keeps the reader from holding the address of a destroyed node.
  ~Builder() { *m_r->NamedProps() = nullptr; }
  PstClass& reader() { return *m_r; }
  // Builds a fresh item from one node.
  std::unique_ptr<ItemRecord> Build(const std::vector<Prop>& props) {
    // The braces make a list of exactly one node, holding every prop in order.
    List list({props});
    auto item = std::make_unique<ItemRecord>();
    // A nonzero result is reported but does not stop the test, so the item is still returned and
    // its checks still run.
    EXPECT_EQ(m_r->BuildItem(list.get(), item.get()), 0);
    return item;
  }

 private:
  std::unique_ptr<PstClass> m_r;
  NamedPropertyNode m_node;  // any list head makes "a name map"
};

// The two times differ only in their lowest bit, which is enough for a check to tell which of two
// properties supplied a field.
constexpr uint64_t kTime1 = 0x01D0000000000001ULL, kTime2 = 0x01D0000000000002ULL;
// A missing time reads as 0, so a failed comparison prints a number instead of dereferencing null.
uint64_t Ticks(const FILETIME* ft) { return ft ? plat::FileTimeToU64(*ft) : 0; }

}  // namespace

// A null item is refused with -1 before anything is read. A null list is accepted with 0 and
// leaves the item untouched.
TEST(ItemBuilder, NullItemAndEmptyList) {
  Builder b(true);
  List list({{Text(0x0037, "x", true)}});
  EXPECT_EQ(b.reader().BuildItem(list.get(), nullptr), -1);
  // The refused call did not consume the list: its only record still holds its value, unlike the
  // unknown ids further on, whose values are dropped.
  EXPECT_NE(list.At(0, 0)->pValue, nullptr);
  ItemRecord item;
  EXPECT_EQ(b.reader().BuildItem(nullptr, &item), 0);
  EXPECT_EQ(item.pMessage, nullptr);
}

TEST(ItemBuilder, EachRecordTakesItsFields) {
  // One row per record and form: the property, the record it creates, what it stores.
  using Check = std::function<void(const ItemRecord&)>;
  // Each row names one property and a check on the item it yields. The two false flags are stored
  // differently: alternate-recipient-allowed as -1, cc-me as 0. The subfolders row uses 256, whose
  // low byte is zero, so reading it as true shows the whole integer is tested.
  const struct {
    const char* name;
    Prop prop;
    Check check;
  } cases[] = {
      {"display-to copy", Text(0x0E04, "Ann; Bob", true),
       [](const ItemRecord& i) { EXPECT_EQ(Narrow(i.pMessage->pszDisplayTo, true), "Ann; Bob"); }},
      {"code page alone creates the message", Int(0x3FDE, 65001),
       [](const ItemRecord& i) { EXPECT_EQ(i.pMessage->nInternetCodepage, 65001); }},
      {"importance marks itself set", Int(0x0017, 2),
       [](const ItemRecord& i) {
         // Importance stores the value and also sets fImportanceSet, so a stored 0 can be told
         // apart from an absent property.
         EXPECT_EQ(i.pMessage->nImportance, 2);
         EXPECT_EQ(i.pMessage->fImportanceSet, 1);
       }},
      {"alternate recipient allowed false is -1", Prop{0x0002, 0x000B, Le32(0)},
       [](const ItemRecord& i) { EXPECT_EQ(i.pMessage->nAlternateRecipientAllowed, -1); }},
      {"cc-me false is 0", Prop{0x0058, 0x000B, Le32(0)},
       [](const ItemRecord& i) { EXPECT_EQ(i.pMessage->bMessageCcMe, 0); }},
      {"body with size", Text(0x1000, "hello", false),
       [](const ItemRecord& i) {
         // cbBody counts the 5 bytes of the 8-bit "hello", without a terminator.
         EXPECT_EQ(Narrow(i.pMessage->pbBody, false), "hello");
         EXPECT_EQ(i.pMessage->cbBody, 5u);
       }},
      {"body left in an unreadable subnode", NoValue(0x1000, 0x1001F),
       [](const ItemRecord& i) {
         // Even with no readable value, the body is allocated as an empty zero-terminated buffer
         // of size 0, so the field is not null.
         ASSERT_NE(i.pMessage->pbBody, nullptr);
         EXPECT_EQ(i.pMessage->pbBody[0], 0);
         EXPECT_EQ(i.pMessage->cbBody, 0u);
       }},
      {"percent complete double", Prop{0x8102, 0x0005, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
       [](const ItemRecord& i) { EXPECT_EQ(i.pMessage->dPercentComplete, 0.5); }},
      {"delivery time", Time(0x0E06, kTime1),
       [](const ItemRecord& i) { EXPECT_EQ(Ticks(i.pMessage->pftMessageDeliveryTime), kTime1); }},
      {"original entry id creates the message only", Bin(0x3A12, {1, 2, 3}),
       [](const ItemRecord& i) { EXPECT_NE(i.pMessage, nullptr); }},
      {"sender e-mail of a contact slot", Text(0x3003, "a@b.c", true),
       [](const ItemRecord& i) {
         // 0x3003 fills the contact's first e-mail address and creates no message record.
         EXPECT_EQ(i.pMessage, nullptr);
         EXPECT_EQ(Narrow(i.pContact->pszEmail1Address, true), "a@b.c");
       }},
      {"gender", Prop{0x3A4D, 0x0002, Le32(2)}, [](const ItemRecord& i) { EXPECT_EQ(i.pContact->wGender, 2); }},
      {"gender without a value", NoValue(0x3A4D, 0x0002),
       [](const ItemRecord& i) { EXPECT_EQ(i.pContact->wGender, 0); }},
      {"birthday", Time(0x3A42, kTime2),
       [](const ItemRecord& i) { EXPECT_EQ(Ticks(i.pContact->pftBirthday), kTime2); }},
      {"location alone", Text(0x8208, "Room 1", true),
       [](const ItemRecord& i) {
         // A location alone creates the appointment record, with no start time and no message.
         EXPECT_EQ(Narrow(i.pAppointment->pszLocation, true), "Room 1");
         EXPECT_EQ(i.pAppointment->pftStartWhole, nullptr);
         EXPECT_EQ(i.pMessage, nullptr);
       }},
      {"busy status marks itself set", Int(0x8205, 2),
       [](const ItemRecord& i) {
         // This follows the same value-plus-set-flag pattern as importance.
         EXPECT_EQ(i.pAppointment->nBusyStatus, 2);
         EXPECT_EQ(i.pAppointment->fBusyStatusSet, 1);
       }},
      {"log document printed 0 creates the journal", Prop{0x870E, 0x000B, Le32(0)},
       [](const ItemRecord& i) {
         // A false value still creates the journal record, so the record's presence shows the
         // property was seen.
         ASSERT_NE(i.pJournal, nullptr);
         EXPECT_EQ(i.pJournal->bLogDocumentPrinted, 0);
       }},
      {"content count alone", Int(0x3602, 7),
       [](const ItemRecord& i) {
         // Only the folder-count record is created; every other record stays null.
         EXPECT_EQ(i.pFolderCounts->nContentCount, 7);
         EXPECT_EQ(i.pMessage, nullptr);
         EXPECT_EQ(i.pContact, nullptr);
         EXPECT_EQ(i.pStore, nullptr);
       }},
      {"subfolders 256 is true", Int(0x360A, 256),
       [](const ItemRecord& i) { EXPECT_EQ(i.pFolderCounts->fSubfolders, 1); }},
      {"store entry 0x7C07 of 24 bytes", Bin(0x7C07, Bytes(24, 7)),
       [](const ItemRecord& i) { EXPECT_EQ(i.pStore->pbEntryId7C07[23], 7); }},
      {"store entry 0x7C07 too short still creates the store", Bin(0x7C07, Bytes(23, 7)),
       [](const ItemRecord& i) {
         // The row before copies all 24 bytes, index 23 being the last. Here 23 bytes is one
         // short, so the store exists but holds no entry.
         ASSERT_NE(i.pStore, nullptr);
         EXPECT_EQ(i.pStore->pbEntryId7C07, nullptr);
       }},
      {"password copied as it is", Int(0x67FF, 0xB1031B28u),
       [](const ItemRecord& i) { EXPECT_EQ(static_cast<uint32_t>(i.pStore->nPstPassword), 0xB1031B28u); }},
      {"creation time on the item", Time(0x3007, kTime1),
       [](const ItemRecord& i) { EXPECT_EQ(Ticks(i.pftCreationTime), kTime1); }},
      {"record key from the predecessor change list",
       Bin(0x65E3,
           [] {
             // Bytes b{22} is a one-byte vector holding 22, not 22 zero bytes. Bytes 1 to 22
             // follow it, 23 bytes in all.
             Bytes b{22};
             for (uint8_t k = 1; k <= 22; ++k) b.push_back(k);
             return b;
           }()),
       [](const ItemRecord& i) {
         // The key skips the leading byte and keeps the next 16. It therefore reads 1 to 16, and
         // bytes 17 to 22 are left out.
         EXPECT_EQ(i.cbRecordKey, 16u);
         EXPECT_EQ(i.pbRecordKey[0], 1);
         EXPECT_EQ(i.pbRecordKey[15], 16);
       }},
      {"conversation index as hex", Bin(0x0071, Bytes(22, 0xAB)),
       [](const ItemRecord& i) {
         // 22 bytes give 44 hex digits. 88 is their size in two-byte units, without the
         // terminator.
         EXPECT_EQ(i.pMessage->cbConversationIndexHex, 88u);
         // Each 0xAB becomes upper-case "AB", so even positions hold 'A' and odd ones 'B'.
         // Position 43 is the last digit.
         EXPECT_EQ(i.pMessage->pwszConversationIndexHex[0], u'A');
         EXPECT_EQ(i.pMessage->pwszConversationIndexHex[43], u'B');
       }},
      {"recurring alias 0x8002", Int(0x8002, 1), [](const ItemRecord& i) { EXPECT_EQ(i.nRecurring, 1); }},
  };
  // A fresh Builder per row keeps one row's records out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b(true);
    auto item = b.Build({c.prop});
    c.check(*item);
  }
}

TEST(ItemBuilder, AliasesFillOnlyEmptyFieldsOrReplace) {
  // Each row applies its properties in list order, and swapping them shows which rule a field
  // follows. For the task owner, the LID wins from either side and the alias only fills an empty
  // field. The address-type alias does not replace the LID before it. For the log type, the
  // description replaces the type and the alias does not replace the description. Task status,
  // free/busy location, reminder minutes and e-mail take the later value. The start time keeps the
  // 0x820D value from either side.
  const struct {
    const char* name;
    std::vector<Prop> props;
    std::function<void(const ItemRecord&)> check;
  } cases[] = {
      {"task owner: LID first",
       {Text(0x811F, "lid", true), Text(0x821A, "alias", true)},
       [](const ItemRecord& i) { EXPECT_EQ(Narrow(i.pMessage->pszTaskOwner, true), "lid"); }},
      {"task owner: alias first",
       {Text(0x821A, "alias", true), Text(0x811F, "lid", true)},
       [](const ItemRecord& i) { EXPECT_EQ(Narrow(i.pMessage->pszTaskOwner, true), "lid"); }},
      {"task owner: alias alone",
       {Text(0x821A, "alias", true)},
       [](const ItemRecord& i) { EXPECT_EQ(Narrow(i.pMessage->pszTaskOwner, true), "alias"); }},
      {"task status alias replaces",
       {Int(0x8101, 1), Int(0x81E8, 2)},
       [](const ItemRecord& i) {
         // The replacing alias also sets the set-flag.
         EXPECT_EQ(i.pMessage->nTaskStatus, 2);
         EXPECT_EQ(i.pMessage->fTaskStatusSet, 1);
       }},
      {"address type alias after the LID",
       {Text(0x8082, "SMTP", true), Text(0x8018, "EX", true)},
       [](const ItemRecord& i) { EXPECT_EQ(Narrow(i.pContact->pszEmail1AddressType, true), "SMTP"); }},
      {"free/busy location alias replaces",
       {Text(0x80D8, "a", true), Text(0x806A, "b", true)},
       [](const ItemRecord& i) { EXPECT_EQ(Narrow(i.pContact->pszFreeBusyLocation, true), "b"); }},
      {"alias 0x8049 is an e-mail address",
       {Text(0x8049, "x@y", true)},
       [](const ItemRecord& i) { EXPECT_EQ(Narrow(i.pContact->pszEmail1Address, true), "x@y"); }},
      {"e-mail: the later of the LID and PidTagEmailAddress",
       {Text(0x8083, "lid", true), Text(0x3003, "tag", true)},
       [](const ItemRecord& i) { EXPECT_EQ(Narrow(i.pContact->pszEmail1Address, true), "tag"); }},
      {"start time: alias first",
       {Time(0x810A, kTime2), Time(0x820D, kTime1)},
       [](const ItemRecord& i) { EXPECT_EQ(Ticks(i.pAppointment->pftStartWhole), kTime1); }},
      {"start time: alias after",
       {Time(0x820D, kTime1), Time(0x810A, kTime2)},
       [](const ItemRecord& i) { EXPECT_EQ(Ticks(i.pAppointment->pftStartWhole), kTime1); }},
      {"reminder minutes alias replaces",
       {Int(0x8501, 15), Int(0x8076, 30)},
       [](const ItemRecord& i) { EXPECT_EQ(i.pAppointment->nReminderDelta, 30); }},
      {"log type: description wins, alias leaves it",
       {Text(0x8700, "type", true), Text(0x8712, "desc", true), Text(0x831A, "alias", true)},
       [](const ItemRecord& i) { EXPECT_EQ(Narrow(i.pJournal->pszLogType, true), "desc"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name map is on, so the 0x8000-range ids are read as the named fields these rows check.
    Builder b(true, true);
    auto item = b.Build(c.props);
    c.check(*item);
  }
}

// The same three ids are built with and without a name map, and each one reaches a different
// field. 0x820E gives the end time or the task role. 0x8209 gives the meeting-workspace URL or the
// task acceptance state. 0x8243 gives the organizer alias or the start time-zone name.
TEST(ItemBuilder, IdsThatDependOnTheNameMap) {
  for (bool nameMap : {true, false}) {
    SCOPED_TRACE(nameMap ? "with a name map" : "without (Deep mode)");
    // One Builder serves all three builds below, and each Build starts from a new item.
    Builder b(true, nameMap);
    {
      auto item = b.Build({Time(0x820E, kTime1)});
      if (nameMap) {
        EXPECT_EQ(Ticks(item->pAppointment->pftEndWhole), kTime1);
        EXPECT_EQ(item->pMessage, nullptr);
      } else {
        // Only a non-null task role is required, not its content.
        EXPECT_NE(item->pMessage->pszTaskRole, nullptr);
        EXPECT_EQ(item->pAppointment, nullptr);
      }
    }
    {
      auto item = b.Build({Int(0x8209, 3)});
      if (nameMap)
        EXPECT_NE(item->pAppointment->pszMeetingWorkspaceUrl, nullptr);
      else
        EXPECT_EQ(item->pMessage->nTaskAcceptanceState, 3);
    }
    {
      // The header is 8 zero bytes whose word at offset 6 is the name length in characters (3 for
      // "UTC"). The name follows in UTF-16, then 6 more bytes, 20 in all: the layout
      // TimeZoneDefinition builds in the decoder tests.
      Bytes tz(8, 0);
      Put16(tz, 6, 3);
      Bytes name = U16le(u"UTC");
      tz.insert(tz.end(), name.begin(), name.end());
      tz.resize(tz.size() + 6);  // rules follow the name
      auto item = b.Build({Bin(0x8243, tz)});
      if (nameMap) {
        EXPECT_NE(item->pAppointment->pszOrganizerAlias, nullptr);
        // With the map the blob becomes the organizer alias and is not read as a zone.
        EXPECT_EQ(item->pAppointment->pwszStartTimeZoneName, nullptr);
      } else {
        EXPECT_EQ(Narrow(item->pAppointment->pwszStartTimeZoneName), "UTC");
      }
    }
  }
}

// What the writers need for threading headers, Reply-To, start and end times of items
// without appointment times, and dates in an item's own zone.
TEST(ItemBuilder, ThreadingStartDatesZonesAndZoneFreeDates) {
  for (bool nameMap : {true, false}) {
    SCOPED_TRACE(nameMap ? "with a name map" : "without (Deep mode)");
    Builder b(true, nameMap);
    // Only its length is checked: all 12 bytes are kept as they are.
    const Bytes entries = {1, 0, 0, 0, 4, 0, 0, 0, 9, 9, 9, 9};
    const Bytes zone(48, 7);
    // The list mixes tagged ids, which fill the message in both modes, with the named ids 0x8233,
    // 0x80DE and 0x80DF, which fill the appointment and the contact.
    auto item = b.Build({Text(0x1039, "<a@b> <c@d>", true), Bin(0x004F, entries), Time(0x0060, kTime1),
                         Time(0x0061, kTime2), Bin(0x8233, zone), Time(0x80DE, kTime1), Time(0x80DF, kTime2)});
    ASSERT_NE(item->pMessage, nullptr);
    EXPECT_NE(item->pMessage->pszInternetReferences, nullptr);
    EXPECT_EQ(item->pMessage->cbReplyRecipientEntries, entries.size());
    EXPECT_EQ(Ticks(item->pMessage->pftStartDate), kTime1);
    EXPECT_EQ(Ticks(item->pMessage->pftEndDate), kTime2);
    // Named ids mean these only through the name map.
    if (nameMap) {
      ASSERT_NE(item->pAppointment, nullptr);
      // The 48-byte zone is stored whole, together with its size.
      EXPECT_EQ(item->pAppointment->cbTimeZoneStruct, zone.size());
      ASSERT_NE(item->pContact, nullptr);
      EXPECT_EQ(Ticks(item->pContact->pftBirthdayLocal), kTime1);
      EXPECT_EQ(Ticks(item->pContact->pftWeddingAnniversaryLocal), kTime2);
    } else {
      EXPECT_EQ(item->pAppointment, nullptr);
      EXPECT_EQ(item->pContact, nullptr);
    }
  }
}

TEST(ItemBuilder, UnknownIdsLoseTheirValueSkippedIdsKeepIt) {
  Builder b(true);
  // Four records: an id the builder does not know, one it skips, id 0, and the string-named marker
  // id.
  List list({{Text(0x0E21, "x", true), Text(0x0E0A, "Sent", true), Text(0x0000, "y", true),
              Text(PROP_ID_STRING_NAMED, "z", true)}});
  ItemRecord item;
  b.reader().BuildItem(list.get(), &item);
  // An unknown id has its value freed but keeps its record and id. A skipped id and the
  // string-named id keep their values, while id 0 loses its value like an unknown one.
  EXPECT_EQ(list.At(0, 0)->pValue, nullptr);
  EXPECT_EQ(list.At(0, 0)->nPropId, 0x0E21u);
  EXPECT_NE(list.At(0, 1)->pValue, nullptr);
  EXPECT_EQ(list.At(0, 2)->pValue, nullptr);
  EXPECT_NE(list.At(0, 3)->pValue, nullptr);
  EXPECT_EQ(item.pMessage, nullptr) << "a skipped id reaches no field";
}

TEST(ItemBuilder, NullSlotEndsOnlyItsNode) {
  Builder b(true);
  // There are two nodes: the first holds the code page and then the flags, the second holds
  // importance.
  List list({{Int(0x3FDE, 1252), Int(0x0E07, 1)}, {Int(0x0017, 2)}});
  // This empties the first slot of node 0 by hand: its value and record are freed and the pointer
  // is nulled, leaving the flags record after it in the same node.
  std::free(list.At(0, 0)->pValue);
  std::free(list.At(0, 0));
  list.get()->ppRecords[0] = nullptr;
  ItemRecord item;
  b.reader().BuildItem(list.get(), &item);
  ASSERT_NE(item.pMessage, nullptr);
  // Flags stay 0, so reading of node 0 stopped at the null slot. Importance 2 shows the next node
  // was still read, and that node created the message.
  EXPECT_EQ(item.pMessage->nMessageFlags, 0);
  EXPECT_EQ(item.pMessage->nImportance, 2);
}

namespace {

// An item with n zeroed attachment records, the cursor at the head.
struct Attachments {
  // Records are linked through a pointer to the last next-field, so each new one is appended after
  // the previous one.
  explicit Attachments(int n) {
    AttachmentRecord** tail = &item.pAttachments;
    for (int i = 0; i < n; ++i) {
      *tail = new AttachmentRecord();
      tail = &(*tail)->pNext;
    }
    item.pCurAttachment = item.pAttachments;
  }
  // Walks k links from the head. k must be less than the number of records built, or the walk
  // reaches a null link.
  int32_t Method(int k) const {
    const AttachmentRecord* a = item.pAttachments;
    while (k--) a = a->pNext;
    return a->nAttachMethod;
  }
  ItemRecord item;
};

}  // namespace

// Each node is applied to the record under the builder's cursor, and the cursor moves on once per
// node, whether or not the node held attachment properties.
TEST(ItemBuilder, AttachmentCursorStepsOncePerNode) {
  Builder b(true);
  {
    SCOPED_TRACE("three rows, three records");
    Attachments a(3);
    List rows({{Int(0x3705, 1)}, {Int(0x3705, 2)}, {Int(0x3705, 3)}});
    b.reader().BuildItem(rows.get(), &a.item);
    EXPECT_EQ(a.Method(0), 1);
    EXPECT_EQ(a.Method(1), 2);
    EXPECT_EQ(a.Method(2), 3);
    // The builder walks its own copy of the cursor, so the item's cursor is unchanged after the
    // call.
    EXPECT_EQ(a.item.pCurAttachment, a.item.pAttachments) << "the builder moves its own copy";
  }
  {
    // With more nodes than records, the extra node has no record to go to and is dropped.
    SCOPED_TRACE("three rows, two records: the third row is skipped");
    Attachments a(2);
    List rows({{Int(0x3705, 1)}, {Int(0x3705, 2)}, {Int(0x3705, 3)}});
    b.reader().BuildItem(rows.get(), &a.item);
    EXPECT_EQ(a.Method(0), 1);
    EXPECT_EQ(a.Method(1), 2);
  }
  {
    // The first node carries only 0x0E07, yet it uses up the first record, so 7 goes to the
    // second.
    SCOPED_TRACE("a first node without attachment properties");
    Attachments a(2);
    List rows({{Int(0x0E07, 1)}, {Int(0x3705, 7)}});
    b.reader().BuildItem(rows.get(), &a.item);
    EXPECT_EQ(a.Method(0), 0);
    EXPECT_EQ(a.Method(1), 7);
  }
  {
    // With no attachments and a null cursor, the attachment properties create no record.
    SCOPED_TRACE("no cursor: the message's own context");
    ItemRecord item;
    List rows({{Int(0x3705, 1), Text(0x3001, "name", true)}});
    b.reader().BuildItem(rows.get(), &item);
    EXPECT_EQ(item.pAttachments, nullptr);
  }
}

// Runs in both file widths. The first list sets three names, data with a zero byte inside, a size
// row after the data, and a one-byte hidden flag.
TEST(ItemBuilder, AttachmentFields) {
  for (bool unicode : {true, false}) {
    SCOPED_TRACE(unicode ? "unicode" : "ansi");
    Builder b(unicode);
    {
      Attachments a(1);
      Bytes data(100, 0x55);
      // The zero at index 3 shows the data is copied as bytes: a copy that stopped at a NUL would
      // not reach byte 99.
      data[3] = 0;
      List rows({{Text(0x3707, "long.txt", unicode), Text(0x3001, "display", unicode), Text(0x3704, "abc", unicode),
                  Bin(0x3701, data), Int(0x0E20, 0xFFFFFFFFu), Bin(0x7FFE, {1})}});
      b.reader().BuildItem(rows.get(), &a.item);
      const AttachmentRecord& r = *a.item.pAttachments;
      // When both are present, the long file name comes from 0x3707, not from the display name.
      EXPECT_EQ(Narrow(r.pwszLongFilename), "long.txt");
      EXPECT_EQ(Narrow(r.pwszFilename), "abc") << "UTF-16 in both formats";
      // The data is 100 bytes, yet cbData takes the later size row, while pbData still holds every
      // byte, as the next check shows.
      EXPECT_EQ(r.cbData, ~0ULL) << "the 32-bit size came after the data, sign-extended";
      EXPECT_EQ(r.pbData[99], 0x55);
      EXPECT_EQ(r.fHidden, 1);
    }
    {
      Attachments a(1);
      // There is no long name here, so the display name fills it. The data has no value, only the
      // subnode id 0x2E4, which is kept while pbData stays null.
      List rows({{Text(0x3001, "display", unicode), NoValue(0x3701, 0x2E4)}});
      b.reader().BuildItem(rows.get(), &a.item);
      EXPECT_EQ(Narrow(a.item.pAttachments->pwszLongFilename), "display");
      EXPECT_EQ(a.item.pAttachments->nidSubnode, 0x2E4u);
      EXPECT_EQ(a.item.pAttachments->pbData, nullptr);
    }
    {
      // An empty value with a size row after it that claims more: what is held is nothing.
      Attachments a(1);
      List rows({{Bin(0x3701, {}), Int(0x0E20, 1000)}});
      b.reader().BuildItem(rows.get(), &a.item);
      // cbDataHeld counts the bytes actually held and cbData the size claimed, so the two can
      // differ: 0 held against 1000 claimed.
      EXPECT_EQ(a.item.pAttachments->cbDataHeld, 0u);
      EXPECT_EQ(a.item.pAttachments->cbData, 1000u);
    }
  }
}

// ANSI attachment names are converted to UTF-16 through the ANSI code page. The expectation holds
// where that page maps 0xE9 to U+00E9.
TEST(ItemBuilder, AnsiAttachmentNamesUseTheAnsiCodePage) {
  Builder b(false);
  Attachments a(1);
  // The value has type 0x001E and four bytes with no terminator.
  List rows({{Prop{0x3707, 0x001E, {'c', 'a', 'f', 0xE9}}}});
  b.reader().BuildItem(rows.get(), &a.item);
  EXPECT_EQ(std::u16string(a.item.pAttachments->pwszLongFilename.get()), u"caf\u00E9");
}

// A subject value may start with a marker unit 1 and a prefix length, which are taken off and
// stored. Example: "\x0001\x0004RE: Hi" gives marker 1, length 4 and the text "RE: Hi". A first
// unit that is not a marker leaves marker and length at 0 and the text whole.
TEST(ItemBuilder, SubjectPrefixMarkerInEachWidth) {
  const struct {
    const char* name;
    bool unicode;
    Bytes value;
    int32_t marker, length;
    std::u16string text;
  } cases[] = {
      {"plain", true, U16le(u"Hello"), 0, 0, u"Hello"},
      {"marker and length, unicode", true, U16le(u"\x0001\x0004RE: Hi"), 1, 4, u"RE: Hi"},
      {"marker and length, ansi", false, {1, 4, 'R', 'E', ':', ' ', 'H', 'i'}, 1, 4, u"RE: Hi"},
      {"Cyrillic first letter keeps all its characters", true, U16le(u"\u0410\u0411\u0412"), 0, 0,
       u"\u0410\u0411\u0412"},
      {"8-bit letter above 0x7F keeps all its characters", false, {0xC9, 't', 'a', 't'}, 0, 0, u"\u00C9tat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b(c.unicode);
    // The text type follows the file width: 0x001F for Unicode, 0x001E for ANSI.
    auto item = b.Build({Prop{0x0037, c.unicode ? 0x001Fu : 0x001Eu, c.value}});
    ASSERT_NE(item->pMessage->pSubject, nullptr);
    const SubjectRecord& s = *item->pMessage->pSubject;
    EXPECT_EQ(s.nPrefixMarker, c.marker);
    EXPECT_EQ(s.nPrefixLength, c.length);
    const BYTE* t = s.pszText;
    // The stored text is read back in the file's width: UTF-16 directly, 8-bit through the ANSI
    // code page. The 0xC9 row therefore expects U+00C9 only where that page maps it so.
    std::u16string text = c.unicode ? std::u16string(reinterpret_cast<const char16_t*>(t))
                                    : plat::CodePageToUtf16(plat::CP_ACP, reinterpret_cast<const char*>(t),
                                                            std::strlen(reinterpret_cast<const char*>(t)));
    EXPECT_EQ(text, c.text);
  }
  {
    SCOPED_TRACE("an empty subject leaves no subject record");
    Builder b(true);
    // A zero-length Unicode subject yields no subject record.
    auto item = b.Build({Prop{0x0037, 0x001F, {}}});
    EXPECT_EQ(item->pMessage->pSubject, nullptr);
  }
  {
    SCOPED_TRACE("a lone marker gives a subject without text");
    Builder b(false);
    // A single 8-bit byte 1 is a marker with nothing after it: the record exists and its text is
    // null.
    auto item = b.Build({Prop{0x0037, 0x001E, {1}}});
    EXPECT_EQ(item->pMessage->pSubject->pszText, nullptr);
  }
}

// Multi-valued 8-bit texts are joined, in order, into one field with ", " between the values.
// 0x8539 fills the item's companies and 0x3A58 the contact's children's names.
TEST(ItemBuilder, MultiValuedTextsInOneField) {
  const Bytes one = MultiValue({Ascii("Acme")});
  const Bytes two = MultiValue({Ascii("Acme"), Ascii("Initech")});
  Builder b(false);
  EXPECT_EQ(Narrow(b.Build({Prop{0x8539, 0x101E, one}})->pszCompanies, false), "Acme");
  EXPECT_EQ(Narrow(b.Build({Prop{0x8539, 0x101E, two}})->pszCompanies, false), "Acme, Initech");
  EXPECT_EQ(b.Build({Prop{0x8539, 0x101E, Le64(0)}})->pszCompanies, nullptr) << "8 bytes hold no value";
  auto contact = b.Build({Prop{0x3A58, 0x101E, two}});
  EXPECT_EQ(Narrow(contact->pContact->pszChildrensNames, false), "Acme, Initech");
  Builder u(true);
  // The same join runs in a Unicode reader with UTF-16 values.
  EXPECT_EQ(
      Narrow(u.Build({Prop{0x3A58, 0x101F, MultiValue({U16le(u"Ann"), U16le(u"Bob")})}})->pContact->pszChildrensNames,
             true),
      "Ann, Bob");
}

TEST(ItemBuilder, VotingOptionsAndListsGoThroughTheirParsers) {
  Builder b(true);
  // The verb stream is the marker word 0xFFFFFFFF, then the word 0x0104 at offset 4. Then come
  // names, each a count byte followed by that many UTF-16 units.
  Bytes verbs = Le32(0xFFFFFFFF);
  Put16(verbs, 4, 0x0104);
  // Only names after "Reply to Folder" count, one option per pair, so these six names give
  // "Yes,No".
  for (const char16_t* n : {u"Reply to Folder", u"Reply to Folder", u"Yes", u"Yes", u"No", u"No"}) {
    std::u16string s(n);
    verbs.push_back(static_cast<uint8_t>(s.size()));
    Bytes w = U16le(s);
    verbs.insert(verbs.end(), w.begin(), w.end());
  }
  // 0x853A is split into pContactNames and 0x807F into pMultiStrings, both lists held on the item
  // itself.
  auto item = b.Build({Bin(0x8520, verbs), Prop{0x853A, 0x101F, MultiValue({U16le(u"Ann")})},
                       Prop{0x807F, 0x101F, MultiValue({U16le(u"Red"), U16le(u"Blue")})}});
  EXPECT_EQ(std::u16string(item->pMessage->pwszVotingOptions.get()), u"Yes,No");
  ASSERT_NE(item->pContactNames, nullptr);
  EXPECT_EQ(item->pContactNames->size(), 1u);
  ASSERT_NE(item->pMultiStrings, nullptr);
  EXPECT_EQ(item->pMultiStrings->at(1), CString(u"Blue"));
  // A verb stream with no value still creates the message, but sets no options.
  auto none = b.Build({NoValue(0x8520, 0x0102)});
  ASSERT_NE(none->pMessage, nullptr) << "the verb stream creates the message record";
  EXPECT_EQ(none->pMessage->pwszVotingOptions, nullptr);
}

// A multi-valued string is split in the width of its own type, whatever the file's: 8-bit
// values in a Unicode file, UTF-16 ones in an ANSI file.
TEST(ItemBuilder, MultiValuedStringsAreSplitInTheirOwnWidth) {
  // Each case pairs a file width with a property type and expects the same strings, so only the
  // type decides how the values are split.
  struct Case {
    const char* name;
    bool unicodeFile;
    DWORD type;
    Bytes red, blue;
  };
  const Case cases[] = {
      {"8-bit values in a Unicode file", true, 0x101E, Ascii("Red"), Ascii("Blue")},
      {"UTF-16 values in an ANSI file", false, 0x101F, U16le(u"Red"), U16le(u"Blue")},
      {"8-bit values in an ANSI file", false, 0x101E, Ascii("Red"), Ascii("Blue")},
      {"UTF-16 values in a Unicode file", true, 0x101F, U16le(u"Red"), U16le(u"Blue")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b(c.unicodeFile);
    // Both properties use the case's type, so both lists are checked under the same width.
    auto item = b.Build({Prop{0x807F, c.type, MultiValue({c.red, c.blue})}, Prop{0x853A, c.type, MultiValue({c.red})}});
    ASSERT_NE(item->pMultiStrings, nullptr);
    ASSERT_EQ(item->pMultiStrings->size(), 2u);
    EXPECT_EQ(item->pMultiStrings->at(0), CString(u"Red"));
    EXPECT_EQ(item->pMultiStrings->at(1), CString(u"Blue"));
    ASSERT_NE(item->pContactNames, nullptr);
    ASSERT_EQ(item->pContactNames->size(), 1u);
    EXPECT_EQ(item->pContactNames->at(0), CString(u"Red"));
  }
}

TEST(ItemBuilder, DamagedValuesAreSkippedWithinTheirBounds) {
  // Run under the sanitizers: every case must stay inside the value.
  Builder b(true);
  {
    SCOPED_TRACE("a UTF-16 text of odd length and without terminator ends in a whole zero unit");
    // Three bytes: a whole unit 'A', then a lone byte 'B'. The lone byte becomes the unit 'B' and
    // a zero unit follows, so the text reads "AB".
    auto item = b.Build({Prop{0x0E04, 0x001F, {'A', 0, 'B'}}});
    const char16_t* t = reinterpret_cast<const char16_t*>(item->pMessage->pszDisplayTo.get());
    EXPECT_EQ(t[0], u'A');
    EXPECT_EQ(t[1], u'B');
    EXPECT_EQ(t[2], 0);
  }
  {
    SCOPED_TRACE("a time shorter than 8 bytes is skipped");
    // A 4-byte time and an empty one are both skipped. The delivery time still creates the message
    // record, with the field left null.
    auto item = b.Build({Prop{0x0E06, 0x0040, {1, 2, 3, 4}}, Prop{0x3007, 0x0040, {}}});
    ASSERT_NE(item->pMessage, nullptr);
    EXPECT_EQ(item->pMessage->pftMessageDeliveryTime, nullptr);
    EXPECT_EQ(item->pftCreationTime, nullptr);
  }
  {
    SCOPED_TRACE("integers and flags shorter than their width are skipped");
    // A 2-byte integer, a 1-byte flag and a 3-byte double are each shorter than the 4, 4 and 8
    // bytes the rows above give these types.
    auto item = b.Build({Prop{0x0E07, 0x0003, {1, 2}}, Prop{0x0058, 0x000B, {1}}, Prop{0x8102, 0x0005, {1, 2, 3}}});
    EXPECT_EQ(item->pMessage->nMessageFlags, 0);
    EXPECT_EQ(item->pMessage->bMessageCcMe, 0);
    EXPECT_EQ(item->pMessage->dPercentComplete, 0.0);
  }
  {
    SCOPED_TRACE("a multi-value count past the value");
    Bytes mv = MultiValue({U16le(u"Ann")});
    // The count word at offset 0 now claims 1000 values while only one is present. The list
    // properties still create empty lists, while the joined text field stays null.
    Put32(mv, 0, 1000);
    auto item = b.Build({Prop{0x853A, 0x101F, mv}, Prop{0x3A58, 0x101F, mv}, Prop{0x8054, 0x1102, mv}});
    EXPECT_TRUE(item->pContactNames->empty());
    EXPECT_EQ(item->pContact->pszChildrensNames, nullptr);
    EXPECT_TRUE(item->pDistListMembers->empty());
  }
  {
    SCOPED_TRACE("a recurrence blob shorter than its counts creates nothing");
    // 46 bytes is one below the 47 the recurrence decoder needs, so not even the appointment
    // record is created.
    auto item = b.Build({Bin(0x8216, Bytes(46, 0x0A))});
    EXPECT_EQ(item->pAppointment, nullptr);
  }
}
