// The in-memory form of a loaded item: ItemRecord with its sub-records, the item kind and
// the class tables that decide it.
//
// Every field the item builder fills with a copy owns it: Owned and OwnedArray release
// what they hold when they are reassigned or destroyed, so an ItemRecord is released by
// deleting it (its attachment list included). Text fields in the file's width hold 8-bit
// text (in the item's nCodePage) in ANSI files and UTF-16LE in Unicode files, always
// followed by a zero character of either width. The list fields are the item's own too, so
// that freeing one item (an embedded message, say) leaves every other item's lists whole.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/cstring.h"
#include "platform/filetime.h"
#include "platform/types.h"
#include "reader/dist_list_member.h"
#include "reader/item_read_budget.h"

// A single object made with new (Array false) or an array made with new[] (Array true),
// or null; releases it when reassigned or destroyed. Byte arrays are the exception: they
// come from malloc (NewItemBytes), so that a value the reader delivered in its own
// buffer becomes the field as it is, without a copy.
template <class T, bool Array>
class OwnedPtr {
 public:
  OwnedPtr() = default;
  ~OwnedPtr() { Release(m_p); }
  OwnedPtr(const OwnedPtr&) = delete;
  OwnedPtr& operator=(const OwnedPtr&) = delete;
  OwnedPtr& operator=(T* p) {
    if (p != m_p) {
      Release(m_p);
      m_p = p;
    }
    return *this;
  }
  operator T*() const { return m_p; }
  T* operator->() const { return m_p; }
  T* get() const { return m_p; }
  T* release() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }

 private:
  static void Release(T* p) {
    if constexpr (Array && std::is_same_v<T, BYTE>)
      std::free(p);
    else if constexpr (Array)
      delete[] p;
    else
      delete p;
  }
  T* m_p = nullptr;
};

// The storage of an OwnedArray<BYTE>: n bytes from malloc, zeroed when asked.
inline BYTE* NewItemBytes(size_t n, bool zeroed = false) {
  void* p = zeroed ? std::calloc(n ? n : 1, 1) : std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return static_cast<BYTE*>(p);
}

template <class T>
using Owned = OwnedPtr<T, false>;
template <class T>
using OwnedArray = OwnedPtr<T, true>;

enum ItemKind : int32_t {
  ITEM_KIND_NONE = 0,
  ITEM_KIND_NOTE = 1,
  ITEM_KIND_APPOINTMENT = 8,
  ITEM_KIND_CONTACT = 9,
  ITEM_KIND_JOURNAL = 10,
  ITEM_KIND_STICKY_NOTE = 11,
  ITEM_KIND_TASK = 12,
  ITEM_KIND_OTHER = 13,
  ITEM_KIND_REPORT = 14,
};

// One test of the message class (PidTagMessageClass). count < 0: the whole-text test.
struct MessageClassKind {
  const char* literal;
  int count;
  int32_t kind;
};
// Tested in order; the first equal one decides, else ITEM_KIND_OTHER.
extern const MessageClassKind MessageClassKinds[7];

// One test of the container class (PidTagContainerClass): does the class begin with the
// literal (case counts)?
struct ContainerClassKind {
  const char* literal;
  int count;
  int32_t kind;
};
extern const ContainerClassKind ContainerClassKinds[6];

// One row of a message's recipient table.
struct RecipientRecord {
  int32_t nType = 0;       // PidTagRecipientType: 1 To, 2 CC, 3 BCC
  CString strName;         // PidTagDisplayName (else PidTagRecipientDisplayName)
  CString strAddressType;  // PidTagAddressType: "SMTP", "EX", ...
  CString strAddress;      // PidTagEmailAddress: an X.500 path for "EX"
  CString strSmtpAddress;  // PidTagSmtpAddress, empty when absent
};

struct SubjectRecord {
  int32_t nPrefixMarker = 0;
  int32_t nPrefixLength = 0;
  OwnedArray<BYTE> pszText;  // owned, file width
};

