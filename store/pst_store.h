// The readers the program constructs: the reader's class with its item and export slots
// filled with the bodies that items/ and export/ give them.
#pragma once
#include <memory>

#include "reader/pst_class.h"

// Base is PstClass or Pst32Class; each slot calls Base's own body.
template <class Base>
class PstStore : public Base {
 public:
  PstStore();

  CString SaveMessageAsEml(ItemRecord* item, CString path, UINT64 nid, UINT64 number, CString folder) override;
  CString SaveContactAsVcf(ItemRecord* item, CString path) override;
  CString SaveAppointmentAsIcs(ItemRecord* item, CString path) override;
  int SaveBodyAsText(ItemRecord* item, CString path) override;
  int SetCurrentItem(ItemRecord* item) override;
  CString SaveMessageAsMime(ItemRecord* item, CString path, UINT64 nid) override;
};

extern template class PstStore<PstClass>;
extern template class PstStore<Pst32Class>;

// A new reader: the ANSI one (a Pst32Class) or the Unicode one.
std::unique_ptr<PstClass> MakePstReader(bool ansi);
