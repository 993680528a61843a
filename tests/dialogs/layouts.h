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

}  // namespace dlgtest
