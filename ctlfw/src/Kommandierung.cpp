#include "src/Kommandierung.h"

#include <cstdint>

#include "ControlMod/src/SysLageregler.h"
#include "ControlMod/src/SysSwq2.h"
#include "Encoder/HwDrv/src/EnDat.h"
#include "Encoder/src/AbsGeber.h"
#include "Encoder/src/Geber.h"
#include "Options/OptionCore/src/OptionAccess.h"
#include "StateCharts/src/EncMemoryFct.h"
#include "StateCharts/src/HoldBrMotorCtrl.h"
#include "StateCharts/src/SCmd.h"
#include "Target/Stm32xxxx/N7X/src/N7x_Init.h"
#include "Target/Stm32xxxx/N7X/src/N7x_SpiComm.h"
#include "Target/Stm32xxxx/asm/startup.h"
#include "Target/Stm32xxxx/src/DevCtrlQdx.h"
#include "Target/Stm32xxxx/src/Stm32_StatusBits.h"
#include "Target/Stm32xxxx/src/SwCode.h"
#include "Target/Stm32xxxx/src/TimeAction.h"
#include "platform/stm32f4/core.h"
#include "platform/stm32f4/stm32f4.h"
#include "src/AccessTbl.h"
#include "src/Bav.h"
#include "src/Diag.h"
#include "src/Error.h"
#include "src/MotionUtl.h"
#include "src/Oscilloscope.h"
#include "src/Parameter.h"

