// The reader's flat copy of one loaded item: texts as CString (UTF-16), times as the
// FILETIME the file stores, numbers by value, some binary values as hexadecimal text, and
// a few pointers back into the item, which it never owns. Filled by SetCurrentItem.
#pragma once
#include <vector>

#include "items/item_records.h"
#include "platform/cstring.h"
#include "platform/filetime.h"
#include "platform/types.h"

// Fields named ...Length hold the number of UTF-16 characters of the text before them.

struct CurrentSubjectRecord {
  int32_t m_nPrefixMarker = 0;  // the subject's prefix marker (0 when the subject has none)
  int32_t m_nPrefixLength = 0;  // the subject's prefix length (0 when the subject has none)
  CString m_strText;            // the subject text without the marker characters
};

struct CurrentMessageRecord {
  FILETIME m_ftMessageDeliveryTime = {};             // PidTagMessageDeliveryTime (0x0E06)
  FILETIME m_ftDeferredDeliveryTime = {};            // PidTagDeferredDeliveryTime (0x000F)
  FILETIME m_ftDeferredSendTime = {};                // PidTagDeferredSendTime (0x3FEF)
  FILETIME m_ftExpiryTime = {};                      // PidTagExpiryTime (0x0015)
  CString m_strInternetAccountName;                  // PidLidInternetAccountName (0x8580)
  int32_t m_nAlternateRecipientAllowed = 0;          // PidTagAlternateRecipientAllowed (0x0002)
  CString m_strBody;                                 // PidTagBody (0x1000)
  INT64 m_nBodyLength = 0;                           // length of m_strBody in characters
  CString m_strDisplayCc;                            // PidTagDisplayCc (0x0E03)
  CString m_strDisplayBcc;                           // PidTagDisplayBcc (0x0E02)
  CString m_strMhsCommonName;                        // PidTagMessageHandlingSystemCommonName (0x3A0F)
  CString m_strConversationIndex;                    // PidTagConversationIndex (0x0071) as hexadecimal text
  INT64 m_nConversationIndexLength = 0;              // length of m_strConversationIndex in characters
  int32_t m_nInternetCodepage = 0;                   // PidTagInternetCodepage (0x3FDE)
  int32_t m_bConversionProhibited = 0;               // PidTagConversionProhibited (0x3A03)
  int32_t m_bDeleteAfterSubmit = 0;                  // PidTagDeleteAfterSubmit (0x0E01)
  int32_t m_bOriginatorDeliveryReportRequested = 0;  // PidTagOriginatorDeliveryReportRequested (0x0023)
  CString m_strProp6F04;                             // property 0x6F04, taken as text
  int32_t m_nProp6F04Length = 0;                     // length of m_strProp6F04 in characters
  CString m_strProp6F02;                             // property 0x6F02, taken as text
  int32_t m_nProp6F02Length = 0;                     // length of m_strProp6F02 in characters
  int32_t m_nMessageFlags = 0;                       // PidTagMessageFlags (0x0E07)
  CString m_strTransportMessageHeaders;              // PidTagTransportMessageHeaders (0x007D)
  CString m_strHtml;                                 // PidTagBodyHtml (0x1013), 8-bit HTML widened
  INT64 m_nHtmlLength = 0;                           // length of m_strHtml in characters
  BYTE m_fImportanceSet = 0;                         // 1 once PidTagImportance was seen
  int32_t m_nImportance = 0;                         // PidTagImportance (0x0017); 1 (normal) after a reset
  CString m_strInReplyToId;                          // PidTagInReplyToId (0x1042)
  int32_t m_bMessageCcMe = 0;                        // PidTagMessageCcMe (0x0058)
  int32_t m_bMessageRecipientMe = 0;                 // PidTagMessageRecipientMe (0x0059)
  int32_t m_bMessageToMe = 0;                        // PidTagMessageToMe (0x0057)
  CString m_strInternetMessageId;                    // PidTagInternetMessageId (0x1035)
  int32_t m_nOriginalSensitivity = 0;                // PidTagOriginalSensitivity (0x002E)
  CString m_strReceivedBySearchKey;                  // PidTagReceivedBySearchKey (0x0051), 8-bit text
  CString m_strReceivedRepresentingSearchKey;        // PidTagReceivedRepresentingSearchKey (0x0052), 8-bit text
  CString m_strSentRepresentingSearchKey;            // PidTagSentRepresentingSearchKey (0x003B), 8-bit text
  CString m_strSentRepresentingName;                 // PidTagSentRepresentingName (0x0042)
  CString m_strSenderSearchKey;                      // PidTagSenderSearchKey (0x0C1D), 8-bit text
  CString m_strSenderEntryId;                        // PidTagSenderEntryId (0x0C19) as hexadecimal text
  INT64 m_nSenderEntryIdLength = 0;                  // length of m_strSenderEntryId in characters
  CString m_strSentRepresentingEntryId;              // PidTagSentRepresentingEntryId (0x0041) as hexadecimal text
  INT64 m_nSentRepresentingEntryIdLength = 0;        // length of m_strSentRepresentingEntryId in characters
  int32_t m_nPriority = 0;                           // PidTagPriority (0x0026)
  CString m_strConversationTopic;                    // PidTagConversationTopic (0x0070)
  int32_t m_bReadReceiptRequested = 0;               // PidTagReadReceiptRequested (0x0029)
  CString m_strReceivedByAddressType;                // PidTagReceivedByAddressType (0x0075)
  CString m_strReceivedByEmailAddress;               // PidTagReceivedByEmailAddress (0x0076)
  CString m_strReceivedRepresentingAddressType;      // PidTagReceivedRepresentingAddressType (0x0077)
  CString m_strReceivedRepresentingEmailAddress;     // PidTagReceivedRepresentingEmailAddress (0x0078)
  int32_t m_bReplyRequested = 0;                     // PidTagReplyRequested (0x0C17)
  CString m_strReplyRecipientNames;                  // PidTagReplyRecipientNames (0x0050)
  CString m_strOriginalMessageId;                    // PidTagOriginalMessageId (0x1046)
  CString m_strReceivedByName;                       // PidTagReceivedByName (0x0040)
  CString m_strReceivedByEntryId;                    // PidTagReceivedByEntryId (0x003F) as hexadecimal text
  int32_t m_nReceivedByEntryIdLength = 0;            // length of m_strReceivedByEntryId in characters
  CString m_strReceivedRepresentingName;             // PidTagReceivedRepresentingName (0x0044)
  CString m_strReceivedRepresentingEntryId;          // PidTagReceivedRepresentingEntryId (0x0043) as hexadecimal text
  int32_t m_nReceivedRepresentingEntryIdLength = 0;  // length of m_strReceivedRepresentingEntryId in characters
  int32_t m_nRtfSyncBodyCount = 0;                   // PidTagRtfSyncBodyCount (0x1007)
  int32_t m_nRtfSyncBodyCrc = 0;                     // PidTagRtfSyncBodyCrc (0x1006)
  CString m_strRtfSyncBodyTag;                       // PidTagRtfSyncBodyTag (0x1008)
  const BYTE* m_pRtfCompressed = nullptr;            // the item's PidTagRtfCompressed (0x1009) value, not owned
  CString m_strReportText;                           // PidTagReportText (0x1001)
  int32_t m_bRtfInSync = 0;                          // PidTagRtfInSync (0x0E1F)
  int32_t m_bConversationIndexTracking = 0;          // PidTagConversationIndexTracking (0x3016)
  int32_t m_nRtfSyncPrefixCount = 0;                 // PidTagRtfSyncPrefixCount (0x1010)
  int32_t m_nRtfSyncTrailingCount = 0;               // PidTagRtfSyncTrailingCount (0x1011)
  int32_t m_bAgingDontAgeMe = 0;                     // PidLidAgingDontAgeMe (0x850E)
  CString m_strSentRepresentingAddressType;          // PidTagSentRepresentingAddressType (0x0064)
  CString m_strSentRepresentingEmailAddress;         // PidTagSentRepresentingEmailAddress (0x0065)
  CString m_strSenderAddressType;                    // PidTagSenderAddressType (0x0C1E)
  CString m_strSenderEmailAddress;                   // PidTagSenderEmailAddress (0x0C1F)
  int32_t m_nSensitivity = 0;                        // PidTagSensitivity (0x0036)
  FILETIME m_ftClientSubmitTime = {};                // PidTagClientSubmitTime (0x0039)
  CString m_strDisplayTo;                            // PidTagDisplayTo (0x0E04)
  CurrentSubjectRecord m_subject;                    // PidTagSubject (0x0037): prefix marker, prefix length, text
  CString m_strVerbResponse;                         // PidLidVerbResponse (0x8524)
  CString m_strVotingOptions;                        // PidLidVerbStream (0x8520)
  int32_t m_nFlagStatus = 0;                         // PidTagFlagStatus (0x1090)
  CString m_strTaskOwner;                            // PidLidTaskOwner (0x811F)
  CString m_strTaskAssigner;                         // PidLidTaskAssigner (0x8121)
  FILETIME m_ftTaskStartDate = {};                   // PidLidTaskStartDate (0x8104)
  FILETIME m_ftTaskDueDate = {};                     // PidLidTaskDueDate (0x8105)
  FILETIME m_ftTaskDateCompleted = {};               // PidLidTaskDateCompleted (0x810F)
  CString m_strTaskRole;                             // PidLidTaskRole (0x8127)
  BYTE m_fTaskStatusSet = 0;                         // 1 once the task status was seen
  int32_t m_nTaskStatus = 0;                         // PidLidTaskStatus (0x8101)
  int32_t m_nTeamTask = 0;                           // PidLidTeamTask (0x8103)
  int32_t m_nTaskComplete = 0;                       // PidLidTaskComplete (0x811C)
  int32_t m_nTaskActualEffort = 0;                   // PidLidTaskActualEffort (0x8110)
  int32_t m_nTaskEstimatedEffort = 0;                // PidLidTaskEstimatedEffort (0x8111)
  int32_t m_nTaskAcceptanceState = 0;                // PidLidTaskAcceptanceState (0x812A)
  double m_dPercentComplete = 0.0;                   // PidLidPercentComplete (0x8102)
  CString m_strTaskGlobalId;                         // PidLidTaskGlobalId (0x8519) as hexadecimal text
  INT64 m_nTaskGlobalIdLength = 0;                   // length of m_strTaskGlobalId in characters
  int32_t m_nTaskOrdinal = 0;                        // PidLidTaskOrdinal (0x8123)
  int32_t m_nTaskOwnership = 0;                      // PidLidTaskOwnership (0x8129)
  int32_t m_nNoteColor = 0;                          // PidLidNoteColor (0x8B00)
  int32_t m_nNoteWidth = 0;                          // PidLidNoteWidth (0x8B02)
  int32_t m_nNoteHeight = 0;                         // PidLidNoteHeight (0x8B03)
  int32_t m_nNoteX = 0;                              // PidLidNoteX (0x8B04)
  int32_t m_nNoteY = 0;                              // PidLidNoteY (0x8B05)
  CString m_strPostRssChannelLink;                   // PidLidPostRssChannelLink (0x8900)
  CString m_strPostRssItemLink;                      // PidLidPostRssItemLink (0x8901)
  int32_t m_nPostRssItemHash = 0;                    // PidLidPostRssItemHash (0x8902)
  CString m_strPostRssItemGuid;                      // PidLidPostRssItemGuid (0x8903)
  CString m_strPostRssChannel;                       // PidLidPostRssChannel (0x8904)
  CString m_strPostRssItemXml;                       // PidLidPostRssItemXml (0x8905)
  CString m_strPostRssSubscription;                  // PidLidPostRssSubscription (0x8906)
  FolderCountsRecord* m_pFolderCounts = nullptr;     // the item's folder counts, not owned
};

