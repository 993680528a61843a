// The "Limits" dialog of the Settings page: how a first visit of a mailbox
// treats the mail already there, the hourly limit, the quiet hours of each
// weekday and repeats. It copies the values from the shared settings when
// it is made, so Cancel, Escape and the close box change nothing; OK
// refuses what cannot be stored (a message says why and the field gets the
// focus), else writes the values back and saves them at once.
#pragma once
#include <windows.h>

#include "core/config.h"
#include "ui/framework.h"

namespace ui {

// The largest counts the fields take: a week of minutes, texts an hour.
constexpr uint32_t kMaxLimitMinutes = 7 * 24 * 60;
constexpr uint32_t kMaxTextsPerHour = 9999;

class CLimitsDialog : public CDialog {
 public:
  explicit CLimitsDialog(HWND parent);
  bool LoadData() override;
  bool SaveData() override;
  bool OnCommand(WPARAM wparam, LPARAM lparam) override;
  void OnOK() override;
  ~CLimitsDialog() override = default;

 private:
  void EnableFields();
  // Refuses the field with a message; always false.
  bool Refuse(int id, const char* why);

  int32_t first_recent_ = 1;
  int32_t first_minutes_ = core::kDefaultFirstVisitMinutes;
  int32_t per_hour_ = core::kDefaultSmsPerHour;
  int32_t repeat_minutes_ = core::kDefaultRepeatMinutes;
  char quiet_[core::kLimitQuietHours + 1] = {};
};

}  // namespace ui
