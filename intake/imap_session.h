// Reading the mailbox over IMAP: one visit finds the folder's messages not
// handled before by their UIDs, fetches of each its structure, its header
// and only the text part the composer needs, and hands them to the same
// parser, filter and composer as a POP3 visit. Between visits the
// connection may wait in IDLE, so the worker learns of new mail at once.
// Everything runs on the worker thread; every outcome is in the event log.
#pragma once
#include <cstdint>

#include "core/config.h"

namespace intake {

// One visit (the same contract as FetchNewMail): true when at least one
// new message was downloaded. When the server offers IDLE the connection
// is left waiting in it; otherwise it is logged out.
bool FetchNewMailImap(core::Settings& s, const char* user, const char* password,
                      const char* server);

enum class IdleNews {
  kNothing,  // the time passed quietly (or no connection is idling)
  kNewMail,  // the server announced new mail
  kLost,     // the connection broke (reported); the worker reconnects
};

// True while a connection waits in IDLE for the mailbox of c.
bool ImapIdlingFor(const core::Config& c);
bool ImapIdling();
// Waits at most ms in IDLE.
IdleNews ImapIdleWait(uint32_t ms);
// Ends an IDLE and the connection at once (DONE, LOGOUT): at shutdown, and
// when the cycle is about to hang up the line it dialed.
void ImapClose();

}  // namespace intake
