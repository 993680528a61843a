// The window and dialog class library of the tray program: the application
// record, one object per window with its messages routed to virtual
// operations, modal and modeless dialogs, and thin common-control wrappers.
// Creation failures come back as false (or -1 from DoModal) with the handle
// left null; no C++ exception ever leaves a window or dialog procedure.
#pragma once
#include <windows.h>
#include <commctrl.h>

namespace ui {

// True when the shell has a notification area (every Windows family but
// Win32s); set during static initialisation.
extern bool HasTrayShell;

class CApplication {
 public:
  // The first call creates the record and initialises the common controls;
  // each successful call counts. False only when the record cannot be made.
  static bool Init(HINSTANCE instance);
  static void Release();
  static CApplication* Current();
  static HINSTANCE Instance();
  static HINSTANCE ResourceInstance();
  static HINSTANCE FindResourceModule(LPCSTR name, LPCSTR type);

 private:
  HINSTANCE instance_ = nullptr;
  HINSTANCE resource_instance_ = nullptr;
};

class CWindow {
 public:
  CWindow() = default;
  virtual ~CWindow() = default;
  CWindow(const CWindow&) = delete;
  CWindow& operator=(const CWindow&) = delete;

  virtual bool Create(LPCSTR class_name, LPCSTR title, DWORD style, const RECT& rect, HWND parent,
                      UINT id_or_menu);
  virtual bool Create(LPCSTR class_name, LPCSTR title, DWORD style, const RECT& rect,
                      CWindow* parent, UINT id);
  virtual bool PreTranslateMessage(MSG* msg);
  virtual bool OnCommand(WPARAM wparam, LPARAM lparam);
  virtual bool OnNotify(WPARAM wparam, NMHDR* header, LRESULT* result);
  virtual bool Destroy();
  virtual bool OnChildMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
  virtual bool SaveData();
  virtual bool LoadData();

  bool UpdateData(bool save);
  bool Attach(HWND window);
  bool AttachDlgItem(HWND dialog, int id);
  bool IsDialogMessageFor(MSG* msg);
  HWND Handle() const { return window_; }

 protected:
  HWND window_ = nullptr;
};

// A plain window bound to its object through one pointer of extra window
// memory; WindowProc gets every message from WM_NCCREATE on.
class CBoundWindow : public CWindow {
 public:
  virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) = 0;
  static LRESULT CALLBACK StaticProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // CreateWindowEx with the object as creation parameter.
  bool CreateBound(LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width,
                   int height, HWND parent, HMENU menu);
};

class CDialog : public CWindow {
 public:
  CDialog() = default;
  CDialog(WORD template_id, HWND parent);

  bool PreTranslateMessage(MSG* msg) override;
  virtual INT_PTR DoModal();
  virtual bool OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual void OnClose();
  ~CDialog() override = default;
  virtual INT_PTR DialogProc(UINT message, WPARAM wparam, LPARAM lparam);

  bool CreateModeless(WORD template_id, CWindow* parent);
  static INT_PTR CALLBACK SharedDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

 protected:
  WORD template_id_ = 0;
  LPCSTR template_name_ = nullptr;
  HWND parent_ = nullptr;
  bool modal_ = false;  // inside DoModal
};

class CComboControl : public CWindow {
 public:
  bool OnChildMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  virtual void DrawItem(DRAWITEMSTRUCT*) {}
  virtual void MeasureItem(MEASUREITEMSTRUCT*) {}
  virtual int CompareItem(COMPAREITEMSTRUCT*) { return 0; }
  virtual void DeleteItem(DELETEITEMSTRUCT*) {}
  ~CComboControl() override;
};

class CTabControl : public CWindow {
 public:
  bool OnChildMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  virtual void DrawItem(DRAWITEMSTRUCT*) {}
  ~CTabControl() override;
  bool CreateTabs(DWORD style, const RECT& rect, CWindow* parent, UINT id);
};

class CListViewControl : public CWindow {
 public:
  bool OnChildMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  virtual void DrawItem(DRAWITEMSTRUCT*) {}
  ~CListViewControl() override;
  LRESULT InsertColumn(int column, LPCSTR text, int format, int width, int subitem);
  LRESULT SetItem(int item, int subitem, UINT mask, LPCSTR text, int image, UINT state,
                  UINT state_mask, LPARAM param);
  LPARAM GetItemData(int item);
};

class CImageList {
 public:
  CImageList() = default;
  virtual ~CImageList();
  CImageList(const CImageList&) = delete;
  CImageList& operator=(const CImageList&) = delete;
  bool LoadBitmap(LPCSTR bitmap, int width, int grow, COLORREF mask);
  HIMAGELIST Handle() const { return list_; }

 private:
  HIMAGELIST list_ = nullptr;
};

}  // namespace ui
