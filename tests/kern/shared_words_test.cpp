// Words that an interrupt and a task (or two tasks) both change, on the netX:
// the change a more urgent context makes between a task's read and its write
// must survive. The board takes interrupts only at register accesses, kernel
// calls and waits, so the test makes the other context come at each boundary
// of the code under test: every write of the interrupt masks (the helpers'
// lock and restore), or every kernel call.
#include <functional>
#include <string>

#include "Global/Kommunikation/ECATS_QDX/EtcGlob.h"
#include "Global/Kommunikation/ECATS_QDX/SoeDiagM.h"
#include "Global/Kommunikation/ECATS_QDX/SoeErrReq.h"
#include "Global/Optionen/OptIf.h"
#include "Global/System/Data/globdat.h"
#include "Global/System/Modules/Oszilloskop.h"
#include "Global/System/Modules/SharedWords.h"
#include "Modules/HwAbstraction.h"
#include "NetX/NetX5x/NetX51/Kommunikation/SPI/Spi.h"
#include "common/SpiLink.h"
#include "kern_fixture.h"
#include "platform/netx51/asic.h"

namespace {

using namespace sysfw;
using namespace kern_test;

constexpr int kLine = 30;  // a line no peripheral of the test uses

// The other context: an interrupt (or, routed so, the FIQ) running body.
struct Other {
  static inline sim::NetxCpu* cpu = nullptr;
  static inline std::function<void()> body;
  static inline int injectAt = -1;  // the boundary after which it comes
  static inline int boundaries = 0;
  static inline int runs = 0;
  static void Raise() {
    cpu->SetLineLevel(kLine, true);
    cpu->Poll();  // taken here unless masked
  }
  static void Handler() {
    cpu->SetLineLevel(kLine, false);
    ++runs;
    body();
  }
  static void AtBoundary() {
    if (boundaries++ == injectAt) Raise();
  }
};

class SharedWords : public KernTest {
 protected:
  // In the test task: the interrupt (the FIQ with fiq) is set up to come at
  // the mask writes.
  void Arm(bool fiq) {
    sim::NetxCpu& cpu = chip->cpu;
    Other::cpu = &cpu;
    if (fiq) {
      cpu.SetFiqSelect(1u << kLine);
      cpu.SetFiqHandler(Other::Handler);
    } else {
      cpu.SetLineHandler(kLine, Other::Handler, 10);
    }
    cpu.EnableLine(kLine, true);
    cpu.onMasks = [](bool) { Other::AtBoundary(); };
  }
  // task() with the other context after boundary k (-1: not at all); returns
  // the number of boundaries task() passed.
  static int Once(int k, const std::function<void()>& init, const std::function<void()>& task) {
    init();
    Other::runs = 0;
    Other::boundaries = 0;
    Other::injectAt = k;
    task();
    Other::injectAt = -1;
    return Other::boundaries;
  }
  // Every boundary of task(), and check() after each.
  static void EveryBoundary(const std::function<void()>& init, const std::function<void()>& task,
                            const std::function<void()>& check) {
    const int n = Once(-1, init, task);
    ASSERT_GT(n, 0) << "no boundary: nothing holds the other context off";
    for (int k = 0; k < n; ++k) {
      SCOPED_TRACE("after boundary " + std::to_string(k));
      Once(k, init, task);
      EXPECT_EQ(Other::runs, 1);
      check();
    }
  }
};

// Each word's helper against the interrupt that changes other bits of it:
// the timer interrupt setting "link running" while a module changes its own
// status bits; the setpoint copy switching CMD_SETPOINT and CMD_SWG while the
// 1 ms slot switches the enable and brake bits.
TEST_F(SharedWords, AnInterruptAtEveryBoundaryOfAHelperKeepsBothChanges) {
  struct Row {
    const char* name;
    UNS32 (*read)();
    void (*write)(UNS32);
    UNS32 before;
    void (*task)();
    void (*irq)();
    UNS32 after;
  };
  static const Row rows[] = {
      {"stApi.ulStatusInt", [] { return stApi.ulStatusInt; }, [](UNS32 ul) { stApi.ulStatusInt = ul; },
       STATUS_INT_MODULES_INIT | STATUS_INT_SETUP, [] { QDX_ChangeStatusInt(STATUS_INT_SEEP_READ, STATUS_INT_SETUP); },
       [] { QDX_SetStatusInt(STATUS_INT_SPI_RUNNING); },
       STATUS_INT_MODULES_INIT | STATUS_INT_SEEP_READ | STATUS_INT_SPI_RUNNING},
      {"stApi.ulStatusInt, a bit cleared by the interrupt", [] { return stApi.ulStatusInt; },
       [](UNS32 ul) { stApi.ulStatusInt = ul; }, STATUS_INT_SPI_RUNNING | STATUS_INT_CAM,
       [] { QDX_SetStatusInt(STATUS_INT_IPO_RUNNING); }, [] { QDX_ClrStatusInt(STATUS_INT_SPI_RUNNING); },
       STATUS_INT_CAM | STATUS_INT_IPO_RUNNING},
      {"RT ulControl", [] { return SpiRtCtrl().ulControl; }, [](UNS32 ul) { SpiRtCtrl().ulControl = ul; },
       CMD_EF | CMD_SWG,
       [] {
         QDX_ClrRtControl(CMD_EF);
         QDX_SetRtControl(CMD_BRAKE_QUIT);
       },
       [] { QDX_ChangeRtControl(CMD_SETPOINT, CMD_SWG); }, CMD_BRAKE_QUIT | CMD_SETPOINT},
      // A byte: the oscilloscope stopped by its task while the SPI interrupt's
      // fast copy finishes the record.
      {"stOsc.ubState", [] { return UNS32(stOsc.ubState); }, [](UNS32 ul) { stOsc.ubState = UNS08(ul); },
       OSC_STATE_STARTED | OSC_STATE_RUNNING | OSC_STATE_TRIGGERED, [] { OscStop(); },
       [] { QDX_ChangeBits(stOsc.ubState, OSC_STATE_COMPLETE, OSC_STATE_RUNNING | OSC_STATE_PRETRIGGER); },
       OSC_STATE_STARTED | OSC_STATE_TRIGGERED | OSC_STATE_COMPLETE},
  };
  Run([this] {
    Arm(false);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      Other::body = r.irq;
      EveryBoundary([&r] { r.write(r.before); }, r.task, [&r] { EXPECT_EQ(r.read(), r.after); });
    }
    // What the helpers prevent: a read-modify-write that the interrupt comes
    // into between the read and the write loses the interrupt's bit.
    Other::body = [] { QDX_SetStatusInt(STATUS_INT_SPI_RUNNING); };
    stApi.ulStatusInt = 0;
    const UNS32 ul = stApi.ulStatusInt;
    Other::Raise();
    stApi.ulStatusInt = ul | STATUS_INT_SEEP_READ;
    EXPECT_EQ(stApi.ulStatusInt, STATUS_INT_SEEP_READ);
  });
}