struct MessageRecord {
  Owned<FILETIME> pftMessageDeliveryTime;
  Owned<FILETIME> pftDeferredDeliveryTime;
  Owned<FILETIME> pftDeferredSendTime;
  Owned<FILETIME> pftExpiryTime;
  OwnedArray<BYTE> pszInternetAccountName;
  int32_t nAlternateRecipientAllowed = 0;
  OwnedArray<BYTE> pbBody;
  UINT64 cbBody = 0;
  // The plain body's text form, as its property's type gives it (an 8-bit PT_STRING8 body
  // may stand in a Unicode file): kBodyFileText where nothing says, the file's own form.
  enum : BYTE { kBodyFileText = 0, kBody8Bit = 1, kBodyUtf16 = 2 };
  BYTE nBodyForm = kBodyFileText;
  bool BodyUtf16(bool fileUtf16) const { return nBodyForm == kBodyFileText ? fileUtf16 : nBodyForm == kBodyUtf16; }
  OwnedArray<BYTE> pszDisplayCc;
  OwnedArray<BYTE> pszDisplayBcc;
  OwnedArray<BYTE> pszMhsCommonName;
  OwnedArray<char16_t> pwszConversationIndexHex;  // no terminator counted in the size
  UINT64 cbConversationIndexHex = 0;
  int32_t nInternetCodepage = 0;
  int32_t bConversionProhibited = 0;
  int32_t bDeleteAfterSubmit = 0;
  int32_t bOriginatorDeliveryReportRequested = 0;
  OwnedArray<BYTE> pbProp6F04;
  DWORD cbProp6F04 = 0;
  OwnedArray<BYTE> pbProp6F02;
  DWORD cbProp6F02 = 0;
  int32_t nMessageFlags = 0;
  OwnedArray<BYTE> pszTransportMessageHeaders;
  OwnedArray<BYTE> pbHtml;
  UINT64 cbHtml = 0;
  BYTE fHtmlUtf16 = 0;  // 1 when the HTML body is UTF-16 text (PT_UNICODE), not 8-bit bytes
  BYTE fImportanceSet = 0;
  int32_t nImportance = 0;
  OwnedArray<BYTE> pszInReplyToId;
  int32_t bMessageCcMe = 0;
  int32_t bMessageRecipientMe = 0;
  int32_t bMessageToMe = 0;
  OwnedArray<BYTE> pszInternetMessageId;
  OwnedArray<BYTE> pszInternetReferences;    // PidTagInternetReferences
  OwnedArray<BYTE> pbReplyRecipientEntries;  // PidTagReplyRecipientEntries, a FlatEntryList
  UINT64 cbReplyRecipientEntries = 0;
  Owned<FILETIME> pftStartDate;  // PidTagStartDate
  Owned<FILETIME> pftEndDate;    // PidTagEndDate
  int32_t nOriginalSensitivity = 0;
  OwnedArray<BYTE> pbReceivedBySearchKey;
  OwnedArray<BYTE> pbReceivedRepresentingSearchKey;
  OwnedArray<BYTE> pbSentRepresentingSearchKey;
  OwnedArray<BYTE> pszSentRepresentingName;
  OwnedArray<BYTE> pbSenderSearchKey;
  OwnedArray<BYTE> pbSenderEntryId;
  UINT64 cbSenderEntryId = 0;
  OwnedArray<BYTE> pbSentRepresentingEntryId;
  UINT64 cbSentRepresentingEntryId = 0;
  int32_t nPriority = 0;
  OwnedArray<BYTE> pszConversationTopic;
  int32_t bReadReceiptRequested = 0;
  OwnedArray<BYTE> pszReceivedByAddressType;
  OwnedArray<BYTE> pszReceivedByEmailAddress;
  OwnedArray<BYTE> pszReceivedRepresentingAddressType;
  OwnedArray<BYTE> pszReceivedRepresentingEmailAddress;
  int32_t bReplyRequested = 0;
  OwnedArray<BYTE> pszReplyRecipientNames;
  OwnedArray<BYTE> pszOriginalMessageId;
  OwnedArray<BYTE> pszReceivedByName;
  OwnedArray<BYTE> pbReceivedByEntryId;
  DWORD cbReceivedByEntryId = 0;
  OwnedArray<BYTE> pszReceivedRepresentingName;
  OwnedArray<BYTE> pbReceivedRepresentingEntryId;
  DWORD cbReceivedRepresentingEntryId = 0;
  int32_t nRtfSyncBodyCount = 0;
  int32_t nRtfSyncBodyCrc = 0;
  OwnedArray<BYTE> pszRtfSyncBodyTag;
  OwnedArray<BYTE> pbRtfCompressed;
  UINT64 cbRtfCompressed = 0;  // DecompressRtf reads no further
  OwnedArray<BYTE> pszReportText;
  int32_t bRtfInSync = 0;
  int32_t bConversationIndexTracking = 0;
  int32_t nRtfSyncPrefixCount = 0;
  int32_t nRtfSyncTrailingCount = 0;
  int32_t bAgingDontAgeMe = 0;
  OwnedArray<BYTE> pszSentRepresentingAddressType;
  OwnedArray<BYTE> pszSentRepresentingEmailAddress;
  OwnedArray<BYTE> pszSenderAddressType;
  OwnedArray<BYTE> pszSenderEmailAddress;
  OwnedArray<BYTE> pszSenderName;
  OwnedArray<BYTE> pszSenderSmtpAddress;
  OwnedArray<BYTE> pszSentRepresentingSmtpAddress;
  int32_t nSensitivity = 0;
  Owned<FILETIME> pftClientSubmitTime;
  OwnedArray<BYTE> pszDisplayTo;
  Owned<SubjectRecord> pSubject;
  OwnedArray<BYTE> pszVerbResponse;
  OwnedArray<char16_t> pwszVotingOptions;  // UTF-16 in both formats, terminated
  int32_t nFlagStatus = 0;
  OwnedArray<BYTE> pszTaskOwner;
  OwnedArray<BYTE> pszTaskAssigner;
  Owned<FILETIME> pftTaskStartDate;
  Owned<FILETIME> pftTaskDueDate;
  Owned<FILETIME> pftTaskDateCompleted;
  OwnedArray<BYTE> pszTaskRole;
  BYTE fTaskStatusSet = 0;
  int32_t nTaskStatus = 0;
  int32_t nTeamTask = 0;
  int32_t nTaskComplete = 0;
  int32_t nTaskActualEffort = 0;
  int32_t nTaskEstimatedEffort = 0;
  int32_t nTaskAcceptanceState = 0;
  double dPercentComplete = 0;
  OwnedArray<BYTE> pbTaskGlobalId;
  UINT64 cbTaskGlobalId = 0;
  int32_t nTaskOrdinal = 0;
  int32_t nTaskOwnership = 0;
  int32_t nNoteColor = 0;
  int32_t nNoteWidth = 0;
  int32_t nNoteHeight = 0;
  int32_t nNoteX = 0;
  int32_t nNoteY = 0;
  OwnedArray<BYTE> pszPostRssChannelLink;
  OwnedArray<BYTE> pszPostRssItemLink;
  int32_t nPostRssItemHash = 0;
  OwnedArray<BYTE> pszPostRssItemGuid;
  OwnedArray<BYTE> pszPostRssChannel;
  OwnedArray<BYTE> pszPostRssItemXml;
  OwnedArray<BYTE> pszPostRssSubscription;
};

