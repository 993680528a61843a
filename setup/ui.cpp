// The windows of setup: the gradient background with its picture, the
// progress dialog, the destination dialog with its exit confirmation and
// folder picker, and the completion note. A picture that cannot be loaded
// is simply not drawn; every dialog ends through its own buttons.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "setup/resource.h"
#include "setup/setup_app.h"
#include "setup/values.h"

namespace setup {

namespace {

struct Picture {
  HBITMAP bitmap = nullptr;
  HBITMAP mask = nullptr;
  int width = 0;
  int height = 0;
};
// Where the background's picture goes, and the room kept around it.
constexpr int kTitleX = 10, kTitleY = 10, kTitleGap = 8;

Picture g_wizard;      // bitmap 103, destination dialog
Picture g_background;  // bitmap 104, background window
// Filled once by LoadPictures and indexed on each repaint.
COLORREF g_gradient[kGradientColours];

// The mask is white where the picture has the colour of its top-left pixel
// (transparent) and black elsewhere (opaque).
HBITMAP MakeMask(HBITMAP bitmap, int w, int h) {
  HDC screen = GetDC(nullptr);
  HDC src = CreateCompatibleDC(screen);
  HDC dst = CreateCompatibleDC(screen);
  HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);
  if (src && dst && mask) {
    HGDIOBJ old_src = SelectObject(src, bitmap);
    HGDIOBJ old_dst = SelectObject(dst, mask);
    // When a colour bitmap is copied to a monochrome one, GDI turns pixels of the source's
    // background colour white and the others black. Setting that colour to the top-left pixel is
    // what makes the copy a mask.
    SetBkColor(src, GetPixel(src, 0, 0));
    BitBlt(dst, 0, 0, w, h, src, 0, 0, SRCCOPY);
    // A bitmap can be selected into only one DC at a time, so both are released here; otherwise
    // DrawTransparent could not select them later.
    SelectObject(src, old_src);
    SelectObject(dst, old_dst);
  }
  if (src) DeleteDC(src);
  if (dst) DeleteDC(dst);
  ReleaseDC(nullptr, screen);
  return mask;
}

void LoadPicture(int id, Picture* p) {
  p->bitmap = LoadBitmapA(g_process.instance, MAKEINTRESOURCEA(id));
  // A missing bitmap leaves the Picture empty, with zero size and no mask, and the drawing code
  // then skips it.
  if (!p->bitmap) return;
  BITMAP bm;
  GetObjectA(p->bitmap, sizeof bm, &bm);
  p->width = bm.bmWidth;
  p->height = bm.bmHeight;
  p->mask = MakeMask(p->bitmap, p->width, p->height);
}

void DrawTransparent(HDC target, const Picture& p, int x, int y) {
  if (!p.bitmap || !p.mask) return;
  HDC pic = CreateCompatibleDC(target);
  HDC mask = CreateCompatibleDC(target);
  HGDIOBJ old_pic = SelectObject(pic, p.bitmap);
  HGDIOBJ old_mask = SelectObject(mask, p.mask);
  // A monochrome source is drawn with the target's text colour for black and its background colour
  // for white. Black and white make the AND below clear opaque pixels and keep transparent ones.
  COLORREF old_text = SetTextColor(target, RGB(0, 0, 0));
  COLORREF old_bk = SetBkColor(target, RGB(255, 255, 255));
  // Picture in, opaque pixels cleared, picture in again: the transparent
  // pixels come back as they were and the opaque ones are the picture.
  BitBlt(target, x, y, p.width, p.height, pic, 0, 0, SRCINVERT);
  // With a target byte of 5A and a picture byte of 33 (hex), the first XOR gives 69. Where the
  // mask is black this becomes 00 and the last XOR gives 33, the picture; where it is white, 69
  // stays and the XOR gives 5A, the old target.
  BitBlt(target, x, y, p.width, p.height, mask, 0, 0, SRCAND);
  BitBlt(target, x, y, p.width, p.height, pic, 0, 0, SRCINVERT);
  SetTextColor(target, old_text);
  SetBkColor(target, old_bk);
  SelectObject(pic, old_pic);
  SelectObject(mask, old_mask);
  DeleteDC(pic);
  DeleteDC(mask);
}

void FillRectColour(HDC dc, const RECT& r, COLORREF c) {
  HBRUSH brush = CreateSolidBrush(c);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void PaintBackground(HWND hwnd, HDC dc) {
  RECT client;
  GetClientRect(hwnd, &client);
  const Bands bands = GradientBands(client.bottom);
  if (bands.whole) {
    FillRectColour(dc, client, g_gradient[kGradientColours - 1]);
  } else {
    for (int i = 0; i < bands.count; ++i) {
      RECT r = {0, i * bands.height, client.right, (i + 1) * bands.height};
      FillRectColour(dc, r, g_gradient[BandColour(i, bands.count)]);
    }
  }
  DrawTransparent(dc, g_background, kTitleX, kTitleY);
}

LRESULT CALLBACK BackgroundProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      // CreateWindowExA has not returned yet, so the handle is stored here first: AskRemoval,
      // StartInstallThread and the worker all use it as their owner window.
      g_process.background = hwnd;
      RECT r;
      GetWindowRect(hwnd, &r);
      const int w = r.right - r.left, h = r.bottom - r.top;
      SetWindowPos(hwnd, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                   (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      ShowWindow(hwnd, SW_SHOW);
      UpdateWindow(hwnd);
      // The reset must come before the service manager is opened, or it would overwrite the
      // handle.
      g_options = InstallOptions();
      std::snprintf(g_options.destination, sizeof g_options.destination,
                    "C:\\Program Files\\Gatemere");
      // Null where there is no service manager or the user lacks full access; DestinationProc then
      // turns service mode off.
      g_options.service_manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      g_options.service_autostart = 1;
      if (g_process.removal)
        AskRemoval();
      else
        StartInstallThread();
      return 0;
    }
    case WM_ERASEBKGND:
      PaintBackground(hwnd, reinterpret_cast<HDC>(wp));
      // Nonzero tells Windows that the background is done, so the class brush is not painted over
      // it.
      return 1;
    case WM_CLOSE:
      // Reached by the worker's sent message or by the one AskRemoval posts. Both go through the
      // message because only this window's own thread may destroy it.
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      if (g_options.service_manager) CloseServiceHandle(g_options.service_manager);
      g_options.service_manager = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// --- Progress dialog -------------------------------------------------------

INT_PTR CALLBACK ProgressProc(HWND dlg, UINT msg, WPARAM, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      SetDlgItemTextA(dlg, IDC_PROGRESS_TEXT, "Initializing...");
      return TRUE;
    case kShowTextMessage:
      // lp must point to text that stays valid until this returns, so the message has to be sent,
      // not posted. Each one holds its sender for at least the half second below.
      SetDlgItemTextA(dlg, IDC_PROGRESS_TEXT, reinterpret_cast<const char*>(lp));
      // This thread pumps no messages while the script runs: paint the
      // dialog and its text now, then keep the text up long enough to read.
      RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      Sleep(500);
      return TRUE;
  }
  return FALSE;
}

// --- Folder picker -----------------------------------------------------------

char g_chosen[kDestinationMax];
// Set when the user accepts a folder. PickFolder goes by this and not by the result of the system
// dialog, since the Explorer form closes as if cancelled.
bool g_selected = false;
// Whether the folder on view has a path in the file system; while it is false, the Select button
// does nothing.
bool g_folder_has_path = false;
// The child dialog made from our template, which holds the folder text; the system's own frame is
// its parent.
HWND g_hook_dialog = nullptr;
// The frame's original window procedure, to which ExplorerFrameProc passes what it does not handle
// itself.
WNDPROC g_explorer_proc = nullptr;
// Message numbers registered at run time, so PickFolder must set both before it opens the dialog.
UINT g_filename_ok = 0;
UINT g_selchange = 0;

// The system dialog itself: its OK button ("&Select") takes the current
// folder instead of opening a file.
LRESULT CALLBACK ExplorerFrameProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND && LOWORD(wp) == IDOK) {
    if (!g_folder_has_path) return 0;  // refused: the dialog stays open
    // The text is taken before the dialog closes and its controls are gone. Passing IDCANCEL on
    // closes the dialog without the system looking for a file to open.
    GetDlgItemTextA(g_hook_dialog, IDC_FOLDER_EDIT, g_chosen, sizeof g_chosen);
    g_selected = true;
    return CallWindowProcA(g_explorer_proc, hwnd, WM_COMMAND, IDCANCEL, 0);
  }
  return CallWindowProcA(g_explorer_proc, hwnd, msg, wp, lp);
}

