// Delivery through the operator's e-mail-to-SMS gateway: one SMTP
// connection per run, one mail per spool file.
#pragma once
#include "core/config.h"

namespace delivery {

constexpr int kSmtpPort = 25;
constexpr unsigned kSmtpTimeoutMs = 420000;

bool SmtpSendSpool(core::Settings& s, const char* server);

}  // namespace delivery