// A task drives an LED in HIF PIO word 0 while the link's fast interrupt
// selects the safety processor P3 there (its chip select low): the FIQ
// pending when the task reads the word keeps its select.
TEST_F(SharedWords, APioOutputKeepsTheChipSelectTheLinkDrivesMeanwhile) {
  Run([this] {
    Arm(true);
    constexpr UNS32 ulCsP3 = 1u << (PIO_CS_P3 - 32), ulLed = 1u << (PIO_LED_H1_ROT - 32);
    netx51::NX51_HIF_IO_CTRL_AREA_T* pHif = netx51::HifIoCtrl();
    pHif->aulHif_pio_oe[0] = ulCsP3 | ulLed;
    Other::body = [pHif] { pHif->aulHif_pio_out[0] = pHif->aulHif_pio_out[0] & ~ulCsP3; };
    for (const bool boLed : {true, false}) {
      SCOPED_TRACE(boLed ? "LED high" : "LED low");
      pHif->aulHif_pio_out[0] = ulCsP3 | (boLed ? 0u : ulLed);
      Other::runs = 0;
      chip->cpu.SetLineLevel(kLine, true);  // taken at the next register access or unmasking
      HW_SetPio(PIO_LED_H1_ROT, boLed);
      EXPECT_EQ(Other::runs, 1);
      EXPECT_EQ(pHif->aulHif_pio_out[0] & (ulCsP3 | ulLed), boLed ? ulLed : 0u);
    }
  });
}

