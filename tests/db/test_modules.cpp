/*
 * Stands test modules in for directory entries through a fixed table of slots. ReplaceModule binds
 * a free slot to an entry and points the entry at the Entry instance of that slot, which fetches
 * messages from the entry's box and gives them to Take. Take forwards, holds, rejects or answers
 * them, and Release later answers what was held. The tables are shared by the whole process, so
 * slots become free again only through ClearTestModules.
 */
#include "tests/db/test_modules.h"

#include <array>
#include <cstring>
#include <memory>

#include "Data/ModulData.h"
#include "Global/System/Modules/QdxOs.h"

namespace db_test {
namespace {

using namespace sysfw;

constexpr int kSlots = 8;
std::array<std::unique_ptr<TestModule>, kSlots> g_modules;
std::array<ST_MODUL_DIRECTORY_ENTRY*, kSlots> g_entries{};

// Consumes the request: it is freed on both paths, so the caller must not touch it afterwards.
void Answer(TestModule& t, ST_MESSAGE_DEFAULT* req, int code, const std::vector<std::uint8_t>& payload,
            std::uint32_t bytes) {
  if (req->stJob.swAttribut == MODUL_NO_ANSWER) {
    QDX_FreeMessage(&req);
    return;
  }
  // The block grows when the payload needs more than the size asked for, so `bytes` is only a
  // minimum.
  const std::uint32_t need = std::uint32_t(sizeof(ST_MESSAGE_DEFAULT) + payload.size());
  if (bytes < need) bytes = need;
  UNS08 err = 0;
  auto* a = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(bytes, &err));
  if (a != nullptr) {
    std::memset(a, 0, bytes < 4096 ? bytes : 4096);
    // The copied head keeps the sender's box in ulClientModul, by which a sender that is itself a
    // test module recognises the answer in Take.
    a->stKopf = req->stKopf;
    a->stJob = req->stJob;
    a->stJob.ulLen = MODUL_JOB_LEN + std::uint32_t(payload.size());
    a->stJob.swAttribut = static_cast<SGN16>(code);
    if (!payload.empty()) std::memcpy(a + 1, payload.data(), payload.size());
    QDX_PostMessage(req->stKopf.ulClientModul, a);
  }
  (void)t;
  QDX_FreeMessage(&req);
}

void Take(int slot, ST_MESSAGE_DEFAULT* m) {
  TestModule& t = *g_modules[slot];
  ST_MODUL_DIRECTORY_ENTRY* e = g_entries[slot];
  if (m->stKopf.ulClientModul == QDX_BoxToClient(e->pvMessageBox)) {
    // An answer to a request the test's client sent in this module's name.
    if (t.forwardTo != 0)
      QDX_PostMessage(t.forwardTo, m);
    else
      QDX_FreeMessage(&m);
    return;
  }
  if (m->stJob.swJob == MODUL_INIT) {
    t.record.boModulInit = 1;
    Answer(t, m, 0, {}, sizeof(ST_MESSAGE_DEFAULT));
    return;
  }
  // ulLen counts from the job words on, so the head is added; the cap bounds the copy.
  std::uint32_t len = sizeof(ST_MESSAGE_KOPF) + m->stJob.ulLen;
  if (len > 66000) len = 66000;
  std::vector<std::uint8_t> bytes(reinterpret_cast<UNS08*>(m), reinterpret_cast<UNS08*>(m) + len);
  // Recorded before the handler decides, so held and rejected requests count too.
  t.requests.push_back(bytes);
  TestReply r;
  if (m->stJob.swJob == MODUL_UPDATE && !t.handler)
    r.code = 0;
  else if (t.handler)
    r = t.handler(bytes);
  else
    r.code = MODUL_AUFTRAG_ERR;
  // The block stays allocated and belongs to `held` until Release answers it.
  if (r.code == kHold) {
    t.held.push_back(m);
    return;
  }
  if (r.reject) {
    QDX_ModulReject(m, static_cast<SGN16>(r.code));
    return;
  }
  Answer(t, m, r.code, r.payload, r.bytes);
}

// A directory function gets only the directory pointer, so the slot number is compiled in: one
// instance per slot.
template <int N>
void Entry(void* pvDir) {
  ST_MODUL_DIRECTORY_ENTRY* e = g_entries[N];
  TestModule& t = *g_modules[N];
  if (!t.record.boInit) {
    t.record.boInit = 1;
    t.record.pstModulDir = static_cast<ST_MODUL_DIRECTORY*>(pvDir);
    t.record.pstMyEntry = e;
    e->pvModulData = &t.record;
  }
  auto* box = static_cast<OS_EVENT*>(e->pvMessageBox);
  // A negative type marks a task module, which blocks on its box and never returns; otherwise the
  // box is emptied and the call ends.
  if (e->slModulTyp < 0) {
    for (;;) {
      UNS08 err = 0;
      auto* m = static_cast<ST_MESSAGE_DEFAULT*>(OSQPend(box, 0, &err));
      if (m != nullptr) Take(N, m);
    }
  }
  while (auto* m = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(box))) Take(N, m);
}