UINT_PTR CALLBACK ExplorerHook(HWND dlg, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    g_hook_dialog = dlg;
    return TRUE;
  }
  if (msg != WM_NOTIFY) return FALSE;
  const NMHDR* n = reinterpret_cast<const NMHDR*>(lp);
  HWND frame = GetParent(dlg);
  // The system has finished arranging its controls by now, so hiding the file boxes, renaming OK
  // and replacing the frame's procedure will last.
  if (n->code == CDN_INITDONE) {
    const int hidden[] = {edt1, stc3, cmb13, cmb1, stc2, chx1, pshHelp};
    for (int id : hidden) CommDlg_OpenSave_HideControl(frame, id);
    SetDlgItemTextA(frame, IDOK, "&Select");
    g_explorer_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ExplorerFrameProc)));
  } else if (n->code == CDN_FOLDERCHANGE) {
    char path[MAX_PATH] = {};
    CommDlg_OpenSave_GetFolderPath(frame, path, sizeof path);
    // path starts empty, so a failed query counts as no path too. C:\Work has a backslash and is
    // accepted; a virtual folder without a real path clears the text.
    g_folder_has_path = std::strchr(path, '\\') != nullptr;
    SetDlgItemTextA(dlg, IDC_FOLDER_EDIT, g_folder_has_path ? path : "");
  }
  return FALSE;
}

