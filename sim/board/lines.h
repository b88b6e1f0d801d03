// The board's wiring: which chip line or converter input carries which
// signal, named once for the board, its wiring models and their tests.
#pragma once

namespace sim::lines {

// netX GPIO lines.
constexpr int kNetxTakt625 = 8;       // "GPIO_TAKT_625": the 62.5 us step pacing, into UART2's modem-status input
constexpr int kNetxBusSync = 29;      // the bus master's sync latch (input)
constexpr int kNetxT250 = 31;         // "GPIO_T250": ctlfw's cycle pulse from PD12 (capture input)
constexpr int kNetxBrakeContact = 5;  // the holding brake's contact (input, 1 = open)
constexpr int kNetxBa3 = 27;          // "GPIO_BA3": the holding brake's coil driver (output)
// Binary inputs 1-3: each drives two lines ("GPIO_BEn_1", "GPIO_BEn_2"); input 3
// also drives the two inverted lines "GPIO_BE3_INV1/2". Outputs 1-3: "GPIO_BA1..3".
// Input 3's second line is the brake contact's line: one signal.
constexpr int kNetxBinIn[3][2] = {{9, 11}, {7, 10}, {1, 5}};
constexpr int kNetxBinIn3Inv[2] = {3, 4};
constexpr int kNetxBinOut[3] = {28, 20, 27};

// netX HIF PIO lines: the thermal switches (normally closed, high while
// closed) of the power stage, the motor and the cooling; the safety
// circuit's enable lines.
constexpr int kPioBtw = 74, kPioBtm = 75, kPioBte = 76;
constexpr int kPioWif = 81, kPioEfl = 82, kPioEfh = 83;
constexpr int kPioBa3Status = 38;                // the brake coil driver's status (1 = fault)
constexpr int kPioRunLed = 79, kPioErrLed = 80;  // the status LED's green and red halves (low while lit)
constexpr int kPioFieldbus0 = 64;                // the fieldbus ports' presence (high when fitted)

// STM32 ports (0 = A) and pins.
constexpr int kPortA = 0, kPortB = 1, kPortC = 2, kPortD = 3, kPortE = 4;
constexpr int kPinEfl = 14, kPinEfh = 15, kPinWif = 7;  // PC14, PC15, PE7: the safety circuit's enable lines
constexpr int kPinHdh = 4, kPinHdl = 3;                 // PE4, PE3: gate-driver feedback, low on desaturation
constexpr int kPinCyclePulse = 12;                      // PD12: TIM4 channel 1, the cycle pulse to the netX
constexpr int kPinGateDisable = 2;                      // PE2: set disables the gate drivers (pulled high by the board)
constexpr int kPinExcPhase = 6;                // PE6: the resolver excitation's phase (high: negative half-wave)
constexpr int kPinTrackA = 0, kPinTrackB = 1;  // PA0, PA1: the squared cosine and sine tracks
constexpr int kPinEndatFitted = 14;            // PE14: assembly strap, low where the EnDat transceiver is fitted
constexpr int kPinHifaceFitted = 13;  // PE13: assembly strap, low where the Hiperface RS-485 transceiver is fitted
constexpr int kPinHifaceTx = 8, kPinHifaceRx = 9;  // PD8, PD9: USART3 to the Hiperface transceiver
constexpr int kPinHifaceTxEnable = 14;             // PD14: the transceiver drives the line (else it receives)
constexpr int kPinEncoderSupply = 13;              // PD13: the encoder's switched 8 V

// STM32 power-stage fault inputs: comparators, low on a fault.
constexpr int kPinAuxSupplyFault = 6;    // PB6: the auxiliary supply
constexpr int kPinOverVoltageFault = 7;  // PB7: DC-link over-voltage
constexpr int kPinPhaseFault = 8;        // PB8: a phase fault
constexpr int kPinOverCurrent = 15;      // PE15: phase over-current, also TIM1's break input

// STM32 ADC channels.
constexpr int kAdcPhaseU = 8, kAdcPhaseV = 9, kAdcPhaseW = 10;  // phase-current sensors (ADC1, ADC2, ADC3)
constexpr int kAdcUdc = 11;                                     // DC-link divider
constexpr int kAdcEncoderA = 3, kAdcEncoderB = 4;               // sin/cos encoder tracks
constexpr int kAdcHeatSink = 14;                                // heat-sink temperature sensor (ADC1)
constexpr int kAdcWinding = 6;                                  // motor winding temperature sensor (ADC1)

}  // namespace sim::lines