struct ContactRecord {
  OwnedArray<BYTE> pszAccount;
  OwnedArray<BYTE> pszEmail1Address;
  OwnedArray<BYTE> pszEmail1OriginalDisplayName;
  OwnedArray<BYTE> pszEmail1AddressType;
  OwnedArray<BYTE> pszEmail2Address;
  OwnedArray<BYTE> pszEmail2OriginalDisplayName;
  OwnedArray<BYTE> pszEmail2AddressType;
  OwnedArray<BYTE> pszEmail3Address;
  OwnedArray<BYTE> pszEmail3OriginalDisplayName;
  OwnedArray<BYTE> pszEmail3AddressType;
  OwnedArray<BYTE> pszAssistant;
  OwnedArray<BYTE> pszAssistantTelephoneNumber;
  OwnedArray<BYTE> pszBilling;
  Owned<FILETIME> pftBirthday;
  Owned<FILETIME> pftBirthdayLocal;  // PidLidBirthdayLocal: the date's midnight as UTC, no zone
  OwnedArray<BYTE> pszWorkAddress;
  OwnedArray<BYTE> pszBusinessAddressCity;
  OwnedArray<BYTE> pszBusinessAddressCountry;
  OwnedArray<BYTE> pszBusinessFaxNumber;
  OwnedArray<BYTE> pszBusinessHomePage;
  OwnedArray<BYTE> pszBusinessTelephoneNumber;
  OwnedArray<BYTE> pszBusiness2TelephoneNumber;
  OwnedArray<BYTE> pszBusinessAddressPostOfficeBox;
  OwnedArray<BYTE> pszBusinessAddressPostalCode;
  OwnedArray<BYTE> pszBusinessAddressStateOrProvince;
  OwnedArray<BYTE> pszBusinessAddressStreet;
  OwnedArray<BYTE> pszCallbackTelephoneNumber;
  OwnedArray<BYTE> pszCarTelephoneNumber;
  OwnedArray<BYTE> pszCompanyMainTelephoneNumber;
  OwnedArray<BYTE> pszCompanyName;
  OwnedArray<BYTE> pszComputerNetworkName;
  OwnedArray<BYTE> pszCustomerId;
  OwnedArray<BYTE> pszPostalAddress;
  OwnedArray<BYTE> pszDepartmentName;
  OwnedArray<BYTE> pszDisplayNamePrefix;
  OwnedArray<BYTE> pszGivenName;
  OwnedArray<BYTE> pszFlagRequest;
  OwnedArray<BYTE> pszFreeBusyLocation;
  OwnedArray<BYTE> pszFtpSite;
  OwnedArray<BYTE> pszFileUnder;
  int32_t nFileUnderId = 0;
  int32_t nHasPicture = 0;
  WORD wGender = 0;
  OwnedArray<BYTE> pszGovernmentIdNumber;
  OwnedArray<BYTE> pszHobbies;
  OwnedArray<BYTE> pszHomeAddress;
  OwnedArray<BYTE> pszHomeAddressCity;
  OwnedArray<BYTE> pszHomeAddressCountry;
  OwnedArray<BYTE> pszHomeFaxNumber;
  OwnedArray<BYTE> pszHomeTelephoneNumber;
  OwnedArray<BYTE> pszHome2TelephoneNumber;
  OwnedArray<BYTE> pszHomeAddressPostOfficeBox;
  OwnedArray<BYTE> pszHomeAddressPostalCode;
  OwnedArray<BYTE> pszHomeAddressStateOrProvince;
  OwnedArray<BYTE> pszHomeAddressStreet;
  OwnedArray<BYTE> pszInitials;
  OwnedArray<BYTE> pszIsdnNumber;
  OwnedArray<BYTE> pszTitle;
  OwnedArray<BYTE> pszKeyword;
  OwnedArray<BYTE> pszLanguage;
  OwnedArray<BYTE> pszUserLocation;
  int32_t bMailPermission = 0;
  OwnedArray<BYTE> pszManagerName;
  OwnedArray<BYTE> pszMiddleName;
  OwnedArray<BYTE> pszMileage;
  OwnedArray<BYTE> pszMobileTelephoneNumber;
  OwnedArray<BYTE> pszNickname;
  OwnedArray<BYTE> pszOfficeLocation;
  OwnedArray<BYTE> pszOrganizationalIdNumber;
  OwnedArray<BYTE> pszOtherAddress;
  OwnedArray<BYTE> pszOtherAddressCity;
  OwnedArray<BYTE> pszOtherAddressCountry;
  OwnedArray<BYTE> pszOtherTelephoneNumber;
  OwnedArray<BYTE> pszOtherAddressPostOfficeBox;
  OwnedArray<BYTE> pszOtherAddressPostalCode;
  OwnedArray<BYTE> pszOtherAddressStateOrProvince;
  OwnedArray<BYTE> pszOtherAddressStreet;
  OwnedArray<BYTE> pszPagerTelephoneNumber;
  OwnedArray<BYTE> pszPersonalHomePage;
  OwnedArray<BYTE> pszReferredByName;
  OwnedArray<BYTE> pszPrimaryFaxNumber;
  OwnedArray<BYTE> pszPrimaryTelephoneNumber;
  OwnedArray<BYTE> pszProfession;
  OwnedArray<BYTE> pszRadioTelephoneNumber;
  int32_t bSendRichInfo = 0;
  OwnedArray<BYTE> pszSpouseName;
  OwnedArray<BYTE> pszGeneration;
  OwnedArray<BYTE> pszSurname;
  OwnedArray<BYTE> pszTelexNumber;
  OwnedArray<BYTE> pszProp8011;
  OwnedArray<BYTE> pszTtyTddPhoneNumber;
  OwnedArray<BYTE> pszInstantMessagingAddress;
  int32_t nPostalAddressId = 0;
  OwnedArray<BYTE> pszProp800E;
  OwnedArray<BYTE> pszEmail1DisplayName;
  OwnedArray<BYTE> pszEmail2DisplayName;
  OwnedArray<BYTE> pszEmail3DisplayName;
  Owned<FILETIME> pftWeddingAnniversary;
  Owned<FILETIME> pftWeddingAnniversaryLocal;  // PidLidWeddingAnniversaryLocal, as pftBirthdayLocal
  OwnedArray<BYTE> pszChildrensNames;
  OwnedArray<BYTE> pszContactUserField1;
  OwnedArray<BYTE> pszContactUserField2;
  OwnedArray<BYTE> pszContactUserField3;
  OwnedArray<BYTE> pszContactUserField4;
  OwnedArray<BYTE> pszYomiFirstName;
  OwnedArray<BYTE> pszYomiLastName;
  OwnedArray<BYTE> pszYomiCompanyName;
  OwnedArray<BYTE> pbProp8081;
  UINT64 cbProp8081 = 0;
  OwnedArray<BYTE> pbProp8091;
  UINT64 cbProp8091 = 0;
  OwnedArray<BYTE> pbProp80A1;
  UINT64 cbProp80A1 = 0;
  OwnedArray<BYTE> pbUserCertificate;
  OwnedArray<BYTE> pszHtml;
  int32_t nDistributionListChecksum = 0;
  OwnedArray<BYTE> pszDistributionListName;
};