struct CurrentContactRecord {
  CString m_strAccount;                          // PidTagAccount (0x3A00)
  CString m_strEmail1Address;                    // PidLidEmail1EmailAddress (0x8083)
  CString m_strEmail1OriginalDisplayName;        // PidLidEmail1OriginalDisplayName (0x8084)
  CString m_strEmail1AddressType;                // PidLidEmail1AddressType (0x8082)
  CString m_strEmail2Address;                    // PidLidEmail2EmailAddress (0x8093)
  CString m_strEmail2OriginalDisplayName;        // PidLidEmail2OriginalDisplayName (0x8094)
  CString m_strEmail2AddressType;                // PidLidEmail2AddressType (0x8092)
  CString m_strEmail3Address;                    // PidLidEmail3EmailAddress (0x80A3)
  CString m_strEmail3OriginalDisplayName;        // PidLidEmail3OriginalDisplayName (0x80A4)
  CString m_strEmail3AddressType;                // PidLidEmail3AddressType (0x80A2)
  CString m_strAssistant;                        // PidTagAssistant (0x3A30)
  CString m_strAssistantTelephoneNumber;         // PidTagAssistantTelephoneNumber (0x3A2E)
  CString m_strBilling;                          // PidLidBilling (0x8535)
  FILETIME m_ftBirthday = {};                    // PidTagBirthday (0x3A42)
  CString m_strWorkAddress;                      // PidLidWorkAddress (0x801B)
  CString m_strBusinessAddressCity;              // PidTagLocality (0x3A27)
  CString m_strBusinessAddressCountry;           // PidTagCountry (0x3A26)
  CString m_strBusinessFaxNumber;                // PidTagBusinessFaxNumber (0x3A24)
  CString m_strBusinessHomePage;                 // PidTagBusinessHomePage (0x3A51)
  CString m_strBusinessTelephoneNumber;          // PidTagBusinessTelephoneNumber (0x3A08)
  CString m_strBusiness2TelephoneNumber;         // PidTagBusiness2TelephoneNumber (0x3A1B)
  CString m_strBusinessAddressPostOfficeBox;     // PidTagPostOfficeBox (0x3A2B)
  CString m_strBusinessAddressPostalCode;        // PidTagPostalCode (0x3A2A)
  CString m_strBusinessAddressStateOrProvince;   // PidTagStateOrProvince (0x3A28)
  CString m_strBusinessAddressStreet;            // PidTagStreetAddress (0x3A29)
  CString m_strCallbackTelephoneNumber;          // PidTagCallbackTelephoneNumber (0x3A02)
  CString m_strCarTelephoneNumber;               // PidTagCarTelephoneNumber (0x3A1E)
  CString m_strCompanyMainTelephoneNumber;       // PidTagCompanyMainTelephoneNumber (0x3A57)
  CString m_strCompanyName;                      // PidTagCompanyName (0x3A16)
  CString m_strComputerNetworkName;              // PidTagComputerNetworkName (0x3A49)
  CString m_strCustomerId;                       // PidTagCustomerId (0x3A4A)
  CString m_strPostalAddress;                    // PidTagPostalAddress (0x3A15)
  CString m_strDepartmentName;                   // PidTagDepartmentName (0x3A18)
  CString m_strDisplayNamePrefix;                // PidTagDisplayNamePrefix (0x3A45)
  CString m_strGivenName;                        // PidTagGivenName (0x3A06)
  CString m_strFlagRequest;                      // PidLidFlagRequest (0x8530)
  CString m_strFreeBusyLocation;                 // PidLidFreeBusyLocation (0x80D8)
  CString m_strFtpSite;                          // PidTagFtpSite (0x3A4C)
  CString m_strFileUnder;                        // PidLidFileUnder (0x8005)
  int32_t m_nFileUnderId = 0;                    // PidLidFileUnderId (0x8006)
  int32_t m_nHasPicture = 0;                     // PidLidHasPicture (0x8015)
  int32_t m_nGender = 0;                         // PidTagGender (0x3A4D)
  CString m_strGovernmentIdNumber;               // PidTagGovernmentIdNumber (0x3A07)
  CString m_strHobbies;                          // PidTagHobbies (0x3A43)
  CString m_strHomeAddress;                      // PidLidHomeAddress (0x801A)
  CString m_strHomeAddressCity;                  // PidTagHomeAddressCity (0x3A59)
  CString m_strHomeAddressCountry;               // PidTagHomeAddressCountry (0x3A5A)
  CString m_strHomeFaxNumber;                    // PidTagHomeFaxNumber (0x3A25)
  CString m_strHomeTelephoneNumber;              // PidTagHomeTelephoneNumber (0x3A09)
  CString m_strHome2TelephoneNumber;             // PidTagHome2TelephoneNumber (0x3A2F)
  CString m_strHomeAddressPostOfficeBox;         // PidTagHomeAddressPostOfficeBox (0x3A5E)
  CString m_strHomeAddressPostalCode;            // PidTagHomeAddressPostalCode (0x3A5B)
  CString m_strHomeAddressStateOrProvince;       // PidTagHomeAddressStateOrProvince (0x3A5C)
  CString m_strHomeAddressStreet;                // PidTagHomeAddressStreet (0x3A5D)
  CString m_strInitials;                         // PidTagInitials (0x3A0A)
  CString m_strIsdnNumber;                       // PidTagIsdnNumber (0x3A2D)
  CString m_strTitle;                            // PidTagTitle (0x3A17)
  CString m_strKeyword;                          // PidTagKeyword (0x3A0B)
  CString m_strLanguage;                         // PidTagLanguage (0x3A0C)
  CString m_strUserLocation;                     // PidTagLocation (0x3A0D)
  int32_t m_bMailPermission = 0;                 // PidTagMailPermission (0x3A0E)
  CString m_strManagerName;                      // PidTagManagerName (0x3A4E)
  CString m_strMiddleName;                       // PidTagMiddleName (0x3A44)
  CString m_strMileage;                          // PidLidMileage (0x8534)
  CString m_strMobileTelephoneNumber;            // PidTagMobileTelephoneNumber (0x3A1C)
  CString m_strNickname;                         // PidTagNickname (0x3A4F)
  CString m_strOfficeLocation;                   // PidTagOfficeLocation (0x3A19)
  CString m_strOrganizationalIdNumber;           // PidTagOrganizationalIdNumber (0x3A10)
  CString m_strOtherAddress;                     // PidLidOtherAddress (0x801C)
  CString m_strOtherAddressCity;                 // PidTagOtherAddressCity (0x3A5F)
  CString m_strOtherAddressCountry;              // PidTagOtherAddressCountry (0x3A60)
  CString m_strOtherTelephoneNumber;             // PidTagOtherTelephoneNumber (0x3A1F)
  CString m_strOtherAddressPostOfficeBox;        // PidTagOtherAddressPostOfficeBox (0x3A64)
  CString m_strOtherAddressPostalCode;           // PidTagOtherAddressPostalCode (0x3A61)
  CString m_strOtherAddressStateOrProvince;      // PidTagOtherAddressStateOrProvince (0x3A62)
  CString m_strOtherAddressStreet;               // PidTagOtherAddressStreet (0x3A63)
  CString m_strPagerTelephoneNumber;             // PidTagPagerTelephoneNumber (0x3A21)
  CString m_strPersonalHomePage;                 // PidTagPersonalHomePage (0x3A50)
  CString m_strReferredByName;                   // PidTagReferredByName (0x3A47)
  CString m_strPrimaryFaxNumber;                 // PidTagPrimaryFaxNumber (0x3A23)
  CString m_strPrimaryTelephoneNumber;           // PidTagPrimaryTelephoneNumber (0x3A1A)
  CString m_strProfession;                       // PidTagProfession (0x3A46)
  CString m_strRadioTelephoneNumber;             // PidTagRadioTelephoneNumber (0x3A1D)
  int32_t m_bSendRichInfo = 0;                   // PidTagSendRichInfo (0x3A40)
  CString m_strSpouseName;                       // PidTagSpouseName (0x3A48)
  CString m_strGeneration;                       // PidTagGeneration (0x3A05)
  CString m_strSurname;                          // PidTagSurname (0x3A11)
  CString m_strTelexNumber;                      // PidTagTelexNumber (0x3A2C)
  CString m_strProp8011;                         // property 0x8011
  CString m_strTtyTddPhoneNumber;                // PidTagTelecommunicationsDeviceForDeafTelephoneNumber (0x3A4B)
  CString m_strInstantMessagingAddress;          // PidLidInstantMessagingAddress (0x8062)
  int32_t m_nPostalAddressId = 0;                // PidLidPostalAddressId (0x8022)
  CString m_strProp800E;                         // property 0x800E
  CString m_strEmail1DisplayName;                // PidLidEmail1DisplayName (0x8080)
  CString m_strEmail2DisplayName;                // PidLidEmail2DisplayName (0x8090)
  CString m_strEmail3DisplayName;                // PidLidEmail3DisplayName (0x80A0)
  FILETIME m_ftWeddingAnniversary = {};          // PidTagWeddingAnniversary (0x3A41)
  CString m_strChildrensNames;                   // PidTagChildrensNames (0x3A58)
  CString m_strContactUserField1;                // PidLidContactUserField1 (0x804F)
  CString m_strContactUserField2;                // PidLidContactUserField2 (0x8050)
  CString m_strContactUserField3;                // PidLidContactUserField3 (0x8051)
  CString m_strContactUserField4;                // PidLidContactUserField4 (0x8052)
  CString m_strYomiFirstName;                    // PidLidYomiFirstName (0x802C)
  CString m_strYomiLastName;                     // PidLidYomiLastName (0x802D)
  CString m_strYomiCompanyName;                  // PidLidYomiCompanyName (0x802E)
  CString m_strProp8081;                         // property 0x8081 as hexadecimal text
  INT64 m_nProp8081Length = 0;                   // length of m_strProp8081 in characters
  CString m_strProp8091;                         // property 0x8091 as hexadecimal text
  INT64 m_nProp8091Length = 0;                   // length of m_strProp8091 in characters
  CString m_strProp80A1;                         // property 0x80A1 as hexadecimal text
  INT64 m_nProp80A1Length = 0;                   // length of m_strProp80A1 in characters
  CString m_strUserCertificate;                  // PidTagUserCertificate (0x3A22), taken as text
  CString m_strHtml;                             // PidLidHtml (0x802B), the contact's web page
  int32_t m_nDistributionListChecksum = 0;       // PidLidDistributionListChecksum (0x804C)
  CString m_strDistributionListName;             // PidLidDistributionListName (0x8053)
  AttachmentRecord* m_pAttachments = nullptr;    // head of the item's attachment list, not owned
  AttachmentRecord* m_pCurAttachment = nullptr;  // the item's attachment cursor, not owned
  StoreRecord* m_pStore = nullptr;               // the item's message-store properties, not owned
};

