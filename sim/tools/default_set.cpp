#include "sim/tools/default_set.h"
#include "sim/report/probe.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/rcx/rX.h"
#include "sim/board/board.h"
#include "sim/rigs/default_params.h"
#include "sim/parts/encoder_params.h"
#include "sim/board/state_folder.h"
#include "sim/rigs/sysfw_client.h"
#include "sim/tools/param_client.h"

#if defined(DRIVE_HAVE_SYSFW)
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/DataBase/Modules/Dth2.h"
#include "Global/Graphen/SystemGraph.h"
#include "Global/System/Data/globdat.h"
#include "NetX/NetX5x/Modules/Init_rcX.h"
#endif

namespace sim {

DefaultSetWriter::DefaultSetWriter(Board& board, SysfwClient& client, bool restart)
    : m_board(board), m_client(client), m_restartWanted(restart), m_self(std::make_shared<DefaultSetWriter*>(this)) {
  m_board.AddSaveHook([self = std::weak_ptr<DefaultSetWriter*>(m_self)](bool saved) {
    if (const auto w = self.lock()) (*w)->AfterSave(saved);
  });
}

DefaultSetWriter::~DefaultSetWriter() = default;

int DefaultSetWriter::total() const { return static_cast<int>(Rows().size()); }

// The default board's set, with the rows of the board's encoder and those
// written over it.
std::vector<DefaultParam> DefaultSetWriter::Rows() const {
  std::vector<DefaultParam> rows = WithEncoderParameters(BoardDefaultParameters(), m_board.encoder.Params());
  for (const DefaultParam& o : over) {
    auto it = std::find_if(rows.begin(), rows.end(), [&o](const DefaultParam& r) { return r.id == o.id; });
    if (it != rows.end())
      *it = o;
    else
      rows.push_back(o);
  }
  return rows;
}

void DefaultSetWriter::Start() {
  if (!m_board.netx || m_board.RunsDemo()) {
    m_state = State::kNotNew;
    return;
  }
  const std::string note = m_board.StatePath(kPendingFile);
  std::error_code ec;
  m_pendingAtStart = !note.empty() && std::filesystem::is_regular_file(note, ec);
  m_noted = m_pendingAtStart;
  m_new = m_pendingAtStart;
  m_client.Post([this] { Body(); });
}

bool DefaultSetWriter::Finish(Time timeout) {
  m_board.RunUntil([this] { return Finished() || m_board.Interrupted(); }, timeout, Ms(1));
  return Finished();
}

// The memories were saved: the note stands beside them while the memory
// saved lacks part of the set. It is written after the memory, so that a
// save that is cut short leaves the folder as it was.
void DefaultSetWriter::AfterSave(bool saved) {
  const std::string note = m_board.StatePath(kPendingFile);
  if (!saved || note.empty()) return;
  m_noteError.clear();
  if (m_setWhole && m_noted) {
    std::error_code ec;
    std::filesystem::remove(note, ec);
    if (ec)
      m_noteError = std::string(kPendingFile) + " could not be taken back: " + ec.message();
    else
      m_noted = false;
  } else if (m_new && !m_setWhole && !m_noted) {
    static constexpr std::string_view kText = "the default set is not yet whole in param_eeprom.bin\n";
    m_noteError = WriteImage(
        note, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kText.data()), kText.size()));
    m_noted = m_noteError.empty();
  }
}

#if defined(DRIVE_HAVE_SYSFW)
// A server command of the database (P-0-0145, P-0-0962): 1 starts it, its
// value reads 7 while it runs, 3 when it is done, 15 when it failed; 0
// takes it back.
bool DefaultSetWriter::RunServerCommand(ParamClient& pc, std::uint32_t id) {
  if (pc.WriteInTask(id, 1, 2).code != 0) return false;
  for (int n = 0; n < 3000; ++n) {
    const ParamClient::Answer a = pc.ReadInTask(id, 7);
    const bool boEnded = a.code == 0 && ((a.value & 0xFFFF) == 3 || (a.value & 0xFFFF) == 15);
    if (boEnded) {
      // The command is taken back, as a tool does once it has its end.
      pc.WriteInTask(id, 0, 2);
      return (a.value & 0xFFFF) == 3;
    }
    rX_SysSleepTask(10);
  }
  return false;
}

namespace {
// The system-ready bit of the start sequence (status code 33029).
bool Ready() { return (probe::sys::SGraphStatus() & 1u) != 0; }
// The stored value of set 0 is still the catalogue's default (a 2-byte
// value in its low half); a parameter without RAM entry counts as default.
bool HoldsDefault(std::uint32_t id) {
  const UNS16 i = probe::sys::DthGetParameterIndex(id), k = probe::sys::DthRamIndex(id);
  if (i == sysfw::DTH_NOT_FOUND || k == sysfw::DTH_NOT_FOUND) return true;
  const sysfw::NORMBLK& nb = probe::sys::pstDthActive->pstNormBlk[i];
  const SGN32 v = probe::sys::stDthPar.stParBlk[k].slData[0], d = nb.u_dat.sl_datum;
  return nb.sl_attribut.b_laenge() == sysfw::LAENGE_2 ? (v & 0xFFFF) == (d & 0xFFFF) : v == d;
}
}  // namespace
#endif

