// The settings and filter dialogs the Settings page opens, each run modally
// with the page as parent. Each returns the dialog's end code: IDOK when the
// user confirmed, IDCANCEL, or -1 when the dialog could not be shown (then
// nothing changed).
#pragma once
#include <windows.h>

#include "core/config.h"

namespace ui {

INT_PTR RunConnectionSettings(HWND parent);
// On IDOK *server holds the text the user confirmed; the gateway's TLS
// mode, login and fingerprint are then in the shared settings already.
INT_PTR RunSmtpSettings(HWND parent, char (&server)[core::kLimitServer + 1]);
INT_PTR RunModemSettings(HWND parent);
// On IDOK *op holds the operator record the user confirmed.
INT_PTR RunOperatorProperties(HWND parent, core::OperatorInfo* op);
INT_PTR RunMessageFilter(HWND parent);
// The limits against SMS storms; OK saves them at once.
INT_PTR RunLimits(HWND parent);

}  // namespace ui