struct CurrentJournalRecord {
  FILETIME m_ftLogEnd = {};           // PidLidLogEnd (0x8708)
  FILETIME m_ftLogStart = {};         // PidLidLogStart (0x8706)
  CString m_strLogType;               // PidLidLogType (0x8700) or PidLidLogTypeDesc (0x8712)
  int32_t m_nLogDuration = 0;         // PidLidLogDuration (0x8707)
  int32_t m_bLogDocumentSaved = 0;    // PidLidLogDocumentSaved (0x870F)
  int32_t m_bLogDocumentRouted = 0;   // PidLidLogDocumentRouted (0x8710)
  int32_t m_bLogDocumentPrinted = 0;  // PidLidLogDocumentPrinted (0x870E)
  int32_t m_bLogDocumentPosted = 0;   // PidLidLogDocumentPosted (0x8711)
};

struct CurrentAppointmentRecord {
  FILETIME m_ftEndWhole = {};             // PidLidAppointmentEndWhole (0x820E)
  CString m_strStartTimeZoneName;         // key name of PidLidAppointmentTimeZoneDefinitionStartDisplay (0x825E)
  CString m_strEndTimeZoneName;           // key name of PidLidAppointmentTimeZoneDefinitionEndDisplay (0x825F)
  CString m_strLocation;                  // PidLidLocation (0x8208)
  int32_t m_bReminderSet = 0;             // PidLidReminderSet (0x8503)
  FILETIME m_ftReminderSignalTime = {};   // PidLidReminderSignalTime (0x8560)
  int32_t m_nReminderDelta = 0;           // PidLidReminderDelta (0x8501)
  CString m_strReminderFileParameter;     // PidLidReminderFileParameter (0x851F)
  FILETIME m_ftStartWhole = {};           // PidLidAppointmentStartWhole (0x820D)
  CString m_strTimeZoneDescription;       // PidLidTimeZoneDescription (0x8234)
  BYTE m_fBusyStatusSet = 0;              // 1 once the busy status was seen
  int32_t m_nBusyStatus = 0;              // PidLidBusyStatus (0x8205)
  int32_t m_nAppointmentColor = 0;        // PidLidAppointmentColor (0x8214)
  int32_t m_bAllDay = 0;                  // PidLidAppointmentSubType (0x8215)
  CString m_strRecurrencePattern;         // PidLidRecurrencePattern (0x8232)
  int32_t m_nRecurrenceType = 0;          // PidLidRecurrenceType (0x8231)
  FILETIME m_ftClipStart = {};            // PidLidClipStart (0x8235)
  FILETIME m_ftClipEnd = {};              // PidLidClipEnd (0x8236)
  int32_t m_nAppointmentStateFlags = 0;   // PidLidAppointmentStateFlags (0x8217)
  int32_t m_nResponseStatus = 0;          // PidLidResponseStatus (0x8218)
  CString m_strMeetingWorkspaceUrl;       // PidLidMeetingWorkspaceUrl (0x8209)
  CString m_strToAttendeesString;         // PidLidToAttendeesString (0x823B)
  CString m_strAllAttendeesString;        // PidLidAllAttendeesString (0x8238)
  int32_t m_bConferencingCheck = 0;       // PidLidConferencingCheck (0x8240)
  int32_t m_nConferencingType = 0;        // PidLidConferencingType (0x8241)
  CString m_strDirectory;                 // PidLidDirectory (0x8242)
  CString m_strOrganizerAlias;            // PidLidOrganizerAlias (0x8243)
  int32_t m_bAutoStartCheck = 0;          // PidLidAutoStartCheck (0x8244)
  CString m_strCollaborateDoc;            // PidLidCollaborateDoc (0x8247)
  CString m_strNetShowUrl;                // PidLidNetShowUrl (0x8248)
  int32_t m_bAllowExternalAttendees = 0;  // PidLidAllowExternalAttendees (0x8246)
  CString m_strOnlinePassword;            // PidLidOnlinePassword (0x8249)
  WORD m_wRecurFrequency = 0;             // recurrence frequency byte of PidLidAppointmentRecur (0x8216)
  int32_t m_nOccurrenceCount = 0;         // recurrence: occurrence count
  int32_t m_nRecurPeriod = 0;             // recurrence: period
  int32_t m_nRecurEndType = 0;            // recurrence: end type (0x2022 or 0x2023)
  BYTE m_fEveryWeekday = 0;               // recurrence: every weekday
  BYTE m_bDayOfWeekMask = 0;              // recurrence: day-of-week mask
  BYTE m_bDayOfMonth = 0;                 // recurrence: day of month or week number
  BYTE m_fMonthNth = 0;                   // recurrence: monthly n-th form
  WORD m_wFirstDateTime = 0;              // recurrence: low 16 bits of FirstDateTime
  BYTE m_fYearNth = 0;                    // recurrence: yearly n-th form
};

