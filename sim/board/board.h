// The board: both chips on one timeline, their wiring, the persistent
// memories (kept in a state folder between runs) and the reports.
#pragma once
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/ctl_boot.h"
#include "sim/board/ctl_link.h"
#include "sim/parts/fpga_flash.h"
#include "sim/board/ctl_pulse.h"
#include "sim/parts/encoder.h"
#include "sim/parts/encoder_endat.h"
#include "sim/parts/encoder_hiperface.h"
#include "sim/parts/encoder_ssi.h"
#include "sim/parts/brake.h"
#include "sim/parts/supply.h"
#include "sim/parts/thermal.h"
#include "sim/board/inject.h"
#include "sim/board/link.h"
#include "sim/board/state_folder.h"
#include "sim/can/can_bus.h"
#include "sim/core/scheduler.h"
#include "sim/i2c/eeprom.h"
#include "sim/i2c/netx_i2c.h"
#include "sim/netx/chip.h"
#include "sim/stm32/chip.h"
#include "sim/plant/plant.h"
#include "sim/trace/csv.h"
#include "sim/util/json.h"
#include "sim/util/vcd.h"

namespace sim {

// The identity a factory-new board carries in its security memory.
struct BoardIdentity {
  std::uint8_t mac[6] = {0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
  std::uint8_t hardwareVersion[2] = {0x01, 0x00};
  std::uint8_t busType = 0;  // ubConfig1: 0 SoE, 1 VARAN, 2 CoE
  std::uint32_t varanLicense = 0;
};

struct BoardConfig {
  // The demo programs in place of sysfw and ctlfw (also the fallback while a
  // program is not linked in).
  bool demo = false;
  bool withNetx = true;
  bool withStm = true;
  // Folder of the persistent memories; empty: nothing is kept (tests).
  std::string stateDir;
  // Memories that start factory-new whatever their image in the state folder
  // holds; the image is replaced at the save.
  bool factoryNewParamEeprom = false;
  bool factoryNewDriveEeprom = false;
  bool factoryNewSecurityMemory = false;
  bool factoryNewCtlFlash = false;
  bool factoryNewSysFlash = false;
  bool factoryNewFpgaFlash = false;
  bool factoryNewSafetyFlash = false;
  std::int32_t netxPpm = 0;
  std::int32_t stmPpm = 0;
  std::string vcdPath;
  // The lines of the VCD: names or globs over "scope.name", comma-separated ("" all).
  std::string vcdSignals;
  // The VCD starts here (the lines' values at this instant open it).
  Time vcdFrom = 0;
  // Signals sampled every 62.5 us into a CSV file (names from Board::signals).
  std::string csvPath;
  std::string csvSignals;
  // Stand-in for the control processor's 250 µs cycle pulse on the netX
  // input GPIO_T250 on a board without ctlfw (with ctlfw its PD12 drives the
  // line): on/off, clock offset, edge jitter.
  bool ctlPulse = true;
  std::int32_t ctlPulsePpm = 0;
  Time ctlPulseJitter = 0;
  // Hardware code lines of the netX (HIF PIO 48-55): low nibble revision, high nibble code.
  std::uint8_t netxHwCode = 0x10;
  // The address switch (DIP 1-8, bit i = switch i + 1 closed).
  std::uint8_t addressSwitch = 0;
  // Identity of a new board (a security_memory.bin in the state folder wins).
  BoardIdentity identity;
  // The fieldbus ports fitted (EtherCAT or VARAN, the bus type chooses):
  // the presence line PIO_FELDBUS0 is high and sysfw starts its bus option;
  // off: the start registers no bus option.
  bool busOption = false;
  // Safety option card fitted (its two processors on the link).
  bool safetyCard = false;
  // Bus-sync latch source on netX GPIO 29: period in 250 µs steps (0 = none),
  // first latch after busSyncStart, edge jitter, every n-th latch missing.
  std::uint16_t busSyncCycle = 0;
  Time busSyncStart = Ms(500);
  Time busSyncJitter = 0;
  std::uint32_t busSyncDropEvery = 0;
  // The motor encoder (kind, mounting, tracks).
  EncoderParams encoder;
  // Turns the EnDat encoder tells apart: 2^endatMultiBits (0: single-turn).
  int endatMultiBits = EndatConfig{}.multiBits;
  // The power stage, motor and DC link.
  PlantParams plant = RacingMotorDefaults();
  // Label variant of the Hiperface encoder: the field (4-8) whose CRC is wrong, 0 none.
  int hiperfaceBadLabelField = 0;
  // The car's traction supply switched on at power-on (precharge, then the
  // main contactor); off: the DC link stays uncharged until a switch-on.
  bool supplyOn = true;
};

class Board {
 public:
  // Volts at the full ADC scale of the DC-link divider.
  static constexpr double kUdcFullScale = 1000.0;
  // Lines of the motor encoder (TIM5 counts four edges per line).
  static constexpr int kEncoderLines = 16384;

