/*
 * Plays the modules that a module under test talks to: one task empties the boxes of the served
 * entries, records the messages and answers them. Serve enters a handler under a name and
 * PartnerTask polls that entry's box; Take records a message and runs the handler, and Answer
 * builds the reply. A handler can hold a request, which then stays queued in its partner until
 * Release answers it. DbAnswer and I2cAnswer supply replies for handlers, working on raw message
 * bytes at fixed offsets.
 */
#include "tests/kern/partners.h"

#include <cstring>

#include "Data/ModulData.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Timeout.h"
#include "platform/rcx/rX.h"

namespace kern_test {

namespace {

using namespace sysfw;

// Map nodes do not move on insertion, so the references Serve returns stay valid until
// ClearPartners.
std::map<std::string, Partner> g_partners;
bool g_taskStarted = false;

// Consumes the request on both paths; the reply is a new message carrying the request's head and
// job words.
void Answer(ST_MESSAGE_DEFAULT* req, const Reply& r) {
  if (req->stJob.swAttribut == MODUL_NO_ANSWER || req->stKopf.ulClientModul == MODUL_NO_CLIENT) {
    QDX_FreeMessage(&req);
    return;
  }
  std::uint32_t bytes = std::uint32_t(sizeof(ST_MESSAGE_DEFAULT) + r.payload.size());
  // A larger size only adds zero bytes behind the payload; ulLen still counts the payload alone.
  if (r.size > bytes) bytes = r.size;
  UNS08 err = 0;
  auto* a = static_cast<ST_MESSAGE_DEFAULT*>(QDX_MemAlloc(bytes, &err));
  if (a != nullptr) {
    std::memset(a, 0, bytes);
    a->stKopf = req->stKopf;
    a->stJob = req->stJob;
    a->stJob.ulLen = MODUL_JOB_LEN + std::uint32_t(r.payload.size());
    a->stJob.swAttribut = r.code;
    if (!r.payload.empty()) std::memcpy(a + 1, r.payload.data(), r.payload.size());
    QDX_PostMessage(req->stKopf.ulClientModul, a);
  }
  QDX_FreeMessage(&req);
}

void Take(Partner& p, ST_MESSAGE_DEFAULT* m, const ST_MODUL_DIRECTORY_ENTRY* e) {
  // ulLen counts from the job words on, so the head is added.
  std::uint32_t len = sizeof(ST_MESSAGE_KOPF) + m->stJob.ulLen;
  if (len < sizeof(ST_MESSAGE_DEFAULT)) len = sizeof(ST_MESSAGE_DEFAULT);
  if (len > 4096) len = 4096;
  std::vector<std::uint8_t> bytes(reinterpret_cast<UNS08*>(m), reinterpret_cast<UNS08*>(m) + len);
  // Recorded before the answer check, so requests also holds answers that reach this box.
  p.requests.push_back(bytes);
  if (m->stKopf.ulClientModul == QDX_BoxToClient(e->pvMessageBox)) {
    // An answer to a request sent in this module's name: kept, not answered.
    QDX_FreeMessage(&m);
    return;
  }
  const Reply r = p.handler ? p.handler(bytes) : Reply{};
  if (r.hold) {
    // The message now belongs to the held list and must not be freed here.
    p.held.push_back(m);
    return;
  }
  Answer(m, r);
}

void PartnerTask(void*) {
  for (;;) {
    for (auto& [name, p] : g_partners) {
      // Looked up anew each round, so a name may be served before its directory entry exists.
      ST_MODUL_DIRECTORY_ENTRY* e = QDX_GetModulDirEntry(&stModulDirectory, name.c_str());
      if (e == nullptr) continue;
      // At most ten messages a turn, so that one busy box cannot keep the others waiting.
      for (int n = 0; n < 10; ++n) {
        auto* m = static_cast<ST_MESSAGE_DEFAULT*>(OSQAccept(e->pvMessageBox));
        if (m == nullptr) break;
        Take(p, m, e);
      }
    }
    rX_SysSleepTask(1);
  }
}

bool g_clockTimeout = false;

void ClockTask(void*) {
  for (UNS32 ms = 1;; ++ms) {
    rX_SysSleepTask(1);
    QDX_SetTime05();
    QDX_SetTime05();
    QDX_SetTime1();
    if (ms % 100 == 0) QDX_SetTime100();
    if (g_clockTimeout) QDX_Timeout(&stModulDirectory);
  }
}

}  // namespace

void StartClock(bool boTimeout) {
  // Set before the task exists, so its first pass already sees the choice.
  g_clockTimeout = boTimeout;
  RX_HANDLE h = nullptr;
  rX_SysCreateTask("Clock", ClockTask, nullptr, nullptr, 4096, 0, 0, 18, 18, 0, &h);
}

std::size_t Partner::Count(SGN16 job) const {
  std::size_t n = 0;
  for (const auto& r : requests)
    if (JobOf(r) == job) ++n;
  return n;
}

Partner& Serve(const char* name, Handler handler) {
  // Serving a name again replaces the handler but keeps its recorded and held requests.
  Partner& p = g_partners[name];
  p.handler = std::move(handler);
  if (!g_taskStarted) {
    g_taskStarted = true;
    RX_HANDLE h = nullptr;
    rX_SysCreateTask("Partners", PartnerTask, nullptr, nullptr, 8192, 0, 0, 19, 19, 0, &h);
  }
  return p;
}

void Release(const char* name, SGN16 code, const std::vector<std::uint8_t>& payload) {
  Partner& p = g_partners[name];
  // With nothing held the call has no effect.
  if (p.held.empty()) return;
  ST_MESSAGE_DEFAULT* m = p.held.front();
  p.held.erase(p.held.begin());
  Reply r;
  r.code = code;
  r.payload = payload;
  Answer(m, r);
}

void ClearPartners() {
  g_partners.clear();
  // Lets the next Serve create the task again.
  g_taskStarted = false;
}

std::uint16_t Get16(const std::vector<std::uint8_t>& m, std::size_t o) {
  // Low byte first: 34 12 (hex) reads as 0x1234. Reading past the end gives 0.
  return o + 2 <= m.size() ? std::uint16_t(m[o] | (m[o + 1] << 8)) : 0;
}
std::uint32_t Get32(const std::vector<std::uint8_t>& m, std::size_t o) {
  return o + 4 <= m.size() ? std::uint32_t(Get16(m, o) | (std::uint32_t(Get16(m, o + 2)) << 16)) : 0;
}
void Put16(std::vector<std::uint8_t>& m, std::size_t o, std::uint16_t v) {
  if (m.size() < o + 2) m.resize(o + 2, 0);
  m[o] = std::uint8_t(v);
  m[o + 1] = std::uint8_t(v >> 8);
}
void Put32(std::vector<std::uint8_t>& m, std::size_t o, std::uint32_t v) {
  Put16(m, o, std::uint16_t(v));
  Put16(m, o + 2, std::uint16_t(v >> 16));
}

// The set fills the key's low eight bits, so it must stay below 256; an unknown key reads as 0.
std::uint32_t DbStore::Value(std::uint32_t id, std::uint16_t set) const {
  auto it = values.find((std::uint64_t(id) << 8) | set);
  return it != values.end() ? it->second : 0;
}

Reply DbAnswer(DbStore& db, const std::vector<std::uint8_t>& rq) {
  Reply r;
  // Counts down whatever the job: with busy 2, two requests get -1 and the third is served.
  if (db.busy > 0) {
    --db.busy;
    r.code = -1;
    return r;
  }
  const SGN16 job = JobOf(rq);
  const std::uint32_t id = Get32(rq, 32);
  const std::uint16_t set = Get16(rq, 36);
  switch (job) {
    case 2: {  // DTH_READ_ELEMENT
      if (auto it = db.refuse.find(id); it != db.refuse.end()) {
        r.code = it->second;
        return r;
      }
      // Echoes the 12-byte element head, so the identifier lands at payload offset 4 and the set
      // at 8.
      r.payload.assign(rq.begin() + 28, rq.begin() + 40);
      Put32(r.payload, 12, 0);
      if (auto it = db.lists.find(id); it != db.lists.end()) {
        // The length includes its own two words: three list entries give 4 + 2 * 3 = 10.
        const std::uint16_t n = std::uint16_t(4 + 2 * it->second.size());
        Put16(r.payload, 16, n);
        Put16(r.payload, 18, n);
        for (std::size_t k = 0; k < it->second.size(); ++k) Put16(r.payload, 20 + 2 * k, it->second[k]);
      } else {
        Put32(r.payload, 16, db.Value(id, set));
      }
      return r;
    }
    case 3: {  // DTH_WRITE_ELEMENT
      if (auto it = db.refuse.find(id); it != db.refuse.end()) {
        r.code = it->second;
        return r;
      }
      // The job length covers 8 bytes of job words and the 12-byte element head; 22 therefore
      // means a two-byte value.
      const std::uint32_t len = Get32(rq, 20) - 20;
      db.Set(id, len == 2 ? Get16(rq, 40) : Get32(rq, 40), set);
      db.writes.emplace_back(id, set);
      r.payload.assign(rq.begin() + 28, rq.begin() + 40);
      return r;
    }
    case 6:  // DTH_CHECK_UPDATE
      Put32(r.payload, 0, db.checkUpdate);
      return r;
    case 7: return r;  // DTH_SYSTEM_UPDATE
    case 8: {          // DTH_GET_ADDRESS
      const std::uint16_t typ = Get16(rq, 30);
      auto it = db.addresses.find(id);
      if (it == db.addresses.end()) {
        r.code = -17;
        return r;
      }
      r.payload.assign(32, 0);
      Put16(r.payload, 2, typ);
      Put32(r.payload, 4, id);
      // The address travels in 32 bits, so published objects must lie below 4 GB.
      Put32(r.payload, 8, std::uint32_t(reinterpret_cast<std::uintptr_t>(it->second)));
      Put16(r.payload, 12, 1);
      auto m = db.masks.find(id);
      Put32(r.payload, 16, m != db.masks.end() ? m->second : 1);
      return r;
    }
    case 11: r.code = db.checkResult; return r;  // DTH_CHECK_DATABASE
    default: r.code = -4; return r;
  }
}

Reply I2cAnswer(std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& rq) {
  Reply r;
  const std::uint32_t index = Get32(rq, 32), len = Get32(rq, 36);
  // A short image is filled up with 0xFF; existing bytes stay.
  if (image.size() < 65536) image.resize(65536, 0xFF);
  // Index 65530 with length 8 ends at 65538 and is refused on a 65536-byte image.
  if (index + len > image.size()) {
    r.code = -4;
    return r;
  }
  r.payload.assign(rq.begin() + 28, rq.begin() + 40);
  if (JobOf(rq) == 1) {
    r.payload.insert(r.payload.end(), image.begin() + index, image.begin() + index + len);
  } else if (JobOf(rq) == 2) {
    std::memcpy(image.data() + index, rq.data() + 40, len);
  } else {
    r.code = -4;
  }
  return r;
}

}  // namespace kern_test
