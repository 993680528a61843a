// The window and dialog framework: object binding, the shared dialog
// procedure and the control wrappers. Every procedure catches what its
// handlers might throw (allocation failures of the standard library), so
// nothing unwinds through the system's window code.
#include "ui/framework.h"

#include <new>

namespace ui {

namespace {

// Carries Win32 messages to the C++ object behind a window. The object's address goes in as the
// creation parameter, is stored in the window by WM_NCCREATE or WM_INITDIALOG, and is read back
// for later messages, which then reach a virtual handler. The base handlers mostly answer "not
// handled", so a derived class overrides what it needs. window_ is the state that ties the object
// to its window, and the combo, tab and list wrappers destroy that window in their destructors.
// The counted application record supplies module handles for creating windows and finding
// resources.
bool DetectTrayShell() {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  if (GetVersionExA(&v)) {
    return v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS || v.dwPlatformId == VER_PLATFORM_WIN32_NT;
  }
  // The low byte of the low word is the major version, so 3.51 gives 3 and fails, while 4.0
  // passes.
  return LOBYTE(LOWORD(GetVersion())) >= 4;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

CApplication* g_application = nullptr;
// The record exists exactly while this count is above zero. No lock guards the pair, so Init and
// Release belong on one thread.
int g_references = 0;

}  // namespace

bool HasTrayShell = DetectTrayShell();

// Only the call that creates the record stores its instance; a later call with another instance
// just raises the count. Pair each success with one Release.
bool CApplication::Init(HINSTANCE instance) {
  if (g_application == nullptr) {
    CApplication* app = new (std::nothrow) CApplication;
    if (app == nullptr) return false;
    app->instance_ = instance;
    app->resource_instance_ = instance;
    g_application = app;
    InitCommonControls();
  }
  ++g_references;
  return true;
}

// A surplus call is ignored, so the count cannot go below zero. After two Init calls, the second
// Release deletes the record.
void CApplication::Release() {
  if (g_references <= 0) return;
  if (--g_references == 0) {
    delete g_application;
    g_application = nullptr;
  }
}

CApplication* CApplication::Current() {
  return g_application;
}
HINSTANCE CApplication::Instance() {
  // Without a record the module of the running executable stands in, so windows can be created
  // before Init.
  return g_application != nullptr ? g_application->instance_ : GetModuleHandleA(nullptr);
}
HINSTANCE CApplication::ResourceInstance() {
  return g_application != nullptr ? g_application->resource_instance_ : GetModuleHandleA(nullptr);
}
// Both arguments are ignored: resources come from the one resource module, whatever their name or
// type.
HINSTANCE CApplication::FindResourceModule(LPCSTR, LPCSTR) {
  return ResourceInstance();
}

// ---- CWindow

bool CWindow::Create(LPCSTR class_name, LPCSTR title, DWORD style, const RECT& rect, HWND parent,
                     UINT id_or_menu) {
  // The rectangle holds edges, not a size: left 10 and right 110 make a width of 100. For a child
  // window the menu argument carries the control's id.
  HWND w = CreateWindowExA(0, class_name, title, style, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, parent,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id_or_menu)),
                           CApplication::Instance(), nullptr);
  if (w == nullptr) return false;
  // Set only on success, so a failed call leaves an earlier handle as it was.
  window_ = w;
  return true;
}

bool CWindow::Create(LPCSTR class_name, LPCSTR title, DWORD style, const RECT& rect,
                     CWindow* parent, UINT id) {
  return Create(class_name, title, style, rect, parent != nullptr ? parent->Handle() : nullptr, id);
}

