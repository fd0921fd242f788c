// The current-item record: reset state, filling in both readers, conversions, and that
// nothing of an earlier item survives a later filling.
#include <gtest/gtest.h>

#include <memory>

#include "items/current_item.h"
#include "platform/codepage.h"
#include "reader/pst_class.h"

namespace {

// Four bytes of room past the values, so a reader that looks for a terminator after the last value
// stays inside the allocation.
BYTE* Bytes(std::initializer_list<uint8_t> b) {
  BYTE* p = NewItemBytes(b.size() + 4, true);
  std::copy(b.begin(), b.end(), p);
  return p;
}
BYTE* Utf16(const std::u16string& s) {
  BYTE* p = NewItemBytes(2 * s.size() + 4, true);
  for (size_t i = 0; i < s.size(); ++i) {
    p[2 * i] = static_cast<BYTE>(s[i]);
    p[2 * i + 1] = static_cast<BYTE>(s[i] >> 8);
  }
  return p;
}
BYTE* Narrow(const std::string& s) {
  BYTE* p = NewItemBytes(s.size() + 4, true);
  std::copy(s.begin(), s.end(), p);
  return p;
}

// Every number, time, length and pointer of the record at its reset value, every text empty.
void ExpectReset(const CurrentItemRecord& c) {
  const CurrentMessageRecord& m = c.m_message;
  EXPECT_EQ(m.m_nImportance, 1);
  EXPECT_TRUE(m.m_strBody.IsEmpty());
  EXPECT_EQ(m.m_nBodyLength, 0);
  EXPECT_TRUE(m.m_subject.m_strText.IsEmpty());
  EXPECT_EQ(m.m_subject.m_nPrefixMarker, 0);
  EXPECT_EQ(plat::FileTimeToU64(m.m_ftMessageDeliveryTime), 0u);
  EXPECT_EQ(m.m_pRtfCompressed, nullptr);
  EXPECT_EQ(m.m_pFolderCounts, nullptr);
  EXPECT_TRUE(m.m_strSenderEntryId.IsEmpty());
  EXPECT_EQ(m.m_nSenderEntryIdLength, 0);
  EXPECT_TRUE(m.m_strReceivedByEmailAddress.IsEmpty());
  EXPECT_TRUE(c.m_contact.m_strGivenName.IsEmpty());
  EXPECT_EQ(c.m_contact.m_nGender, 0);
  EXPECT_EQ(c.m_contact.m_pAttachments, nullptr);
  EXPECT_EQ(c.m_contact.m_pStore, nullptr);
  EXPECT_TRUE(c.m_journal.m_strLogType.IsEmpty());
  EXPECT_TRUE(c.m_appointment.m_strLocation.IsEmpty());
  EXPECT_EQ(m.m_dPercentComplete, 0.0);
  EXPECT_EQ(c.m_nKind, 0);
  EXPECT_TRUE(c.m_strEntryId.IsEmpty());
  EXPECT_TRUE(c.m_strRecordKey.IsEmpty());
  EXPECT_EQ(c.m_pMultiStrings, nullptr);
}

}  // namespace

TEST(CurrentItem, NullItemLeavesTheResetState) {
  // MakePstReader(!unicode) gives the ANSI reader on the second pass, so both readers are held to
  // the same reset rule.
  for (bool unicode : {true, false}) {
    SCOPED_TRACE(unicode ? "unicode" : "ansi");
    std::unique_ptr<PstClass> r = MakePstReader(!unicode);
    // Both the explicit reset and filling from a null item report 1 and leave the record in its
    // reset state.
    EXPECT_EQ(r->ResetCurrentItem(), 1);
    ExpectReset(*r->CurrentItem());
    EXPECT_EQ(r->SetCurrentItem(nullptr), 1);
    ExpectReset(*r->CurrentItem());
  }
}

