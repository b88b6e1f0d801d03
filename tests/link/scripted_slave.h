// A test-side control processor on the ctlfw chip select of the link: it
// files every received block under its number, answers in the next transfer
// with the status block that the last block's b_RX named, and serves the
// command block once per 1 ms as the control processor's command server
// does (job seen, case run, answer with bit 15, release once the master has
// cleared its bit 15). Parameters and lists are plain tables of the test.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "common/SpiLink.h"
#include "sim/core/scheduler.h"
#include "sim/core/spi_peer.h"

namespace linktest {

// Command cases of the command block that the script knows.
enum : UNS16 { READ_PARA = 1, WRITE_PARA = 2, READ_LIST = 3, WRITE_LIST = 4, WRITE_PARA_TEMP = 6 };

class ScriptedSlave : public sim::SpiPeer {
 public:
  struct Transfer {
    UNS16 uwNr;      // number of the received control block
    UNS16 uwRx;      // the status block it asked for
    UNS16 uwSentNr;  // number of the status block sent in the same transfer
    sim::Time tAt;
  };
  struct ListAccess {
    UNS16 uwCase, uwId, uwIndex, uwCount;
  };

  explicit ScriptedSlave(sim::Scheduler& s) : m_sched(s) {
    for (UNS16 n = 1; n <= 4; n++) stat[n].uwControl.uwControl = n;
  }
  // Starts the 1 ms command server.
  void Start() {
    m_tick = m_sched.After(sim::Ms(1), [this] { Slice(); });
  }
  ~ScriptedSlave() override {
    if (m_tick) m_sched.Cancel(m_tick);
  }

  void Exchange(const std::uint8_t* mosi, std::uint8_t* miso, std::size_t n, bool) override {
    if (n != SPI_BLOCK_BYTES) return;
    UNS16 out[16], in[16];
    std::memcpy(out, &m_next, sizeof out);
    for (int i = 0; i < 16; ++i) {
      miso[2 * i] = std::uint8_t(out[i] >> 8);
      miso[2 * i + 1] = std::uint8_t(out[i]);
      in[i] = UNS16((mosi[2 * i] << 8) | mosi[2 * i + 1]);
    }
    ST_SPI_CTRL_BLOCK blk;
    std::memcpy(&blk, in, sizeof blk);
    const UNS16 nr = SpiBlockNr(blk.uwControl.uwControl);
    const UNS16 rx = SpiRxField(blk.uwControl.uwControl);
    // A new job sent while this end still shows the answer of the last one.
    if (nr == SPI_BLOCK_CMD && (blk.unCtrl.stCmd.uwCmd & CMD_JOB) && (stat[SPI_BLOCK_CMD].unStat.stCmd.uwCmd & CMD_JOB))
      ++jobsOverStaleAnswer;
    ctrl[nr] = blk;
    ++received[nr];
    transfers.push_back({nr, rx, SpiBlockNr(m_next.uwControl.uwControl), m_sched.Now()});
    m_next = stat[rx];
  }

  // The command server's state, as the control processor keeps it.
  UNS16 uwKmdCase = 0;
  std::array<ST_SPI_CTRL_BLOCK, SPI_BLOCKS> ctrl{};
  std::array<ST_SPI_STAT_BLOCK, SPI_BLOCKS> stat{};
  std::array<std::uint64_t, SPI_BLOCKS> received{};
  std::vector<Transfer> transfers;
  std::map<UNS16, UNS32> params;
  std::map<UNS16, std::vector<UNS16>> lists;
  std::vector<ListAccess> listAccesses;
  std::vector<UNS16> jobsServed;  // uwPara of every job taken
  struct Job {
    UNS16 uwCase, uwPara;
    ST_SPI_CMD_BLK blk;  // the job as received
  };
  std::vector<Job> jobs;  // every job taken
  // A case of the test's own: fills the answer and returns true when it served the case.
  std::function<bool(UNS16 uwCase, UNS16 uwId, const ST_SPI_CMD_BLK& job, ST_SPI_CMD_BLK& answer)> onCase;
  // Runs in every 1 ms slice before the command server (status bits that follow control bits).
  std::function<void()> onSlice;
  std::uint64_t jobsOverStaleAnswer = 0;
  // The release of the next answer is held back this long (a slow control processor).
  sim::Time holdNextRelease = 0;
  // The next job takes this long before it is answered.
  sim::Time holdNextAnswer = 0;
  // The command server starts anew (a restart of the control processor): a
  // job in work is forgotten.
  void Forget() {
    uwKmdCase = 0;
    Answer().uwCmd = 0;
  }

