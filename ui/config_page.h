// The Settings page: a modeless child dialog (template 311) that shows the
// configuration and writes every edit into the shared settings, under their
// lock, as the user types. It has no OK or Cancel: Enter and Escape do
// nothing. Values out of range are corrected silently.
#pragma once
#include <windows.h>

#include "core/config.h"
#include "ui/framework.h"

namespace ui {

// Removes blanks (space, tab, line feed, vertical tab, form feed, carriage
// return) from both ends of text in place; returns the new length.
size_t TrimText(char* text);

// The web browser's program path from the file class "http" (or the class
// of ".htm"/".html"); false with the system's last error set when none is
// found. size must be at least MAX_PATH.
bool FindBrowser(char* path, size_t size, bool from_http_class);

class CConfigPage : public CDialog {
 public:
  CConfigPage();
  ~CConfigPage() override;

  bool PreTranslateMessage(MSG* msg) override;
  bool OnCommand(WPARAM wparam, LPARAM lparam) override;
  bool LoadData() override;
  bool OnInitDialog() override;
  void OnClose() override;
  // The page is never ended: some dialog managers send Escape's IDCANCEL
  // even while the page's disabled Cancel button should keep it back.
  void OnOK() override {}
  void OnCancel() override {}
  INT_PTR DialogProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  // Copies the configuration into the page (and its controls once the page
  // window exists).
  void ReadConfig();

 private:
  void StoreText(int id, int notification, char* member, size_t member_size, size_t limit,
                 char* field, size_t field_size);
  int StoreNumber(int id, int notification, int largest);
  void OnOperatorChange();
  void OpenHomePage();
  // The modem and HTTP layouts show one fixed entry instead of the
  // operator list; the HTTP one opens the provider's settings.
  bool ModemLayout() const;
  bool HttpLayout() const;
  // The server field's label names the protocol the mailbox is read with.
  void ShowProtocol();
  core::Config ShowFormat();

  char server_[core::kLimitServer + 1] = {};
  char user_[core::kLimitShort + 1] = {};
  char password_[core::kMaxPassword + 1] = {};
  char email_[core::kLimitServer + 1] = {};
  char number_[core::kLimitShort + 1] = {};
  char operator_[core::kLimitShort + 1] = {};
  char sms_centre_[core::kLimitShort + 1] = {};
  int interval_ = 1;
  int split_ = 1;
  char browser_[MAX_PATH] = {};
  CComboControl operators_;
};

}  // namespace ui