namespace ctlfw {

ST_MONITOR stMonitor;
BOOLEAN boStartFlash;
UNS16 uwGlobalDummy;

namespace {

// Error reset: the check functions that were in place when the reset
// switched them off; they are set again when the reset ends.
void (*pfHwc1Armed)() = nullptr;
void (*pfHwc5Armed)() = nullptr;

// Hand-over to the boot monitor.
UNS16 uwFlashCase;
const UNS32* pulMonitorRecord;
UNS16 uwFlashTick;
UNS32 aulHandOver[2];

constexpr UNS16 FLASH_WAIT_MS = 9;
constexpr UNS16 MONITOR_ENTRY_WORD = 4;  // the entry function, 16 bytes after the marker
constexpr char MONITOR_NAME[6] = {'s', 'p', 'i', 'm', 'o', 'n'};

// Error reset: the check enables and error bits it clears.
constexpr UNS16 ENC_DEV_NO_FPGA = 4;
constexpr UNS16 ERR_HW_ENC = 0x0B, ERR_HW_ENC_FPGA = 0x1B, ERR_SW1_RESET = 0x18, SWQ2_RESET_BIT = 0x80;

// Multiturn referencing: bit 1 or 3 of the second position use selects instance 1.
constexpr UNS16 LIW_GEBER_INST1 = 0x000A;

// Encoder supply: PD13 switches the higher voltage.
constexpr UNS32 PD13 = 1u << 13;

// The monitor's address ranges: RAM below 0x1000000, encoder memory above.
constexpr UNS32 MONITOR_ENCODER = 0x1000000u;

// Case 7: one row per service command.
struct ServiceCmdItem {
  UNS16 uwCmd;
  UNS16 (*pfDo)(UNS32* pulValue);
};

// The commutation search repeat: the commutation counts as not found, so
// the next enable searches it again.
UNS16 SvcSwkRepeat(UNS32* pulValue) {
  ClearStatusBits(RT_Stat.ulState, Q_SWK);
  st_rotpos.uwSwkMerk = 0;
  st_rotpos.uwFlag = 0;
  *pulValue = 0;
  return CMD_DONE;
}
UNS16 SvcNothing(UNS32* pulValue) {
  *pulValue = 0;
  return CMD_DONE;
}
UNS16 SvcEncoder8VOn(UNS32* pulValue) {
  stm32f4::GPIOD()->BSRR = PD13;
  *pulValue = 0;
  return CMD_DONE;
}
UNS16 SvcEncoder8VOff(UNS32* pulValue) {
  stm32f4::GPIOD()->BSRR = PD13 << 16;
  *pulValue = 0;
  return CMD_DONE;
}
UNS16 SvcBrakeOpen(UNS32* pulValue) {
  BrakeServiceOpen();
  *pulValue = 0;
  return CMD_DONE;
}
UNS16 SvcBrakeClose(UNS32* pulValue) {
  BrakeServiceClose();
  *pulValue = 0;
  return CMD_DONE;
}
// The encoder services work on the position encoder.
UNS16 SvcSetPos(UNS16 uwJob, UNS32* pulValue) {
  // The target of NEUPOS is a signed position.
  const SGN64 sdSoll = static_cast<SGN32>(*pulValue);
  const UNS16 r = EncoderSetPos(&stEncConfigData_Liw1, uwJob, static_cast<UNS64>(sdSoll), 0);
  *pulValue = 0;
  return r;
}
UNS16 SvcMittPos(UNS32* pulValue) { return SvcSetPos(MITTPOS, pulValue); }
UNS16 SvcNeuPos(UNS32* pulValue) { return SvcSetPos(NEUPOS, pulValue); }
UNS16 SvcNullPos(UNS32* pulValue) { return SvcSetPos(NULLPOS, pulValue); }
UNS16 SvcEndatKonform(UNS32* pulValue) {
  *pulValue = 0;
  return SetOffsetEndatKonform();
}
UNS16 SvcGeberAufloesung(UNS32* pulValue) {
  const EncBaseData_t* e = stEncConfigData_Liw1.pEncBaseData;
  *pulValue = e->uwTyp == GEBERTYP_LINEAR ? e->ulPpU : e->ulMpU;
  return CMD_DONE;
}
UNS16 SvcGeberPosition(UNS32* pulValue) {
  SGN32 slPos = 0;
  const UNS16 r = Rd_AbsGeber(&stEncConfigData_Liw1, ABS_TEILN_KMD, &slPos, 0, stEncoderMon.uwDev,
                              static_cast<UNS32>(stParameter.slId57));
  if (r == CMD_BUSY) return r;
  const UNS32 mpu = stEncConfigData_Liw1.pEncBaseData->ulMpU;
  const UNS64 p = static_cast<UNS64>(static_cast<UNS32>(slPos)) * stParameter.ulId116;
  *pulValue = (r == CMD_DONE && mpu != 0) ? static_cast<UNS32>(p / mpu) : 0;
  return r;
}
UNS16 SvcEncSearch(UNS32* pulValue) {
  const UNS16 r = SCmdEncSearch();
  *pulValue = 0;
  return r;
}
// The alignment commands run in the service-command chart, polled until it
// ends; their result is the resolver offset.
UNS16 SvcChart(UNS32* pulValue) {
  switch (SCmdPollState(CMD_Ctrl.uwPara)) {
    case SCMD_POLL_BUSY: return CMD_BUSY;
    case SCMD_POLL_DONE: *pulValue = SCmdData.puwResOffset != nullptr ? *SCmdData.puwResOffset : 0u; return CMD_DONE;
    default: *pulValue = 0; return CMD_FAILED;
  }
}
UNS16 SvcDslDiag(UNS32* pulValue) {
  ClearId32919();
  *pulValue = 0;
  return CMD_DONE;
}

constexpr ServiceCmdItem ServiceCmdTable[] = {
    {MITTPOS, SvcMittPos},
    {NEUPOS, SvcNeuPos},
    {NULLPOS, SvcNullPos},
    {GET_GEBERAUFLOESUNG, SvcGeberAufloesung},
    {GET_GEBERPOSITION, SvcGeberPosition},
    {BREMSE_LOESEN, SvcBrakeOpen},
    {BREMSE_SETZEN, SvcBrakeClose},
    {ENCODER_5V_ON, SvcNothing},
    {ENCODER_5V_OFF, SvcNothing},
    {ENCODER_8V_ON, SvcEncoder8VOn},
    {ENCODER_8V_OFF, SvcEncoder8VOff},
    {ENC_SEARCH, SvcEncSearch},
    {ENC_DSL_DIAG, SvcDslDiag},
    {ABGLEICH_SYNC, SvcChart},
    {AUSRICHTEN_ROTOR, SvcChart},
    {SET_ID32959, SvcChart},
    {ENDATKONFORM, SvcEndatKonform},
    {SWK_REPEAT, SvcSwkRepeat},
};

void Fail() { CMD_Stat.uwCmd |= CMD_ERR; }

// A polled operation's result: busy keeps the case for the next slice.
void Finish(UNS16 uwResult) {
  if (uwResult == CMD_BUSY) return;
  if (uwResult != CMD_DONE) Fail();
  stMonitor.uwKmdCase = KMD_ANSWER;
}

UNS16 ServiceCommand() {
  const UNS16 uwCmd = CMD_Ctrl.uwPara;
  UNS32 ulValue = 0;
  UNS16 r = CMD_FAILED;  // an unknown command
  for (const ServiceCmdItem& s : ServiceCmdTable) {
    if (s.uwCmd == uwCmd) {
      ulValue = CMD_Ctrl.unPara.ulData[0];
      r = s.pfDo(&ulValue);
      break;
    }
  }
  if (r == CMD_BUSY) return r;
  CMD_Stat.uwPara = uwCmd;
  CMD_Stat.unPara.ulData[0] = ulValue;
  return r;
}

// The encoder's data words, and the three words from 0x41000 that are read
// and written by words.
constexpr UNS32 MONITOR_ENC_WORDS = 0x41000u, MONITOR_ENC_WORDS_END = 0x41002u;
UNS16 uwMonitorWord;  // the encoder-memory word in transfer

// Cases 10 and 11. RAM offsets outside this processor's RAM are refused
// and touch nothing; encoder addresses go through the absolute-encoder framework.
UNS16 MonitorAccess(bool boWrite) {
  const UNS32 a = CMD_Ctrl.unPara.ulData[0];
  if (a >= MONITOR_ENCODER) {
    CMD_Stat.unPara.ulData[0] = a;
    const UNS32 b = a - MONITOR_ENCODER;
    if (!boWrite && b >= ENC_DATA_ADR) {
      CMD_Stat.uwPara = GetEncoderData(&stEncBaseData_X131, b);
      return CMD_DONE;
    }
    const bool words = b >= MONITOR_ENC_WORDS && b <= MONITOR_ENC_WORDS_END;
    UNS16 uwJob = words ? AWG_RD_NPV_W : AWG_RD_BLK;
    if (boWrite) {
      uwJob = words ? AWG_WR_NPV_W : AWG_WR_BLK;
      uwMonitorWord = CMD_Ctrl.uwPara;
    }
    const UNS16 r = EncoderMonitor(&stEncBaseData_X131, uwJob, &uwMonitorWord, b, 1);
    if (r == CMD_DONE && !boWrite) CMD_Stat.uwPara = uwMonitorWord;
    return r;
  }
  CMD_Stat.unPara.ulData[0] = stm32f4::SRAM_BASE + a;
  if (boWrite) {
    if (!stm32f4::MonitorWriteHalf(a, CMD_Ctrl.uwPara)) return CMD_FAILED;
    MarkOffsetListChanged();  // the word may lie in the correction list
    return CMD_DONE;
  }
  UNS16 uw = 0;
  if (!stm32f4::MonitorReadHalf(a, &uw)) return CMD_FAILED;
  CMD_Stat.uwPara = uw;
  return CMD_DONE;
}

// Cases 12, 14 and 15: the fast sampling mode, then the sources.
void ScopeSetUp(UNS16 uwCase) {
  const UNS16 uwMode = FoSetConfMode(CMD_Ctrl.uwPara, &SC1_Stat.ulOszi1, &SC2_Stat.ulOszi3);
  const UNS16 uwConf = SetConf(uwCase);
  // SetConf writes the case into the answer; a refused mode still fails the job.
  if (uwMode == CMD_FAILED || uwConf == CMD_FAILED) Fail();
  stMonitor.uwKmdCase = KMD_ANSWER;
}

void TakeJob() {
  if ((CMD_Ctrl.uwCmd & CMD_JOB) == 0) return;
  stMonitor.uwKmdCase = CMD_Ctrl.uwCmd & CMD_CODE_MASK;
  stMonitor.uwId = CMD_Ctrl.uwPara;
  CMD_Stat.uwCmd = 0;
}

}  // namespace

void Kommandierung() {
  FehlerLoeschen();
  StartFlash();
  RefMultiturn((stGlobDat.uwLiwGeber[1] & LIW_GEBER_INST1) ? 1 : 0);

  switch (stMonitor.uwKmdCase) {
    case KMD_IDLE: TakeJob(); break;
    case READ_PARA:
    case READ_PARA_TEMP:
      ReadParameter(stMonitor.uwId, &CMD_Stat.unPara.ulData[0]);
      stMonitor.uwKmdCase = KMD_ANSWER;
      break;
    case WRITE_PARA:
      WriteParameter(stMonitor.uwId, &CMD_Ctrl.unPara.ulData[0]);
      stMonitor.uwKmdCase = KMD_ANSWER;
      break;
    case WRITE_PARA_TEMP:
      if (stGlobDat.uwFloatFlag != 0) WriteErrorFifo(AZ, 10, ERROR_AZ_MODUL, 7, 0, 0);
      WriteParameter(stMonitor.uwId, &CMD_Ctrl.unPara.ulData[0]);
      stMonitor.uwKmdCase = KMD_ANSWER;
      break;
    case READ_LIST: Finish(ReadListe()); break;
    case WRITE_LIST: Finish(WriteListe()); break;
    case SERVICE_CMD: Finish(ServiceCommand()); break;
    case BA_CHANGE: {
      ClearStatusBits(RT_Stat.ulState, Q_SWG);
      const UNS16 r = DrvAwm(2, 2, stMonitor.uwId, 0);
      if (r == CMD_BUSY) break;
      if (r == 0xFFFF) {
        // The failure reaches sysfw through the error FIFO.
        stMonitor.uwKmdCase = KMD_ANSWER;
      } else {
        CMD_Stat.uwCmd |= CMD_JOB;
        stMonitor.uwKmdCase = WAIT_SWG1;
      }
      break;
    }
    case MONITOR_READ: Finish(MonitorAccess(false)); break;
    case MONITOR_WRITE: Finish(MonitorAccess(true)); break;
    case SET_KONFIG:
    case SET_OSZI:
    case SET_OSZI_FAST: ScopeSetUp(stMonitor.uwKmdCase); break;
    case READ_ERR:
      ReadError();
      stMonitor.uwKmdCase = KMD_ANSWER;
      break;
    case TRIG_SYNC_WERTE:
      SetStatusBits(stLageDat.uwTrigger, 1);
      stMonitor.uwKmdCase = KMD_ANSWER;
      break;
    case READ_SYNC_WERTE: {
      // The sync values once the position loop has latched them, then the
      // latch is acknowledged until the loop withdraws it.
      const auto& out = SysLageregler[0].Out;
      if (out.TriggOut == 0) break;
      CMD_Stat.unPara.ulData[0] = static_cast<UNS32>(out.XsFipo);
      CMD_Stat.unPara.ulData[1] = static_cast<UNS32>(out.XsReal);
      CMD_Stat.unPara.ulData[2] = static_cast<UNS32>(out.Dxs2Pi);
      stLageDat.uwTriggQuit = 1;
      stMonitor.uwKmdCase = WAIT_TRIGG_QUIT;
      break;
    }
    case WAIT_TRIGG_QUIT:
      if (SysLageregler[0].Out.TriggOut != 0) break;
      stLageDat.uwTriggQuit = 0;
      stMonitor.uwKmdCase = KMD_ANSWER;
      break;
    case SET_ADC:
      Fail();
      stMonitor.uwKmdCase = KMD_ANSWER;
      break;
    case INIT_AWG: {
      // Without a driver for the kind the dialogue could only wait for its
      // slot's time-outs (twice 7 s): answered at once, no slot (4).
      if (!EncoderDriverPresent(stMonitor.uwId)) {
        CMD_Stat.unPara = {};
        CMD_Stat.unPara.uwData[0] = AWG_ERR_TYP;
        Finish(CMD_DONE);
        break;
      }
      // The answer's first word is the dialogue's error code, which sysfw
      // reports: the command itself is done.
      if (AwgInit(&stEncBaseData_X131, &CMD_Stat.unPara, stMonitor.uwId) == CMD_BUSY) break;
      Finish(CMD_DONE);
      break;
    }
    case SET_FLASH_MODE:
      boStartFlash = 1;
      stMonitor.uwKmdCase = KMD_ANSWER;
      break;
    case SET_HW_CODE: {
      const UNS32 primask = stm32f4::SaveAndDisableIrq();
      stGlobDat.uwHwCode = CMD_Ctrl.unPara.uwData[0];
      stm32f4::RestoreIrq(primask);
      CMD_Stat.unPara.ulData[0] = uwProcT;
      CMD_Stat.unPara.ulData[1] = ulChPgm;
      stMonitor.uwKmdCase = WAIT_HW_CODE;
      break;
    }
    case GET_CMD:
      ClearStatusBits(RT_Stat.ulState, Q_CMD_REQ);
      CMD_Stat.uwPara = stGlobDat.uwListId;
      stMonitor.uwKmdCase = KMD_ANSWER;
      break;
    case KMD_ANSWER:
      CMD_Stat.uwCmd |= CMD_JOB;
      stMonitor.uwKmdCase = KMD_RELEASE;
      break;
    case KMD_RELEASE:
      if ((CMD_Ctrl.uwCmd & CMD_JOB) == 0) {
        CMD_Stat.uwCmd &= static_cast<UNS16>(~(CMD_JOB | CMD_ERR));
        stMonitor.uwKmdCase = KMD_IDLE;
      }
      break;
    case WAIT_SWG1:
      if ((CMD_Ctrl.uwCmd & CMD_JOB) == 0) {
        CMD_Stat.uwCmd &= static_cast<UNS16>(~CMD_JOB);
        stMonitor.uwBaFlag = 1;
        stMonitor.uwKmdCase = KMD_IDLE;
      }
      break;
    default:
      // Unknown cases, and those without their own handling, are answered as done.
      stMonitor.uwKmdCase = KMD_ANSWER;
      break;
  }
}

void FehlerLoeschen() {
  switch (stMonitor.uwFlCase) {
    case 0: {
      if ((RT_Ctrl.ulControl & CMD_CLR_ERR) == 0) break;
      const UNS32 ulState = RT_Stat.ulState;
      if ((ulState & (Q_ERROR | Q_WARN)) == 0) {
        SetStatusBits(RT_Stat.ulState, Q_CLR_ERR);
        stMonitor.uwFlCase = 1;
        break;
      }
      OptClearError();
      ErrorInit();
      if (ulState & Q_ERROR) {
        pfHwc1Armed = stHwCheck.pfHwc1;
        pfHwc5Armed = stHwCheck.pfHwc5;
        RetHwCheck();
        SetStatusBits(stSysSwq2.uwSchalter, SWQ2_RESET_BIT);
      }
      ChangeStatusBits(RT_Stat.ulState, Q_CLR_ERR, Q_ENC_ERR | Q_ERROR | Q_WARN);
      ClearStatusBits(stHwCheck.uwErrorHW, stEncoderMon.uwDev == ENC_DEV_NO_FPGA ? ERR_HW_ENC : ERR_HW_ENC_FPGA);
      ClearStatusBits(stHwCheck.uwErrorSW1, ERR_SW1_RESET);
      ClearStatusBits(stHwCheck.uwErrorSW1_250, ERR_SW1_RESET);
      stHwCheck.uwSwc1 |= ERR_SW1_RESET;
      stHwCheck.uwHwc1 = 0;
      stHwCheck.uwHwc1_2 = 0;
      stHwCheck.uwHwc5 = 0;
      stHwCheck.uwHwc5_2 = 0;
      uwGlobalDummy = 1;
      stMonitor.uwFlCase = 1;
      break;
    }
    case 1:
      if (RT_Ctrl.ulControl & CMD_CLR_ERR) break;
      // The checks that the reset switched off run again; their cleared
      // enable words re-arm them at their next call.
      if (pfHwc1Armed != nullptr) stHwCheck.pfHwc1 = pfHwc1Armed;
      if (pfHwc5Armed != nullptr) stHwCheck.pfHwc5 = pfHwc5Armed;
      pfHwc1Armed = nullptr;
      pfHwc5Armed = nullptr;
      uwGlobalDummy = 0;
      ClearStatusBits(RT_Stat.ulState, Q_CLR_ERR);
      stMonitor.uwFlCase = 0;
      break;
    default: stMonitor.uwFlCase = 0; break;
  }
}

void RefMultiturn(UNS16 Inst) {
  switch (stMonitor.uwRefCase) {
    case 0:
      if (RT_Ctrl.ulControl & CMD_IWQ_CAL_MULTI) stMonitor.uwRefCase = 1;
      break;
    case 1: {
      SGN32 slInfo = 0;
      const UNS16 r = InitLage(&slInfo, Inst);
      if (r == CMD_BUSY) break;
      if (r > CMD_BUSY) WriteErrorFifo(AW1, 6, ERROR_AW_MODUL, slInfo, 0, 0);
      SetStatusBits(RT_Stat.ulState, Q_IWQ_CAL_MULTI);
      stMonitor.uwRefCase = 2;
      break;
    }
    case 2:
      if ((RT_Ctrl.ulControl & CMD_IWQ_CAL_MULTI) == 0) {
        ClearStatusBits(RT_Stat.ulState, Q_IWQ_CAL_MULTI);
        stMonitor.uwRefCase = 0;
      }
      break;
    default: stMonitor.uwRefCase = 0; break;
  }
}

namespace {

// The boot monitor's record in its region: the marker word followed by its name.
const UNS32* FindMonitorRecord(const UNS32* pulRegion, SGN32* pslInfo) {
  *pslInfo = 1;
  if (pulRegion == nullptr) return nullptr;
  constexpr UNS32 words = stm32f4::BOOT_MONITOR_REGION_BYTES / 4;
  for (UNS32 i = 0; i + MONITOR_ENTRY_WORD < words; i++) {
    if (pulRegion[i] != BOOT_MONITOR_MARKER) continue;
    const char* const pcName = reinterpret_cast<const char*>(&pulRegion[i + 1]);
    for (UNS32 k = 0; k < sizeof MONITOR_NAME; k++) {
      if (pcName[k] != MONITOR_NAME[k]) {
        *pslInfo = 2;
        return nullptr;
      }
    }
    return &pulRegion[i];
  }
  return nullptr;
}

}  // namespace

void StartFlash() {
  switch (uwFlashCase) {
    case 0: {
      if (!boStartFlash) break;
      boStartFlash = 0;
      if (RT_Stat.ulState & Q_RF) {
        WriteErrorFifo(AZ, 0, FATAL_ERROR, 0, 0, 0);
        break;
      }
      SGN32 slInfo = 0;
      pulMonitorRecord = FindMonitorRecord(stm32f4::BootMonitorRegion(), &slInfo);
      if (pulMonitorRecord == nullptr) {
        WriteErrorFifo(AZ, 0, FATAL_ERROR, slInfo, 0, 0);
        break;
      }
      uwFlashTick = uwTktZlr1ms;
      uwFlashCase = 1;
      break;
    }
    case 1: {
      if (static_cast<UNS16>(uwTktZlr1ms - uwFlashTick) <= FLASH_WAIT_MS) break;
      uwFlashCase = 0;
      aulHandOver[0] = 0;
      aulHandOver[1] = BOOT_MONITOR_HANDOVER;
      const PF_BOOT_MONITOR pfEntry =
          reinterpret_cast<PF_BOOT_MONITOR>(static_cast<std::uintptr_t>(pulMonitorRecord[MONITOR_ENTRY_WORD]));
      pfEntry(aulHandOver);
      break;
    }
    default:
      WriteErrorFifo(AZ, 0, FATAL_ERROR, 3, 0, 0);
      uwFlashCase = 0;
      break;
  }
}

namespace {

// The memory of a list transfer: the list's own, or the encoder memory's
// image for P-0-0073 and P-0-0074.
constexpr UNS16 ID_MOTOR_LIST = 32841, ID_USER_LIST = 32842;

}  // namespace

// Offset and count are half-words from the start of the list's memory,
// header included; a transfer beyond the memory or the block's payload is
// refused and touches nothing.
UNS16 ReadListe() {
  const LstAccessItem* const pList = FindList(stMonitor.uwId);
  if (pList == nullptr) return CMD_FAILED;
  const UNS16 uwOffset = CMD_Ctrl.unPara.uwData[0];
  const UNS16 uwCount = CMD_Ctrl.unPara.uwData[1];
  if (uwCount > SPI_LIST_READ_PER_BLOCK || uwOffset + uwCount > pList->uwBytes / 2) return CMD_FAILED;
  const void* pvList = pList->pvList;
  if (stMonitor.uwId == ID_MOTOR_LIST) pvList = ReadMotorList();
  if (stMonitor.uwId == ID_USER_LIST) pvList = ReadUserList();
  for (UNS16 k = 0; k < uwCount; k++) {
    CMD_Stat.unPara.uwData[k] = ListHalfWord(pvList, static_cast<UNS16>(uwOffset + k));
  }
  CMD_Stat.uwPara = stMonitor.uwId;
  CMD_Stat.uwCmd = static_cast<UNS16>((CMD_Stat.uwCmd & CMD_ERR) | READ_LIST);
  return CMD_DONE;
}

UNS16 WriteListe() {
  const LstAccessItem* const pList = FindList(stMonitor.uwId);
  if (pList == nullptr) return CMD_FAILED;
  const UNS16 uwOffset = CMD_Ctrl.unPara.uwData[0];
  const UNS16 uwCount = CMD_Ctrl.unPara.uwData[1];
  if (uwOffset == SPI_LIST_END) {
    if (stMonitor.uwId == ID_MOTOR_LIST) return WriteMotorList(CMD_Ctrl.unPara);
    if (stMonitor.uwId == ID_USER_LIST) return WriteUserList(CMD_Ctrl.unPara);
    return CMD_DONE;
  }
  const UNS16 uwWords = static_cast<UNS16>(pList->uwBytes / 2);
  if (uwCount > SPI_LIST_WRITE_PER_BLOCK || uwOffset + uwCount > uwWords) return CMD_FAILED;
  const UNS16* const puwData = &CMD_Ctrl.unPara.uwData[2];
  // A block that carries the header must leave one that fits the memory.
  if (uwOffset < 2) {
    UNS16 auwHead[2] = {ListHalfWord(pList->pvList, 0), ListHalfWord(pList->pvList, 1)};
    for (UNS16 k = uwOffset; k < 2 && k < uwOffset + uwCount; k++) auwHead[k] = puwData[k - uwOffset];
    if (auwHead[0] > auwHead[1] || auwHead[1] > pList->uwBytes) return CMD_FAILED;
  }
  for (UNS16 k = 0; k < uwCount; k++) SetListHalfWord(pList->pvList, static_cast<UNS16>(uwOffset + k), puwData[k]);
  if (pList->pvList == stParameter.swId34285) MarkOffsetListChanged();
  return CMD_DONE;
}

void SetVersionsKennung() {
  uwSafetySwitch = 0;
  if (ulKennungSw & 0xFFu) ulKennungSw &= ~0xFFu;
}

void ClearId32919() {
  constexpr UNS16 ELEMENTS = 18, MAX_BYTES = 84;
  for (UNS16 k = 1; k <= ELEMENTS; k++) FormalPar.ulId32919[k] = 0;
  SetListHeader(FormalPar.ulId32919, 4, MAX_BYTES);
}

}  // namespace ctlfw