struct AppointmentRecord {
  Owned<FILETIME> pftEndWhole;
  OwnedArray<char16_t> pwszStartTimeZoneName;  // UTF-16, terminated
  OwnedArray<char16_t> pwszEndTimeZoneName;    // UTF-16, terminated
  OwnedArray<BYTE> pszLocation;
  int32_t bReminderSet = 0;
  Owned<FILETIME> pftReminderSignalTime;
  int32_t nReminderDelta = 0;
  OwnedArray<BYTE> pszReminderFileParameter;
  Owned<FILETIME> pftStartWhole;
  OwnedArray<BYTE> pszTimeZoneDescription;
  OwnedArray<BYTE> pbTimeZoneDefinition;  // PidLidAppointmentTimeZoneDefinitionStartDisplay, whole
  UINT64 cbTimeZoneDefinition = 0;
  OwnedArray<BYTE> pbTimeZoneStruct;  // PidLidTimeZoneStruct
  UINT64 cbTimeZoneStruct = 0;
  BYTE fBusyStatusSet = 0;
  int32_t nBusyStatus = 0;
  int32_t nAppointmentColor = 0;
  int32_t bAllDay = 0;
  OwnedArray<BYTE> pszRecurrencePattern;
  int32_t nRecurrenceType = 0;
  Owned<FILETIME> pftClipStart;
  Owned<FILETIME> pftClipEnd;
  int32_t nAppointmentStateFlags = 0;
  int32_t nResponseStatus = 0;
  OwnedArray<BYTE> pszMeetingWorkspaceUrl;
  OwnedArray<BYTE> pszToAttendeesString;
  OwnedArray<BYTE> pszAllAttendeesString;
  int32_t bConferencingCheck = 0;
  int32_t nConferencingType = 0;
  OwnedArray<BYTE> pszDirectory;
  OwnedArray<BYTE> pszOrganizerAlias;
  int32_t bAutoStartCheck = 0;
  OwnedArray<BYTE> pszCollaborateDoc;
  OwnedArray<BYTE> pszNetShowUrl;
  int32_t bAllowExternalAttendees = 0;
  OwnedArray<BYTE> pszOnlinePassword;
  // Recurrence (PidLidAppointmentRecur, MS-OXOCAL RecurrencePattern).
  WORD wRecurFrequency = 0;  // low byte of RecurFrequency: 0x0A daily .. 0x0D yearly
  DWORD nOccurrenceCount = 0;
  DWORD nRecurPeriod = 0;   // days for the daily form, else Period
  DWORD nRecurEndType = 0;  // 0x2021 by date, 0x2022 after a count, 0x2023 never
  BYTE fEveryWeekday = 0;
  BYTE bDayOfWeekMask = 0;
  BYTE bDayOfMonth = 0;  // or the week number N of the nth-weekday forms
  BYTE fMonthNth = 0;
  DWORD wFirstDateTime = 0;  // FirstDateTime of the yearly forms, whole
  BYTE fYearNth = 0;
};

