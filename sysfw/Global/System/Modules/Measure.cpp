// Module "Measure": the touch probes. A probe pin is armed in the netX's
// capture unit, which latches the measuring counter (0 .. 49999 over two
// 250 µs cycles) at the edge. Once the position samples that enclose the edge
// have come, the position at the edge is interpolated between them and
// corrected by the probe signal's dead time with the mean speed of the last
// ten cycles. A probe measures once per enable edge or continuously; probe 1
// also measures a pulse width inside a position window.
#include "Global/System/Modules/Measure.h"

#include <cstring>
#include <initializer_list>

#include "Data/ModulData.h"
#include "Global/DataBase/Modules/Dth.h"
#include "Global/DataBase/Modules/Dth1.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/QdxOs.h"
#include "Global/System/Modules/SysError.h"
#include "Global/System/Modules/TimeSlot.h"
#include "Global/System/Modules/Utility.h"
#include "platform/netx51/regs.h"

namespace sysfw {

namespace {

constexpr UNS32 CAPTURE_IDLE = 53000;  // a value the measuring counter never reaches
constexpr UNS32 CFG_EDGE_POS = 97, CFG_EDGE_NEG = 113, CFG_OFF = 96;
constexpr SGN32 HALF = 25000;  // counter ticks of one 250 µs cycle
constexpr UNS16 STOP_BIT = 0x8000;
constexpr UNS16 TYP_SINGLE = 1, TYP_CONT = 2, TYP_PULSE = 4;
constexpr UNS16 CONFIG_CONT = 36;
constexpr UNS16 INPUT_MT1 = 401;
// Pins of the pulse-width channels: probe 1 (GPIO_BE3_1, GPIO_BE3_2), probe 2 (GPIO_BE2_1, GPIO_BE2_2).
constexpr UNS32 uwTCRegisterIndex[4] = {1, 5, 7, 10};
constexpr UNS32 ID_CONTROL = IdS(169), ID_CONFIG = IdP(180), ID_INPUT2 = IdP(211), ID_INPUT1 = IdP(212),
                ID_DEAD1 = IdP(1279), ID_START = IdP(1386), ID_WINDOW = IdP(1387), ID_DEAD_PW = IdP(1389),
                ID_DEAD2 = IdP(1442);

// Holds the two newest samples, slXi_K and before it slXi_K1, and a ring of the last ten absolute
// differences. pslXact stays null until Init has the address of the position.
struct ST_MESSSYSTEM {
  UNS16 uwTyp;
  UNS16 uwDeltaFilterZugriff;
  UNS32 ulDeltaFilter[10];
  SGN32 slXi_K;
  SGN32 slXi_K1;
  SGN32* pslXact;
};

// State of one probe. pslMessWert, uwFlanke and uwStatus belong together: Edge() sets all three,
// so that the value, the captured edge and the status bit match.
struct ST_MESSTASTER {
  UNS16 uwMessTyp;
  UNS16 uwFreigabe;  // S-0-0405 / S-0-0406
  UNS16 uwInput;     // P-0-0212 / P-0-0211
  UNS16 uwKanal;
  UNS16 uwFlanke;
  UNS16 uwStatus;
  UNS16 uwMessCounter;  // 40013 / 40014
  UNS16* puwActCount;
  UNS16* puwRefCount;
  UNS32 ulDeadTimeComp;  // µs
  SGN32 slMessPos;
  SGN32 slMessNeg;
  SGN32* pslMessWert;
  ST_MESSSYSTEM* pstMessSystem;
  SGN32 slXi_Mess_MT;
  SGN32 slP_halbe;
  SGN32 slT_MT;
  UNS32 ulP;
  UNS32 ulP_halbe;
  // 0 idle, 1 armed and waiting for an edge, 3 counting down to the enclosing samples, 4
  // calculating.
  UNS16 ulZustandMesstaster;
  UNS16 uwZyklenZaehler;
  UNS16 uwMessFreigabeAlt;
  UNS16 uwQuadrantMerker;
  UNS32 ulLatchMTNeu;
  UNS32 ulLatchMTAlt;
  SGN32 slStartMarke;
  SGN32 slMarkenFenster;
  SGN32 slEndeMarke;
  // 0 waits for an enable edge, 1 for the window, 2 for the first edge, 3 for both positions, 4
  // checks them against the window.
  UNS16 uwZustandPulsbreite;
};

// State of one pulse-width channel. boLatch reports that the edge was seen, boCalcReady that its
// position has been calculated some cycles later.
struct ST_MESSTASTER_INSTANZIERT {
  BOOLEAN boCalcReady;
  BOOLEAN boLatch;
  SGN32 slXi_Mess;
  SGN32 slP_halbe;
  SGN32 slT_MT;
  UNS32 ulP;
  UNS32 ulP_halbe;
  UNS16 ulZustandSwitch;
  UNS16 uwZyklenZaehler;
  UNS16 uwQuadrantMerker;
  UNS16 uwCapturePosNeg;  // 1 positive edge, 0 negative
  UNS32 ulLatch_Neu;
  UNS32 ulLatch_Alt;
};

struct ST_MEASURE {
  ST_MODUL_DATA ModulData;
  // Set by Mark() when a parameter changes, cleared by Configure() only once the configuration is
  // accepted.
  BOOLEAN boModulInit[2];
  BOOLEAN boReported[2];  // a rejected configuration was reported (once until its parameters change)
  UNS16 uwDummy;
  UNS16 uwMessStatus;  // S-0-0179
  UNS16 uwMessControl;
  UNS16 uwMessControlAlt;
  UNS32 ulDeadTimePw;
  UNS32 ulMessage32;  // P-0-0180
  UNS16 uwIdx;
  ST_MODUL_DIRECTORY_ENTRY* pstDbEntry;
  ST_MESSTASTER stMessTaster[2];
  ST_MESSSYSTEM stMessSystem[2];
  ST_MESSTASTER_INSTANZIERT stCalcPosition[4];
};
ST_MEASURE stMeasure;

// The monitored status bit (system ready) and the position sources.
ST_MODUL_MESSAGE stMonitorMessage[1] = {{33029, 0, 0, 0, nullptr}};
struct ST_MESS_DATA {
  UNS32 ulIdNr;
  SGN32** ppslAdr;
};
// Each row names a position value and the pointer that Init fills with its address.
const ST_MESS_DATA stMessData[] = {
    {40004, &stMeasure.stMessSystem[0].pslXact}, {40003, &stMeasure.stMessSystem[1].pslXact}, {0, nullptr}};
constexpr UNS16 MESS_DATA_ROWS = 2;

ST_MODUL_PARA_IN stParameterIn;
ST_MODUL_PARA_OUT stModulParameter;
ST_MODUL_MESSAGE_OUT stModulMessage;

ST_MODUL_DATA& M() { return stMeasure.ModulData; }

// Subtracting as unsigned makes a wrap of the position harmless: from 0x7FFFFFFF to 0x80000000 the
// difference is 1, where signed arithmetic would overflow.
SGN32 Diff(SGN32 a, SGN32 b) { return static_cast<SGN32>(static_cast<UNS32>(a) - static_cast<UNS32>(b)); }
SGN32 Add(SGN32 a, SGN32 b) { return static_cast<SGN32>(static_cast<UNS32>(a) + static_cast<UNS32>(b)); }

// False as well until Init has stored the address of the status bit.
bool SystemReady() { return stMonitorMessage[0].pvAdresse != nullptr && CheckBitMessage(&stMonitorMessage[0]) != 0; }

// ---- the 250 µs functions ----

// The edge time within its cycle and the cycles to wait for the samples
// that enclose the edge, from a captured counter value.
UNS16 EdgeTime(UNS32 ulL, SGN32* pslT) {
  // An edge in the counter half that is not running now belongs to the cycle before, so its
  // samples are complete one cycle earlier. With boFirstHalf set, a capture of 30000 gives time
  // 5000 and 2 cycles, a capture of 12000 gives time 12000 and 3 cycles.
  const bool boFirstHalf = stApi.stMess.uwQuadrantMerker == 1;
  if (ulL > static_cast<UNS32>(HALF)) {
    *pslT = static_cast<SGN32>(ulL) - HALF;
    return boFirstHalf ? 2 : 3;
  }
  *pslT = static_cast<SGN32>(ulL);
  return boFirstHalf ? 3 : 2;
}

// The position at the edge, between the last two samples of a measuring
// system, less the distance moved during the signal's dead time (µs).
SGN32 LatchedPosition(const ST_MESSSYSTEM& s, SGN32 slT, UNS32 ulDeadTime) {
  // With samples 1000 and then 1100, an edge at tick 5000 lies at 1000 + 5000 * 100 / 25000 =
  // 1020. The product is formed in 64 bits because ticks times distance can exceed 32.
  const SGN32 slD = Diff(s.slXi_K, s.slXi_K1);
  SGN32 slX = Add(s.slXi_K1, static_cast<SGN32>(static_cast<SGN64>(slT) * slD / HALF));
  if (ulDeadTime != 0) {
    UNS64 ullSum = 0;
    for (UNS32 ul : s.ulDeltaFilter) ullSum += ul;
    // The mean distance per 250 µs is scaled to the dead time: a mean of 100 and 50 µs give 20.
    // The ring holds magnitudes only, so the direction comes from the sign of the last step.
    const auto slC = static_cast<SGN32>((ullSum / 10) * ulDeadTime / 250);
    slX = slD > 0 ? Diff(slX, slC) : Add(slX, slC);
  }
  return slX;
}

void Arm(ST_MESSTASTER& p) {
  netx51::NX51_GPIO_AREA_T* g = netx51::Gpio();
  g->aulGpio_cfg[p.uwKanal] = p.uwFlanke;
  // The idle value marks "no edge yet". Without it, a capture left from before the arming would be
  // taken for a new edge.
  g->aulGpio_tc[p.uwKanal] = CAPTURE_IDLE;
  p.ulLatchMTAlt = g->aulGpio_tc[p.uwKanal];
}
void Disarm(UNS32 ulPin) { netx51::Gpio()->aulGpio_cfg[ulPin] = CFG_OFF; }

// A probe's configuration byte of P-0-0180: 0 single measurements, 36
// continuous. False when refused (tried again in the next cycle).
bool Configure(UNS16 k) {
  ST_MEASURE& d = stMeasure;
  ST_MESSTASTER& p = d.stMessTaster[k];
  // Probe 1 clears bits 0 and 2, probe 2 bits 1 and 3, so neither touches the bits of the other.
  stApi.stMess.uwCopyMessage32 = static_cast<UNS16>(stApi.stMess.uwCopyMessage32 & ~(k == 0 ? 0x5u : 0xAu));
  // Probe 1 has the low byte and probe 2 the next one: 0x2400 leaves probe 1 at 0 and gives probe
  // 2 the value 36, continuous.
  const UNS32 ulByte = (d.ulMessage32 >> (8 * k)) & 0xFFu;
  const auto uwOwnInput = static_cast<UNS16>(INPUT_MT1 + k);
  if (ulByte == 0) {
    p.uwMessTyp = static_cast<UNS16>(p.uwMessTyp & ~TYP_CONT);
  } else if (ulByte == CONFIG_CONT && (p.uwInput == 0 || p.uwInput == uwOwnInput)) {
    // Continuous measuring also accepts an input parameter of 0, unlike MeasureStart, which wants
    // the probe's own input, 401 or 402.
    p.uwMessTyp = static_cast<UNS16>(p.uwMessTyp | TYP_CONT);
  } else {
    // A refused configuration comes back here in the next cycle, so without this flag the error
    // would be filed every 250 µs.
    if (!d.boReported[k]) {
      if (ulByte == CONFIG_CONT)
        QDX_SetError(ERR_SRC_BAV, 86, KONFIG_FEHLER, 0, uwOwnInput, 0, 0);
      else
        QDX_SetError(ERR_SRC_BAV, 144, KONFIG_FEHLER, 0, 0, 0, 0);
      d.boReported[k] = 1;
    }
    return false;
  }
  // The state starts from 0 again, so a measurement begun under the old configuration is not
  // finished under the new one.
  p.pstMessSystem = &d.stMessSystem[0];
  p.ulZustandMesstaster = 0;
  d.boModulInit[k] = 0;
  return true;
}

// The stop bit's edges: true at the rising edge.
bool StopEdge() {
  ST_MEASURE& d = stMeasure;
  // Only bit 15 is compared; other changes of the control word are no edge. The status word
  // mirrors the bit, and MeasureStart reads it there to see whether a stop is in force.
  const UNS16 uwNow = d.uwMessControl & STOP_BIT;
  if (uwNow == (d.uwMessControlAlt & STOP_BIT)) return false;
  d.uwMessControlAlt = d.uwMessControl;
  if (uwNow != 0) {
    d.uwMessStatus |= STOP_BIT;
    return true;
  }
  d.uwMessStatus = static_cast<UNS16>(d.uwMessStatus & ~STOP_BIT);
  return false;
}

// Cyclic state machine of both probes for single and continuous measuring. While the system is not
// ready the states are held at 0, and a refused configuration ends the cycle before either probe
// is handled.
void MessTaster(void*) {
  ST_MEASURE& d = stMeasure;
  if (!SystemReady()) {
    for (ST_MESSTASTER& p : d.stMessTaster) p.ulZustandMesstaster = 0;
    return;
  }
  for (UNS16 k = 0; k < 2; ++k)
    if (d.boModulInit[k] && !Configure(k)) return;
  if (StopEdge())
    for (ST_MESSTASTER& p : d.stMessTaster) p.ulZustandMesstaster = 0;

  for (UNS16 k = 0; k < 2; ++k) {
    ST_MESSTASTER& p = d.stMessTaster[k];
    ST_MESSSYSTEM& s = *p.pstMessSystem;
    if ((p.uwMessTyp & TYP_CONT) && s.uwTyp == 0) *p.puwActCount = static_cast<UNS16>(d.stMessSystem[0].slXi_K);
    if (p.uwMessTyp & TYP_SINGLE) {
      const auto uwEnable = static_cast<UNS16>(p.uwFreigabe & 1u);
      // Only a change of the enable bit acts here. After a finished single measurement the probe
      // rests in state 0 until the enable has dropped and risen again.
      if (uwEnable != p.uwMessFreigabeAlt) {
        p.uwMessFreigabeAlt = uwEnable;
        if (uwEnable != 0) {
          Arm(p);
          p.ulZustandMesstaster = 1;
        } else {
          // Each probe owns two status bits, positive and negative edge: 0x3 for probe 1, 0xC for
          // probe 2.
          d.uwMessStatus = static_cast<UNS16>(d.uwMessStatus & ~(k == 0 ? 0x3u : 0xCu));
          p.ulZustandMesstaster = 0;
          return;
        }
      }
    }
    switch (p.ulZustandMesstaster) {
      case 0:
        // Only a continuous probe arms itself from here; a single one is armed by its enable edge
        // above.
        if (!(p.uwMessTyp & TYP_CONT)) break;
        Arm(p);
        p.ulZustandMesstaster = 1;
        [[fallthrough]];
      case 1: {
        netx51::NX51_GPIO_AREA_T* g = netx51::Gpio();
        const UNS32 ulL = g->aulGpio_tc[p.uwKanal];
        if (ulL == CAPTURE_IDLE) break;
        // Putting the idle value back consumes the edge; otherwise a continuous probe would find
        // the same capture again on its return to state 1.
        g->aulGpio_tc[p.uwKanal] = CAPTURE_IDLE;
        p.ulLatchMTNeu = ulL;
        p.ulLatchMTAlt = ulL;
        p.ulP = 2 * HALF;
        p.ulP_halbe = HALF;
        p.slP_halbe = HALF;
        p.uwQuadrantMerker = stApi.stMess.uwQuadrantMerker;
        // The wait must be worked out in the cycle that finds the edge, because it depends on the
        // counter half running at this moment.
        p.uwZyklenZaehler = EdgeTime(ulL, &p.slT_MT);
        p.ulZustandMesstaster = 3;
        break;
      }
      case 3:
        // Counting starts in the cycle after the one that saw the edge, so a count of 2 calculates
        // two calls later.
        if (--p.uwZyklenZaehler != 0) break;
        p.ulZustandMesstaster = 4;
        [[fallthrough]];
      case 4:
        // By now slXi_K1 and slXi_K are the samples before and after the edge. A cycle more or
        // less of waiting would interpolate in the wrong interval.
        p.slXi_Mess_MT = LatchedPosition(s, p.slT_MT, p.ulDeadTimeComp);
        if (p.uwMessTyp & TYP_SINGLE) {
          *p.pslMessWert = p.slXi_Mess_MT;
          d.uwMessStatus |= p.uwStatus;
          ++p.uwMessCounter;
          Disarm(p.uwKanal);
          p.ulZustandMesstaster = 0;
        } else if (p.uwMessTyp & TYP_CONT) {
          *p.pslMessWert = p.slXi_Mess_MT;
          d.uwMessStatus |= p.uwStatus;
          *p.puwRefCount = static_cast<UNS16>(p.slXi_Mess_MT);
          ++p.uwMessCounter;
          // Back to waiting without Arm(): the pin is still configured, and its register was set
          // idle when the edge was read.
          p.ulZustandMesstaster = 1;
        } else {
          // Neither type is set any more, so the measurement was called off during the wait: its
          // position is not stored and the pin is switched off.
          Disarm(p.uwKanal);
          p.ulZustandMesstaster = 0;
        }
        break;
      default:
        // An unknown state clears the whole status word, including the bits of the other probe.
        d.uwMessStatus = 0;
        p.ulZustandMesstaster = 0;
        break;
    }
  }
}

// ---- pulse width of probe 1 ----

void LatchAndCalcPosition(UNS16 k) {
  // Takes one channel a step further per call: arm, find the edge, wait, calculate. State 4
  // returns to 0, so another call after boCalcReady would arm the channel afresh and clear the
  // result; callers must test the flag first.
  ST_MESSTASTER_INSTANZIERT& c = stMeasure.stCalcPosition[k];
  netx51::NX51_GPIO_AREA_T* g = netx51::Gpio();
  const UNS32 ulPin = uwTCRegisterIndex[k];
  switch (c.ulZustandSwitch) {
    case 0:
      c.boCalcReady = 0;
      c.boLatch = 0;
      g->aulGpio_cfg[ulPin] = c.uwCapturePosNeg == 1 ? CFG_EDGE_POS : CFG_EDGE_NEG;
      g->aulGpio_tc[ulPin] = CAPTURE_IDLE;
      c.ulLatch_Alt = CAPTURE_IDLE;
      c.ulZustandSwitch = 1;
      [[fallthrough]];
    case 1: {
      const UNS32 ulL = g->aulGpio_tc[ulPin];
      if (ulL == CAPTURE_IDLE) return;
      // Set as soon as the edge is seen, before its position is known, so that the caller can arm
      // the second channel without delay.
      c.boLatch = 1;
      g->aulGpio_tc[ulPin] = CAPTURE_IDLE;
      c.ulLatch_Neu = ulL;
      c.ulLatch_Alt = ulL;
      c.ulP = 2 * HALF;
      c.ulP_halbe = HALF;
      c.slP_halbe = HALF;
      c.uwQuadrantMerker = stApi.stMess.uwQuadrantMerker;
      c.uwZyklenZaehler = EdgeTime(ulL, &c.slT_MT);
      c.ulZustandSwitch = 3;
      return;
    }
    case 3:
      if (--c.uwZyklenZaehler != 0) return;
      c.ulZustandSwitch = 4;
      [[fallthrough]];
    case 4:
      // Pulse widths use measuring system 0 and a dead time of their own, not the ones of the
      // probes.
      c.slXi_Mess = LatchedPosition(stMeasure.stMessSystem[0], c.slT_MT, stMeasure.ulDeadTimePw);
      g->aulGpio_cfg[ulPin] = CFG_OFF;
      c.boCalcReady = 1;
      c.ulZustandSwitch = 0;
      return;
    default: c.ulZustandSwitch = 0; return;
  }
}

bool InWindow(SGN32 slX) {
  const ST_MESSTASTER& p = stMeasure.stMessTaster[0];
  // The window may be negative, so the marks are put in order first: start 1000 with window -200
  // accepts 800 to 1000, both ends included.
  const SGN32 slLo = p.slStartMarke < p.slEndeMarke ? p.slStartMarke : p.slEndeMarke;
  const SGN32 slHi = p.slStartMarke < p.slEndeMarke ? p.slEndeMarke : p.slStartMarke;
  return slX >= slLo && slX <= slHi;
}

void DisarmChannels() {
  for (UNS16 k = 0; k < 2; ++k) {
    stMeasure.stCalcPosition[k].boLatch = 0;
    stMeasure.stCalcPosition[k].ulZustandSwitch = 0;
    Disarm(uwTCRegisterIndex[k]);
  }
}

// Goes back to waiting for the window without a new enable edge. Channel state 0 makes the next
// call arm the pins again, and the status bits of an earlier result are withdrawn.
void RestartPulse() {
  ST_MEASURE& d = stMeasure;
  d.stMessTaster[0].uwZustandPulsbreite = 1;
  d.stCalcPosition[0].ulZustandSwitch = 0;
  d.stCalcPosition[1].ulZustandSwitch = 0;
  d.uwMessStatus = static_cast<UNS16>(d.uwMessStatus & ~0x3u);
}

// Runs only while probe 1 is in its pulse-width mode: its pins are then the
// pulse-width channels'.
void PulsWidthMeasure_MT1(void*) {
  ST_MEASURE& d = stMeasure;
  ST_MESSTASTER& p = d.stMessTaster[0];
  if (p.uwMessTyp != TYP_PULSE || !SystemReady()) {
    // The pins are released only once, on leaving the mode. Pin 1 is also the pin of probe 1 in
    // MessTaster, so releasing it in each cycle would switch off a probe armed there.
    if (p.uwZustandPulsbreite != 0) DisarmChannels();
    p.uwZustandPulsbreite = 0;
    return;
  }
  if (StopEdge()) {
    p.uwZustandPulsbreite = 0;
    DisarmChannels();
  }
  const bool boIn = InWindow(d.stMessSystem[0].slXi_K);
  const auto uwEnable = static_cast<UNS16>(p.uwFreigabe & 1u);
  const bool boRise = uwEnable != 0 && p.uwMessFreigabeAlt == 0;
  // Remembered in each cycle of this mode, whatever the state, so an enable that rises during a
  // running measurement is used up and does not start another one later.
  p.uwMessFreigabeAlt = uwEnable;
  ST_MESSTASTER_INSTANZIERT* c = d.stCalcPosition;
  switch (p.uwZustandPulsbreite) {
    case 0:
      DisarmChannels();
      if (!boRise) return;
      p.uwZustandPulsbreite = 1;
      [[fallthrough]];
    case 1:
      if (!boIn) return;
      LatchAndCalcPosition(0);
      p.uwZustandPulsbreite = 2;
      return;
    case 2:
      if (!boIn) {
        RestartPulse();
        return;
      }
      LatchAndCalcPosition(0);
      // The second channel is armed only after the first edge was found, so an edge that came
      // earlier cannot end the pulse.
      if (c[0].boLatch) {
        LatchAndCalcPosition(1);
        p.uwZustandPulsbreite = 3;
      }
      return;
    case 3:
      if (!boIn) {
        RestartPulse();
        return;
      }
      // A channel that is ready must be left out, as a further call would start it anew while the
      // other one is still calculating.
      for (UNS16 k = 0; k < 2; ++k)
        if (!c[k].boCalcReady) LatchAndCalcPosition(k);
      if (!(c[0].boCalcReady && c[1].boCalcReady)) return;
      p.uwZustandPulsbreite = 4;
      [[fallthrough]];
    case 4:
      // The earlier window tests used the sample of the cycle. The edge positions are interpolated
      // and corrected for dead time, so they can still lie outside and are tested themselves.
      if (InWindow(c[0].slXi_Mess) && InWindow(c[1].slXi_Mess)) {
        // In this mode slMessPos holds the first edge and slMessNeg the second, whatever their
        // polarity. Both status bits are set together once both values are stored.
        p.slMessPos = c[0].slXi_Mess;
        p.slMessNeg = c[1].slXi_Mess;
        d.uwMessStatus |= 0x3u;
        // The next measurement needs a new enable edge.
        p.uwZustandPulsbreite = 0;
      } else {
        RestartPulse();
      }
      return;
    default: p.uwZustandPulsbreite = 0; return;
  }
}

// ---- jobs ----

SGN16 Result(SGN16 swCode) {
  // Stores the code in the answer, if there is one, and turns it into the step result: 0 is done,
  // anything else an error. A negative code also clears the measuring status, except
  // MODUL_DEFAULT, so an unknown parameter leaves a result standing.
  if (M().pstMessageOut != nullptr) M().pstMessageOut->stJob.swAttribut = swCode;
  if (swCode < 0 && swCode != MODUL_DEFAULT) stMeasure.uwMessStatus = 0;
  return swCode == 0 ? MODUL_STEP_DONE : MODUL_STEP_ERROR;
}

// Edge pairs of a pulse-width start: {control bits, first channel, second channel} (1 positive).
struct ST_PULSE_EDGES {
  UNS16 uwBits;
  UNS16 uwFirst;
  UNS16 uwSecond;
};
// Control bits masked with 0x4003 pick the row: 0x3 measures from a positive to a negative edge,
// 0x4003 from a negative to a positive one. A value without a row, such as 0, is refused as a
// configuration error.
constexpr ST_PULSE_EDGES astPulseMt1[] = {{0x1, 1, 1}, {0x3, 1, 0}, {0x4002, 0, 0}, {0x4003, 0, 1}};

SGN16 MeasureStart(ST_MODUL_DATA* m) {
  ST_MEASURE& d = stMeasure;
  QDX_FreeMessage(&m->pstMessageIn);
  // Taking back the stop bit lets StopEdge() see the falling edge and clear the bit in the status
  // word.
  if (d.uwMessStatus & STOP_BIT) d.uwMessControl = static_cast<UNS16>(d.uwMessControl & ~STOP_BIT);
  const UNS16 c = d.uwMessControl;
  if (c & 0x1000) {
    for (const ST_PULSE_EDGES& e : astPulseMt1) {
      if ((c & 0x4003) != e.uwBits) continue;
      d.stCalcPosition[0].uwCapturePosNeg = e.uwFirst;
      d.stCalcPosition[1].uwCapturePosNeg = e.uwSecond;
      d.stMessTaster[0].uwMessTyp = TYP_PULSE;
      return Result(0);
    }
    QDX_SetError(ERR_SRC_BAV, 144, KONFIG_FEHLER, 0, 1, 0, 0);
    return Result(MEASURE_CONFIG);
  }
  if (c & 0x2000) {
    // No function measures a pulse width with probe 2's channels.
    QDX_SetError(ERR_SRC_BAV, 144, KONFIG_FEHLER, 0, 2, 0, 0);
    return Result(MEASURE_CONFIG);
  }
  for (UNS16 k = 0; k < 2; ++k) {
    // A probe without an edge bit in the control word is passed over and keeps its type.
    if (!(c & (k == 0 ? 0x3u : 0xCu))) continue;
    ST_MESSTASTER& p = d.stMessTaster[k];
    // A continuous probe already runs by its configuration and cannot be started as a single one.
    if (p.uwMessTyp & TYP_CONT) return Result(MEASURE_FAULT_TYP);
    const auto uwOwnInput = static_cast<UNS16>(INPUT_MT1 + k);
    if (p.uwInput != uwOwnInput) {
      QDX_SetError(ERR_SRC_BAV, 86, KONFIG_FEHLER, 0, uwOwnInput, 0, 0);
      return Result(MEASURE_CONFIG);
    }
    p.uwMessTyp = TYP_SINGLE;
  }
  return Result(0);
}

SGN16 MeasureStop(ST_MODUL_DATA* m) {
  QDX_FreeMessage(&m->pstMessageIn);
  stMeasure.uwMessControl |= STOP_BIT;
  // Only single measurements lose their type. Continuous and pulse-width probes keep theirs, and
  // for them the stop bit restarts the state machine.
  for (ST_MESSTASTER& p : stMeasure.stMessTaster)
    if (p.uwMessTyp == TYP_SINGLE) p.uwMessTyp = 0;
  return Result(0);
}

// Requests a new Configure() for the probe and lets a rejection be reported again, since the
// parameters are no longer the same.
void Mark(UNS16 k) {
  stMeasure.boModulInit[k] = 1;
  stMeasure.boReported[k] = 0;
}

void Edge(ST_MESSTASTER& p, SGN32* pslWert, UNS16 uwFlanke, UNS16 uwStatus) {
  p.pslMessWert = pslWert;
  p.uwFlanke = uwFlanke;
  p.uwStatus = uwStatus;
}

SGN16 Update(ST_MODUL_DATA* m) {
  ST_MEASURE& d = stMeasure;
  const auto* pst = reinterpret_cast<const ST_MESSAGE_UPDATE*>(m->pstMessageIn);
  // The number and value are copied out before the message is freed, because it must not be read
  // after that.
  const UNS32 ulId = pst->stUpdate.unParameterNr;
  const UN_UPDATE_DATUM un = pst->stUpdate.unData;
  QDX_FreeMessage(&m->pstMessageIn);
  ST_MESSTASTER* p = d.stMessTaster;
  switch (ulId) {
    case ID_CONTROL: {
      const UNS16 c = un.uwData[0];
      d.uwMessControl = c;
      for (UNS16 k = 0; k < 2; ++k) {
        // Probe 1 uses bits 0 and 1, probe 2 bits 2 and 3. When both bits of a probe are set the
        // negative edge wins: 0xC gives probe 2 the negative edge with status bit 8. With neither
        // set, the probe keeps its edge.
        const auto uwPos = static_cast<UNS16>(1u << (2 * k)), uwNeg = static_cast<UNS16>(2u << (2 * k));
        if (c & uwNeg)
          Edge(p[k], &p[k].slMessNeg, CFG_EDGE_NEG, uwNeg);
        else if (c & uwPos)
          Edge(p[k], &p[k].slMessPos, CFG_EDGE_POS, uwPos);
        else
          continue;
        p[k].ulZustandMesstaster = 0;
        Mark(k);
      }
      break;
    }
    case ID_CONFIG:
      d.ulMessage32 = un.ulData;
      Mark(0);
      Mark(1);
      break;
    case ID_START:
    case ID_WINDOW:
      for (ST_MESSTASTER& q : d.stMessTaster) {
        if (ulId == ID_START)
          q.slStartMarke = un.uwData[0];
        else
          q.slMarkenFenster = un.slData;
        // Start and window arrive as separate updates, so the end mark is worked out after either
        // one and the order does not matter.
        q.slEndeMarke = Add(q.slStartMarke, q.slMarkenFenster);
      }
      Mark(0);
      Mark(1);
      break;
    case ID_INPUT1:
      p[0].uwInput = un.uwData[0];
      Mark(0);
      break;
    case ID_INPUT2:
      p[1].uwInput = un.uwData[0];
      Mark(1);
      break;
    case ID_DEAD1:
      p[0].ulDeadTimeComp = un.uwData[0];
      Mark(0);
      break;
    case ID_DEAD2:
      p[1].ulDeadTimeComp = un.uwData[0];
      Mark(1);
      break;
    case ID_DEAD_PW:
      d.ulDeadTimePw = un.uwData[0];
      Mark(0);
      Mark(1);
      break;
    default: return Result(MODUL_DEFAULT);
  }
  return Result(0);
}

// ---- Init ----

bool AskAddress(UNS16 uwTyp, UNS32 ulIdNr) {
  ST_MODUL_DIRECTORY_ENTRY* pstDb = stMeasure.pstDbEntry;
  UNS08 ubErr = 0;
  auto* pst = static_cast<ST_MESSAGE_DTH*>(QDX_MemAlloc(sizeof(ST_MESSAGE_DTH), &ubErr));
  if (pst == nullptr) return false;
  std::memset(static_cast<void*>(pst), 0, sizeof(ST_MESSAGE_DTH));
  QDX_FillRequest(reinterpret_cast<ST_MESSAGE_DEFAULT*>(pst), pstDb->ulModulNumber,
                  QDX_BoxToClient(M().pstMyEntry->pvMessageBox), 0, 16, DTH_GET_ADDRESS, 0);
  pst->unDth.stGetAddress = {0, uwTyp, {ulIdNr}};
  return QDX_PostMessage(QDX_BoxToClient(pstDb->pvMessageBox), pst) == OS_NO_ERR;
}
// The next address of the Init: the monitored bit, then the position sources.
bool AskNext() {
  // Index 0 asks for the status bit, index 1 and 2 for rows 0 and 1 of stMessData.
  const UNS16 i = stMeasure.uwIdx;
  return i == 0 ? AskAddress(1, stMonitorMessage[0].ulCode) : AskAddress(0, stMessData[i - 1].ulIdNr);
}

// Runs over several calls: state 0 sends the first address request, state 1 takes one answer per
// call and sends the next request. uwIdx tells which request an answer belongs to, so only one may
// be open at a time.
SGN16 Init(ST_MODUL_DATA* m) {
  ST_MEASURE& d = stMeasure;
  switch (m->uwZustand1) {
    case 0: {
      QDX_FreeMessage(&m->pstMessageIn);
      d.pstDbEntry = QDX_GetModulDirEntry(m->pstModulDir, "DataBase");
      if (d.pstDbEntry == nullptr) return Result(MODUL_NO_ENTRY);
      d.stMessTaster[0].uwKanal = 1;
      d.stMessTaster[1].uwKanal = 7;
      d.stMessTaster[0].puwActCount = &stApi.stMess.uwActCount1;
      d.stMessTaster[0].puwRefCount = &stApi.stMess.uwRefCount1;
      d.stMessTaster[1].puwActCount = &stApi.stMess.uwActCount2;
      d.stMessTaster[1].puwRefCount = &stApi.stMess.uwRefCount2;
      d.stMessSystem[0].uwTyp = 0;
      d.stMessSystem[1].uwTyp = 1;
      d.uwIdx = 0;
      m->uwZustand1 = 1;
      return AskNext() ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
    }
    case 1: {
      ST_MESSAGE_DEFAULT* pst = m->pstMessageIn;
      if (pst == nullptr) return MODUL_STEP_BUSY;
      const bool boDb = pst->stKopf.ulServerModul == d.pstDbEntry->ulModulNumber;
      const SGN16 swAttr = pst->stJob.swAttribut;
      // An answer from another module or a negative one other than busy ends the Init with an
      // error.
      if (!boDb || (swAttr < 0 && swAttr != MODUL_BESETZT)) {
        QDX_FreeMessage(&m->pstMessageIn);
        return Result(MODUL_AUFTRAG_ERR);
      }
      if (swAttr == MODUL_BESETZT) {
        QDX_FreeMessage(&m->pstMessageIn);
        OSTimeDly(1);  // a busy database is asked again a millisecond later
        // uwIdx has not moved, so the same address is asked for again.
        return AskNext() ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
      }
      const ST_GET_ADDRESS_RET& r = reinterpret_cast<ST_MESSAGE_DTH*>(pst)->unDth.stGetAddressRet;
      if (d.uwIdx == 0) {
        stMonitorMessage[0].ulBitNr = r.ulBitNr;
        stMonitorMessage[0].uwLen = r.uwLen;
        stMonitorMessage[0].pvAdresse = r.pvAddress;
      } else {
        *stMessData[d.uwIdx - 1].ppslAdr = static_cast<SGN32*>(r.pvAddress);
      }
      QDX_FreeMessage(&m->pstMessageIn);
      if (++d.uwIdx <= MESS_DATA_ROWS) return AskNext() ? MODUL_STEP_BUSY : Result(MODUL_ALLOC_FREE);
      // The cyclic functions are registered only after the third answer, so they start with all
      // the addresses in place.
      if (QDX_SetTimeSlotSystem(MessTaster, nullptr, TS_250US) < 0 ||
          QDX_SetTimeSlotSystem(PulsWidthMeasure_MT1, nullptr, TS_250US) < 0)
        return Result(MODUL_AUFTRAG_ERR);
      m->boModulInit = 1;
      return Result(0);
    }
    default: return Result(MODUL_DEFAULT);
  }
}

void FirstCall(ST_MODUL_DATA* m) {
  ST_MEASURE& d = stMeasure;
  ST_MESSTASTER* p = d.stMessTaster;
  // Until the first control word arrives both probes default to the positive edge, so pslMessWert
  // and the status bit are valid from the start.
  Edge(p[0], &p[0].slMessPos, CFG_EDGE_POS, 0x1);
  Edge(p[1], &p[1].slMessPos, CFG_EDGE_POS, 0x4);
  for (ST_MESSTASTER& q : d.stMessTaster) q.pstMessSystem = &d.stMessSystem[0];
  UNS16 n = 0;
  // Each number listed here has its case in Update(). A new parameter needs both, or its update is
  // answered with MODUL_DEFAULT.
  for (UNS32 ul : {ID_CONTROL, ID_CONFIG, ID_INPUT2, ID_INPUT1, ID_DEAD1, ID_START, ID_WINDOW, ID_DEAD2, ID_DEAD_PW})
    stParameterIn.ulParameterNr[0][n++] = ul;
  stParameterIn.uwCnt = n;
  m->pstMyEntry->pstParameterIn = &stParameterIn;
  SGN32* aslWert[4] = {&p[0].slMessPos, &p[0].slMessNeg, &p[1].slMessPos, &p[1].slMessNeg};
  n = 0;
  ST_MODUL_PARA* row = stModulParameter.stModulPara[0];
  // The CoE half: the latched values are the objects 0x60BA-0x60BD.
  ST_MODUL_PARA* coe = stModulParameter.stModulPara[1];
  // One latched value is offered under several numbers. For i = 1, the negative edge of probe 1,
  // these are IdS(131), 24763, 24786 and the object 0x60BB, all pointing at the same variable.
  for (UNS32 i = 0; i < 4; ++i) {
    row[n++] = {{IdS(130 + i)}, 2, 0, aslWert[i]};
    row[n++] = {{24762 + i}, 2, 0, aslWert[i]};
    row[n++] = {{24785 + i}, 2, 0, aslWert[i]};
    coe[i] = {{0x60BA + i}, 2, 0, aslWert[i]};
  }
  row[n++] = {{IdS(179)}, 1, 0, &d.uwMessStatus};
  row[n++] = {{IdS(405)}, 1, 0, &p[0].uwFreigabe};
  row[n++] = {{IdS(406)}, 1, 0, &p[1].uwFreigabe};
  row[n++] = {{40013}, 1, 0, &p[0].uwMessCounter};
  row[n++] = {{40014}, 1, 0, &p[1].uwMessCounter};
  stModulParameter.uwCnt = n;
  m->pstMyEntry->pstParameterOut = &stModulParameter;
  // Messages 409 to 412 are the bits 0 to 3 of the status word, in the same order as the values
  // above.
  for (UNS32 i = 0; i < 4; ++i) stModulMessage.stModulMessage[0][i] = {409 + i, 1u << i, 1, 0, &d.uwMessStatus};
  stModulMessage.uwCnt = 4;
  m->pstMyEntry->pstMessageOut = &stModulMessage;
}

constexpr ST_MODUL_JOB astJobs[] = {
    {MODUL_INIT, Init}, {MODUL_UPDATE, Update}, {MEASURE_START, MeasureStart}, {MEASURE_STOP, MeasureStop}};
const ST_MODUL_DEF stDef = {"Measure", sizeof(ST_MESSAGE_DEFAULT),           nullptr,   0,
                            astJobs,   sizeof(astJobs) / sizeof(astJobs[0]), FirstCall, nullptr};

}  // namespace

// Must run once per 250 µs cycle, since the interpolation takes the two samples as one cycle apart
// and the dead-time correction takes each difference as the distance of one cycle.
void MesstasterGetPositions() {
  for (ST_MESSSYSTEM& s : stMeasure.stMessSystem) {
    // No address yet: Init has not received it.
    if (s.pslXact == nullptr) continue;
    s.slXi_K1 = s.slXi_K;
    s.slXi_K = *s.pslXact;
    const SGN32 slD = Diff(s.slXi_K, s.slXi_K1);
    // The magnitude is formed as unsigned, so even the most negative difference has a valid
    // absolute value.
    s.ulDeltaFilter[s.uwDeltaFilterZugriff] = slD < 0 ? 0u - static_cast<UNS32>(slD) : static_cast<UNS32>(slD);
    s.uwDeltaFilterZugriff = static_cast<UNS16>(s.uwDeltaFilterZugriff >= 9 ? 0 : s.uwDeltaFilterZugriff + 1);
  }
}

void QDX_Measure(void* pvModulDir) { QDX_ModulSkeleton(pvModulDir, &stMeasure.ModulData, stDef); }

void MeasureState(ST_MEASURE_STATE* pst) {
  const ST_MEASURE& d = stMeasure;
  pst->boInit = d.ModulData.boModulInit;
  pst->uwMessStatus = d.uwMessStatus;
  pst->uwMessControl = d.uwMessControl;
  for (UNS32 k = 0; k < 2; ++k) {
    pst->auwMessCounter[k] = d.stMessTaster[k].uwMessCounter;
    pst->auwZustand[k] = d.stMessTaster[k].ulZustandMesstaster;
    // The values are stored in pairs: 0 and 1 are the positive and negative value of probe 1, 2
    // and 3 those of probe 2.
    pst->aslMess[2 * k] = d.stMessTaster[k].slMessPos;
    pst->aslMess[2 * k + 1] = d.stMessTaster[k].slMessNeg;
    pst->aulLatch[k] = d.stMessTaster[k].ulLatchMTNeu;
  }
}

}  // namespace sysfw
