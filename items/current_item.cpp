// The current-item record: its reset state and its filling from a loaded item.
#include <memory>
#include <new>
#include <cstring>

#include "items/current_item.h"
#include "items/hex_text.h"
#include "platform/codepage.h"
#include "platform/utf.h"
#include "reader/file_text.h"
#include "reader/pst_class.h"

namespace {

// The conversions of item values into the record's texts. Item texts end in a zero
// character of their width (the builder puts zeros behind every copy); counted values
// are read for exactly their count.
struct TextCopier {
  bool fileUtf16;  // texts of the file's width are UTF-16 (Unicode files)
  UINT codePage;   // of the item's 8-bit texts

  CString From8Bit(const BYTE* p) const { return filetext::DecodeAt(codePage, p, false); }

  // Text of the file's width.
  void FileText(CString& out, const BYTE* p) const {
    if (p) out = filetext::DecodeAt(codePage, p, fileUtf16);
  }
  // 8-bit text in both formats.
  void Ansi(CString& out, const BYTE* p) const {
    if (p) out = From8Bit(p);
  }
  // UTF-16 text in both formats.
  void Wide(CString& out, const char16_t* p) const {
    if (p) out = CString(p);
  }
  // UTF-16 text of cb bytes, without terminator.
  void Counted(CString& out, const char16_t* p, UINT64 cb) const {
    if (p) out = CString(p, static_cast<size_t>(cb / 2));
  }
  void Hex(CString& out, const BYTE* p, UINT64 cb) const {
    if (!p) return;
    out = CString(items::HexText(p, static_cast<size_t>(cb)));
  }
  // The record key up to its first zero byte, within its size.
  void RecordKey(CString& out, const BYTE* p, UINT64 cb) const {
    if (!p) return;
    UINT64 n = 0;
    while (n < cb && p[n]) ++n;
    Hex(out, p, n);
  }
  void Time(FILETIME& out, const FILETIME* p) const {
    if (p) out = *p;
  }
};

void FillAppointment(const TextCopier& t, const AppointmentRecord& ap, CurrentAppointmentRecord& a) {
  t.Time(a.m_ftEndWhole, ap.pftEndWhole);
  t.Wide(a.m_strStartTimeZoneName, ap.pwszStartTimeZoneName);
  t.Wide(a.m_strEndTimeZoneName, ap.pwszEndTimeZoneName);
  t.FileText(a.m_strLocation, ap.pszLocation);
  a.m_bReminderSet = ap.bReminderSet;
  t.Time(a.m_ftReminderSignalTime, ap.pftReminderSignalTime);
  a.m_nReminderDelta = ap.nReminderDelta;
  t.FileText(a.m_strReminderFileParameter, ap.pszReminderFileParameter);
  t.Time(a.m_ftStartWhole, ap.pftStartWhole);
  t.FileText(a.m_strTimeZoneDescription, ap.pszTimeZoneDescription);
  a.m_fBusyStatusSet = ap.fBusyStatusSet;
  a.m_nBusyStatus = ap.nBusyStatus;
  a.m_nAppointmentColor = ap.nAppointmentColor;
  a.m_bAllDay = ap.bAllDay;
  t.FileText(a.m_strRecurrencePattern, ap.pszRecurrencePattern);
  a.m_nRecurrenceType = ap.nRecurrenceType;
  t.Time(a.m_ftClipStart, ap.pftClipStart);
  t.Time(a.m_ftClipEnd, ap.pftClipEnd);
  a.m_nAppointmentStateFlags = ap.nAppointmentStateFlags;
  a.m_nResponseStatus = ap.nResponseStatus;
  t.FileText(a.m_strMeetingWorkspaceUrl, ap.pszMeetingWorkspaceUrl);
  t.FileText(a.m_strToAttendeesString, ap.pszToAttendeesString);
  t.FileText(a.m_strAllAttendeesString, ap.pszAllAttendeesString);
  a.m_bConferencingCheck = ap.bConferencingCheck;
  a.m_nConferencingType = ap.nConferencingType;
  t.FileText(a.m_strDirectory, ap.pszDirectory);
  t.FileText(a.m_strOrganizerAlias, ap.pszOrganizerAlias);
  a.m_bAutoStartCheck = ap.bAutoStartCheck;
  t.FileText(a.m_strCollaborateDoc, ap.pszCollaborateDoc);
  t.FileText(a.m_strNetShowUrl, ap.pszNetShowUrl);
  a.m_bAllowExternalAttendees = ap.bAllowExternalAttendees;
  t.FileText(a.m_strOnlinePassword, ap.pszOnlinePassword);
  a.m_wRecurFrequency = ap.wRecurFrequency;
  a.m_nOccurrenceCount = static_cast<int32_t>(ap.nOccurrenceCount);
  a.m_nRecurPeriod = static_cast<int32_t>(ap.nRecurPeriod);
  a.m_nRecurEndType = static_cast<int32_t>(ap.nRecurEndType);
  a.m_fEveryWeekday = ap.fEveryWeekday;
  a.m_bDayOfWeekMask = ap.bDayOfWeekMask;
  a.m_bDayOfMonth = ap.bDayOfMonth;
  a.m_fMonthNth = ap.fMonthNth;
  a.m_wFirstDateTime = static_cast<WORD>(ap.wFirstDateTime);
  a.m_fYearNth = ap.fYearNth;
}

// A contact's fields, up to its hobbies.
void FillContactToHobbies(const TextCopier& t, const ContactRecord& ct, CurrentContactRecord& c) {
  t.FileText(c.m_strAccount, ct.pszAccount);
  t.FileText(c.m_strEmail1Address, ct.pszEmail1Address);
  t.FileText(c.m_strEmail1OriginalDisplayName, ct.pszEmail1OriginalDisplayName);
  t.FileText(c.m_strEmail1AddressType, ct.pszEmail1AddressType);
  t.FileText(c.m_strEmail2Address, ct.pszEmail2Address);
  t.FileText(c.m_strEmail2OriginalDisplayName, ct.pszEmail2OriginalDisplayName);
  t.FileText(c.m_strEmail2AddressType, ct.pszEmail2AddressType);
  t.FileText(c.m_strEmail3Address, ct.pszEmail3Address);
  t.FileText(c.m_strEmail3OriginalDisplayName, ct.pszEmail3OriginalDisplayName);
  t.FileText(c.m_strEmail3AddressType, ct.pszEmail3AddressType);
  t.FileText(c.m_strAssistant, ct.pszAssistant);
  t.FileText(c.m_strAssistantTelephoneNumber, ct.pszAssistantTelephoneNumber);
  t.FileText(c.m_strBilling, ct.pszBilling);
  t.Time(c.m_ftBirthday, ct.pftBirthday);
  t.FileText(c.m_strWorkAddress, ct.pszWorkAddress);
  t.FileText(c.m_strBusinessAddressCity, ct.pszBusinessAddressCity);
  t.FileText(c.m_strBusinessAddressCountry, ct.pszBusinessAddressCountry);
  t.FileText(c.m_strBusinessFaxNumber, ct.pszBusinessFaxNumber);
  t.FileText(c.m_strBusinessHomePage, ct.pszBusinessHomePage);
  t.FileText(c.m_strBusinessTelephoneNumber, ct.pszBusinessTelephoneNumber);
  t.FileText(c.m_strBusiness2TelephoneNumber, ct.pszBusiness2TelephoneNumber);
  t.FileText(c.m_strBusinessAddressPostOfficeBox, ct.pszBusinessAddressPostOfficeBox);
  t.FileText(c.m_strBusinessAddressPostalCode, ct.pszBusinessAddressPostalCode);
  t.FileText(c.m_strBusinessAddressStateOrProvince, ct.pszBusinessAddressStateOrProvince);
  t.FileText(c.m_strBusinessAddressStreet, ct.pszBusinessAddressStreet);
  t.FileText(c.m_strCallbackTelephoneNumber, ct.pszCallbackTelephoneNumber);
  t.FileText(c.m_strCarTelephoneNumber, ct.pszCarTelephoneNumber);
  t.FileText(c.m_strCompanyMainTelephoneNumber, ct.pszCompanyMainTelephoneNumber);
  t.FileText(c.m_strCompanyName, ct.pszCompanyName);
  t.FileText(c.m_strComputerNetworkName, ct.pszComputerNetworkName);
  t.FileText(c.m_strCustomerId, ct.pszCustomerId);
  t.FileText(c.m_strPostalAddress, ct.pszPostalAddress);
  t.FileText(c.m_strDepartmentName, ct.pszDepartmentName);
  t.FileText(c.m_strDisplayNamePrefix, ct.pszDisplayNamePrefix);
  t.FileText(c.m_strGivenName, ct.pszGivenName);
  t.FileText(c.m_strFlagRequest, ct.pszFlagRequest);
  t.FileText(c.m_strFreeBusyLocation, ct.pszFreeBusyLocation);
  t.FileText(c.m_strFtpSite, ct.pszFtpSite);
  t.FileText(c.m_strFileUnder, ct.pszFileUnder);
  c.m_nFileUnderId = ct.nFileUnderId;
  c.m_nHasPicture = ct.nHasPicture;
  c.m_nGender = ct.wGender;
  t.FileText(c.m_strGovernmentIdNumber, ct.pszGovernmentIdNumber);
}

// A contact's fields, from its hobbies on.
void FillContactFromHobbies(const TextCopier& t, const ContactRecord& ct, CurrentContactRecord& c) {
  t.FileText(c.m_strHobbies, ct.pszHobbies);
  t.FileText(c.m_strHomeAddress, ct.pszHomeAddress);
  t.FileText(c.m_strHomeAddressCity, ct.pszHomeAddressCity);
  t.FileText(c.m_strHomeAddressCountry, ct.pszHomeAddressCountry);
  t.FileText(c.m_strHomeFaxNumber, ct.pszHomeFaxNumber);
  t.FileText(c.m_strHomeTelephoneNumber, ct.pszHomeTelephoneNumber);
  t.FileText(c.m_strHome2TelephoneNumber, ct.pszHome2TelephoneNumber);
  t.FileText(c.m_strHomeAddressPostOfficeBox, ct.pszHomeAddressPostOfficeBox);
  t.FileText(c.m_strHomeAddressPostalCode, ct.pszHomeAddressPostalCode);
  t.FileText(c.m_strHomeAddressStateOrProvince, ct.pszHomeAddressStateOrProvince);
  t.FileText(c.m_strHomeAddressStreet, ct.pszHomeAddressStreet);
  t.FileText(c.m_strInitials, ct.pszInitials);
  t.FileText(c.m_strIsdnNumber, ct.pszIsdnNumber);
  t.FileText(c.m_strTitle, ct.pszTitle);
  t.FileText(c.m_strKeyword, ct.pszKeyword);
  t.FileText(c.m_strLanguage, ct.pszLanguage);
  t.FileText(c.m_strUserLocation, ct.pszUserLocation);
  c.m_bMailPermission = ct.bMailPermission;
  t.FileText(c.m_strManagerName, ct.pszManagerName);
  t.FileText(c.m_strMiddleName, ct.pszMiddleName);
  t.FileText(c.m_strMileage, ct.pszMileage);
  t.FileText(c.m_strMobileTelephoneNumber, ct.pszMobileTelephoneNumber);
  t.FileText(c.m_strNickname, ct.pszNickname);
  t.FileText(c.m_strOfficeLocation, ct.pszOfficeLocation);
  t.FileText(c.m_strOrganizationalIdNumber, ct.pszOrganizationalIdNumber);
  t.FileText(c.m_strOtherAddress, ct.pszOtherAddress);
  t.FileText(c.m_strOtherAddressCity, ct.pszOtherAddressCity);
  t.FileText(c.m_strOtherAddressCountry, ct.pszOtherAddressCountry);
  t.FileText(c.m_strOtherTelephoneNumber, ct.pszOtherTelephoneNumber);
  t.FileText(c.m_strOtherAddressPostOfficeBox, ct.pszOtherAddressPostOfficeBox);
  t.FileText(c.m_strOtherAddressPostalCode, ct.pszOtherAddressPostalCode);
  t.FileText(c.m_strOtherAddressStateOrProvince, ct.pszOtherAddressStateOrProvince);
  t.FileText(c.m_strOtherAddressStreet, ct.pszOtherAddressStreet);
  t.FileText(c.m_strPagerTelephoneNumber, ct.pszPagerTelephoneNumber);
  t.FileText(c.m_strPersonalHomePage, ct.pszPersonalHomePage);
  t.FileText(c.m_strReferredByName, ct.pszReferredByName);
  t.FileText(c.m_strPrimaryFaxNumber, ct.pszPrimaryFaxNumber);
  t.FileText(c.m_strPrimaryTelephoneNumber, ct.pszPrimaryTelephoneNumber);
  t.FileText(c.m_strProfession, ct.pszProfession);
  t.FileText(c.m_strRadioTelephoneNumber, ct.pszRadioTelephoneNumber);
  c.m_bSendRichInfo = ct.bSendRichInfo;
  t.FileText(c.m_strSpouseName, ct.pszSpouseName);
  t.FileText(c.m_strGeneration, ct.pszGeneration);
  t.FileText(c.m_strSurname, ct.pszSurname);
  t.FileText(c.m_strTelexNumber, ct.pszTelexNumber);
  t.FileText(c.m_strProp8011, ct.pszProp8011);
  t.FileText(c.m_strTtyTddPhoneNumber, ct.pszTtyTddPhoneNumber);
  t.FileText(c.m_strInstantMessagingAddress, ct.pszInstantMessagingAddress);
  c.m_nPostalAddressId = ct.nPostalAddressId;
  t.FileText(c.m_strProp800E, ct.pszProp800E);
  t.FileText(c.m_strEmail1DisplayName, ct.pszEmail1DisplayName);
  t.FileText(c.m_strEmail2DisplayName, ct.pszEmail2DisplayName);
  t.FileText(c.m_strEmail3DisplayName, ct.pszEmail3DisplayName);
  t.Time(c.m_ftWeddingAnniversary, ct.pftWeddingAnniversary);
  t.FileText(c.m_strChildrensNames, ct.pszChildrensNames);
  t.FileText(c.m_strContactUserField1, ct.pszContactUserField1);
  t.FileText(c.m_strContactUserField2, ct.pszContactUserField2);
  t.FileText(c.m_strContactUserField3, ct.pszContactUserField3);
  t.FileText(c.m_strContactUserField4, ct.pszContactUserField4);
  t.FileText(c.m_strYomiFirstName, ct.pszYomiFirstName);
  t.FileText(c.m_strYomiLastName, ct.pszYomiLastName);
  t.FileText(c.m_strYomiCompanyName, ct.pszYomiCompanyName);
  t.Hex(c.m_strProp8081, ct.pbProp8081, ct.cbProp8081);
  c.m_nProp8081Length = c.m_strProp8081.GetLength();
  t.Hex(c.m_strProp8091, ct.pbProp8091, ct.cbProp8091);
  c.m_nProp8091Length = c.m_strProp8091.GetLength();
  t.Hex(c.m_strProp80A1, ct.pbProp80A1, ct.cbProp80A1);
  c.m_nProp80A1Length = c.m_strProp80A1.GetLength();
  t.FileText(c.m_strUserCertificate, ct.pbUserCertificate);
  t.FileText(c.m_strHtml, ct.pszHtml);
  c.m_nDistributionListChecksum = ct.nDistributionListChecksum;
  t.FileText(c.m_strDistributionListName, ct.pszDistributionListName);
}

void FillContact(const TextCopier& t, const ContactRecord& ct, CurrentContactRecord& c) {
  FillContactToHobbies(t, ct, c);
  FillContactFromHobbies(t, ct, c);
}

// The message's envelope, body and flags.
void FillMessageFields(const TextCopier& t, const MessageRecord& msg, CurrentMessageRecord& m) {
  t.Time(m.m_ftMessageDeliveryTime, msg.pftMessageDeliveryTime);
  t.Time(m.m_ftDeferredDeliveryTime, msg.pftDeferredDeliveryTime);
  t.Time(m.m_ftDeferredSendTime, msg.pftDeferredSendTime);
  t.Time(m.m_ftExpiryTime, msg.pftExpiryTime);
  t.FileText(m.m_strInternetAccountName, msg.pszInternetAccountName);
  m.m_nAlternateRecipientAllowed = msg.nAlternateRecipientAllowed;
  if (msg.pbBody) m.m_strBody = filetext::DecodeAt(t.codePage, msg.pbBody, msg.BodyUtf16(t.fileUtf16));
  m.m_nBodyLength = m.m_strBody.GetLength();
  t.FileText(m.m_strDisplayCc, msg.pszDisplayCc);
  t.FileText(m.m_strDisplayBcc, msg.pszDisplayBcc);
  t.FileText(m.m_strMhsCommonName, msg.pszMhsCommonName);
  t.Counted(m.m_strConversationIndex, msg.pwszConversationIndexHex, msg.cbConversationIndexHex);
  m.m_nConversationIndexLength = m.m_strConversationIndex.GetLength();
  m.m_nInternetCodepage = msg.nInternetCodepage;
  m.m_bConversionProhibited = msg.bConversionProhibited;
  m.m_bDeleteAfterSubmit = msg.bDeleteAfterSubmit;
  m.m_bOriginatorDeliveryReportRequested = msg.bOriginatorDeliveryReportRequested;
  t.FileText(m.m_strProp6F04, msg.pbProp6F04);
  m.m_nProp6F04Length = m.m_strProp6F04.GetLength();
  t.FileText(m.m_strProp6F02, msg.pbProp6F02);
  m.m_nProp6F02Length = m.m_strProp6F02.GetLength();
  m.m_nMessageFlags = msg.nMessageFlags;
  t.FileText(m.m_strTransportMessageHeaders, msg.pszTransportMessageHeaders);
  t.Ansi(m.m_strHtml, msg.pbHtml);
  m.m_nHtmlLength = m.m_strHtml.GetLength();
  m.m_fImportanceSet = msg.fImportanceSet;
  m.m_nImportance = msg.nImportance;
  t.FileText(m.m_strInReplyToId, msg.pszInReplyToId);
  m.m_bMessageCcMe = msg.bMessageCcMe;
  m.m_bMessageRecipientMe = msg.bMessageRecipientMe;
  m.m_bMessageToMe = msg.bMessageToMe;
  t.FileText(m.m_strInternetMessageId, msg.pszInternetMessageId);
  m.m_nOriginalSensitivity = msg.nOriginalSensitivity;
  t.Ansi(m.m_strReceivedBySearchKey, msg.pbReceivedBySearchKey);
  t.Ansi(m.m_strReceivedRepresentingSearchKey, msg.pbReceivedRepresentingSearchKey);
  t.Ansi(m.m_strSentRepresentingSearchKey, msg.pbSentRepresentingSearchKey);
  t.FileText(m.m_strSentRepresentingName, msg.pszSentRepresentingName);
  t.Ansi(m.m_strSenderSearchKey, msg.pbSenderSearchKey);
  t.Hex(m.m_strSenderEntryId, msg.pbSenderEntryId, msg.cbSenderEntryId);
  m.m_nSenderEntryIdLength = m.m_strSenderEntryId.GetLength();
  t.Hex(m.m_strSentRepresentingEntryId, msg.pbSentRepresentingEntryId, msg.cbSentRepresentingEntryId);
  m.m_nSentRepresentingEntryIdLength = m.m_strSentRepresentingEntryId.GetLength();
  m.m_nPriority = msg.nPriority;
  t.FileText(m.m_strConversationTopic, msg.pszConversationTopic);
  m.m_bReadReceiptRequested = msg.bReadReceiptRequested;
  t.FileText(m.m_strReceivedByAddressType, msg.pszReceivedByAddressType);
  t.FileText(m.m_strReceivedRepresentingAddressType, msg.pszReceivedRepresentingAddressType);
  t.FileText(m.m_strReceivedRepresentingEmailAddress, msg.pszReceivedRepresentingEmailAddress);
  m.m_bReplyRequested = msg.bReplyRequested;
  t.FileText(m.m_strReplyRecipientNames, msg.pszReplyRecipientNames);
  t.FileText(m.m_strOriginalMessageId, msg.pszOriginalMessageId);
  t.FileText(m.m_strReceivedByName, msg.pszReceivedByName);
  t.Hex(m.m_strReceivedByEntryId, msg.pbReceivedByEntryId, msg.cbReceivedByEntryId);
  m.m_nReceivedByEntryIdLength = m.m_strReceivedByEntryId.GetLength();
  t.FileText(m.m_strReceivedRepresentingName, msg.pszReceivedRepresentingName);
  t.Hex(m.m_strReceivedRepresentingEntryId, msg.pbReceivedRepresentingEntryId, msg.cbReceivedRepresentingEntryId);
  m.m_nReceivedRepresentingEntryIdLength = m.m_strReceivedRepresentingEntryId.GetLength();
  m.m_nRtfSyncBodyCount = msg.nRtfSyncBodyCount;
  m.m_nRtfSyncBodyCrc = msg.nRtfSyncBodyCrc;
  t.FileText(m.m_strRtfSyncBodyTag, msg.pszRtfSyncBodyTag);
  m.m_pRtfCompressed = msg.pbRtfCompressed;
  t.FileText(m.m_strReportText, msg.pszReportText);
  m.m_bRtfInSync = msg.bRtfInSync;
  m.m_bConversationIndexTracking = msg.bConversationIndexTracking;
  m.m_nRtfSyncPrefixCount = msg.nRtfSyncPrefixCount;
  m.m_nRtfSyncTrailingCount = msg.nRtfSyncTrailingCount;
  m.m_bAgingDontAgeMe = msg.bAgingDontAgeMe;
  t.FileText(m.m_strSentRepresentingAddressType, msg.pszSentRepresentingAddressType);
  t.FileText(m.m_strSentRepresentingEmailAddress, msg.pszSentRepresentingEmailAddress);
  t.FileText(m.m_strSenderAddressType, msg.pszSenderAddressType);
  t.FileText(m.m_strSenderEmailAddress, msg.pszSenderEmailAddress);
  m.m_nSensitivity = msg.nSensitivity;
  t.Time(m.m_ftClientSubmitTime, msg.pftClientSubmitTime);
  t.FileText(m.m_strDisplayTo, msg.pszDisplayTo);
  t.FileText(m.m_strVerbResponse, msg.pszVerbResponse);
  t.Wide(m.m_strVotingOptions, msg.pwszVotingOptions);
}

// The fields of tasks, notes and feed items, kept with the message's.
void FillTaskNoteAndFeed(const TextCopier& t, const MessageRecord& msg, CurrentMessageRecord& m) {
  m.m_nFlagStatus = msg.nFlagStatus;
  t.FileText(m.m_strTaskOwner, msg.pszTaskOwner);
  t.FileText(m.m_strTaskAssigner, msg.pszTaskAssigner);
  t.Time(m.m_ftTaskStartDate, msg.pftTaskStartDate);
  t.Time(m.m_ftTaskDueDate, msg.pftTaskDueDate);
  t.Time(m.m_ftTaskDateCompleted, msg.pftTaskDateCompleted);
  t.FileText(m.m_strTaskRole, msg.pszTaskRole);
  m.m_fTaskStatusSet = msg.fTaskStatusSet;
  m.m_nTaskStatus = msg.nTaskStatus;
  m.m_nTeamTask = msg.nTeamTask;
  m.m_nTaskComplete = msg.nTaskComplete;
  m.m_nTaskActualEffort = msg.nTaskActualEffort;
  m.m_nTaskEstimatedEffort = msg.nTaskEstimatedEffort;
  m.m_nTaskAcceptanceState = msg.nTaskAcceptanceState;
  m.m_dPercentComplete = msg.dPercentComplete;
  t.Hex(m.m_strTaskGlobalId, msg.pbTaskGlobalId, msg.cbTaskGlobalId);
  m.m_nTaskGlobalIdLength = m.m_strTaskGlobalId.GetLength();
  m.m_nTaskOrdinal = msg.nTaskOrdinal;
  m.m_nTaskOwnership = msg.nTaskOwnership;
  m.m_nNoteColor = msg.nNoteColor;
  m.m_nNoteWidth = msg.nNoteWidth;
  m.m_nNoteHeight = msg.nNoteHeight;
  m.m_nNoteX = msg.nNoteX;
  m.m_nNoteY = msg.nNoteY;
  t.FileText(m.m_strPostRssChannelLink, msg.pszPostRssChannelLink);
  t.FileText(m.m_strPostRssItemLink, msg.pszPostRssItemLink);
  m.m_nPostRssItemHash = msg.nPostRssItemHash;
  t.FileText(m.m_strPostRssItemGuid, msg.pszPostRssItemGuid);
  t.FileText(m.m_strPostRssChannel, msg.pszPostRssChannel);
  t.FileText(m.m_strPostRssItemXml, msg.pszPostRssItemXml);
  t.FileText(m.m_strPostRssSubscription, msg.pszPostRssSubscription);
}

void FillMessage(const TextCopier& t, const MessageRecord& msg, CurrentMessageRecord& m) {
  FillMessageFields(t, msg, m);
  FillTaskNoteAndFeed(t, msg, m);
  if (const SubjectRecord* s = msg.pSubject) {
    m.m_subject.m_nPrefixMarker = s->nPrefixMarker;
    m.m_subject.m_nPrefixLength = s->nPrefixLength;
    t.FileText(m.m_subject.m_strText, s->pszText);
  }
}

void FillJournal(const TextCopier& t, const JournalRecord& jr, CurrentJournalRecord& j) {
  t.Time(j.m_ftLogEnd, jr.pftLogEnd);
  t.Time(j.m_ftLogStart, jr.pftLogStart);
  t.FileText(j.m_strLogType, jr.pszLogType);
  j.m_nLogDuration = jr.nLogDuration;
  j.m_bLogDocumentSaved = jr.bLogDocumentSaved;
  j.m_bLogDocumentRouted = jr.bLogDocumentRouted;
  j.m_bLogDocumentPrinted = jr.bLogDocumentPrinted;
  j.m_bLogDocumentPosted = jr.bLogDocumentPosted;
}
}  // namespace

