// The list-row summary of a message: what the message grid shows and the message search
// matches, as ready-made text.
#pragma once
#include "platform/cstring.h"
#include "platform/types.h"

struct ItemSummary {
  CString m_strDisplayTo;
  CString m_strSender;
  CString m_strSubject;
  BYTE m_bHasAttachments = 0;
  CString m_strMessageClass;
  CString m_strImportance;
  CString m_strCreationTime;
  CString m_strModificationTime;
  CString m_strDeliveryTime;
  CString m_strSubmitTime;
  CString m_strFlags;
  // The summary's own reads met damaged data of the item (a failed block check, a block or
  // subnode list lost): its row is marked before the item is loaded.
  bool m_bDamaged = false;
  // A text value was longer than a row shows and was read only in part: its text ends in
  // an ellipsis.
  bool m_bValueCut = false;

  ItemSummary() = default;
  // Empties the ten texts and clears the attachment, damage and cut flags.
  void Reset();
  // The texts of a summary that could not be read.
  void SetFallback();
};