 private:
  static constexpr UNS16 ANSWER = 25, WAIT_RELEASE = 26;

  ST_SPI_CMD_BLK& Answer() { return stat[SPI_BLOCK_CMD].unStat.stCmd; }

  void RunCase() {
    const ST_SPI_CMD_BLK& job = ctrl[SPI_BLOCK_CMD].unCtrl.stCmd;
    ST_SPI_CMD_BLK& a = Answer();
    a.uwCmd = 0;
    if (onCase && onCase(uwKmdCase, m_id, job, a)) return;
    switch (uwKmdCase) {
      case READ_PARA: {
        auto it = params.find(m_id);
        if (it == params.end())
          a.uwCmd |= CMD_ERR;
        else
          a.unPara.ulData[0] = it->second;
        break;
      }
      case WRITE_PARA:
      case WRITE_PARA_TEMP:
        if (params.count(m_id) == 0)
          a.uwCmd |= CMD_ERR;
        else
          params[m_id] = job.unPara.ulData[0];
        break;
      case READ_LIST: {
        auto it = lists.find(m_id);
        const UNS16 idx = job.unPara.uwData[0], cnt = job.unPara.uwData[1];
        listAccesses.push_back({READ_LIST, m_id, idx, cnt});
        if (it == lists.end()) {
          a.uwCmd |= CMD_ERR;
          break;
        }
        for (UNS16 i = 0; i < cnt && i < 12; i++)
          a.unPara.uwData[i] = idx + i < it->second.size() ? it->second[idx + i] : 0;
        a.uwPara = m_id;
        a.uwCmd |= READ_LIST;
        break;
      }
      case WRITE_LIST: {
        auto it = lists.find(m_id);
        const UNS16 idx = job.unPara.uwData[0], cnt = job.unPara.uwData[1];
        listAccesses.push_back({WRITE_LIST, m_id, idx, cnt});
        if (it == lists.end()) {
          a.uwCmd |= CMD_ERR;
          break;
        }
        if (idx == SPI_LIST_END) break;
        if (it->second.size() < size_t(idx + cnt)) it->second.resize(idx + cnt);
        for (UNS16 i = 0; i < cnt && i < 10; i++) it->second[idx + i] = job.unPara.uwData[2 + i];
        break;
      }
      default: break;  // unknown cases are answered as done
    }
  }

  void Slice() {
    const ST_SPI_CMD_BLK& job = ctrl[SPI_BLOCK_CMD].unCtrl.stCmd;
    if (onSlice) onSlice();
    switch (uwKmdCase) {
      case 0:
        if (job.uwCmd & CMD_JOB) {
          uwKmdCase = job.uwCmd & CMD_CODE_MASK;
          m_id = job.uwPara;
          jobsServed.push_back(m_id);
          jobs.push_back({uwKmdCase, m_id, job});
          m_answerAt = m_sched.Now() + holdNextAnswer;
          holdNextAnswer = 0;
          if (uwKmdCase == 0 || uwKmdCase == ANSWER || uwKmdCase == WAIT_RELEASE) uwKmdCase = ANSWER;
        }
        break;
      case ANSWER:
        Answer().uwCmd |= CMD_JOB;
        m_releaseAt = m_sched.Now() + holdNextRelease;
        holdNextRelease = 0;
        uwKmdCase = WAIT_RELEASE;
        break;
      case WAIT_RELEASE:
        if (m_sched.Now() >= m_releaseAt && !(job.uwCmd & CMD_JOB)) {
          Answer().uwCmd &= UNS16(~(CMD_JOB | CMD_ERR));
          uwKmdCase = 0;
        }
        break;
      default:
        if (m_sched.Now() < m_answerAt) break;
        RunCase();
        uwKmdCase = ANSWER;
        break;
    }
    m_tick = m_sched.After(sim::Ms(1), [this] { Slice(); });
  }

  sim::Scheduler& m_sched;
  sim::Scheduler::EventId m_tick = 0;
  ST_SPI_STAT_BLOCK m_next{};
  UNS16 m_id = 0;
  sim::Time m_releaseAt = 0, m_answerAt = 0;
};

}  // namespace linktest
