// The access settings: the digest function, the built-in login and key, the
// settings file from the state folder (good, and each way of being bad),
// the lock after five failures, and no secret in the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "Global/System/Modules/AccessSettings.h"
#include "Global/System/Modules/Diagnostic.h"
#include "Global/System/Modules/Sha256.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#include "common/ErrorSources.h"
#include "sim/board/board.h"
#include "sim/rigs/sysfw_client.h"

namespace {

using namespace sysfw;
using Bytes = std::vector<std::uint8_t>;

std::string Hex(const UNS08* p, std::size_t n) {
  std::string s;
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

TEST(Sha256, KnownDigestsAcrossTheBlockEdges) {
  struct Row {
    std::string text;
    const char* digest;
  };
  const std::string abc448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const Row rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {abc448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text.size());
    // In pieces of 7 bytes, so that the block edges fall inside an add.
    ST_SHA256 st;
    Sha256Start(&st);
    for (std::size_t i = 0; i < r.text.size(); i += 7) {
      const std::size_t n = std::min<std::size_t>(7, r.text.size() - i);
      Sha256Add(&st, reinterpret_cast<const UNS08*>(r.text.data() + i), UNS32(n));
    }
    UNS08 d[32];
    Sha256End(&st, d);
    EXPECT_EQ(Hex(d, 32), r.digest);
  }
}

// A board with sysfw alone, the checks called in a task of its own.
struct AccessBench {
  explicit AccessBench(const std::string& state = "") {
    sim::BoardConfig cfg;
    cfg.withStm = false;
    cfg.stateDir = state;
    board = std::make_unique<sim::Board>(cfg);
  }
  void Start() {
    board->PowerOn();
    client = std::make_unique<sim::SysfwClient>(*board);
  }
  bool Login(const Bytes& user, const Bytes& pass) {
    // The fields as a request carries them, padded with zeros (or not at all).
    Bytes u = user, p = pass;
    u.resize(ACCESS_USER_FIELD, 0);
    p.resize(ACCESS_PASS_FIELD, 0);
    bool ok = false;
    EXPECT_TRUE(client->Call([&] {
      ok = AccessCheckLogin(reinterpret_cast<const char*>(u.data()), reinterpret_cast<const char*>(p.data()));
    }));
    return ok;
  }
  bool Login(const std::string& user, const std::string& pass) {
    return Login(Bytes(user.begin(), user.end()), Bytes(pass.begin(), pass.end()));
  }
  bool Foe(std::uint32_t key) {
    bool ok = false;
    EXPECT_TRUE(client->Call([&] { ok = AccessCheckFoeKey(key); }));
    return ok;
  }
  bool SetIp(const std::string& id) {
    Bytes b(id.begin(), id.end());
    b.resize(ACCESS_ID_FIELD, 0);
    bool ok = false;
    EXPECT_TRUE(client->Call([&] { ok = AccessCheckSetIp(b.data()); }));
    return ok;
  }
  bool Locked(EN_ACCESS_CHECK c) {
    bool locked = false;
    EXPECT_TRUE(client->Call([&] { locked = AccessCheckLocked(c); }));
    return locked;
  }
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<sim::SysfwClient> client;
};

// The settings file as the tool writes it from `name=value` lines.
Bytes ToolFile(const std::string& lines) {
  const std::string out = std::filesystem::temp_directory_path() / ("access_" + std::to_string(::getpid()) + ".bin");
  const std::string cmd =
      "printf '" + lines + "' | python3 " DRIVE_TESTS_DIR "/../tools/access-settings -o '" + out + "' 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(out, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(out);
  return b;
}

TEST(AccessSettings, TheBuiltInDigestsTakeTheFactoryLoginAndKeyOnly) {
  AccessBench b;
  b.Start();
  struct Row {
    const char* what;
    Bytes user, pass;
    bool ok;
  };
  auto B = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  const Row rows[] = {
      {"factory login", B("MAINT_K7"), B("0x27438816"), true},
      {"other case", B("maint_k7"), B("0x27438816"), false},
      {"one more character", B("MAINT_K7X"), B("0x27438816"), false},
      {"a prefix", B("MAINT_K"), B("0x27438816"), false},
      {"other password", B("MAINT_K7"), B("0x27438817"), false},
      {"empty", B(""), B(""), false},
      {"password behind a zero", B("MAINT_K7"), B(std::string("\0x27438816", 11)), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(b.Login(r.user, r.pass), r.ok);
    if (!r.ok) {
      EXPECT_TRUE(b.Login("MAINT_K7", "0x27438816"));  // keeps the count below the lock
    }
  }
  EXPECT_TRUE(b.Foe(0x0004C1D9));
  EXPECT_FALSE(b.Foe(0x0004C1D8));
  EXPECT_FALSE(b.Foe(0));
  EXPECT_TRUE(b.Foe(0x0004C1D9));
  // No set-IP id without a settings file.
  EXPECT_FALSE(b.SetIp(""));
  EXPECT_FALSE(b.SetIp("anything"));
  EXPECT_EQ(stAccessSettings.enSource, ACCESS_SOURCE_DEFAULT);
}

// Five failures in a row lock that check (a minute; two seconds here, so
// that the test waits less).
TEST(AccessSettings, FiveFailuresInARowLockThatCheckForItsTime) {
  EXPECT_EQ(ulAccessLockMs, 60000u);
  AccessBench b;
  b.Start();
  ulAccessLockMs = 2000;
  // Four failures and a success: the count starts again.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(b.Login("MAINT_K7", "wrong"));
  EXPECT_TRUE(b.Login("MAINT_K7", "0x27438816"));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(b.Login("MAINT_K7", "wrong"));
  EXPECT_FALSE(b.Locked(ACCESS_CHECK_LOGIN));
  EXPECT_FALSE(b.Login("MAINT_K7", "wrong"));
  EXPECT_TRUE(b.Locked(ACCESS_CHECK_LOGIN));
  // Locked: the right login fails too; the other checks are not locked.
  EXPECT_FALSE(b.Login("MAINT_K7", "0x27438816"));
  EXPECT_TRUE(b.Foe(0x0004C1D9));
  b.board->RunFor(sim::Ms(1980));
  EXPECT_FALSE(b.Login("MAINT_K7", "0x27438816"));
  b.board->RunFor(sim::Ms(20));
  EXPECT_TRUE(b.Login("MAINT_K7", "0x27438816"));
  const ST_ACCESS_CHECK_STATE& c = stAccessSettings.astCheck[ACCESS_CHECK_LOGIN];
  EXPECT_EQ(c.ulLockouts, 1u);
  EXPECT_EQ(c.ulRefusedLocked, 2u);
  EXPECT_EQ(c.ulFailed, 9u);
  // The FoE key locks on its own.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(b.Foe(0x1234));
  EXPECT_FALSE(b.Foe(0x0004C1D9));
  EXPECT_TRUE(b.Login("MAINT_K7", "0x27438816"));
  b.board->RunFor(sim::Seconds(2));
  EXPECT_TRUE(b.Foe(0x0004C1D9));
}

// A file in the state folder replaces the digests; the report says where
// they came from and holds no secret.
TEST(AccessSettings, AFileInTheStateFolderReplacesTheDigests) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("access_state_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Bytes file = ToolFile(
      "user=kx7-operator\\npassword=0123456789abcdef\\nfoe_key=0x5A5A0001\\nset_ip_id=drive-17-on-the-left\\n");
  ASSERT_EQ(file.size(), sizeof(ST_ACCESS_FILE));
  {
    std::ofstream(dir / sim::Board::kAccessSettingsFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  AccessBench b(dir.string());
  b.Start();
  EXPECT_FALSE(b.Login("MAINT_K7", "0x27438816"));
  // The password fills its 16-byte field: no terminator behind it.
  EXPECT_TRUE(b.Login("kx7-operator", "0123456789abcdef"));
  EXPECT_FALSE(b.Login("kx7-operator", "0123456789abcde"));
  EXPECT_FALSE(b.Foe(0x0004C1D9));
  EXPECT_TRUE(b.Foe(0x5A5A0001));
  EXPECT_TRUE(b.SetIp("drive-17-on-the-left"));
  EXPECT_FALSE(b.SetIp("drive-17-on-the-righ"));
  EXPECT_EQ(stAccessSettings.enSource, ACCESS_SOURCE_FILE);
  const std::string report = b.board->ReportJson();
  EXPECT_NE(report.find("\"access\""), std::string::npos);
  for (const char* secret : {"kx7-operator", "0123456789abcdef", "drive-17", "MAINT_K7", "0x27438816"})
    EXPECT_EQ(report.find(secret), std::string::npos) << secret;
  b.client.reset();
  b.board.reset();
  std::filesystem::remove_all(dir);
}

// A file that is not a sound record refuses every check, the built-in
// login among them, and is reported with its reason.
TEST(AccessSettings, ABadFileRefusesEveryCheckAndIsReported) {
  const Bytes good = ToolFile("user=MAINT_K7\\npassword=0x27438816\\nfoe_key=0x0004C1D9\\n");
  ASSERT_EQ(good.size(), sizeof(ST_ACCESS_FILE));
  struct Row {
    const char* what;
    std::function<void(Bytes&)> spoil;
    EN_ACCESS_REFUSAL refusal;
  };
  const Row rows[] = {
      {"sound", [](Bytes&) {}, ACCESS_FILE_OK},
      {"one byte short", [](Bytes& f) { f.pop_back(); }, ACCESS_FILE_SIZE},
      {"one byte long", [](Bytes& f) { f.push_back(0); }, ACCESS_FILE_SIZE},
      {"much longer", [](Bytes& f) { f.resize(9000, 0x55); }, ACCESS_FILE_SIZE},
      {"empty", [](Bytes& f) { f.clear(); }, ACCESS_FILE_SIZE},
      {"other magic", [](Bytes& f) { f[0] ^= 1; }, ACCESS_FILE_HEAD},
      {"other version", [](Bytes& f) { f[4] = 2; }, ACCESS_FILE_HEAD},
      {"a digest byte", [](Bytes& f) { f[40] ^= 0x80; }, ACCESS_FILE_CHECKSUM},
      {"the checksum", [](Bytes& f) { f[216] ^= 1; }, ACCESS_FILE_CHECKSUM},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    AccessBench b;
    Bytes f = good;
    r.spoil(f);
    if (f.size() > sim::Board::kVolumeFileMax + 1) f.resize(sim::Board::kVolumeFileMax + 1);
    b.board->netx->volumeFiles[sim::Board::kAccessSettingsFile] = f;
    b.Start();
    ASSERT_TRUE(b.board->RunUntil([] { return uwStart == 3; }, sim::Seconds(8)));
    const bool sound = r.refusal == ACCESS_FILE_OK;
    EXPECT_EQ(b.Login("MAINT_K7", "0x27438816"), sound);
    EXPECT_EQ(b.Foe(0x0004C1D9), sound);
    EXPECT_FALSE(b.SetIp(""));
    EXPECT_EQ(stAccessSettings.enSource, sound ? ACCESS_SOURCE_FILE : ACCESS_SOURCE_REFUSED);
    EXPECT_EQ(stAccessSettings.enRefusal, r.refusal);
    b.board->RunFor(sim::Ms(50));
    ST_ERROR_FIFO e[40];
    const UNS32 n = DiagReadCurrentErrors(e, 40);
    int reported = 0;
    for (UNS32 i = 0; i < n; ++i) {
      if (e[i].ulModulNr == ERR_SRC_OS && e[i].ulErrorCode == 21 && e[i].ulInfo1 == 130) {
        ++reported;
        EXPECT_EQ(e[i].ulInfo2, UNS32(r.refusal));
      }
    }
    EXPECT_EQ(reported, sound ? 0 : 1);
  }
}

}  // namespace
