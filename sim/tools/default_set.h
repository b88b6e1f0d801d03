// Writes the default board's parameter set (sim/rigs/default_params) into
// a factory-new board through the DataBase, as a commissioning tool on the
// bus would: once the database has started, and only when it found no
// valid image and wrote its own defaults in this run (a new parameter
// memory), element 7 of each parameter in its attribute's length, then the
// system start (P-0-0962) that brings the set into ctlfw and the error reset
// (P-0-0145) that clears what its first initialisation found and starts the
// system again. The writes go on in the run's virtual time (about 150 ms
// each, as the database stores every one in the EEPROM); a run that ends
// before the last one leaves the part written so far. Beside every save of
// the memories the tool keeps a note in the state folder (kPendingFile)
// while the memory saved lacks part of the set, and takes it back once the
// set is whole there; a start that finds the note completes the set: the
// rows that still hold the catalogue's default are written.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/rigs/default_params.h"
#include "sim/core/time.h"

namespace sim {

class Board;
class ParamClient;
class SysfwClient;

class DefaultSetWriter {
 public:
  enum class State { kWaiting, kNotNew, kWriting, kDone };
  // The note of a set begun and not yet saved whole, in the state folder.
  static constexpr const char* kPendingFile = "default_set_pending";
  // client must outlive the board's run (its task stays in the kernel).
  // restart false writes the set only (a test rig that starts the drive its
  // own way).
  DefaultSetWriter(Board& board, SysfwClient& client, bool restart = true);
  ~DefaultSetWriter();
  DefaultSetWriter(const DefaultSetWriter&) = delete;
  DefaultSetWriter& operator=(const DefaultSetWriter&) = delete;
  // Starts the writer in the client task.
  void Start();
  // Runs the board until the writer has finished (or timeout, or an
  // interrupt). False when it had not.
  bool Finish(Time timeout = Seconds(60));
  bool Finished() const { return m_state == State::kNotNew || m_state == State::kDone; }
  // This run completes a set an earlier run began.
  bool completing() const { return m_completing; }
  // Why the note could not be written or taken back at the last save ("").
  const std::string& noteError() const { return m_noteError; }

  State state() const { return m_state; }
  int written() const { return m_written; }
  // Rows left to the motor data block the database took from the encoder.
  int motorRows() const { return m_motorRows; }
  int total() const;
  const std::vector<std::string>& refused() const { return m_refused; }
  // The error reset after the set ended done and the system is ready after it.
  bool restarted() const { return m_restart; }
  // A line for the end of the run ("" when the memory was not new).
  std::string Summary() const;
  // Rows written over the default set's (another motor, another mode).
  std::vector<DefaultParam> over;

 private:
  static constexpr std::uint32_t kErrorReset = 32768 + 145, kSystemStart = 32768 + 962;
  void Body();
  bool RunServerCommand(ParamClient& pc, std::uint32_t id);
  void AfterSave(bool saved);
  std::vector<DefaultParam> Rows() const;
  Board& m_board;
  SysfwClient& m_client;
  State m_state = State::kWaiting;
  int m_written = 0;
  int m_motorRows = 0;
  bool m_restartWanted = true;
  bool m_restart = false;
  // The board's save hook reaches the writer through this while it lives.
  std::shared_ptr<DefaultSetWriter*> m_self;
  bool m_pendingAtStart = false;  // the note was in the folder at power-on
  bool m_new = false;             // the memory was new in this run, or the note said so
  bool m_noted = false;           // the note is in the folder
  bool m_completing = false;
  bool m_setWhole = false;  // every row is in the memory
  std::string m_noteError;
  std::vector<std::string> m_refused;  // "P-0-1383 (what): -23 text"
};

}  // namespace sim
