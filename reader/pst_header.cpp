// File header, format and encoding detection.
#include <cstring>
#include <memory>
#include <vector>
#include <new>

#include "reader/byte_view.h"
#include "reader/format.h"
#include "reader/pst_class.h"
#include "reader/pst_crypt.h"
#include "reader/pst_scan.h"

using pstscan::ComputeSig;

namespace {

// The page layout a header's wVer gives into fourKPages; below 21 it is left as it was.
void SetPageLayout(BYTE& fourKPages, WORD wVer) {
  if (wVer >= 36)
    fourKPages = 1;
  else if (wVer >= 21)
    fourKPages = 0;
}

// The first p where the AMap, PMap and B-tree page words follow each other 512 bytes
// apart; words that run past the searched bytes do not match.
bool FindSignatures(const ByteView& bytes, UINT64 limit, UINT64* found) {
  for (UINT64 p = 0; p < limit; ++p) {
    auto w = bytes.U16(p);
    if (!w || *w != kAMapWord) continue;
    auto w2 = bytes.U16(p + 0x200);
    if (!w2 || *w2 != kPMapWord) continue;
    auto w3 = bytes.U16(p + 0x400);
    if (w3 && (*w3 == kBbtWord || *w3 == kNbtWord)) {
      *found = p;
      return true;
    }
  }
  return false;
}
}  // namespace

UINT64 PstClass::LocateHeader() {
  const UINT64 at = HeaderOffset();
  if (at == 0) return 0;
  // A file displaced as a whole carries its header at the factor; one whose pages alone
  // moved keeps it at 0.
  BYTE magic[4];
  if (ReadAt(at, magic, sizeof magic) == sizeof magic && le::Get32(magic) == kPstMagic) return at;
  return 0;
}