// A freed message's marker (ulVersion -1) goes into the block while it is
// still the freeing task's: a more urgent task that takes the block as soon
// as the partition has it back, at any kernel call of the free, keeps the
// header it wrote.
TEST_F(KernTest, AFreedBlockTakenAtOnceByAMoreUrgentTaskKeepsItsHeader) {
  Run([this] {
    sim::RcxKernel& k = *chip->kernel;
    UNS08 err = 0;
    int calls = 0, at = -1;
    void* taken = nullptr;
    k.onService = [&] {
      if (calls++ != at || taken != nullptr) return;
      taken = QDX_MemAlloc(28, &err);  // the other task: takes the lowest free block, fills its header
      if (taken != nullptr) static_cast<ST_MESSAGE_DEFAULT*>(taken)->stKopf.ulVersion = 256;
    };
    auto free = [&](int k2) {
      void* p = QDX_MemAlloc(28, &err);
      calls = 0;
      at = k2;
      taken = nullptr;
      QDX_MemFree(p, &err);
      const int n = calls;
      at = -1;
      EXPECT_EQ(err, 0);
      if (taken == p) {
        EXPECT_EQ(static_cast<ST_MESSAGE_DEFAULT*>(p)->stKopf.ulVersion, 256u);
      } else {
        EXPECT_EQ(*static_cast<UNS32*>(p), 0xFFFFFFFFu);
      }
      if (taken != nullptr) QDX_MemFree(taken, &err);
      return n;
    };
    const int n = free(-1);
    ASSERT_GT(n, 0);
    bool boTakenOnce = false;
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE("another task at kernel call " + std::to_string(i));
      free(i);
      boTakenOnce = boTakenOnce || taken != nullptr;
    }
    EXPECT_TRUE(boTakenOnce);
    k.onService = nullptr;
    EXPECT_EQ(InUse(0), 0);
  });
}

// SoE_ErrReq from a task and from the 250 us hook at every boundary of the
// task's call: the latch holds one whole report, the other is dropped.
TEST_F(SharedWords, AnErrorRequestIsLatchedWholeOrDroppedWhole) {
  Run([this] {
    Arm(false);
    Other::body = [] { SoE_ErrReq(2048, 1, 3, 30, 31); };
    ST_SOE_ERR_REQ& r = stSc.stSoeErrReq;
    UNS32 ulDropped = 0;
    EveryBoundary(
        [&] {
          r = {};
          ulDropped = stSoeErrCount.ulDropped;
        },
        [] { SoE_ErrReq(256, 13, 15, 10, 11); },
        [&] {
          EXPECT_TRUE(r.boErrReq);
          const bool boTask = r.ubErrNr == 13;
          EXPECT_EQ(r.uwErrClass, boTask ? 256 : 2048);
          EXPECT_EQ(r.uwInfo1, boTask ? 15 : 3);
          EXPECT_EQ(r.uwInfo2, boTask ? 10 : 30);
          EXPECT_EQ(r.uwInfo3, boTask ? 11 : 31);
          EXPECT_EQ(stSoeErrCount.ulDropped, ulDropped + 1);
        });
  });
}

// The master reads S-0-0013 (class 3 diagnosis), which acknowledges its
// change bit in S-0-0135, while the 250 us cycle changes the diagnosis and
// sets the bit again: what the read returns and the bit agree, whichever
// comes first, so no change goes unseen.
TEST_F(SharedWords, ReadingTheDiagnosisAcknowledgesOnlyTheChangeItReturns) {
  constexpr UNS16 uwChange = 0x0800;  // S-0-0135 bit 11: class 3 diagnosis changed
  Run([this] {
    Arm(false);
    ST_SOE_FORMAL_ID& f = stSc.stSoeFormalId;
    Other::body = [&f] {
      QDX_ChangeBits(f.uwC3D, 0x0004, 0);
      QDX_ChangeBits(f.uwAtStatusWord, uwChange, 0);
    };
    UNS32 ulRead = 0;  // the value as the database's datum takes it
    EveryBoundary(
        [&f] {
          f.uwC3D = 0x0001;
          f.uwAtStatusWord = uwChange;
        },
        [&ulRead] {
          UN_PARAMETER_NR unNr{};
          unNr.ulIdNr = 13;
          EXPECT_EQ(SoE_ReadIdCXD(&unNr, 0, &ulRead), 0);
        },
        [&] {
          EXPECT_EQ(f.uwC3D, 0x0005);
          // The new bit either came with the value read or is still announced.
          EXPECT_TRUE((ulRead & 0x0004) != 0 || (f.uwAtStatusWord & uwChange) != 0);
        });
  });
}

}  // namespace
