// The message filter dialog and the filter entry dialog. Each row of the
// exception list owns a heap copy of its rule (freed when the list deletes
// the row); the row's texts and check-box picture are made when the list
// asks for them, so a changed rule only needs its row redrawn.
#include "ui/filter_dialogs.h"

#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <new>

#include "core/message_table.h"
#include "core/text.h"
#include "ui/config_page.h"
#include "ui/resource.h"
#include "ui/settings_dialogs.h"

namespace ui {

namespace {

// Message Filter (312).
enum : int {
  // Ids need to be unique only within one dialog: 1150 is the list's label here and the header
  // box's label in the entry dialog.
  kFilterGroup = 1149,
  kByDefault = 1180,
  // CheckRadioButton clears the whole id range between its first and last button, so kForwardAll
  // and kForwardNone must stay neighbours with no other button's id between them.
  kForwardAll = 1126,
  kForwardNone = 1127,
  kListLabel = 1150,
  kList = 1116,
  kAdd = 1001,
  kEdit = 1002,
  kRemove = 1003,
};
// Filter Entry (314).
enum : int {
  kEntryGroup = 1146,
  kHeaderLabel = 1150,
  kHeader = 1151,
  kTextLabel = 1148,
  kText = 1130,
  kThenLabel = 1152,
  // The two radio pairs of this dialog, 1153 to 1154 and 1160 to 1161, are each set as an id range
  // by CheckRadioButton, so each pair must stay adjacent and in this order.
  kNoForward = 1153,
  kForward = 1154,
  kFormatGroup = 1159,
  kDefaultFormat = 1160,
  kOwnFormat = 1161,
  kFrom = 1155,
  kSubject = 1156,
  kBody = 1157,
  kDate = 1158,
  kSplitLabel = 1163,
  kSplit = 1162,
  kSplitSpin = 1165,
  kSmsLabel = 1164,
};

constexpr int kPictureWidth = 16;
constexpr int kPictureGrow = 2;
// The pictures' transparent colour: every pixel of exactly this colour.
constexpr COLORREF kPictureMask = RGB(255, 0, 255);
// State pictures are counted from 1: the bitmap's second picture shows a
// cleared box, its third a ticked one.
constexpr UINT kPictureInactive = 2;
constexpr UINT kPictureActive = 3;
constexpr int kHeaderColumnWidth = 210;
constexpr int kActionColumnWidth = 140;
constexpr size_t kRuleTextChars = sizeof(core::FilterRule{}.String) - 1;  // 127

// The header items in the combo box (sorted by the box) and their types.
struct HeaderItem {
  const char* text;
  int32_t type;
};
// The type goes into a rule and the text is looked up with CB_SELECTSTRING, which matches by
// prefix. No text here may therefore be the beginning of another.
constexpr HeaderItem kHeaders[] = {{"From", 0}, {"Subject", 1}, {"To", 2}};

// Pairs a control id with the message table entry that supplies its text.
struct ItemText {
  int id;
  int entry;
};

// Sets the caption and the listed controls from the message table. The Cancel button gets entry 3
// in each dialog, so it needs no row in items.
void SetTexts(HWND dialog, int caption, const ItemText* items, size_t count) {
  SetWindowTextA(dialog, core::Msg(caption));
  for (size_t i = 0; i < count; ++i)
    SetDlgItemTextA(dialog, items[i].id, core::Msg(items[i].entry));
  SetDlgItemTextA(dialog, IDCANCEL, core::Msg(3));
}

// The message table's formats are the program's own texts.
void FormatEntry(char* out, size_t size, int entry, ...) {
  va_list args;
  va_start(args, entry);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  std::vsnprintf(out, size, core::Msg(entry), args);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  va_end(args);
}

// The list view's Enter goes to the dialog manager, which would take it for
// OK; the list asks for it instead, so that its key notification opens the
// row's editor.
constexpr char kOldProcProperty[] = "Tellurio.ListProc";

// Window procedure put in front of the list view's own one, which is kept as a window property.
// Apart from the reply to WM_GETDLGCODE and the tidying up at WM_NCDESTROY, messages pass through
// unchanged.
LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wparam, LPARAM lparam) {
  auto old = reinterpret_cast<WNDPROC>(GetPropA(list, kOldProcProperty));
  if (old == nullptr) return DefWindowProcA(list, message, wparam, lparam);
  if (message == WM_GETDLGCODE) {
    // lparam is null when the dialog manager asks in general, and points to the message when it
    // asks about a particular key. Only the Enter key press is claimed, so Tab and Escape keep
    // their usual meaning in the dialog.
    const auto* msg = reinterpret_cast<const MSG*>(lparam);
    LRESULT code = CallWindowProcA(old, list, message, wparam, lparam);
    if (msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
      code |= DLGC_WANTMESSAGE;
    }
    return code;
  }
  // This is the last message the window gets. The property is removed here, but old still holds
  // the procedure, so the list view can do its own cleanup in the call below.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
    RemovePropA(list, kOldProcProperty);
  }
  return CallWindowProcA(old, list, message, wparam, lparam);
}