// The older form: the folder list's path is built from its entries.
UINT_PTR CALLBACK OldHook(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == g_selchange && wp == 1121) {
    const int selected = LOWORD(lp);
    char path[MAX_PATH] = {};
    size_t len = 0;
    for (int i = 0; i <= selected; ++i) {
      char entry[MAX_PATH];
      // LB_GETTEXT copies without knowing the size of the buffer, so the length is asked for
      // first.
      if (SendDlgItemMessageA(dlg, 1121, LB_GETTEXTLEN, i, 0) >= MAX_PATH) return FALSE;
      SendDlgItemMessageA(dlg, 1121, LB_GETTEXT, i, reinterpret_cast<LPARAM>(entry));
      const size_t n = std::strlen(entry);
      // A separator goes in only where the path does not already end in one: the entries C:\, Work
      // and Data give C:\, C:\Work and C:\Work\Data.
      const bool sep = len > 0 && path[len - 1] != '\\';
      if (len + sep + n >= MAX_PATH) return FALSE;
      if (sep) path[len++] = '\\';
      std::memcpy(path + len, entry, n + 1);
      len += n;
    }
    SetDlgItemTextA(dlg, 1088, path);
    return FALSE;
  }
  if (msg == g_filename_ok) {
    char text[kDestinationMax];
    GetDlgItemTextA(dlg, 1088, text, sizeof text);
    // The shortest folder accepted is a drive root such as C:\, three characters. Returning 1
    // keeps the dialog open; 0 lets it close.
    if (TrimSpaces(text) < 3) {
      SetWindowLongPtrA(dlg, DWLP_MSGRESULT, 1);
      return 1;
    }
    std::snprintf(g_chosen, sizeof g_chosen, "%s", text);
    g_selected = true;
    return 0;
  }
  return FALSE;
}

// The folder to propose for a chosen one: the product's own folder inside
// it ("C:\Apps" becomes "C:\Apps\Tellurio"), so that the installation
// never spreads its files among another program's, nor its removal
// touches them. A folder already of that name is taken as it is. False
// when the result would not fit: a cut path would name another folder.
bool ProposeInside(const char* chosen, char* out, size_t cap) {
  char folder[kDestinationMax];
  std::snprintf(folder, sizeof folder, "%s", chosen);
  size_t len = TrimSpaces(folder);
  while (len > 3 && folder[len - 1] == '\\') folder[--len] = '\0';
  const char* name = g_options.product_folder;
  const char* last = std::strrchr(folder, '\\');
  last = last ? last + 1 : folder;
  int n;
  if (!name[0] || SameText(last, name))
    n = std::snprintf(out, cap, "%s", folder);
  else
    n = std::snprintf(out, cap, "%s%s%s", folder, len > 0 && folder[len - 1] == '\\' ? "" : "\\",
                      name);
  return n >= 0 && static_cast<size_t>(n) < cap;
}

