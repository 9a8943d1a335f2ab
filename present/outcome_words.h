// The words of a run: the warnings and the status line of the windows, and the messages of the
// command line. Each outcome is worded here once for each front end, from the same phrases, so
// that the two cannot come to tell a run differently. No Qt: the windows convert the text.
#pragma once

#include <string>

#include "detector/run.h"

// The warning boxes: a port that cannot be opened, one lost during a run, and one whose output
// stopped leaving it.
namespace tavrel::present {

extern const char* const kOpenFailedText;
extern const char* const kPortLostText;
extern const char* const kPortNotSendingText;
extern const char* const kWarningCaption;

// The window's status line, port being the COM number the run was started on: 0 when no item
// of the port box's list was chosen, and typed then being the box's text, which the words name.
namespace window_status {

std::string NoPortChosen();  // "No COM port chosen"
// "Opening COM 3 ..."; "Opening “COM 99” ..." for typed text; NoPortChosen for none.
std::string Opening(int port, const std::string& typed);
std::string Scanning(int port);  // "Scanning COM 3 ..."
std::string Stopping();          // "Stopping ..."
// "Trying 9600 baud, None, 8, 1 (37 of 54)"; "Quick scan: trying ..." for a quick scan.
std::string Trying(detector::ScanKind scan, const detector::LineSettings& settings, int number);
std::string SetStep(detector::SetStep step,
                    const detector::LineSettings& chosen);  // "Confirming at ..."
// What the run ended in. lastCombination: the number of the last combination begun; inSet:
// whether the run had gone on to set the receiver.
std::string Finished(const detector::Outcome& outcome, int port, const std::string& typed,
                     int lastCombination, bool inSet);

}  // namespace window_status

// The command line's messages for standard error, each ending in a newline. portPhrase names
// the port ("COM 3 (/dev/ttyUSB0)", or the device alone); failedPortPhrase names it before a
// failure's description, which names the device itself when it can.
namespace cli_words {

// One line per combination the PC's port refused, so the scan did not probe there.
std::string SkippedLines(const detector::Outcome& outcome);
// What a run that did not succeed ended in and, for a failed open or a lost port, why and what
// to do. Empty for a success.
std::string OutcomeMessage(const detector::Outcome& outcome, const std::string& portPhrase,
                           const std::string& failedPortPhrase);
// One line of a many-port run, without a line end: "COM4: 9600 8 None 1",
// "COM5: cannot open: ...". name: the port ("COM4") or the device.
std::string PortSummary(const detector::Outcome& outcome, const std::string& name);

}  // namespace cli_words

// A failure's description for a message or a JSON field: "no reason given." when there is none.
std::string FailureReason(const serial::SerialFailure& failure);

}  // namespace tavrel::present