// Stores the old procedure before ListProc is installed, because ListProc finds it through the
// property. If the property can't be set, the list keeps its own procedure and only the handling
// of Enter is lost.
void TakeEnter(HWND list) {
  auto old = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(list, GWLP_WNDPROC));
  if (old == nullptr || !SetPropA(list, kOldProcProperty, reinterpret_cast<HANDLE>(old))) return;
  SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ListProc));
}

void Check(HWND dialog, int id, bool on) {
  CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED);
}
// A third, undetermined state counts as not checked.
bool Checked(HWND dialog, int id) {
  return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

}  // namespace

void FilterHeaderText(const core::FilterRule& rule, char* out, size_t size) {
  int entry = 0;
  switch (rule.Type) {
    case 0:
      entry = 110;  // "From: %s"
      break;
    case 1:
      entry = 109;  // "Subject: %s"
      break;
    case 2:
      entry = 111;  // "To: %s"
      break;
    default:
      core::CopyText(out, size, "???");
      return;
  }
  FormatEntry(out, size, entry, rule.String);
}

// Makes the text of the second column. The tests go from strongest to weakest: a blocking rule has
// no format to show, and the default format hides the rule's own flags.
void FilterActionText(const core::FilterRule& rule, char* out, size_t size) {
  // Shown as the filter applies it: any Fw but 0 forwards, any FwDefault
  // but 0 means the default format.
  if (rule.Fw == 0) {
    core::CopyText(out, size, core::Msg(115));
    return;
  }
  if (rule.FwDefault != 0) {
    core::CopyText(out, size, core::Msg(112));
    return;
  }
  // A part that is off becomes a blank, so each letter keeps its place. With FwFrom and FwBody set
  // and the other two 0, the entry receives 'F', ' ', 'B', ' '.
  const char f = rule.FwFrom != 0 ? 'F' : ' ';
  const char s = rule.FwSubj != 0 ? 'S' : ' ';
  const char b = rule.FwBody != 0 ? 'B' : ' ';
  const char d = rule.FwDate != 0 ? 'D' : ' ';
  // A count of 1 or less means the message isn't split, so no number is shown: Split 1 uses entry
  // 113, Split 3 uses entry 114 with the 3 as a fifth argument.
  if (rule.Split < 2) {
    FormatEntry(out, size, 113, f, s, b, d);
  } else {
    FormatEntry(out, size, 114, f, s, b, d, static_cast<int>(rule.Split));
  }
}

// ---- Filter Entry

CFilterEntryDialog::CFilterEntryDialog(HWND parent) : CDialog(IDD_FILTER_ENTRY, parent) {
  core::LockSettings();
  const core::Config& c = core::SharedSettings().config;
  from_ = c.FwOptFrom;
  subject_ = c.FwOptSubj;
  body_ = c.FwOptBody;
  date_ = c.FwOptDate;
  split_ = c.FwOptSplit;
  core::UnlockSettings();
}

