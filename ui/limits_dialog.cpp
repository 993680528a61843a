// The "Limits" dialog; see limits_dialog.h.
#include "ui/limits_dialog.h"

#include <cstdio>
#include <string>

#include "core/text.h"
#include "scheduler/limits.h"
#include "ui/config_page.h"
#include "ui/resource.h"
#include "ui/settings_dialogs.h"

namespace ui {

namespace {

constexpr char kCaption[] = "Limits";
constexpr char kDays[7][10] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                               "Friday", "Saturday", "Sunday"};
constexpr size_t kClockChars = 5;  // "HH:MM"

std::string FieldText(HWND dialog, int id) {
  char text[32] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  TrimText(text);
  return text;
}

std::string Clock(int minutes) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
  return text;
}

}  // namespace

CLimitsDialog::CLimitsDialog(HWND parent) : CDialog(IDD_LIMITS, parent) {
  core::LockSettings();
  const core::Config& c = core::SharedSettings().config;
  first_recent_ = c.FirstVisitRecent;
  first_minutes_ = c.FirstVisitMinutes;
  per_hour_ = c.SmsPerHour;
  repeat_minutes_ = c.RepeatMinutes;
  core::CopyText(quiet_, c.QuietHours);
  core::UnlockSettings();
}

bool CLimitsDialog::LoadData() {
  CheckDlgButton(window_, IDC_LIMITS_FIRST_RECENT, first_recent_ != 0 ? BST_CHECKED : 0);
  SetDlgItemInt(window_, IDC_LIMITS_FIRST_MINUTES,
                static_cast<UINT>(first_minutes_ < 0 ? 0 : first_minutes_), FALSE);
  SetDlgItemInt(window_, IDC_LIMITS_PER_HOUR, static_cast<UINT>(per_hour_ < 0 ? 0 : per_hour_),
                FALSE);
  CheckDlgButton(window_, IDC_LIMITS_REPEATS, repeat_minutes_ > 0 ? BST_CHECKED : 0);
  SetDlgItemInt(
      window_, IDC_LIMITS_REPEAT_MINUTES,
      static_cast<UINT>(repeat_minutes_ > 0 ? repeat_minutes_ : core::kDefaultRepeatMinutes),
      FALSE);
  // A stored text this program cannot read shows as no quiet hours; OK
  // then stores what the fields show.
  scheduler::QuietWeek week;
  scheduler::ParseQuietHours(quiet_, &week);
  for (int day = 0; day < 7; ++day) {
    const scheduler::QuietWindow& w = week.day[day];
    SetDlgItemTextA(window_, IDC_LIMITS_QUIET_FROM + day,
                    w.start < 0 ? "" : Clock(w.start).c_str());
    SetDlgItemTextA(window_, IDC_LIMITS_QUIET_TO + day, w.start < 0 ? "" : Clock(w.end).c_str());
    SendDlgItemMessageA(window_, IDC_LIMITS_QUIET_FROM + day, EM_LIMITTEXT, kClockChars, 0);
    SendDlgItemMessageA(window_, IDC_LIMITS_QUIET_TO + day, EM_LIMITTEXT, kClockChars, 0);
  }
  for (int id : {IDC_LIMITS_FIRST_MINUTES, IDC_LIMITS_REPEAT_MINUTES})
    SendDlgItemMessageA(window_, id, EM_LIMITTEXT, 5, 0);
  SendDlgItemMessageA(window_, IDC_LIMITS_PER_HOUR, EM_LIMITTEXT, 4, 0);
  EnableFields();
  return false;
}

void CLimitsDialog::EnableFields() {
  EnableWindow(GetDlgItem(window_, IDC_LIMITS_FIRST_MINUTES),
               IsDlgButtonChecked(window_, IDC_LIMITS_FIRST_RECENT) == BST_CHECKED);
  EnableWindow(GetDlgItem(window_, IDC_LIMITS_REPEAT_MINUTES),
               IsDlgButtonChecked(window_, IDC_LIMITS_REPEATS) == BST_CHECKED);
}

