// The access settings: the secrets that gate the login of the message
// service, the FoE file access and the set-IP request, kept as salted
// SHA-256 digests (never the secrets themselves). The defaults are built
// in; a file on the system volume replaces them. No parameter and no
// service reads or writes them. Each check compares digests in constant
// time; five failures in a row lock that check for a minute.
#pragma once
#include <cstddef>

#include "common/types.h"

namespace sysfw {

// The secrets, as their requests carry them.
enum EN_ACCESS_SECRET : UNS16 {
  ACCESS_LOGIN_USER = 0,  // text, field of 32 bytes
  ACCESS_LOGIN_PASS = 1,  // text, field of 16 bytes
  ACCESS_FOE_KEY = 2,     // 32-bit key, little-endian (4 bytes)
  ACCESS_SET_IP_ID = 3,   // text, field of 32 bytes
  ACCESS_SECRETS = 4,
};
// The checks, each with its own failure count and lock.
enum EN_ACCESS_CHECK : UNS16 {
  ACCESS_CHECK_LOGIN = 0,
  ACCESS_CHECK_FOE = 1,
  ACCESS_CHECK_SET_IP = 2,
  ACCESS_CHECKS = 3,
};
constexpr UNS32 ACCESS_USER_FIELD = 32;
constexpr UNS32 ACCESS_PASS_FIELD = 16;
constexpr UNS32 ACCESS_ID_FIELD = 32;
constexpr UNS32 ACCESS_SALT_BYTES = 16;
constexpr UNS32 ACCESS_FAILURES_TO_LOCK = 5;
constexpr UNS32 ACCESS_LOCK_MS = 60000;

// One secret's digest: SHA-256 over the salt and the secret's bytes (a text
// up to its first zero byte within its field). ubSet 0: no secret is set,
// every check of it fails.
struct ST_ACCESS_DIGEST {
  UNS08 ubSet;
  UNS08 aubReserved[3];
  UNS08 aubSalt[ACCESS_SALT_BYTES];
  UNS08 aubDigest[32];
};
static_assert(sizeof(ST_ACCESS_DIGEST) == 52);

// The settings file "access_settings.bin" on the system volume,
// little-endian; the checksum is CRC-16/KERMIT over the bytes before it.
constexpr UNS32 ACCESS_FILE_MAGIC = 0x53434341u;  // "ACCS"
constexpr UNS16 ACCESS_FILE_VERSION = 1;
struct ST_ACCESS_FILE {
  UNS32 ulMagic;
  UNS16 uwVersion;
  UNS16 uwCount;  // ACCESS_SECRETS
  ST_ACCESS_DIGEST astDigest[ACCESS_SECRETS];
  UNS16 uwChecksum;
  UNS16 uwReserved;
};
static_assert(sizeof(ST_ACCESS_FILE) == 220);
static_assert(offsetof(ST_ACCESS_FILE, astDigest) == 8 && offsetof(ST_ACCESS_FILE, uwChecksum) == 216);
constexpr const char* ACCESS_FILE_NAME = "access_settings.bin";

// Where the settings in force came from.
enum EN_ACCESS_SOURCE : UNS16 {
  ACCESS_SOURCE_NONE = 0,     // not loaded yet
  ACCESS_SOURCE_DEFAULT = 1,  // no file: the built-in digests
  ACCESS_SOURCE_FILE = 2,     // the file's digests
  ACCESS_SOURCE_REFUSED = 3,  // the file is not a valid record: every check fails
};
// Why a file was refused (the second info word of its report).
enum EN_ACCESS_REFUSAL : UNS16 {
  ACCESS_FILE_OK = 0,
  ACCESS_FILE_SIZE = 1,
  ACCESS_FILE_HEAD = 2,  // magic, version or count
  ACCESS_FILE_CHECKSUM = 3,
  ACCESS_FILE_READ = 4,  // the volume could not be read
};

struct ST_ACCESS_CHECK_STATE {
  UNS08 ubFailures;  // in a row
  BOOLEAN boLocked;
  UNS32 ulLockedAt;  // kernel tick (ms) of the lock
  UNS32 ulPassed, ulFailed, ulLockouts, ulRefusedLocked;
};
struct ST_ACCESS_SETTINGS {
  EN_ACCESS_SOURCE enSource;
  EN_ACCESS_REFUSAL enRefusal;
  ST_ACCESS_DIGEST astDigest[ACCESS_SECRETS];
  ST_ACCESS_CHECK_STATE astCheck[ACCESS_CHECKS];
};
extern ST_ACCESS_SETTINGS stAccessSettings;
// Setting: how long five failures lock a check (ms).
extern UNS32 ulAccessLockMs;

// Takes the settings (once per start; every check calls it first).
void AccessSettingsLoad();
// The checks; 1 passed. Login: both fields must match.
BOOLEAN AccessCheckLogin(const char* pcUser, const char* pcPass);
BOOLEAN AccessCheckFoeKey(UNS32 ulKey);
BOOLEAN AccessCheckSetIp(const UNS08* pubId);
// A check's lock is in force now.
BOOLEAN AccessCheckLocked(EN_ACCESS_CHECK enCheck);
// The digest a check compares: SHA-256 over salt and the secret's bytes.
void AccessDigest(const UNS08* pubSalt, const UNS08* pubSecret, UNS32 ulLen, UNS08 aubDigest[32]);

}  // namespace sysfw
