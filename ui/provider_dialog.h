// The Provider Settings dialog of the HTTP way: the provider list, the
// fields the chosen provider needs (labelled as it names them), the URL,
// the generic form's method, headers, body and success rule, and "Send
// test SMS", which sends one test text with the values as typed and shows
// what came of it. OK writes everything to the shared settings and saves.
#pragma once
#include <windows.h>

#include "core/config.h"
#include "ui/framework.h"

namespace ui {

class CProviderSettingsDialog : public CDialog {
 public:
  explicit CProviderSettingsDialog(HWND parent);
  bool OnCommand(WPARAM wparam, LPARAM lparam) override;
  bool SaveData() override;
  bool LoadData() override;
  bool OnInitDialog() override;
  void OnOK() override;
  ~CProviderSettingsDialog() override;

 private:
  // Shows the fields and labels of the provider selected in the list.
  void ShowProvider();
  // The dialog's fields into c (the settings as typed).
  void ReadFields(core::Config* c);
  void SendTest();

  core::Config config_{};  // the values the dialog edits
};

INT_PTR RunProviderSettings(HWND parent);

}  // namespace ui