// 1 and the chosen folder in out, or 2 when the user cancels.
int PickFolder(HWND owner, char* out, size_t cap) {
  char start[kDestinationMax];
  std::snprintf(start, sizeof start, "%s", g_options.destination);
  size_t len = std::strlen(start);
  if (len > 3 && start[len - 1] == '\\') start[len - 1] = '\0';
  if (!start[0]) std::snprintf(start, sizeof start, "C:\\");
  while (GetFileAttributesA(start) == INVALID_FILE_ATTRIBUTES) {
    char* cut = std::strrchr(start, '\\');
    if (!cut) {
      std::snprintf(start, sizeof start, "C:\\");
      break;
    }
    // "C:\x" is cut to the drive's root, not to "C:".
    if (cut == start + 2 && start[1] == ':')
      cut[1] = '\0';
    else
      *cut = '\0';
  }
  g_filename_ok = RegisterWindowMessageA("commdlg_FileNameOK");
  g_selchange = RegisterWindowMessageA("commdlg_LBSelChangedNotify");
  OSVERSIONINFOA v = {};
  v.dwOSVersionInfoSize = sizeof v;
  DWORD major = GetVersionExA(&v) ? v.dwMajorVersion : 3;

  // The file name box starts empty: a folder path there would open the
  // dialog in that folder's parent, with the folder as a file name.
  char file[MAX_PATH + 1] = {};
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.hInstance = g_process.instance;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file - 1;
  ofn.lpstrInitialDir = start;
  ofn.lpstrTitle = "Select Folder";
  ofn.Flags = OFN_NOTESTFILECREATE | OFN_NOVALIDATE | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK |
              OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  if (major > 3) {
    ofn.Flags |= OFN_EXPLORER;
    ofn.lpTemplateName = MAKEINTRESOURCEA(IDD_FOLDER_NEW);
    ofn.lpfnHook = ExplorerHook;
  } else {
    ofn.lpTemplateName = MAKEINTRESOURCEA(IDD_FOLDER_OLD);
    ofn.lpfnHook = OldHook;
  }
  g_selected = false;
  g_folder_has_path = false;
  g_chosen[0] = '\0';
  GetOpenFileNameA(&ofn);
  g_hook_dialog = nullptr;
  if (!g_selected) return 2;
  return ProposeInside(g_chosen, out, cap) ? 1 : 2;
}

// --- Exit confirmation and completion note ----------------------------------

INT_PTR CALLBACK EndWithIdProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  // The button's id becomes the result of DialogBoxParamA. Esc and the close box arrive as
  // IDCANCEL and end the dialog as well.
  if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    EndDialog(dlg, LOWORD(wp));
    return TRUE;
  }
  return FALSE;
}

// --- Destination dialog --------------------------------------------------------

void ReadDestination(HWND dlg) {
  // Text too long for the option is cut to fit. The trimmed value is written back, so the box
  // shows what will be used.
  GetDlgItemTextA(dlg, IDC_DESTINATION, g_options.destination, sizeof g_options.destination);
  TrimSpaces(g_options.destination);
  SetDlgItemTextA(dlg, IDC_DESTINATION, g_options.destination);
}

void EndWizard(HWND dlg, int cancelled) {
  // The answer is stored before the quit message goes out, so it is there when the loop ends.
  // PostQuitMessage reaches the calling thread only, which is the one that created the dialog.
  g_process.cancelled = cancelled;
  g_process.current_dialog = nullptr;
  DestroyWindow(dlg);
  PostQuitMessage(0);
}