struct JournalRecord {
  Owned<FILETIME> pftLogEnd;
  Owned<FILETIME> pftLogStart;
  OwnedArray<BYTE> pszLogType;
  int32_t nLogDuration = 0;
  int32_t bLogDocumentSaved = 0;
  int32_t bLogDocumentRouted = 0;
  int32_t bLogDocumentPrinted = 0;
  int32_t bLogDocumentPosted = 0;
};

struct FolderCountsRecord {
  int32_t nContentCount = 0;
  int32_t nContentUnreadCount = 0;
  int32_t nAssociatedContentCount = 0;
  BYTE fSubfolders = 0;
};

struct StoreRecord {
  OwnedArray<BYTE> pbIpmWastebasketEntryId;
  OwnedArray<BYTE> pbFinderEntryId;
  OwnedArray<BYTE> pbIpmSubtreeEntryId;
  OwnedArray<BYTE> pbEntryId7C07;  // 24 bytes
  int32_t nValidFolderMask = 0;
  int32_t nPstPassword = 0;
};

// The attach method of an attachment that is an embedded message.
constexpr int32_t kAttachEmbeddedMessage = 5;

struct AttachmentRecord {
  OwnedArray<char16_t> pwszFilename;  // UTF-16 in both formats, terminated
  OwnedArray<char16_t> pwszLongFilename;
  OwnedArray<char16_t> pwszMimeTag;
  BYTE fHidden = 0;
  OwnedArray<char16_t> pwszContentId;
  OwnedArray<BYTE> pbData;
  UINT64 cbData = 0;
  UINT64 cbDataHeld = 0;  // bytes pbData holds; cbData may be PidTagAttachSize, which can be larger
  DWORD nidSubnode = 0;
  UINT64 bidData = 0;
  UINT64 bidSubnodes = 0;     // subnode block of the node bidData belongs to (an embedded message's)
  BYTE fDataInSubnode = 0;    // 1: bidData holds the data themselves; 0: the attachment object
  BYTE fDataLost = 0;         // the data's subnode is named, but it or its block is not in the file
  int32_t nAttachMethod = 0;  // kAttachEmbeddedMessage for an embedded message
  int32_t nRenderingPosition = 0;
  int32_t nMimeSequence = 0;
  OwnedArray<char16_t> pwszPathname;
  AttachmentRecord* pNext = nullptr;  // not released by this record
};