CFilterEntryDialog::~CFilterEntryDialog() {
  // The window went with the dialog.
  header_.Detach();
}

void CFilterEntryDialog::LoadRule(const core::FilterRule& rule) {
  type_ = rule.Type;
  core::CopyText(text_, rule.String);
  // Any Fw but 0 forwards (as the filter reads it): shown as "Forward", so
  // that an OK without a change never turns such a rule into a block.
  fw_ = rule.Fw != 0 ? 1 : 0;
  // specific_ is the reverse of the rule's FwDefault and is kept to 0 or 1: FwDefault 0 gives 1,
  // any other value gives 0. StoreRule turns it back with 1 - specific_.
  specific_ = rule.FwDefault != 0 ? 0 : 1;
  from_ = rule.FwFrom;
  subject_ = rule.FwSubj;
  body_ = rule.FwBody;
  date_ = rule.FwDate;
  split_ = rule.Split;
}

// Writes the fields the dialog edits and leaves Active alone. Add sets Active itself beforehand,
// and Edit keeps the row's tick as it was.
void CFilterEntryDialog::StoreRule(core::FilterRule* rule) const {
  rule->Type = type_;
  core::CopyText(rule->String, sizeof rule->String, text_);
  rule->Fw = fw_;
  rule->FwDefault = 1 - specific_;
  rule->FwFrom = from_;
  rule->FwSubj = subject_;
  rule->FwBody = body_;
  rule->FwDate = date_;
  rule->Split = split_ < 1 ? 1 : split_;
}

// Moves the members into the controls. The header box is skipped while it isn't attached;
// OnInitDialog makes that selection itself once the box is filled.
bool CFilterEntryDialog::LoadData() {
  if (header_.Handle() != nullptr) {
    for (const HeaderItem& h : kHeaders) {
      if (h.type == type_) {
        SendMessageA(header_.Handle(), CB_SELECTSTRING, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(h.text));
      }
    }
  }
  SetDlgItemTextA(window_, kText, text_);
  // fw_ holds 0 or 1 only, because LoadRule reduces other values, so comparing with 1 is enough
  // here and in UpdateEnabled.
  CheckRadioButton(window_, kNoForward, kForward, fw_ == 1 ? kForward : kNoForward);
  CheckRadioButton(window_, kDefaultFormat, kOwnFormat,
                   specific_ == 1 ? kOwnFormat : kDefaultFormat);
  Check(window_, kFrom, from_ != 0);
  Check(window_, kSubject, subject_ != 0);
  Check(window_, kBody, body_ != 0);
  Check(window_, kDate, date_ != 0);
  SetDlgItemInt(window_, kSplit, static_cast<UINT>(split_), FALSE);
  return true;
}

bool CFilterEntryDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  static const ItemText kTexts[] = {
      {kEntryGroup, 70}, {kHeaderLabel, 71}, {kTextLabel, 72},   {kThenLabel, 73},
      {kNoForward, 74},  {kForward, 75},     {kFormatGroup, 76}, {kDefaultFormat, 77},
      {kOwnFormat, 78},  {kFrom, 79},        {kSubject, 80},     {kBody, 81},
      {kDate, 82},       {kSplitLabel, 83},  {kSmsLabel, 84},
  };
  SetTexts(window_, 69, kTexts, sizeof kTexts / sizeof kTexts[0]);
  SendDlgItemMessageA(window_, kSplitSpin, UDM_SETRANGE32, 1, kMaxSplit);
  LimitField(window_, kText, kRuleTextChars);
  LimitField(window_, kSplit, kCountDigits);
  header_.AttachDlgItem(window_, kHeader);
  HWND box = header_.Handle();
  for (const HeaderItem& h : kHeaders) {
    LRESULT at = SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(h.text));
    if (at >= 0) SendMessageA(box, CB_SETITEMDATA, static_cast<WPARAM>(at), h.type);
  }
  LRESULT selected = CB_ERR;
  for (const HeaderItem& h : kHeaders) {
    if (h.type == type_) {
      selected = SendMessageA(box, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                              reinterpret_cast<LPARAM>(h.text));
    }
  }
  if (selected == CB_ERR) SendMessageA(box, CB_SETCURSEL, 0, 0);
  UpdateEnabled();
  return true;
}

