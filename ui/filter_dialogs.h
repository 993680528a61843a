// The message filter dialogs: the default action with the ordered list of
// exceptions, and the editor of one exception. The list edits private
// copies of the rules; only OK replaces the shared rule list and the
// default action and saves them, so Cancel and the close box drop every
// change, check boxes included.
#pragma once
#include <windows.h>

#include "core/config.h"
#include "ui/framework.h"

namespace ui {

// The room of the entry dialog's text; a rule keeps at most 127 characters.
constexpr size_t kFilterTextRoom = 256;
constexpr int32_t kMaxSplit = 10;  // the arrows' range; a typed count may be larger

// A control wrapper that lets go of its handle when its dialog has ended,
// so that its destructor never destroys a window of that handle's next
// owner.
template <typename Control>
class CDialogItem : public Control {
 public:
  void Detach() { this->window_ = nullptr; }
};

class CFilterEntryDialog : public CDialog {
 public:
  // The defaults of a new exception: From, empty text, do not forward, the
  // default format with its parts and split count.
  explicit CFilterEntryDialog(HWND parent);
  bool OnInitDialog() override;
  bool OnCommand(WPARAM wparam, LPARAM lparam) override;
  bool SaveData() override;
  bool LoadData() override;
  ~CFilterEntryDialog() override;

  // The rule's values into the dialog, and back (Active is not edited here).
  void LoadRule(const core::FilterRule& rule);
  void StoreRule(core::FilterRule* rule) const;

 private:
  void UpdateEnabled();

  int32_t type_ = 0;
  char text_[kFilterTextRoom] = {};
  int32_t fw_ = 0;
  int32_t specific_ = 0;
  int32_t from_ = 0, subject_ = 0, body_ = 0, date_ = 0;
  int32_t split_ = 1;
  CDialogItem<CComboControl> header_;
};

class CMessageFilterDialog : public CDialog {
 public:
  explicit CMessageFilterDialog(HWND parent);
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(WPARAM wparam, LPARAM lparam) override;
  bool OnNotify(WPARAM wparam, NMHDR* header, LRESULT* result) override;
  bool SaveData() override;
  bool LoadData() override;
  ~CMessageFilterDialog() override;

 private:
  bool InsertRow(const core::FilterRule& rule);
  core::FilterRule* RuleAt(int row);
  int FocusedRow();
  int RowCount();
  // Selects the row, gives it the list's focus mark and scrolls it into view.
  void FocusRow(int row);
  void EnableEditing(bool on);
  void Add();
  void Edit();
  void Remove();
  void FillDisplayInfo(NMLVDISPINFOA* info);
  void FillDisplayInfoW(NMLVDISPINFOW* info);
  void OnClick(const NMITEMACTIVATE* click, bool twice);
  void Click(int id);

  int32_t default_action_ = 0;
  CDialogItem<CListViewControl> list_;
  CImageList pictures_;
};

// The cells of an exception's row, as the list shows them.
void FilterHeaderText(const core::FilterRule& rule, char* out, size_t size);
void FilterActionText(const core::FilterRule& rule, char* out, size_t size);

}  // namespace ui