  explicit Board(BoardConfig cfg = {});
  ~Board();
  // Called with every board as it ends (the tests check there that the
  // firmware touched no register the models do not implement).
  static inline std::function<void(const Board&)> onEnd;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Applies power: both chips start from their reset.
  void PowerOn();
  // Removes power and applies it again (persistent memories are saved and reloaded).
  void PowerCycle();
  void RunFor(Time dt) { sched.RunFor(dt); }
  void RunUntil(Time t) { sched.RunUntil(t); }
  // Runs until pred() holds or timeout passes, checking every step; returns pred().
  // Ends early when the run was interrupted.
  bool RunUntil(const std::function<bool()>& pred, Time timeout, Time step = Us(250));
  // sysfw's current diagnoses, oldest first (none on a board without sysfw).
  struct Diagnosis {
    std::uint32_t number = 0, errorClass = 0, source = 0, code = 0;
    std::string text;
  };
  std::vector<Diagnosis> Diagnoses() const;
  // Register accesses of both programs at offsets the peripheral models do
  // not implement (none on a sound firmware).
  std::vector<UnknownAccess> UnknownRegisterAccesses() const;
  // Whether the ADCs read the phase currents and the DC link from codes the
  // board keeps, and those of the codes that are not what the plant gives
  // now (none: the board keeps them up to every change).
  bool AdcCodesKept() const { return m_plantCoded; }
  std::vector<std::string> AdcCodesAstray() const;
  // A flag set from outside (a signal handler) that asks the run to end.
  void SetInterruptFlag(const volatile std::sig_atomic_t* flag) { m_interrupt = flag; }
  // Also once the power is off: nothing on the board runs any more, so
  // every wait for the firmware ends.
  bool Interrupted() const { return (m_interrupt != nullptr && *m_interrupt != 0) || PoweredOff(); }
  bool PoweredOff() const { return inject != nullptr && inject->PoweredOff(); }
  Time Now() const { return sched.Now(); }
  // Binary input n (1-3) at a level, on all its lines; binary output n's pin.
  void SetBinaryInput(int n, bool level);
  bool BinaryOutput(int n) const;
  // A mark on the shaft that a touch probe's sensor sees: the probe's line
  // (probe 1: binary input 3, probe 2: input 2) is high while the shaft's
  // angle lies in [angle, angle + width) of a turn (mechanical radians), and
  // follows the shaft a signal delay later. The edges come at the exact
  // instants the shaft passes the mark's ends.
  struct ProbeMark {
    int probe = 1;
    double angle = 0.0;
    double width = 0.1;
    Time delay = 0;
  };
  void AddProbeMark(const ProbeMark& m) { m_probeMarks.push_back(m); }
  void ClearProbeMarks() { m_probeMarks.clear(); }
  // The instants of the probe edges the marks made so far (at the sensor, before the delay).
  struct ProbeEdge {
    int probe = 1;
    bool level = false;
    Time at = 0;
    double theta = 0.0;  // the shaft's unwrapped angle at the edge
  };
  std::vector<ProbeEdge> probeEdges;

  // The final state as one JSON object: the virtual time, then the sections
  // in the order they were added (the board's own first).
  std::string ReportJson();
  // Adds a section to the report, filled when the report is made.
  void AddReportSection(std::string name, std::function<void(Json&)> fill);
  // Path of a persistent memory's image in the state folder ("" when none).
  std::string StatePath(const std::string& file) const;
  // The access settings the firmware reads from its volume, when the state
  // folder holds them (made by tools/access-settings).
  static constexpr const char* kAccessSettingsFile = "access_settings.bin";
  static constexpr std::size_t kVolumeFileMax = 4096;
  void LoadVolumeFile(const std::string& file);
  // The persistent memories: where each one's content came from, how its
  // last save went.
  const std::vector<MemoryState>& Memories() const { return m_memories; }
  // An image in the state folder was refused: the board must not run on it.
  bool StateRefused() const;
  // Writes the persistent memories to the state folder (never a refused
  // image); false when a save failed (Memories() says why).
  bool SaveState();
  // Called after every save of the memories (at the end of a run, a power
  // cycle, a power cut) with whether it succeeded: a tool that keeps a note
  // beside the memories writes it there. A hook outlives its tool: it must
  // do nothing once the tool is gone.
  void AddSaveHook(std::function<void(bool)> hook);

  const BoardConfig& Config() const { return m_cfg; }
  bool RunsDemo() const { return m_demoNetx || m_demoStm; }

