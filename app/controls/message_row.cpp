/*
 * Fills the column and item-type tables declared in the header and turns an ItemSummary into a
 * MessageRow. MakeMessageRow asks FindItemType for the item-type cell and its picture and
 * ImportanceImage for the serial cell's picture, and copies the sender, subject and delivery time
 * as they are.
 */
#include "app/controls/message_row.h"

#include "reader/item_summary.h"

// One entry per GridColumn, in enum order; the third value indexes the header image strip, and
// only From, Subject and Date/Time get a filter field.
const GridColumnSpec kGridColumns[kGridColumnCount] = {
    {"S.No.", 64, 1, false}, {"Item Type", 96, 0, false}, {"Attachment", 96, 2, false},
    {"From", 150, -1, true}, {"Subject", 200, -1, true},  {"Date/Time", 200, -1, true},
};

// Searched in table order by FindItemType; the images are cells of the cell image strip, and none
// of them falls on the importance or attachment cells (53 to 58).
const ItemTypeEntry kItemTypes[kItemTypeCount] = {
    {"IPM.Task", "Task", 0},
    {"IPM.TaskRequest.Update", "Task", 1},
    {"IPM.TaskRequest", "Task", 2},
    {"IPM.TaskRequest.Decline", "Task", 3},
    {"IPM.TaskRequest.Accept", "Task", 4},
    {"IPM.TaskRequest.*", "Task", 5},
    {"IPM.StickyNote", "Email", 7},
    {"IPM.Activity", "Journal", 8},
    {"IPM.DistList", "Email", 9},
    {"IPM.Contact", "Contact", 10},
    {"IPM.Schedule.Meeting", "Calendar", 11},
    {"IPM.Schedule.Meeting.Notification", "Calendar", 12},
    {"IPM.Schedule.Meeting.Resp.*", "Calendar", 13},
    {"IPM.Schedule.Meeting.Resp.Tent", "Calendar", 14},
    {"IPM.Schedule.Meeting.Resp.Pos", "Calendar", 15},
    {"IPM.Schedule.Meeting.Resp.Neg", "Calendar", 16},
    {"IPM.Schedule.Meeting.Request", "Calendar", 17},
    {"IPM.Schedule.Meeting.Canceled", "Calendar", 18},
    {"IPM.Schedule.Meeting.*", "Calendar", 19},
    {"IPM.Appointment", "Calendar", 20},
    {"IPM.Note.my custem email", "Email", 22},
    {"IPM.Sharing.*", "Email", 23},
    {"IPM.Sharing", "Email", 24},
    {"IPM.Document", "Email", 25},
    {"IPM.OLE.Class", "Email", 26},
    {"IPM.Outlook.Recall", "Email", 27},
    {"IPM.Remote", "Email", 28},
    {"IPM.Resend", "Email", 29},
    {"IPM.Note.SMIME.MultipartSigned", "Email", 30},
    {"IPM.Note.SMIME", "Email", 31},
    {"IPM.Note.Mobile.MMS", "Email", 32},
    {"IPM.Note.Mobile.SMS", "Email", 33},
    {"IPM.Note.Microsoft.Fax", "Email", 34},
    {"IPM.Note.Microsoft.Voicemail", "Email", 35},
    {"IPM.Note", "Email", 38},
    {"", "Email", 38},
    {"IPM.Note.Secure.Sign", "Email", 39},
    {"IPM.Note.Secure", "Email", 40},
    {"IPM.Report", "Email", 41},
    {"IPM.Note.Rules.ReplyTemplate.Microsoft", "Email", 42},
    {"IPM.Recall.Report", "Email", 43},
    {"IPM.Note.Rules.Oof.Template.Microsoft", "Email", 44},
    {"IPM.Note.IMC.Notification", "Email", 45},
    {"IPM", "Email", 46},
    {"IPM.Post", "Email", 47},
    {"REPORT.IPM.*", "Email", 48},
    {"IPM.Post.Rss", "Email", 49},
};

// Walks the whole table on each call, so a miss costs all 47 case-ignoring comparisons; the first
// entry that matches wins.
const ItemTypeEntry* FindItemType(const CString& messageClass) {
  for (const ItemTypeEntry& e : kItemTypes)
    if (messageClass.CompareNoCase(CString(e.messageClass)) == 0) return &e;
  return nullptr;
}

// An empty or unknown value, such as "Hi", falls through to the other-importance picture.
int ImportanceImage(const CString& importance) {
  if (importance.CompareNoCase(CString("High")) == 0) return kImageHighImportance;
  if (importance.CompareNoCase(CString("Normal")) == 0) return kImageNormalImportance;
  return kImageOtherImportance;
}

MessageRow MakeMessageRow(const ItemSummary& summary, long long serial, DWORD data) {
  MessageRow row;
  row.data = data;
  // The serial is written in decimal, so 42 gives "42"; this column also carries the importance
  // picture.
  row.cells[kColSerial].Format("%lld", serial);
  row.images[kColSerial] = ImportanceImage(summary.m_strImportance);
  // An unknown class leaves the item-type cell empty with image -1, the MessageRow default; a
  // summary without attachments leaves the attachment column blank the same way.
  if (const ItemTypeEntry* type = FindItemType(summary.m_strMessageClass)) {
    row.cells[kColItemType] = CString(type->typeText);
    row.images[kColItemType] = type->image;
  }
  if (summary.m_bHasAttachments) {
    row.cells[kColAttachment] = CString("Yes");
    row.images[kColAttachment] = kImageAttachment;
  }
  row.cells[kColFrom] = summary.m_strSender;
  row.cells[kColSubject] = summary.m_strSubject;
  row.cells[kColDateTime] = summary.m_strDeliveryTime;
  row.damaged = summary.m_bDamaged;
  return row;
}