void PaintPicture(HWND dlg) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(dlg, &ps);
  HWND area = GetDlgItem(dlg, IDC_PICTURE);
  if (area) {
    RECT r;
    GetWindowRect(area, &r);
    MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
    if (g_wizard.bitmap) {
      HDC pic = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(pic, g_wizard.bitmap);
      const int fw = r.right - r.left, fh = r.bottom - r.top;
      if (fw <= g_wizard.width && fh <= g_wizard.height) {
        // The picture covers the frame: its top-left part, pixel for pixel.
        BitBlt(dc, r.left, r.top, fw, fh, pic, 0, 0, SRCCOPY);
      } else {
        // A frame larger than the picture (a high DPI setting): the picture
        // is enlarged, keeping its proportions, until it covers the frame,
        // and cut at the frame's right or bottom edge as at 96 DPI.
        const double scale = std::max(static_cast<double>(fw) / g_wizard.width,
                                      static_cast<double>(fh) / g_wizard.height);
        const int sw = std::min(g_wizard.width, static_cast<int>(fw / scale + 0.5));
        const int sh = std::min(g_wizard.height, static_cast<int>(fh / scale + 0.5));
        SetStretchBltMode(dc, HALFTONE);
        SetBrushOrgEx(dc, 0, 0, nullptr);
        StretchBlt(dc, r.left, r.top, fw, fh, pic, 0, 0, sw, sh, SRCCOPY);
      }
      SelectObject(pic, old);
      DeleteDC(pic);
    }
    DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
  }
  EndPaint(dlg, &ps);
}

