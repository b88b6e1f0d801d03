// The DataBase module's element checks and result texts.
#include "Global/DataBase/Modules/DthCheck.h"

#include "Global/DataBase/Modules/DthWichtung.h"

namespace sysfw {

UNS16 DthCheckMinMaxValue(const NORMBLK& nb, SGN32 slValue) {
  // Parameters without the limit flag, or of a type not listed below, pass unchecked.
  if (!nb.st_manag.b_minmax()) return 0;
  const UNS32 typ = nb.sl_attribut.b_typ();
  const bool sgn = typ == TYP_SIGNED;
  if (!sgn && typ != TYP_BINAER && typ != TYP_UNSIGNED && typ != TYP_HEX) return 0;
  const UNS32 len = nb.sl_attribut.b_laenge();
  if (len != LAENGE_2 && len != LAENGE_4) return DTH_ACC_LENGTH;
  SGN64 v = 0, lo = 0, hi = 0;
  if (len == LAENGE_2) {
    // The cast to the parameter's own width and sign comes first: 0xFFFF is -1 for a signed
    // parameter and 65535 for an unsigned one. The limits are cast the same way.
    v = sgn ? SGN16(slValue) : UNS16(slValue);
    lo = sgn ? SGN16(nb.sl_mini) : UNS16(nb.sl_mini);
    hi = sgn ? SGN16(nb.sl_maxi) : UNS16(nb.sl_maxi);
  } else {
    // In 64 bits an unsigned value above 2147483647 compares correctly; -1 as sent counts as
    // 4294967295.
    v = sgn ? SGN64(slValue) : SGN64(UNS32(slValue));
    lo = sgn ? SGN64(nb.sl_mini) : SGN64(UNS32(nb.sl_mini));
    hi = sgn ? SGN64(nb.sl_maxi) : SGN64(UNS32(nb.sl_maxi));
  }
  if (v < lo) return DTH_ACC_TOO_SMALL;
  if (v > hi) return DTH_ACC_TOO_BIG;
  return 0;
}

ST_DTH_WRITE_RESULT DthCheckWrite(const ST_DTH_VARIANT& v, const ST_SCALING* pstRows, ST_DTH_WRITE_CHECK* r) {
  auto refuse = [](UNS16 n) {
    // The access result becomes the answer code here, for example 7 gives -17; no table index is
    // returned with a refusal.
    return ST_DTH_WRITE_RESULT{EnDthWriteStep::Refused, DthAnswerCode(n), DTH_NOT_FOUND, 0};
  };
  if (r->uwElementNr != 7) return refuse(DTH_ACC_NOT_ALLOWED);
  if (r->uwParameterTyp != 0) return refuse(DTH_ACC_NOT_ALLOWED);  // CoE objects go to the published tables
  const UNS16 i = DthFindInList(*v.pstParameterListe, r->ulIdNr);
  if (i == DTH_NOT_FOUND) return refuse(DTH_ACC_UNKNOWN);
  const NORMBLK& nb = v.pstNormBlk[i];
  // A drive-global parameter written for another set by a permanent client
  // changes nothing and is answered done.
  if (DthIsDriveGlobal(nb) && r->ulIdNr != IdP(176) && r->uwParSetNr != 0 && !r->boTemporaer) {
    // This comes before the set number check, so such a write is ignored even with a set above 3.
    return {EnDthWriteStep::Ignored, 0, i, 0};
  }
  if (r->uwParSetNr > 3) return refuse(DTH_ACC_PARSET);
  if (!nb.st_manag.b_schreiben()) {
    if (!r->boNoWriteProtect) return refuse(DTH_ACC_PROTECTED);
    // The permit covers one write. It is cleared in the caller's structure, and before the value
    // is checked.
    r->boNoWriteProtect = 0;
  }
  SGN32 value = r->slValue;
  const UNS32 idtyp = nb.st_manag.b_idtyp();
  if (idtyp == IDTYP_RAM || idtyp == IDTYP_FORMAL) {
    SGN32 scaled = value;
    // Conversion works on a copy and precedes the limit check, because the limits are in internal
    // units.
    if (r->boScal && DthWichtungRows(pstRows, &scaled, &nb, 7, 0) < 0) return refuse(DTH_ACC_NOT_ALLOWED);
    if (const UNS16 n = DthCheckMinMaxValue(nb, scaled)) return refuse(n);
    // A formal parameter is handed on as sent.
    if (idtyp == IDTYP_RAM) value = scaled;
  }
  // For the remaining kinds the value goes on as sent, neither converted nor checked against
  // limits.
  return {EnDthWriteStep::Store, 0, i, value};
}

namespace {
struct ST_RESULT_TEXT {
  SGN16 swCode;
  const char* pcText;
};
// The codes are those of DthAnswerCode, so -23 is the text for DTH_ACC_PROTECTED (13). Each text
// must keep its 25 characters, blanks included.
constexpr ST_RESULT_TEXT stResultText[] = {
    {-15, "Datenbankauftrag falsch  "}, {-17, "ID nicht vorhanden       "}, {-18, "Parametersatz fehlt      "},
    {-20, "Attribut falsch          "}, {-21, "Parameter zu gross       "}, {-22, "Parameter zu klein       "},
    {-23, "Liste nur lesbar         "}, {-24, "Element nicht vorhanden  "}, {-25, "Parameterabgleich        "},
    {-26, "Parametersatz Checksumme "}, {-27, "Parametersatz inkomp.    "},
};
}  // namespace

const char* DthResultText(SGN16 swCode) {
  for (const auto& t : stResultText) {
    if (t.swCode == swCode) return t.pcText;
  }
  // A code not in the table, such as -19, gets this general text, so the result is never null.
  return "Systemdiagnose           ";
}

}  // namespace sysfw
