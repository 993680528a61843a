// What each dialog shows when it opens: its caption, size and controls with
// their texts and places in dialog units, as the user sees them. Checked
// against the real dialog of the running program.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace dlgtest {

struct Control {
  int id;
  const char* text;  // nullptr: not compared (lists, numbers)
  // -1: not compared (a closed drop-down list's height, a field that an
  // up-down control shares).
  int x, y, width, height;
};

struct Layout {
  const char* caption;
  int width, height;
  std::vector<Control> controls;
};

extern const Layout kConnectionLayout;
extern const Layout kModemLayout;
extern const Layout kSmtpLayout;
extern const Layout kOperatorLayout;
extern const Layout kFilterLayout;
extern const Layout kEntryLayout;

// Every difference between the dialog and the layout, one per line; empty
// when they agree (places within one unit, for rounding).
std::string CompareLayout(HWND dialog, const Layout& layout);

// Every fault of the dialog's arrangement as the user sees it, one per
// line: a shown control outside the dialog or below its OK and Cancel
// buttons, two controls on top of each other, a control half inside a
// frame, a text wider than its control, controls not created in reading
// order (the order in which Tab visits them). Empty when sound.
std::string CheckArrangement(HWND dialog);

}  // namespace dlgtest
