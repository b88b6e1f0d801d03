// A board for the Ethernet driver tests: the tunnel's far side on the
// board's timeline (frames in from a queue, frames out into a list, or both
// to a TAP device), and a task on the netX in the place of the Ethernet
// support module: it reads each frame that waits, keeps what the driver
// handed up and answers a datagram on port 40000.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "Global/Optionen/EoE.h"
#include "NetX/NetX5x/Driver/Modules/DrvEth.h"
#include "platform/rcx/rX.h"
#include "sim/netx/rcx_kernel.h"
#include "tests/drivers/drv_board.h"

namespace eth_test {

using Bytes = std::vector<std::uint8_t>;
using namespace sysfw;

// What the driver handed up for one frame.
struct Got {
  SGN32 result = 0;
  ST_IP_DATA rec{};
  Bytes payload;
};

struct EthBoard : drv_test::DrvBoard {
  explicit EthBoard(drv_test::DrvConfig dc = {}) : DrvBoard(std::move(dc)) {
    tunnel = cfgUsed.identity.busType == 1 ? ETH_TUNNEL_EOV : ETH_TUNNEL_EOE;
    poll = [this] {
      FarSide();
      board->sched.After(sim::Us(50), poll);
    };
    board->sched.After(sim::Us(50), poll);
  }

  // Start-up and the driver's init with the drive's address 10.7.0.10/24.
  bool Up(UNS16 wBusMode = 0) {
    if (!Start()) return false;
    EnsureTask();
    ST_IP_SETTINGS st{{10, 7, 0, 10}, {255, 255, 255, 0}, {10, 7, 0, 1}, wBusMode};
    SGN32 r = 1;
    client->Call([&] { r = stHwIf[HW_IF_ETHERNET].pfInit(1, &st, nullptr); });
    RunFor(sim::Ms(2));
    return r == 0;
  }

  // The far side every 50 µs: the frame being sent is taken (unless held),
  // the next frame is delivered once the receive buffer is free.
  void FarSide() {
    if (!hold) {
      UNS08 buf[EOV_MAX_FRAME];
      UNS16 n = 0;
      while (EthTunnelTake(tunnel, buf, sizeof buf, &n)) {
        Bytes f(buf, buf + n);
        if (onOut)
          onOut(f);
        else
          out.push_back(std::move(f));
      }
    }
    if (!EthTunnelRxWaiting(tunnel)) {
      Bytes f;
      if (!in.empty()) {
        f = std::move(in.front());
        in.pop_front();
      } else if (onIn) {
        f = onIn();
      }
      if (!f.empty()) EthTunnelDeliver(tunnel, f.data(), UNS16(f.size()));
    }
  }

  // One frame through the tunnel: delivered, read by the support task, and
  // what it answered taken. The record of that read.
  Got In(const Bytes& frame, sim::Time after = sim::Ms(3)) {
    const std::size_t n = got.size();
    in.push_back(frame);
    RunUntil([&] { return got.size() > n; }, sim::Ms(50));
    RunFor(after);
    return got.size() > n ? got.back() : Got{-99, {}, {}};
  }

  SGN32 Write(UNS08 proto, UNS16 port, const Bytes& data, bool broadcast = false, PF_HW_CALLBACK cb = nullptr) {
    SGN32 r = 9;
    keep = data;  // stays valid while a TCP write runs
    client->Call([&] {
      ST_IP_DATA rec{proto, 0, port, broadcast ? 1u : 0u, keep.data(), UNS16(keep.size()), 0};
      r = stHwIf[HW_IF_ETHERNET].pfWrFunc(1, 0, sizeof rec, &rec, nullptr, cb);
    });
    RunFor(sim::Ms(1));
    return r;
  }

  ST_ETH_STAT Status(SGN32* result = nullptr) {
    ST_ETH_STAT st{};
    SGN32 r = 9;
    client->Call([&] { r = stHwIf[HW_IF_ETHERNET].pfGetStatus(1, sizeof st, &st); });
    if (result) *result = r;
    return st;
  }

  Bytes Take() {
    if (out.empty()) return {};
    Bytes f = out.front();
    out.erase(out.begin());
    return f;
  }

  // ---- the support task ----
  void EnsureTask() {
    sim::RcxKernel* k = board->netx ? board->netx->kernel.get() : nullptr;
    if (k == nullptr || k == kernel) return;
    kernel = k;
    k->CreateTaskFromHost("EthSupport", &EthBoard::TaskEntry, this, 21);
  }
  static void TaskEntry(void* self) { static_cast<EthBoard*>(self)->Loop(); }
  void Loop() {
    for (;;) {
      if (!pause && EthTunnelRxWaiting(tunnel)) ReadOne();
      rX_SysSleepTask(1);
    }
  }
  void ReadOne() {
    Got g;
    g.result = stHwIf[HW_IF_ETHERNET].pfRdFunc(1, 0, sizeof g.rec, &g.rec, nullptr, nullptr);
    if (g.rec.pvData != nullptr)
      g.payload.assign(static_cast<UNS08*>(g.rec.pvData), static_cast<UNS08*>(g.rec.pvData) + g.rec.uwDataLen);
    EthTunnelRecvDone(tunnel);
    if (lastRec != nullptr) *lastRec = g.rec;
    if (answerScan && g.rec.pvData != nullptr && g.rec.ubIpProto == ETH_PROTO_UDP &&
        g.rec.uwPort == ETH_UDP_SCAN_PORT) {
      answer = "drive:" + std::string(g.payload.begin(), g.payload.end());
      ST_IP_DATA rec{ETH_PROTO_UDP, 0, ETH_UDP_SCAN_PORT, g.rec.boBroadcast, answer.data(), UNS16(answer.size()), 0};
      stHwIf[HW_IF_ETHERNET].pfWrFunc(1, 0, sizeof rec, &rec, nullptr, nullptr);
    }
    if (record) got.push_back(std::move(g));
    reads++;
  }

  EN_ETH_TUNNEL tunnel = ETH_TUNNEL_EOE;
  std::function<void()> poll;
  std::deque<Bytes> in;
  std::vector<Bytes> out;
  std::function<void(const Bytes&)> onOut;  // in place of the out list
  std::function<Bytes()> onIn;              // a source behind the in queue
  bool hold = false;                        // the far side takes nothing
  bool pause = false;                       // the support task reads nothing
  bool answerScan = true;
  bool record = true;
  ST_IP_DATA* lastRec = nullptr;
  std::vector<Got> got;
  std::uint32_t reads = 0;
  std::string answer;
  Bytes keep;
  const void* kernel = nullptr;
};

}  // namespace eth_test
