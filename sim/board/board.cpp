#include "sim/board/board.h"
#include "sim/report/probe.h"

#include "sim/report/download_report.h"
#include "sim/report/motor_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "platform/netx51/i2c.h"
#include "platform/stm32f4/stm32f4.h"
#include "sim/demo/m4/demo_m4.h"
#include "sim/demo/netx/demo_netx.h"
#include "sim/board/lines.h"
#include "sim/stm32/vector_names.h"

#if defined(DRIVE_HAVE_SYSFW)
#include "Modules/Config_netX.h"
#endif

namespace sim {

namespace {
// The raw areas of a new board: each byte the complement of its value, the
// MAC address in zone 1 complemented once more by the firmware's convention.
void FillIdentity(NetxSecurityMemory& m, const BoardIdentity& id) {
  std::uint8_t zone1[32] = {}, zone3[32] = {};
  for (int i = 0; i < 6; ++i) zone1[i] = std::uint8_t(~id.mac[i]);
  for (int i = 0; i < 4; ++i) zone3[20 + i] = std::uint8_t(id.varanLicense >> (8 * i));
  zone3[24] = id.hardwareVersion[0];
  zone3[25] = id.hardwareVersion[1];
  zone3[26] = id.busType;
  for (int i = 0; i < 32; ++i) {
    m.raw[0][i] = std::uint8_t(~zone1[i]);
    m.raw[1][i] = std::uint8_t(~zone3[i]);
  }
}

}  // namespace

Board::Board(BoardConfig cfg) : plant(cfg.plant), encoder(cfg.encoder), m_cfg(std::move(cfg)) {
  // The ADC conversions read their inputs from the plant and the encoder
  // after their sampling instants: those sampled before a change take theirs
  // first.
  plant.beforeChange = [this] {
    sched.Settle();
    PlantCodesRelease();  // the currents or the DC link may change
  };
  encoder.beforeChange = [this] {
    m_encRefreshKept = false;  // the encoder's tracks or counts may change
    sched.Settle();
  };
  m_demoNetx = m_cfg.demo || probe::sys::main == nullptr;
  m_demoStm = m_cfg.demo || probe::ctl::vectors == nullptr;
  if (m_cfg.withNetx) netx = std::make_unique<NetxChip>(sched, m_demoNetx ? "demo_netx" : "sysfw", m_cfg.netxPpm);
  if (m_cfg.withStm) stm = std::make_unique<Stm32Chip>(sched, m_demoStm ? "demo_m4" : "ctlfw", m_cfg.stmPpm);
  if (stm) {
    canBus = std::make_unique<CanBus>(sched, "can0");
    stm->can1.Connect(canBus.get());
    canBus->Attach(&stm->can1, "drive");
  }
  if (!m_cfg.vcdPath.empty()) {
    vcd = std::make_unique<Vcd>(m_cfg.vcdPath, m_cfg.vcdSignals);
    vcd->StartAt(m_cfg.vcdFrom);
  }
  if (!m_cfg.stateDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(m_cfg.stateDir, ec);  // a folder that cannot be had fails at the save
  }
  if (netx) {
    FillIdentity(netx->secmem, m_cfg.identity);
    LoadVolumeFile(kAccessSettingsFile);
    const ImageRead sr = netx->secmem.Load(StatePath("security_memory.bin"), m_cfg.factoryNewSecurityMemory);
    m_memories.push_back({"security_memory.bin", sr.source, sr.message});
    paramEeprom = std::make_unique<I2cEeprom>(sched);
    const ImageRead r = paramEeprom->Load(StatePath("param_eeprom.bin"), m_cfg.factoryNewParamEeprom);
    m_memories.push_back({"param_eeprom.bin", r.source, r.message});
    i2c = std::make_unique<NetxI2c>(sched, *paramEeprom);
    netx->bus.Map(netx51::NX51_I2C_BASE, sizeof(netx51::NX51_I2C_AREA_T), i2c.get(), "i2c");
    netx->hifPio.SetInputs(0, std::uint32_t(m_cfg.netxHwCode) << 16);
    // HIF PIO 64-83 at rest: the fieldbus ports' presence line (64, high when
    // fitted), the thermal switches of the motor, the
    // inverter and the cooling (74-76, low active) closed, the power stage's
    // enable input XWIF (81) active, its fault lines EFL and EFH (82, 83)
    // inactive.
    netx->hifPio.SetInputs(1, (1u << (74 - 64)) | (1u << (75 - 64)) | (1u << (76 - 64)) | (1u << (81 - 64)) |
                                  (m_cfg.busOption ? 1u << (lines::kPioFieldbus0 - 64) : 0u));
    brake = std::make_unique<HoldingBrake>(sched, netx->gpio, lines::kNetxBrakeContact);
    brake->onDriverStatus = [this](bool fault) {
      constexpr std::uint32_t kBit = 1u << (lines::kPioBa3Status - 32);  // HIF PIO word 0: lines 32-63
      netx->hifPio.SetInputs(0, fault ? (netx->hifPio.In(0) | kBit) : (netx->hifPio.In(0) & ~kBit));
    };
    link = std::make_unique<LinkWiring>(*this);
    m_memories.push_back({"drive_eeprom.bin", link->eepromImage.source, link->eepromImage.message});
    m_memories.push_back({kSysFlashFile, link->sysFlashImage.source, link->sysFlashImage.message});
    if (m_cfg.safetyCard) {
      for (int i = 0; i < 2; ++i)
        m_memories.push_back(
            {kSafetyFlashFiles[i], link->safetyFlashImage[i].source, link->safetyFlashImage[i].message});
    }
    fpgaFlash = std::make_unique<FpgaFlash>(sched);
    const ImageRead fr = fpgaFlash->Load(StatePath(kFpgaFlashFile), m_cfg.factoryNewFpgaFlash);
    m_memories.push_back({kFpgaFlashFile, fr.source, fr.message});
    netx->spi0.selectedPeer = [this]() -> SpiPeer* {
      return FpgaFlashReachable() && (netx->spi0.Fss() & 2u) ? fpgaFlash.get() : nullptr;
    };
    netx->spi0.onChipSelect = [this](std::uint32_t fss) { fpgaFlash->Select(FpgaFlashReachable() && (fss & 2u)); };
    netx->mmio.onPioChange = [this] { fpgaFlash->Select(FpgaFlashReachable() && (netx->spi0.Fss() & 2u)); };
    if (stm && !m_demoStm) {
      if (!m_demoNetx) {
        ctlBoot = std::make_unique<CtlBootWiring>(
            sched, *stm, netx->hifPio, [this] { stm->PowerOn(*probe::ctl::vectors); }, m_cfg.stateDir,
            m_cfg.factoryNewCtlFlash);
        m_memories.push_back(ctlBoot->store.Flash());
        m_memories.push_back(ctlBoot->store.Options());
        netx->asic.onResetCtrl = [this](std::uint32_t v) { ctlBoot->ResetControl(v); };
        ctlBoot->ConnectUart(netx->uart0, netx->mmio);
      }
      ctlLink = std::make_unique<CtlLinkWiring>(*this);
      link->ctlPeer = ctlLink.get();
      stm->onPinChange = [this](int port, int pin, bool level) {
        if (port == lines::kPortD && pin == lines::kPinCyclePulse) ctlLink->Pulse(level);
      };
    } else if (m_cfg.ctlPulse) {
      ctlPulse =
          std::make_unique<CtlPulse>(sched, netx->gpio, lines::kNetxT250, m_cfg.ctlPulsePpm, m_cfg.ctlPulseJitter);
    }
  }
  signals.Add("iu", "A", [this] { return plant.PhaseCurrent(0); });
  signals.Add("iv", "A", [this] { return plant.PhaseCurrent(1); });
  signals.Add("iw", "A", [this] { return plant.PhaseCurrent(2); });
  signals.Add("udc", "V", [this] { return plant.Udc(); });
  signals.Add("speed_rpm", "rpm", [this] { return plant.OmegaMech() * 60.0 / (2 * 3.14159265358979); });
  signals.Add("torque", "Nm", [this] { return plant.Torque(); });
  signals.Add("theta_el", "deg", [this] { return std::fmod(plant.ThetaElec(), 2 * M_PI) * 180.0 / M_PI; });
  if (!m_cfg.csvPath.empty()) {
    csv = std::make_unique<CsvWriter>(m_cfg.csvPath, signals, SplitSignalList(m_cfg.csvSignals));
    sched.After(Ns(62500), [this] { CsvTick(); });
  }
  if (stm) WirePowerStage();
  // The EnDat transceiver is fitted on boards built for an encoder with a data line.
  if (stm) stm->gpio[lines::kPortE]->SetInput(lines::kPinEndatFitted, !HasEndatLine(m_cfg.encoder.kind));
  if (stm && HasEndatLine(m_cfg.encoder.kind)) {
    // Two OEM sections: 128 words (0-127) and 256 words (0-255).
    EndatConfig ec;
    ec.oem1 = 0x5040;
    ec.periods = static_cast<std::uint32_t>(m_cfg.encoder.periods);
    ec.multiBits = m_cfg.endatMultiBits;
    endat = std::make_unique<EndatEncoder>(ec, [this](Time t) {
      const double dt =
          m_lastHalfPeriodEnd == kNever || t < m_lastHalfPeriodEnd ? 0.0 : ToSeconds(t - m_lastHalfPeriodEnd);
      return encoder.Params().direction * (m_encAngle + plant.OmegaMech() * dt) + encoder.Params().mountRad;
    });
    stm->spi3.Attach(endat.get());
    const ImageRead r = endat->Load(StatePath("encoder_endat.bin"));
    m_memories.push_back({"encoder_endat.bin", r.source, r.message});
  }
  if (stm) stm->gpio[lines::kPortE]->SetInput(lines::kPinHifaceFitted, !HasHiperfaceLine(m_cfg.encoder.kind));
  if (stm && HasHiperfaceLine(m_cfg.encoder.kind)) WireHiperface();
  if (stm && m_cfg.encoder.kind == EncoderKind::Ssi) {
    ssi = std::make_unique<SsiEncoder>([this](Time t) {
      const double dt =
          m_lastHalfPeriodEnd == kNever || t < m_lastHalfPeriodEnd ? 0.0 : ToSeconds(t - m_lastHalfPeriodEnd);
      return encoder.Params().direction * (m_encAngle + plant.OmegaMech() * dt) + encoder.Params().mountRad;
    });
    stm->spi3.Attach(ssi.get());
  }
  Wire();
  inject = std::make_unique<Injector>(*this);
  AddReportSection("injected", [this](Json& j) { inject->Report(j); });
  AddReportSection("supply", [this](Json& j) { supply.Report(j); });
  if (netx) AddReportSection("netx", [this](Json& j) { ReportNetx(j); });
  if (stm) AddReportSection("stm32", [this](Json& j) { ReportStm(j); });
  if (ctlBoot) AddReportSection("ctl_boot", [this](Json& j) { ReportCtlBoot(j); });
  if (netx && !m_demoNetx) AddReportSection("download", [this](Json& j) { ReportDownload(*this, j); });
  if (stm && !m_demoStm) AddReportSection("device", [this](Json& j) { ReportDevice(j); });
  if (stm && !m_demoStm) AddReportSection("encoder", [this](Json& j) { ReportEncoder(j); });
  if (stm && !m_demoStm) AddReportSection("motor", [this](Json& j) { ReportMotor(*this, j); });
}

Board::~Board() {
  if (onEnd) onEnd(*this);
}

void Board::CsvTick() {
  csv->Sample();
  sched.After(Ns(62500), [this] { CsvTick(); });
}

// The power stage follows TIM1: at every update event (the centre and the
// ends of the up-down count) the half period that has just ended is
// integrated with the compare values, main-output enable and gate that were
// active during it; then the values for the next half period are latched.
// The phase-current sensors and the DC-link divider feed the ADC inputs, so
// the injected conversions see the state of the last half-period boundary.
void Board::PowerStageStep() {
  // The ADC inputs change: conversions sampled before take theirs first.
  // A half period at rest with the shaft standing and the temperatures still
  // changes none of them (the shaft's angle at an instant since the last end
  // adds a zero whichever end it counts from).
  const bool inputsStay = plant.WillRestUnchanged() && m_lastHalfPeriodEnd != kNever && plant.OmegaMech() == 0.0 &&
                          thermal.Still() && m_heatSinkCode.valid && m_windingCode.valid &&
                          stm->adc1.codes[lines::kAdcHeatSink] == m_heatSinkCode.value &&
                          stm->adc1.codes[lines::kAdcWinding] == m_windingCode.value;
  if (!inputsStay) sched.Settle();
  m_lastHalfPeriodEnd = sched.Now();
  plant.StepHalfPeriod();
  // A half period that left the plant's outputs as they were gives a still
  // thermal model the same inputs: its step would leave it as it is. Then
  // the temperatures' codes stay too.
  if (!inputsStay) {
    if (!plant.RestedUnchanged() || !thermal.Still()) thermal.Step(plant);
    stm->adc1.codes[lines::kAdcHeatSink] = m_heatSinkCode.Get(thermal.HeatSink(), HeatSinkCode);
    stm->adc1.codes[lines::kAdcWinding] = m_windingCode.Get(thermal.Winding(), WindingCode);
  }
  EncoderStep();
  ProbeMarksStep();
  plant.SetCompare(stm->tim1.ActiveCompare(1), stm->tim1.ActiveCompare(2), stm->tim1.ActiveCompare(3));
  plant.SetMainOutputEnable(stm->tim1.MainOutputEnabled());
  // PE2 set disables the gate drivers, cleared enables them.
  plant.SetGate(!stm->gpio[lines::kPortE]->Level(lines::kPinGateDisable));
  // A half period at rest with nothing changed left the codes as they are.
  if (!inputsStay || !m_plantCoded) PlantCodesKeep();
}

// The phase currents' and the DC link's codes change only where the plant
// does: in a half period that is not a rest with nothing changed, or after
// its beforeChange. Between those the ADCs read them as codes, without a
// call of their functions at each conversion.
void Board::PlantCodesKeep() {
  Stm32Adc* const adcs[3] = {&stm->adc1, &stm->adc2, &stm->adc3};
  const std::uint16_t udc = AdcUdcCode();
  for (int k = 0; k < 3; ++k) {
    Stm32Adc& a = *adcs[k];
    a.codes[lines::kAdcPhaseU + k] = plant.SensorCounts(k);
    a.codes[lines::kAdcUdc] = udc;
    a.SetChannelCoded(lines::kAdcPhaseU + k, true);
    a.SetChannelCoded(lines::kAdcUdc, true);
  }
  m_plantCoded = true;
}

std::vector<std::string> Board::AdcCodesAstray() const {
  std::vector<std::string> astray;
  if (!stm || !m_plantCoded) return astray;
  const Stm32Adc* const adcs[3] = {&stm->adc1, &stm->adc2, &stm->adc3};
  const std::uint16_t udc = UdcCode(plant.Udc());
  for (int k = 0; k < 3; ++k) {
    const std::string adc = "ADC" + std::to_string(k + 1);
    const std::uint16_t phase = adcs[k]->codes[lines::kAdcPhaseU + k], link = adcs[k]->codes[lines::kAdcUdc];
    if (phase != plant.SensorCounts(k))
      astray.push_back(adc + " phase current: " + std::to_string(phase) + ", the plant " +
                       std::to_string(plant.SensorCounts(k)));
    if (link != udc) astray.push_back(adc + " DC link: " + std::to_string(link) + ", the plant " + std::to_string(udc));
  }
  return astray;
}

void Board::PlantCodesRelease() {
  if (!m_plantCoded) return;
  m_plantCoded = false;
  Stm32Adc* const adcs[3] = {&stm->adc1, &stm->adc2, &stm->adc3};
  for (int k = 0; k < 3; ++k) {
    adcs[k]->SetChannelCoded(lines::kAdcPhaseU + k, false);
    adcs[k]->SetChannelCoded(lines::kAdcUdc, false);
  }
}

// While the control processor is in reset its TIM1 stands and its pins are
// inputs: the main outputs are off and the board's pull-up on PE2 disables
// the gate drivers. The motor and the DC link go on in time, every nominal
// half period, until TIM1 counts again.
void Board::CoastWhileTim1Stands() {
  static const EventKind kCoast("power stage without PWM");
  if (m_lastHalfPeriodEnd != m_lastCoastStep) {
    m_coasting = false;  // TIM1 updates again
    return;
  }
  PowerStageStep();
  m_lastCoastStep = m_lastHalfPeriodEnd;
  sched.After(
      HalfPeriodTicks(), [this] { CoastWhileTim1Stands(); }, kCoast);
}

Time Board::HalfPeriodTicks() const { return Ns(static_cast<std::uint64_t>(std::llround(plant.HalfPeriod() * 1e9))); }

std::uint16_t Board::UnwiredAdcCode(int channel) const {
  // ADC1's code of the input (a channel the chip has no input for reads 0).
  return channel >= 0 && channel < int(stm->adc1.codes.size()) ? stm->adc1.codes[channel] : 0;
}

std::uint16_t Board::UdcCode(double udc) {
  // DC-link divider: 4095 counts at kUdcFullScale volts.
  double c = udc / kUdcFullScale * 4095.0;
  return std::uint16_t(c < 0 ? 0 : (c > 4095 ? 4095 : c + 0.5));
}

// The voltage moves at most once a half period: its code is worked out
// again only then.
std::uint16_t Board::AdcUdcCode() { return m_udcCode.Get(plant.Udc(), UdcCode); }

std::uint16_t Board::AdcTrackCode(int channel, Time at) {
  // The excitation peaks at the track conversion (TIM3 count 5184):
  // positive in even TIM3 periods.
  const int carrier = (m_excPeriods & 1) == 0 ? 1 : -1;
  if (m_lastHalfPeriodEnd == kNever) {
    if (channel == lines::kAdcEncoderA) m_encSample = {m_encAngle, plant.OmegaMech(), at};
    return encoder.TrackCode(channel == lines::kAdcEncoderA, plant.ThetaMech(), carrier);
  }
  // The shaft's turn since the last half-period end, once for both angles
  // (a standing shaft's is its speed's zero, whatever the time: the seconds
  // are finite and not negative).
  const double omega = plant.OmegaMech();
  const double moved = omega == 0.0 ? omega : omega * ToSeconds(at - m_lastHalfPeriodEnd);
  if (channel == lines::kAdcEncoderA) m_encSample = {m_encAngle + moved, omega, at};
  return encoder.TrackCode(channel == lines::kAdcEncoderA, plant.ThetaMech() + moved, carrier);
}

void Board::WirePowerStage() {
  stm->tim1.onUpdate = [this] {
    // TIM1's restart by TIM4 (slave reset) is an update of its own; when it
    // falls on the natural update at the end of the down-count (or a few
    // clocks after it, while the periods are being locked) it closes no
    // further half period.
    if (m_lastHalfPeriodEnd != kNever && sched.Now() - m_lastHalfPeriodEnd < Us(10)) return;
    PowerStageStep();
  };
  stm->onReset = [this] {
    // Before TIM1's first update (the reset held from power-on) the power
    // stage has not been stepped yet: its time starts with TIM1.
    if (m_coasting || m_lastHalfPeriodEnd == kNever) return;
    m_coasting = true;
    m_lastCoastStep = m_lastHalfPeriodEnd;
    static const EventKind kCoast("power stage without PWM");
    sched.After(
        HalfPeriodTicks(), [this] { CoastWhileTim1Stands(); }, kCoast);
  };

  // While PE2 is not an output (reset, start-up) the board's pull-up holds
  // it high: gate drivers disabled.
  stm->gpio[lines::kPortE]->SetInput(lines::kPinGateDisable, true);
  stm->adc1.codes[lines::kAdcHeatSink] = HeatSinkCode(thermal.HeatSink());
  stm->adc1.codes[lines::kAdcWinding] = WindingCode(thermal.Winding());
  // The inputs wired to the plant and the encoder go straight to their own
  // function on the ADC wired to them (the phase currents U, V, W on ADC1,
  // ADC2, ADC3; the cosine track on ADC1, the sine track on ADC2; the DC link
  // on all three); a phase or a track on another ADC reads its mid-scale code
  // without a call. ADC1's other inputs read their codes without a call; ADC2
  // and ADC3 take theirs from ADC1's.
  const auto unwired = [](void* b, int ch, Time) { return static_cast<const Board*>(b)->UnwiredAdcCode(ch); };
  stm->adc2.SetSource(+unwired, this);
  stm->adc3.SetSource(+unwired, this);
  Stm32Adc* const adcs[3] = {&stm->adc1, &stm->adc2, &stm->adc3};
  const auto phase = [](void* b, int ch, Time) {
    return static_cast<Board*>(b)->plant.SensorCounts(ch - lines::kAdcPhaseU);
  };
  const auto udc = [](void* b, int, Time) { return static_cast<Board*>(b)->AdcUdcCode(); };
  const auto track = [](void* b, int ch, Time at) { return static_cast<Board*>(b)->AdcTrackCode(ch, at); };
  for (int k = 0; k < 3; ++k) {
    Stm32Adc& a = *adcs[k];
    a.SetChannelSource(lines::kAdcUdc, udc, this);
    for (int p = 0; p < 3; ++p) {
      const int ch = lines::kAdcPhaseU + p;
      a.SetChannelSource(ch, p == k ? +phase : nullptr, this);
      if (p != k) a.codes[ch] = 2048;
    }
    for (int t = 0; t < 2; ++t) {
      const int ch = t == 0 ? lines::kAdcEncoderA : lines::kAdcEncoderB;
      a.SetChannelSource(ch, t == k ? +track : nullptr, this);
      if (t != k) a.codes[ch] = 2048;
    }
  }
  plant.SetDcVoltage(0.0);
  WireEncoder();
}

namespace {
// std::round, without the library for the codes' range (c less its whole
// part is exact there).
double RoundCode(double c) {
  if (c >= 0.0 && c < 65536.0) {
    const int whole = int(c);
    return double(whole + (c - whole >= 0.5 ? 1 : 0));
  }
  return std::round(c);
}
}  // namespace

// The heat-sink sensor's code for a temperature: CalcItkAnalog reads code x
// 6236 / 16384 less its 13.9 degC offset, in 0.1 degC (rounded down), so the
// code is taken half a step above, where the reading is the temperature.
std::uint16_t Board::HeatSinkCode(double degC) {
  const double c = RoundCode((degC * 10.0 + 139.0 + 0.5) * 16384.0 / 6236.0);
  return std::uint16_t(std::clamp(c, 0.0, 4095.0));
}

std::uint16_t Board::WindingCode(double degC) {
  const double mv =
      degC < 75.0 ? 754.0 + (degC - 25.0) * (1067.0 - 754.0) / 50.0 : 1067.0 + (degC - 75.0) * (1450.0 - 1067.0) / 50.0;
  // ctlfw filters ((code - 2048) x 16 - 200) / 8 and reads mV x 32760 / 24000 there.
  const double c = 2048.0 + (mv * 32760.0 / 24000.0 * 8.0 + 200.0) / 16.0;
  return std::uint16_t(std::clamp(RoundCode(c), 0.0, 4095.0));
}

double Board::ShaftAngleAt(Time t) const {
  if (m_lastHalfPeriodEnd == kNever) return plant.ThetaMech();
  return plant.ThetaMech() + plant.OmegaMech() * ToSeconds(t - m_lastHalfPeriodEnd);
}

double Board::ShaftAngleUnwrappedAt(Time t) const {
  if (m_lastHalfPeriodEnd == kNever) return m_encAngle;
  return m_encAngle + plant.OmegaMech() * ToSeconds(t - m_lastHalfPeriodEnd);
}

// The marks' edges in the coming half period, from the shaft's angle and
// speed now (exact while the shaft is held at a speed).
void Board::ProbeMarksStep() {
  const double omega = plant.OmegaMech();
  const Time now = sched.Now();
  // The half period in ticks, converted again only when it changes.
  const Time end =
      now + m_probeHalfTicks.Get(plant.HalfPeriod(), [](double half) { return Time(half * double(kTicksPerSecond)); });
  const Time start = m_probeCovered > now ? m_probeCovered : now;
  m_probeCovered = end;
  if (m_probeMarks.empty() || omega == 0.0 || end <= start || !netx) return;
  const double turn = 2.0 * 3.14159265358979323846;
  const double thetaA = m_encAngle + omega * ToSeconds(start - now);
  const double thetaB = m_encAngle + omega * ToSeconds(end - now);
  const double lo = std::min(thetaA, thetaB), hi = std::max(thetaA, thetaB);
  struct Crossing {
    Time at;
    int probe;
    bool level;
    double theta;
    Time delay;
  };
  std::vector<Crossing> found;
  for (const ProbeMark& m : m_probeMarks) {
    for (int e = 0; e < 2; ++e) {
      const double edge = m.angle + (e == 0 ? 0.0 : m.width);
      // Moving up the rising end sets the line, the far end clears it; moving down the reverse.
      const bool level = (e == 0) == (omega > 0);
      for (double n = std::ceil((lo - edge) / turn); edge + n * turn < hi; n += 1.0) {
        const double theta = edge + n * turn;
        if (omega > 0 ? theta < thetaA : theta > thetaA) continue;
        const Time at = start + Time((theta - thetaA) / omega * double(kTicksPerSecond));
        found.push_back({at, m.probe, level, theta, m.delay});
      }
    }
  }
  for (const Crossing& c : found) {
    sched.At(c.at + c.delay, [this, c] {
      probeEdges.push_back({c.probe, c.level, c.at, c.theta});
      SetBinaryInput(c.probe == 1 ? 3 : 2, c.level);
    });
  }
}

// The resolver's excitation runs at half the TIM3 rate, its peaks at the
// track conversions. PE6 follows the carrier's sign (high while negative);
// it changes between the peaks, so at each TIM3 update it shows the half-wave
// of the sample just taken. The sin/cos encoder's counter is brought up to
// the instant it is read.
void Board::WireEncoder() {
  stm->tim3.onUpdate = [this] {
    // TIM3's restart by TIM4 falls on its natural update: one period.
    if (m_lastTim3Update != kNever && sched.Now() - m_lastTim3Update < Us(10)) return;
    // The track samples (and the carrier's sign) are taken before it changes;
    // the ADCs' other inputs stay as they are.
    constexpr std::uint32_t kTracks = (1u << lines::kAdcEncoderA) | (1u << lines::kAdcEncoderB);
    for (Stm32Adc* a : {&stm->adc1, &stm->adc2, &stm->adc3}) a->SettleChannels(kTracks);
    m_lastTim3Update = sched.Now();
    EncoderCompare();  // the values of the slice that ran after the last update
    m_encSliceSample = m_encSample;
    const bool negative = (m_excPeriods & 1) != 0;
    ++m_excPeriods;
    stm->gpio[lines::kPortE]->SetInput(lines::kPinExcPhase, negative);
  };
  stm->tim5.beforeCounterRead = [this] { EncoderRefresh(); };
}

void Board::EncoderRefresh() {
  if (!HasSinCosTracks(encoder.Params().kind)) return;
  const double theta = ShaftAngleUnwrappedNow();
  // The same angle with the encoder unchanged gives the same edges and track
  // levels (the unstable tracks' fault aside, which toggles at every look):
  // only the counter is given its edges again.
  std::uint64_t thetaBits = 0;
  std::memcpy(&thetaBits, &theta, sizeof thetaBits);
  if (m_encRefreshKept && thetaBits == m_encRefreshTheta) {
    m_encEdgesKept = false;
    stm->tim5.SetEncoderEdges(m_encEdges);
    return;
  }
  const std::int64_t edges = encoder.Edges(theta);
  const std::int64_t perTurn = 4 * std::int64_t(encoder.Params().periods);
  if (OtherTurn(edges, perTurn) && encoder.Fault() != EncoderFault::NoIndex) stm->tim5.CaptureInput(3);
  m_encEdges = edges;
  m_encEdgesKept = false;
  stm->tim5.SetEncoderEdges(edges);
  const unsigned bits = encoder.TrackBits(theta);
  stm->gpio[lines::kPortA]->SetInput(lines::kPinTrackA, (bits & 1u) != 0);
  stm->gpio[lines::kPortA]->SetInput(lines::kPinTrackB, (bits & 2u) != 0);
  m_encRefreshKept = encoder.Fault() != EncoderFault::Unstable;
  m_encRefreshTheta = thetaBits;
}

// Whether edges lie in another turn of perTurn edges (counted from edge 0)
// than m_encEdges, whose turn is kept: the division is needed only once the
// count leaves it.
bool Board::OtherTurn(std::int64_t edges, std::int64_t perTurn) {
  if (perTurn != m_encTurnEdges || m_encEdges < m_encTurnFirst || m_encEdges - m_encTurnFirst >= perTurn) {
    const std::int64_t turn = m_encEdges >= 0 ? m_encEdges / perTurn : -((-m_encEdges + perTurn - 1) / perTurn);
    m_encTurnEdges = perTurn;
    m_encTurnFirst = turn * perTurn;
  }
  return edges < m_encTurnFirst || edges - m_encTurnFirst >= perTurn;
}

// The motor encoder on the shaft: an incremental encoder of kEncoderLines
// lines on TIM5's inputs (four edges per line) with its zero pulse on the
// capture input of channel 3, in step with the plant's mechanical angle.
void Board::EncoderStep() {
  if (hiperface) {
    const Stm32Gpio& d = *stm->gpio[lines::kPortD];
    hiperface->Supply(d.Mode(lines::kPinEncoderSupply) == 1 && d.Output(lines::kPinEncoderSupply));
  }
  const double turn = 2.0 * 3.14159265358979323846;
  double d = plant.ThetaMech() - m_encTheta;
  if (d > turn / 2) d -= turn;
  if (d < -turn / 2) d += turn;
  m_encTheta = plant.ThetaMech();
  m_encAngle += d;
  if (HasSinCosTracks(encoder.Params().kind)) {
    EncoderRefresh();
    return;
  }
  // A shaft at rest (no step, so the same angle) has the edges counted then.
  if (d != 0.0 || !m_encEdgesKept) {
    const double edgesPerTurn = 4.0 * kEncoderLines;
    const auto edges = static_cast<std::int64_t>(std::floor(m_encAngle / turn * edgesPerTurn));
    if (OtherTurn(edges, std::int64_t{4} * kEncoderLines)) stm->tim5.CaptureInput(3);
    m_encEdges = edges;
    m_encEdgesKept = true;
  }
  stm->tim5.SetEncoderEdges(m_encEdges);
}

// The Hiperface encoder: its parameter channel through the transceiver
// (PD14 high: the chip drives the line, low: the encoder does), powered
// from PD13; the label variant carries a motor type label in its fields.
void Board::WireHiperface() {
  HiperfaceConfig hc;
  switch (m_cfg.encoder.periods) {
    case 512: hc.typeCode = 0x07; break;
    case 128: hc.typeCode = 0x37; break;
    case 16: hc.typeCode = 0x47; break;
    default: hc.typeCode = 0x27; break;
  }
  const bool label = m_cfg.encoder.kind == EncoderKind::HiperfaceLabel;
  if (label) hc.memoryCode = 0x30;
  auto connected = [this](int pin) {
    const Stm32Gpio& d = *stm->gpio[lines::kPortD];
    return d.Mode(pin) == 2 && d.AltFunction(pin) == 7;
  };
  auto driving = [this] {
    const Stm32Gpio& d = *stm->gpio[lines::kPortD];
    return d.Mode(lines::kPinHifaceTxEnable) == 1 && d.Output(lines::kPinHifaceTxEnable);
  };
  hiperface = std::make_unique<HiperfaceEncoder>(
      sched, hc,
      [this](Time t) {
        const double dt =
            m_lastHalfPeriodEnd == kNever || t < m_lastHalfPeriodEnd ? 0.0 : ToSeconds(t - m_lastHalfPeriodEnd);
        return encoder.Params().direction * (m_encAngle + plant.OmegaMech() * dt) + encoder.Params().mountRad;
      },
      [this, connected, driving](const UartChar& c) {
        if (!driving() && connected(lines::kPinHifaceRx)) stm->usart3.Receive(c);
      });
  stm->usart3.onTransmit = [this, connected, driving](const UartChar& c) {
    if (driving() && connected(lines::kPinHifaceTx)) hiperface->Receive(c);
  };
  if (label) HiperfaceMotorLabel(*hiperface, m_cfg.hiperfaceBadLabelField);
  const ImageRead r = hiperface->Load(StatePath("encoder_hiperface.bin"));
  m_memories.push_back({"encoder_hiperface.bin", r.source, r.message});
}

void Board::Wire() {
  // GPIO_TAKT_625 is wired to UART2's modem-status input.
  if (netx)
    netx->gpio.onLineChange = [this](int line, bool level) {
      if (line == lines::kNetxTakt625) netx->uart2.SetModemInput(level);
      if (line == lines::kNetxBa3) brake->Coil(level);
    };
  if (!vcd) return;
  if (netx) WireNetxWaveform();
  if (stm) WireStmWaveform();
  if (stm) WireEncoderWaveform();
}

// The netX lines that exist on the board, named as the program's kernel
// configuration names them: the FIQ and each configured interrupt line, the
// GPIO outputs and the capture inputs the board drives.
void Board::WireNetxWaveform() {
  const RX_ENTERKERNEL_PARAM_T* k = &demo_netx::tKernel;
#if defined(DRIVE_HAVE_SYSFW)
  if (!m_demoNetx) k = &probe::sys::trXEnterKernelParam;
#endif
  auto handlers = std::make_shared<std::vector<int>>(NetxCpu::kLines + 1, -1);
  (*handlers)[0] = vcd->Declare("netx", "FIQ");
  for (UNS32 i = 0; i < k->tPeripherals.ulInterrupts; ++i) {
    const RX_INTERRUPT_SET_T& c = k->tPeripherals.ptInterrupts[i];
    if (c.ulInterruptNum < UNS32(NetxCpu::kLines) && (*handlers)[c.ulInterruptNum + 1] < 0)
      (*handlers)[c.ulInterruptNum + 1] = vcd->Declare("netx", c.szInterruptName);
  }
  netx->cpu.onHandler = [this, handlers](int line, bool active) {
    if (line + 1 >= 0 && line + 1 < int(handlers->size())) vcd->Change((*handlers)[line + 1], active, sched.Now());
  };
  // Inputs the board drives: the bus-sync latch and the control processor's cycle pulse.
  constexpr std::uint32_t kDriven = (1u << lines::kNetxBusSync) | (1u << lines::kNetxT250);
  auto gpio = std::make_shared<std::array<int, 32>>();
  gpio->fill(-1);
  for (UNS32 i = 0; i < k->tDriverPeripherals.ulGpios; ++i) {
    const RX_GPIO_SET_T& g = k->tDriverPeripherals.ptGpios[i];
    const bool out = g.eMode == RX_GPIO_OUT || g.eMode == RX_GPIO_OUT_PWM;
    if (g.ulGpioNum < 32 && (out || (kDriven >> g.ulGpioNum) & 1u) && (*gpio)[g.ulGpioNum] < 0)
      (*gpio)[g.ulGpioNum] = vcd->Declare("netx", g.szGpioName, 1, netx->gpio.LineLevel(int(g.ulGpioNum)));
  }
  // The board's own wiring of the outputs (Wire) stays; the waveform follows it.
  netx->gpio.onLineChange = [this, gpio, wired = netx->gpio.onLineChange](int line, bool level) {
    if (wired) wired(line, level);
    if (line >= 0 && line < 32) vcd->Change((*gpio)[line], level, sched.Now());
  };
  netx->gpio.onInputChange = [this, gpio](int line, bool level) {
    if (line >= 0 && line < 32) vcd->Change((*gpio)[line], level, sched.Now());
  };
  // The status LED's halves, RUN (green) and ERR (red) on HIF PIO 79 and 80:
  // the pin levels, low while lit.
  const int run = vcd->Declare("netx", "RUN_LED", 1, netx->hifPio.LineLevel(lines::kPioRunLed));
  const int err = vcd->Declare("netx", "ERR_LED", 1, netx->hifPio.LineLevel(lines::kPioErrLed));
  netx->hifPio.onChange = [this, run, err, wired = netx->hifPio.onChange] {
    if (wired) wired();
    vcd->Change(run, netx->hifPio.LineLevel(lines::kPioRunLed), sched.Now());
    vcd->Change(err, netx->hifPio.LineLevel(lines::kPioErrLed), sched.Now());
  };
}

// The STM32's handlers that the program's vector table fills (every entry
// but the default handler), by their vector names.
void Board::WireStmWaveform() {
  const CortexM4::Handler* table = m_demoStm ? demo_m4::g_pfnVectors.data() : *probe::ctl::vectors;
  std::map<CortexM4::Handler, int> uses;
  for (int v = 16; v < kStm32Vectors; ++v)
    if (table[v]) ++uses[table[v]];
  CortexM4::Handler fallback = nullptr;
  int most = 0;
  for (const auto& [h, n] : uses)
    if (n > most) {
      most = n;
      fallback = h;
    }
  auto ids = std::make_shared<std::vector<int>>(kStm32Vectors, -1);
  for (int v = 2; v < kStm32Vectors; ++v)
    if (table[v] && table[v] != fallback && *Stm32VectorName(v)) (*ids)[v] = vcd->Declare("stm32", Stm32VectorName(v));
  stm->cpu.onHandler = [this, ids](int line, bool active) {
    if (line + 16 >= 0 && line + 16 < kStm32Vectors) vcd->Change((*ids)[line + 16], active, sched.Now());
  };
  // The power stage's lines at every half period: the comparators' fault
  // lines and the gate-driver feedback (low active), TIM1's main output
  // enable, PE2 (set: gate drivers disabled), the brake's coil and contact.
  struct Line {
    const char* name;
    int port, pin;  // an STM32 pin, or port -1: the lambda's own below
  };
  static constexpr Line kLines[] = {
      {"PB6", lines::kPortB, 6},
      {"PB7", lines::kPortB, 7},
      {"PB8", lines::kPortB, 8},
      {"PE15", lines::kPortE, 15},
      {"HDH", lines::kPortE, lines::kPinHdh},
      {"HDL", lines::kPortE, lines::kPinHdl},
      {"PE2", lines::kPortE, lines::kPinGateDisable},
      {"MOE", -1, 0},
      {"brake_coil", -1, 1},
      {"brake_contact", -1, 2},
  };
  auto level = [this](const Line& l) -> bool {
    if (l.port >= 0) return stm->gpio[l.port]->Level(l.pin);
    if (l.pin == 0) return stm->tim1.MainOutputEnabled();
    if (!brake) return false;
    return l.pin == 1 ? brake->Energised() : brake->ContactOpen();
  };
  auto power = std::make_shared<std::vector<int>>();
  for (const Line& l : kLines) power->push_back(vcd->Declare("power", l.name, 1, level(l)));
  stm->tim1.onUpdate = [this, power, level, wired = stm->tim1.onUpdate] {
    if (wired) wired();
    for (std::size_t k = 0; k < power->size(); ++k) vcd->Change((*power)[k], level(kLines[k]), sched.Now());
  };
}

// The encoder's lines where its transceiver is fitted: SPI3's clock and
// the two data directions (EnDat, SSI), drawn bit by bit as the unit clocks
// them; USART3's lines to the Hiperface transceiver (the chip's characters
// on TX, the encoder's on RX, 8E1) and its transmit enable PD14.
void Board::WireEncoderWaveform() {
  if (HasEndatLine(m_cfg.encoder.kind) || m_cfg.encoder.kind == EncoderKind::Ssi) {
    Stm32SpiMaster& spi = stm->spi3;
    const int sck = vcd->Declare("encoder", "SPI3_SCK", 1, spi.ClockIdleHigh());
    const int mosi = vcd->Declare("encoder", "SPI3_MOSI", 1, 0);
    const int miso = vcd->Declare("encoder", "SPI3_MISO", 1, 1);
    spi.onClockRest = [this, sck](bool high) { vcd->Change(sck, high, sched.Now()); };
    // The data change with the bit's first edge (CPHA 1) or half a bit
    // before it (CPHA 0); the clock returns to rest at the second edge.
    spi.onBit = [this, &spi, sck, mosi, miso](Time start, bool out, bool in) {
      const Time half = spi.BitTime() / 2;
      const bool rest = spi.ClockIdleHigh();
      const Time first = spi.SecondEdge() ? start : start + half;
      vcd->ChangeAt(mosi, out, start);
      vcd->ChangeAt(miso, in, start);
      vcd->ChangeAt(sck, !rest, first);
      vcd->ChangeAt(sck, rest, first + half);
    };
  }
  if (HasHiperfaceLine(m_cfg.encoder.kind)) {
    const auto draw = [this](int id, Time start, const UartChar& c) {
      const std::uint32_t levels = UartLineLevels(c);
      for (int i = 0; i < kUartLineBits; ++i) vcd->ChangeAt(id, (levels >> i) & 1u, start + i * c.bitTime);
    };
    const int tx = vcd->Declare("encoder", "USART3_TX", 1, 1);
    const int rx = vcd->Declare("encoder", "USART3_RX", 1, 1);
    const int dir = vcd->Declare("encoder", "PD14", 1, stm->gpio[lines::kPortD]->Output(lines::kPinHifaceTxEnable));
    stm->usart3.onTransmitStart = [draw, tx](Time start, const UartChar& c) { draw(tx, start, c); };
    hiperface->onLine = [draw, rx](Time start, const UartChar& c) { draw(rx, start, c); };
    stm->onPinChange = [this, dir, wired = stm->onPinChange](int port, int pin, bool level) {
      if (wired) wired(port, pin, level);
      if (port == lines::kPortD && pin == lines::kPinHifaceTxEnable) vcd->Change(dir, level, sched.Now());
    };
  }
}

void Board::PowerOn() {
  if (inject) inject->OnPowerOn();
  if (m_cfg.supplyOn) supply.SwitchOn(sched.Now());
  if (i2c) i2c->Reset();
  if (netx) {
    if (m_demoNetx) {
      netx->PowerOn([] { demo_netx::main(); });
    } else {
      netx->PowerOn([] { probe::sys::main(); });
    }
    if (link) link->PowerOn();
    if (fpgaFlash) fpgaFlash->PowerOn();
    // The control processor starts pulsing about 1 ms after power-on.
    if (ctlPulse) ctlPulse->Start(Ms(1));
  }
  if (stm) {
    // The resolver's excitation starts with the chip's TIM3, in its first
    // half-wave; until then its phase line rests high (pulled up).
    m_excPeriods = 0;
    m_lastTim3Update = kNever;
    stm->gpio[lines::kPortE]->SetInput(lines::kPinExcPhase, true);
    if (m_demoStm) {
      stm->PowerOn(demo_m4::g_pfnVectors.data());
    } else if (ctlBoot) {
      ctlBoot->PowerOn();
    } else {
      stm->PowerOn(*probe::ctl::vectors);
    }
  }
}

void Board::PowerCycle() {
  SaveState();
  PowerOn();
}

bool Board::RunUntil(const std::function<bool()>& pred, Time timeout, Time step) {
  Time end = sched.Now() + timeout;
  while (!pred()) {
    if (sched.Now() >= end || Interrupted()) return false;
    sched.RunUntil(std::min(end, sched.Now() + step));
  }
  return true;
}

// The netX reaches the FPGA's flash while it holds the FPGA off it (MMIO 6
// a PIO output, high) and its second SPI unit's pins are routed.
bool Board::FpgaFlashReachable() const {
  const NetxMmio& m = netx->mmio;
  auto carries = [&m](int pin, std::uint32_t signal) { return (m.Cfg(pin) & 0xFFu) == signal; };
  return m.PioOut(6) && carries(37, 62) && carries(35, 61) && carries(34, 66) && carries(0, 65);
}

// A settings file of the state folder onto the netX's volume, as it stands
// (the firmware checks it); a longer file is cut one byte behind the largest
// size the firmware takes, so that it still sees it is too long.
void Board::LoadVolumeFile(const std::string& file) {
  const std::string path = StatePath(file);
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(kVolumeFileMax + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  bytes.resize(std::size_t(in.gcount()));
  netx->volumeFiles[file] = std::move(bytes);
}

std::string Board::StatePath(const std::string& file) const {
  if (m_cfg.stateDir.empty()) return "";
  return (std::filesystem::path(m_cfg.stateDir) / file).string();
}

bool Board::StateRefused() const {
  for (const MemoryState& m : m_memories)
    if (m.source == ImageSource::kRefused) return true;
  return false;
}

bool Board::SaveState() {
  // After a power-off the folder keeps what the memories held at that instant.
  if (inject && inject->PoweredOff()) return m_lastSaveOk;
  bool ok = true;
  for (MemoryState& m : m_memories) {
    if (m.source == ImageSource::kRefused || m.source == ImageSource::kNotKept) continue;
    const std::string path = StatePath(m.file);
    if (m.file == "param_eeprom.bin")
      m.saveError = paramEeprom->Save(path);
    else if (m.file == "drive_eeprom.bin")
      m.saveError = link->SaveState();
    else if (m.file == kSysFlashFile)
      m.saveError = link->SaveSysFlash();
    else if (m.file == kFpgaFlashFile)
      m.saveError = fpgaFlash->Save(path);
    else if (m.file == kSafetyFlashFiles[0] || m.file == kSafetyFlashFiles[1])
      m.saveError = link->SaveSafetyFlash(m.file == kSafetyFlashFiles[0] ? 0 : 1);
    else if (m.file == "security_memory.bin")
      m.saveError = netx->secmem.Save(path);
    else if (ctlBoot && (m.file == kCtlFlashFile || m.file == kCtlOptionFile))
      m.saveError = ctlBoot->store.Save();
    else if (m.file == "encoder_endat.bin")
      m.saveError = endat->Save(path);
    else if (m.file == "encoder_hiperface.bin")
      m.saveError = hiperface->Save(path);
    m.saved = m.saveError.empty();
    ok = ok && m.saved;
  }
  m_lastSaveOk = ok;
  for (auto& h : m_saveHooks) h(ok);
  return ok;
}

void Board::AddSaveHook(std::function<void(bool)> hook) { m_saveHooks.push_back(std::move(hook)); }

std::vector<UnknownAccess> Board::UnknownRegisterAccesses() const {
  std::vector<UnknownAccess> out;
  if (netx) out = netx->bus.UnknownAccesses();
  if (stm) {
    std::vector<UnknownAccess> s = stm->bus.UnknownAccesses();
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

// The accesses of one bus at offsets its models do not implement.
static Json UnknownAccessList(const Bus& bus) {
  Json list = Json::array();
  for (const UnknownAccess& u : bus.UnknownAccesses()) {
    char off[16];
    std::snprintf(off, sizeof off, "0x%03X", unsigned(u.offset));
    list.push_back({{"peripheral", u.peripheral}, {"offset", off}, {"reads", u.reads}, {"writes", u.writes}});
  }
  return list;
}

void Board::SetBinaryInput(int n, bool level) {
  if (!netx || n < 1 || n > 3) return;
  for (int line : lines::kNetxBinIn[n - 1]) netx->gpio.SetInput(line, level);
  if (n == 3)
    for (int line : lines::kNetxBinIn3Inv) netx->gpio.SetInput(line, !level);
}

bool Board::BinaryOutput(int n) const {
  return netx && n >= 1 && n <= 3 && netx->gpio.LineLevel(lines::kNetxBinOut[n - 1]);
}

void Board::ReportNetx(Json& j) {
  j["program"] = netx->image;
  j["interrupts"] = netx->cpu.interruptsTaken;
  j["fiq_entries"] = netx->cpu.fiqEntries;
  j["register_accesses"] = netx->cpu.regAccesses.Count();
  j["unknown_register_accesses"] = UnknownAccessList(netx->bus);
  j["task_switches"] = netx->kernel ? netx->kernel->TaskSwitches() : 0;
  j["kernel_ticks"] = netx->kernel ? netx->kernel->Ticks() : 0;
  j["counter0_wraps"] = netx->gpio.Wraps(0);
  j["binary_inputs"] = Json::array();
  for (const auto& in : lines::kNetxBinIn) j["binary_inputs"].push_back(netx->gpio.LineLevel(in[0]));
  j["binary_outputs"] = {BinaryOutput(1), BinaryOutput(2), BinaryOutput(3)};
  j["chip_resets"] = netx->chipResets;
  j["restarts"] = netx->restarts;
  j["ctl_pulse_stand_in"] = ctlPulse != nullptr;
  if (link) link->Report(j);
  if (ctlLink) {
    ctlLink->Report(j);
    ReportLinkFirmware(j["link"]);
  }
  if (!m_demoNetx) ReportSysfw(j);
  if (m_demoNetx) {
    auto& c = demo_netx::stCounters;
    j["demo"] = {{"isr", c.ulIsr},
                 {"task_a", c.aulRuns[0]},
                 {"task_b", c.aulRuns[1]},
                 {"task_c", c.aulRuns[2]},
                 {"start_loops", c.ulStartLoops}};
  }
}

void Board::ReportStm(Json& j) {
  j["program"] = stm->image;
  j["interrupts"] = stm->cpu.interruptsTaken;
  j["resets"] = stm->cpu.resets;
  j["register_accesses"] = stm->cpu.regAccesses.Count();
  j["unknown_register_accesses"] = UnknownAccessList(stm->bus);
  j["tim3_updates"] = stm->tim3.updates;
  j["watchdog_resets"] = stm->watchdogResets;
  if (!m_demoStm) {
    // Handler entries per time slice of ctlfw.
    const CortexM4& c = stm->cpu;
    j["slices"] = {{"encoder_request", c.Entries(stm32f4::TIM1_BRK_TIM9_IRQn)},
                   {"t62us", c.Entries(stm32f4::TIM3_IRQn)},
                   {"t125us", c.Entries(stm32f4::EXTI1_IRQn)},
                   {"t250us", c.Entries(stm32f4::EXTI2_IRQn)},
                   {"t1ms", c.Entries(stm32f4::EXTI3_IRQn)},
                   {"t5ms", c.Entries(stm32f4::EXTI4_IRQn)}};
    ReportCtlfw(j["control"]);
  }
  if (m_demoStm) {
    auto& c = demo_m4::stCounters;
    j["demo"] = {
        {"fast", c.ulFast}, {"mid", c.ulMid}, {"slow", c.ulSlow}, {"loops", c.ulLoops}, {"overruns", c.ulOverruns}};
  }
}

void Board::AddReportSection(std::string name, std::function<void(Json&)> fill) {
  m_sections.push_back({std::move(name), std::move(fill)});
}

std::string Board::ReportJson() {
  Json j;
  j["virtual_time_s"] = ToSeconds(sched.Now());
  j["events_run"] = sched.EventsRun();
  for (const Section& s : m_sections) s.fill(j[s.name]);
  return j.dump();
}

}  // namespace sim