constexpr PF_MODUL kEntries[kSlots] = {Entry<0>, Entry<1>, Entry<2>, Entry<3>, Entry<4>, Entry<5>, Entry<6>, Entry<7>};

}  // namespace

void TestModule::Release(int code, const std::vector<std::uint8_t>& payload) {
  if (held.empty()) return;
  ST_MESSAGE_DEFAULT* m = held.front();
  held.erase(held.begin());
  Answer(*this, m, code, payload, 60);
}

std::int16_t TestModule::Job(std::size_t i) const {
  return i < requests.size() ? static_cast<std::int16_t>(Get16(requests[i], 24)) : 0;
}

// With all slots taken, the result is a shared dummy bound to no entry, which receives no
// messages.
TestModule& ReplaceModule(const char* name) {
  ST_MODUL_DIRECTORY_ENTRY* e = QDX_GetModulDirEntry(&stModulDirectory, name);
  for (int i = 0; i < kSlots; ++i) {
    if (!g_modules[i]) {
      g_modules[i] = std::make_unique<TestModule>();
      g_entries[i] = e;
      e->pfModul = kEntries[i];
      return *g_modules[i];
    }
  }
  static TestModule none;
  return none;
}

std::uint32_t BoxOf(const char* name) {
  return QDX_BoxToClient(QDX_GetModulDirEntry(&stModulDirectory, name)->pvMessageBox);
}

// The entries keep their Entry function, which dereferences its slot, so no replaced module may
// run after this.
void ClearTestModules() {
  for (auto& m : g_modules) m.reset();
  g_entries.fill(nullptr);
}

// Low byte first: 0x34, 0x12 gives 0x1234. A read past the end gives 0.
std::uint16_t Get16(const std::vector<std::uint8_t>& m, std::size_t o) {
  return o + 2 <= m.size() ? std::uint16_t(m[o] | (m[o + 1] << 8)) : 0;
}
std::uint32_t Get32(const std::vector<std::uint8_t>& m, std::size_t o) {
  return o + 4 <= m.size() ? std::uint32_t(m[o]) | (std::uint32_t(m[o + 1]) << 8) | (std::uint32_t(m[o + 2]) << 16) |
                                 (std::uint32_t(m[o + 3]) << 24)
                           : 0;
}
// Unlike the getters, this does not check the range: the vector must already reach past o + 1.
void Put16(std::vector<std::uint8_t>& m, std::size_t o, std::uint16_t v) {
  m[o] = std::uint8_t(v);
  m[o + 1] = std::uint8_t(v >> 8);
}
void Put32(std::vector<std::uint8_t>& m, std::size_t o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) m[o + i] = std::uint8_t(v >> (8 * i));
}

}  // namespace db_test