bool CLimitsDialog::OnCommand(WPARAM wparam, LPARAM) {
  if (HIWORD(wparam) != BN_CLICKED) return false;
  if (LOWORD(wparam) != IDC_LIMITS_FIRST_RECENT && LOWORD(wparam) != IDC_LIMITS_REPEATS)
    return false;
  EnableFields();
  return true;
}

bool CLimitsDialog::Refuse(int id, const char* why) {
  MessageBoxA(window_, why, kCaption, MB_OK | MB_ICONWARNING);
  HWND field = GetDlgItem(window_, id);
  SendMessageA(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
  return false;
}

bool CLimitsDialog::SaveData() {
  first_recent_ = IsDlgButtonChecked(window_, IDC_LIMITS_FIRST_RECENT) == BST_CHECKED ? 1 : 0;
  const std::string first = FieldText(window_, IDC_LIMITS_FIRST_MINUTES);
  if (first_recent_ != 0) {
    const uint32_t n = TypedCount(first.c_str(), kMaxLimitMinutes + 1);
    if (first.empty() || n > kMaxLimitMinutes)
      return Refuse(IDC_LIMITS_FIRST_MINUTES, "Enter the minutes of recent mail: 0 to 10080.");
    first_minutes_ = static_cast<int32_t>(n);
  }
  const std::string hour = FieldText(window_, IDC_LIMITS_PER_HOUR);
  if (hour.empty())
    return Refuse(IDC_LIMITS_PER_HOUR, "Enter the most SMS an hour: 0 (no limit) to 9999.");
  per_hour_ = static_cast<int32_t>(TypedCount(hour.c_str(), kMaxTextsPerHour));

  scheduler::QuietWeek week;
  for (int day = 0; day < 7; ++day) {
    const std::string from = FieldText(window_, IDC_LIMITS_QUIET_FROM + day);
    const std::string to = FieldText(window_, IDC_LIMITS_QUIET_TO + day);
    if (from.empty() && to.empty()) continue;
    scheduler::QuietWeek one;
    const std::string text = from + "-" + to;
    if (!scheduler::ParseQuietHours(text.c_str(), &one)) {
      char why[160];
      std::snprintf(why, sizeof why,
                    "Quiet hours of %s: enter both times as HH:MM (00:00 to 24:00, not the same), "
                    "or leave both empty.",
                    kDays[day]);
      return Refuse(from.empty() || to.empty()
                        ? (from.empty() ? IDC_LIMITS_QUIET_FROM + day : IDC_LIMITS_QUIET_TO + day)
                        : IDC_LIMITS_QUIET_FROM + day,
                    why);
    }
    week.day[day] = one.day[0];
  }
  core::CopyText(quiet_, scheduler::QuietHoursText(week).c_str());

  if (IsDlgButtonChecked(window_, IDC_LIMITS_REPEATS) == BST_CHECKED) {
    const std::string repeat = FieldText(window_, IDC_LIMITS_REPEAT_MINUTES);
    const uint32_t n = TypedCount(repeat.c_str(), kMaxLimitMinutes + 1);
    if (n < 1 || n > kMaxLimitMinutes)
      return Refuse(IDC_LIMITS_REPEAT_MINUTES, "Enter the minutes of the repeats: 1 to 10080.");
    repeat_minutes_ = static_cast<int32_t>(n);
  } else {
    repeat_minutes_ = 0;
  }
  return true;
}

void CLimitsDialog::OnOK() {
  if (!UpdateData(true)) return;
  core::LockSettings();
  core::Config& c = core::SharedSettings().config;
  c.FirstVisitRecent = first_recent_;
  c.FirstVisitMinutes = first_minutes_;
  c.SmsPerHour = per_hour_;
  core::CopyText(c.QuietHours, quiet_);
  c.RepeatMinutes = repeat_minutes_;
  core::UnlockSettings();
  SaveSharedSettings();
  EndDialog(window_, IDOK);
}

}  // namespace ui