int PstClass::ReadHeader(BYTE encryption) {
  try {
    // A file too short to hold the whole header is no PST file, whatever its first bytes.
    if (ReadAt(LocateHeader(), m_header.rgb, HEADER::kSize) < HEADER::kSize) return 0;
    if (m_header.dwMagic() != kPstMagic) return 0;
    m_header.SetCryptMethod(encryption);
    WORD ver = m_header.wVer();
    if (ver >= 36 || encryption == ENCRYPTION_DEFLECT)
      m_b4KPages = 1;
    else if (ver >= 21)
      m_b4KPages = 0;
    return 1;
  } catch (const CFileException&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int Pst32Class::ReadHeader(BYTE encryption) {
  try {
    if (ReadAt(LocateHeader(), m_header32.rgb, HEADER32::kSize) < HEADER32::kSize) return 0;
    if (m_header32.dwMagic() != kPstMagic) return 0;
    // Block reads of both readers take the encoding from the Unicode header member.
    m_header.SetCryptMethod(encryption);
    return 1;
  } catch (const CFileException&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int PstClass::CheckHeader() {
  try {
    UINT got = ReadAt(HeaderOffset(), m_header.rgb, HEADER::kSize);
    SetPageLayout(m_b4KPages, m_header.wVer());
    if (got == HEADER::kSize && m_header.dwMagic() == kPstMagic) return 1;
    // No header at the start: a damaged file may still say what it is.
    return HeaderOffset() == 0 && DetectDamagedLayout() ? 1 : 0;
  } catch (const CFileException&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

bool PstClass::DetectDamagedLayout() {
  const UINT64 fileSize = m_filePst.GetLength();
  const UINT64 span = fileSize < kFrontSearchSpan ? fileSize : kFrontSearchSpan;
  std::unique_ptr<BYTE[]> buf(new (std::nothrow) BYTE[span ? span : 1]);
  if (!buf) return false;
  const ByteView bytes(buf.get(), ReadAt(0, buf.get(), static_cast<UINT>(span)));

  // The header further on: the magic with a version the format knows behind it.
  for (UINT64 h = 1; h + HEADER::kSize <= bytes.size(); ++h) {
    if (bytes.U32(h).value_or(0) != kPstMagic) continue;
    const WORD ver = bytes.U16(h + 10).value_or(0);
    if (ver != 14 && ver != 15 && ver != 23 && ver != 36 && ver != 37) continue;
    // A file's own header has its first AMap page behind it where the format puts it; a
    // PST file stored inside this one (an attachment) does not sit at such a place.
    const UINT64 amapWord = ver <= 15 ? 0x45F4 : ver == 23 ? 0x45F0 : 0x22FE8;
    if (h + amapWord + 2 > bytes.size() || bytes.U16(h + amapWord).value_or(0) != kAMapWord) continue;
    std::memcpy(m_header.rgb, bytes.data() + h, HEADER::kSize);
    SetPageLayout(m_b4KPages, ver);
    m_nAdjustmentFactor = static_cast<INT64>(h);
    m_nDamagedVersion = (ver == 14 || ver == 15) ? PST_VERSION_ANSI : PST_VERSION_UNICODE;
    m_nDamagedEncryption = 4;
    return true;
  }

  // No header: 4 KB pages show a density list and an AMap page 4 KB apart, or an AMap
  // page (at 0x22000 or 0x4400 as the file's structures give it) followed by B-tree pages
  // whose trailers check out at the factor that this makes.
  auto fourK = [&](INT64 factor) {
    m_b4KPages = 1;
    m_nAdjustmentFactor = factor;
    m_nDamagedVersion = PST_VERSION_UNICODE;
    m_nDamagedEncryption = ENCRYPTION_DEFLECT;
    return true;
  };
  // Tried when no 512-byte layout shows.
  auto fourKByBTree = [&]() {
    for (UINT64 p = 0; p + 0x1002 <= bytes.size(); ++p) {
      if (bytes.U16(p).value_or(0) == kDListWord && bytes.U16(p + 0x1000).value_or(0) == kAMapWord)
        return fourK(static_cast<INT64>(p) - 0x21FE8);
    }
    for (UINT64 p = 0xFE8; p + 0x1002 <= bytes.size(); ++p) {
      if (bytes.U16(p).value_or(0) != kAMapWord) continue;
      for (INT64 expected : {INT64{0x22FE8}, INT64{0x4400 + 0xFE8}}) {
        const INT64 factor = static_cast<INT64>(p) - expected;
        for (UINT64 w = p + 0x1000; w + 16 <= bytes.size() && w < p + 0x100000; w += 0x1000) {
          const WORD type = bytes.U16(w).value_or(0);
          if (type != kBbtWord && type != kNbtWord) continue;
          const UINT64 logical = w - 0xFE8 - static_cast<UINT64>(factor);
          if (bytes.U16(w + 2).value_or(0) == ComputeSig(logical, bytes.U64(w + 8).value_or(0))) return fourK(factor);
        }
      }
    }
    return false;
  };
  // 512-byte pages: the first AMap page (0x4400 as the file's structures give it) fixes
  // the factor of each layout; the layout whose trailers check out at that factor wins.
  // The first AMap page with its PMap behind it; the B-tree page that follows them in a
  // sound file may be lost. An earlier AMap may be damaged too: the factors that make this
  // page one of the later AMaps (253,952 bytes apart) are tried as well.
  UINT64 p = 0;
  bool found = false;
  for (; p + 0x202 <= bytes.size() && !found; ++p)
    found = bytes.U16(p).value_or(0) == kAMapWord && bytes.U16(p + 0x200).value_or(0) == kPMapWord;
  if (!found) return fourKByBTree();
  --p;
  struct Layout {
    int version;
    INT64 factor;
    size_t pageTrailer, pageBid, idSize, blockTrailer, blockBid;
    size_t votes = 0;
    size_t encodings[3] = {0, 0, 0};
  };
  std::vector<Layout> layouts;
  constexpr INT64 kAMapSpan = 253952;
  for (INT64 k = 0; static_cast<INT64>(p) - 0x45F0 - k * kAMapSpan + 0x4400 >= 0; ++k) {
    layouts.push_back({PST_VERSION_UNICODE, static_cast<INT64>(p) - 0x45F0 - k * kAMapSpan, 0x1F0, 8, 8, 16, 8});
    layouts.push_back({PST_VERSION_ANSI, static_cast<INT64>(p) - 0x45F4 - k * kAMapSpan, 0x1F4, 4, 4, 12, 4});
  }
  auto id = [&](size_t at, size_t width) -> UINT64 {
    return width == 8 ? bytes.U64(at).value_or(0) : bytes.U32(at).value_or(0);
  };
  for (Layout& l : layouts) {
    // Both grids start at the first AMap page: pages every 512 bytes, blocks every 64.
    const INT64 first = l.factor + 0x4400;
    if (first < 0) continue;
    for (UINT64 q = static_cast<UINT64>(first) + 64; q <= bytes.size(); q += 64) {
      const UINT64 logical = q - static_cast<UINT64>(l.factor);
      if (logical % 512 == 0) {
        const size_t t = static_cast<size_t>(q - 512 + l.pageTrailer);
        const BYTE type = bytes.U8(t).value_or(0);
        if ((type == 0x80 || type == 0x81) && bytes.U8(t + 1).value_or(0) == type &&
            bytes.U16(t + 2).value_or(0) == ComputeSig(logical - 512, id(t + l.pageBid, l.idSize)))
          ++l.votes;
      }
      const size_t t = static_cast<size_t>(q - l.blockTrailer);
      const WORD cb = bytes.U16(t).value_or(0);
      const UINT64 bid = id(t + l.blockBid, l.idSize);
      if (cb == 0 || cb > 8192 - l.blockTrailer || bid == 0) continue;
      UINT64 alloc = cb + (64 - cb % 64);
      if (alloc - cb < l.blockTrailer) alloc += 64;
      if (alloc > q - static_cast<UINT64>(first)) continue;
      const UINT64 start = q - alloc;
      if (bytes.U16(t + 2).value_or(0) != ComputeSig(start - static_cast<UINT64>(l.factor), bid)) continue;
      ++l.votes;
      // A heap block's third byte is bSig 0xEC once decoded; its fourth names the client.
      if ((bid & 2) != 0 || cb < 4) continue;
      for (BYTE enc = ENCRYPTION_NONE; enc <= ENCRYPTION_HIGH; ++enc) {
        BYTE head[4];
        std::memcpy(head, bytes.data() + start, sizeof head);
        if (enc == ENCRYPTION_COMPRESSIBLE) pstcrypt::PermuteDecode(head, sizeof head);
        if (enc == ENCRYPTION_HIGH) pstcrypt::CyclicDecode(head, sizeof head, static_cast<uint32_t>(bid));
        if (head[2] == 0xEC && (head[3] == 0xBC || head[3] == 0x7C || head[3] == 0xB5)) ++l.encodings[enc];
      }
    }
  }
  size_t bestLayout = 0;
  for (size_t k = 1; k < layouts.size(); ++k)
    if (layouts[k].votes > layouts[bestLayout].votes) bestLayout = k;
  if (layouts.empty() || layouts[bestLayout].votes == 0) return fourKByBTree();
  const Layout& l = layouts[bestLayout];
  m_b4KPages = 0;
  m_nAdjustmentFactor = l.factor;
  m_nDamagedVersion = l.version;
  m_nDamagedEncryption = 4;
  size_t best = 0;
  for (BYTE enc = ENCRYPTION_NONE; enc <= ENCRYPTION_HIGH; ++enc)
    if (l.encodings[enc] > best) {
      best = l.encodings[enc];
      m_nDamagedEncryption = enc;
    }
  // No heap seen: the encoding stays unknown, the format is still right.
  if (best == 0) m_nDamagedEncryption = 5;
  return true;
}

int PstClass::DetectFileVersion() {
  if (m_nDamagedVersion >= PST_VERSION_UNKNOWN) return m_nDamagedVersion;
  try {
    if (ReadAt(0, m_header.rgb, HEADER::kSize) < HEADER::kSize) return PST_VERSION_UNKNOWN;
    if (m_header.dwMagic() != kPstMagic) return PST_VERSION_UNKNOWN;

    const UINT64 fileSize = m_filePst.GetLength();
    const BYTE verByte = m_header.rgb[10];
    const WORD wVer = m_header.wVer();
    auto wordAt = [&](UINT64 off) -> int {
      if (off + 2 > fileSize) return -1;
      BYTE w[2];
      if (ReadAt(off, w, 2) != 2) return -1;
      return le::Get16(w);
    };
    if (verByte == 14) {
      if (wordAt(0x45F4) == kAMapWord && wordAt(0x47F4) == kPMapWord) return PST_VERSION_ANSI;
    } else if (wordAt(0x45F0) == kAMapWord && wordAt(0x47F0) == kPMapWord) {
      return PST_VERSION_UNICODE;
    }

    // The pages are not where the format puts them: search for the first AMap, PMap and
    // B-tree page in a row. Only the first 5 MB are searched.
    const UINT64 span = fileSize < kFrontSearchSpan ? fileSize : kFrontSearchSpan;
    std::unique_ptr<BYTE[]> buf(new (std::nothrow) BYTE[span ? span : 1]);
    if (!buf) return PST_VERSION_UNKNOWN;
    UINT got = ReadAt(0, buf.get(), static_cast<UINT>(span));
    ByteView bytes(buf.get(), got);
    const UINT64 limit = fileSize < kFrontSearchSpan ? fileSize : kFrontSearchSpan - 0x400;
    UINT64 p = 0;
    if (!FindSignatures(bytes, limit, &p)) return PST_VERSION_UNICODE;

    const INT64 base = static_cast<INT64>(p) - ((wVer == 14 || wVer == 15) ? 0x45F4 : 0x45F0);
    m_nAdjustmentFactor = base;
    if (base == 4) {
      // The words sit at the ANSI positions of a sound file.
      m_nAdjustmentFactor = 0;
      return PST_VERSION_ANSI;
    }
    if (base <= 0) return (verByte == 14 || verByte == 15) ? PST_VERSION_ANSI : PST_VERSION_UNICODE;
    return PST_VERSION_UNKNOWN;
  } catch (const CFileException&) {
    return PST_VERSION_UNKNOWN;
  } catch (const std::bad_alloc&) {
    return PST_VERSION_UNKNOWN;
  }
}

BYTE PstClass::DetectEncryption(int version) {
  // Without a header the heaps decided; 5 is no encoding at all.
  if (m_nDamagedVersion >= PST_VERSION_UNKNOWN && m_nDamagedEncryption != 4)
    return m_nDamagedEncryption == 5 ? 4 : m_nDamagedEncryption;
  const UINT64 at = HeaderOffset();
  if (version == PST_VERSION_UNICODE) {
    ReadAt(at, m_header.rgb, HEADER::kSize);
    if (m_header.wVer() >= 36) return ENCRYPTION_DEFLECT;
    return m_header.bCryptMethod();
  }
  if (version == PST_VERSION_ANSI) {
    BYTE local[HEADER32::kSize];
    ReadAt(at, local, sizeof local);
    m_header.SetCryptMethod(local[461]);
    return local[461];
  }
  return 4;
}
