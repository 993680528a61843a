// Works the program's modal dialogs from outside: finds a dialog by its
// caption among the program's windows, reads and sets its controls, clicks
// its buttons and presses keys through the system's input queue, reads
// the exception list's rows from the program's memory and takes pictures
// of the screen. Every wait is bounded and says what it waited for.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "ui/driver.h"

namespace dlgtest {

// Page buttons that open the dialogs.
enum : int {
  kConnectionButton = 1121,
  kFilterButton = 1113,
  kSmtpButton = 1185,
  kOperatorButton = 1183,  // "Modem Settings..." in the modem layout
};

// Operator files of the gateway and the dialling modem layout.
extern const char kGatewayOperators[];
extern const char kModemOperators[];
// Stores the program's own data folder and the given REGEDIT4 value lines,
// starts it and closes its splash.
bool StartPastSplash(uitest::Program& p, const std::string& values = "");

// The dialog of the program titled caption, once it is shown; nullptr
// after ms.
HWND WaitDialog(DWORD pid, const char* caption, DWORD ms = 10000);
// True when the window is gone within ms.
bool WaitGone(HWND w, DWORD ms = 10000);
DWORD ProcessOf(HWND w);

// A click on a button, posted as the button's own click, so that this
// driver never waits inside a dialog the click opens.
void Click(HWND dialog, int id);
// A click on a button that opens nothing, answered when it is handled.
void Press(HWND dialog, int id);
// Opens a page button's dialog and waits for it.
HWND Open(const uitest::Program& p, int button, const char* caption);

std::string Text(HWND dialog, int id);
// The texts of the window's static controls, one line each.
std::string StaticTexts(HWND w);
bool Enabled(HWND dialog, int id);
bool Visible(HWND dialog, int id);
bool Checked(HWND dialog, int id);
// The control's rectangle in the dialog's units (x, y, width, height).
RECT DialogUnits(HWND dialog, int id);
// The dialog's client size in its units.
SIZE DialogSize(HWND dialog);

// Combo box contents: item texts (read as wide text, which crosses
// processes whole), item data, the selection.
std::vector<std::string> ComboItems(HWND dialog, int id);
std::vector<LPARAM> ComboData(HWND dialog, int id);
int ComboSelection(HWND dialog, int id);
// Selects an item as the user does: the selection, then its notification.
void ComboSelect(HWND dialog, int id, int index);

// Keys and mouse through the input queue, to the window with the focus /
// under the pointer.
void Keys(HWND any_of_program, WORD vk, bool alt = false);
void MouseClick(POINT screen, bool twice = false);
// Makes the dialog the active window of its program, with the focus on the
// given control (or on what it had).
void Activate(HWND dialog, HWND focus = nullptr);
HWND FocusOf(HWND any_of_program);
// Screen points: the middle of a window, a window's close box.
POINT Centre(HWND w);
POINT CloseBox(HWND w);
// The identifiers the focus visits as Tab is pressed from the first control
// until it comes back there (at most `most` presses).
std::vector<int> TabCycle(HWND dialog, int first, int most = 24);
// The font of the dialog templates at this display's resolution.
HFONT DialogFont();

// One row of the exception list, read from the program.
struct Row {
  std::string header, action;
  UINT picture;  // state picture index, 1-based
  bool focused, selected;
};

// A list view of another process, read through memory of that process.
class RemoteList {
 public:
  explicit RemoteList(HWND list);
  ~RemoteList();
  RemoteList(const RemoteList&) = delete;
  RemoteList& operator=(const RemoteList&) = delete;

  int Count() const;
  std::vector<Row> Rows() const;
  std::string Cell(int row, int column) const;
  std::string ColumnText(int column) const;
  int ColumnWidth(int column) const;
  // Screen points: on the row's check-box picture, on its label.
  POINT OnPicture(int row) const;
  POINT OnLabel(int row) const;

 private:
  RECT ItemRect(int row, int part) const;
  bool HitFlags(POINT client, int row, UINT* flags) const;
  HWND list_;
  HANDLE process_ = nullptr;
  char* remote_ = nullptr;  // room for one request and its text
};

// Saves a picture of the window as it is on the screen (a BMP file in the
// build's picture folder, named name.bmp).
void Picture(HWND w, const std::string& name);

// Registry of the configuration key: the rule subkeys as "name=value" lines
// in subkey order ("0", "1", ...), and the subkey names.
std::vector<std::string> RuleKeys();
std::string RuleValue(const std::string& rule, const char* name);

}  // namespace dlgtest