  Scheduler sched;
  std::unique_ptr<NetxChip> netx;
  std::unique_ptr<Stm32Chip> stm;
  // The vehicle CAN bus on CAN1 (PA11/PA12 through the board's transceiver).
  std::unique_ptr<CanBus> canBus;
  std::unique_ptr<Vcd> vcd;
  std::unique_ptr<CtlPulse> ctlPulse;
  // The parameter EEPROM on the netX I2C unit, kept as param_eeprom.bin.
  std::unique_ptr<I2cEeprom> paramEeprom;
  std::unique_ptr<NetxI2c> i2c;
  // The SPI block link's board parts: chip selects, drive EEPROM, safety card, bus-sync source.
  std::unique_ptr<LinkWiring> link;
  // ctlfw on the link (SPI1 on its chip select, PD12 into GPIO 31), when both programs run.
  std::unique_ptr<CtlLinkWiring> ctlLink;
  // The control processor's reset and boot pins from the netX, its flash and
  // ROM bootloader (with ctlfw and the netX on the board).
  std::unique_ptr<CtlBootWiring> ctlBoot;
  // The FPGA's configuration flash on the netX's second SPI unit.
  std::unique_ptr<FpgaFlash> fpgaFlash;
  bool FpgaFlashReachable() const;
  // The motor and power stage, and the named signals a CSV can sample.
  Plant plant;
  // The power stage's and the motor's heat, stepped with the plant; its
  // heat sink drives the heat-sink sensor (ADC1 channel 14).
  ThermalModel thermal;
  // The car's traction supply on the plant's DC link.
  TractionSupply supply{sched, plant};
  // The motor encoder on its shaft.
  EncoderModel encoder;
  // The EnDat encoder's data line on SPI3 (kinds endat and endat-digital),
  // its memory kept as encoder_endat.bin.
  std::unique_ptr<EndatEncoder> endat;
  // The Hiperface encoder's parameter channel on USART3 (kinds hiperface and
  // hiperface-label), its data fields kept as encoder_hiperface.bin.
  std::unique_ptr<HiperfaceEncoder> hiperface;
  // The SSI encoder on SPI3's lines (kind ssi).
  std::unique_ptr<SsiEncoder> ssi;
  // The motor's holding brake: coil on BA3, contact on GPIO 5 (with the netX).
  std::unique_ptr<HoldingBrake> brake;
  // The shaft angle at this instant (the plant's, advanced by its speed since
  // the last half period), wrapped and unwrapped.
  double ShaftAngleNow() const { return ShaftAngleAt(sched.Now()); }
  // The same at an instant since the last half-period end (the inputs of an
  // ADC conversion, read after its sampling instant).
  double ShaftAngleAt(Time t) const;
  static std::uint16_t HeatSinkCode(double degC);
  // The winding sensor's code (ADC1 channel 6): a linear sensor of 754, 1067
  // and 1450 mV at 25, 75 and 125 degC (extended beyond), read left-aligned
  // above mid-scale as ctlfw's characteristic takes it.
  static std::uint16_t WindingCode(double degC);
  double ShaftAngleUnwrappedNow() const { return ShaftAngleUnwrappedAt(sched.Now()); }
  double ShaftAngleUnwrappedAt(Time t) const;
  // The shaft at the encoder track sample that the last 62.5 us slice read
  // (unwrapped angle, speed, instant).
  struct EncoderSample {
    double theta = 0.0, omega = 0.0;
    Time at = 0;
  };
  const EncoderSample& EncoderSliceSample() const { return m_encSliceSample; }
  // The encoder's angle that belongs to a sample (65536 per turn, unwrapped).
  double EncoderTrueAngleUnits(const EncoderSample& s) const;
  // Injects an encoder fault now (its name for the report).
  void SetEncoderFault(EncoderFault f, std::string name) {
    encoder.SetFault(f);
    m_encFaultName = std::move(name);
  }
  // Injects a fault at the EnDat encoder now (its name for the report).
  void SetEndatFault(EndatFault f, std::string name) {
    if (!endat) return;
    endat->SetFault(f);
    m_endatFaultName = std::move(name);
  }
  // Injects a fault at the SSI encoder now (its name for the report).
  void SetSsiFault(SsiFault f, std::string name) {
    if (!ssi) return;
    ssi->SetFault(f);
    m_ssiFaultName = std::move(name);
  }
  // Injects a fault at the Hiperface encoder now (its name for the report).
  void SetHiperfaceFault(HiperfaceFault f, std::string name) {
    if (!hiperface) return;
    hiperface->SetFault(f);
    m_hiperfaceFaultName = std::move(name);
  }
  SignalRegistry signals;
  std::unique_ptr<CsvWriter> csv;
  // Faults injected at given times (cycle pulse, control processor, bus
  // latch, power, fault lines).
  std::unique_ptr<Injector> inject;

