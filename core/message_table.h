// The user-visible texts of the main program, by fixed index. The lookup
// never fails: an unused index, or one outside the table, gives "".
#pragma once

#include <string>

namespace core {

constexpr int kMessageCount = 139;
// The text of entry index (an empty text for unused entries).
const char* Msg(int index);
// The text of entry index with its "%d" replaced by number: the table's
// counting texts are never used as formats.
std::string MsgCount(int index, long number);

// The entries the engine writes into the event log, named once for every
// caller. Those marked "format" take the arguments shown.
constexpr int kMsgLoadFailed = 99;            // "Failed to load configuration."
constexpr int kMsgSocketsFailed = 100;        // "Failed to initialize Windows Sockets DLL"
constexpr int kMsgConnecting = 117;           // "connecting to the Internet ..."
constexpr int kMsgBanner = 118;               // the program name in the log banner
constexpr int kMsgThreadFailed = 121;         // "Failed to create thread"
constexpr int kMsgOpenFileFailed = 122;       // "Failed to open file"
constexpr int kMsgCheckingMail = 123;         // "checking for new mail ..."
constexpr int kMsgConnectFailed = 124;        // "Failed to connect to"
constexpr int kMsgDownloading = 125;          // "downloading message"
constexpr int kMsgNewMessages = 126;          // format: "new messages: %d"
constexpr int kMsgNoNewMail = 127;            // "no new mail"
constexpr int kMsgSmtpNotSet = 128;           // "SMTP server is not set"
constexpr int kMsgSendingSms = 129;           // "sending SMS to"
constexpr int kMsgSendingMessage = 130;       // "sending message"
constexpr int kMsgMessagesSent = 131;         // format: "messages sent: %d"
constexpr int kMsgSendingThroughModem = 132;  // "sending SMS through modem ..."

}  // namespace core
