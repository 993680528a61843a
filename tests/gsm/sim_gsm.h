// A simulated GSM modem behind the serial port interface: the SMS AT
// commands of text mode, a SIM with a PIN, a network registration that may
// take a while, answers per text ("+CMGS", "+CMS ERROR", none), echo, a
// dropped prompt and replies split over several reads. It records every
// command and every text; time passes only as the port would spend it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "modem/sim_modem.h"
#include "platform/serial.h"
#include "support/pdu_decoder.h"
#include "support/sim_port.h"

namespace gsmtest {

class SimGsm final : public testutil::SimPort {
 public:
  explicit SimGsm(modemtest::FakeClock* clock) : SimPort("COM5", kHandle), clock_(clock) {}

  // --- the test's cues
  bool echo = false;          // echoes like ATE1 until ATE0
  bool sticky_echo = false;   // answers ATE0 with OK and echoes on, text included
  bool ate0_refused = false;  // answers ATE0 with ERROR
  // The echo differs from what was sent: its first byte lost ("lost"), a
  // noise byte before it ("noise"); texts are echoed too.
  std::string echo_fault;
  int silent_ats = 0;             // so many "AT" go unanswered (a stick waking up)
  int late_ats = 0;               // so many "AT" are answered only with the next command
  bool dead = false;              // answers nothing at all
  std::string pin;                // the SIM's PIN; empty: it asks for none
  std::string sim_asks;           // a lock other than the PIN ("SIM PUK")
  bool no_sim = false;            // AT+CPIN? gives +CME ERROR: 10
  std::vector<int> creg = {1};    // <stat> per AT+CREG?; the last one stays
  std::vector<int> cgreg, cereg;  // the same for AT+CGREG?, AT+CEREG?; empty: ERROR
  bool pdu_refused = false;       // AT+CMGF=0 gets "+CMS ERROR: 303"
  // AT+CMGF=0 gets no answer, nor does anything after it until the port
  // is opened anew (a stick that hung and resets with the port).
  bool silent_cmgf = false;
  // The stick goes away (unplugged) after answering so many texts: reads
  // and writes fail, the port cannot be opened, until gone is cleared.
  int vanish_after = -1;
  bool gone = false;
  // Delivery reports: after AT+CNMI with reports on, each SMS that asked
  // for one gets "+CDS" with this status (text or PDU form as the mode);
  // -1: no report ever comes.
  int report_status = 0;
  bool cnmi_refused = false;
  std::string maker = "Quectel", model = "EC25";    // AT+CGMI, AT+CGMM
  std::string sets = "(\"IRA\",\"GSM\",\"UCS2\")";  // AT+CSCS=?
  bool left_in_text = false;                        // still waiting for a text at the next opening
  bool prompt = true;                               // false: AT+CMGS is never answered by "> "
  // Answer per text, in order (the last one stays): 0 "+CMGS: <ref>" and
  // "OK", -1 nothing, -2 "OK" alone, n "+CMS ERROR: n".
  std::vector<int> results = {0};
  size_t split = 0;    // replies come in pieces of so many bytes, reads apart
  std::string refuse;  // a text holding this gets "+CMS ERROR: 305", whatever results say
  // A line the stick reports on its own ("^RSSI: 14") ahead of each answer
  // and after every 2 s of silence, at most report_times times.
  std::string report;
  int report_times = 1000;

  // --- what happened
  std::vector<std::string> commands;  // each command line, without its CR
  struct Text {
    std::string number;
    std::string wire;  // the bytes between "> " and Ctrl+Z
    bool accepted;     // answered "+CMGS: <ref>" and "OK"
    bool pdu;          // sent in PDU mode
    std::string text;  // as the phone shows it: the PDU decoded, or the GSM codes read back
    testutil::DecodedSubmit decoded;  // the PDU
  };
  std::vector<Text> texts;
  int pin_tries = 0;
  int cancels = 0;  // texts ended by Esc
  std::string charset = "IRA";
  std::string centre;
  std::string sent;        // every byte written
  std::string mode = "1";  // the last AT+CMGF

  bool CreateCompletionEvent() override { return true; }
  plat::PortHandle Open(const std::string& port) override;
  bool GetLine(plat::PortHandle port, plat::LineSettings* settings) override;
  bool SetLine(plat::PortHandle port, const plat::LineSettings& settings) override;
  bool RaiseDtr(plat::PortHandle port) override;
  bool GetModemLines(plat::PortHandle port, plat::ModemLines* lines) override;
  bool SetReadTimeouts(plat::PortHandle port, uint32_t interval_ms, uint32_t per_byte_ms,
                       uint32_t constant_ms) override;
  bool ReadByte(plat::PortHandle port, uint8_t* byte, bool* got) override;
  bool Write(plat::PortHandle port, const void* data, uint32_t size, uint32_t* written) override;
  bool Close(plat::PortHandle port) override;

 private:
  static constexpr plat::PortHandle kHandle = 55;
  void Reply(const std::string& line) { Say("\r\n" + line + "\r\n"); }
  void Command(const std::string& line);
  void Submit();
  void Echo(char c);

  modemtest::FakeClock* clock_;
  std::string line_;
  bool in_text_ = false;
  std::string text_, number_;
  int pdu_length_ = -1;  // AT+CMGS=<length> in PDU mode
  bool unlocked_ = false;
  size_t creg_at_ = 0, cgreg_at_ = 0, cereg_at_ = 0, result_at_ = 0;
  size_t since_pause_ = 0;
  uint64_t quiet_ms_ = 0;
  uint32_t per_byte_ = 50;
  int ats_ = 0;
  std::string late_;  // answers held back until the next command
  int ref_ = 0;
  bool echo_start_ = true;  // the next byte echoed begins a line
  bool revive_ = false;     // dead only until the next opening
  bool cnmi_ = false, csmp_report_ = false;
  void Report(const Text& t);
};

}  // namespace gsmtest