int PstClass::ResetCurrentItem() {
  if (!m_currentItem) m_currentItem = std::make_shared<CurrentItemRecord>();
  // Nothing writes the received-by address; it keeps what it holds.
  CString receivedByEmail = m_currentItem->m_message.m_strReceivedByEmailAddress;
  *m_currentItem = CurrentItemRecord();
  m_currentItem->m_message.m_strReceivedByEmailAddress = receivedByEmail;
  m_currentItem->m_message.m_nImportance = 1;  // normal
  return 1;
}

void PstClass::FillCurrentItem(const ItemRecord* src, bool fileUtf16) {
  CurrentItemRecord& d = *m_currentItem;
  const ItemRecord& item = *src;
  const TextCopier t{fileUtf16, item.nCodePage};
  if (const AppointmentRecord* p = item.pAppointment) FillAppointment(t, *p, d.m_appointment);
  t.FileText(d.m_strMessageClass, item.pszMessageClass);
  d.m_contact.m_pAttachments = item.pAttachments;
  d.m_contact.m_pCurAttachment = item.pCurAttachment;
  t.FileText(d.m_strComment, item.pszComment);
  t.FileText(d.m_strCompanies, item.pszCompanies);
  if (const ContactRecord* p = item.pContact) FillContact(t, *p, d.m_contact);
  t.FileText(d.m_strContactLinkName, item.pszContactLinkName);
  t.Time(d.m_ftCreationTime, item.pftCreationTime);
  d.m_pDistListMembers = item.pDistListMembers;
  if (const MessageRecord* p = item.pMessage) FillMessage(t, *p, d.m_message);
  t.Counted(d.m_strEntryId, item.pwszEntryIdHex, item.cbEntryIdHex);
  d.m_nEntryIdLength = d.m_strEntryId.GetLength();
  d.m_message.m_pFolderCounts = item.pFolderCounts;
  d.m_pMultiStrings = item.pMultiStrings;
  if (const JournalRecord* p = item.pJournal) FillJournal(t, *p, d.m_journal);
  d.m_pContactNames = item.pContactNames;
  d.m_contact.m_pStore = item.pStore;
  t.Time(d.m_ftLastModificationTime, item.pftLastModificationTime);
  t.RecordKey(d.m_strRecordKey, item.pbRecordKey, item.cbRecordKey);
  d.m_nRecordKeyLength = d.m_strRecordKey.GetLength();
  t.FileText(d.m_strCurrentVersionName, item.pszCurrentVersionName);
  d.m_nKind = item.nKind;
  d.m_nMessageSize = item.nMessageSize;
  d.m_bResponseRequested = item.bResponseRequested;
  d.m_nRecurring = item.nRecurring;
  d.m_bRecipientReassignmentProhibited = item.bRecipientReassignmentProhibited;
}
int PstClass::SetCurrentItem(ItemRecord* item) {
  ResetCurrentItem();
  if (!item) return 1;
  if (!IsAnsi()) {
    FillCurrentItem(item, true);
    return 1;
  }
  try {
    FillCurrentItem(item, false);
  } catch (const CFileException&) {
    // What was filled before stays.
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}