struct CurrentItemRecord {
  CurrentMessageRecord m_message;
  CurrentContactRecord m_contact;
  CurrentJournalRecord m_journal;
  CurrentAppointmentRecord m_appointment;
  int32_t m_nKind = 0;                                        // the item's ItemKind
  CString m_strEntryId;                                       // the item's entry ID as hexadecimal text
  int32_t m_nEntryIdLength = 0;                               // length of m_strEntryId in characters
  CString m_strMessageClass;                                  // PidTagMessageClass (0x001A)
  CString m_strComment;                                       // PidTagComment (0x3004)
  int32_t m_nMessageSize = 0;                                 // PidTagMessageSize (0x0E08)
  CString m_strCurrentVersionName;                            // PidLidCurrentVersionName (0x8554)
  CString m_strRecordKey;                                     // PidTagRecordKey (0x0FF9) as hexadecimal text
  INT64 m_nRecordKeyLength = 0;                               // length of m_strRecordKey in characters
  int32_t m_bResponseRequested = 0;                           // PidTagResponseRequested (0x0063)
  FILETIME m_ftCreationTime = {};                             // PidTagCreationTime (0x3007)
  FILETIME m_ftLastModificationTime = {};                     // PidTagLastModificationTime (0x3008)
  CString m_strCompanies;                                     // PidLidCompanies (0x8539)
  CString m_strContactLinkName;                               // PidLidContactLinkName (0x8586)
  int32_t m_nRecurring = 0;                                   // PidLidRecurring (0x8223)
  std::vector<DistListMember>* m_pDistListMembers = nullptr;  // distribution-list members, not owned
  std::vector<CString>* m_pMultiStrings = nullptr;            // the item's multi-value strings, not owned
  std::vector<CString>* m_pContactNames = nullptr;            // PidLidContacts (0x853A) names, not owned
  int32_t m_bRecipientReassignmentProhibited = 0;             // PidTagRecipientReassignmentProhibited (0x002B)
};
