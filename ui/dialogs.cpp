// The dialogs behind the Settings page's buttons. They are not part of this
// build yet: each answers -1, the "could not be shown" code, which leaves
// the configuration as it is.
#include "ui/dialogs.h"

namespace ui {

INT_PTR RunConnectionSettings(HWND) {
  return -1;
}
INT_PTR RunSmtpSettings(HWND, char (&)[core::kLimitServer + 1]) {
  return -1;
}
INT_PTR RunModemSettings(HWND) {
  return -1;
}
INT_PTR RunOperatorProperties(HWND, core::OperatorInfo*) {
  return -1;
}
INT_PTR RunMessageFilter(HWND) {
  return -1;
}

}  // namespace ui