bool CWindow::PreTranslateMessage(MSG*) {
  return false;
}
bool CWindow::OnCommand(WPARAM, LPARAM) {
  return false;
}
bool CWindow::OnNotify(WPARAM, NMHDR*, LRESULT* result) {
  if (result != nullptr) *result = 0;
  return false;
}
bool CWindow::Destroy() {
  // DestroyWindow sends its messages while window_ is still set, so handlers can use it. The
  // handle is cleared only on success; a second call then returns false.
  if (window_ == nullptr || !DestroyWindow(window_)) return false;
  window_ = nullptr;
  return true;
}
bool CWindow::OnChildMessage(UINT, WPARAM, LPARAM, LRESULT*) {
  return false;
}
bool CWindow::SaveData() {
  return true;
}
bool CWindow::LoadData() {
  return true;
}
// True moves the controls' values into the object, false moves the object's values into the
// controls.
bool CWindow::UpdateData(bool save) {
  return save ? SaveData() : LoadData();
}
bool CWindow::Attach(HWND window) {
  // A null window is refused and the old handle kept, so AttachDlgItem with an unknown id changes
  // nothing.
  if (window == nullptr) return false;
  window_ = window;
  return true;
}
bool CWindow::AttachDlgItem(HWND dialog, int id) {
  return Attach(GetDlgItem(dialog, id));
}
bool CWindow::IsDialogMessageFor(MSG* msg) {
  // True means the message has already been processed; the message loop must not translate or
  // dispatch it again.
  return window_ != nullptr && IsDialogMessageA(window_, msg);
}

// ---- plain windows bound to objects

LRESULT CALLBACK CBoundWindow::StaticProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  try {
    if (message == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lparam);
      auto* object = static_cast<CBoundWindow*>(cs->lpCreateParams);
      if (object == nullptr) return 0;
      // SetWindowLongPtr returns the previous value, which is 0 here even on success. Only the
      // last error, cleared beforehand, shows a failure, such as a class without extra window
      // bytes for the pointer. Returning 0 then makes the creation fail.
      SetLastError(0);
      SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(object));
      if (GetLastError() != 0) return 0;
      object->window_ = window;
    }
    auto* object = reinterpret_cast<CBoundWindow*>(GetWindowLongPtrA(window, 0));
    // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE has stored the object.
    if (object == nullptr) return DefWindowProcA(window, message, wparam, lparam);
    return object->WindowProc(message, wparam, lparam);
  } catch (...) {
    return message == WM_NCCREATE ? 0 : DefWindowProcA(window, message, wparam, lparam);
  }
}

bool CBoundWindow::CreateBound(LPCSTR class_name, LPCSTR title, DWORD style, int x, int y,
                               int width, int height, HWND parent, HMENU menu) {
  HWND w = CreateWindowExA(0, class_name, title, style, x, y, width, height, parent, menu,
                           CApplication::Instance(), this);
  if (w == nullptr) {
    // WM_NCCREATE may have set window_ before the creation failed later; that handle is no longer
    // valid.
    window_ = nullptr;
    return false;
  }
  window_ = w;
  return true;
}

// ---- dialogs

CDialog::CDialog(WORD template_id, HWND parent)
    : template_id_(template_id), template_name_(MAKEINTRESOURCEA(template_id)), parent_(parent) {}

bool CDialog::PreTranslateMessage(MSG* msg) {
  if (CWindow::PreTranslateMessage(msg)) return true;
  return IsDialogMessageFor(msg);
}

INT_PTR CDialog::DoModal() {
  modal_ = true;
  const INT_PTR end = DialogBoxParamA(CApplication::ResourceInstance(), template_name_, parent_,
                                      SharedDialogProc, reinterpret_cast<LPARAM>(this));
  modal_ = false;
  return end;
}

bool CDialog::OnInitDialog() {
  UpdateData(false);
  // True lets the system set the first focus. An override that sets the focus itself returns
  // false.
  return true;
}

void CDialog::OnOK() {
  // A false from SaveData keeps the dialog open, which is how an override rejects bad input.
  if (UpdateData(true)) EndDialog(window_, IDOK);
}

void CDialog::OnCancel() {
  EndDialog(window_, IDCANCEL);
}