// Greys what has no effect: the format choice needs "Forward", and the parts and count also need
// the own format. With fw_ 0 and specific_ 1 everything is grey, yet specific_ is kept, so going
// back to "Forward" enables the parts again.
void CFilterEntryDialog::UpdateEnabled() {
  const bool forward = fw_ == 1;
  const bool own = forward && specific_ == 1;
  for (int id : {kFormatGroup, kDefaultFormat, kOwnFormat}) {
    EnableWindow(GetDlgItem(window_, id), forward);
  }
  for (int id : {kFrom, kSubject, kBody, kDate, kSplitLabel, kSplit, kSplitSpin, kSmsLabel}) {
    EnableWindow(GetDlgItem(window_, id), own);
  }
}

// Keeps fw_ and specific_ in step with the radio buttons so that UpdateEnabled can use them.
// Clicks on the check boxes need no action here, as SaveData reads those boxes later.
bool CFilterEntryDialog::OnCommand(WPARAM wparam, LPARAM) {
  if (HIWORD(wparam) != BN_CLICKED) return false;
  switch (LOWORD(wparam)) {
    case kNoForward:
      fw_ = 0;
      break;
    case kForward:
      fw_ = 1;
      break;
    case kDefaultFormat:
      specific_ = 0;
      break;
    case kOwnFormat:
      specific_ = 1;
      break;
    default:
      return false;
  }
  UpdateEnabled();
  return true;
}