// Whole, or not: incomplete when something the item holds could not be read (what was
// read is kept), damaged when some of it was read from blocks whose stored check failed or
// that are missing (kept as read). An item may be both.
struct ItemCondition {
  bool incomplete = false;
  bool damaged = false;
  bool Whole() const { return !incomplete && !damaged; }
};

struct ItemRecord {
  ItemRecord() = default;
  ItemRecord(const ItemRecord&) = delete;
  ItemRecord& operator=(const ItemRecord&) = delete;

  Owned<MessageRecord> pMessage;
  Owned<FolderCountsRecord> pFolderCounts;
  Owned<ContactRecord> pContact;
  AttachmentRecord* pAttachments = nullptr;  // owned list
  AttachmentRecord* pCurAttachment = nullptr;
  Owned<StoreRecord> pStore;
  Owned<JournalRecord> pJournal;
  Owned<AppointmentRecord> pAppointment;
  int32_t nKind = ITEM_KIND_NONE;
  // The code page of the item's 8-bit text (its code-page and locale properties, else the
  // file's, else the ANSI code page; filetext::TextCodePage); set by BuildItem, 0 before.
  UINT nCodePage = 0;
  OwnedArray<char16_t> pwszEntryIdHex;
  DWORD cbEntryIdHex = 0;
  OwnedArray<BYTE> pszMessageClass;
  OwnedArray<BYTE> pszComment;
  int32_t nMessageSize = 0;
  OwnedArray<BYTE> pszCurrentVersionName;
  OwnedArray<BYTE> pbRecordKey;
  UINT64 cbRecordKey = 0;
  int32_t bResponseRequested = 0;
  Owned<FILETIME> pftCreationTime;
  Owned<FILETIME> pftLastModificationTime;
  OwnedArray<BYTE> pszCompanies;
  OwnedArray<BYTE> pszContactLinkName;
  int32_t nRecurring = 0;
  // Null when the item has no such property; a property that held no entries gives an empty list.
  Owned<std::vector<DistListMember>> pDistListMembers;
  Owned<std::vector<CString>> pMultiStrings;
  Owned<std::vector<CString>> pContactNames;
  int32_t bRecipientReassignmentProhibited = 0;
  std::vector<RecipientRecord> recipients;  // the recipient table's rows, in table order
  int32_t nEmbeddingDepth = 0;              // 0 for an item of a folder, 1 for one embedded in its attachment, ...
  BYTE fBodyNotRead = 0;                    // a body the item names lies in a subnode that was not read
  BYTE fOlderVersion = 0;  // an older version of a message that the file holds later, with other contents
  // Blocks (and node-list pages) whose stored check value failed while the item was read:
  // what they held is in the item as read, but may not be what was written.
  std::vector<UINT64> damagedBlocks;
  // What the item's reads may still deliver, shared with the items embedded in it; spent
  // when a read of it was cut for want of it.
  std::shared_ptr<ItemReadBudget> readBudget;
  bool ReadsCut() const { return readBudget && readBudget->spent; }
  bool TablesCut() const { return readBudget && readBudget->tablesCut > 0; }
  // Whether some of what the item holds was left unread: a body in a subnode not read, or
  // a read or a table cut short.
  bool NotReadWhole() const { return fBodyNotRead || ReadsCut() || TablesCut(); }
  // How whole the item came back once it and its parts were read: the one answer the
  // preview, the Save, the writers and the probe give. damagedBlocks: the blocks met while
  // it was read that failed their check or are missing (the reader's list for its reads);
  // partsNotWhole: its parts (attachments, embedded items, an RTF body) that could not be
  // read or written whole.
  ItemCondition Condition(size_t damagedBlocks = 0, int partsNotWhole = 0) const {
    ItemCondition c;
    c.incomplete = NotReadWhole() || partsNotWhole > 0;
    // An older version is not the message the file holds: it is no whole item of it.
    c.damaged = damagedBlocks > 0 || fOlderVersion;
    return c;
  }
  ~ItemRecord();
};

class PstClass;

// An item from the reader's loaders (LoadItem and the like), released with the reader's
// FreeItem.
struct ItemDeleter {
  PstClass* reader = nullptr;
  void operator()(ItemRecord* item) const;
};
using OwnedItem = std::unique_ptr<ItemRecord, ItemDeleter>;
