// The adjustment factor: how far a file's pages lie from where its own structures say.
// Found from the allocation-map pages that MS-PST puts at fixed offsets.
#include <memory>
#include <new>

#include "reader/format.h"
#include "reader/pst_scan.h"

using namespace pstlayout;
using namespace pstscan;

namespace {

// The pattern each layout is found by. The first word's page and the page after it sit
// `spacing` apart; `selfPage` is the page whose trailer records its own offset as BID
// (AMap and PMap pages do, with a zero wSig), which is what makes a match sound: stray
// bytes that happen to look like page types do not also name the offset they belong at.
template <class L>
struct Pattern {
  static constexpr UINT64 kSpacing = L::kPageSize;
  static constexpr WORD kFirst = L::k4K ? kDListWord : kAMapWord;
  static constexpr WORD kSecond = L::k4K ? kAMapWord : kPMapWord;
  // Page offsets of the two pages in a sound file.
  static constexpr UINT64 kFirstPage = L::k4K ? 0x21000 : 0x4400;
  static constexpr UINT64 kSecondPage = kFirstPage + kSpacing;
  // File offset of the first word in a sound file.
  static constexpr UINT64 kExpected = kFirstPage + Trailers<L>::kPageTrailerAt;
};

// Does the trailer whose ptype lies at `at` belong to a map page written at `page`?
template <class L>
bool MapTrailer(const ByteView& v, size_t at, WORD word, UINT64 page) {
  using T = Trailers<L>;
  const size_t shift = T::kPageBidAt - T::kPageTrailerAt;
  auto w = v.U16(at);
  auto sig = v.U16(at + 2);
  auto bid = Id(v, at + shift, L::kIdSize);
  return w && *w == word && sig && *sig == 0 && bid && *bid == page;
}

// A match at window offset o: both map pages, each recording its own sound offset. The
// density-list page of the 4 KB layout records no offset; its word alone is checked.
template <class L>
bool Matches(const ByteView& v, size_t o) {
  using P = Pattern<L>;
  auto first = v.U16(o);
  if (!first || *first != P::kFirst) return false;
  if (L::k4K) return MapTrailer<L>(v, o + P::kSpacing, P::kSecond, P::kSecondPage);
  return MapTrailer<L>(v, o, P::kFirst, P::kFirstPage) && MapTrailer<L>(v, o + P::kSpacing, P::kSecond, P::kSecondPage);
}

}  // namespace

template <class L>
INT64 PstClass::FindAdjustmentFactorOf() {
  using P = Pattern<L>;
  try {
    const UINT64 length = m_filePst.GetLength();
    // Room for the whole pattern behind the last candidate.
    const UINT64 tail = P::kSpacing + Trailers<L>::kPageBidAt - Trailers<L>::kPageTrailerAt + 8;
    const UINT64 span = length < kFrontSearchSpan + tail ? length : kFrontSearchSpan + tail;
    std::unique_ptr<BYTE[]> buf(new (std::nothrow) BYTE[span ? span : 1]);
    if (!buf) return m_nAdjustmentFactor;
    const UINT got = ReadAt(0, buf.get(), static_cast<UINT>(span));
    const ByteView v(buf.get(), got);
    // The sound position first, so a sound file never takes a stray match before it.
    if (Matches<L>(v, P::kExpected)) {
      m_nAdjustmentFactor = 0;
      return 0;
    }
    const UINT64 last = got < kFrontSearchSpan ? got : kFrontSearchSpan;
    for (UINT64 o = 0; o < last; ++o) {
      if ((o & 0xFFFF) == 0 && !Running()) break;
      if (buf[o] != static_cast<BYTE>(P::kFirst) || !Matches<L>(v, static_cast<size_t>(o))) continue;
      m_nAdjustmentFactor = static_cast<INT64>(o) - static_cast<INT64>(P::kExpected);
      break;
    }
    return m_nAdjustmentFactor;
  } catch (const CFileException&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

INT64 PstClass::FindAdjustmentFactor() {
  return m_nEncryption == ENCRYPTION_DEFLECT ? FindAdjustmentFactorOf<Unicode4K>()
                                             : FindAdjustmentFactorOf<Unicode512>();
}

INT64 Pst32Class::FindAdjustmentFactor() { return FindAdjustmentFactorOf<Ansi>(); }

template INT64 PstClass::FindAdjustmentFactorOf<Unicode512>();
template INT64 PstClass::FindAdjustmentFactorOf<Ansi>();