TEST(CurrentItem, FillingInBothReaders) {
  for (bool unicode : {true, false}) {
    SCOPED_TRACE(unicode ? "unicode" : "ansi");
    std::unique_ptr<PstClass> r = MakePstReader(!unicode);
    r->SetPstType(unicode ? PST_TYPE_UNICODE : PST_TYPE_ANSI);
    // Texts of the file's width: "Caf\xE9" in the ANSI code page, or UTF-16.
    auto fileText = [&](const std::u16string& s) {
      if (unicode) return Utf16(s);
      return Narrow(plat::Utf16ToCodePage(plat::CP_ACP, s));
    };
    ItemRecord item;
    item.nKind = ITEM_KIND_NOTE;
    item.pszMessageClass = fileText(u"IPM.Note");
    item.pbRecordKey = Bytes({0xAB, 0x01, 0x00, 0x02});
    item.cbRecordKey = 4;
    const std::u16string entryId = u"00000000AB";
    // No terminator is copied; cbEntryIdHex counts bytes, 2 * 10 = 20, and the record's length is
    // the 10 characters.
    item.pwszEntryIdHex = new char16_t[entryId.size()];
    std::copy(entryId.begin(), entryId.end(), item.pwszEntryIdHex.get());
    item.cbEntryIdHex = static_cast<DWORD>(2 * entryId.size());
    item.pFolderCounts = new FolderCountsRecord();
    item.pMessage = new MessageRecord();
    MessageRecord& m = *item.pMessage;
    m.pSubject = new SubjectRecord();
    m.pSubject->pszText = fileText(u"Caf\u00E9");
    m.pSubject->nPrefixMarker = 1;
    m.pbBody = fileText(u"body text");
    // The expected length 11 is "<p>caf" (6) plus the one accented character plus "</p>" (4), the
    // same in both formats.
    m.pbHtml = Narrow("<p>caf\xE9</p>");  // 8-bit in both formats
    // Unlike the record key, the leading zero byte does not stop the hex text: all four bytes give
    // "007F80FF", 8 characters.
    m.pbSenderEntryId = Bytes({0x00, 0x7F, 0x80, 0xFF});
    m.cbSenderEntryId = 4;
    m.pwszVotingOptions = new char16_t[4]{u'Y', u'e', u's', 0};
    m.pftMessageDeliveryTime = new FILETIME(plat::U64ToFileTime(0x01D0000000000005ULL));
    m.nImportance = 2;
    // The compressed RTF and the folder counts are compared by address, so the record points into
    // the item rather than holding a copy.
    m.pbRtfCompressed = Bytes({1, 2});
    item.pContact = new ContactRecord();
    // 0xFFFF must come out as 65535, not as -1.
    item.pContact->wGender = 0xFFFF;
    item.pContact->pszGivenName = fileText(u"Ann");

    EXPECT_EQ(r->SetCurrentItem(&item), 1);
    const CurrentItemRecord& c = *r->CurrentItem();
    EXPECT_EQ(c.m_nKind, ITEM_KIND_NOTE);
    EXPECT_EQ(c.m_strMessageClass, u"IPM.Note");
    EXPECT_EQ(c.m_strRecordKey, u"AB01");  // up to its first zero byte
    EXPECT_EQ(c.m_nRecordKeyLength, 4);
    EXPECT_EQ(c.m_strEntryId, entryId);
    EXPECT_EQ(c.m_nEntryIdLength, static_cast<int32_t>(item.cbEntryIdHex / 2));
    EXPECT_EQ(c.m_message.m_subject.m_strText, u"Caf\u00E9");
    EXPECT_EQ(c.m_message.m_subject.m_nPrefixMarker, 1);
    EXPECT_EQ(c.m_message.m_strBody, u"body text");
    EXPECT_EQ(c.m_message.m_nBodyLength, 9);
    EXPECT_EQ(c.m_message.m_strHtml, u"<p>caf\u00E9</p>");
    EXPECT_EQ(c.m_message.m_nHtmlLength, 11);
    EXPECT_EQ(c.m_message.m_strSenderEntryId, u"007F80FF");
    EXPECT_EQ(c.m_message.m_nSenderEntryIdLength, 8);
    EXPECT_EQ(c.m_message.m_strVotingOptions, u"Yes");
    EXPECT_EQ(plat::FileTimeToU64(c.m_message.m_ftMessageDeliveryTime), 0x01D0000000000005ULL);
    EXPECT_EQ(c.m_message.m_nImportance, 2);
    EXPECT_EQ(c.m_message.m_pRtfCompressed, m.pbRtfCompressed.get());
    EXPECT_EQ(c.m_message.m_pFolderCounts, item.pFolderCounts.get());
    EXPECT_EQ(c.m_contact.m_nGender, 0xFFFF);  // zero-extended
    EXPECT_EQ(c.m_contact.m_strGivenName, u"Ann");

    // Freeing what it was filled from leaves its texts, numbers and times.
    item.pMessage = nullptr;
    EXPECT_EQ(c.m_message.m_strBody, u"body text");

    // A second item lacking all of that leaves nothing of the first.
    ItemRecord bare;
    // An item with no message or contact records must clear every field the first item set.
    EXPECT_EQ(r->SetCurrentItem(&bare), 1);
    ExpectReset(*r->CurrentItem());
  }
}

// An item without message or contact records still has its attachment, store and multi-string
// pointers taken over as they stand, while the text and number fields keep their reset values.
TEST(CurrentItem, OnlyTheItemPointersOfAnItemWithoutRecords) {
  PstClass r;
  r.SetPstType(PST_TYPE_UNICODE);
  ItemRecord item;
  AttachmentRecord* a = new AttachmentRecord();
  item.pAttachments = a;
  // The same attachment serves as both the list and the current one, and both fields must hold
  // that one address.
  item.pCurAttachment = a;
  item.pStore = new StoreRecord();
  item.pMultiStrings = new std::vector<CString>{CString("one")};
  EXPECT_EQ(r.SetCurrentItem(&item), 1);
  EXPECT_EQ(r.CurrentItem()->m_contact.m_pAttachments, a);
  EXPECT_EQ(r.CurrentItem()->m_contact.m_pCurAttachment, a);
  EXPECT_EQ(r.CurrentItem()->m_contact.m_pStore, item.pStore.get());
  EXPECT_EQ(r.CurrentItem()->m_pMultiStrings, item.pMultiStrings.get());
  EXPECT_TRUE(r.CurrentItem()->m_contact.m_strGivenName.IsEmpty());
  // Importance is still the reset value 1, because no message record supplied one.
  EXPECT_EQ(r.CurrentItem()->m_message.m_nImportance, 1);
}
