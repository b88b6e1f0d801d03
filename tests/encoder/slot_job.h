// A job through one of the encoder framework's command slots, as the line
// tests and fuzz targets post it: the slot's end after the line has run.
#pragma once
#include <initializer_list>

#include "Encoder/src/AbsGeber.h"

namespace ctlfw_test {

// Every protocol driver's command slots emptied.
inline void ClearSlots() {
  for (ctlfw::ENC_KOMST* k : {ctlfw::st_e_komst, ctlfw::st_s_komst, ctlfw::stSsiKomst})
    for (UNS16 i = 0; i < ctlfw::KOMST_SLOTS; ++i) k[i] = {};
}

// Posts job into slot k and calls runMs() (one millisecond of the line)
// until it is answered or limitMs passed; returns the slot's end.
template <class RunMs>
UNS08 PostJob(ctlfw::ENC_KOMST& k, UNS08 job, void* blk, int limitMs, RunMs runMs) {
  using namespace ctlfw;
  k.ub_auft = job;
  k.puw_blkadr = blk;
  k.ub_ercode = k.ub_info = 0;
  k.ub_hscode = HS_POSTED;
  KomstPosted();
  for (int i = 0; i < limitMs && k.ub_hscode == HS_POSTED; ++i) runMs();
  const UNS08 r = k.ub_hscode;
  k.ub_hscode = HS_IDLE;
  return r;
}

}  // namespace ctlfw_test