void CDialog::OnClose() {
  // A modal dialog must be ended, never destroyed: only EndDialog gives the
  // disabled top-level window back. Whether the parent looks enabled says
  // nothing when the parent is a child window (the Settings page), so the
  // dialog remembers how it was started.
  if (modal_) {
    EndDialog(window_, IDCANCEL);
  } else {
    Destroy();
  }
}

INT_PTR CDialog::DialogProc(UINT, WPARAM, LPARAM) {
  return 0;
}

bool CDialog::CreateModeless(WORD template_id, CWindow* parent) {
  template_id_ = template_id;
  template_name_ = MAKEINTRESOURCEA(template_id);
  parent_ = parent != nullptr ? parent->Handle() : nullptr;
  HWND w =
      CreateDialogParamA(CApplication::FindResourceModule(template_name_, RT_DIALOG),
                         template_name_, parent_, SharedDialogProc, reinterpret_cast<LPARAM>(this));
  // Failure clears what was set above, so the object holds no trace of the dialog that was not
  // made.
  if (w == nullptr) {
    window_ = nullptr;
    parent_ = nullptr;
    template_name_ = nullptr;
    template_id_ = 0;
    return false;
  }
  window_ = w;
  return true;
}

INT_PTR CALLBACK CDialog::SharedDialogProc(HWND dialog, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  try {
    auto* object = reinterpret_cast<CDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (message == WM_INITDIALOG) {
      object = reinterpret_cast<CDialog*>(lparam);
      if (object == nullptr) return 0;
      // Set before OnInitDialog runs, since the handler needs the handle and CreateModeless
      // assigns it only after the creation call returns.
      object->window_ = dialog;
      SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(object));
      return object->OnInitDialog() ? TRUE : FALSE;
    }
    // Messages such as WM_SETFONT come before WM_INITDIALOG; 0 leaves them to the system.
    if (object == nullptr) return 0;
    switch (message) {
      case WM_CLOSE:
        object->OnClose();
        return 0;
      case WM_COMMAND:
        // These two ids never reach OnCommand. The dialog manager also sends them for Enter and
        // Esc, so the keys follow the same path as the buttons.
        if (LOWORD(wparam) == IDOK) {
          object->OnOK();
        } else if (LOWORD(wparam) == IDCANCEL) {
          object->OnCancel();
        } else {
          object->OnCommand(wparam, lparam);
        }
        return 0;
      case WM_NOTIFY: {
        LRESULT result = 0;
        bool handled = object->OnNotify(wparam, reinterpret_cast<NMHDR*>(lparam), &result);
        // A dialog procedure's return value only says whether the message was handled; the real
        // result goes through DWLP_MSGRESULT. It is written last, because messages handled inside
        // OnNotify could overwrite it.
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, result);
        return handled ? TRUE : FALSE;
      }
      case WM_DRAWITEM:
      case WM_MEASUREITEM:
      case WM_DELETEITEM:
      case WM_HSCROLL:
      case WM_VSCROLL:
      case WM_PARENTNOTIFY:
        // No result is wanted here, so null is passed and overrides must check the pointer before
        // writing.
        return object->OnChildMessage(message, wparam, lparam, nullptr) ? TRUE : FALSE;
      case WM_VKEYTOITEM:
      case WM_CHARTOITEM:
      case WM_COMPAREITEM: {
        LRESULT result = 0;
        // For these three messages the system takes the answer straight from the return value, so
        // a comparison result of -1 is returned as it is.
        if (object->OnChildMessage(message, wparam, lparam, &result)) return result;
        return 0;
      }
      default:
        return object->DialogProc(message, wparam, lparam);
    }
  } catch (...) {
    // Counts as not handled, and the dialog stays open.
    return 0;
  }
}

// ---- control wrappers

