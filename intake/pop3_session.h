// One visit to the POP3 mailbox: login, UIDL listing, TOP of every message
// not seen before, filter and compose, and the new identifier file. Every
// outcome is reported through the event log.
#pragma once
#include "core/config.h"
#include "platform/socket.h"

namespace intake {

constexpr int kPop3Port = 110;
constexpr int kPop3TlsPort = 995;
constexpr unsigned kPop3TimeoutMs = 900000;

bool FetchNewMail(core::Settings& s, const char* user, const char* password, const char* server);

}  // namespace intake