// Moves the controls into the members. When the rule blocks or uses the default format, the check
// boxes and the count aren't read, so the stored parts survive and return if the own format is
// chosen later.
bool CFilterEntryDialog::SaveData() {
  LRESULT at = SendMessageA(header_.Handle(), CB_GETCURSEL, 0, 0);
  if (at != CB_ERR) {
    type_ = static_cast<int32_t>(
        SendMessageA(header_.Handle(), CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
  }
  GetDlgItemTextA(window_, kText, text_, sizeof text_);
  fw_ = Checked(window_, kForward) ? 1 : 0;
  if (fw_ == 0) return true;  // the format stays as it was
  specific_ = Checked(window_, kOwnFormat) ? 1 : 0;
  if (specific_ == 0) return true;
  from_ = Checked(window_, kFrom) ? 1 : 0;
  subject_ = Checked(window_, kSubject) ? 1 : 0;
  body_ = Checked(window_, kBody) ? 1 : 0;
  date_ = Checked(window_, kDate) ? 1 : 0;
  char count[32] = {};
  GetDlgItemTextA(window_, kSplit, count, sizeof count);
  TrimText(count);
  // A count beyond what the rule's signed number holds is taken as the
  // largest one, never as a negative count that would forward nothing.
  const uint32_t split = TypedCount(count, kMaxSmsLen);
  // An empty or zero count becomes 1, the smallest count a rule is stored with.
  split_ = split == 0 ? 1 : static_cast<int32_t>(split);
  return true;
}

// ---- Message Filter

CMessageFilterDialog::CMessageFilterDialog(HWND parent) : CDialog(IDD_MESSAGE_FILTER, parent) {
  core::LockSettings();
  default_action_ = core::SharedSettings().config.FormatFilterType;
  core::UnlockSettings();
}

CMessageFilterDialog::~CMessageFilterDialog() {
  list_.Detach();
}

bool CMessageFilterDialog::LoadData() {
  CheckRadioButton(window_, kForwardAll, kForwardNone,
                   default_action_ == 1 ? kForwardNone : kForwardAll);
  return true;
}

bool CMessageFilterDialog::SaveData() {
  default_action_ = Checked(window_, kForwardNone) ? 1 : 0;
  return true;
}

// Adds the rule as the last row. The row's lParam owns the copy from the moment the insertion
// succeeds, and LVN_DELETEITEM frees it; when the insertion fails there is no row, so the copy is
// freed here.
bool CMessageFilterDialog::InsertRow(const core::FilterRule& rule) {
  auto* copy = new (std::nothrow) core::FilterRule(rule);
  if (copy == nullptr) return false;
  LVITEMA item{};
  item.mask = LVIF_TEXT | LVIF_PARAM;
  item.iItem = RowCount();
  item.pszText = LPSTR_TEXTCALLBACKA;
  item.lParam = reinterpret_cast<LPARAM>(copy);
  LRESULT at = SendMessageA(list_.Handle(), LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  if (at < 0) {
    delete copy;
    return false;
  }
  // LVM_INSERTITEM sets the first column only. The second has to be marked as a callback text too,
  // or the list would never ask for it.
  list_.SetItem(static_cast<int>(at), 1, LVIF_TEXT, LPSTR_TEXTCALLBACKA, 0, 0, 0, 0);
  return true;
}

// The pointer belongs to the row and is valid only until that row is deleted.
core::FilterRule* CMessageFilterDialog::RuleAt(int row) {
  return reinterpret_cast<core::FilterRule*>(list_.GetItemData(row));
}

// Returns -1 when no row has the focus. Edit and Remove act on this row, not on the selected one.
int CMessageFilterDialog::FocusedRow() {
  return static_cast<int>(
      SendMessageA(list_.Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

int CMessageFilterDialog::RowCount() {
  return static_cast<int>(SendMessageA(list_.Handle(), LVM_GETITEMCOUNT, 0, 0));
}

void CMessageFilterDialog::EnableEditing(bool on) {
  EnableWindow(GetDlgItem(window_, kEdit), on);
  EnableWindow(GetDlgItem(window_, kRemove), on);
}

bool CMessageFilterDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  static const ItemText kTexts[] = {
      {kFilterGroup, 65}, {kByDefault, 64}, {kForwardAll, 66}, {kForwardNone, 67},
      {kListLabel, 68},   {kAdd, 4},        {kEdit, 5},        {kRemove, 6},
  };
  SetTexts(window_, 63, kTexts, sizeof kTexts / sizeof kTexts[0]);
  pictures_.LoadBitmap(MAKEINTRESOURCEA(IDB_CHECKBOXES), kPictureWidth, kPictureGrow, kPictureMask);
  list_.AttachDlgItem(window_, kList);
  HWND list = list_.Handle();
  SendMessageA(list, LVM_SETIMAGELIST, LVSIL_STATE, reinterpret_cast<LPARAM>(pictures_.Handle()));
  SendMessageA(list, LVM_SETCALLBACKMASK, LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK, 0);
  TakeEnter(list);
  list_.InsertColumn(0, core::Msg(105), LVCFMT_LEFT, kHeaderColumnWidth, -1);
  list_.InsertColumn(1, core::Msg(106), LVCFMT_LEFT, kActionColumnWidth, 1);
  core::FilterList rules;
  core::LockSettings();
  rules = core::SharedSettings().filters;
  core::UnlockSettings();
  for (int i = 0; i < rules.Count(); ++i) InsertRow(rules.At(i));
  if (RowCount() > 0) {
    EnableEditing(true);
    LVITEMA state{};
    state.stateMask = LVIS_FOCUSED;
    state.state = LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
  }
  return true;
}

// Lets a key or double click act as the button would. A greyed button blocks them too: Enter in an
// empty list does nothing while Edit is disabled.
void CMessageFilterDialog::Click(int id) {
  HWND button = GetDlgItem(window_, id);
  if (button == nullptr || !IsWindowEnabled(button)) return;
  SendMessageA(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

void CMessageFilterDialog::Add() {
  CFilterEntryDialog entry(window_);
  if (entry.DoModal() == IDOK) {
    core::FilterRule rule{};
    rule.Active = 1;
    entry.StoreRule(&rule);
    // The new row becomes the selected and focused one, so that Edit and
    // Remove, which act on the focused row, act on what was just added.
    if (InsertRow(rule)) FocusRow(RowCount() - 1);
  }
  SetFocus(list_.Handle());
  if (RowCount() > 0) EnableEditing(true);
}

void CMessageFilterDialog::FocusRow(int row) {
  LVITEMA state{};
  state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
  state.state = LVIS_FOCUSED | LVIS_SELECTED;
  SendMessageA(list_.Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(row),
               reinterpret_cast<LPARAM>(&state));
  SendMessageA(list_.Handle(), LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

void CMessageFilterDialog::Edit() {
  const int row = FocusedRow();
  if (row < 0) return;
  core::FilterRule* rule = RuleAt(row);
  if (rule == nullptr) return;
  CFilterEntryDialog entry(window_);
  entry.LoadRule(*rule);
  if (entry.DoModal() == IDOK) {
    // The row's own copy is changed in place. The list holds no text of its own, so redrawing this
    // one row is enough to show the new values.
    entry.StoreRule(rule);
    SendMessageA(list_.Handle(), LVM_REDRAWITEMS, static_cast<WPARAM>(row), row);
  }
  SetFocus(list_.Handle());
}

void CMessageFilterDialog::Remove() {
  const int row = FocusedRow();
  if (row < 0) return;
  HWND list = list_.Handle();
  SendMessageA(list, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
  const int count = RowCount();
  // The list takes the focus before the buttons may be greyed: a greyed
  // button that had the focus would leave none behind.
  SetFocus(list);
  if (count > 0) {
    FocusRow(row < count ? row : count - 1);
  } else {
    EnableEditing(false);
  }
}

bool CMessageFilterDialog::OnCommand(WPARAM wparam, LPARAM) {
  if (HIWORD(wparam) != BN_CLICKED) return false;
  switch (LOWORD(wparam)) {
    case kAdd:
      Add();
      return true;
    case kEdit:
      Edit();
      return true;
    case kRemove:
      Remove();
      return true;
    default:
      return false;
  }
}

// Answers the list's request for a row's text or picture from its rule. The mask tells what is
// wanted, and only that is written. cchTextMax counts the terminator, so it can be passed on as
// the buffer's size.
void CMessageFilterDialog::FillDisplayInfo(NMLVDISPINFOA* info) {
  LVITEMA& item = info->item;
  const auto* rule = reinterpret_cast<const core::FilterRule*>(item.lParam);
  if (rule == nullptr) rule = RuleAt(item.iItem);
  if (rule == nullptr) return;
  if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr && item.cchTextMax > 0) {
    const size_t room = static_cast<size_t>(item.cchTextMax);
    if (item.iSubItem == 0) {
      FilterHeaderText(*rule, item.pszText, room);
    } else {
      FilterActionText(*rule, item.pszText, room);
    }
  }
  if ((item.mask & LVIF_STATE) != 0) {
    // The old picture bits are cleared first; otherwise the new number would be merged with them,
    // and 2 with 3 would give 3.
    item.state &= ~(LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK);
    item.state |= INDEXTOSTATEIMAGEMASK(rule->Active == 1 ? kPictureActive : kPictureInactive);
  }
}

// The same answer for a list that asks in wide characters: the text is made in the ANSI code page
// and then converted.
void CMessageFilterDialog::FillDisplayInfoW(NMLVDISPINFOW* info) {
  LVITEMW& item = info->item;
  const auto* rule = reinterpret_cast<const core::FilterRule*>(item.lParam);
  if (rule == nullptr) rule = RuleAt(item.iItem);
  if (rule == nullptr) return;
  if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr && item.cchTextMax > 0) {
    char text[kFilterTextRoom + 64];
    if (item.iSubItem == 0) {
      FilterHeaderText(*rule, text, sizeof text);
    } else {
      FilterActionText(*rule, text, sizeof text);
    }
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, item.pszText, item.cchTextMax) == 0) {
      // The conversion returns 0 when the text doesn't fit, and may then leave it unterminated.
      // The last place is set to zero so that the list can't read past its buffer.
      item.pszText[item.cchTextMax - 1] = L'\0';
    }
  }
  if ((item.mask & LVIF_STATE) != 0) {
    item.state &= ~(LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK);
    item.state |= INDEXTOSTATEIMAGEMASK(rule->Active == 1 ? kPictureActive : kPictureInactive);
  }
}

// A single click on the check box turns the rule on or off; a double click on the row's label or
// icon opens the editor. A double click on the box changes nothing by itself.
void CMessageFilterDialog::OnClick(const NMITEMACTIVATE* click, bool twice) {
  LVHITTESTINFO hit{};
  hit.pt = click->ptAction;
  const int row = static_cast<int>(
      SendMessageA(list_.Handle(), LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  // This test must come before the flags are used: LVHT_ONITEMSTATEICON has the same value as
  // LVHT_ABOVE, which is reported for a point over the list and not on a row.
  if (row < 0) return;
  const bool on_box = (hit.flags & LVHT_ONITEMSTATEICON) != 0;
  if (twice) {
    if (!on_box && (hit.flags & (LVHT_ONITEMLABEL | LVHT_ONITEMICON)) != 0) Click(kEdit);
    return;
  }
  if (!on_box) return;
  core::FilterRule* rule = RuleAt(row);
  if (rule == nullptr) return;
  // Anything but 1 is drawn as cleared, so it turns to 1 here and the tick always changes visibly.
  // Only the row's copy changes until OnOK.
  rule->Active = rule->Active == 1 ? 0 : 1;
  SendMessageA(list_.Handle(), LVM_REDRAWITEMS, static_cast<WPARAM>(row), row);
}

bool CMessageFilterDialog::OnNotify(WPARAM, NMHDR* header, LRESULT* result) {
  *result = 0;
  // Accepts notifications from the list control only; others are reported as not handled.
  if (header == nullptr || header->idFrom != static_cast<UINT_PTR>(kList)) return false;
  switch (header->code) {
    case LVN_KEYDOWN: {
      const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(header);
      if (key->wVKey == VK_RETURN) {
        Click(kEdit);
      } else if (key->wVKey == VK_INSERT) {
        Click(kAdd);
      } else if (key->wVKey == VK_DELETE) {
        Click(kRemove);
      }
      return true;
    }
    case LVN_GETDISPINFOA:
      FillDisplayInfo(reinterpret_cast<NMLVDISPINFOA*>(header));
      return true;
    case LVN_GETDISPINFOW:
      FillDisplayInfoW(reinterpret_cast<NMLVDISPINFOW*>(header));
      return true;
    case NM_CLICK:
    case NM_DBLCLK:
      OnClick(reinterpret_cast<const NMITEMACTIVATE*>(header), header->code == NM_DBLCLK);
      return true;
    case LVN_DELETEITEM:
      // The only place where a row's rule is freed once the row exists, whether Remove deletes the
      // row or the list goes with the dialog.
      delete reinterpret_cast<core::FilterRule*>(reinterpret_cast<NMLISTVIEW*>(header)->lParam);
      return true;
    case LVN_DELETEALLITEMS:
      *result = FALSE;  // one LVN_DELETEITEM per row, so each copy is freed
      return true;
    default:
      return false;
  }
}

// Collects the rows, in their order, into a new list before the shared settings are touched. If
// that fails, the dialog stays open and the old rules remain in force.
void CMessageFilterDialog::OnOK() {
  SaveData();
  core::FilterList rules;
  const int count = RowCount();
  for (int i = 0; i < count; ++i) {
    const core::FilterRule* rule = RuleAt(i);
    if (rule != nullptr && rules.Append(*rule) < 0) return;  // no memory: nothing replaced
  }
  core::LockSettings();
  // The rules and the default action are replaced under one lock, so another thread that takes the
  // lock can't see the new rules with the old default action.
  core::SharedSettings().filters = rules;
  core::SharedSettings().config.FormatFilterType = default_action_;
  core::UnlockSettings();
  SaveSharedSettings();
  EndDialog(window_, IDOK);
}

}  // namespace ui
