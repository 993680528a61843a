// The dialogs behind the Settings page's buttons, each run on the caller's
// stack with the page as its parent.
#include "ui/dialogs.h"

#include "core/text.h"
#include "ui/filter_dialogs.h"
#include "ui/limits_dialog.h"
#include "ui/settings_dialogs.h"

namespace ui {

INT_PTR RunConnectionSettings(HWND parent) {
  CConnectionSettingsDialog dialog(parent);
  return dialog.DoModal();
}

INT_PTR RunSmtpSettings(HWND parent, char (&server)[core::kLimitServer + 1]) {
  CSmtpSettingsDialog dialog(parent);
  const INT_PTR end = dialog.DoModal();
  if (end == IDOK) {
    core::CopyText(server, dialog.server());
    dialog.StoreSecureMail();
  }
  return end;
}

INT_PTR RunModemSettings(HWND parent) {
  CModemSettingsDialog dialog(parent);
  return dialog.DoModal();
}

INT_PTR RunOperatorProperties(HWND parent, core::OperatorInfo* op) {
  COperatorPropertiesDialog dialog(parent);
  const INT_PTR end = dialog.DoModal();
  if (end == IDOK) {
    // Name and number prefix stay those of the caller's record.
    const core::OperatorInfo& edited = dialog.record();
    op->Type = edited.Type;
    core::CopyText(op->Domain, edited.Domain);
    op->SmsLen = edited.SmsLen;
  }
  return end;
}

INT_PTR RunMessageFilter(HWND parent) {
  CMessageFilterDialog dialog(parent);
  return dialog.DoModal();
}

INT_PTR RunLimits(HWND parent) {
  CLimitsDialog dialog(parent);
  return dialog.DoModal();
}

}  // namespace ui
