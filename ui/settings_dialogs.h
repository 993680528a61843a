// The four settings dialogs of the Settings page: connection (dial-up entry),
// modem port, SMTP server and the user-defined operator. Each copies the
// values it edits from the shared settings when it is made, so Cancel,
// Escape and the close box change nothing; OK either writes them back and
// saves at once or leaves the taking over to the page.
#pragma once
#include <windows.h>

#include "core/config.h"
#include "ui/framework.h"
#include "ui/sign_in.h"

namespace ui {

// Phonebook entry names longer than RasEntry holds are not offered: a name
// cut to fit would dial another entry, or none.
constexpr size_t kEntryNameRoom = 257;

class CConnectionSettingsDialog : public CDialog {
 public:
  explicit CConnectionSettingsDialog(HWND parent);
  bool OnCommand(WPARAM wparam, LPARAM lparam) override;
  bool SaveData() override;
  bool LoadData() override;
  bool OnInitDialog() override;
  void OnOK() override;
  ~CConnectionSettingsDialog() override = default;

  int use_dialup() const { return use_dialup_; }
  const char* entry_name() const { return entry_name_; }

 private:
  bool FillEntries();
  void EnableEntryControls(bool on);
  void EditEntry();
  void ReadListText();

  int use_dialup_ = 0;
  char entry_name_[kEntryNameRoom] = {};
  // The mailbox's TLS mode and pinned certificate fingerprint.
  int32_t security_ = 0;
  char cert_pin_[core::kLimitCertPin + 1] = {};
  // How the mailbox logs in (a password or an OAuth sign-in).
  CSignInRows sign_in_{core::OAuthLink::kMailbox, kMailboxSignIn};
  // How the mailbox is read, and the IMAP folder.
  void ShowProtocol(int32_t protocol);
  int32_t protocol_ = 0;
  char folder_[core::kLimitServer + 1] = {};
};

// Also the SIM PIN of a GSM modem: OK refuses one that is not 4 to 8
// digits (the field gets the focus, no message), since a PIN the SIM
// refuses counts as one of its three tries. The port list holds the
// system's serial ports and the stored port; "Find modem" selects the port
// whose modem answers.
class CModemSettingsDialog : public CDialog {
 public:
  explicit CModemSettingsDialog(HWND parent);
  bool SaveData() override;
  bool LoadData() override;
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(WPARAM wparam, LPARAM lparam) override;
  ~CModemSettingsDialog() override;

 private:
  void FillPorts();
  void SelectPort(const char* port);
  void FindModem();

  char port_[core::kLimitShort + 1] = {};
  int32_t baud_rate_ = 0, data_bits_ = 0, parity_ = 0, stop_bits_ = 0;
  char pin_[core::kLimitPin + 1] = {};  // the SIM PIN: empty, or 4 to 8 digits
};

// Also the gateway's TLS mode, login and pinned certificate fingerprint;
// OK refuses a fingerprint that is not 64 hex digits (the field gets the
// focus, no message). The page takes all of them over.
class CSmtpSettingsDialog : public CDialog {
 public:
  explicit CSmtpSettingsDialog(HWND parent);
  bool OnCommand(WPARAM wparam, LPARAM lparam) override;
  bool SaveData() override;
  bool LoadData() override;
  bool OnInitDialog() override;
  ~CSmtpSettingsDialog() override;

  const char* server() const { return server_; }
  // Writes the TLS mode, login, sign-in and fingerprint into the shared
  // settings.
  void StoreSecureMail() const;

 private:
  char server_[core::kLimitServer + 1] = {};
  int32_t security_ = 0;
  char user_[core::kLimitServer + 1] = {};
  char password_[core::kMaxPassword + 1] = {};
  char cert_pin_[core::kLimitCertPin + 1] = {};
  CSignInRows sign_in_{core::OAuthLink::kGateway, kGatewaySignIn};
};

// The largest SMS size the dialog takes: the count is a signed 32-bit one.
constexpr uint32_t kMaxSmsLen = 0x7FFFFFFF;

class COperatorPropertiesDialog : public CDialog {
 public:
  explicit COperatorPropertiesDialog(HWND parent);
  bool SaveData() override;
  bool LoadData() override;
  bool OnInitDialog() override;
  ~COperatorPropertiesDialog() override = default;

  const core::OperatorInfo& record() const { return record_; }

 private:
  core::OperatorInfo record_{};
};

// A count typed into a digits-only field: the leading digits of text,
// saturating at limit; 0 when there are none.
uint32_t TypedCount(const char* text, uint32_t limit);

// Copies the shared settings under their lock and saves the copy, so the
// lock is held only for copying.
void SaveSharedSettings();

}  // namespace ui
