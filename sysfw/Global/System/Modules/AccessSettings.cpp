#include "Global/System/Modules/AccessSettings.h"

#include <cstring>

#include "Global/System/Modules/Sha256.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/Utility.h"
#include "common/ErrorSources.h"
#include "platform/rcx/rX.h"

namespace sysfw {

ST_ACCESS_SETTINGS stAccessSettings;
UNS32 ulAccessLockMs = ACCESS_LOCK_MS;

namespace {

// The built-in digests: of the login "MAINT_K7" / "0x27438816" and of the
// FoE key 0x0004C1D9, each with its own salt. The set-IP id has none: a
// drive without an id from the settings file drops every set-IP request.
constexpr ST_ACCESS_DIGEST astDefault[ACCESS_SECRETS] = {
    {1,
     {},
     {0x5B, 0x1E, 0x8C, 0x0A, 0x93, 0xD2, 0x47, 0x7F, 0x61, 0xC4, 0xA8, 0xE0, 0x3B, 0x9D, 0x2F, 0x15},
     {0xEB, 0xE8, 0xA5, 0xAA, 0xD2, 0x6B, 0x03, 0xC4, 0x04, 0x05, 0x13, 0x18, 0x38, 0x34, 0xCE, 0xA4,
      0x90, 0xCF, 0xAF, 0xC2, 0xA4, 0x0A, 0x2D, 0x1D, 0x78, 0xA6, 0xD2, 0xA7, 0x00, 0x37, 0x4B, 0x87}},
    {1,
     {},
     {0xC2, 0x74, 0x0F, 0x9A, 0xE6, 0x15, 0x8B, 0x3D, 0xD0, 0x7A, 0x41, 0xE9, 0xB2, 0xC8, 0x5F, 0x63},
     {0xCF, 0x14, 0xAC, 0x23, 0x07, 0x0C, 0x98, 0xCC, 0x0D, 0x2F, 0x00, 0x24, 0x81, 0x50, 0xFE, 0xE4,
      0xAF, 0x27, 0x9B, 0x59, 0xC2, 0xE9, 0xC3, 0x0E, 0x1E, 0x2C, 0x4D, 0x48, 0x80, 0xA3, 0x66, 0x4E}},
    {1,
     {},
     {0x8E, 0x39, 0xD1, 0xA4, 0x07, 0x7F, 0xC2, 0x5B, 0xE0, 0x94, 0x6A, 0x3D, 0x1F, 0xB8, 0xC6, 0x72},
     {0x30, 0x92, 0xA4, 0xBE, 0xF8, 0x0E, 0xB7, 0xD4, 0xEC, 0x14, 0xF5, 0x5A, 0xD8, 0xE3, 0x26, 0xD0,
      0x0A, 0xCE, 0xD3, 0x01, 0xF2, 0x84, 0x85, 0x5D, 0x2E, 0xE9, 0xD1, 0x42, 0xA2, 0x2A, 0xEB, 0x69}},
    {0, {}, {}, {}},
};

// Place of the refused settings file in its report (source OS, code 21).
constexpr UNS32 ACCESS_REPORT_PLACE = 130;

ST_ACCESS_FILE stFileBuf;
BOOLEAN boFileTaken;  // stFileBuf holds a valid file

EN_ACCESS_REFUSAL ReadFile() {
  RX_HANDLE hVolume = nullptr;
  if (Drv_VolIdentifyVolume("SYSVOLUME", &hVolume) != RX_OK) return ACCESS_FILE_READ;
  UNS32 ulRead = 0;
  // One byte more than the record, so that a longer file shows.
  UNS08 aub[sizeof(ST_ACCESS_FILE) + 1];
  const RX_RESULT r = Mid_FatReadFile(hVolume, ACCESS_FILE_NAME, aub, sizeof(aub), &ulRead);
  if (r == RX_KERNEL_NOT_FOUND) return ACCESS_FILE_OK;
  if (r != RX_OK) return ACCESS_FILE_READ;
  if (ulRead != sizeof(ST_ACCESS_FILE)) return ACCESS_FILE_SIZE;
  std::memcpy(&stFileBuf, aub, sizeof(stFileBuf));
  if (stFileBuf.ulMagic != ACCESS_FILE_MAGIC || stFileBuf.uwVersion != ACCESS_FILE_VERSION ||
      stFileBuf.uwCount != ACCESS_SECRETS)
    return ACCESS_FILE_HEAD;
  UNS16 uwCrc = 0;
  QDX_Checksum(reinterpret_cast<const UNS08*>(&stFileBuf), offsetof(ST_ACCESS_FILE, uwChecksum), &uwCrc);
  if (uwCrc != stFileBuf.uwChecksum) return ACCESS_FILE_CHECKSUM;
  boFileTaken = 1;
  return ACCESS_FILE_OK;
}

// Digests compared without an early exit, so that the time does not tell
// how many bytes matched.
bool SameDigest(const UNS08* a, const UNS08* b) {
  UNS08 ub = 0;
  for (UNS32 i = 0; i < SHA256_DIGEST_BYTES; i++) ub = static_cast<UNS08>(ub | (a[i] ^ b[i]));
  return ub == 0;
}

// A text field's bytes: up to its first zero byte, at most the field.
UNS32 TextLen(const char* pc, UNS32 ulField) {
  UNS32 n = 0;
  while (n < ulField && pc[n] != 0) n++;
  return n;
}

bool Matches(EN_ACCESS_SECRET enSecret, const UNS08* pub, UNS32 ulLen) {
  const ST_ACCESS_DIGEST& d = stAccessSettings.astDigest[enSecret];
  UNS08 aub[SHA256_DIGEST_BYTES];
  AccessDigest(d.aubSalt, pub, ulLen, aub);
  const bool bo = SameDigest(aub, d.aubDigest) && d.ubSet == 1 && stAccessSettings.enSource != ACCESS_SOURCE_REFUSED;
  std::memset(aub, 0, sizeof(aub));
  return bo;
}

// Whether a check may be tried now; a lock ends a minute after it began.
bool MayTry(ST_ACCESS_CHECK_STATE& c) {
  if (!c.boLocked) return true;
  if (rX_SysGetSystemTicks() - c.ulLockedAt < ulAccessLockMs) {
    c.ulRefusedLocked++;
    return false;
  }
  c.boLocked = 0;
  c.ubFailures = 0;
  return true;
}

BOOLEAN Result(ST_ACCESS_CHECK_STATE& c, bool boPassed) {
  if (boPassed) {
    c.ubFailures = 0;
    c.ulPassed++;
    return 1;
  }
  c.ulFailed++;
  if (++c.ubFailures >= ACCESS_FAILURES_TO_LOCK) {
    c.boLocked = 1;
    c.ulLockedAt = rX_SysGetSystemTicks();
    c.ulLockouts++;
  }
  return 0;
}

}  // namespace

void AccessDigest(const UNS08* pubSalt, const UNS08* pubSecret, UNS32 ulLen, UNS08 aubDigest[32]) {
  ST_SHA256 st;
  Sha256Start(&st);
  Sha256Add(&st, pubSalt, ACCESS_SALT_BYTES);
  Sha256Add(&st, pubSecret, ulLen);
  Sha256End(&st, aubDigest);
}

void AccessSettingsLoad() {
  ST_ACCESS_SETTINGS& s = stAccessSettings;
  if (s.enSource != ACCESS_SOURCE_NONE) return;
  boFileTaken = 0;
  const EN_ACCESS_REFUSAL en = ReadFile();
  s.enRefusal = en;
  if (en != ACCESS_FILE_OK) {
    // Not the defaults: a drive whose secrets were changed must not fall
    // back to the well-known ones because its file was spoilt.
    s.enSource = ACCESS_SOURCE_REFUSED;
    std::memset(s.astDigest, 0, sizeof(s.astDigest));
    QDX_SetError(ERR_SRC_OS, 21, KONFIG_FEHLER, ACCESS_REPORT_PLACE, en, 0, 0);
  } else if (boFileTaken) {
    s.enSource = ACCESS_SOURCE_FILE;
    std::memcpy(s.astDigest, stFileBuf.astDigest, sizeof(s.astDigest));
  } else {
    s.enSource = ACCESS_SOURCE_DEFAULT;
    std::memcpy(s.astDigest, astDefault, sizeof(s.astDigest));
  }
  std::memset(&stFileBuf, 0, sizeof(stFileBuf));
}

BOOLEAN AccessCheckLocked(EN_ACCESS_CHECK enCheck) {
  const ST_ACCESS_CHECK_STATE& c = stAccessSettings.astCheck[enCheck];
  return c.boLocked && rX_SysGetSystemTicks() - c.ulLockedAt < ulAccessLockMs;
}

BOOLEAN AccessCheckLogin(const char* pcUser, const char* pcPass) {
  AccessSettingsLoad();
  ST_ACCESS_CHECK_STATE& c = stAccessSettings.astCheck[ACCESS_CHECK_LOGIN];
  if (!MayTry(c)) return 0;
  // Both digests always, so that the time does not tell which one failed.
  const bool boUser =
      Matches(ACCESS_LOGIN_USER, reinterpret_cast<const UNS08*>(pcUser), TextLen(pcUser, ACCESS_USER_FIELD));
  const bool boPass =
      Matches(ACCESS_LOGIN_PASS, reinterpret_cast<const UNS08*>(pcPass), TextLen(pcPass, ACCESS_PASS_FIELD));
  return Result(c, boUser & boPass);
}

BOOLEAN AccessCheckFoeKey(UNS32 ulKey) {
  AccessSettingsLoad();
  ST_ACCESS_CHECK_STATE& c = stAccessSettings.astCheck[ACCESS_CHECK_FOE];
  if (!MayTry(c)) return 0;
  const UNS08 aub[4] = {static_cast<UNS08>(ulKey), static_cast<UNS08>(ulKey >> 8), static_cast<UNS08>(ulKey >> 16),
                        static_cast<UNS08>(ulKey >> 24)};
  return Result(c, Matches(ACCESS_FOE_KEY, aub, sizeof(aub)));
}

BOOLEAN AccessCheckSetIp(const UNS08* pubId) {
  AccessSettingsLoad();
  ST_ACCESS_CHECK_STATE& c = stAccessSettings.astCheck[ACCESS_CHECK_SET_IP];
  if (!MayTry(c)) return 0;
  const char* pc = reinterpret_cast<const char*>(pubId);
  return Result(c, Matches(ACCESS_SET_IP_ID, pubId, TextLen(pc, ACCESS_ID_FIELD)));
}

}  // namespace sysfw