void DefaultSetWriter::Body() {
#if defined(DRIVE_HAVE_SYSFW)
  // The start task marks its end; the database's own default image (the
  // sign of a new memory) is stored before it takes requests.
  // A database that writes its own default image found the memory new.
  while (!((probe::sys::uwStart & sysfw::START_DONE) != 0 && probe::sys::stDth.stModul.boModulInit != 0 &&
           probe::sys::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_RUNNING)) {
    if (probe::sys::stDbUrladen.uwZustand == sysfw::DTH_URLADEN_RUNNING) m_new = true;
    rX_SysSleepTask(10);
  }
  if (probe::sys::stDbUrladen.uwZustand == sysfw::DTH_URLADEN_DONE) m_new = true;
  if (!m_new) {
    m_state = State::kNotNew;
    return;
  }
  m_completing = probe::sys::stDbUrladen.uwZustand != sysfw::DTH_URLADEN_DONE;
  // A first start takes the motor data block of an encoder memory after
  // the image; the tool leaves the rows the motor brings as they came.
  for (int n = 0; n < 2000 && probe::sys::stDthGdb.uwEncoder != 0 &&
                  (probe::sys::stDth.stDbDir.uwStatus & sysfw::DTH_STATUS_DEFAULTS) != 0;
       ++n)
    rX_SysSleepTask(10);
  std::vector<std::uint32_t> motorRows;
  std::uint32_t bytes = 0;
  for (const sysfw::LIST_DTH_MDB* r = probe::sys::stListMdb;
       r->uwIdNr != 0xFFFF && bytes < probe::sys::stDthGdb.uwLenMdb; ++r) {
    motorRows.push_back(r->uwIdNr);
    bytes += r->uwDataLen;
  }
  m_state = State::kWriting;
  ParamClient pc(m_board, m_client);
  for (const DefaultParam& p : Rows()) {
    if (std::find(motorRows.begin(), motorRows.end(), p.id) != motorRows.end()) {
      ++m_motorRows;
      continue;
    }
    // Completing: a row that no longer holds the catalogue's default was
    // written before (or changed since) and stays.
    if (m_completing && !HoldsDefault(p.id)) {
      ++m_written;
      continue;
    }
    const ParamClient::Answer attr = pc.ReadInTask(p.id, 3);
    ParamAttribute a;
    a.word = attr.code == 0 ? static_cast<std::uint32_t>(attr.value) : 0;
    int code = attr.code;
    std::string text;
    if (code == 0 && (a.IsList() || a.Length() > 2)) {
      code = ParamWriteResult::kNotSent;
      text = "not a 2- or 4-byte value";
    } else if (code == 0) {
      code = pc.WriteInTask(p.id, static_cast<std::int32_t>(p.value), static_cast<std::uint16_t>(a.Bytes())).code;
    }
    if (code == 0) {
      ++m_written;
    } else {
      if (text.empty()) text = ParamAnswerText(code);
      m_refused.push_back(ParamIdText(p.id) + " (" + p.what + "): " + std::to_string(code) + " " + text);
    }
  }
  // A CoE drive's database keeps a tool's writes in RAM until they are
  // stored (object 0x1010): the tool stores the set, so that it outlives
  // the power-off.
  bool boStored = true;
  if (m_written > 0 && probe::sys::stApi.uwBusTyp == sysfw::BUS_TYP_COE) {
    const ParamClient::Answer a = pc.JobInTask(sysfw::DTH_SAVE_WRITEABLE_DATA);
    boStored = a.code == 0;
    if (a.code != 0)
      m_refused.push_back("the store of the set: " + std::to_string(a.code) + " " + ParamAnswerText(a.code));
  }
  // Refused rows stay refused at a next start: the set is as whole as it gets.
  m_setWhole = boStored;
  // ctlfw ran its drive initialisation on the catalogue's values before the
  // set came, and holds what that found. As a commissioning tool does: start
  // the system again, so that its system update carries the set to ctlfw,
  // then clear the errors of the first initialisation. The start is refused
  // while ctlfw still reports those errors (its system update has carried
  // the set by then); the error reset then starts the system again, and the
  // tool waits for the drive to become ready.
  if (m_written > 0 && m_restartWanted) {
    RunServerCommand(pc, kSystemStart);
    const UNS32 ulRuns = probe::sys::SGraphTrace().ulRuns;
    const bool boReset = RunServerCommand(pc, kErrorReset);
    for (int n = 0; n < 1500 && boReset && !Ready() && probe::sys::SGraphTrace().ulRuns == ulRuns; ++n)
      rX_SysSleepTask(10);
    m_restart = boReset && Ready();
  }
  m_state = State::kDone;
#else
  m_state = State::kNotNew;
#endif
}

std::string DefaultSetWriter::Summary() const {
  const std::string n =
      std::to_string(m_written) + " of " + std::to_string(total()) + " parameters" +
      (m_motorRows > 0 ? "; " + std::to_string(m_motorRows) + " left as the encoder's motor data gave them" : "");
  switch (m_state) {
    case State::kDone:
      return std::string(m_completing ? "the default set an earlier run left unfinished: completed ("
                                      : "factory-new parameter memory: the default set written (") +
             n + ")" + (m_restart ? ", the system started again and the errors cleared" : "");
    case State::kWriting:
      return "factory-new parameter memory: the run ended with " + n +
             " of the default set written (they are kept; the next run completes the set)";
    default: return "";
  }
}

}  // namespace sim