bool CComboControl::OnChildMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  // The system sends these owner-draw messages to the parent, not to the control, so the parent
  // has to pass them on to this wrapper.
  switch (message) {
    case WM_DRAWITEM:
      DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lparam));
      return true;
    case WM_MEASUREITEM:
      MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lparam));
      return true;
    case WM_COMPAREITEM: {
      int r = CompareItem(reinterpret_cast<COMPAREITEMSTRUCT*>(lparam));
      if (result != nullptr) *result = r;
      return true;
    }
    case WM_DELETEITEM:
      DeleteItem(reinterpret_cast<DELETEITEMSTRUCT*>(lparam));
      return true;
    default:
      return CWindow::OnChildMessage(message, wparam, lparam, result);
  }
}
CComboControl::~CComboControl() {
  // Does nothing when the handle is null, for instance after an earlier Destroy.
  Destroy();
}

bool CTabControl::OnChildMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  if (message == WM_DRAWITEM) {
    DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lparam));
    return true;
  }
  return CWindow::OnChildMessage(message, wparam, lparam, result);
}
CTabControl::~CTabControl() {
  Destroy();
}
bool CTabControl::CreateTabs(DWORD style, const RECT& rect, CWindow* parent, UINT id) {
  // The tab class is registered by InitCommonControls, so CApplication::Init has to come first.
  return Create(WC_TABCONTROLA, "", style, rect, parent, id);
}

bool CListViewControl::OnChildMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  if (message == WM_DRAWITEM) {
    DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lparam));
    return true;
  }
  return CWindow::OnChildMessage(message, wparam, lparam, result);
}
CListViewControl::~CListViewControl() {
  Destroy();
}
LRESULT CListViewControl::InsertColumn(int column, LPCSTR text, int format, int width,
                                       int subitem) {
  LVCOLUMNA c{};
  c.mask = LVCF_FMT | LVCF_TEXT;
  c.fmt = format;
  c.pszText = const_cast<LPSTR>(text);
  // -1 means "not given": the field stays out of the mask and the control uses its default. Width
  // 80 with subitem -1 sets format, text and width only.
  if (width != -1) {
    c.mask |= LVCF_WIDTH;
    c.cx = width;
  }
  if (subitem != -1) {
    c.mask |= LVCF_SUBITEM;
    c.iSubItem = subitem;
  }
  return SendMessageA(window_, LVM_INSERTCOLUMNA, column, reinterpret_cast<LPARAM>(&c));
}
LRESULT CListViewControl::SetItem(int item, int subitem, UINT mask, LPCSTR text, int image,
                                  UINT state, UINT state_mask, LPARAM param) {
  LVITEMA it{};
  // The mask selects which of the other arguments the control reads, and state_mask selects which
  // state bits change.
  it.mask = mask;
  it.iItem = item;
  it.iSubItem = subitem;
  it.pszText = const_cast<LPSTR>(text);
  it.iImage = image;
  it.state = state;
  it.stateMask = state_mask;
  it.lParam = param;
  return SendMessageA(window_, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
}
LPARAM CListViewControl::GetItemData(int item) {
  LVITEMA it{};
  it.mask = LVIF_PARAM;
  it.iItem = item;
  SendMessageA(window_, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  // The structure starts zeroed, so a row that does not exist gives 0, the same as a row that
  // stores 0.
  return it.lParam;
}

CImageList::~CImageList() {
  if (list_ != nullptr) ImageList_Destroy(list_);
}
bool CImageList::LoadBitmap(LPCSTR bitmap, int width, int grow, COLORREF mask) {
  // The bitmap is cut into images of the given width: 64 pixels at width 16 make four. Pixels of
  // the mask colour become transparent.
  list_ = ImageList_LoadImageA(CApplication::FindResourceModule(bitmap, RT_BITMAP), bitmap, width,
                               grow, mask, IMAGE_BITMAP, LR_DEFAULTCOLOR);
  return list_ != nullptr;
}

}  // namespace ui
