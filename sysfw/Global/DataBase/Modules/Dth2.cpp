// The parameter image: default image, checks, migration and load.
#include "Global/DataBase/Modules/Dth2.h"

#include <cstring>

namespace sysfw {

namespace {

UNS16 Rd16(const UNS08* p) { return static_cast<UNS16>(p[0] | (p[1] << 8)); }
UNS32 Rd32(const UNS08* p) { return UNS32(p[0]) | (UNS32(p[1]) << 8) | (UNS32(p[2]) << 16) | (UNS32(p[3]) << 24); }
void Wr16(UNS08* p, UNS16 v) {
  p[0] = UNS08(v);
  p[1] = UNS08(v >> 8);
}
void Wr32(UNS08* p, UNS32 v) {
  for (int i = 0; i < 4; ++i) p[i] = UNS08(v >> (8 * i));
}

// A stored scalar is the whole 32-bit value; a 2-byte parameter holds its
// value sign- or zero-extended, so a slot written by any generation reads
// back the same.
SGN32 Widen(const NORMBLK& nb, UNS32 raw) {
  if (nb.sl_attribut.b_laenge() != LAENGE_2) return static_cast<SGN32>(raw);
  return nb.sl_attribut.b_typ() == TYP_SIGNED ? SGN32(SGN16(raw & 0xFFFFu)) : SGN32(raw & 0xFFFFu);
}

// Static room for the RAM copies of the stored lists: they never need more
// than the value area they come from.
alignas(4) UNS08 ubDthListArena[DTH_IMAGE_BYTES - DTH_VALUE_START];
UNS32 ulDthListUsed;

void* ArenaTake(UNS32 bytes) {
  bytes = (bytes + 3u) & ~3u;
  if (ulDthListUsed + bytes > sizeof(ubDthListArena)) return nullptr;
  void* p = ubDthListArena + ulDthListUsed;
  ulDthListUsed += bytes;
  return p;
}

ST_DB_VERW Entry(const UNS08* img, UNS32 k) {
  const UNS08* p = img + DTH_DIR_START + 12 * k;
  return {Rd32(p), Rd16(p + 4), Rd16(p + 6), Rd32(p + 8)};
}

}  // namespace

UNS32 DthGetListLen(const UN_PARAMETER_NR* punNr, UNS16 uwParameterTyp) {
  return uwParameterTyp == 0 ? DthListMaxLen(punNr->ulIdNr) : 0;
}

bool DthIsStored(const NORMBLK& nb) {
  const UNS32 t = nb.st_manag.b_idtyp();
  return t == IDTYP_RAM || (t == IDTYP_RAM_LISTE && nb.st_manag.b_schreiben());
}

UNS32 DthStoredBytes(UNS32 ulIdNr, const NORMBLK& nb) {
  const UNS32 sets = DthSetCount(nb);
  return nb.st_manag.b_idtyp() == IDTYP_RAM ? 4u * sets : UNS32(DthListMaxLen(ulIdNr)) * sets;
}

SGN16 iDbPrepareInitFor(const ST_DTH_VARIANT& v, UNS16 uwSignification, UNS08* pubBuf, UNS32 ulSize) {
  std::memset(pubBuf, 0, ulSize);
  const LISTE_2B& l = *v.pstParameterListe;
  const UNS32 n = DthParameterCount(l);
  UNS32 count = 0, off = DTH_VALUE_START;
  for (UNS32 i = 0; i < n; ++i) {
    const NORMBLK& nb = v.pstNormBlk[i];
    if (!DthIsStored(nb)) continue;
    const UNS32 id = l.uw_listele[i];
    const UNS32 sets = DthSetCount(nb);
    const UNS32 bytes = DthStoredBytes(id, nb);
    if (nb.st_manag.b_idtyp() == IDTYP_RAM_LISTE && DthListMaxLen(id) == 0) return -17;
    if (off + bytes > ulSize || DTH_DIR_START + 12 * (count + 1) > DTH_VALUE_START) return -10;
    UNS08* e = pubBuf + DTH_DIR_START + 12 * count;
    Wr32(e, id);
    Wr32(e + 8, off);
    if (nb.st_manag.b_idtyp() == IDTYP_RAM) {
      const SGN32 def = Widen(nb, static_cast<UNS32>(nb.u_dat.sl_datum));
      for (UNS32 s = 0; s < sets; ++s) Wr32(pubBuf + off + 4 * s, static_cast<UNS32>(def));
      // The bus address defaults to 1 for the first set and 0 for the second.
      if (id == IdP(1255) && sets == 4) {
        Wr32(pubBuf + off, 1);
        Wr32(pubBuf + off + 4, 0);
      }
    } else {
      const UNS16 mx = DthListMaxLen(id);
      for (UNS32 s = 0; s < sets; ++s) {
        Wr16(pubBuf + off + s * mx, 4);
        Wr16(pubBuf + off + s * mx + 2, mx);
      }
    }
    off += bytes;
    ++count;
  }
  Wr16(pubBuf + 0, uwSignification);
  Wr16(pubBuf + 2, static_cast<UNS16>(count));
  Wr32(pubBuf + 4, off);
  Wr16(pubBuf + 8, DTH_STATUS_DEFAULTS);
  Wr16(pubBuf + 10, DTH_IMAGE_IDENTIFICATION);
  return 0;
}

EnDthImage DthCheckImage(const ST_DTH_VARIANT& v, UNS16 uwSignification, const UNS08* img) {
  const UNS16 sig = Rd16(img), ident = Rd16(img + 10);
  const UNS16 count = Rd16(img + 2);
  const UNS32 next = Rd32(img + 4);
  if (sig == 0xFFFF && ident == 0xFFFF && count == 0xFFFF && next == 0xFFFFFFFFu) return EnDthImage::Blank;
  // A rewrite of this variant's image that did not end: what lies behind
  // the header may be part old, part new.
  if (ident == DTH_IMAGE_INVALIDATED && (sig >> 8) == (uwSignification >> 8)) return EnDthImage::Damaged;
  if ((sig >> 8) != (uwSignification >> 8) || (ident != DTH_IMAGE_IDENTIFICATION && ident != 0)) {
    return EnDthImage::Foreign;
  }
  // Header and directory must describe an image that lies inside the image
  // area: every entry's values between the value area's start and its end.
  if (count > DTH_PAR_ENTRIES || DTH_DIR_START + 12u * count > DTH_VALUE_START || next < DTH_VALUE_START ||
      next > DTH_IMAGE_BYTES) {
    return EnDthImage::Damaged;
  }
  const LISTE_2B& l = *v.pstParameterListe;
  bool sameLayout = true;
  UNS32 want = 0;  // index of the next stored parameter of the variant
  const UNS32 n = DthParameterCount(l);
  for (UNS32 k = 0; k < count; ++k) {
    const ST_DB_VERW e = Entry(img, k);
    const UNS16 i = DthFindInList(l, e.ulParameterNr);
    if (e.ulOffset < DTH_VALUE_START || e.ulOffset > next || next - e.ulOffset < 4) return EnDthImage::Damaged;
    const bool boKnown = i != DTH_NOT_FOUND && DthIsStored(v.pstNormBlk[i]);
    UNS32 bytes = 4;  // an unknown parameter takes at least one value
    if (boKnown && v.pstNormBlk[i].st_manag.b_idtyp() == IDTYP_RAM_LISTE) {
      // A list's blocks have the maximum length its stored head gives
      // (another firmware may have had another one): each set's list must
      // fit its block.
      const UNS16 mx = Rd16(img + e.ulOffset + 2);
      const UNS32 sets = DthSetCount(v.pstNormBlk[i]);
      if (mx < 4 || UNS32(mx) * sets > next - e.ulOffset) return EnDthImage::Damaged;
      for (UNS32 s = 0; s < sets; ++s) {
        const UNS16 len = Rd16(img + e.ulOffset + s * mx);
        if (len < 4 || len > mx || Rd16(img + e.ulOffset + s * mx + 2) != mx) return EnDthImage::Damaged;
      }
      if (mx != DthListMaxLen(e.ulParameterNr)) sameLayout = false;
      bytes = UNS32(mx) * sets;
    } else if (boKnown) {
      bytes = DthStoredBytes(e.ulParameterNr, v.pstNormBlk[i]);
    }
    if (bytes > next - e.ulOffset) return EnDthImage::Damaged;
    while (want < n && !DthIsStored(v.pstNormBlk[want])) ++want;
    if (want >= n || l.uw_listele[want] != e.ulParameterNr) sameLayout = false;
    ++want;
  }
  while (want < n && !DthIsStored(v.pstNormBlk[want])) ++want;
  if (want < n) sameLayout = false;
  if (sig != uwSignification || ident != DTH_IMAGE_IDENTIFICATION || !sameLayout) return EnDthImage::Migrate;
  return EnDthImage::Valid;
}

SGN16 DthMigrateImage(const ST_DTH_VARIANT& v, const UNS08* pubOld, UNS08* pubNew) {
  const UNS16 oldCount = Rd16(pubOld + 2), newCount = Rd16(pubNew + 2);
  const LISTE_2B& l = *v.pstParameterListe;
  for (UNS32 k = 0; k < oldCount; ++k) {
    const ST_DB_VERW o = Entry(pubOld, k);
    UNS32 j = 0;
    while (j < newCount && Entry(pubNew, j).ulParameterNr != o.ulParameterNr) ++j;
    if (j == newCount) continue;  // no longer known: dropped
    const ST_DB_VERW e = Entry(pubNew, j);
    const UNS16 i = DthFindInList(l, e.ulParameterNr);
    const NORMBLK& nb = v.pstNormBlk[i];
    const UNS32 sets = DthSetCount(nb);
    if (nb.st_manag.b_idtyp() == IDTYP_RAM) {
      for (UNS32 s = 0; s < sets; ++s)
        Wr32(pubNew + e.ulOffset + 4 * s, static_cast<UNS32>(Widen(nb, Rd32(pubOld + o.ulOffset + 4 * s))));
    } else {
      // The old blocks by their own heads' maximum; each set's list goes
      // into the new block of this firmware's maximum. A list that the new
      // block cannot hold fails the migration: the stored image stays.
      const UNS16 mx = DthListMaxLen(e.ulParameterNr);
      const UNS16 oldMx = Rd16(pubOld + o.ulOffset + 2);
      for (UNS32 s = 0; s < sets; ++s) {
        const UNS08* src = pubOld + o.ulOffset + s * oldMx;
        const UNS16 len = Rd16(src);
        // A list whose length does not fit its old block keeps its default.
        if (len < 4 || len > oldMx) continue;
        if (len > mx) return -12;
        UNS08* dst = pubNew + e.ulOffset + s * mx;
        std::memcpy(dst, src, len);
        Wr16(dst + 2, mx);
      }
    }
  }
  Wr16(pubNew + 8, static_cast<UNS16>(Rd16(pubNew + 8) & ~DTH_STATUS_DEFAULTS));
  return 0;
}

void DthClearRamTable() {
  std::memset(&stDthPar, 0, sizeof(stDthPar));
  ulDthListUsed = 0;
}

SGN16 DthLoadImage(const ST_DTH_VARIANT& v, const UNS08* img) {
  DthClearRamTable();
  const UNS16 count = Rd16(img + 2);
  const LISTE_2B& l = *v.pstParameterListe;
  for (UNS32 k = 0; k < count && k < DTH_PAR_ENTRIES; ++k) {
    const ST_DB_VERW e = Entry(img, k);
    const UNS16 i = DthFindInList(l, e.ulParameterNr);
    if (i == DTH_NOT_FOUND) {
      DthClearRamTable();
      return -17;
    }
    const NORMBLK& nb = v.pstNormBlk[i];
    ST_DTH_DATASET& d = stDthPar.stParBlk[stDthPar.uwEntryCnt];
    d.stDbVerw = e;
    d.uwNormBlkIdx = i;
    const UNS32 parSet = nb.st_manag_erw.b_instanz() ? 0x3u : nb.st_manag.b_antrglob() ? 0x1u : 0xFu;
    d.unControl.ul = DTH_CTRL_CHANGED | (parSet << DTH_CTRL_PARSET_SHIFT);
    const UNS32 sets = DthSetCount(nb);
    if (nb.st_manag.b_idtyp() == IDTYP_RAM) {
      for (UNS32 s = 0; s < sets; ++s) d.slData[s] = Widen(nb, Rd32(img + e.ulOffset + 4 * s));
      d.slDataTemp = d.slData[0];
    } else {
      const UNS16 mx = DthListMaxLen(e.ulParameterNr);
      for (UNS32 s = 0; s < sets; ++s) {
        void* p = ArenaTake(mx);
        if (!p) {
          DthClearRamTable();
          return -10;
        }
        std::memcpy(p, img + e.ulOffset + s * mx, mx);
        d.pvListe[s] = p;
      }
    }
    ++stDthPar.uwEntryCnt;
  }
  return 0;
}

SGN16 DthImageFromRam(const ST_DTH_VARIANT& v, UNS16 uwSignification, UNS16 uwStatus, UNS08* pubBuf, UNS32 ulSize) {
  const SGN16 r = iDbPrepareInitFor(v, uwSignification, pubBuf, ulSize);
  if (r != 0) return r;
  const UNS16 count = Rd16(pubBuf + 2);
  const LISTE_2B& l = *v.pstParameterListe;
  for (UNS32 k = 0; k < count; ++k) {
    const ST_DB_VERW e = Entry(pubBuf, k);
    const UNS16 j = DthRamIndex(e.ulParameterNr);
    if (j == DTH_NOT_FOUND) continue;  // keeps its default
    const ST_DTH_DATASET& d = stDthPar.stParBlk[j];
    const NORMBLK& nb = v.pstNormBlk[DthFindInList(l, e.ulParameterNr)];
    const UNS32 sets = DthSetCount(nb);
    if (nb.st_manag.b_idtyp() == IDTYP_RAM) {
      for (UNS32 s = 0; s < sets; ++s) Wr32(pubBuf + e.ulOffset + 4 * s, static_cast<UNS32>(d.slData[s]));
    } else {
      const UNS16 mx = DthListMaxLen(e.ulParameterNr);
      for (UNS32 s = 0; s < sets; ++s) {
        if (d.pvListe[s] != nullptr) std::memcpy(pubBuf + e.ulOffset + s * mx, d.pvListe[s], mx);
      }
    }
  }
  Wr16(pubBuf + 8, uwStatus);
  return 0;
}

ST_DB_DIR DthInvalidatedHeader(UNS16 uwSignification) {
  ST_DB_DIR st{};
  st.uwSignification = uwSignification;
  st.uwIdentification = DTH_IMAGE_INVALIDATED;
  return st;
}

UNS16 DthPageSum(const UNS08* pubPage) {
  UNS32 sum = 0;
  for (UNS32 i = 0; i < DTH_PAGE_BYTES; ++i) sum += pubPage[i];
  return static_cast<UNS16>(sum);
}

}  // namespace sysfw