// Moves the wizard off the background's title picture, whose words the
// centred dialog covered: below it when there is room, else beside it. A
// dialog too large for either (a high DPI setting on a small screen) first
// makes the background larger, up to a maximised window, and as a last
// resort goes into the background's bottom-right corner.
void PlaceBesideTitle(HWND dlg) {
  HWND background = g_process.background;
  RECT client, box;
  if (!background || !g_background.bitmap || !GetClientRect(background, &client) ||
      !GetWindowRect(dlg, &box))
    return;
  const int w = box.right - box.left, h = box.bottom - box.top;
  const int title_right = kTitleX + g_background.width + kTitleGap;
  const int title_bottom = kTitleY + g_background.height + kTitleGap;
  auto below = [&] { return title_bottom + h + kTitleGap <= client.bottom && w <= client.right; };
  auto beside = [&] { return title_right + w + kTitleGap <= client.right && h <= client.bottom; };
  if (!below() && !beside()) {
    RECT want = {0, 0, std::max(static_cast<int>(client.right), w + 2 * kTitleGap),
                 title_bottom + h + kTitleGap};
    const DWORD style = static_cast<DWORD>(GetWindowLongA(background, GWL_STYLE));
    AdjustWindowRectEx(&want, style, FALSE, 0);
    const int ww =
        std::min(static_cast<int>(want.right - want.left), GetSystemMetrics(SM_CXMAXIMIZED));
    const int wh =
        std::min(static_cast<int>(want.bottom - want.top), GetSystemMetrics(SM_CYMAXIMIZED));
    SetWindowPos(background, nullptr, (GetSystemMetrics(SM_CXSCREEN) - ww) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - wh) / 2, ww, wh, SWP_NOZORDER | SWP_NOACTIVATE);
    // The bands follow the height: all of them are drawn anew.
    InvalidateRect(background, nullptr, TRUE);
    GetClientRect(background, &client);
  }
  int x = (client.right - w) / 2, y = (client.bottom - h) / 2;
  if (y < title_bottom && x < title_right) {
    if (below()) {
      y = title_bottom + (client.bottom - title_bottom - h) / 2;
    } else if (beside()) {
      x = title_right + (client.right - title_right - w) / 2;
    } else {
      x = std::max(0, static_cast<int>(client.right) - w);
      y = std::max(0, static_cast<int>(client.bottom) - h);
    }
  }
  POINT origin = {0, 0};
  ClientToScreen(background, &origin);
  SetWindowPos(dlg, nullptr, origin.x + x, origin.y + y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK DestinationProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      PlaceBesideTitle(dlg);
      g_options.service_mode =
          (g_process.platform_id == VER_PLATFORM_WIN32_NT && g_options.service_manager) ? 1 : 0;
      SetDlgItemTextA(dlg, IDC_DESTINATION, g_options.destination);
      CheckDlgButton(dlg, IDC_PROGRAM_GROUP, BST_CHECKED);
      g_options.program_group = 1;
      return TRUE;
    case WM_PAINT:
      PaintPicture(dlg);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDC_DESTINATION:
          if (HIWORD(wp) == EN_KILLFOCUS) ReadDestination(dlg);
          return TRUE;
        case IDC_BROWSE: {
          char folder[kDestinationMax];
          if (PickFolder(dlg, folder, sizeof folder) == 1) {
            std::snprintf(g_options.destination, sizeof g_options.destination, "%s", folder);
            SetDlgItemTextA(dlg, IDC_DESTINATION, g_options.destination);
          }
          return TRUE;
        }
        case IDC_PROGRAM_GROUP:
          if (HIWORD(wp) == BN_CLICKED) {
            g_options.program_group = !g_options.program_group;
            CheckDlgButton(dlg, IDC_PROGRAM_GROUP,
                           g_options.program_group ? BST_CHECKED : BST_UNCHECKED);
          }
          return TRUE;
        case IDC_INSTALL:
          ReadDestination(dlg);
          if (!g_options.destination[0]) {
            MessageBoxA(dlg, "Please, enter destination directory.", "Setup",
                        MB_OK | MB_ICONWARNING);
            SetDlgItemTextA(dlg, IDC_DESTINATION, "");
            SetFocus(GetDlgItem(dlg, IDC_DESTINATION));
            return TRUE;
          }
          EndWizard(dlg, 0);
          return TRUE;
        case IDCANCEL:
          if (DialogBoxParamA(g_process.instance, MAKEINTRESOURCEA(IDD_EXIT_CONFIRM), dlg,
                              EndWithIdProc, 0) != IDOK)
            EndWizard(dlg, 1);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

// Needs g_process.instance, and has to run before the background window is created. It returns
// true even when a picture is missing, as that only leaves the picture out.
bool LoadPictures() {
  Rgb colours[kGradientColours];
  BuildGradient(colours);
  for (int i = 0; i < kGradientColours; ++i)
    g_gradient[i] = RGB(colours[i].r, colours[i].g, colours[i].b);
  LoadPicture(IDB_WIZARD, &g_wizard);
  LoadPicture(IDB_BACKGROUND, &g_background);
  return true;
}

// Call it once nothing paints any more. Each Picture is reset to empty, so a second call finds
// nothing to delete and a late paint draws no picture.
void ReleasePictures() {
  for (Picture* p : {&g_wizard, &g_background}) {
    if (p->bitmap) DeleteObject(p->bitmap);
    if (p->mask) DeleteObject(p->mask);
    *p = Picture();
  }
}

// Call it once per process, since registering the same class again fails. It returns only after
// WM_CREATE has been handled, so by then the worker may be running already.
bool CreateBackgroundWindow() {
  WNDCLASSA wc = {};
  wc.style = CS_BYTEALIGNCLIENT;
  wc.lpfnWndProc = BackgroundProc;
  wc.hInstance = g_process.instance;
  wc.hIcon = LoadIconA(g_process.instance, MAKEINTRESOURCEA(IDI_SETUP));
  wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = "SWC_MainWindow";
  if (!RegisterClassA(&wc)) return false;
  // Dividing first drops the remainder: a maximized width of 1030 gives 257 times 3, 771.
  // WM_CREATE centres the window afterwards.
  const int w = GetSystemMetrics(SM_CXMAXIMIZED) / 4 * 3;
  const int h = GetSystemMetrics(SM_CYMAXIMIZED) / 4 * 3;
  return CreateWindowExA(0, "SWC_MainWindow", "Setup", WS_POPUPWINDOW | WS_DLGFRAME, 0, 0, w, h,
                         GetDesktopWindow(), nullptr, g_process.instance, nullptr) != nullptr;
}

// The dialog belongs to the calling thread, which must also destroy it; null on failure, which
// OpenProgress tolerates.
HWND CreateProgressDialog(HWND parent) {
  return CreateDialogParamA(g_process.instance, MAKEINTRESOURCEA(IDD_PROGRESS), parent,
                            ProgressProc, 0);
}

// Returns at once, so the caller has to pump messages until EndWizard posts the quit message, and
// can then read the answer from g_process.cancelled and g_options.
HWND CreateDestinationDialog(HWND parent) {
  return CreateDialogParamA(g_process.instance, MAKEINTRESOURCEA(IDD_DESTINATION), parent,
                            DestinationProc, 0);
}

// Modal, with its own message loop: the worker waits here until the note is closed, and only then
// closes the background window.
void ShowCompletionNote(HWND owner) {
  DialogBoxParamA(g_process.instance, MAKEINTRESOURCEA(IDD_NOTE), owner, EndWithIdProc, 0);
}

}  // namespace setup
