#include "sim/rigs/sysfw_client.h"
#include "sim/report/probe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/board/board.h"
#include "platform/rcx/rX.h"

#if defined(DRIVE_HAVE_SYSFW)
#include "Data/ModulData.h"
#include "Global/System/Modules/Modul.h"
#include "Global/System/Modules/QdxOs.h"
#endif

namespace sim {

SysfwClient::SysfwClient(Board& b, std::uint32_t priority) : m_board(b), m_prio(priority) {}

void SysfwClient::TaskEntry(void* self) { static_cast<SysfwClient*>(self)->Loop(); }

void SysfwClient::Loop() {
#if defined(DRIVE_HAVE_SYSFW)
  m_box = probe::sys::QDX_BoxToClient(probe::sys::OSQCreate(m_queue, 16));
  for (;;) {
    if (m_fn) {
      auto fn = std::move(m_fn);
      m_fn = nullptr;
      m_running = true;
      fn();
      m_running = false;
      m_done = true;
    }
    rX_SysSleepTask(1);
  }
#endif
}

void SysfwClient::Ensure() {
  RcxKernel* k = m_board.netx ? m_board.netx->kernel.get() : nullptr;
  if (k == nullptr || k == m_kernel) return;
  m_kernel = k;
  m_box = 0;
  m_fn = nullptr;
  m_running = false;
  k->CreateTaskFromHost("SimClient", &SysfwClient::TaskEntry, this, m_prio);
}

void SysfwClient::Post(std::function<void()> fn) {
  Ensure();
  m_done = false;
  m_fn = std::move(fn);
}

bool SysfwClient::Call(const std::function<void()>& fn, Time timeout) {
  Ensure();
  m_done = false;
  // The caller's frame outlives the function: it is waited for or dropped below.
  // cppcheck-suppress danglingLifetime
  m_fn = fn;
  const bool done = m_board.RunUntil([this] { return m_done; }, timeout, Us(100));
  if (done) return true;
  // A function the task has not taken yet must not run after the caller returned.
  m_fn = nullptr;
  // One the task is running still uses the caller's frame: it is waited out
  // (its own waits are bounded; a signal's request to end does not stop the
  // board), or the chip's reset has ended the task, or the power is off:
  // the halted netX never runs it again.
  const void* kernel = m_kernel;
  const auto ended = [this, kernel] {
    return !m_running || m_board.netx == nullptr || m_board.netx->kernel.get() != kernel || m_board.PoweredOff();
  };
  for (Time waited = 0; !ended(); waited += Us(100)) {
    if (waited >= kLateLimit) {
      std::fprintf(stderr, "SysfwClient: a function still runs %g s after its caller gave up\n", ToSeconds(kLateLimit));
      std::abort();
    }
    m_board.RunFor(Us(100));
  }
  return false;
}

DbAnswer SysfwClient::Request(const char* module, std::vector<std::uint8_t> msg, std::uint32_t ticks) {
  DbAnswer a;
#if defined(DRIVE_HAVE_SYSFW)
  using namespace probe::sys;
  Call([&] {
    const sysfw::ST_MODUL_DIRECTORY_ENTRY* e = ModulEntry(module);
    if (e == nullptr || msg.size() < sizeof(sysfw::ST_MESSAGE_DEFAULT)) return;
    UNS08 err = 0;
    auto* p = static_cast<UNS08*>(QDX_MemAlloc(static_cast<UNS32>(msg.size()), &err));
    if (p == nullptr) return;
    std::memcpy(p, msg.data(), msg.size());
    auto* h = reinterpret_cast<sysfw::ST_MESSAGE_DEFAULT*>(p);
    if (h->stKopf.ulServerModul == 0) h->stKopf.ulServerModul = e->ulModulNumber;
    h->stKopf.ulClientModul = replyBox != 0 ? replyBox : m_box;
    const bool noAnswer = h->stJob.swAttribut == sysfw::MODUL_NO_ANSWER;
    QDX_PostMessage(QDX_BoxToClient(e->pvMessageBox), p);
    if (noAnswer) return;
    void* r = OSQPend(QDX_ClientToBox(m_box), ticks, &err);
    if (r == nullptr) return;
    auto* ans = static_cast<sysfw::ST_MESSAGE_DEFAULT*>(r);
    a.answered = true;
    a.code = ans->stJob.swAttribut;
    a.len = ans->stJob.ulLen;
    // Pool blocks are larger than any answer's head: a short value is read whole.
    UNS32 total = ans->stJob.ulLen + sizeof(sysfw::ST_MESSAGE_KOPF);
    if (total < 48) total = 48;
    a.message.assign(static_cast<UNS08*>(r), static_cast<UNS08*>(r) + (total < 66000 ? total : 66000));
    QDX_MemFree(r, &err);
  });
#else
  (void)module;
  (void)msg;
  (void)ticks;
#endif
  return a;
}

namespace {

void Put16(std::vector<std::uint8_t>& m, std::size_t off, std::uint16_t v) {
  m[off] = std::uint8_t(v);
  m[off + 1] = std::uint8_t(v >> 8);
}
void Put32(std::vector<std::uint8_t>& m, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) m[off + i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t Get32(const std::vector<std::uint8_t>& m, std::size_t off) {
  if (m.size() < off + 4) return 0;
  return std::uint32_t(m[off]) | (std::uint32_t(m[off + 1]) << 8) | (std::uint32_t(m[off + 2]) << 16) |
         (std::uint32_t(m[off + 3]) << 24);
}

// Head and job of a request: version 256, message number, ulLen, job.
std::vector<std::uint8_t> Head(std::size_t size, std::uint16_t messageNr, std::uint32_t ulLen, std::int16_t job) {
  std::vector<std::uint8_t> m(size, 0);
  Put32(m, 0, 256);
  Put16(m, 12, messageNr);
  Put32(m, 20, ulLen);
  Put16(m, 24, std::uint16_t(job));
  return m;
}

}  // namespace

DbAnswer SysfwClient::Read(std::uint32_t id, std::uint16_t element, std::uint16_t set, std::int16_t job,
                           std::uint16_t messageNr) {
  auto m = Head(108, messageNr, 20, job);
  Put32(m, 32, id);
  Put16(m, 36, set);
  Put16(m, 38, element);
  DbAnswer a = Request("DataBase", m);
  a.attribute = Get32(a.message, 40);
  a.value = std::int32_t(Get32(a.message, 44));
  if (a.message.size() > 44) {
    for (std::size_t i = 44; i < a.message.size() && a.message[i] != 0; ++i) a.text.push_back(char(a.message[i]));
  }
  return a;
}

DbAnswer SysfwClient::Write(std::uint32_t id, std::int32_t value, std::uint16_t bytes, std::uint16_t set,
                            std::int16_t job, std::uint16_t element, std::uint16_t messageNr) {
  auto m = Head(108, messageNr, 20u + bytes, job);
  Put32(m, 32, id);
  Put16(m, 36, set);
  Put16(m, 38, element);
  if (bytes == 2)
    Put16(m, 40, std::uint16_t(value));
  else
    Put32(m, 40, std::uint32_t(value));
  return Request("DataBase", m);
}

DbAnswer SysfwClient::Job(std::int16_t job, std::uint32_t ulLen) {
  return Request("DataBase", Head(108, 1, ulLen, job));
}

}  // namespace sim
