// The first visit of a mailbox (no seen list yet, or a lost one; over IMAP
// a folder never seen): the messages already there are recorded as seen
// and not forwarded, except those that arrived within the recent window,
// unless the configuration asks for everything (FirstVisitRecent 0). The
// readers decide with these functions and report with one line.
#pragma once
#include <cstdint>

#include "core/config.h"

namespace intake {

// Reads an RFC 5322 date ("Tue, 14 Nov 2023 10:00:00 +0100", with or
// without the weekday and seconds, a numeric zone or one of the obsolete
// names "UT", "GMT", "EST" ... "PDT"; an unknown name counts as +0000) into
// calendar seconds (UTC). False for a text that is no such date.
bool ParseMailDate(const char* text, int64_t* when);

// True when a first visit forwards a message that arrived at `arrived`
// (calendar seconds: over POP3 its Date header, over IMAP the server's
// arrival time, INTERNALDATE) at the time `now`: every message when the
// configuration asks for all, else one of the last FirstVisitMinutes
// minutes, or from the future (a sender's clock ahead of ours).
bool FirstVisitForwards(const core::Config& c, int64_t arrived, int64_t now);

// The one log line of a first visit: how many messages already there were
// passed over and how to have them all forwarded instead.
void ReportFirstVisit(const core::Config& c, int passed_over, int forwarded);

}  // namespace intake