 private:
  void CsvTick();
  void WirePowerStage();
  // The code of an ADC input that is not wired to the plant or the encoder.
  std::uint16_t UnwiredAdcCode(int channel) const;
  // The wired inputs: the DC-link divider, an encoder track (channel
  // kAdcEncoderA or kAdcEncoderB, on the ADC wired to it).
  std::uint16_t AdcUdcCode();
  static std::uint16_t UdcCode(double udc);
  std::uint16_t AdcTrackCode(int channel, Time at);
  void PowerStageStep();
  // The ADCs read the phase currents and the DC link as codes (kept by
  // PlantCodesKeep) until the plant changes next (PlantCodesRelease).
  void PlantCodesKeep();
  void PlantCodesRelease();
  void CoastWhileTim1Stands();
  Time HalfPeriodTicks() const;
  void EncoderStep();
  bool OtherTurn(std::int64_t edges, std::int64_t perTurn);
  void WireEncoder();
  void EncoderRefresh();
  void ProbeMarksStep();
  void Wire();
  void WireNetxWaveform();
  void WireStmWaveform();
  void WireEncoderWaveform();
  void ReportNetx(Json& j);
  void ReportCtlBoot(Json& j);
  void ReportStm(Json& j);
  void ReportSysfw(Json& j);
  void ReportCtlfw(Json& j);
  void ReportDevice(Json& j);
  // The firmware part of the link section (sim/report/link_report.cpp).
  void ReportLinkFirmware(Json& r);
  void ReportEncoder(Json& j);
  void ReportEndat(Json& j);
  void ReportHiperface(Json& j);
  void ReportSsi(Json& j);
  void ReportInitialisation(Json& j);
  void WireHiperface();
  void EncoderCompare();
  BoardConfig m_cfg;
  std::vector<MemoryState> m_memories;
  const volatile std::sig_atomic_t* m_interrupt = nullptr;
  bool m_lastSaveOk = true;
  std::vector<std::function<void(bool)>> m_saveHooks;
  struct Section {
    std::string name;
    std::function<void(Json&)> fill;
  };
  std::vector<Section> m_sections;
  bool m_demoNetx = false, m_demoStm = false;
  Time m_lastHalfPeriodEnd = kNever;
  bool m_plantCoded = false;  // the ADCs read the phase currents and the DC link as codes
  // What a plant value gives (a temperature's or the DC link's ADC code, the
  // half period in ticks) as last worked out: the values move little from
  // one half period to the next.
  template <class T>
  struct ValueMemo {
    bool valid = false;
    std::uint64_t bits = 0;  // the value's bits
    T value{};
    T Get(double x, T (*of)(double)) {
      std::uint64_t b = 0;
      std::memcpy(&b, &x, sizeof b);
      if (!valid || b != bits) {
        valid = true;
        bits = b;
        value = of(x);
      }
      return value;
    }
  };
  ValueMemo<std::uint16_t> m_heatSinkCode, m_windingCode, m_udcCode;
  bool m_coasting = false;  // the power stage's own clock runs while TIM1 stands
  Time m_lastCoastStep = kNever;
  std::vector<ProbeMark> m_probeMarks;
  Time m_probeCovered = 0;           // the marks' edges are scheduled up to here
  ValueMemo<Time> m_probeHalfTicks;  // the plant's half period in ticks
  double m_encTheta = 0.0, m_encAngle = 0.0;
  std::int64_t m_encEdges = 0;
  // m_encEdges are the incremental encoder's edges of the angle m_encAngle.
  bool m_encEdgesKept = false;
  // The turn m_encEdges lay in when last looked at: its first edge, and the
  // edges per turn (0: none looked at yet).
  std::int64_t m_encTurnFirst = 0, m_encTurnEdges = 0;
  // The sin/cos tracks' last refresh: its angle's bits, and whether the
  // encoder has not changed since (its edges and track levels still hold).
  bool m_encRefreshKept = false;
  std::uint64_t m_encRefreshTheta = 0;
  // The resolver excitation: TIM3 periods so far, the last update.
  std::uint64_t m_excPeriods = 0;
  Time m_lastTim3Update = kNever;
  EncoderSample m_encSample, m_encSliceSample;
  struct EncoderStats {
    bool started = false;
    double angleOffset = 0, angleErrMax = 0, speedErrMax = 0;
    long compared = 0;
  } m_encStats;
  std::string m_encFaultName, m_endatFaultName, m_hiperfaceFaultName, m_ssiFaultName;
};

}  // namespace sim
