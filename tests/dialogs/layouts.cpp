// The layouts of the settings and filter dialogs.
#include "layouts.h"

#include <commctrl.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>

#include "dialog_driver.h"

namespace dlgtest {

const Layout kConnectionLayout = {
    "Connection Settings",
    280,
    303,
    {
        {1145, "Connection", 4, 3, 272, 70},
        {1117, "&Connect to the mail server using a local area network", 14, 18, 183, 10},
        {1118, "Connect to the mail server using a &modem", 14, 33, 182, 10},
        {1123, "&Dial-Up networking connection :", 10, 47, 118, 8},
        {1119, nullptr, 129, 45, 93, -1},
        {1120, "&Edit...", 226, 45, 40, 14},
        {1206, "Security", 4, 78, 272, 57},
        {1198, "Mailbox &security :", 10, 93, 118, 8},
        {1199, nullptr, 129, 91, 137, -1},
        {1200, "Certificate &fingerprint :", 10, 109, 118, 8},
        {1201, nullptr, 129, 107, 137, 12},
        {1202, "SHA-256; empty: the system's authorities", 129, 121, 137, 8},
        {1260, "Sign-in", 4, 140, 272, 76},
        {1261, "&Login :", 10, 155, 118, 8},
        {1262, nullptr, 129, 153, 137, -1},
        {1263, "Cl&ient ID :", 10, 171, 118, 8},
        {1264, nullptr, 129, 169, 137, 12},
        {1265, "Si&gn in...", 129, 185, 60, 14},
        {1266, "Sign &out", 193, 185, 60, 14},
        {1267, "Not signed in", 129, 203, 137, 8},
        {1280, "Mailbox", 4, 221, 272, 57},
        {1281, "Read the mailbox &with :", 10, 236, 118, 8},
        {1282, nullptr, 129, 234, 137, -1},
        {1283, "IM&AP folder :", 10, 252, 118, 8},
        {1284, nullptr, 129, 250, 137, 12},
        {1285, "Empty: INBOX; mail stays unread there", 129, 264, 137, 8},
        {IDOK, "OK", 87, 283, 50, 14},
        {IDCANCEL, "Cancel", 141, 283, 50, 14},
    },
};

const Layout kModemLayout = {
    "Modem Settings",
    150,
    184,
    {
        {1172, "Attached to &Port :", 6, 10, 56, 8},
        {1182, nullptr, 64, 8, 45, -1},
        {1174, "Port Settings", 4, 27, 142, 78},
        {1173, "&Baud rate :", 26, 41, 36, 8},
        {1184, nullptr, 64, 40, 67, -1},
        {1175, "&Data bits :", 29, 56, 33, 8},
        {1185, nullptr, 64, 55, 67, -1},
        {1176, "P&arity :", 40, 71, 22, 8},
        {1186, nullptr, 64, 70, 67, -1},
        {1177, "&Stop bits :", 30, 86, 32, 8},
        {1187, nullptr, 64, 85, 67, -1},
        {1207, "GSM Modem", 4, 110, 142, 46},
        {1196, "SIM P&IN :", 6, 123, 56, 8},
        {1197, nullptr, 64, 121, 45, 12},
        {1300, "Find &modem", 10, 137, 52, 14},
        {1301, "", 66, 137, 78, 16},
        {IDOK, "OK", 23, 164, 50, 14},
        {IDCANCEL, "Cancel", 77, 164, 50, 14},
    },
};

const Layout kSmtpLayout = {
    "SMTP Settings",
    180,
    204,
    {
        {1186, "Settings", 4, 4, 172, 96},        {1185, "SMTP &Server :", 13, 19, 56, 8},
        {1187, nullptr, 72, 18, 90, 12},          {1198, "S&ecurity :", 13, 35, 56, 8},
        {1199, nullptr, 72, 33, 90, -1},          {1200, "&User name :", 13, 51, 56, 8},
        {1201, nullptr, 72, 50, 90, 12},          {1202, "Pass&word :", 13, 67, 56, 8},
        {1203, nullptr, 72, 66, 90, 12},          {1204, "&Fingerprint :", 13, 83, 56, 8},
        {1205, nullptr, 72, 82, 90, 12},          {1268, "Sign-in", 4, 104, 172, 76},
        {1269, "&Login :", 13, 119, 56, 8},       {1270, nullptr, 72, 117, 90, -1},
        {1271, "Cl&ient ID :", 13, 135, 56, 8},   {1272, nullptr, 72, 134, 90, 12},
        {1273, "Si&gn in...", 72, 150, 44, 14},   {1274, "Sign &out", 118, 150, 44, 14},
        {1275, "Not signed in", 13, 167, 158, 8}, {IDOK, "OK", 40, 184, 50, 14},
        {IDCANCEL, "Cancel", 96, 184, 50, 14},
    },
};

const Layout kOperatorLayout = {
    "Operator - properties",
    230,
    106,
    {
        {1193, "Properties", 4, 4, 222, 75},
        {1143, "Put SMS message into :", 10, 16, 106, 8},
        {1124, "Bo&dy", 119, 17, 60, 10},
        {1125, "Su&bject", 119, 29, 60, 10},
        {1191, "Operator mail &domain :", 10, 43, 106, 8},
        {1195, nullptr, 119, 42, 100, 12},
        {1190, "Ma&ximum size of SMS message :", 10, 59, 106, 8},
        {1194, nullptr, 119, 57, 30, 12},
        {1192, "characters", 151, 59, 55, 8},
        {IDOK, "OK", 61, 88, 50, 14},
        {IDCANCEL, "Cancel", 117, 88, 50, 14},
    },
};

const Layout kFilterLayout = {
    "Message Filter",
    270,
    210,
    {
        {1149, "Filter Settings", 4, 3, 262, 180},
        {1180, "By default", 12, 16, 215, 8},
        {1126, "&Forward all messages", 30, 27, 174, 10},
        {1127, "Do &not forward any message", 30, 40, 174, 10},
        {1150, "List of E&xceptions :", 12, 54, 215, 8},
        {1116, nullptr, 11, 65, 248, 95},
        {1001, "&Add...", 15, 165, 50, 14},
        {1002, "&Edit...", 70, 165, 50, 14},
        {1003, "Re&move", 125, 165, 50, 14},
        {IDOK, "OK", 82, 192, 50, 14},
        {IDCANCEL, "Cancel", 136, 192, 50, 14},
    },
};

const Layout kEntryLayout = {
    "Filter Entry",
    260,
    185,
    {
        {1146, "Message Properties", 4, 3, 252, 75},
        {1150, "If message &header :", 10, 16, 95, 8},
        {1151, nullptr, 108, 15, 43, -1},
        {1148, "&contains :", 10, 33, 95, 8},
        {1130, nullptr, 108, 32, 130, 12},
        {1152, "Then :", 10, 51, 95, 8},
        {1153, "Do &not forward", 108, 51, 94, 10},
        {1154, "&Forward", 108, 64, 63, 10},
        {1159, "Message Format", 4, 83, 252, 75},
        {1160, "Forward message using d&efault format", 20, 96, 135, 10},
        {1161, "Forward message using specific for&mat", 20, 110, 136, 10},
        {1155, "Fr&om", 30, 124, 50, 10},
        {1156, "Su&bject", 83, 124, 50, 10},
        {1157, "Bo&dy", 136, 124, 50, 10},
        {1158, "D&ate/Time", 189, 124, 50, 10},
        {1163, "Split email &into :", 11, 140, 71, 8},
        // The up-down control takes the right end of its buddy field.
        {1162, nullptr, 84, 138, -1, 12},
        {1164, "SMS messages", 109, 140, 50, 8},
        {IDOK, "OK", 76, 165, 50, 14},
        {IDCANCEL, "Cancel", 132, 165, 50, 14},
    },
};

// A missing control gives one line; a present one can give two, one for its text and one for its
// place. Controls that the dialog has beyond the table are not reported, so a test that cares
// about them must look itself.
std::string CompareLayout(HWND dialog, const Layout& layout) {
  std::string out;
  // Takes the lines made of numbers; captions and control texts have no fixed length and are
  // joined as strings instead.
  char line[256];
  const std::string caption = uitest::WindowText(dialog);
  if (caption != layout.caption) out += "caption '" + caption + "'\n";
  const SIZE size = DialogSize(dialog);
  // With a width of 280, measured widths of 279 to 281 pass and 282 is reported.
  if (std::abs(size.cx - layout.width) > 1 || std::abs(size.cy - layout.height) > 1) {
    std::snprintf(line, sizeof line, "size %ldx%ld\n", static_cast<long>(size.cx),
                  static_cast<long>(size.cy));
    out += line;
  }
  for (const Control& c : layout.controls) {
    // Comes before the other checks, which need an existing control to measure.
    if (GetDlgItem(dialog, c.id) == nullptr) {
      std::snprintf(line, sizeof line, "%d missing\n", c.id);
      out += line;
      continue;
    }
    // The null test must stay first: comparing a string with a null pointer is undefined.
    if (c.text != nullptr && Text(dialog, c.id) != c.text) {
      out += std::to_string(c.id) + " shows '" + Text(dialog, c.id) + "'\n";
    }
    // The rectangle carries the width in right and the height in bottom, not the far edges.
    const RECT r = DialogUnits(dialog, c.id);
    // A negative extent passes whatever was measured. List 1119 of the connection table, 93 by -1,
    // needs a width of 92 to 94 and may have any height.
    const bool width_ok = c.width < 0 || std::abs(r.right - c.width) <= 1;
    const bool height_ok = c.height < 0 || std::abs(r.bottom - c.height) <= 1;
    if (std::abs(r.left - c.x) > 1 || std::abs(r.top - c.y) > 1 || !width_ok || !height_ok) {
      // Prints all four measured values even when one alone is off; the expected ones are in the
      // table.
      std::snprintf(line, sizeof line, "%d at %ld,%ld %ldx%ld\n", c.id, static_cast<long>(r.left),
                    static_cast<long>(r.top), static_cast<long>(r.right),
                    static_cast<long>(r.bottom));
      out += line;
    }
  }
  return out;
}

namespace {

enum class Kind { kFrame, kText, kPush, kCheck, kEdit, kCombo, kOther };

struct Shown {
  HWND w;
  int id;
  Kind kind;
  RECT r;  // client pixels of the dialog
};

Kind KindOf(HWND w) {
  char cls[32] = {};
  GetClassNameA(w, cls, sizeof cls);
  const LONG style = GetWindowLongA(w, GWL_STYLE);
  if (lstrcmpiA(cls, "Static") == 0) return Kind::kText;
  if (lstrcmpiA(cls, "Edit") == 0) return Kind::kEdit;
  if (lstrcmpiA(cls, "ComboBox") == 0) return Kind::kCombo;
  if (lstrcmpiA(cls, "Button") != 0) return Kind::kOther;
  switch (style & BS_TYPEMASK) {
    case BS_GROUPBOX:
      return Kind::kFrame;
    case BS_PUSHBUTTON:
    case BS_DEFPUSHBUTTON:
      return Kind::kPush;
    default:
      return Kind::kCheck;
  }
}

// An up-down control and its buddy field share their meeting border.
bool BuddyPair(HWND a, HWND b) {
  DWORD_PTR buddy = 0;
  for (HWND arrows : {a, b}) {
    char cls[32] = {};
    GetClassNameA(arrows, cls, sizeof cls);
    if (lstrcmpiA(cls, UPDOWN_CLASSA) != 0) continue;
    SendMessageTimeoutA(arrows, UDM_GETBUDDY, 0, 0, SMTO_ABORTIFHUNG, 5000, &buddy);
    if (reinterpret_cast<HWND>(buddy) == (arrows == a ? b : a)) return true;
  }
  return false;
}

bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
         inner.bottom <= outer.bottom;
}

// The width the text takes in the dialog's font (a mnemonic's "&" not counted).
LONG TextWidth(HDC dc, const std::string& text) {
  RECT r{0, 0, 0, 0};
  DrawTextA(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
  return r.right;
}

}  // namespace

std::string CheckArrangement(HWND dialog) {
  std::string out;
  char line[256];
  RECT client{};
  GetClientRect(dialog, &client);
  std::vector<Shown> shown;
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) continue;
    RECT r{};
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    shown.push_back({c, GetDlgCtrlID(c), KindOf(c), r});
  }
  LONG buttons_top = client.bottom;
  for (const Shown& c : shown) {
    if (c.id == IDOK || c.id == IDCANCEL) buttons_top = std::min(buttons_top, c.r.top);
  }
  HDC dc = GetDC(dialog);
  HFONT font = DialogFont();
  HGDIOBJ old_font = SelectObject(dc, font);
  const LONG box = GetSystemMetrics(SM_CXMENUCHECK);
  const LONG arrow = GetSystemMetrics(SM_CXVSCROLL);
  for (size_t i = 0; i < shown.size(); ++i) {
    const Shown& c = shown[i];
    auto fault = [&](const char* what) {
      std::snprintf(line, sizeof line, "%d %s\n", c.id, what);
      out += line;
    };
    if (!Inside(c.r, client)) fault("lies outside the dialog");
    if (c.id != IDOK && c.id != IDCANCEL && c.r.bottom > buttons_top) fault("is not above OK");
    for (size_t j = i + 1; j < shown.size(); ++j) {
      const Shown& d = shown[j];
      if (c.kind == Kind::kFrame && d.kind == Kind::kFrame) {
        if (Overlap(c.r, d.r)) fault("overlaps another frame");
      } else if (c.kind == Kind::kFrame || d.kind == Kind::kFrame) {
        const Shown& frame = c.kind == Kind::kFrame ? c : d;
        const Shown& item = c.kind == Kind::kFrame ? d : c;
        if (Overlap(item.r, frame.r) && !Inside(item.r, frame.r)) {
          std::snprintf(line, sizeof line, "%d is half inside frame %d\n", item.id, frame.id);
          out += line;
        }
      } else if (Overlap(c.r, d.r) && !BuddyPair(c.w, d.w)) {
        std::snprintf(line, sizeof line, "%d overlaps %d\n", c.id, d.id);
        out += line;
      }
    }
    const std::string text = uitest::WindowText(c.w);
    const LONG width = c.r.right - c.r.left;
    LONG needed = 0;
    switch (c.kind) {
      case Kind::kText:
        needed = TextWidth(dc, text);
        break;
      case Kind::kPush:
        needed = TextWidth(dc, text) + 4;
        break;
      case Kind::kCheck:
        needed = TextWidth(dc, text) + box + 4;
        break;
      case Kind::kFrame:
        needed = TextWidth(dc, text) + 16;
        break;
      case Kind::kCombo:
        if ((GetWindowLongA(c.w, GWL_STYLE) & CBS_OWNERDRAWFIXED) == 0) {
          for (const std::string& item : ComboItems(dialog, c.id))
            needed = std::max(needed, TextWidth(dc, item) + arrow + 6);
        }
        break;
      default:
        break;
    }
    if (needed > width) {
      std::snprintf(line, sizeof line, "%d needs %ld pixels, has %ld\n", c.id,
                    static_cast<long>(needed), static_cast<long>(width));
      out += line;
    }
  }
  SelectObject(dc, old_font);
  DeleteObject(font);
  ReleaseDC(dialog, dc);
  // Reading order: each control is on the row of the one before it and to
  // its right, or on a row further down. A row is half a field high.
  const LONG units = std::max<LONG>(1, DialogSize(dialog).cy);
  const LONG row = MulDiv(client.bottom, 4, units);
  const Shown* before = nullptr;
  for (const Shown& c : shown) {
    if (c.kind == Kind::kFrame) continue;
    if (before != nullptr) {
      const bool same_row = std::abs(c.r.top - before->r.top) <= row;
      if ((same_row && c.r.left < before->r.left) || (!same_row && c.r.top < before->r.top)) {
        std::snprintf(line, sizeof line, "%d comes after %d out of reading order\n", c.id,
                      before->id);
        out += line;
      }
    }
    before = &c;
  }
  return out;
}

}  // namespace dlgtest
